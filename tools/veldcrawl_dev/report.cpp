#include "report.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "base/app_root.hpp"
#include "base/time.hpp"
#include "codecs/json_writer.hpp"
#include "commands/reports/audit_html.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/html.hpp"
#include "commands/reports/logo.hpp"
#include "commands/reports/package.hpp"
#include "commands/reports/tracker.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {
namespace {

namespace reports = commands::reports;

constexpr std::string_view kUsage =
    "usage: veldcrawl-dev report --root DIR --project ID [--scan ID] [--locale L] KIND OUT\n"
    "       KIND: client-html, audit-html, tracker\n";

int fail_with(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

struct ReportArgs {
  std::filesystem::path root;
  std::string project;
  std::optional<std::string> scan;
  std::optional<std::string> locale;
  std::string kind;
  std::filesystem::path out;
};

// The document of `kind` for the package, or an error text.
Result<std::string> render_kind(const ReportArgs& args, const reports::ReportPackage& package) {
  if (args.kind == "client-html") {
    codecs::ExportRequest request;
    request.project_id = args.project;
    request.scan_id = args.scan;
    request.locale = args.locale;
    request.sections = {"cover", "summary", "kpi", "priorities", "issues", "recommendations", "contact"};
    auto document = reports::build_report_document(package, request);
    if (!document.ok()) return document.take_error();
    return reports::render_client_report_html(*document);
  }
  if (args.kind == "audit-html") return reports::render_audit_report_html(package);
  if (args.kind == "tracker") {
    const reports::TrackerTasksDocument document = reports::build_tracker_tasks_document(
        package.scan, {}, std::nullopt, package.technical_tasks, base::now_rfc3339());
    return reports::serialize_tracker_tasks_document(document);
  }
  return fail("unknown report kind " + args.kind);
}

// Writes `bytes` to a file that must not exist yet.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return fail("cannot create " + path.string() + " (it may exist already)");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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
    if ((arg == "--root" || arg == "--project" || arg == "--scan" || arg == "--locale") && i + 1 < args.size()) {
      const std::string value(args[++i]);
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
  if (parsed.kind != "client-html" && parsed.kind != "audit-html" && parsed.kind != "tracker") {
    std::cerr << "veldcrawl-dev: unknown report kind " << parsed.kind << "\n" << kUsage;
    return 2;
  }
  base::set_app_root_override(parsed.root);
  auto pool = storage::open_database(parsed.root / "Data" / "Database");
  if (!pool) return fail_with(pool.error());
  codecs::HtmlReportOptions options;
  options.scan_id = parsed.scan;
  auto package = reports::build_report_package(*pool, parsed.project, options);
  if (!package) return fail_with(package.error());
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
  std::string logo = std::move(text).str();
  // A data URL saved by an editor usually ends with one line break; it is not part of the URL.
  if (logo.ends_with("\r\n")) logo.resize(logo.size() - 2);
  else if (logo.ends_with('\n')) logo.pop_back();
  const Result<void> checked = reports::validate_logo_data_url(std::string_view(logo));
  if (!checked.ok()) {
    std::cout << checked.error() << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
