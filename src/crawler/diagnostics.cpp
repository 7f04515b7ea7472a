/*
 * Stores the crawl's skip-reason tally and analyses a scan while it is still being crawled. A
 * tally is turned into rows first and then replaces the scan's stored set, in a transaction opened
 * here or in one the caller holds. Both kinds of checkpoint recount the links and then analyse,
 * but one runs on the caller's thread and writes the tally too, while the runner works on a thread
 * of its own. Analysis times gather in the `AnalysisCheckpoint`, from which the due test decides
 * when another may start.
 */
#include "crawler/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <vector>

#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/stored_settings.hpp"
#include "crawler/analysis_steps.hpp"
#include "crawler/recompute_link_counts.hpp"

namespace veldcrawl::crawler {

// Tests from cheap to costly: new pages, spacing, then the time budget. With 1000 pages at the
// last analysis, 2000 now, 2 s taken and 3 s spent in all, the next is expected to take 4 s, so 7
// s must fit the 5 % share and the run must be at least 140 s old.
bool live_checkpoint_due(const AnalysisCheckpoint& checkpoint, std::int64_t total_crawled,
                         std::chrono::steady_clock::time_point now, std::chrono::seconds interval) {
  if (checkpoint.crawled >= total_crawled) return false;
  if (now < checkpoint.at) return false;
  // The cast drops fractions, so 9.9 s counts as 9 and is still too early for an interval of 10.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - checkpoint.at) < interval) return false;
  // The analysis reads every stored page: the next one takes the last one's time, grown with the
  // pages stored since.
  using Seconds = std::chrono::duration<double>;
  // The floor of 1 avoids dividing by zero in a run that began with no stored pages. Before the
  // first analysis `took` is zero, so the expected time is zero whatever the growth.
  const double growth =
      static_cast<double>(total_crawled) / static_cast<double>(std::max<std::int64_t>(checkpoint.crawled, 1));
  const double expected = Seconds(checkpoint.took).count() * growth;
  const double spent = Seconds(checkpoint.spent).count();
  return spent + expected <= kLiveCheckpointShare * Seconds(now - checkpoint.run_start).count();
}

namespace {

using DiagnosticRows = std::vector<std::array<storage::Value, 5>>;

DiagnosticRows diagnostic_rows(std::string_view scan_id, const SkipReasonTally& tally) {
  // One stamp is taken for the whole set, so all rows of a replacement carry the same
  // `updated_at`.
  const std::string stamp = base::now_rfc3339();
  DiagnosticRows rows;
  rows.reserve(tally.size());
  for (const auto& [reason, entry] : tally) {
    codecs::Json samples = codecs::Json::array();
    for (const auto& sample : entry.samples) samples.push_back(sample);
    rows.push_back({storage::Value(scan_id), storage::Value(reason),
                    storage::Value(static_cast<std::int64_t>(entry.count)),
                    storage::Value(codecs::write_json(samples)), storage::Value(stamp)});
  }
  return rows;
}

// Deleting first also removes reasons the new tally no longer has, and an empty tally leaves the
// scan without rows. A failure midway returns with the set half replaced, so this must run inside
// a transaction that is then not committed.
Result<void> replace_rows(storage::Executor& db, std::string_view scan_id, const DiagnosticRows& rows) {
  if (auto deleted = db.execute("DELETE FROM crawl_diagnostics WHERE scan_id = ?", {scan_id}); !deleted) {
    return deleted.take_error();
  }
  for (const auto& row : rows) {
    auto inserted = db.execute(
        "INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) VALUES (?, ?, ?, ?, "
        "?)",
        storage::Params(row));
    if (!inserted) return inserted.take_error();
  }
  return base::ok();
}

}  // namespace

Result<void> write_crawl_diagnostics(storage::DatabasePool& pool, std::string_view scan_id,
                                     const SkipReasonTally& tally) {
  // The rows are made before the write gate is taken; inside it the scan's set is replaced whole.
  const DiagnosticRows rows = diagnostic_rows(scan_id, tally);
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  if (auto replaced = replace_rows(*transaction, scan_id, rows); !replaced) return replaced;
  return transaction->commit();
}

Result<void> replace_crawl_diagnostics(storage::Executor& db, std::string_view scan_id,
                                       const SkipReasonTally& tally) {
  return replace_rows(db, scan_id, diagnostic_rows(scan_id, tally));
}

Result<SkipReasonTally> read_crawl_diagnostics(storage::Executor& db, std::string_view scan_id) {
  auto rows = db.fetch_all("SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ?", {scan_id});
  if (!rows) return rows.take_error();
  SkipReasonTally tally;
  for (const auto& row : *rows) {
    auto reason = row.text("reason");
    if (!reason) return reason.take_error();
    auto count = row.i64("count");
    if (!count) return count.take_error();
    auto samples_text = row.text("sample_urls");
    if (!samples_text) return samples_text.take_error();
    SkipReasonEntry& entry = tally[*reason];
    // A negative stored count is read as zero, since the cast to unsigned would turn it into a
    // huge number.
    entry.count = static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
    auto samples = codecs::parse_stored_string_list(*samples_text);
    if (!samples) continue;
    for (std::string& sample : *samples) {
      if (entry.samples.size() >= kSkipReasonSampleLimit) break;
      // Empty and repeated samples are passed over without using up a place under the sample
      // limit.
      if (sample.empty() || std::find(entry.samples.begin(), entry.samples.end(), sample) != entry.samples.end())
        continue;
      entry.samples.push_back(std::move(sample));
    }
  }
  return tally;
}

namespace {

// Steps 1 and 2 of a checkpoint: the diagnostics (only when `tally` is given), then the link
// counts and the analysis, which a stop requested through `stop` may end early with an error.
Result<void> analyse_for_checkpoint(const CrawlApp& app, storage::DatabasePool& pool,
                                    const CrawlRunContext& context, const SkipReasonTally* tally,
                                    std::stop_token stop = {}) {
  // The runner passes no tally, because the crawl's write groups keep those rows while the crawl
  // goes on.
  if (tally != nullptr) {
    if (auto written = write_crawl_diagnostics(pool, context.scan_id, *tally); !written) return written;
  }
  // The counts the link rules read are those of the links stored so far, as at the final analysis.
  if (auto counted = recompute_link_counts(app, pool, context.scan_id, stop); !counted) return counted;
  return analyze_scan_step(app, pool, context, stop);
}

// The event and the log line of a checkpoint that has ended.
void announce_checkpoint(const CrawlApp& app, const CrawlRunContext& context,
                         std::chrono::steady_clock::duration took,
                         std::string_view status, const ScanCounters& counters,
                         std::optional<std::string> current_url) {
  emit_crawl_event(app, kEventAnalysisUpdated, context, status, status == "running" ? "crawling" : "idle",
                   counters, std::move(current_url));
  base::crawl_log("live analysis checkpoint project_id=" + context.project_id +
                  " scan_id=" + context.scan_id + " status=" + std::string(status) +
                  " discovered=" + std::to_string(counters.total_discovered) + " crawled=" +
                  std::to_string(counters.total_crawled) + " errors=" + std::to_string(counters.error_count) +
                  " took_ms=" +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace

Result<void> run_live_analysis_checkpoint(const CrawlApp& app, storage::DatabasePool& pool,
                                          const CrawlRunContext& context, const SkipReasonTally& tally,
                                          AnalysisCheckpoint& checkpoint, std::string_view status,
                                          const ScanCounters& counters,
                                          std::optional<std::string> current_url) {
  const auto started = std::chrono::steady_clock::now();
  if (auto made = analyse_for_checkpoint(app, pool, context, &tally); !made) return made;
  const auto ended = std::chrono::steady_clock::now();
  // Reached only when every step succeeded; an earlier return leaves the checkpoint untouched, its
  // spent time included.
  checkpoint.made(counters.total_crawled, ended, ended - started);
  announce_checkpoint(app, context, ended - started, status, counters, std::move(current_url));
  return base::ok();
}

LiveCheckpointRunner::~LiveCheckpointRunner() {
  if (!outcome_.valid()) return;
  // Nothing collects it any more: it need not finish.
  started_->stop.request_stop();
  outcome_.wait();
}

// The counters are copied because the crawl goes on changing its own, while `app` and `context`
// are kept by address. `started_` has to be filled before the work is built, as the work takes its
// stop token from there.
void LiveCheckpointRunner::start(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context,
                                 const ScanCounters& counters, std::optional<std::string> current_url) {
  const auto at = std::chrono::steady_clock::now();
  started_ = Started{&app, &context, counters, std::move(current_url), at, {}};
  auto work = [&app, &context, pool = std::move(pool), stop = started_->stop.get_token()]() mutable -> Outcome {
    Outcome outcome{base::ok(), {}};
    // A standard exception becomes a failed outcome, so collecting it gives an ordinary error
    // instead of rethrowing on the crawl's thread.
    try {
      outcome.made = analyse_for_checkpoint(app, pool, context, nullptr, stop);
    } catch (const std::exception& error) {
      outcome.made = fail(std::string("live analysis checkpoint failed: ") + error.what());
    }
    // Taken where the work ends, so the running time leaves out the wait until the crawl collects
    // the outcome.
    outcome.ended = std::chrono::steady_clock::now();
    return outcome;
  };
  try {
    outcome_ = std::async(std::launch::async, std::move(work));
  } catch (const std::system_error&) {
    // No thread to be had: the checkpoint runs here, as the crawl's own step.
    std::promise<Outcome> done;
    done.set_value(work());
    outcome_ = done.get_future();
  }
}

Result<void> LiveCheckpointRunner::collect(AnalysisCheckpoint& checkpoint) {
  // The zero wait only polls, so the crawl loop can call this often without being held up by a
  // running analysis.
  if (!outcome_.valid() || outcome_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return base::ok();
  return finish(checkpoint);
}

Result<void> LiveCheckpointRunner::stop(AnalysisCheckpoint& checkpoint, std::chrono::steady_clock::duration* waited) {
  if (!outcome_.valid()) return base::ok();
  started_->stop.request_stop();
  const auto began = std::chrono::steady_clock::now();
  outcome_.wait();
  if (waited != nullptr) *waited = std::chrono::steady_clock::now() - began;
  return finish(checkpoint);
}

Result<void> LiveCheckpointRunner::finish(AnalysisCheckpoint& checkpoint) {
  // `get` empties the future, so `running()` is false from here on and a new checkpoint may be
  // started whatever the outcome was.
  Outcome outcome = outcome_.get();
  Started started = std::move(*started_);
  started_.reset();
  last_ran_ = outcome.ended - started.at;
  if (!outcome.made) {
    // Its time was spent all the same. One asked to stop ends with its step's error: no failure.
    checkpoint.spent += last_ran_;
    if (started.stop.stop_requested()) return base::ok();
    return outcome.made;
  }
  // The count at the start is recorded, not the present one. If the checkpoint began at 500 pages
  // and 560 are stored when it is collected, the due test still sees 60 new pages.
  checkpoint.made(started.counters.total_crawled, outcome.ended, last_ran_);
  announce_checkpoint(*started.app, *started.context, last_ran_, "running", started.counters,
                      std::move(started.current_url));
  return base::ok();
}

}  // namespace veldcrawl::crawler
