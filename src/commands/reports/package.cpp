#include "commands/reports/package.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "analyzer/impact_effort.hpp"
#include "base/ascii.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "commands/reports/report_filters.hpp"

namespace veldcrawl::commands::reports {
namespace {

// The weight 1 to 5 of the page an issue row joins (1 without a page).
constexpr std::string_view kPageWeight =
    "CASE WHEN u.normalized_url IS NULL THEN 1 "
    "WHEN u.url_depth = 0 THEN 5 "
    "WHEN instr(lower(COALESCE(u.og_type, '') || ' ' || COALESCE(u.jsonld_types, '') || ' ' || "
    "COALESCE(u.microdata_types, '') || ' ' || COALESCE(u.rdfa_types, '') || ' ' || COALESCE(u.title, '') || "
    "' ' || "
    "COALESCE(u.h1, '')), 'product') > 0 THEN 4 "
    "WHEN instr(lower(COALESCE(u.og_type, '') || ' ' || COALESCE(u.jsonld_types, '') || ' ' || "
    "COALESCE(u.microdata_types, '') || ' ' || COALESCE(u.rdfa_types, '') || ' ' || COALESCE(u.title, '') || "
    "' ' || "
    "COALESCE(u.h1, '')), 'service') > 0 THEN 4 "
    "WHEN instr(lower(u.normalized_url), '/product/') > 0 OR instr(lower(u.normalized_url), '/products/') > "
    "0 "
    "OR instr(lower(u.normalized_url), '/catalog/') > 0 OR instr(lower(u.normalized_url), '/category/') > 0 "
    "OR instr(lower(u.normalized_url), '/shop/') > 0 OR instr(lower(u.normalized_url), '/services/') > 0 "
    "THEN 4 "
    "WHEN instr(lower(u.normalized_url), '/blog/') > 0 OR instr(lower(u.normalized_url), '/news/') > 0 "
    "OR instr(lower(u.normalized_url), '/articles/') > 0 THEN 2 "
    "ELSE 1 END";

constexpr std::string_view kSeverityPoints =
    "CASE i.severity WHEN 'critical' THEN 70 WHEN 'warning' THEN 45 WHEN 'notice' THEN 20 ELSE 10 END";

constexpr std::string_view kIssueJoin =
    " FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE i.scan_id = ?";

constexpr std::array<std::pair<std::string_view, ReportTemplateTexts>, 6> kTemplates{{
    {"client",
     {"client-template",
      "SEO audit report",
      "Executive summary",
      "Recommended focus",
      "Use this to spot redirect, client error, server error, and fetch-error clusters.",
      "Top issues",
      "Grouped issue types ordered by severity and affected page count.",
      "Critical URLs",
      "Highest priority page-level items to review first.",
      {"Fix critical issues first, especially broken pages and broken internal links.",
       "Review warning clusters that affect many pages.",
       "Use the CSV exports for URL-level implementation work."}}},
    {"ecommerce",
     {"ecommerce-template",
      "Ecommerce SEO audit",
      "Revenue risk summary",
      "Commerce focus",
      "Watch redirect, 4xx, 5xx, and fetch-error clusters because they can remove product and category pages "
      "from "
      "discovery paths.",
      "Commercial risk clusters",
      "Issue groups framed around revenue-sensitive pages and scalable template fixes.",
      "Revenue-sensitive examples",
      "Priority URLs that should be reviewed against category, product, campaign, or checkout ownership.",
      {"Prioritize crawl blockers on category, product, checkout-adjacent, and promotional pages.",
       "Group metadata, canonical, and indexability fixes by template to protect merchandising scale.",
       "Use critical URL examples to assign work to catalog, platform, and content owners."}}},
    {"contentSite",
     {"content-template",
      "Content site SEO audit",
      "Editorial visibility summary",
      "Content operations focus",
      "Use status clusters to find articles, hubs, and legacy URLs that may leak authority or block "
      "discovery.",
      "Editorial issue clusters",
      "Grouped issues that affect content discoverability, snippet quality, and cleanup planning.",
      "Editorial priority URLs",
      "Representative pages for assigning fixes across articles, hubs, archives, and evergreen content.",
      {"Fix crawlability and indexability issues before expanding editorial optimization work.",
       "Use warning clusters to identify repeatable title, heading, canonical, and thin-content cleanup.",
       "Route critical URLs to editorial, SEO, or platform owners with clear page-level examples."}}},
    {"localBusiness",
     {"local-template",
      "Local business SEO audit",
      "Local visibility summary",
      "Local SEO focus",
      "Status distribution highlights broken or redirected local landing pages that can affect leads and "
      "trust.",
      "Local visibility issues",
      "Issue clusters organized around lead-generating pages and local search readiness.",
      "Lead-critical examples",
      "Important service, location, and contact pages that should be fixed or verified first.",
      {"Prioritize errors and indexability blockers on service, location, contact, and booking pages.",
       "Review duplicated or weak metadata across service-area pages before broad content expansion.",
       "Use the critical URL list to assign fixes to site, marketing, and location stakeholders."}}},
    {"executiveBrief",
     {"executive-template",
      "Executive SEO brief",
      "Business impact summary",
      "Management focus",
      "A compact view of crawl health for spotting site-wide technical risk.",
      "Top risk areas",
      "Issue clusters grouped by priority, affected pages, and recommended business-facing next action.",
      "Priority examples",
      "Representative high-priority URLs for scoping, ownership, and follow-up.",
      {"Resolve critical technical blockers that can affect organic visibility and user trust.",
       "Use warning clusters to estimate effort for the next optimization sprint.",
       "Track health score and issue totals after fixes to show measurable progress."}}},
    {"developerHandoff",
     {"developer-template",
      "Developer SEO handoff",
      "Implementation summary",
      "Developer workflow",
      "Prioritize non-2xx URLs and fetch failures because they usually block crawlability and implementation "
      "QA.",
      "Implementation backlog",
      "Grouped issue types ordered for developer triage and batch fixes.",
      "Fix-first URLs",
      "Page-level critical items that should become tickets or release-blocking QA checks.",
      {"Fix critical status, canonical, and internal-link issues before metadata polish.",
       "Use the URL, issues, resources, and redirects CSV files as implementation queues.",
       "Re-run the crawl after each release and compare issue clusters before client sign-off."}}},
}};

struct OwnerWords {
  std::string_view owner;
  std::array<std::string_view, 10> words;
};

constexpr std::array<OwnerWords, 3> kOwners{{
    {"SEO/content", {"title", "description", "h1", "h2", "thin", "duplicate", "alt"}},
    {"Development",
     {"4xx", "5xx", "broken", "redirect", "canonical", "render", "javascript", "resource", "security",
      "viewport"}},
    {"SEO/engineering", {"noindex", "robots", "sitemap"}},
}};

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Reads each row of `sql` with `read`, stopping at the first error.
template <typename T, typename Read>
Result<std::vector<T>> read_rows(storage::Executor& db, const std::string& sql, std::string_view scan_id,
                                 Read read) {
  const storage::Value params[] = {storage::Value(scan_id)};
  auto rows = db.fetch_all(sql, params);
  if (!rows.ok()) return rows.take_error();
  std::vector<T> out;
  out.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto item = read(row);
    if (!item.ok()) return item.take_error();
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace

namespace {

std::string severity_counts_sql(const codecs::ReportExportFilters& filters) {
  return issue_severity_clause(
      "SELECT COUNT(*) AS total, COALESCE(SUM(severity = 'critical'), 0) AS critical, "
      "COALESCE(SUM(severity = 'warning'), 0) AS warning, COALESCE(SUM(severity = 'notice'), 0) AS notice "
      "FROM issues WHERE scan_id = ?",
      filters);
}

std::string status_distribution_sql(const codecs::ReportExportFilters& filters) {
  return "SELECT COALESCE(CAST(status_code AS TEXT), 'ERR') AS label, COUNT(*) AS count FROM urls WHERE "
         "scan_id = ?" +
         url_filter_conditions("", filters) + " GROUP BY label ORDER BY count DESC, label ASC";
}

// The page weight is computed once per URL row of the scan (a materialized table the issues join),
// not twice per issue row: the same values at a fraction of the work on a scan with many issues
// per page.
std::string issue_groups_sql(const codecs::ReportExportFilters& filters) {
  std::string sql =
      "WITH pages AS MATERIALIZED (SELECT u.id AS id, u.status_code AS status_code, u.indexable AS "
      "indexable, "
      "u.indexability_status AS indexability_status, ";
  sql.append(kPageWeight)
      .append(
          " AS weight FROM urls u WHERE u.scan_id = ?1) "
          "SELECT i.severity AS severity, i.issue_type AS issue_type, i.title AS title, "
          "i.recommendation AS recommendation, COUNT(*) AS issue_count, COUNT(DISTINCT COALESCE(i.url_id, "
          "i.id)) AS affected_pages, MAX(COALESCE(u.weight, 1)) AS business_impact, MAX(")
      .append(kSeverityPoints)
      .append(
          " + 5 * COALESCE(u.weight, 1)) AS ordering FROM issues i LEFT JOIN pages u ON u.id = i.url_id "
          "WHERE i.scan_id = ?1");
  return issue_severity_clause(sql, filters) + url_filter_conditions("u.", filters) +
         " GROUP BY i.severity, i.issue_type, i.title, i.recommendation "
         "ORDER BY ordering DESC, issue_count DESC, i.title ASC LIMIT " +
         std::to_string(kReportIssueGroupLimit);
}

std::string critical_urls_sql(const codecs::ReportExportFilters& filters) {
  std::string sql = "SELECT COALESCE(u.normalized_url, '') AS url, i.title AS title, u.status_code AS status";
  sql.append(kIssueJoin);
  sql = parse_issue_severity_filter(filters) == IssueSeverityFilter::none
            ? sql + " AND i.severity = 'critical'"
            : issue_severity_clause(sql, filters);
  return sql + url_filter_conditions("u.", filters) + " ORDER BY u.normalized_url ASC, i.title ASC LIMIT " +
         std::to_string(kReportCriticalUrlLimit);
}

}  // namespace

std::string group_example_urls_statement(const codecs::ReportExportFilters& filters) {
  // One group's pages, each once; only an issue of a page is an example. The group's issues are read
  // in the order of the index of their scan, type, severity, title and page, so the walk stops at the
  // fifth page without reading or sorting the rest of a group that may hold every page of the scan.
  std::string sql =
      "SELECT u.normalized_url AS url FROM issues i JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id "
      "WHERE i.scan_id = ?1 AND i.issue_type = ?2 AND i.severity = ?3 AND i.title = ?4 AND i.recommendation "
      "= ?5";
  sql = issue_severity_clause(sql, filters) + url_filter_conditions("u.", filters);
  return sql + " GROUP BY i.url_id ORDER BY i.url_id LIMIT " + std::to_string(kReportGroupExampleLimit);
}

std::vector<std::string> report_package_statements(const codecs::ReportExportFilters& filters) {
  return {severity_counts_sql(filters), status_distribution_sql(filters), issue_groups_sql(filters),
          critical_urls_sql(filters)};
}

Result<SeverityCounts> load_severity_counts(storage::Executor& db, std::string_view scan_id,
                                            const codecs::ReportExportFilters& filters) {
  auto row = db.fetch_one(severity_counts_sql(filters), {storage::Value(scan_id)});
  if (!row.ok()) return row.take_error();
  SeverityCounts counts;
  for (auto [column, out] : {std::pair{"critical", &counts.critical}, std::pair{"warning", &counts.warning},
                             std::pair{"notice", &counts.notice}, std::pair{"total", &counts.total}}) {
    auto value = row->i64(column);
    if (!value.ok()) return value.take_error();
    *out = *value;
  }
  return counts;
}

Result<std::vector<StatusCount>> load_status_distribution(storage::Executor& db, std::string_view scan_id,
                                                          const codecs::ReportExportFilters& filters) {
  return read_rows<StatusCount>(db, status_distribution_sql(filters), scan_id,
                                [](const storage::Row& row) -> Result<StatusCount> {
                                  auto label = row.text("label");
                                  if (!label.ok()) return label.take_error();
                                  auto count = row.i64("count");
                                  if (!count.ok()) return count.take_error();
                                  return StatusCount{std::move(label).value(), *count};
                                });
}

Result<std::vector<ReportIssueGroup>> load_issue_groups(storage::Executor& db, std::string_view scan_id,
                                                        const codecs::ReportExportFilters& filters) {
  return read_rows<ReportIssueGroup>(
      db, issue_groups_sql(filters), scan_id, [](const storage::Row& row) -> Result<ReportIssueGroup> {
        ReportIssueGroup group;
        for (auto [column, out] :
             {std::pair{"severity", &group.severity}, std::pair{"issue_type", &group.issue_type},
              std::pair{"title", &group.title}, std::pair{"recommendation", &group.recommendation}}) {
          auto text = row.text(column);
          if (!text.ok()) return text.take_error();
          *out = std::move(text).value();
        }
        auto issues = row.i64("issue_count");
        if (!issues.ok()) return issues.take_error();
        auto pages = row.i64("affected_pages");
        if (!pages.ok()) return pages.take_error();
        auto impact = row.opt_i64("business_impact");
        if (!impact.ok()) return impact.take_error();
        group.issue_count = *issues;
        group.affected_pages = *pages;
        group.business_impact = impact->value_or(1);
        const analyzer::IssueTypeScores scores = analyzer::issue_type_impact_effort(
            group.severity, group.issue_type, group.issue_count, group.business_impact);
        group.impact_label = scores.impact_label;
        group.effort_label = scores.effort_label;
        group.priority_label = scores.priority_label;
        group.impact_score = scores.impact_score;
        group.effort_score = scores.effort_score;
        group.priority_score = scores.priority_score;
        return group;
      });
}

Result<std::vector<CriticalUrl>> load_critical_urls(storage::Executor& db, std::string_view scan_id,
                                                    const codecs::ReportExportFilters& filters) {
  return read_rows<CriticalUrl>(db, critical_urls_sql(filters), scan_id,
                                [](const storage::Row& row) -> Result<CriticalUrl> {
                                  auto url = row.text("url");
                                  if (!url.ok()) return url.take_error();
                                  auto title = row.text("title");
                                  if (!title.ok()) return title.take_error();
                                  auto status = row.opt_i64("status");
                                  if (!status.ok()) return status.take_error();
                                  return CriticalUrl{std::move(url).value(), std::move(title).value(),
                                                     *status ? std::to_string(**status) : std::string()};
                                });
}

Result<void> load_group_example_urls(storage::Executor& db, std::string_view scan_id,
                                     const codecs::ReportExportFilters& filters,
                                     std::vector<ReportIssueGroup>& groups) {
  const std::string sql = group_example_urls_statement(filters);
  for (ReportIssueGroup& group : groups) {
    const std::vector<storage::Value> values{storage::Value(scan_id), storage::Value(group.issue_type),
                                             storage::Value(group.severity), storage::Value(group.title),
                                             storage::Value(group.recommendation)};
    auto rows = db.fetch_all(sql, values);
    if (!rows.ok()) return rows.take_error();
    group.example_urls.clear();
    for (const storage::Row& row : *rows) {
      auto url = row.text("url");
      if (!url.ok()) return url.take_error();
      group.example_urls.push_back(std::move(url).value());
    }
    std::sort(group.example_urls.begin(), group.example_urls.end());
  }
  return base::ok();
}

std::string_view technical_task_owner(std::string_view issue_type) {
  const std::string lowered = base::ascii_lower(issue_type);
  for (const OwnerWords& entry : kOwners) {
    for (const std::string_view word : entry.words) {
      if (!word.empty() && lowered.find(word) != std::string::npos) return entry.owner;
    }
  }
  return "SEO owner";
}

std::vector<TechnicalTask> build_technical_tasks(const std::vector<ReportIssueGroup>& groups,
                                                 const std::vector<CriticalUrl>& critical_urls) {
  std::vector<TechnicalTask> tasks;
  for (std::size_t g = 0; g < groups.size() && g < kReportIssueGroupLimit; ++g) {
    const ReportIssueGroup& group = groups[g];
    const std::string pages = std::to_string(group.affected_pages);
    TechnicalTask task;
    task.title =
        "Fix " + group.title + " on " + pages + " affected page" + (group.affected_pages == 1 ? "" : "s");
    task.description = "Priority " + group.priority_label + " with impact " +
                       std::to_string(group.impact_score) + " and effort " +
                       std::to_string(group.effort_score) + ". Affected pages: " + pages +
                       ". Recommendation: " + group.recommendation;
    task.owner = technical_task_owner(group.issue_type);
    task.acceptance_criteria = {
        "All affected pages in this cluster are reviewed and the root cause for `" + group.issue_type +
            "` is fixed.",
        "A follow-up crawl shows this issue count reduced from " + std::to_string(group.issue_count) +
            " to 0 or the remaining URLs are documented as intentional.",
        "Representative URLs are verified manually and no new critical crawl/indexability regressions are "
        "introduced."};
    const auto take = [&](bool own_only) {
      for (const CriticalUrl& row : critical_urls) {
        if (task.example_urls.size() == 3) return;
        if (row.url.empty() || (own_only && row.issue_title != group.title)) continue;
        if (std::find(task.example_urls.begin(), task.example_urls.end(), row.url) == task.example_urls.end())
          task.example_urls.push_back(row.url);
      }
    };
    take(true);
    take(false);
    task.priority_label = group.priority_label;
    task.priority_score = group.priority_score;
    task.impact_score = group.impact_score;
    task.effort_score = group.effort_score;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

std::int64_t report_health_score(const SeverityCounts& counts) {
  return std::clamp<std::int64_t>(100 - 5 * counts.critical - 2 * counts.warning - counts.notice, 0, 100);
}

const ReportTemplateTexts& report_template_texts(const std::optional<std::string>& report_template) {
  for (const auto& [key, texts] : kTemplates) {
    if (report_template && *report_template == key) return texts;
  }
  return kTemplates[0].second;
}

std::string empty_report_notice(const SeverityCounts& counts, std::int64_t crawled) {
  if (crawled == 0) {
    return "No crawled URLs were saved for this scan. Run a crawl before using this report for client "
           "delivery.";
  }
  const std::string urls = std::to_string(crawled);
  if (counts.total > 0) {
    return "The scan covered " + urls + " URLs and found " + std::to_string(counts.total) +
           " tracked issues: " + std::to_string(counts.critical) + " critical, " +
           std::to_string(counts.warning) + " warnings, and " + std::to_string(counts.notice) +
           " notices. Prioritize critical items first, then resolve repeated warning clusters.";
  }
  return "The scan covered " + urls +
         " URLs and did not find tracked MVP issues. Review exported URL data for metadata, status, "
         "indexability, "
         "and link-level details.";
}

namespace {

// The names of the reasons a page could not be read, worded as the interface words them.
struct UnreadReasonText {
  std::string_view reason;
  std::string_view en;
  std::string_view ru;
};

constexpr std::array<UnreadReasonText, 5> kUnreadReasonTexts{{
    {"parse_failed", "Pages that could not be parsed", "Страницы, которые не удалось разобрать"},
    {"parse_time_limit", "Page parses past the time limit", "Разбор страницы превысил лимит времени"},
    {"parse_memory_limit", "Page parses past the memory limit", "Разбор страницы превысил лимит памяти"},
    {"parser_stopped", "Pages on which the parser stopped answering",
     "Страницы, на которых разбор перестал отвечать"},
    {"body_incomplete", "Pages whose body did not arrive whole",
     "Страницы, тело которых пришло не полностью"},
}};

}  // namespace

std::optional<std::string> unread_pages_note(const std::vector<results::UnreadPageCount>& unread,
                                             bool russian) {
  std::int64_t total = 0;
  std::string reasons;
  for (const results::UnreadPageCount& entry : unread) {
    if (entry.count <= 0) continue;
    total += entry.count;
    std::string_view name = entry.reason;
    for (const UnreadReasonText& text : kUnreadReasonTexts) {
      if (text.reason == entry.reason) name = russian ? text.ru : text.en;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons.append(name).append(": ").append(std::to_string(entry.count));
  }
  if (total == 0) return std::nullopt;
  const std::string count = std::to_string(total);
  if (russian) {
    return "Страницы, которые не удалось прочитать: " + count +
           ". Они загружены, но их HTML не прочитан, поэтому их содержимое не проверялось. По причинам: " +
           reasons + ".";
  }
  return "Pages that could not be read: " + count +
         ". They were fetched, but their HTML was not read, so nothing on them was checked. By reason: " +
         reasons + ".";
}

Result<ReportPackage> build_report_package(storage::Executor& db, std::string_view project_id,
                                           const codecs::HtmlReportOptions& options) {
  const codecs::ReportExportFilters filters = options.filters.value_or(codecs::ReportExportFilters{});
  std::optional<std::string_view> scan_id;
  if (options.scan_id) scan_id = *options.scan_id;
  auto scan = load_report_scan(db, project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  ReportPackage package;
  package.scan = std::move(scan).value();
  auto counts = load_severity_counts(db, package.scan.id, filters);
  if (!counts.ok()) return counts.take_error();
  package.severity_counts = *counts;
  auto statuses = load_status_distribution(db, package.scan.id, filters);
  if (!statuses.ok()) return statuses.take_error();
  package.status_distribution = std::move(statuses).value();
  auto groups = load_issue_groups(db, package.scan.id, filters);
  if (!groups.ok()) return groups.take_error();
  package.issue_groups = std::move(groups).value();
  if (auto examples = load_group_example_urls(db, package.scan.id, filters, package.issue_groups);
      !examples.ok()) {
    return examples.take_error();
  }
  auto critical = load_critical_urls(db, package.scan.id, filters);
  if (!critical.ok()) return critical.take_error();
  package.critical_urls = std::move(critical).value();
  package.technical_tasks = build_technical_tasks(package.issue_groups, package.critical_urls);
  auto unread = results::count_unread_pages(db, package.scan.id);
  if (!unread.ok()) return unread.take_error();
  package.unread_pages = std::move(unread).value();
  package.health_score = package.scan.analysed
                             ? std::optional<std::int64_t>(report_health_score(package.severity_counts))
                             : std::nullopt;
  package.generated_at = base::now_rfc3339();
  package.prepared_by = trimmed_text(options.agency_name).value_or(std::string(kDefaultPreparedBy));
  package.prepared_for = trimmed_text(options.prepared_for);
  package.report_note = trimmed_text(options.report_note);
  package.template_texts = report_template_texts(options.report_template);
  return package;
}

std::string_view not_analysed_note(bool russian) {
  return russian ? "Это сканирование не проанализировано: обход прервался до анализа, поэтому у него нет "
                   "найденных "
                   "проблем и оценки здоровья. Возобновите обход, чтобы проанализировать его."
                 : "This scan was not analysed: its crawl ended before the analysis ran, so it has no "
                   "findings and no "
                   "health score. Resume the crawl to analyse it.";
}

std::string_view not_analysed_score(bool russian) {
  return russian ? "не проанализировано" : "not analysed";
}

std::string report_scan_note(const ReportPackage& package) {
  if (!package.scan.analysed) return std::string(not_analysed_note(false));
  return empty_report_notice(package.severity_counts, package.scan.total_crawled);
}

std::string report_score_text(const ReportPackage& package) {
  return package.health_score ? std::to_string(*package.health_score)
                              : std::string(not_analysed_score(false));
}

std::string_view report_page_weight_sql() {
  return kPageWeight;
}

}  // namespace veldcrawl::commands::reports
