#include "storage/recovery.hpp"

#include "base/time.hpp"

namespace veldcrawl::storage {

namespace {

// The order matters: the frontier is requeued while the scans still carry the status and the
// control action that identify them as interrupted, and the projects follow the paused scans.
constexpr std::string_view kRequeueInFlight =
    "UPDATE crawl_frontier SET state = 'queued', recovered_at = ?, recovery_count = recovery_count + 1, "
    "updated_at = ? WHERE state = 'in_progress' AND scan_id IN (SELECT id FROM scans WHERE status IN "
    "('running', 'pending', 'failed') OR (status = 'paused' AND control_action = 'pause'))";
constexpr std::string_view kRequeueUnknownStates =
    "UPDATE crawl_frontier SET state = 'queued', recovered_at = ?, recovery_count = recovery_count + 1, "
    "updated_at = ? WHERE state NOT IN ('queued', 'in_progress', 'done')";
constexpr std::string_view kPauseScans =
    "UPDATE scans SET status = 'paused', phase = 'idle', control_action = NULL, current_url = NULL, "
    "updated_at = ? WHERE status IN ('running', 'pending') OR (status = 'paused' AND control_action = 'pause')";
constexpr std::string_view kMarkProjects =
    "UPDATE projects SET last_scan_status = 'paused', updated_at = ? "
    "WHERE last_scan_id IN (SELECT id FROM scans WHERE status = 'paused')";

}  // namespace

Result<void> recover_interrupted_crawls(DatabasePool& pool) {
  const std::string now = base::now_rfc3339();
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  for (auto [sql, stamps] : {std::pair{kRequeueInFlight, 2}, std::pair{kRequeueUnknownStates, 2},
                             std::pair{kPauseScans, 1}, std::pair{kMarkProjects, 1}}) {
    const Value stamp(now);
    const Value both[] = {stamp, stamp};
    auto changed = tx->execute(sql, Params(both, static_cast<std::size_t>(stamps)));
    if (!changed.ok()) return changed.take_error();  // the dropped transaction rolls back
  }
  return tx->commit();
}

}  // namespace veldcrawl::storage
