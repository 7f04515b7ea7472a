#include "storage/stopped_scan.hpp"

#include <optional>
#include <string>

namespace veldcrawl::storage {
namespace {

// "queued" and "done" are the two states a frontier row rests in; "in_progress" is a row a crawl
// had claimed, any other a state no crawl of today writes.
constexpr std::string_view kRequeueStopped =
    "UPDATE crawl_frontier SET state = 'queued', updated_at = ? WHERE scan_id = ? AND state NOT IN "
    "('queued', 'done')";
constexpr std::string_view kRequeueRecovered =
    "UPDATE crawl_frontier SET state = 'queued', recovered_at = ?, recovery_count = recovery_count + 1, "
    "updated_at = ? WHERE scan_id = ? AND state NOT IN ('queued', 'done')";

// The URLs first, while their task still reads "running".
constexpr std::string_view kFailTaskUrls =
    "UPDATE selected_url_recrawl_task_urls SET status = 'failed', error = ?, updated_at = ? "
    "WHERE status IN ('queued', 'running') AND task_id IN "
    "(SELECT id FROM selected_url_recrawl_tasks WHERE temp_scan_id = ? AND status = 'running')";
constexpr std::string_view kFailTasks =
    "UPDATE selected_url_recrawl_tasks SET status = 'failed', error = ?, finished_at = ?, updated_at = ? "
    "WHERE temp_scan_id = ? AND status = 'running'";

}  // namespace

Result<void> settle_stopped_scan(Executor& db, std::string_view scan_id, std::string_view now,
                                 RequeueKind kind) {
  auto scan = db.fetch_optional("SELECT status, error FROM scans WHERE id = ?", {scan_id});
  if (!scan) return scan.take_error();
  if (!*scan) return base::ok();
  auto status = (*scan)->text("status");
  if (!status) return status.take_error();
  // A crawl still works on it (a resume came first): its rows are that crawl's.
  if (*status == "running" || *status == "pending") return base::ok();

  auto requeued = kind == RequeueKind::recovered ? db.execute(kRequeueRecovered, {now, now, scan_id})
                                                 : db.execute(kRequeueStopped, {now, scan_id});
  if (!requeued) return requeued.take_error();

  std::optional<std::string> why;
  if (*status == "cancelled") {
    why = std::string(kSelectedRecrawlCancelled);
  } else if (*status == "failed") {
    auto error = (*scan)->opt_text("error");
    if (!error) return error.take_error();
    why = error->value_or("").empty() ? std::string(kSelectedRecrawlFailed) : **error;
  }
  if (!why) return base::ok();
  if (auto urls = db.execute(kFailTaskUrls, {*why, now, scan_id}); !urls) return urls.take_error();
  if (auto tasks = db.execute(kFailTasks, {*why, now, now, scan_id}); !tasks) return tasks.take_error();
  return base::ok();
}

}  // namespace veldcrawl::storage
