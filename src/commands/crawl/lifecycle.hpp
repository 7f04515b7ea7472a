// Starting a crawl: the scan lookups, the birth of a scan row from a project's settings (the
// frozen snapshot the crawl reads), and the start command itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::crawl {

struct ActiveScan {
  std::string id;
  std::string status;
};

// The project's newest scan that is running or paused.
[[nodiscard]] Result<std::optional<ActiveScan>> find_active_scan(storage::Executor& db,
                                                                 std::string_view project_id);
// The project's newest scan that is running.
[[nodiscard]] Result<std::optional<std::string>> find_running_scan(storage::Executor& db,
                                                                   std::string_view project_id);
// The project's newest scan that is not a selected-URL recrawl, whatever its status.
[[nodiscard]] Result<std::optional<std::string>> resolve_latest_full_scan(storage::Executor& db,
                                                                          std::string_view project_id);

struct PrepareScanOptions {
  std::string_view scan_kind = crawler::kScanKindFull;
  std::optional<std::string> source_scan_id{};
  // The pages of a selected-URL recrawl: replaces the stored list, and turns depth and sitemaps off.
  std::optional<std::vector<std::string>> url_list{};
  bool update_project = true;
};

// Inserts the new scan with its settings snapshot (and marks the project's last scan) on `db`,
// which the caller holds as one transaction; "Project not found" without a project or settings.
[[nodiscard]] Result<crawler::CrawlRunContext> prepare_crawl_scan(storage::Executor& db,
                                                                  std::string_view project_id,
                                                                  const PrepareScanOptions& options);

// The run context of a stored scan, from its own settings snapshot (the start URL falls back to the
// project's); "Scan not found" without the row.
[[nodiscard]] Result<crawler::CrawlRunContext> load_scan_run_context(storage::Executor& db,
                                                                     std::string_view scan_id);

// The reply of the crawl control commands: {"scanId", "status"}.
struct ScanControlResult {
  std::string scan_id;
  std::string status;
};
[[nodiscard]] std::string serialize_scan_control_result(const ScanControlResult& result);

// Starts `run_crawl` for a prepared scan; fails when the task cannot be started.
using CrawlLauncher = std::function<Result<void>(crawler::CrawlRunContext context)>;

// The active scan, or a new full scan whose crawl `launch` starts. The lookup and the insert run
// in one immediate transaction, so racing starts of one project create one scan.
[[nodiscard]] Result<ScanControlResult> start_crawl(storage::DatabasePool& pool, std::string_view project_id,
                                                    const CrawlLauncher& launch);

}  // namespace veldcrawl::commands::crawl
