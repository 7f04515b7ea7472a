/*
 * Decides at a run's control points whether it goes on, pauses or is cancelled, and stores and
 * announces a pause or cancel. The scan row is the channel: its status and control_action are read
 * afresh at each check and reduced to one decision. For a stop, apply_scan_control commits the
 * store's open group, takes the counters, runs a last live analysis checkpoint, writes the end and
 * then emits the event. Both ends go through write_scan_end, which changes the scan, its project
 * and the run's unsettled rows in one transaction.
 */
#include "crawler/scan_control.hpp"

#include <algorithm>

#include "base/optional_text.hpp"
#include "base/time.hpp"
#include "crawler/frontier.hpp"

namespace veldcrawl::crawler {

// A pending action outranks the status: a running scan with "pause" pauses, and a paused one with
// "cancel" is cancelled. An action of any other text is ignored and the status decides.
ScanControlDecision decide_scan_control(std::optional<std::string_view> status,
                                        std::optional<std::string_view> control_action) {
  if (control_action == "pause") return ScanControlDecision::pause;
  if (control_action == "cancel") return ScanControlDecision::cancel;
  if (status == "paused") return ScanControlDecision::pause;
  if (status == "running") return ScanControlDecision::proceed;
  // Every other status, a null one included, stops the run, so it goes on only while its row says
  // "running".
  return ScanControlDecision::cancel;
}

Result<ScanControlDecision> read_scan_control(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_optional("SELECT status, control_action FROM scans WHERE id = ?", {scan_id});
  if (!row) return row.take_error();
  // A scan whose row is gone counts as cancelled, not as an error.
  if (!*row) return ScanControlDecision::cancel;
  auto status = (*row)->opt_text("status");
  if (!status) return status.take_error();
  auto action = (*row)->opt_text("control_action");
  if (!action) return action.take_error();
  return decide_scan_control(base::optional_view(*status), base::optional_view(*action));
}

Result<ScanCounters> read_stored_scan_counters(storage::Executor& db, std::string_view scan_id) {
  auto row =
      db.fetch_one("SELECT total_discovered, total_crawled, error_count FROM scans WHERE id = ?", {scan_id});
  if (!row) return row.take_error();
  ScanCounters counters;
  auto discovered = row->i64("total_discovered");
  if (!discovered) return discovered.take_error();
  auto crawled = row->i64("total_crawled");
  if (!crawled) return crawled.take_error();
  auto errors = row->i64("error_count");
  if (!errors) return errors.take_error();
  counters.total_discovered = *discovered;
  counters.total_crawled = *crawled;
  counters.error_count = *errors;
  return counters;
}

Result<ScanCounters> read_scan_counters(storage::Executor& db, std::string_view scan_id) {
  auto counters = read_stored_scan_counters(db, scan_id);
  if (!counters) return counters.take_error();
  auto frontier = count_frontier_entries(db, scan_id);
  if (!frontier) return frontier.take_error();
  // The larger count wins, so the total never drops below the stored one: 120 stored and 150
  // frontier entries give 150, while 120 and 90 stay 120.
  counters->total_discovered = std::max(counters->total_discovered, *frontier);
  return counters;
}

Result<void> update_scan_progress(storage::Executor& db, std::string_view scan_id,
                                  const ScanCounters& counters, std::optional<std::string_view> current_url) {
  // An absent current_url is written as well, replacing the stored one. The number of changed rows
  // is not looked at, so an id without a row still returns ok.
  auto changed = db.execute(
      "UPDATE scans SET total_discovered = ?, total_crawled = ?, error_count = ?, current_url = ?, "
      "updated_at = ? "
      "WHERE id = ?",
      {counters.total_discovered, counters.total_crawled, counters.error_count,
       current_url ? storage::Value(*current_url) : storage::Value(), base::now_rfc3339(), scan_id});
  if (!changed) return changed.take_error();
  return base::ok();
}

// True when the end was stored, false when the scan statements left the scan as it was. `also`
// runs inside the same transaction, after the project's update.
Result<bool> write_scan_end(storage::DatabasePool& pool, std::initializer_list<BoundStatement> scan_statements,
                            const BoundStatement& project_statement,
                            const std::function<Result<void>(storage::Executor&)>& also) {
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  std::int64_t changed = 0;
  for (const BoundStatement& statement : scan_statements) {
    auto done = transaction->execute(statement.sql, statement.values);
    if (!done) return done.take_error();
    // Each count replaces the one before, so the last scan statement decides: counts of 1 and then
    // 0 take the false path.
    changed = *done;
  }
  if (changed == 0) {
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return false;
  }
  // The project's changed rows are not counted: when it names another scan by now, its row stays
  // as it is and the scan's end is still stored.
  if (auto done = transaction->execute(project_statement.sql, project_statement.values); !done) {
    return done.take_error();
  }
  if (also) {
    if (auto done = also(*transaction); !done) return done.take_error();
  }
  if (auto committed = transaction->commit(); !committed) return committed.take_error();
  return true;
}

// False when the scan is neither running nor paused any more, so a pause can't overwrite another
// end. Clearing control_action matters for resuming: a leftover "pause" would stop the run again
// at its next check.
Result<bool> persist_paused_scan(storage::DatabasePool& pool, const CrawlRunContext& context,
                                 const ScanCounters& counters) {
  const std::string stamp = base::now_rfc3339();
  return write_scan_end(
      pool,
      {{"UPDATE scans SET status = 'paused', control_action = NULL, total_discovered = ?, total_crawled = ?, "
        "error_count = ?, phase = 'idle', current_url = NULL, updated_at = ? WHERE id = ? "
        "AND status IN ('running', 'paused')",
        {counters.total_discovered, counters.total_crawled, counters.error_count, stamp, context.scan_id}}},
      {"UPDATE projects SET last_scan_id = ?, last_scan_status = 'paused', updated_at = ? WHERE id = ? "
       "AND last_scan_id = ?",
       {context.scan_id, stamp, context.project_id, context.scan_id}},
      [&context, &stamp](storage::Executor& db) {
        return storage::settle_stopped_scan(db, context.scan_id, stamp);
      });
}

Result<void> set_scan_phase(storage::Executor& db, std::string_view scan_id, std::string_view phase) {
  auto changed = db.execute("UPDATE scans SET phase = ?, updated_at = ? WHERE id = ?",
                            {phase, base::now_rfc3339(), scan_id});
  if (!changed) return changed.take_error();
  return base::ok();
}

namespace {

// Unlike a pause, this also sets the finishing times, with one stamp for all rows. A scan row that
// no longer exists is no error here.
Result<void> persist_cancelled_scan(storage::DatabasePool& pool, const CrawlRunContext& context,
                                    const ScanCounters& counters) {
  const std::string stamp = base::now_rfc3339();
  // A cancel wins over every other end: the scan row is written whatever its status.
  auto stored = write_scan_end(
      pool,
      {{"UPDATE scans SET status = 'cancelled', control_action = NULL, total_discovered = ?, total_crawled = "
        "?, "
        "error_count = ?, phase = 'idle', current_url = NULL, finished_at = ?, updated_at = ? WHERE id = ?",
        {counters.total_discovered, counters.total_crawled, counters.error_count, stamp, stamp,
         context.scan_id}}},
      {"UPDATE projects SET last_scan_id = ?, last_scan_status = 'cancelled', last_scanned_at = ?, "
       "updated_at = ? "
       "WHERE id = ? AND last_scan_id = ?",
       {context.scan_id, stamp, stamp, context.project_id, context.scan_id}},
      // A cancelled selected-URL recrawl is never merged: its task ends failed with the scan.
      [&context, &stamp](storage::Executor& db) {
        return storage::settle_stopped_scan(db, context.scan_id, stamp);
      });
  if (!stored) return stored.take_error();
  return base::ok();
}

}  // namespace

Result<ScanControlDecision> apply_scan_control(const CrawlApp& app, CrawlStore& store,
                                               const CrawlRunContext& context, const SkipReasonTally& tally,
                                               AnalysisCheckpoint& checkpoint) {
  // Done before every decision, proceed included. The counters and the end write below go through
  // the pool, not the store, so the group's pages must be committed by then.
  if (auto committed = store.commit_group(); !committed) return committed.take_error();
  auto decision = read_scan_control(store, context.scan_id);
  if (!decision) return decision.take_error();
  if (*decision == ScanControlDecision::proceed) return ScanControlDecision::proceed;

  // The rows the run had claimed go back to the queue with the scan's end write, whichever it is.
  storage::DatabasePool& pool = store.pool();
  auto counters = read_scan_counters(pool, context.scan_id);
  if (!counters) return counters.take_error();
  // Runs while the scan is still stored as running. If it fails, the error returns before any end
  // is written, and the requested action stays in the row.
  if (auto live = run_live_analysis_checkpoint(app, pool, context, tally, checkpoint, "running", *counters,
                                               std::nullopt);
      !live) {
    return live.take_error();
  }
  if (*decision == ScanControlDecision::pause) {
    auto paused = persist_paused_scan(pool, context, *counters);
    if (!paused) return paused.take_error();
    // A pause that changed no row falls through to the cancel below, as when the scan was
    // cancelled after the decision was read.
    if (*paused) {
      emit_crawl_event(app, kEventPaused, context, "paused", "idle", *counters, std::nullopt);
      return ScanControlDecision::pause;
    }
  }
  if (auto cancelled = persist_cancelled_scan(pool, context, *counters); !cancelled)
    return cancelled.take_error();
  emit_crawl_event(app, kEventCancelled, context, "cancelled", "idle", *counters, std::nullopt);
  return ScanControlDecision::cancel;
}

}  // namespace veldcrawl::crawler
