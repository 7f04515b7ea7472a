/*
 * Builds the report of one scan from a veldcrawl database and saves it in a chosen form; a second
 * command checks a logo data URL kept in a file. run_report parses the arguments into a
 * ReportArgs, sets the app root, opens the database below it and builds one report package that
 * both output paths share. The bundle is streamed through a seekable sink straight into OUT, while
 * the other kinds are rendered to one string in memory and then written. Errors travel up as
 * Result values to the two entry points, which print them and return 2 for bad usage or 1 for a
 * failure.
 */
#include "report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "base/app_root.hpp"
#include "base/time.hpp"
#include "codecs/json_writer.hpp"
#include "commands/reports/audit_html.hpp"
#include "commands/reports/bundle.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/html.hpp"
#include "commands/reports/logo.hpp"
#include "commands/reports/package.hpp"
#include "commands/reports/summary_pdf.hpp"
#include "commands/reports/tracker.hpp"
#include "commands/reports/workbook.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {
namespace {

namespace reports = commands::reports;

constexpr std::string_view kUsage =
    "usage: veldcrawl-dev report --root DIR --project ID [--scan ID] [--locale L] [--pdf-engine FILE]\n"
    "                            [--outputs html,pdf,xlsx,csv] [--no-evidence] KIND OUT\n"
    "       KIND: client-html, client-pdf, audit-html, summary-pdf, workbook, tracker, bundle\n";

// Checked before the database is opened, so a misspelled kind ends as a usage error. Each name
// except bundle needs its own branch in render_kind; run_report sends bundle to write_bundle.
constexpr std::array<std::string_view, 7> kKinds{"client-html", "client-pdf", "audit-html", "summary-pdf",
                                                 "workbook",    "tracker",    "bundle"};

int fail_with(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

struct ReportArgs {
  std::filesystem::path root;
  std::string project;
  std::optional<std::string> scan;
  std::optional<std::string> locale;
  std::optional<std::string> pdf_engine;
  // Read by write_bundle only, as is evidence below; the other kinds ignore both.
  std::string outputs = "html,pdf,xlsx,csv";
  bool evidence = true;
  std::string kind;
  std::filesystem::path out;
};

// Shared by client-html, client-pdf and the bundle, so that the three cover the same sections.
// Outputs and evidence are left at their defaults here; write_bundle fills them in.
codecs::ExportRequest client_request(const ReportArgs& args) {
  codecs::ExportRequest request;
  request.project_id = args.project;
  request.scan_id = args.scan;
  request.locale = args.locale;
  request.sections = {"cover", "summary", "kpi", "priorities", "issues", "recommendations", "contact"};
  return request;
}

// A new file (never one that exists) as the bundle's seekable sink.
class NewFileSink final : public formats::SeekableSink {
 public:
  static Result<std::unique_ptr<NewFileSink>> create(const std::filesystem::path& path) {
    // The x in the mode makes fopen fail when the file exists, so an earlier report is never
    // truncated.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) return fail("cannot create " + path.string() + " (it may exist already)");
    return std::unique_ptr<NewFileSink>(new NewFileSink(file));
  }
  // Closes the file on paths that never reach close(), which leaves file_ null.
  ~NewFileSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  Result<void> write(std::string_view bytes) override {
    // A write_at may have moved the file position, so each append first seeks back to the end.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return fail("cannot write the bundle file");
    size_ += bytes.size();
    return base::ok();
  }
  // Counts appended bytes only. After a write of 100 bytes and a write_at of 4 bytes at offset 10,
  // it is still 100.
  [[nodiscard]] std::uint64_t position() const override { return size_; }
  // Overwrites bytes already written. The range must end at or before position(), because size_ is
  // not updated here.
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return fail("cannot write the bundle file");
    return base::ok();
  }
  // Call once, after the last write. Buffered bytes may reach the disk only in fclose, so its
  // result decides whether the file is complete. The handle is cleared first, so the destructor
  // does not close it again.
  Result<void> close() {
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    return closed ? base::ok() : fail("cannot write the bundle file");
  }

 private:
  explicit NewFileSink(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  std::uint64_t size_ = 0;
};

// The bundle of the client report streamed into OUT; its row count, or an error text (a file
// left by a failure is removed).
Result<std::int64_t> write_bundle(storage::Executor& db, const ReportArgs& args,
                                  const reports::ReportPackage& package) {
  codecs::ExportRequest request = client_request(args);
  // "html,csv" gives two outputs in that order, and a name given twice is added twice. An empty
  // item, as in "html,,csv", is refused as unknown, but a trailing comma adds no item.
  std::stringstream list(args.outputs);
  for (std::string item; std::getline(list, item, ',');) {
    if (item == "html") request.outputs.push_back(codecs::ReportOutputFormat::html);
    else if (item == "pdf") request.outputs.push_back(codecs::ReportOutputFormat::pdf);
    else if (item == "xlsx") request.outputs.push_back(codecs::ReportOutputFormat::xlsx);
    else if (item == "csv") request.outputs.push_back(codecs::ReportOutputFormat::csv);
    else return fail("unknown bundle output " + item);
  }
  request.include_evidence = args.evidence;
  auto document = reports::build_report_document(package, request);
  if (!document.ok()) return document.take_error();
  const bool russian = reports::is_russian_report(*document);
  if (args.evidence) {
    auto groups = reports::collect_evidence_groups(db, package.scan.id, request.filters, russian);
    if (!groups) return groups.take_error();
    document->evidence_groups = std::move(*groups);
  }
  // Created only once the document and its evidence are ready, so earlier errors leave no OUT. A
  // failure here returns without the removal below, since the file at that path may be one that
  // existed before.
  auto sink = NewFileSink::create(args.out);
  if (!sink) return sink.take_error();
  auto rows = reports::build_report_bundle(db, request, package.scan.id, *document, std::nullopt, **sink);
  // Closed even when the build failed, so that the file is no longer open when it is removed. If
  // both failed, the build's error is the one reported.
  auto closed = (*sink)->close();
  if (!rows || !closed) {
    std::error_code ignored;
    std::filesystem::remove(args.out, ignored);
    if (!rows) return rows.take_error();
    return closed.take_error();
  }
  return *rows;
}

// The document of `kind` for the package, or an error text.
Result<std::string> render_kind(const ReportArgs& args, const reports::ReportPackage& package) {
  if (args.kind == "client-html" || args.kind == "client-pdf") {
    auto document = reports::build_report_document(package, client_request(args));
    if (!document.ok()) return document.take_error();
    if (args.kind == "client-html") return reports::render_client_report_html(*document);
    // Resolved for client-pdf alone, so client-html works without an engine. run_report sets any
    // --pdf-engine override before calling this.
    auto engine = reports::resolve_pdf_engine_path();
    if (!engine) return engine.take_error();
    return reports::render_report_pdf(*engine, *document);
  }
  if (args.kind == "summary-pdf") return reports::write_summary_pdf(package);
  if (args.kind == "workbook") return reports::write_report_workbook(package);
  if (args.kind == "audit-html") return reports::render_audit_report_html(package);
  if (args.kind == "tracker") {
    const reports::TrackerTasksDocument document = reports::build_tracker_tasks_document(
        package.scan, {}, std::nullopt, package.technical_tasks, base::now_rfc3339());
    return reports::serialize_tracker_tasks_document(document);
  }
  // Reached only if kKinds gains a name that has no branch above.
  return fail("unknown report kind " + args.kind);
}

// Writes `bytes` to a file that must not exist yet.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return fail("cannot create " + path.string() + " (it may exist already)");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first in the condition so that it runs even after a short write.
  if (std::fclose(file) != 0 || !written) return fail("cannot write " + path.string());
  return base::ok();
}

}  // namespace

int run_report(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> project;
  ReportArgs parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--no-evidence") {
      parsed.evidence = false;
    } else if ((arg == "--root" || arg == "--project" || arg == "--scan" || arg == "--locale" ||
                arg == "--pdf-engine" || arg == "--outputs") &&
               i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like: "--project --scan" sets
      // the project to "--scan". An option that comes last, with no value, falls through to the
      // unexpected-argument error, and a repeated option keeps its last value.
      const std::string value(args[++i]);
      if (arg == "--pdf-engine") parsed.pdf_engine = value;
      if (arg == "--outputs") parsed.outputs = value;
      if (arg == "--root") root = value;
      if (arg == "--project") project = value;
      if (arg == "--scan") parsed.scan = value;
      if (arg == "--locale") parsed.locale = value;
    } else if (!arg.starts_with("--")) {
      positional.emplace_back(arg);
    } else {
      std::cerr << "veldcrawl-dev: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (!root || !project || positional.size() != 2) {
    std::cerr << "veldcrawl-dev: report needs --root DIR, --project ID, KIND and OUT\n" << kUsage;
    return 2;
  }
  parsed.root = *root;
  parsed.project = *project;
  parsed.kind = positional[0];
  parsed.out = positional[1];
  if (std::find(kKinds.begin(), kKinds.end(), parsed.kind) == kKinds.end()) {
    std::cerr << "veldcrawl-dev: unknown report kind " << parsed.kind << "\n" << kUsage;
    return 2;
  }
  // Set before the database is opened and the package built, so that both run with --root as the
  // app root.
  base::set_app_root_override(parsed.root);
  auto pool = storage::open_database(parsed.root / "Data" / "Database");
  if (!pool) return fail_with(pool.error());
  codecs::HtmlReportOptions options;
  options.scan_id = parsed.scan;
  auto package = reports::build_report_package(*pool, parsed.project, options);
  if (!package) return fail_with(package.error());
  // A stand-in engine for tests; the program itself always prints with the Debian package's.
  if (parsed.pdf_engine) reports::set_pdf_engine_override(std::filesystem::path(*parsed.pdf_engine));
  if (parsed.kind == "bundle") {
    auto rows = write_bundle(*pool, parsed, *package);
    if (!rows) return fail_with(rows.error());
    codecs::Json summary = codecs::Json::object();
    summary["filePath"] = parsed.out.string();
    // The bundle reports its row count where the other kinds report fileSize, as its bytes are
    // never held here as one string.
    summary["rowCount"] = *rows;
    std::cout << codecs::write_json(summary) << std::endl;
    return 0;
  }
  // Rendered completely before OUT is created, so a rendering error leaves no file behind.
  auto bytes = render_kind(parsed, *package);
  if (!bytes) return fail_with(bytes.error());
  if (auto written = write_new_file(parsed.out, *bytes); !written) return fail_with(written.error());
  codecs::Json summary = codecs::Json::object();
  summary["filePath"] = parsed.out.string();
  summary["fileSize"] = bytes->size();
  std::cout << codecs::write_json(summary) << std::endl;
  return 0;
}

int run_check_logo(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::cerr << "veldcrawl-dev: check-logo needs FILE\nusage: veldcrawl-dev check-logo FILE\n";
    return 2;
  }
  std::ifstream in{std::filesystem::path(args[0]), std::ios::binary};
  if (!in) return fail_with("cannot read " + std::string(args[0]));
  std::ostringstream text;
  text << in.rdbuf();
  // Only one line break is dropped: "abc\n\n" becomes "abc\n" and goes to the check like that. An
  // empty file gives an empty string, which is checked too.
  std::string logo = std::move(text).str();
  // A data URL saved by an editor usually ends with one line break; it is not part of the URL.
  if (logo.ends_with("\r\n"))
    logo.resize(logo.size() - 2);
  else if (logo.ends_with('\n'))
    logo.pop_back();
  const Result<void> checked = reports::validate_logo_data_url(std::string_view(logo));
  if (!checked.ok()) {
    // A refusal is the command's result and goes to stdout, while an unreadable file is reported
    // on stderr; both exit with 1.
    std::cout << checked.error() << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
