// The scan analysis: the rule pass over one scan, triage decisions carried onto its findings, the
// scan's stored issues brought to the findings in one transaction, and the project's issue count
// and health score.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analyzer/finding_store.hpp"
#include "analyzer/rule_pass.hpp"
#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::analyzer {

struct ScanAnalysisResult {
  std::int64_t issues_count = 0;             // the findings stored, whatever their status
  std::optional<std::int64_t> health_score;  // 0..100; absent when no urls row of the scan was read
};

// Analyses the scan `scan_id`: "Scan not found" when there is no such scan (also when it is deleted
// while the analysis runs); any other error is the database's text, and then nothing has been
// written, unless the writes had given way to another writer before it: the rows of the
// transactions before then stay (the old issues with some of the new), and the next analysis of
// the scan finishes the change. Called by the crawl at its live checkpoints, its final analysis and
// after a selected-URL recrawl merge, and by a cancel; analyses of one scan run one after the other
// in this process.
[[nodiscard]] Result<ScanAnalysisResult> analyze_scan(storage::DatabasePool& pool, std::string_view scan_id);
// analyze_scan without its result: the step the application hands to the crawl. A stop requested
// through `stop` (a live checkpoint that a newer analysis replaces) ends it before it writes, with
// kRulePassStopped.
[[nodiscard]] Result<void> crawl_analysis_step(storage::DatabasePool& pool, std::string_view scan_id,
                                               std::stop_token stop = {});

// The health score (analyzer/health_score.hpp) of `findings` over `scored_pages` read rows;
// the findings of the pages in `unread_page_ids` weigh nothing.
[[nodiscard]] std::optional<std::int64_t> health_score(const Findings& findings, std::int64_t scored_pages,
                                                       const std::unordered_set<std::string>& unread_page_ids = {});
[[nodiscard]] std::optional<std::int64_t> health_score(const FindingStore& findings, std::int64_t scored_pages,
                                                       const std::unordered_set<std::string>& unread_page_ids = {});

namespace detail {
// What the write transactions of one analysis did.
struct WriteStats {
  double read_seconds = 0;          // reading the stored issues and the decisions, before the write gate
  double write_seconds = 0;         // the write transactions, from BEGIN to the commit: the gate held
  double longest_hold_seconds = 0;  // the longest of them
  std::size_t transactions = 0;     // more than one when the writes gave way to another writer
  bool reread = false;              // pages went meanwhile: the stored issues were read again under the gate
  std::size_t unchanged = 0;        // stored issues left alone
  std::size_t updated = 0;          // stored issues changed in place
  std::size_t inserted = 0;         // new issues
  std::size_t deleted = 0;          // stored issues no finding matched
  bool large_cache = false;         // a transaction wrote with the large page cache
};

// From this many rows to insert, update and delete, a write transaction takes a large page cache.
inline constexpr std::size_t kLargeWriteRows = 200000;
// The large cache's size in KiB for a write of `rows` rows on a connection whose cache_size is
// `connection_cache` (negative: KiB; positive: pages): 320 bytes a row, at least the
// connection's own when it counts KiB, and at most 512 MiB (reached at some 1.6 million rows, where
// the issues' indexes outgrow smaller caches).
[[nodiscard]] std::int64_t large_cache_kib(std::size_t rows, std::int64_t connection_cache);
// The writes look whether another writer waits at the gate once every this many rows.
inline constexpr std::size_t kLookEveryRows = 128;

struct AnalysisOptions {
  WriteStats* stats = nullptr;  // when given, receives what the writes did
  std::size_t large_write_rows = kLargeWriteRows;
  std::size_t look_every_rows = kLookEveryRows;
  // How long each write transaction holds the gate at least before it gives way (the large
  // cache's rounds are longer still). Every transaction starts by recounting the scan's page rows,
  // so giving way at every look to a writer that comes back at once (a crawl storing pages beside
  // a live analysis) made a 17,000-page analysis of one crawl take 187 s in hundreds of rounds.
  std::chrono::milliseconds shortest_round{0};
  std::function<void()> before_write;  // after the stored issues were read, before the write gate
  std::function<void()> at_look;       // at each look for a waiting writer, with the gate held
  // A stop requested here ends the analysis before it writes (after the rule pass, or after the
  // stored issues were read), with kRulePassStopped and nothing written; once the writes began
  // they end as they would.
  std::stop_token stop{};
};

// analyze_scan with the rule pass given and the settings and hooks above, so that tests can act
// between the steps.
[[nodiscard]] Result<ScanAnalysisResult> analyze_scan_with(
    storage::DatabasePool& pool, std::string_view scan_id,
    storage::FunctionRef<Result<FindingStore>(std::string_view)> rule_pass, const AnalysisOptions& options = {});
// The analyses of `scan_id` on `pool`'s database under way in this process: the running one and
// those waiting for it.
[[nodiscard]] std::size_t analyses_of(const storage::DatabasePool& pool, std::string_view scan_id);
}  // namespace detail

}  // namespace veldcrawl::analyzer
