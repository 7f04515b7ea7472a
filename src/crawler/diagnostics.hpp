// The crawl's diagnostics (the skip-reason tally stored in `crawl_diagnostics`) and the live
// analysis checkpoint that keeps a running crawl's results fresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/events.hpp"
#include "crawler/run_context.hpp"
#include "crawler/url_policy.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// The crawled count, the instant of the end of the run's last live analysis and how long that
// analysis took.
struct AnalysisCheckpoint {
  std::int64_t crawled = 0;
  std::chrono::steady_clock::time_point at{};
  std::chrono::steady_clock::duration took{};
};

// How many times its own duration the crawl runs on after a live checkpoint before the next one.
// A checkpoint re-analyses the whole scan, so its time grows with the scan; spaced by a multiple of
// it, the checkpoints of a crawl of any size take at most 1/(1 + multiple) of its time (5 %), and
// their number grows with the logarithm of the crawl's size rather than with its length.
inline constexpr int kLiveCheckpointSpacing = 19;

// Due after a stored page when something new was crawled and, since the last checkpoint, at least
// `interval` (in whole seconds, 10 unless a test shortens it) and kLiveCheckpointSpacing times its
// duration passed.
[[nodiscard]] bool live_checkpoint_due(const AnalysisCheckpoint& checkpoint, std::int64_t total_crawled,
                                       std::chrono::steady_clock::time_point now,
                                       std::chrono::seconds interval = std::chrono::seconds(10));

// Replaces the scan's rows with the tally, one row per reason with its count and samples, in one
// write transaction: a failure keeps the scan's earlier rows whole.
[[nodiscard]] Result<void> write_crawl_diagnostics(storage::DatabasePool& pool, std::string_view scan_id,
                                                   const SkipReasonTally& tally);
// The same replacement inside a transaction the caller holds (the run's write group, so that the
// rows always count exactly the pages committed with them).
[[nodiscard]] Result<void> replace_crawl_diagnostics(storage::Executor& db, std::string_view scan_id,
                                                     const SkipReasonTally& tally);

// The tally the scan's earlier runs stored: a run that resumes a scan (after a pause, a failure or
// an exit of the program) starts from it and adds to it, so that what the scan counted before
// stays counted. Samples that are not a JSON array of texts are dropped; the count stays.
[[nodiscard]] Result<SkipReasonTally> read_crawl_diagnostics(storage::Executor& db, std::string_view scan_id);

// Writes the diagnostics, recounts the scan's links, analyses the scan, moves the checkpoint, sends
// "crawl:analysis_updated" (phase "crawling" for status "running", else "idle") and logs the checkpoint.
[[nodiscard]] Result<void> run_live_analysis_checkpoint(const CrawlApp& app, storage::DatabasePool& pool,
                                                        const CrawlRunContext& context,
                                                        const SkipReasonTally& tally,
                                                        AnalysisCheckpoint& checkpoint,
                                                        std::string_view status, const ScanCounters& counters,
                                                        std::optional<std::string> current_url);

// The crawl loop's live checkpoints, each run on a thread of its own while the crawl goes on
// fetching and storing: the analysis reads a consistent snapshot of what was committed (WAL) and its
// writes take their turns at the write gate, giving way to the crawl's groups. One runs at a time;
// its event and log line are sent by the crawl's task when it collects the checkpoint, with the
// counters of its start (what it analysed). The owner collects or awaits it before anything else
// analyses the scan (a stop's checkpoint, the final analysis), so an older checkpoint never writes
// after a newer analysis, and the destructor waits for one still running, so none outlives the run
// or its database.
class LiveCheckpointRunner {
 public:
  LiveCheckpointRunner() = default;
  LiveCheckpointRunner(const LiveCheckpointRunner&) = delete;
  LiveCheckpointRunner& operator=(const LiveCheckpointRunner&) = delete;
  ~LiveCheckpointRunner();

  // Whether a checkpoint was started and not yet collected.
  [[nodiscard]] bool running() const { return outcome_.valid(); }
  // Starts a checkpoint (status "running") of what is committed now, with a copy of the tally and
  // the counters. `app` and `context` must outlive the runner. Call only when none is running.
  void start(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context,
             SkipReasonTally tally, const ScanCounters& counters, std::optional<std::string> current_url);
  // When the running checkpoint has ended: moves `checkpoint`, announces it and gives its outcome
  // (a failure leaves `checkpoint` as it was and announces nothing). Otherwise success at once.
  Result<void> collect(AnalysisCheckpoint& checkpoint);
  // Waits for the running checkpoint, if any, then collects it. The time waited goes to
  // `waited` when given.
  Result<void> await(AnalysisCheckpoint& checkpoint, std::chrono::steady_clock::duration* waited = nullptr);

 private:
  struct Started {
    const CrawlApp* app;
    const CrawlRunContext* context;
    ScanCounters counters;
    std::optional<std::string> current_url;
  };
  Result<void> finish(AnalysisCheckpoint& checkpoint);

  std::optional<Started> started_{};
  std::future<Result<AnalysisCheckpoint>> outcome_{};
};

}  // namespace veldcrawl::crawler
