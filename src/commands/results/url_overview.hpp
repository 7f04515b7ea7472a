// The URL explorer's panels over a project's newest full scan: the view counts with their insight
// cards, the quality matrix of HTTP groups by indexability status, and the URL segments. Each reads
// the scan's HTML pages in one statement; none writes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

// One view of the explorer and its page count.
struct UrlOverviewView {
  std::string_view view_id;
  std::int64_t count = 0;
  friend bool operator==(const UrlOverviewView&, const UrlOverviewView&) = default;
};

// One insight card: the pages it speaks of, its tone and the view it opens.
struct UrlOverviewInsight {
  std::string_view id;
  std::int64_t count = 0;
  std::string_view tone;
  std::string_view view_id;
  friend bool operator==(const UrlOverviewInsight&, const UrlOverviewInsight&) = default;
};

// The 12 views ("all_urls" and the 11 smart views) and the 8 cards, always all of them in order.
struct UrlOverviewInsights {
  std::string scan_id;
  std::vector<UrlOverviewView> views;
  std::vector<UrlOverviewInsight> insights;
};

// The counts of one scan, from one aggregate statement whose view conditions are the smart views'.
[[nodiscard]] Result<UrlOverviewInsights> count_url_overview_insights(storage::Executor& db,
                                                                      std::string_view scan_id);
// The counts of the project's newest full scan; none when it has none.
[[nodiscard]] Result<std::optional<UrlOverviewInsights>> build_url_overview_insights(
    storage::Executor& db, std::string_view project_id);
[[nodiscard]] std::string serialize_url_overview_insights(const UrlOverviewInsights& insights);

// One cell of the matrix.
struct UrlQualityMatrixCell {
  std::string_view http_group;
  std::string_view indexability_status;
  std::int64_t count = 0;
};

// One HTTP group and its seven cells.
struct UrlQualityMatrixRow {
  std::string_view http_group;
  std::vector<UrlQualityMatrixCell> cells;
};

// The 5 groups ("2xx", "3xx", "4xx", "5xx", "error") by the 7 statuses ("indexable", "noindex",
// "canonicalized", "redirected", "redirect_loop", "unknown", "other"), zeros included, so that every
// HTML page of the scan is in exactly one cell. A status code below 200 or none is "error";
// "unknown" is the indexability of a page that was not read and whose fetch decided nothing; a
// missing indexability status, or one of no other column, is "other".
struct UrlQualityMatrix {
  std::string scan_id;
  std::vector<UrlQualityMatrixRow> rows;
};

[[nodiscard]] Result<UrlQualityMatrix> count_url_quality_matrix(storage::Executor& db,
                                                                std::string_view scan_id);
[[nodiscard]] Result<std::optional<UrlQualityMatrix>> build_url_quality_matrix(storage::Executor& db,
                                                                               std::string_view project_id);
[[nodiscard]] std::string serialize_url_quality_matrix(const UrlQualityMatrix& matrix);

// One URL segment of the scan (members named as the segment ordering reads them).
struct SegmentSummary {
  std::string segment;
  std::optional<std::string> url_prefix;
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t non_indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
  double avg_crawl_depth = 0.0;
  double avg_url_depth = 0.0;
  double avg_inlinks = 0.0;
  double avg_resource_size = 0.0;
  std::int64_t sitemap_coverage_percent = 0;
  // The segment's pages that were not read. They count in neither indexableUrls nor
  // nonIndexableUrls unless their fetch decided their indexability, and their resources, which
  // nobody knows, are in no sum: avgResourceSize is over the pages read (NaN, written null, when
  // there is none).
  std::int64_t unread_urls = 0;
};

// Most segments the list answers.
inline constexpr std::size_t kUrlSegmentLimit = 12;

// The scan's segments: pages folded by label as the rows are stepped, then in segment order (most
// issues, most pages, label), at most 12. Averages divide by the page count, or 1 below 2 pages.
[[nodiscard]] Result<std::vector<SegmentSummary>> collect_url_segments(storage::Executor& db,
                                                                       std::string_view scan_id);
// The segments of the project's newest full scan; empty when it has none.
[[nodiscard]] Result<std::vector<SegmentSummary>> list_url_segments(storage::Executor& db,
                                                                    std::string_view project_id);
// A bare JSON array of the segments.
[[nodiscard]] std::string serialize_url_segments(const std::vector<SegmentSummary>& segments);

// Pages in a sitemap as a whole percentage of the divisor: the quotient first, times 100, rounded
// half away from zero (29 of 200 gives 14).
[[nodiscard]] std::int64_t sitemap_coverage_percent(std::int64_t in_sitemap, std::int64_t pages);

// The statements of the three panels, each with the scan id as its one value (for the benchmark's
// floor, which runs them on the bare SQLite API).
[[nodiscard]] std::string url_overview_insights_sql();
[[nodiscard]] std::string url_quality_matrix_sql();
[[nodiscard]] std::string url_segments_sql();

}  // namespace veldcrawl::commands::results
