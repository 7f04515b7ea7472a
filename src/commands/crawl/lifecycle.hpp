// A crawl's lifecycle as the commands drive it: the scan lookups, the birth of a scan row from a
// project's settings (the frozen snapshot the crawl reads), start, pause, resume, stop and cancel.
// The commands never talk to a crawl task: they write the scan row, and the task obeys it.
#pragma once

#include <chrono>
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

// The refusal of a command that would start a crawl task while the project's previous task is
// still ending a scan that is no longer active (a cancel during its final analysis, say).
inline constexpr std::string_view kPreviousCrawlStopping =
    "The project's previous crawl is still stopping. Try again in a moment.";
// How long such a command waits for that task before it refuses.
inline constexpr std::chrono::milliseconds kStoppingTaskWait{2000};

// Succeeds at once unless the project has a crawl task alive and no active scan; then waits up to
// kStoppingTaskWait for the task to end and fails with kPreviousCrawlStopping when it has not.
[[nodiscard]] Result<void> require_no_stopping_task(storage::DatabasePool& pool, std::string_view project_id);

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

// Asks the project's running scan to pause: status "paused" with the request `control_action`
// "pause", its in-progress frontier rows queued again and the project's last scan "paused", in
// one transaction. The crawl task carries the pause out at its next control check. Without a
// running scan the reply has an empty scan id.
[[nodiscard]] Result<ScanControlResult> pause_crawl(storage::DatabasePool& pool, std::string_view project_id);

// What resuming found: the scan and its status ("running" or "paused"), and the run context when
// this call set the scan running and a crawl task must be started for it.
struct ResumeOutcome {
  std::string scan_id;
  std::string status;
  std::optional<crawler::CrawlRunContext> context{};
};

// Sets the project's newest acknowledged-paused or failed full scan (or acknowledged-paused
// selected-URL recrawl whose task still runs) running again in place. A running scan is answered
// as it is, and so is a pause its crawl task has not carried out yet.
[[nodiscard]] Result<ResumeOutcome> resume_latest_scan(storage::DatabasePool& pool,
                                                       std::string_view project_id);
// The command: logs the request, resumes, and starts the crawl task of a scan it set running.
[[nodiscard]] Result<ScanControlResult> resume_crawl(storage::DatabasePool& pool, std::string_view project_id,
                                                     const CrawlLauncher& launch);

// Marks the project's active scan (running or paused) cancelled, with the project's last scan;
// a running crawl task stops at its next control check. Without an active scan the reply has an
// empty scan id.
[[nodiscard]] Result<ScanControlResult> cancel_active_scan(storage::DatabasePool& pool,
                                                           std::string_view project_id);
// The two commands over `cancel_active_scan`; they differ only in their log lines.
[[nodiscard]] Result<ScanControlResult> stop_crawl(storage::DatabasePool& pool, std::string_view project_id);
[[nodiscard]] Result<ScanControlResult> cancel_crawl(storage::DatabasePool& pool,
                                                     std::string_view project_id);

}  // namespace veldcrawl::commands::crawl
