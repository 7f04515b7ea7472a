// The scan summary: the dashboard's view of a project's newest full scan, whatever its status,
// with its page distributions, issue totals and groups, resource-audit progress, segments, page
// templates, and the comparison and trend against the previous comparable scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

// What the summary derives from a scan's page and issue rows (and those of the previous scan).
struct ScanSummaryParts {
  std::vector<codecs::StatusCount> status_distribution{};
  codecs::StatusGroupCounts status_groups{};
  std::int64_t indexable = 0;
  std::int64_t non_indexable = 0;
  codecs::IndexabilityStatusCounts indexability_statuses{};
  codecs::IssueCounts issue_counts{};
  std::vector<codecs::TopIssue> top_issues{};
  std::optional<codecs::ScanComparison> comparison{};
  std::optional<codecs::ScanTrend> trend{};
  std::vector<codecs::UrlGroupAggregate> segments{};        // at most 8, in segment order
  std::vector<codecs::UrlGroupAggregate> page_templates{};  // in page-template order
};

// The HTML pages of a scan stored with one parse skip reason: pages that could not be read.
struct UnreadPageCount {
  std::string reason{};
  std::int64_t count = 0;
  friend bool operator==(const UnreadPageCount&, const UnreadPageCount&) = default;
};

struct ScanSummary {
  std::string id{};
  std::string project_id{};
  std::string status{};
  std::string phase{};
  std::optional<std::string> started_at{};
  std::optional<std::string> finished_at{};
  std::int64_t total_discovered = 0;
  std::int64_t total_crawled = 0;
  std::int64_t error_count = 0;
  std::optional<std::string> current_url{};
  std::optional<std::string> error{};
  std::int64_t resources_total = 0;
  std::int64_t resources_checked = 0;
  // The pages that could not be read, by reason (each reason with at least one page, in the
  // order of codecs::kUrlListParseSkipReasons): the HTML pages the URL explorer lists under the
  // reason. Read on every call, from the index of those few pages.
  std::vector<UnreadPageCount> unread_pages{};
  // Whether an analysis judged the scan: every completed scan, and any other whose analysis
  // stored its issues. One that was not (it failed before its analysis, or runs before its first)
  // has no findings, no score and no comparison: its empty issue counts say nothing.
  bool analysed = false;
  ScanSummaryParts parts{};
  // The parts as the reply writes them, read from the scan's kept figures; when set they stand for
  // `parts`.
  std::optional<std::string> kept_parts{};
};

// The summary of the project's newest scan that is not a selected recrawl (equal creation times go
// to the greater id); none when there is no such scan. What derives from the page and issue rows
// is kept per scan and reused while those rows and the previous scan's are unchanged (see
// ScanRowsStamp); the scan row, the resource progress and the unread pages are read on every call.
[[nodiscard]] Result<std::optional<ScanSummary>> build_scan_summary(storage::DatabasePool& pool,
                                                                    std::string_view project_id);

// The parts computed afresh, without the kept copy.
[[nodiscard]] Result<ScanSummaryParts> compute_scan_summary_parts(storage::Executor& db,
                                                                  std::string_view project_id,
                                                                  std::string_view scan_id);

// The summary's parts of a scan as its kept figure: the reply's members from `statusDistribution`
// to `pageTemplates` in three pieces (distributions and issue groups, comparison and trend,
// segments and templates) joined by line breaks, which compact JSON never holds; and the previous
// scan they were compared with.
struct SummaryFigure {
  std::optional<std::string> previous_scan_id{};
  std::string body{};
};
[[nodiscard]] Result<SummaryFigure> compute_summary_figure(storage::Executor& db, std::string_view project_id,
                                                           std::string_view scan_id);
// The name carries the figure's form: a figure kept by a build that compared and scored unread
// pages (and wrote no count of them) is stored under the bare name, one that left every finding
// and fact of an unread URL out of the comparison and changed the score across unlike pages under
// "scan_summary.2", one that compared the pages a scan that did not complete never reached, and a
// scan that was never analysed, under "scan_summary.3"; no reader asks for any of them.
inline constexpr std::string_view kSummaryFigure = "scan_summary.4";

// The unread pages of a scan by reason, as the summary gives them.
[[nodiscard]] Result<std::vector<UnreadPageCount>> count_unread_pages(storage::Executor& db,
                                                                      std::string_view scan_id);

// The 24 members in order, compact.
[[nodiscard]] std::string serialize_scan_summary(const ScanSummary& summary);

}  // namespace veldcrawl::commands::results
