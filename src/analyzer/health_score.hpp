// The health score of a scan, the one rule behind the project's stored score, the scan summary's
// trend and the comparison: 100 less 8 times the severity weights (critical 12, warning 4, any
// other 1) per scored page, rounded half away from zero, kept within 0..100; none without a scored
// page. The weighed issues are all the scan's issues but those attached to a page that was not read
// (whose facts are unknown), so scan-level issues and those of other pages weigh in. The scored
// pages differ: the project's stored score is over every `urls` row of the scan that was read,
// whatever its content type; the summary's trend and the comparison's are over the scan's HTML
// pages that were read. A scan with no row read has no stored score, one with no HTML page read no
// trend score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analyzer/rule_pass.hpp"
#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::analyzer {

[[nodiscard]] std::int64_t severity_weight(Severity severity);
// The weight of a stored severity text: "critical" 12, "warning" 4, any other 1.
[[nodiscard]] std::int64_t severity_weight(std::string_view severity);

// The score from the weight sum and the number of scored pages (none for no page).
[[nodiscard]] std::optional<std::int64_t> health_score_of(std::int64_t weight, std::int64_t scored_pages);

// The number of the scan's `urls` rows that were read, whatever their content type: the pages of
// the project's stored score.
[[nodiscard]] Result<std::int64_t> count_read_rows(storage::Executor& db, std::string_view scan_id);

// The number of the scan's HTML pages that were read: the pages of the trend's score.
[[nodiscard]] Result<std::int64_t> count_scored_pages(storage::Executor& db, std::string_view scan_id);

// The ids of the scan's pages that were not read: the issues attached to them weigh nothing.
[[nodiscard]] Result<std::unordered_set<std::string>> read_unread_page_ids(storage::Executor& db,
                                                                           std::string_view scan_id);

// The trend's score of the scan's stored pages and issues.
[[nodiscard]] Result<std::optional<std::int64_t>> compute_stored_health_score(storage::Executor& db,
                                                                              std::string_view scan_id);

// Whether a score taken for a comparison keeps the findings that depend on the whole crawl
// (is_crawl_wide_issue_type), which a comparison with a scan that did not complete leaves out.
enum class CrawlWideIssues { kept, left_out };

// The trend's score of the scan with the pages of the normalized URLs in `left_out` taken away, as
// pages and with their issues (and the crawl-wide issues of every page when they are left out):
// the score a comparison sets beside another scan's over the same pages. None when no HTML page
// read is left.
[[nodiscard]] Result<std::optional<std::int64_t>> compute_stored_health_score_without(
    storage::Executor& db, std::string_view scan_id, const std::unordered_set<std::string>& left_out,
    CrawlWideIssues crawl_wide = CrawlWideIssues::kept);

}  // namespace veldcrawl::analyzer
