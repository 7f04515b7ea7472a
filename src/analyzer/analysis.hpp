// The scan analysis: the rule pass over one scan, triage decisions carried onto its findings, the
// scan's stored issues brought to the findings in one transaction, and the project's issue count
// and health score.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "analyzer/rule_pass.hpp"
#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::analyzer {

struct ScanAnalysisResult {
  std::int64_t issues_count = 0;             // the findings stored, whatever their status
  std::optional<std::int64_t> health_score;  // 0..100; absent when the scan has no urls rows
};

// Analyses the scan `scan_id`: "Scan not found" when there is no such scan (also when it is deleted
// while the analysis runs); any other error is the database's text, and then nothing has been
// written. Called by the crawl at its live checkpoints, its final analysis and after a selected-URL
// recrawl merge, and by a cancel; analyses of one scan run one after the other, in this process.
[[nodiscard]] Result<ScanAnalysisResult> analyze_scan(storage::DatabasePool& pool, std::string_view scan_id);
// analyze_scan without its result: the step the application hands to the crawl.
[[nodiscard]] Result<void> crawl_analysis_step(storage::DatabasePool& pool, std::string_view scan_id);

// The health score of `findings` over `url_count` pages: absent for no pages, otherwise 100 less
// 8 times the severity weights (critical 12, warning 4, notice 1) per page, rounded half away from
// zero, kept within 0..100.
[[nodiscard]] std::optional<std::int64_t> health_score(std::span<const IssueFinding> findings,
                                                       std::int64_t url_count);

namespace detail {
// What the write transaction of one analysis did.
struct WriteStats {
  double read_seconds = 0;    // reading the stored issues and the decisions, before the write gate
  double write_seconds = 0;   // from BEGIN to the commit: how long the write gate was held
  bool reread = false;        // issues went meanwhile: the stored ones were read again under the gate
  std::size_t unchanged = 0;  // stored issues left alone
  std::size_t updated = 0;    // stored issues changed in place
  std::size_t inserted = 0;   // new issues
  std::size_t deleted = 0;    // stored issues no finding matched
  bool large_cache = false;   // the transaction wrote with the large page cache
};

// From this many rows to insert, update and delete, the write transaction takes a large page cache.
inline constexpr std::size_t kLargeWriteRows = 200000;

// analyze_scan with the rule pass given, so that tests can act between the pass and the writes;
// `stats`, when given, receives what the write transaction did; `large_write_rows` moves the
// threshold of the large cache; `before_write`, when given, runs after the stored issues were read
// and before the write gate is taken.
[[nodiscard]] Result<ScanAnalysisResult> analyze_scan_with(
    storage::DatabasePool& pool, std::string_view scan_id,
    storage::FunctionRef<Result<Findings>(std::string_view)> rule_pass, WriteStats* stats = nullptr,
    std::size_t large_write_rows = kLargeWriteRows, const std::function<void()>& before_write = {});
// The analyses of `scan_id` on `pool`'s database under way in this process: the running one and
// those waiting for it.
[[nodiscard]] std::size_t analyses_of(const storage::DatabasePool& pool, std::string_view scan_id);
}  // namespace detail

}  // namespace veldcrawl::analyzer
