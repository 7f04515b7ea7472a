// The crawl's diagnostics (the skip-reason tally stored in `crawl_diagnostics`) and the live
// analysis checkpoint that keeps a running crawl's results fresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/events.hpp"
#include "crawler/run_context.hpp"
#include "crawler/url_policy.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// The crawled count at the start of the run's last live analysis, the instant of its end and how
// long it took; with the instant the run started and the running time of all its live analyses so
// far (one stopped before its end included), by which the next one is spaced.
struct AnalysisCheckpoint {
  std::int64_t crawled = 0;
  std::chrono::steady_clock::time_point at{};
  std::chrono::steady_clock::duration took{};
  std::chrono::steady_clock::time_point run_start{};
  std::chrono::steady_clock::duration spent{};

  // A run's checkpoint as it starts: `crawled` pages stored, nothing analysed yet.
  [[nodiscard]] static AnalysisCheckpoint at_start(std::int64_t crawled, std::chrono::steady_clock::time_point now) {
    return AnalysisCheckpoint{crawled, now, {}, now, {}};
  }
  // Records an analysis of the `analysed` pages stored when it started, which ended at `ended`
  // after running `ran`.
  void made(std::int64_t analysed, std::chrono::steady_clock::time_point ended,
            std::chrono::steady_clock::duration ran) {
    crawled = analysed;
    at = ended;
    took = ran;
    spent += ran;
  }
};

// The share of a run's time its live checkpoints may take. A checkpoint re-analyses the whole scan,
// so its time grows with the scan: one is started only when, with its own expected time (the last
// one's, grown with the pages stored since), the checkpoints' running time stays within this share
// of the time since the run started. Their total then stays within the share at any size of the
// crawl, whether the crawl ends before or after the last one ends; on a site whose analysis costs
// more per page than this share of its crawl, checkpoints come ever more rarely.
inline constexpr double kLiveCheckpointShare = 0.05;

// Due after a stored page when something new was crawled, at least `interval` (in whole seconds,
// 10 unless a test shortens it) passed since the last checkpoint ended, and the next one's expected
// time fits the share.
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
// or its database. The crawl's diagnostics rows are left to its write groups, which keep them
// exact as they commit pages.
class LiveCheckpointRunner {
 public:
  LiveCheckpointRunner() = default;
  LiveCheckpointRunner(const LiveCheckpointRunner&) = delete;
  LiveCheckpointRunner& operator=(const LiveCheckpointRunner&) = delete;
  ~LiveCheckpointRunner();

  // Whether a checkpoint was started and not yet collected.
  [[nodiscard]] bool running() const { return outcome_.valid(); }
  // Starts a checkpoint (status "running") of what is committed now, with a copy of the counters.
  // `app` and `context` must outlive the runner. Call only when none is running.
  void start(const CrawlApp& app, storage::DatabasePool pool, const CrawlRunContext& context,
             const ScanCounters& counters, std::optional<std::string> current_url);
  // When the running checkpoint has ended: moves `checkpoint`, announces it and gives its outcome
  // (a failure leaves `checkpoint` as it was, but for its running time, and announces nothing).
  // Otherwise success at once.
  Result<void> collect(AnalysisCheckpoint& checkpoint);
  // Asks the running checkpoint, if any, to stop, waits for it and collects it: a newer analysis
  // of the scan follows (a stop's checkpoint, the final analysis), so what it would still find is
  // of no use. One that stops before its end counts its running time, moves nothing else and is
  // announced nowhere; one that had ended is collected as it is. The time waited goes to `waited`
  // when given.
  Result<void> stop(AnalysisCheckpoint& checkpoint, std::chrono::steady_clock::duration* waited = nullptr);
  // The running time of the last checkpoint collected, stopped or not.
  [[nodiscard]] std::chrono::steady_clock::duration last_running_time() const { return last_ran_; }

 private:
  struct Started {
    const CrawlApp* app;
    const CrawlRunContext* context;
    ScanCounters counters;
    std::optional<std::string> current_url;
    std::chrono::steady_clock::time_point at;
    std::stop_source stop;
  };
  // What the checkpoint's thread gives: its steps' outcome and when they ended.
  struct Outcome {
    Result<void> made;
    std::chrono::steady_clock::time_point ended;
  };
  Result<void> finish(AnalysisCheckpoint& checkpoint);

  std::optional<Started> started_{};
  std::future<Outcome> outcome_{};
  std::chrono::steady_clock::duration last_ran_{};
};

}  // namespace veldcrawl::crawler
