/*
 * Loads one scan's findings from the database and shapes them into the package a report is written
 * from. build_report_package drives it: it picks the scan, runs the loaders on that scan's id, and
 * derives tasks, score and texts from what they return. The order matters, since the example
 * search works on the issue groups and needs the page total from the status distribution, and the
 * tasks draw on both groups and critical URLs. The SQL builders share aliases and one set of
 * export filters, and a failed read ends the build with that error. The wording functions after
 * the build touch no database.
 */
#include "commands/reports/package.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "analyzer/impact_effort.hpp"
#include "base/ascii.hpp"
#include "base/hash.hpp"
#include "base/orderings.hpp"
#include "base/readable_url.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "commands/reports/issue_texts.hpp"
#include "commands/reports/report_filters.hpp"
#include "storage/row_stream.hpp"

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

// The severity part of a group's ordering, to which issue_groups_sql adds 5 points per unit of
// page weight. With weights 1 to 5, a critical issue gets 75 to 95, a warning 50 to 70 and a
// notice 25 to 45, so these three never overlap: a warning on the start page (45 + 25 = 70) still
// comes after a critical issue without a page (70 + 5 = 75). A severity outside the three gets 15
// to 35 and can mix with notices. The expression needs the issues table under the alias "i".
constexpr std::string_view kSeverityPoints =
    "CASE i.severity WHEN 'critical' THEN 70 WHEN 'warning' THEN 45 WHEN 'notice' THEN 20 ELSE 10 END";

// The left join keeps issues that belong to no page; their "u" columns are null. It ends inside
// the WHERE clause, so further conditions can be appended with AND, and its one placeholder takes
// the scan id.
constexpr std::string_view kIssueJoin =
    " FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE i.scan_id = ?";

// Report texts by template key. Lookup goes by the key ("client"), not by the identifier that
// opens the texts ("client-template"). The first entry doubles as the fallback in
// report_template_texts, so moving another one to the front changes what an unknown key gets. The
// strings are matched to the fields of ReportTemplateTexts by position, so a swapped pair would
// still compile.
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

// One owner and the fragments of an issue type that point to it.
struct OwnerWords {
  std::string_view owner;
  // Entries with fewer than ten words leave the remaining slots empty. technical_task_owner has to
  // skip those, because an empty string is found in every text.
  std::array<std::string_view, 10> words;
};

// The order decides: the first owner with a matching word wins. A type holding both "duplicate"
// and "canonical" goes to "SEO/content", since that entry is tried before "Development".
constexpr std::array<OwnerWords, 3> kOwners{{
    {"SEO/content", {"title", "description", "h1", "h2", "thin", "duplicate", "alt"}},
    {"Development",
     {"4xx", "5xx", "broken", "redirect", "canonical", "render", "javascript", "resource", "security",
      "viewport"}},
    {"SEO/engineering", {"noindex", "robots", "sitemap"}},
}};

// Absent, empty and blank text all come back as nullopt, so a caller needs a single value_or to
// put its default in place of a field filled with spaces.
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
  // The scan id is the one value bound, so `sql` may use a single "?" or repeat "?1" but no other
  // parameter.
  const storage::Value params[] = {storage::Value(scan_id)};
  auto rows = db.fetch_all(sql, params);
  if (!rows.ok()) return rows.take_error();
  std::vector<T> out;
  // fetch_all has already read the whole result, so the final size is known up front.
  out.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto item = read(row);
    // A row that can't be read fails the whole load: the items gathered so far are dropped rather
    // than returned as a shorter list.
    if (!item.ok()) return item.take_error();
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace

namespace {

// In SQLite a comparison yields 0 or 1, so SUM counts the matches; over no rows it yields null,
// which COALESCE turns into 0. The total counts issues of whatever severity and can therefore
// exceed the other three together. Of the filters, the severity one alone is applied here, not the
// URL conditions.
std::string severity_counts_sql(const codecs::ReportExportFilters& filters) {
  return issue_severity_clause(
      "SELECT COUNT(*) AS total, COALESCE(SUM(severity = 'critical'), 0) AS critical, "
      "COALESCE(SUM(severity = 'warning'), 0) AS warning, COALESCE(SUM(severity = 'notice'), 0) AS notice "
      "FROM issues WHERE scan_id = ?",
      filters);
}

// Pages without a status code are counted under "ERR". The filter conditions must come before
// GROUP BY, and they get an empty prefix because the table has no alias here. Equal counts fall
// back to the label: 90 pages of 200 and 3 each of 404, 301 and ERR come out as 200, 301, 404,
// ERR.
std::string status_distribution_sql(const codecs::ReportExportFilters& filters) {
  return "SELECT COALESCE(CAST(status_code AS TEXT), 'ERR') AS label, COUNT(*) AS count FROM urls WHERE "
         "scan_id = ?" +
         url_filter_conditions("", filters) + " GROUP BY label ORDER BY count DESC, label ASC";
}

// The page weight is computed once per URL row of the scan (a materialized table the issues join),
// not twice per issue row: the same values at a fraction of the work on a scan with many issues
// per page.
std::string issue_groups_sql(const codecs::ReportExportFilters& filters) {
  // The later conditions name this table's columns under "u.", so a column that a URL condition
  // tests has to be selected here too, or the statement fails.
  std::string sql =
      "WITH pages AS MATERIALIZED (SELECT u.id AS id, u.status_code AS status_code, u.indexable AS "
      "indexable, "
      "u.indexability_status AS indexability_status, ";
  // "?1" stands in both the page table and the main query, so one bound scan id serves both. An
  // issue without a page is counted in affected_pages by its own id: COUNT(DISTINCT) skips nulls,
  // and a group of 4 issues without pages would otherwise show 0 instead of 4. Impact and ordering
  // take the highest weight in the group, so one heavy page lifts the whole group.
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
  // Both filters extend the WHERE clause and so have to be added before the grouping. The limit
  // cuts after sorting, so it is the lowest-ranked groups that fall away.
  return issue_severity_clause(sql, filters) + url_filter_conditions("u.", filters) +
         " GROUP BY i.severity, i.issue_type, i.title, i.recommendation "
         "ORDER BY ordering DESC, issue_count DESC, i.title ASC LIMIT " +
         std::to_string(kReportIssueGroupLimit);
}

// An issue without a page gives an empty address here; build_technical_tasks skips such rows when
// it looks for examples.
std::string critical_urls_sql(const codecs::ReportExportFilters& filters) {
  std::string sql =
      "SELECT COALESCE(u.normalized_url, '') AS url, i.title AS title, i.issue_type AS issue_type, "
      "u.status_code AS status";
  sql.append(kIssueJoin);
  // Without a severity filter the list is held to critical issues. With one, the filter's own
  // clause replaces that condition; adding both would leave nothing when the filter asks for
  // another severity.
  sql = parse_issue_severity_filter(filters) == IssueSeverityFilter::none
            ? sql + " AND i.severity = 'critical'"
            : issue_severity_clause(sql, filters);
  return sql + url_filter_conditions("u.", filters) + " ORDER BY u.normalized_url ASC, i.title ASC LIMIT " +
         std::to_string(kReportCriticalUrlLimit);
}

}  // namespace

// Parameters ?1 to ?5 are the values of group_keys in the same order: scan, type, severity, stored
// title, recommendation. No order of rows is asked for, since ExamplePicker sorts what it is
// offered.
std::string group_example_urls_statement(const codecs::ReportExportFilters& filters) {
  // One group's pages, each once; only an issue of a page is an example. The group's issues are
  // read in the order of the index of their scan, type, severity, title and page.
  std::string sql =
      "SELECT u.normalized_url AS url FROM issues i JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id "
      "WHERE i.scan_id = ?1 AND i.issue_type = ?2 AND i.severity = ?3 AND i.title = ?4 AND i.recommendation "
      "= ?5";
  // The filters that shaped the group apply here as well, so a page outside the report can't
  // appear as an example.
  sql = issue_severity_clause(sql, filters) + url_filter_conditions("u.", filters);
  // A page may carry several issues of one group. Grouping by page returns it once, which
  // ExamplePicker relies on, as it does not look for duplicates.
  return sql + " GROUP BY i.url_id";
}

// The address bound ?6 is inclusive. A walk that goes on from the last address it saw therefore
// gets that row again and has to skip it, as pick_by_address_walk does.
std::string group_example_walk_statement(const codecs::ReportExportFilters& filters) {
  // The scan's pages in address order from ?6 on (the index of scan and address, which holds the
  // page id too), each tested for an issue of the group (the index of scan, type, severity, title
  // and page); at most ?7 rows.
  std::string member =
      " AND EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = ?1 AND i.issue_type = ?2 AND i.severity = ?3 "
      "AND i.title = ?4 AND i.url_id = u.id AND i.recommendation = ?5";
  // The severity condition concerns the issue, so it must go inside the EXISTS query, before the
  // closing bracket; the URL conditions concern the page and stay outside.
  member = issue_severity_clause(member, filters) + ")";
  return "SELECT u.normalized_url AS url FROM urls u WHERE u.scan_id = ?1 AND u.normalized_url >= ?6" +
         url_filter_conditions("u.", filters) + member + " ORDER BY u.normalized_url LIMIT ?7";
}

// The texts come from the same builders that the loaders run, so they can't drift apart from what
// is executed. The two example statements are not in the list; they have functions of their own.
std::vector<std::string> report_package_statements(const codecs::ReportExportFilters& filters) {
  return {severity_counts_sql(filters), status_distribution_sql(filters), issue_groups_sql(filters),
          critical_urls_sql(filters)};
}

// An aggregate without GROUP BY yields exactly one row even when no issue matches, so a scan
// without issues gives four zeros rather than a missing row.
Result<SeverityCounts> load_severity_counts(storage::Executor& db, std::string_view scan_id,
                                            const codecs::ReportExportFilters& filters) {
  auto row = db.fetch_one(severity_counts_sql(filters), {storage::Value(scan_id)});
  if (!row.ok()) return row.take_error();
  SeverityCounts counts;
  // Column names are paired with the fields they fill, so a new count needs a column in
  // severity_counts_sql and a pair here. The pairs must be of one type, which means that the
  // counters must be too.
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
  // Rows keep the order of the statement, largest count first. The label can't be null, because
  // the SQL puts "ERR" in place of a missing status.
  return read_rows<StatusCount>(db, status_distribution_sql(filters), scan_id,
                                [](const storage::Row& row) -> Result<StatusCount> {
                                  auto label = row.text("label");
                                  if (!label.ok()) return label.take_error();
                                  auto count = row.i64("count");
                                  if (!count.ok()) return count.take_error();
                                  return StatusCount{std::move(label).value(), *count};
                                });
}

// Turns each grouped row into a group with its scores. The example addresses are not filled here;
// load_group_example_urls does that later, using the fields read now as keys.
Result<std::vector<ReportIssueGroup>> load_issue_groups(storage::Executor& db, std::string_view scan_id,
                                                        const codecs::ReportExportFilters& filters) {
  return read_rows<ReportIssueGroup>(
      db, issue_groups_sql(filters), scan_id, [](const storage::Row& row) -> Result<ReportIssueGroup> {
        ReportIssueGroup group;
        // The title goes into stored_title exactly as the database has it, because the example
        // statements compare against it.
        for (auto [column, out] :
             {std::pair{"severity", &group.severity}, std::pair{"issue_type", &group.issue_type},
              std::pair{"title", &group.stored_title}, std::pair{"recommendation", &group.recommendation}}) {
          auto text = row.text(column);
          if (!text.ok()) return text.take_error();
          *out = std::move(text).value();
        }
        // The title for display comes from the issue type where there is a text for it, else from
        // the stored one. It may differ from the database, so it must not be used as a key.
        group.title = std::string(report_issue_title(group.issue_type, false).value_or(group.stored_title));
        auto issues = row.i64("issue_count");
        if (!issues.ok()) return issues.take_error();
        auto pages = row.i64("affected_pages");
        if (!pages.ok()) return pages.take_error();
        // Read as optional, with 1, the lowest page weight, as the fallback.
        auto impact = row.opt_i64("business_impact");
        if (!impact.ok()) return impact.take_error();
        group.issue_count = *issues;
        group.affected_pages = *pages;
        group.business_impact = impact->value_or(1);
        // Labels and scores depend on the whole group, its issue count and its heaviest page, so
        // they are worked out once the row has been read in full.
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
                                  auto type = row.text("issue_type");
                                  if (!type.ok()) return type.take_error();
                                  auto status = row.opt_i64("status");
                                  if (!status.ok()) return status.take_error();
                                  // The title is chosen by the same rule as in load_issue_groups.
                                  // build_technical_tasks matches rows to groups by comparing
                                  // these two titles, so both places must change together. A page
                                  // without a status gets an empty text, not "0".
                                  return CriticalUrl{
                                      std::move(url).value(),
                                      std::string(report_issue_title(*type, false).value_or(*title)),
                                      *status ? std::to_string(**status) : std::string()};
                                });
}

namespace {

// A group's examples so far: at most `capacity` pages (kReportGroupExampleLimit unless more
// candidates are kept), ascending by their readable form and then by the stored URL.
class ExamplePicker {
 public:
  // Holds copies, because the views passed to offer may point into a database row that is gone
  // after the callback.
  struct Example {
    std::string readable;
    std::string stored;
    std::string id;  // the page's id, where candidates are checked afterwards
  };

  // The capacity must be at least 1: with 0 an empty picker would count as full, and offer would
  // read the last element of an empty list.
  explicit ExamplePicker(std::size_t capacity = kReportGroupExampleLimit) : capacity_(capacity) {}

  // Keeps the page when it is among the first pages so far.
  void offer(std::string_view stored) { offer(base::readable_url(stored), stored, {}); }
  // Keeps the list sorted and bounded by insertion. With a capacity of 2 and /a and /c kept, /b
  // goes between them and /c drops out, while /d is refused at once. The same page offered twice
  // is kept twice, so callers must offer each page once.
  void offer(std::string_view readable, std::string_view stored, std::string_view id) {
    // The stored address breaks ties between pages that read alike, so the result does not depend
    // on the order in which pages are offered.
    const auto before = [](std::string_view readable_a, std::string_view stored_a, const Example& b) {
      if (const int order = base::compare_bytes(readable_a, b.readable); order != 0) return order < 0;
      return base::compare_bytes(stored_a, b.stored) < 0;
    };
    // Most pages of a large group end here, before a string is copied. A page equal to the last
    // one kept is refused too.
    if (full() && !before(readable, stored, examples_.back())) return;
    const auto at = std::upper_bound(examples_.begin(), examples_.end(), std::pair{readable, stored},
                                     [&](const std::pair<std::string_view, std::string_view>& page,
                                         const Example& b) { return before(page.first, page.second, b); });
    examples_.insert(at, Example{std::string(readable), std::string(stored), std::string(id)});
    // The list holds one page too many for a moment; dropping the last restores the limit on which
    // full() depends.
    if (examples_.size() > capacity_) examples_.pop_back();
  }
  [[nodiscard]] bool full() const { return examples_.size() == capacity_; }
  // The readable form of the last page kept; only when full.
  [[nodiscard]] std::string_view last_readable() const { return examples_.back().readable; }
  void clear() { examples_.clear(); }
  [[nodiscard]] const std::vector<Example>& examples() const { return examples_; }

  // Gives the addresses as stored, though in the order of their readable forms.
  [[nodiscard]] std::vector<std::string> stored_urls() const {
    std::vector<std::string> out;
    out.reserve(examples_.size());
    for (const Example& example : examples_) out.push_back(example.stored);
    return out;
  }

 private:
  std::size_t capacity_;
  std::vector<Example> examples_;
};

// "scheme://authority" of a stored URL; empty when it has none.
std::string_view origin_of(std::string_view url) {
  const std::size_t marker = url.find("://");
  if (marker == std::string_view::npos) return {};
  const std::size_t end = url.find_first_of("/?#", marker + 3);
  return url.substr(0, end == std::string_view::npos ? url.size() : end);
}

// The order fixes the parameter numbers ?1 to ?5 of the statements that use these keys, with the
// type before the severity. Callers append their own values from ?6 on. The stored title is used
// because the displayed one may have been replaced.
std::vector<storage::Value> group_keys(std::string_view scan_id, const ReportIssueGroup& group) {
  return {storage::Value(scan_id), storage::Value(group.issue_type), storage::Value(group.severity),
          storage::Value(group.stored_title), storage::Value(group.recommendation)};
}

// Every page of the group, offered in turn.
Result<void> pick_from_whole_group(storage::Executor& db, const std::string& sql, std::string_view scan_id,
                                   const ReportIssueGroup& group, ExamplePicker& picker) {
  // Pages left from an earlier attempt would be offered again and kept twice, so the picker is
  // emptied first; its capacity stays as it was.
  picker.clear();
  return db.for_each_row(sql, group_keys(scan_id, group), [&](const storage::Row& row) -> Result<void> {
    auto url = row.text("url");
    if (!url.ok()) return url.take_error();
    picker.offer(*url);
    return base::ok();
  });
}

// A stored address is ASCII, and its readable form (base::readable_url) takes the readable form of
// its origin and then, from the path on, only turns escapes into letters or characters past ASCII
// (every one of them sorts after "%") or adds such characters: it sorts at or after the text
// `origin_readable` + the rest as stored. So once the pages kept sort before that text, no later
// page of the same origin (its rest, in address order, no smaller) can take their place, and the
// walk goes on at the next origin. Gives false when the walk met more pages than kWalkPages
// without ending: the group's addresses read otherwise than they are stored (letters), and the
// pass over the scan's pages below is cheaper.
constexpr std::int64_t kWalkChunk = 32;
// Also the largest group that load_group_example_urls reads whole. The first chunk brings up to 32
// pages, a chunk that continues from the last address up to 31 new ones, as its first row repeats.
constexpr std::size_t kWalkPages = 512;

// Reads the group's pages chunk by chunk in stored order. True means that the picker holds the
// final examples; false means that the walk was given up and the picker holds a partial choice,
// which the caller must discard.
Result<bool> pick_by_address_walk(storage::Executor& db, const std::string& sql, std::string_view scan_id,
                                  const ReportIssueGroup& group, ExamplePicker& picker) {
  std::vector<storage::Value> values = group_keys(scan_id, group);
  values.emplace_back(std::string());  // ?6: from this address on
  values.emplace_back(kWalkChunk);     // ?7
  // An empty start lies before every address, so the first chunk begins with the first page.
  std::string from;
  bool continued = false;    // `from` is the last row of the chunk before, met already
  std::string bound_origin;  // the origin whose readable form was last taken
  std::string origin_readable;
  std::size_t met = 0;
  while (true) {
    values[5] = storage::Value(from);
    auto rows = db.fetch_all(sql, values);
    if (!rows.ok()) return rows.take_error();
    std::optional<std::string> next_origin;
    std::string last;
    for (const storage::Row& row : *rows) {
      auto url = row.text("url");
      if (!url.ok()) return url.take_error();
      last = *url;
      if (continued && *url == from) continue;  // the row the chunk before ended on
      // The repeated row was skipped above and is not counted. The 513th page ends the walk before
      // it is offered.
      if (++met > kWalkPages) return false;
      // Until the picker is full, every page is kept, so there is nothing to compare against.
      if (picker.full()) {
        const std::string_view origin = origin_of(*url);
        // In address order the pages of an origin tend to follow one another, so its readable form
        // is made once and reused until the origin changes.
        if (origin != bound_origin) {
          bound_origin = std::string(origin);
          origin_readable = base::readable_url(origin);
        }
        // The smallest text this page's readable form can sort at: the origin as it reads, with
        // the rest as stored.
        std::string bound = origin_readable;
        bound.append(std::string_view(*url).substr(origin.size()));
        // The comparison is strict. At equality the page may still win on its stored address, and
        // that is for offer to decide.
        if (base::compare_bytes(bound, picker.last_readable()) > 0) {
          // Without an origin there is no range to jump over, so just this page is passed by.
          if (origin.empty()) continue;
          // Past every address of this origin: they go on with "/", and "0" follows "/".
          next_origin = std::string(origin) + "0";
          // The rest of the chunk is dropped unread. Pages of later origins in it come back with
          // the next query, and as they were not offered yet, none is kept twice.
          break;
        }
      }
      picker.offer(*url);
    }
    // The new start is a made-up address that no row was read at. Should a page have exactly that
    // address, it must be offered, so `continued` is false and nothing is skipped.
    if (next_origin) {
      from = std::move(*next_origin);
      continued = false;
    } else if (rows->size() < static_cast<std::size_t>(kWalkChunk)) {
      return true;
    } else {
      // A full chunk may have more behind it. The next one starts at the last row, which it
      // returns again, so the chunk size has to stay above 1 for the walk to move on.
      from = std::move(last);
      continued = true;
    }
  }
}

// The groups whose addresses read otherwise than they are stored, all at once: each group's pages
// by the index of scan, type, severity, title and page (the recommendation left aside, so that
// the index alone answers: a few of another recommendation may come along), as hashes of their
// ids; then one pass over the scan's pages (the index of scan and address holds the id), each page
// of any group read once, its readable form made once. Each group keeps its first kCandidates
// pages, which are then checked against the group's full keys one by one. Gives, for each group,
// whether its examples were found (false: too many candidates of another recommendation; it is
// then read whole). At most kPassGroups groups.
constexpr std::size_t kCandidates = 64;
// The groups of a page are kept as bits of a 32-bit number, so a larger value here needs a wider
// type in `members`.
constexpr std::size_t kPassGroups = 32;  // one bit a group

// The pickers run parallel to the groups: pickers[g] collects for groups[g] and comes in empty,
// with room for kCandidates pages. On return it holds the checked examples, which count only where
// the result for g is true.
Result<std::vector<bool>> pick_through_scan_pages(storage::Executor& db, std::string_view scan_id,
                                                  const codecs::ReportExportFilters& filters,
                                                  std::span<ReportIssueGroup* const> groups,
                                                  std::span<ExamplePicker> pickers) {
  // (id hash, the groups that page is in, one bit a group), sorted by hash.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  // Collects an entry for each issue with a page, so a page with several issues appears several
  // times until the entries are merged below. The severity filter is not applied here but in the
  // check of the candidates.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ReportIssueGroup& group = *groups[g];
    const std::vector<storage::Value> keys{storage::Value(scan_id), storage::Value(group.issue_type),
                                           storage::Value(group.severity),
                                           storage::Value(group.stored_title)};
    auto read = storage::for_each_row(db,
                                      "SELECT url_id FROM issues WHERE scan_id = ?1 AND issue_type = ?2 AND "
                                      "severity = ?3 AND title = ?4 AND url_id IS NOT NULL",
                                      keys, [&](const storage::RowCursor& row) -> Result<void> {
                                        auto id = row.text_view(0);
                                        if (!id.ok()) return id.take_error();
                                        // A hash and a mask take a fixed, small space however long
                                        // the ids are. Two ids with the same hash can at worst
                                        // bring in a page that is in no group; the check by real
                                        // id further down drops it.
                                        members.emplace_back(base::fnv1a_64(*id), std::uint32_t{1} << g);
                                        return base::ok();
                                      });
    if (!read.ok()) return read.take_error();
  }
  // Brings equal hashes next to each other for the merge and prepares the list for binary search.
  std::sort(members.begin(), members.end());
  // Merges equal hashes in place by joining their group bits: (7, 001), (7, 100), (9, 001) become
  // (7, 101), (9, 001). `kept` never passes `k`, so no entry is overwritten before it is read.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (kept != 0 && members[kept - 1].first == members[k].first) {
      members[kept - 1].second |= members[k].second;
    } else {
      members[kept++] = members[k];
    }
  }
  members.resize(kept);

  std::string readable;
  const std::string pages =
      "SELECT u.id, u.normalized_url FROM urls u WHERE u.scan_id = ?1" + url_filter_conditions("u.", filters);
  const storage::Value scan[] = {storage::Value(scan_id)};
  auto walked = storage::for_each_row(db, pages, scan, [&](const storage::RowCursor& row) -> Result<void> {
    auto id = row.text_view(0);
    if (!id.ok()) return id.take_error();
    const std::uint64_t hash = base::fnv1a_64(*id);
    // A stored mask has at least one bit set, so searching with mask 0 lands on the entry of this
    // hash, if there is one, and not behind it.
    const auto found = std::lower_bound(members.begin(), members.end(), std::pair{hash, std::uint32_t{0}});
    // Pages in no group leave here, before their address is read or made readable, which is the
    // costly part of the pass.
    if (found == members.end() || found->first != hash) return base::ok();
    auto url = row.text_view(1);
    if (!url.ok()) return url.take_error();
    readable = base::readable_url(*url);
    // A page that belongs to several groups is offered to each of them with the one readable form
    // made above.
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if ((found->second >> g) & 1u) pickers[g].offer(readable, *url, *id);
    }
    return base::ok();
  });
  if (!walked.ok()) return walked.take_error();

  // Tests what the hash pass left open: the recommendation, the severity filter and the real page
  // id.
  std::string probe =
      "SELECT 1 AS member FROM issues i WHERE i.scan_id = ?1 AND i.issue_type = ?2 AND i.severity = ?3 AND "
      "i.title = ?4 AND i.recommendation = ?5 AND i.url_id = ?6";
  probe = issue_severity_clause(probe, filters) + " LIMIT 1";
  // Say a group's 64 places are taken and the check confirms just 3 pages: a fourth could lie
  // behind the 64th candidate, so the result is false. With 40 candidates and 3 confirmed, there
  // is nothing further to find and the result is true.
  std::vector<bool> found(groups.size(), false);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<storage::Value> values = group_keys(scan_id, *groups[g]);
    // Reserves the slot for ?6, which each candidate's id replaces in turn.
    values.emplace_back(std::string());
    ExamplePicker checked;
    for (const ExamplePicker::Example& candidate : pickers[g].examples()) {
      // Candidates come in final order, so once enough are confirmed the later ones can't displace
      // them and need no query.
      if (checked.full()) break;
      values[5] = storage::Value(candidate.id);
      auto member = db.fetch_optional(probe, values);
      if (!member.ok()) return member.take_error();
      if (*member) checked.offer(candidate.readable, candidate.stored, {});
    }
    // Every page of the group was a candidate, or the first five checked are the first five.
    found[g] = checked.full() || !pickers[g].full();
    // Must follow the line above, which still asks whether the candidate list was full.
    pickers[g] = std::move(checked);
  }
  return found;
}

}  // namespace

// Chooses the cheapest way to the same examples for each group. In a scan of 16,000 pages, a group
// of 300 is read whole, one of 1,000 is walked in address order (1,000 * 16 reaches 16,000), and
// one of 900 waits for the shared pass. affected_pages also counts issues without a page, which
// can affect the route but not the examples.
Result<void> load_group_example_urls(storage::Executor& db, std::string_view scan_id,
                                     const codecs::ReportExportFilters& filters, std::int64_t scan_pages,
                                     std::vector<ReportIssueGroup>& groups) {
  const std::string whole = group_example_urls_statement(filters);
  const std::string walk = group_example_walk_statement(filters);
  // The groups left to a pass over the scan's pages, with their candidates.
  std::vector<ReportIssueGroup*> left;
  // Runs parallel to `left`: both grow together, so an index means the same group in each.
  std::vector<ExamplePicker> candidates;
  for (ReportIssueGroup& group : groups) {
    ExamplePicker picker;
    if (group.affected_pages <= static_cast<std::int64_t>(kWalkPages)) {
      // A small group is read whole.
      if (auto read = pick_from_whole_group(db, whole, scan_id, group, picker); !read.ok()) return read;
      group.example_urls = picker.stored_urls();
      continue;
    }
    // A group on a sixteenth of the pages or more meets its first pages soon in address order.
    if (group.affected_pages * 16 >= scan_pages) {
      auto walked = pick_by_address_walk(db, walk, scan_id, group, picker);
      if (!walked.ok()) return walked.take_error();
      if (*walked) {
        group.example_urls = picker.stored_urls();
        continue;
      }
    }
    // Keeps a pointer into `groups`, so that list must not grow or be reordered until the passes
    // below are done.
    left.push_back(&group);
    // A new picker with room for kCandidates pages; what an abandoned walk had collected is not
    // carried over.
    candidates.emplace_back(kCandidates);
  }
  // Takes the remaining groups in slices that fit the bit mask: 70 groups would need three passes,
  // of 32, 32 and 6.
  for (std::size_t first = 0; first < left.size(); first += kPassGroups) {
    const std::size_t count = std::min(kPassGroups, left.size() - first);
    const std::span<ReportIssueGroup* const> some(left.data() + first, count);
    auto found =
        pick_through_scan_pages(db, scan_id, filters, some, std::span(candidates).subspan(first, count));
    if (!found.ok()) return found.take_error();
    for (std::size_t g = 0; g < count; ++g) {
      ExamplePicker& picked = candidates[first + g];
      // Too many candidates had another recommendation, so this group is read whole after all,
      // with a picker of the usual capacity.
      if (!(*found)[g]) {
        picked = ExamplePicker();
        if (auto read = pick_from_whole_group(db, whole, scan_id, *some[g], picked); !read.ok()) return read;
      }
      some[g]->example_urls = picked.stored_urls();
    }
  }
  return base::ok();
}

// Matches the words anywhere inside the lowercased type, so a short word also hits within a longer
// one. Types that match nothing go to "SEO owner".
std::string_view technical_task_owner(std::string_view issue_type) {
  const std::string lowered = base::ascii_lower(issue_type);
  for (const OwnerWords& entry : kOwners) {
    for (const std::string_view word : entry.words) {
      if (!word.empty() && lowered.find(word) != std::string::npos) return entry.owner;
    }
  }
  return "SEO owner";
}

// Makes one task per group and keeps the order of the groups. The examples of a task come from the
// critical URLs, not from the group's own example_urls.
std::vector<TechnicalTask> build_technical_tasks(const std::vector<ReportIssueGroup>& groups,
                                                 const std::vector<CriticalUrl>& critical_urls) {
  std::vector<TechnicalTask> tasks;
  // The groups loaded here are already cut to this limit by the SQL; the check holds it for lists
  // from elsewhere.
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
    // Adds addresses until the task has three, without repeats and without rows that have no page.
    // With own rows /a, /a, /b and other rows /c, /d, the first call gives /a and /b, and the
    // second adds /c.
    const auto take = [&](bool own_only) {
      for (const CriticalUrl& row : critical_urls) {
        if (task.example_urls.size() == 3) return;
        if (row.url.empty() || (own_only && row.issue_title != group.title)) continue;
        if (std::find(task.example_urls.begin(), task.example_urls.end(), row.url) == task.example_urls.end())
          task.example_urls.push_back(row.url);
      }
    };
    take(true);
    // Fills the places still free with critical URLs of other issues, so a group with no row of
    // its own in the list can still show examples.
    take(false);
    task.priority_label = group.priority_label;
    task.priority_score = group.priority_score;
    task.impact_score = group.impact_score;
    task.effort_score = group.effort_score;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// Each critical issue costs 5 points, each warning 2 and each notice 1, held between 0 and 100. 6
// critical, 10 warnings and 15 notices give 100 - 30 - 20 - 15 = 35, and 20 critical issues alone
// reach 0. Issues of other severities are in the total but cost nothing.
std::int64_t report_health_score(const SeverityCounts& counts) {
  return std::clamp<std::int64_t>(100 - 5 * counts.critical - 2 * counts.warning - counts.notice, 0, 100);
}

// The key must match exactly, case included; an absent or unknown one gets the client texts. The
// reference points into the constant table, so it stays valid for the whole run.
const ReportTemplateTexts& report_template_texts(const std::optional<std::string>& report_template) {
  for (const auto& [key, texts] : kTemplates) {
    if (report_template && *report_template == key) return texts;
  }
  return kTemplates[0].second;
}

// The crawl is checked first: with no pages saved, the text asks for a crawl whatever the counts
// say. The total decides between the other two, so issues of an unlisted severity still count as
// found, even if the three numbers printed are 0.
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
  // The key as it stands in the counted entries, compared exactly.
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

// Adds up the counts and lists the reasons in the order given. 2 of "parse_failed" and 1 of
// "body_incomplete" give a total of 3 and "Pages that could not be parsed: 2; Pages whose body did
// not arrive whole: 1". With nothing to report it gives nullopt, so the caller can leave the note
// out.
std::optional<std::string> unread_pages_note(const std::vector<results::UnreadPageCount>& unread,
                                             bool russian) {
  std::int64_t total = 0;
  std::string reasons;
  for (const results::UnreadPageCount& entry : unread) {
    if (entry.count <= 0) continue;
    total += entry.count;
    // A reason missing from the table appears under its raw name, so its pages are still listed
    // and the parts add up to the total.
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

// Builds the package in order of dependency and returns the first error instead of a partial
// package. A scan that was not analysed gets no health score at all: its empty counts would
// otherwise work out to 100. Agency name, recipient and note are trimmed, and a blank agency name
// gives way to the default.
Result<ReportPackage> build_report_package(storage::Executor& db, std::string_view project_id,
                                           const codecs::HtmlReportOptions& options) {
  // Without filters in the options a default set is used, so the code below has one path for both
  // cases.
  const codecs::ReportExportFilters filters = options.filters.value_or(codecs::ReportExportFilters{});
  // A view into `options`, which outlives the call below. If no scan is named, the choice is left
  // to load_report_scan.
  std::optional<std::string_view> scan_id;
  if (options.scan_id) scan_id = *options.scan_id;
  auto scan = load_report_scan(db, project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  ReportPackage package;
  package.scan = std::move(scan).value();
  // From here on the id of the scan that was loaded is used, since the options may not name one.
  auto counts = load_severity_counts(db, package.scan.id, filters);
  if (!counts.ok()) return counts.take_error();
  package.severity_counts = *counts;
  auto statuses = load_status_distribution(db, package.scan.id, filters);
  if (!statuses.ok()) return statuses.take_error();
  package.status_distribution = std::move(statuses).value();
  auto groups = load_issue_groups(db, package.scan.id, filters);
  if (!groups.ok()) return groups.take_error();
  package.issue_groups = std::move(groups).value();
  // Each page falls under exactly one status, so the counts add up to the pages that pass the URL
  // filters. The example search needs this total to judge whether a group is dense enough to walk.
  std::int64_t scan_pages = 0;
  for (const StatusCount& status : package.status_distribution) scan_pages += status.count;
  if (auto examples = load_group_example_urls(db, package.scan.id, filters, scan_pages, package.issue_groups);
      !examples.ok()) {
    return examples.take_error();
  }
  auto critical = load_critical_urls(db, package.scan.id, filters);
  if (!critical.ok()) return critical.take_error();
  package.critical_urls = std::move(critical).value();
  package.technical_tasks = build_technical_tasks(package.issue_groups, package.critical_urls);
  // The filters are not passed on here, so the unread pages are those of the whole scan.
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

// The short form, for places where a number would stand.
std::string_view not_analysed_score(bool russian) {
  return russian ? "не проанализировано" : "not analysed";
}

// Whether the scan was analysed is asked first. Its counts would be zero otherwise, and the notice
// would claim that no issues were found.
std::string report_scan_note(const ReportPackage& package) {
  if (!package.scan.analysed) return std::string(not_analysed_note(false));
  return empty_report_notice(package.severity_counts, package.scan.total_crawled);
}

// Follows the presence of the score, which build_report_package leaves out for a scan that was not
// analysed.
std::string report_score_text(const ReportPackage& package) {
  return package.health_score ? std::to_string(*package.health_score)
                              : std::string(not_analysed_score(false));
}

// Puts words in place of the number for a scan that was not analysed, so that a 0 is not taken for
// a result.
std::string report_issue_count_text(const ReportPackage& package, std::int64_t count) {
  return package.scan.analysed ? std::to_string(count) : std::string(not_analysed_score(false));
}

// Lets other queries use the same weight as the issue groups. The expression names its columns
// under "u", so the query must have the urls table under that alias; with a left join, a missing
// page gives 1.
std::string_view report_page_weight_sql() {
  return kPageWeight;
}

}  // namespace veldcrawl::commands::reports
