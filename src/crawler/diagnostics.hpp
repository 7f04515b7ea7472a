// The crawl's diagnostics (the skip-reason tally stored in `crawl_diagnostics`) and the live
// analysis checkpoint that keeps a running crawl's results fresh.
#pragma once

#include <chrono>
#include <cstdint>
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

// Due after a stored page when something new was crawled and, since the last checkpoint, at least
// 10 whole seconds and four times its duration passed. A checkpoint re-analyses the whole scan, so
// the second bound keeps live analysis under a fifth of a long crawl's time.
[[nodiscard]] bool live_checkpoint_due(const AnalysisCheckpoint& checkpoint, std::int64_t total_crawled,
                                       std::chrono::steady_clock::time_point now);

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

}  // namespace veldcrawl::crawler
