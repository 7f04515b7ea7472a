/*
 * Counts a scan's HTML pages for three panels and writes each result as JSON. For each panel a
 * builder makes one SQL statement with the scan id as its value, a counting function runs it and
 * folds the rows into structs, and a serializer turns those into text. The project-level functions
 * first resolve the newest full scan and then hand its id to the counting function. View and
 * status conditions come from the shared filter tables, so the SQL here is put together from named
 * pieces. The statements and their readers depend on each other through column aliases or column
 * positions and must change together.
 */
#include "commands/results/url_overview.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/orderings.hpp"
#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/results/html_page.hpp"
#include "commands/results/segment_labels.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/page_reading.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::results {
namespace {

// The twelve views in reply order; every view but the first is a smart view of the URL table and
// counts under that view's own condition.
constexpr std::array<std::string_view, 12> kViewIds = {
    "all_urls",     "indexable",         "non_indexable",      "http_errors",
    "redirects",    "sitemap_conflicts", "low_internal_links", "deep_pages",
    "thin_content", "render_required",   "heavy_pages",        "has_issues",
};

// The parts of views that only the cards count.
constexpr std::string_view kNotInSitemap = "COALESCE(found_in_sitemap, 0) = 0";
// A missing status is tested by itself, because comparing NULL with 200 or 300 gives NULL and the
// page would then not be counted.
constexpr std::string_view kSitemapNon200 =
    "found_in_sitemap = 1 AND (status_code IS NULL OR status_code < 200 OR status_code >= 300)";
// Holds no OR, so it can be joined to another condition with AND as it stands.
constexpr std::string_view kCanonicalizedStatus = "indexability_status = 'canonicalized'";

// Ties a card to the view it opens and to the column that supplies its number. The views point at
// literals, so copies of them in a result stay valid after the counting function returns.
struct Card {
  std::string_view id;
  std::string_view tone;
  std::string_view view_id;
  std::string_view column;  // the view's or the card's own column of the count statement
};
// The cards appear in the reply in this order. A column that is also a view id makes the card show
// that view's count: deep_indexable_pages takes the number of deep_pages. Any other column, such
// as sitemap_non_200, needs its own add_sum in url_overview_insights_sql.
constexpr Card kCards[] = {
    {"indexable_not_in_sitemap", "warning", "sitemap_conflicts", "indexable_not_in_sitemap"},
    {"sitemap_non_200", "warning", "sitemap_conflicts", "sitemap_non_200"},
    {"deep_indexable_pages", "notice", "deep_pages", "deep_pages"},
    {"low_inlinks_indexable", "warning", "low_internal_links", "low_internal_links"},
    {"canonicalized_candidates", "notice", "non_indexable", "canonicalized_candidates"},
    {"heavy_important_pages", "notice", "heavy_pages", "heavy_important_pages"},
    {"thin_important_pages", "warning", "thin_content", "thin_content"},
    {"render_risk", "notice", "render_required", "render_required"},
};

std::string_view smart_view(std::string_view name) {
  // Every name above is in the smart-view table; a missing one is a programming error caught by
  // the tests, and counts nothing rather than everything.
  return find_condition(url_smart_view_conditions(), std::string(name)).value_or("0");
}

// Falls back to "0" as smart_view does. In the matrix statement that would make a branch that
// never matches, so the pages of that group would move on to the later branches and at last to
// "error".
std::string_view http_group(std::string_view name) {
  return find_condition(url_http_group_conditions(), std::string(name)).value_or("0");
}

// Starts with a comma, so the statement must already have a column before it. The condition stands
// alone between WHEN and THEN and may therefore hold an OR; if it comes out as NULL, the page
// takes the ELSE and adds 0. The alias is written unquoted and must be a plain SQL name.
void add_sum(std::string& sql, std::string_view alias, std::string_view condition) {
  sql += ", SUM(CASE WHEN ";
  sql += condition;
  sql += " THEN 1 ELSE 0 END) AS ";
  sql += alias;
}

// A count column of an aggregate row; the SUM over no rows is NULL and counts 0.
Result<std::int64_t> count_column(const storage::Row& row, std::string_view column) {
  auto value = row.opt_i64(column);
  if (!value) return value.take_error();
  return value->value_or(0);
}

// Rows of the matrix in reply order. The last entry must stay the fallback: the statement builder
// gives a WHEN to the entries before it and leaves the rest to ELSE.
constexpr std::array<std::string_view, 5> kMatrixGroups = {"2xx", "3xx", "4xx", "5xx", "error"};
// Cells of each row in reply order, with the fallback last for the same reason as in the groups.
constexpr std::array<std::string_view, 7> kMatrixStatuses = {
    "indexable", "noindex", "canonicalized", "redirected", "redirect_loop", "unknown", "other"};

// One page's part of its segment's totals.
struct SegmentTotals {
  std::int64_t pages = 0;
  std::int64_t indexable = 0;
  std::int64_t issues = 0;
  std::int64_t critical = 0;
  std::int64_t warnings = 0;
  std::int64_t notices = 0;
  // A page whose depth is NULL adds 0 here but still counts in pages, the divisor of the average.
  // The URL depth and inlink sums work the same way.
  std::int64_t depth_sum = 0;
  std::int64_t url_depth_sum = 0;
  std::int64_t inlinks_sum = 0;
  std::int64_t resource_size_sum = 0;
  std::int64_t in_sitemap = 0;
  // The pages not read; of them, those whose indexability is unknown (neither indexable nor not);
  // and the pages read, over which alone the resource size is summed.
  std::int64_t unread = 0;
  std::int64_t indexability_unknown = 0;
  // Each row adds to either read or unread, so the two together equal pages.
  std::int64_t read = 0;
};

// Keeps the divisor at 1 or more, so that an empty set gives 0 rather than a division by zero: 0
// and 1 give 1.0, 2 gives 2.0.
double divisor_of(std::int64_t pages) {
  return pages < 2 ? 1.0 : static_cast<double>(pages);
}

// Turns the raw sums into the reported figures once all rows have been folded in; averages can't
// be built up row by row because the page count isn't known until then.
SegmentSummary summary_of(const std::string& label, const SegmentTotals& t) {
  const double divisor = divisor_of(t.pages);
  SegmentSummary s;
  s.segment = label;
  s.url_prefix = segment_filter_value(label);
  s.total_urls = t.pages;
  s.indexable_urls = t.indexable;
  // Pages of unknown indexability are taken out as well, so they fall on neither side: 10 pages
  // with 6 indexable and 1 unknown leave 3. The result can't go below zero, because
  // collect_url_segments never counts one page as both indexable and unknown.
  s.non_indexable_urls = t.pages - t.indexable - t.indexability_unknown;
  s.issue_count = t.issues;
  s.critical_count = t.critical;
  s.warning_count = t.warnings;
  s.notice_count = t.notices;
  // The cast comes before the division to keep the fraction: a depth sum of 7 over 2 pages gives
  // 3.5.
  s.avg_crawl_depth = static_cast<double>(t.depth_sum) / divisor;
  s.avg_url_depth = static_cast<double>(t.url_depth_sum) / divisor;
  s.avg_inlinks = static_cast<double>(t.inlinks_sum) / divisor;
  // Over the pages read; none read gives no average (null), not a size of 0.
  s.avg_resource_size = t.read == 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : static_cast<double>(t.resource_size_sum) / divisor_of(t.read);
  // The divisor is the full page count, unread pages included, unlike that of the resource size
  // above.
  s.sitemap_coverage_percent = sitemap_coverage_percent(t.in_sitemap, t.pages);
  s.unread_urls = t.unread;
  return s;
}

}  // namespace

// Builds an aggregate without GROUP BY, which gives exactly one row even for a scan with no pages.
// The aliases are the view ids and the cards' own columns, the names by which
// count_url_overview_insights reads them.
std::string url_overview_insights_sql() {
  std::string sql = "SELECT COUNT(*) AS all_urls";
  // Starts at 1 because the first view is the COUNT(*) already in the statement and has no
  // condition to look up.
  for (std::size_t k = 1; k < kViewIds.size(); ++k) add_sum(sql, kViewIds[k], smart_view(kViewIds[k]));
  // The parts are joined without added parentheses. AND binds tighter than OR, so a condition with
  // an OR at its top level has to bring its own parentheses; the same holds for the other joined
  // conditions below.
  add_sum(sql, "indexable_not_in_sitemap",
          std::string(smart_view("indexable")) + " AND " + std::string(kNotInSitemap));
  add_sum(sql, "sitemap_non_200", kSitemapNon200);
  add_sum(sql, "canonicalized_candidates",
          std::string(kCanonicalizedStatus) + " AND " + std::string(http_group("2xx")));
  add_sum(sql, "heavy_important_pages",
          std::string(smart_view("indexable")) + " AND " + std::string(smart_view("heavy_pages")));
  sql += " FROM urls WHERE scan_id = ? AND " + html_page_call_sql();
  return sql;
}

// Groups the pages by two CASE labels and returns a row only for pairs that occur;
// count_url_quality_matrix fills in the others. The labels are written from the same arrays it
// later looks them up with.
std::string url_quality_matrix_sql() {
  // The four status classes of the URL table; what none of them takes (no status, or a code below
  // 200) is "error" here.
  std::string sql = "SELECT CASE";
  // Stops one short of the end, so "error" gets no WHEN and is reached through ELSE.
  for (std::size_t k = 0; k + 1 < kMatrixGroups.size(); ++k) {
    sql += " WHEN ";
    sql += http_group(kMatrixGroups[k]);
    sql += " THEN '";
    sql += kMatrixGroups[k];
    sql += "'";
  }
  // Every status of a column stands in it (the status the URL list's filter of the cell selects),
  // "unknown" among them: a page not read whose fetch decided nothing. Any other, or none, is
  // "other".
  sql += " ELSE 'error' END AS http_group, CASE WHEN indexability_status IN (";
  // Leaves out "other", which has no comparison of its own and comes from the ELSE.
  for (std::size_t k = 0; k + 1 < kMatrixStatuses.size(); ++k) {
    if (k > 0) sql += ", ";
    sql += "'";
    sql += kMatrixStatuses[k];
    sql += "'";
  }
  sql += ") THEN indexability_status ELSE 'other' END AS matrix_status, COUNT(*) AS count FROM urls "
         "WHERE scan_id = ? AND " +
         html_page_call_sql() + " GROUP BY http_group, matrix_status";
  return sql;
}

// Gives one row per page with its issue counts. The LEFT JOIN keeps a page without issues as one
// row of NULL issue columns, for which COUNT(i.id) and the severity sums give 0; a condition on
// the issues in the WHERE would drop such pages. The column order is fixed by
// collect_url_segments, which reads the URL at position 0 and twelve integers after it.
std::string url_segments_sql() {
  return "SELECT u.normalized_url, u.indexable, u.depth, u.url_depth, u.inlinks_count, "
         "u.resource_total_size, "
         "u.found_in_sitemap, COUNT(i.id) AS issue_count, "
         "SUM(CASE WHEN i.severity = 'critical' THEN 1 ELSE 0 END) AS critical_count, "
         "SUM(CASE WHEN i.severity = 'warning' THEN 1 ELSE 0 END) AS warning_count, "
         "SUM(CASE WHEN i.severity = 'notice' THEN 1 ELSE 0 END) AS notice_count, "
         VELDCRAWL_PAGE_UNREAD_OF("u") " AS unread, NOT " VELDCRAWL_INDEXABILITY_KNOWN_OF("u")
         " AS indexability_unknown "
         "FROM urls u LEFT JOIN issues i ON i.scan_id = u.scan_id AND i.url_id = u.id "
         "WHERE u.scan_id = ? AND " +
         html_page_call_sql("u") +
         " GROUP BY u.id, u.normalized_url, u.indexable, u.depth, u.url_depth, u.inlinks_count, "
         "u.resource_total_size, u.found_in_sitemap";
}

// Reads the view counts first and keeps them by name, so that a card sharing a view's column can
// reuse the number instead of reading it again.
Result<UrlOverviewInsights> count_url_overview_insights(storage::Executor& db, std::string_view scan_id) {
  auto row = db.fetch_one(url_overview_insights_sql(), {scan_id});
  if (!row) return row.take_error();
  UrlOverviewInsights out;
  out.scan_id = std::string(scan_id);
  // The keys point at the literals in kViewIds, not at text of the row.
  std::unordered_map<std::string_view, std::int64_t> counts;
  for (const std::string_view view : kViewIds) {
    auto count = count_column(*row, view);
    if (!count) return count.take_error();
    counts[view] = *count;
    out.views.push_back({view, *count});
  }
  for (const Card& card : kCards) {
    auto found = counts.find(card.column);
    std::int64_t count = 0;
    if (found != counts.end()) {
      count = found->second;
    } else {
      // Reached by cards whose column is no view id, such as canonicalized_candidates.
      auto own = count_column(*row, card.column);
      if (!own) return own.take_error();
      count = *own;
    }
    out.insights.push_back({card.id, count, card.tone, card.view_id});
  }
  return out;
}

// Has three outcomes: an error, an empty optional when the project has no full scan, and the
// counts. A scan without pages is the last case, with zeros.
Result<std::optional<UrlOverviewInsights>> build_url_overview_insights(storage::Executor& db,
                                                                       std::string_view project_id) {
  auto scan = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan) return scan.take_error();
  // The scan is an optional inside a Result: one star opens the Result, and the second star in the
  // call below takes the id.
  if (!*scan) return std::optional<UrlOverviewInsights>{};
  auto counted = count_url_overview_insights(db, **scan);
  if (!counted) return counted.take_error();
  return std::optional<UrlOverviewInsights>(std::move(counted).value());
}

// The object writers and the brackets and commas written by hand all append to the same string, so
// the calls must follow the order of the text, and a nested object is closed before the next
// comma.
std::string serialize_url_overview_insights(const UrlOverviewInsights& insights) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", insights.scan_id);
  object.key("views");
  out.push_back('[');
  for (std::size_t k = 0; k < insights.views.size(); ++k) {
    if (k > 0) out.push_back(',');
    codecs::JsonObject view(out);
    codecs::write_json_str_field(view, "viewId", insights.views[k].view_id);
    codecs::write_json_i64_field(view, "count", insights.views[k].count);
    view.close();
  }
  out += "]";
  object.key("insights");
  out.push_back('[');
  for (std::size_t k = 0; k < insights.insights.size(); ++k) {
    if (k > 0) out.push_back(',');
    const UrlOverviewInsight& card = insights.insights[k];
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "id", card.id);
    codecs::write_json_i64_field(item, "count", card.count);
    codecs::write_json_str_field(item, "tone", card.tone);
    codecs::write_json_str_field(item, "viewId", card.view_id);
    item.close();
  }
  out.push_back(']');
  object.close();
  return out;
}

// Collects the pairs the statement returned, then walks the fixed arrays to build 5 rows of 7
// cells. The reply's order and size therefore don't depend on which pairs occur or in what order
// the rows arrive.
Result<UrlQualityMatrix> count_url_quality_matrix(storage::Executor& db, std::string_view scan_id) {
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;
  const std::vector<storage::Value> values{storage::Value(scan_id)};
  auto read = storage::for_each_row(db, url_quality_matrix_sql(), values,
                                    [&](const storage::RowCursor& row) -> Result<void> {
                                      auto group = row.text(0);
                                      if (!group) return group.take_error();
                                      auto status = row.text(1);
                                      if (!status) return status.take_error();
                                      auto count = row.i64(2);
                                      if (!count) return count.take_error();
                                      // A plain assignment is enough, because GROUP BY returns
                                      // each pair of labels once.
                                      counts[{std::move(group).value(), std::move(status).value()}] = *count;
                                      return base::ok();
                                    });
  if (!read) return read.take_error();
  UrlQualityMatrix matrix;
  matrix.scan_id = std::string(scan_id);
  for (const std::string_view group : kMatrixGroups) {
    UrlQualityMatrixRow row{group, {}};
    for (const std::string_view status : kMatrixStatuses) {
      // A pair without a row had no pages and becomes a cell of 0.
      const auto found = counts.find({std::string(group), std::string(status)});
      row.cells.push_back({group, status, found == counts.end() ? 0 : found->second});
    }
    matrix.rows.push_back(std::move(row));
  }
  return matrix;
}

// An empty optional means that there is no full scan; a scan without pages gives a matrix of zeros
// instead.
Result<std::optional<UrlQualityMatrix>> build_url_quality_matrix(storage::Executor& db,
                                                                 std::string_view project_id) {
  auto scan = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::optional<UrlQualityMatrix>{};
  auto counted = count_url_quality_matrix(db, **scan);
  if (!counted) return counted.take_error();
  return std::optional<UrlQualityMatrix>(std::move(counted).value());
}

std::string serialize_url_quality_matrix(const UrlQualityMatrix& matrix) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", matrix.scan_id);
  object.key("rows");
  out.push_back('[');
  for (std::size_t r = 0; r < matrix.rows.size(); ++r) {
    if (r > 0) out.push_back(',');
    const UrlQualityMatrixRow& row = matrix.rows[r];
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "httpGroup", row.http_group);
    item.key("cells");
    out.push_back('[');
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (c > 0) out.push_back(',');
      codecs::JsonObject cell(out);
      // The group is repeated in each cell, so a cell can be used without its row.
      codecs::write_json_str_field(cell, "httpGroup", row.cells[c].http_group);
      codecs::write_json_str_field(cell, "indexabilityStatus", row.cells[c].indexability_status);
      codecs::write_json_i64_field(cell, "count", row.cells[c].count);
      cell.close();
    }
    out.push_back(']');
    item.close();
  }
  out.push_back(']');
  object.close();
  return out;
}

std::int64_t sitemap_coverage_percent(std::int64_t in_sitemap, std::int64_t pages) {
  // The order of the steps decides the result at the halves. For 29 of 200 the quotient 0.145
  // times 100 falls just under 14.5 in a double and rounds to 14, while 2900 / 200 would be
  // exactly 14.5 and round to 15.
  return static_cast<std::int64_t>(std::round(static_cast<double>(in_sitemap) / divisor_of(pages) * 100.0));
}

Result<std::vector<SegmentSummary>> collect_url_segments(storage::Executor& db, std::string_view scan_id) {
  // Byte order of the labels: std::string compares its chars as unsigned bytes.
  std::map<std::string, SegmentTotals> totals;
  const std::vector<storage::Value> values{storage::Value(scan_id)};
  auto read = storage::for_each_row(db, url_segments_sql(), values,
                                    [&](const storage::RowCursor& row) -> Result<void> {
                                      auto url = row.text_view(0);
                                      if (!url) return url.take_error();
                                      // Position k holds column k + 1 of url_segments_sql: 0 is
                                      // indexable, 1 to 5 run from depth to found_in_sitemap, 6 to
                                      // 9 are the issue counts, 10 is unread and 11 is unknown
                                      // indexability. A new column in the statement shifts these
                                      // numbers.
                                      std::array<std::int64_t, 12> n{};
                                      for (int k = 0; k < 12; ++k) {
                                        auto value = row.opt_i64(k + 1);
                                        if (!value) return value.take_error();
                                        n[static_cast<std::size_t>(k)] = value->value_or(0);
                                      }
                                      // The first page of a label creates its totals with zeros,
                                      // so a segment exists only if it has a page.
                                      SegmentTotals& t = totals[url_segment_label(*url)];
                                      t.pages += 1;
                                      const bool unread = n[10] == 1;
                                      const bool unknown = n[11] == 1;
                                      // The unknown flag wins over a stored indexable of 1, which
                                      // keeps the subtraction in summary_of right.
                                      t.indexable += n[0] == 1 && !unknown ? 1 : 0;
                                      t.unread += unread ? 1 : 0;
                                      t.indexability_unknown += unknown ? 1 : 0;
                                      t.read += unread ? 0 : 1;
                                      t.depth_sum += n[1];
                                      t.url_depth_sum += n[2];
                                      t.inlinks_sum += n[3];
                                      // Left out for unread pages so that the sum covers the same
                                      // pages as its divisor, read.
                                      if (!unread) t.resource_size_sum += n[4];
                                      t.in_sitemap += n[5] == 1 ? 1 : 0;
                                      t.issues += n[6];
                                      t.critical += n[7];
                                      t.warnings += n[8];
                                      t.notices += n[9];
                                      return base::ok();
                                    });
  if (!read) return read.take_error();
  std::vector<SegmentSummary> segments;
  segments.reserve(totals.size());
  for (const auto& [label, t] : totals) segments.push_back(summary_of(label, t));
  // Sorting comes before the cut. The map yields labels in byte order, so cutting first would keep
  // the first labels rather than the top segments.
  base::sort_url_segments(segments);
  if (segments.size() > kUrlSegmentLimit) segments.resize(kUrlSegmentLimit);
  return segments;
}

// A project without a full scan and a scan without pages both give an empty list here.
Result<std::vector<SegmentSummary>> list_url_segments(storage::Executor& db, std::string_view project_id) {
  auto scan = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan) return scan.take_error();
  if (!*scan) return std::vector<SegmentSummary>{};
  return collect_url_segments(db, **scan);
}

// The opening bracket is the string's first content and the closing one is added after the loop,
// so an empty list gives [].
std::string serialize_url_segments(const std::vector<SegmentSummary>& segments) {
  std::string out = "[";
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) out.push_back(',');
    const SegmentSummary& s = segments[k];
    codecs::JsonObject object(out);
    codecs::write_json_str_field(object, "segment", s.segment);
    codecs::write_json_opt_string_field(object, "urlPrefix", s.url_prefix);
    codecs::write_json_i64_field(object, "totalUrls", s.total_urls);
    codecs::write_json_i64_field(object, "indexableUrls", s.indexable_urls);
    codecs::write_json_i64_field(object, "nonIndexableUrls", s.non_indexable_urls);
    codecs::write_json_i64_field(object, "issueCount", s.issue_count);
    codecs::write_json_i64_field(object, "criticalCount", s.critical_count);
    codecs::write_json_i64_field(object, "warningCount", s.warning_count);
    codecs::write_json_i64_field(object, "noticeCount", s.notice_count);
    codecs::write_json_f64_field(object, "avgCrawlDepth", s.avg_crawl_depth);
    codecs::write_json_f64_field(object, "avgUrlDepth", s.avg_url_depth);
    codecs::write_json_f64_field(object, "avgInlinks", s.avg_inlinks);
    codecs::write_json_f64_field(object, "avgResourceSize", s.avg_resource_size);
    codecs::write_json_i64_field(object, "sitemapCoveragePercent", s.sitemap_coverage_percent);
    codecs::write_json_i64_field(object, "unreadUrls", s.unread_urls);
    object.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::commands::results
