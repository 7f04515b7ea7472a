/*
 * Writes one dataset of a project from the database into a new export file and prints where it
 * went. run_export_table first checks the arguments and decodes the filters, so bad input ends the
 * run before the database is opened. It then begins the export file, lets write_dataset fill it
 * through a CSV or XLSX sink, and hands the file with the project name and row count to
 * write_export_file, whose result becomes the JSON summary.
 */
#include "export_table.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "base/app_root.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/record.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {
namespace {

namespace reports = commands::reports;
namespace export_files = commands::export_files;

constexpr std::string_view kUsage =
    "usage: veldcrawl-dev export-table --root DIR --project ID [--scan ID] [--filters JSON] [--xlsx] "
    "urls|issues|redirects|resources\n";

std::string sheet_name(reports::Dataset dataset) {
  switch (dataset) {
    case reports::Dataset::urls:
      return "URLs";
    case reports::Dataset::issues:
      return "Issues";
    case reports::Dataset::redirects:
      return "Redirects";
    case reports::Dataset::resources:
      return "Resources";
  }
  // Reached only by a value outside the four enumerators; without it such a value would run off
  // the end of the function.
  return "Sheet";
}

int fail_with(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

}  // namespace

int run_export_table(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> project;
  std::optional<std::string> scan;
  std::optional<std::string> filters_text;
  std::optional<reports::Dataset> dataset;
  bool xlsx = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if ((arg == "--root" || arg == "--project" || arg == "--scan" || arg == "--filters") &&
        i + 1 < args.size()) {
      // The next word is the value whatever it looks like, and a repeated option keeps its last
      // value. An option at the very end has no next word and ends in the usage error below.
      const std::string value(args[++i]);
      if (arg == "--root") root = value;
      if (arg == "--project") project = value;
      if (arg == "--scan") scan = value;
      if (arg == "--filters") filters_text = value;
    } else if (arg == "--xlsx") {
      xlsx = true;
    } else if (!arg.starts_with("--") && !dataset && reports::parse_dataset(arg)) {
      dataset = reports::parse_dataset(arg);
    } else {
      std::cerr << "veldcrawl-dev: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (!root || !project || !dataset) {
    std::cerr << "veldcrawl-dev: export-table needs --root DIR, --project ID and a dataset\n" << kUsage;
    return 2;
  }
  codecs::ReportExportFilters filters;
  if (filters_text) {
    auto json = codecs::read_json(*filters_text);
    if (!json) return fail_with(json.error());
    auto decoded = codecs::decode_value<codecs::ReportExportFilters>(*json);
    if (!decoded) return fail_with(decoded.error());
    filters = std::move(decoded).value();
  }
  // begin_export_file is given no directory, so the application root has to be set before it is
  // called.
  base::set_app_root_override(*root);
  auto pool = storage::open_database(*root / "Data" / "Database");
  if (!pool) return fail_with(pool.error());

  const std::string extension = xlsx ? "xlsx" : "csv";
  auto file = export_files::begin_export_file(extension);
  if (!file) return fail_with(file.error());
  std::optional<std::string_view> scan_id;
  if (scan) scan_id = *scan;
  // The two sinks have different types, so each lives in its own branch and run needs a value
  // before them; both branches overwrite the placeholder error. Either sink is gone before the
  // file is moved into write_export_file.
  Result<reports::DatasetRun> run = fail("not run");
  if (xlsx) {
    reports::XlsxDatasetSink sink(*file, sheet_name(*dataset));
    run = reports::write_dataset(*pool, *dataset, *project, scan_id, filters, sink);
  } else {
    reports::CsvDatasetSink sink(*file);
    run = reports::write_dataset(*pool, *dataset, *project, scan_id, filters, sink);
  }
  if (!run) return fail_with(run.error());
  auto result = export_files::write_export_file(std::move(file).value(), run->project_name,
                                                reports::dataset_name(*dataset), extension, run->row_count);
  if (!result) return fail_with(result.error());
  codecs::Json summary = codecs::Json::object();
  summary["filePath"] = result->file_path;
  summary["rowCount"] = result->row_count;
  std::cout << codecs::write_json(summary) << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
