#include "storage/recovery.hpp"

#include "base/time.hpp"
#include "storage/stopped_scan.hpp"

namespace veldcrawl::storage {

namespace {

constexpr std::string_view kPauseScans =
    "UPDATE scans SET status = 'paused', phase = 'idle', control_action = NULL, current_url = NULL, "
    "updated_at = ? WHERE status IN ('running', 'pending') OR (status = 'paused' AND control_action = "
    "'pause')";
// Once no scan runs, every scan with a frontier row not at rest or a recrawl task still running
// has something to settle.
constexpr std::string_view kScansToSettle =
    "SELECT DISTINCT scan_id AS id FROM crawl_frontier WHERE state NOT IN ('queued', 'done') "
    "UNION SELECT temp_scan_id AS id FROM selected_url_recrawl_tasks WHERE status = 'running' ORDER BY id";
// A project shows its active scan, the one a start answers with: once no scan runs, its newest
// paused one. A selected-URL recrawl paused here is shown like one the user paused.
constexpr std::string_view kMarkProjects =
    "UPDATE projects SET last_scan_id = (SELECT s.id FROM scans s WHERE s.project_id = projects.id AND "
    "s.status = 'paused' ORDER BY s.created_at DESC LIMIT 1), last_scan_status = 'paused', updated_at = ? "
    "WHERE EXISTS (SELECT 1 FROM scans s WHERE s.project_id = projects.id AND s.status = 'paused')";

}  // namespace

Result<void> recover_interrupted_crawls(DatabasePool& pool) {
  const std::string now = base::now_rfc3339();
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  // The dropped transaction rolls back on every failure below.
  if (auto paused = tx->execute(kPauseScans, {now}); !paused) return paused.take_error();
  auto scans = tx->fetch_all(kScansToSettle);
  if (!scans) return scans.take_error();
  for (const Row& row : *scans) {
    auto id = row.text("id");
    if (!id) return id.take_error();
    if (auto settled = settle_stopped_scan(*tx, *id, now, RequeueKind::recovered); !settled) return settled;
  }
  if (auto marked = tx->execute(kMarkProjects, {now}); !marked) return marked.take_error();
  return tx->commit();
}

}  // namespace veldcrawl::storage
