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

// The crawled count and the instant of the run's last live analysis.
struct AnalysisCheckpoint {
  std::int64_t crawled = 0;
  std::chrono::steady_clock::time_point at{};
};

// Due after a stored page when something new was crawled and at least 10 whole seconds passed.
[[nodiscard]] bool live_checkpoint_due(const AnalysisCheckpoint& checkpoint, std::int64_t total_crawled,
                                       std::chrono::steady_clock::time_point now);

// Replaces the scan's rows with the tally: one row per reason with its count and samples.
[[nodiscard]] Result<void> write_crawl_diagnostics(storage::Executor& db, std::string_view scan_id,
                                                   const SkipReasonTally& tally);

// Writes the diagnostics, analyses the scan, moves the checkpoint, sends "crawl:analysis_updated"
// (phase "crawling" for status "running", else "idle") and logs the checkpoint.
[[nodiscard]] Result<void> run_live_analysis_checkpoint(const CrawlApp& app, storage::DatabasePool& pool,
                                                        const CrawlRunContext& context,
                                                        const SkipReasonTally& tally,
                                                        AnalysisCheckpoint& checkpoint,
                                                        std::string_view status, const ScanCounters& counters,
                                                        std::optional<std::string> current_url);

}  // namespace veldcrawl::crawler
