// The report package: the one read model behind every audit report. One scan with its project,
// its severity counts and health score, the HTTP status distribution, the top issue clusters with
// impact, effort and priority, the critical URLs, the technical tasks and the chosen template's
// texts, and the pages it could not read. Read-only; all texts are English but the unread pages'
// note, which the client report gives in its own language.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/report_options.hpp"
#include "commands/reports/report_scan.hpp"
#include "commands/results/scan_summary.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::size_t kReportIssueGroupLimit = 8;
inline constexpr std::size_t kReportCriticalUrlLimit = 25;
// The example pages the client report lists for each issue group.
inline constexpr std::size_t kReportGroupExampleLimit = 5;
inline constexpr std::string_view kDefaultPreparedBy = "Veldcrawl";

struct SeverityCounts {
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  std::int64_t notice = 0;
  std::int64_t total = 0;

  friend bool operator==(const SeverityCounts&, const SeverityCounts&) = default;
};

// One row of the HTTP status distribution: the code as decimal text, or "ERR" without one.
struct StatusCount {
  std::string label;
  std::int64_t count = 0;

  friend bool operator==(const StatusCount&, const StatusCount&) = default;
};

// One issue cluster: issues of one severity, type, stored title and recommendation. The scores and
// the order read the cluster's issue count; every text that speaks of pages shows its distinct pages.
struct ReportIssueGroup {
  std::string severity;
  std::string issue_type;
  std::string title;  // the type's English title (report_issue_title), else the stored one
  std::string recommendation;
  std::string impact_label;
  std::string effort_label;
  std::string priority_label;
  std::int64_t affected_pages = 0;  // distinct pages; an issue without a page counts as one of its own
  std::int64_t business_impact = 1;
  std::int64_t impact_score = 0;
  std::int64_t effort_score = 0;
  std::int64_t priority_score = 0;
  std::int64_t issue_count = 0;  // issue rows
  // Pages of the group (at most kReportGroupExampleLimit, each once, stored URLs), under the
  // report's filters: the group's first pages by their readable form (base::readable_url, in byte
  // order, then by the stored URL), the order a reader scans them in and the same in every crawl
  // of the site; filled by load_group_example_urls.
  std::vector<std::string> example_urls{};
  // The issues' own title, one of the keys of the cluster's rows (the example pages read by it).
  std::string stored_title{};
};

// One page-level example: the page's URL (empty without a page), the title of the issue's type (as
// a group's title) and the page's status code as decimal text (empty without one).
struct CriticalUrl {
  std::string url;
  std::string issue_title;
  std::string status;

  friend bool operator==(const CriticalUrl&, const CriticalUrl&) = default;
};

struct TechnicalTask {
  std::string title;
  std::string description;
  std::string owner;
  std::string priority_label;
  std::vector<std::string> acceptance_criteria;  // exactly three
  std::vector<std::string> example_urls;         // zero to three, distinct
  std::int64_t priority_score = 0;
  std::int64_t impact_score = 0;
  std::int64_t effort_score = 0;
};

// The fixed texts of one report template.
struct ReportTemplateTexts {
  std::string_view body_class;
  std::string_view label;
  std::string_view summary_heading;
  std::string_view focus_heading;
  std::string_view focus_text;
  std::string_view issues_heading;
  std::string_view issues_text;
  std::string_view url_heading;
  std::string_view url_text;
  std::array<std::string_view, 3> next_steps;
};

struct ReportPackage {
  ReportScan scan;
  std::vector<StatusCount> status_distribution;
  std::vector<ReportIssueGroup> issue_groups;  // at most 8
  std::vector<CriticalUrl> critical_urls;      // at most 25
  std::vector<TechnicalTask> technical_tasks;  // one per issue group
  std::string generated_at;                    // RFC 3339 UTC, "+00:00"
  std::string prepared_by;
  std::optional<std::string> prepared_for;
  std::optional<std::string> report_note;
  ReportTemplateTexts template_texts;
  SeverityCounts severity_counts;
  // None for a scan that was not analysed (scan.analysed false), whose empty counts say nothing.
  std::optional<std::int64_t> health_score = 100;
  // The scan's pages that could not be read, by reason (as the scan summary counts them); empty
  // when every page was read.
  std::vector<results::UnreadPageCount> unread_pages;
};

// The whole package of the options' scan (or the project's newest full scan) under the options'
// filters. "No scan found for this project" or a database error's text; nothing partial.
[[nodiscard]] Result<ReportPackage> build_report_package(storage::Executor& db, std::string_view project_id,
                                                         const codecs::HtmlReportOptions& options);

// The package's pieces, also used one by one (tracker tasks, counts).
[[nodiscard]] Result<SeverityCounts> load_severity_counts(storage::Executor& db, std::string_view scan_id,
                                                          const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<std::vector<StatusCount>> load_status_distribution(
    storage::Executor& db, std::string_view scan_id, const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<std::vector<ReportIssueGroup>> load_issue_groups(
    storage::Executor& db, std::string_view scan_id, const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<std::vector<CriticalUrl>> load_critical_urls(storage::Executor& db,
                                                                  std::string_view scan_id,
                                                                  const codecs::ReportExportFilters& filters);
// Fills each group's `example_urls`. A group of 512 pages or fewer is read whole with
// group_example_urls_statement. A larger one on at least a sixteenth of `scan_pages` (the scan's
// pages under the filters) is walked in address order with group_example_walk_statement, a few
// rows for each origin of the scan. The others (and those whose addresses read otherwise than they
// are stored: the walk met 512 of their pages without ending) share one pass over the scan's
// pages, each group keeping 64 candidates that are then checked; one whose candidates hold fewer
// than five of its pages is read whole.
[[nodiscard]] Result<void> load_group_example_urls(storage::Executor& db, std::string_view scan_id,
                                                   const codecs::ReportExportFilters& filters,
                                                   std::int64_t scan_pages,
                                                   std::vector<ReportIssueGroup>& groups);
[[nodiscard]] std::vector<TechnicalTask> build_technical_tasks(const std::vector<ReportIssueGroup>& groups,
                                                               const std::vector<CriticalUrl>& critical_urls);

// The four statements the package runs after choosing the scan (severity counts, status
// distribution, issue groups, critical URLs), each with the scan id as its one parameter.
[[nodiscard]] std::vector<std::string> report_package_statements(const codecs::ReportExportFilters& filters);
// The statement of one group's pages: the scan id, then the group's issue type, severity, title
// and recommendation as ?1 to ?5; one row a page ("url").
[[nodiscard]] std::string group_example_urls_statement(const codecs::ReportExportFilters& filters);
// The statement of a group's pages in address order: ?1 to ?5 as above, the first address ?6
// (inclusive) and the row limit ?7; one row a page ("url").
[[nodiscard]] std::string group_example_walk_statement(const codecs::ReportExportFilters& filters);

// 100 - 5 x critical - 2 x warning - notice, clamped to 0..100.
[[nodiscard]] std::int64_t report_health_score(const SeverityCounts& counts);
// The owner of a technical task from words in the issue type (ASCII case folded).
[[nodiscard]] std::string_view technical_task_owner(std::string_view issue_type);
// The texts of a template value, compared exactly; anything unknown gives the client texts.
[[nodiscard]] const ReportTemplateTexts& report_template_texts(
    const std::optional<std::string>& report_template);
// The two-sentence scan note of the audit report, summary PDF and report workbook.
[[nodiscard]] std::string empty_report_notice(const SeverityCounts& counts, std::int64_t crawled);

// What a report says of a scan whose analysis never ran (it failed before it), in Russian or
// English: it has no findings and no score, not a clean site; and the word its score shows.
[[nodiscard]] std::string_view not_analysed_note(bool russian);
[[nodiscard]] std::string_view not_analysed_score(bool russian);
// The English scan note of the audit report, summary PDF and report workbook: empty_report_notice,
// or not_analysed_note for a scan that was not analysed.
[[nodiscard]] std::string report_scan_note(const ReportPackage& package);
// The health score as the English reports write it: the number, or not_analysed_score.
[[nodiscard]] std::string report_score_text(const ReportPackage& package);
// An issue count as the English reports write it: the number, or not_analysed_score for a scan
// that was not analysed, whose counts are unknown rather than none.
[[nodiscard]] std::string report_issue_count_text(const ReportPackage& package, std::int64_t count);

// The sentences that name the scan's pages that could not be read and why, in Russian or English;
// nothing when there are none.
[[nodiscard]] std::optional<std::string> unread_pages_note(
    const std::vector<results::UnreadPageCount>& unread, bool russian);

// The SQL expression of the page weight 1 to 5 of the `urls` row "u" an issue "i" joins.
[[nodiscard]] std::string_view report_page_weight_sql();

}  // namespace veldcrawl::commands::reports
