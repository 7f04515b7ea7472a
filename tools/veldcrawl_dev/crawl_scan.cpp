// veldcrawl-dev crawl-scan --root DIR SCAN_ID: runs the crawl task of a stored scan in the
// foreground, as the crawl commands start it. A scan that is not running (paused by the user or
// by an interrupted exit, or failed) is set running again first. Tests and benchmarks use it to
// continue a crawl that was killed.
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/crawl_commands.hpp"
#include "base/app_root.hpp"
#include "base/time.hpp"
#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "crawler/run.hpp"
#include "storage/database.hpp"

namespace veldcrawl::dev {

int run_crawl_scan(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> scan_id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = std::filesystem::absolute(std::filesystem::path(std::string(args[++i])));
    } else if (!scan_id && !args[i].starts_with("--")) {
      scan_id = std::string(args[i]);
    } else {
      std::cerr << "usage: veldcrawl-dev crawl-scan --root DIR SCAN_ID\n";
      return 2;
    }
  }
  if (!root || !scan_id) {
    std::cerr << "usage: veldcrawl-dev crawl-scan --root DIR SCAN_ID\n";
    return 2;
  }
  base::set_app_root_override(*root);
  auto pool = storage::open_database(*root / "Data" / "Database");
  if (!pool) {
    std::cerr << pool.error() << "\n";
    return 1;
  }
  auto context = commands::crawl::load_scan_run_context(*pool, *scan_id);
  if (!context) {
    std::cerr << context.error() << "\n";
    return 1;
  }
  auto running = pool->execute(
      "UPDATE scans SET status = 'running', control_action = NULL, error = NULL, finished_at = NULL, "
      "updated_at = ? "
      "WHERE id = ? AND status IN ('paused', 'failed', 'running')",
      {base::now_rfc3339(), *scan_id});
  if (!running) {
    std::cerr << running.error() << "\n";
    return 1;
  }
  crawler::run_crawl(app::crawl_app(), *pool, *context);
  auto row = pool->fetch_one(
      "SELECT status, total_discovered, total_crawled, error_count FROM scans WHERE id = ?", {*scan_id});
  if (!row) {
    std::cerr << row.error() << "\n";
    return 1;
  }
  codecs::Json summary = codecs::Json::object();
  summary["scanId"] = *scan_id;
  summary["status"] = row->text("status").value_or("");
  summary["totalDiscovered"] = row->i64("total_discovered").value_or(-1);
  summary["totalCrawled"] = row->i64("total_crawled").value_or(-1);
  summary["errorCount"] = row->i64("error_count").value_or(-1);
  std::cout << codecs::write_json(summary) << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
