/*
 * Runs the overview panels of a project against a test database: smart view counts, insight cards,
 * the matrix of HTTP group by indexability, and the URL segments. Each panel picks the project's
 * newest full scan by itself, so a test adds a scan, fills it with pages and issues, and then asks
 * for the panel by project id. The fixture holds the database and a counter that keeps new scans
 * newest. View counts are also compared with the totals of the URL table, because both must select
 * the same pages.
 */
#include "commands/results/url_overview.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/results/url_filters.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using results::SegmentSummary;
using results::UrlOverviewInsights;
using results::UrlQualityMatrix;
using Counts = std::map<std::string, std::int64_t>;

// A healthy page: indexable 2xx, in the sitemap, well linked, shallow, with enough text.
const std::initializer_list<Column> kHealthy = {
    {"status_code", 200}, {"word_count", 500},  {"text_to_code_ratio", 0.2},
    {"depth", 1},         {"inlinks_count", 5}, {"found_in_sitemap", 1},
};

// Googletest builds a new fixture object for each test, so the scan counter starts from 0 every
// time. The scans "s1" and "s2" are used below without being added here; they come with the base
// class.
class UrlOverviewTest : public UrlTableDatabase {
 protected:
  // A new scan of p1 newer than every other, so the panels read it.
  std::string newest_scan() {
    // The counter gives both the id and the day: the first call makes "n1" of 2026-03-01, the
    // second "n2" of 2026-03-02. The day is padded to two digits so that the dates also sort
    // correctly as text. One test can take 31 scans before the day leaves the month.
    const std::string id = "n" + std::to_string(++scans_);
    add_scan({.id = id,
              .created_at = "2026-03-" + std::string(scans_ < 10 ? "0" : "") + std::to_string(scans_) +
                            "T00:00:00+00:00"});
    return id;
  }
  // The extra columns go after the healthy ones and so override them: {"depth", 4} changes the
  // depth and leaves the other healthy values. Returns the page id, which add_issue needs.
  std::string healthy_page(const std::string& scan, const std::string& path,
                           const std::vector<Column>& more = {}) {
    std::vector<Column> all(kHealthy);
    all.insert(all.end(), more.begin(), more.end());
    return add_page_columns(scan, path, all);
  }
  // Writes the row directly, so a column that is not passed keeps the default of the table. No
  // content type is set, and the panels still count such a row as an HTML page.
  std::string add_page_columns(const std::string& scan, const std::string& path,
                               const std::vector<Column>& columns) {
    // Later values replace earlier ones, as add_page does.
    std::vector<Column> chosen;
    for (const Column& c : columns) {
      auto same = std::find_if(chosen.begin(), chosen.end(),
                               [&](const Column& d) { return std::string_view(d.name) == c.name; });
      // An override keeps the place of the value it replaces, so each column is named once in the
      // INSERT.
      if (same != chosen.end())
        same->value = c.value;
      else
        chosen.push_back(c);
    }
    const std::string id = base::new_uuid_v4();
    // The path is appended as it stands, so an empty path gives the bare host. The same address
    // fills url and normalized_url.
    const std::string url = "https://site.localhost" + path;
    // The names, the marks and the values must stay in step: six fixed columns here, then one more
    // of each per chosen column.
    std::string names = "id, scan_id, url, normalized_url, created_at, updated_at";
    std::string marks = "?, ?, ?, ?, ?, ?";
    std::vector<Value> values{Value(id),
                              Value(scan),
                              Value(url),
                              Value(url),
                              Value("2026-01-01T00:00:00+00:00"),
                              Value("2026-01-01T00:00:00+00:00")};
    for (const Column& c : chosen) {
      names += std::string(", ") + c.name;
      marks += ", ?";
      values.push_back(c.value);
    }
    // Column names are joined into the text because a placeholder can stand for a value but not
    // for a name.
    expect_ok(db().execute("INSERT INTO urls (" + names + ") VALUES (" + marks + ")", values));
    return id;
  }
  // Reads project "p1". An ASSERT cannot be used in a function that returns a value, so a missing
  // result is recorded as a failure and an empty one is returned, which lets the test go on
  // without reading an empty optional.
  UrlOverviewInsights insights() {
    auto built = expect_ok(results::build_url_overview_insights(db(), "p1"));
    EXPECT_TRUE(built.has_value());
    return built.value_or(UrlOverviewInsights{});
  }
  // Turns the list into a map by name, so a test can ask for one view without depending on its
  // position. The order is checked by the test that compares the JSON.
  static Counts views(const UrlOverviewInsights& in) {
    Counts out;
    for (const auto& v : in.views) out[std::string(v.view_id)] = v.count;
    return out;
  }
  static Counts cards(const UrlOverviewInsights& in) {
    Counts out;
    for (const auto& c : in.insights) out[std::string(c.id)] = c.count;
    return out;
  }
  // The names with a count of 1 (each case holds one page).
  static std::set<std::string> hit(const Counts& counts) {
    // Zero counts are left out, so comparing the set checks both that the expected names were
    // counted and that no other name was.
    std::set<std::string> out;
    for (const auto& [name, count] : counts)
      if (count > 0) out.insert(name);
    return out;
  }
  // Raised by newest_scan before use, so the first scan is number 1.
  int scans_ = 0;
};

// A project whose single scan is a recrawl and a project that does not exist get the same answer.
// Neither is an error: the two panels give an empty optional and the segments an empty list.
TEST_F(UrlOverviewTest, PanelsAnswerNothingWithoutAFullScan) {
  storage::testing::insert_project(db(), "p2");
  add_scan({.id = "r1",
            .created_at = "2026-05-01T00:00:00+00:00",
            .scan_kind = "selected_recrawl",
            .project_id = "p2"});
  for (const std::string project : {"p2", "no-such-project"}) {
    EXPECT_FALSE(expect_ok(results::build_url_overview_insights(db(), project)).has_value()) << project;
    EXPECT_FALSE(expect_ok(results::build_url_quality_matrix(db(), project)).has_value()) << project;
    EXPECT_TRUE(expect_ok(results::list_url_segments(db(), project)).empty()) << project;
  }
  EXPECT_EQ(results::serialize_url_segments({}), "[]");
}

// The recrawl holds no page, so choosing it would show up twice, in the scan id and in a count of
// 0 where 1 is expected.
TEST_F(UrlOverviewTest, NewerRecrawlNeverReplacesTheFullScan) {
  healthy_page("s2", "/a");
  add_scan({.id = "r1", .created_at = "2026-05-01T00:00:00+00:00", .scan_kind = "selected_recrawl"});
  const auto built = insights();
  EXPECT_EQ(built.scan_id, "s2");
  EXPECT_EQ(views(built)["all_urls"], 1);
}

// The scan has a row, but an image is not an HTML page, so even all_urls stays at 0. Views and
// cards are listed all the same, which means a reader of the JSON need not handle absent names.
TEST_F(UrlOverviewTest, EmptyScanGivesEveryViewAndCardAtZero) {
  add_page("s2", "/logo.png", {{"content_type", "image/png"}});
  const auto built = insights();
  // Comparing the whole text fixes the order of the twelve views and eight cards, the key names,
  // and the tone and view that each card carries.
  EXPECT_EQ(
      results::serialize_url_overview_insights(built),
      "{\"scanId\":\"s2\",\"views\":[{\"viewId\":\"all_urls\",\"count\":0},{\"viewId\":\"indexable\","
      "\"count\":0},"
      "{\"viewId\":\"non_indexable\",\"count\":0},{\"viewId\":\"http_errors\",\"count\":0},"
      "{\"viewId\":\"redirects\",\"count\":0},{\"viewId\":\"sitemap_conflicts\",\"count\":0},"
      "{\"viewId\":\"low_internal_links\",\"count\":0},{\"viewId\":\"deep_pages\",\"count\":0},"
      "{\"viewId\":\"thin_content\",\"count\":0},{\"viewId\":\"render_required\",\"count\":0},"
      "{\"viewId\":\"heavy_pages\",\"count\":0},{\"viewId\":\"has_issues\",\"count\":0}],\"insights\":["
      "{\"id\":\"indexable_not_in_sitemap\",\"count\":0,\"tone\":\"warning\",\"viewId\":\"sitemap_"
      "conflicts\"},"
      "{\"id\":\"sitemap_non_200\",\"count\":0,\"tone\":\"warning\",\"viewId\":\"sitemap_conflicts\"},"
      "{\"id\":\"deep_indexable_pages\",\"count\":0,\"tone\":\"notice\",\"viewId\":\"deep_pages\"},"
      "{\"id\":\"low_inlinks_indexable\",\"count\":0,\"tone\":\"warning\",\"viewId\":\"low_internal_links\"},"
      "{\"id\":\"canonicalized_candidates\",\"count\":0,\"tone\":\"notice\",\"viewId\":\"non_indexable\"},"
      "{\"id\":\"heavy_important_pages\",\"count\":0,\"tone\":\"notice\",\"viewId\":\"heavy_pages\"},"
      "{\"id\":\"thin_important_pages\",\"count\":0,\"tone\":\"warning\",\"viewId\":\"thin_content\"},"
      "{\"id\":\"render_risk\",\"count\":0,\"tone\":\"notice\",\"viewId\":\"render_required\"}]}");
}

// One page per case; the views and cards that must count it, and only those.
struct InsightCase {
  const char* name;
  // Changes to the healthy page, not a full row; an empty list is the healthy page itself.
  std::vector<Column> columns;
  // The exact set of views, so a page that slips into one more view fails as well.
  std::set<std::string> views;
  std::set<std::string> cards;
};

TEST_F(UrlOverviewTest, BoundariesAndCardsCountTheirPages) {
  const std::vector<InsightCase> cases = {
      {"healthy", {}, {"all_urls", "indexable"}, {}},
      {"no status in sitemap",
       {{"status_code", Value()}},
       {"all_urls", "http_errors", "sitemap_conflicts"},
       {"sitemap_non_200"}},
      {"indexable not in sitemap",
       {{"found_in_sitemap", 0}},
       {"all_urls", "indexable", "sitemap_conflicts"},
       {"indexable_not_in_sitemap"}},
      {"sitemap noindex 200",
       {{"indexability_status", "noindex"}},
       {"all_urls", "sitemap_conflicts", "non_indexable"},
       {}},
      {"canonicalized 2xx",
       {{"indexability_status", "canonicalized"}},
       {"all_urls", "sitemap_conflicts", "non_indexable"},
       {"canonicalized_candidates"}},
      {"canonicalized 404",
       {{"indexability_status", "canonicalized"}, {"status_code", 404}},
       {"all_urls", "sitemap_conflicts", "non_indexable", "http_errors"},
       {"sitemap_non_200"}},
      {"299 words",
       {{"word_count", 299}},
       {"all_urls", "indexable", "thin_content"},
       {"thin_important_pages"}},
      {"300 words ratio 0.05",
       {{"word_count", 300}, {"text_to_code_ratio", 0.05}},
       {"all_urls", "indexable"},
       {}},
      {"thin 404",
       {{"word_count", 10}, {"status_code", 404}},
       {"all_urls", "http_errors", "sitemap_conflicts"},
       {"sitemap_non_200"}},
      {"1 MiB",
       {{"resource_total_size", 1048576}},
       {"all_urls", "indexable", "heavy_pages"},
       {"heavy_important_pages"}},
      {"1 MiB less one", {{"resource_total_size", 1048575}}, {"all_urls", "indexable"}, {}},
      {"heavy 404",
       {{"resource_total_size", 2000000}, {"status_code", 404}},
       {"all_urls", "heavy_pages", "http_errors", "sitemap_conflicts"},
       {"sitemap_non_200"}},
      {"1 inlink",
       {{"inlinks_count", 1}},
       {"all_urls", "indexable", "low_internal_links"},
       {"low_inlinks_indexable"}},
      {"0 inlinks",
       {{"inlinks_count", 0}},
       {"all_urls", "indexable", "low_internal_links"},
       {"low_inlinks_indexable"}},
      {"2 inlinks", {{"inlinks_count", 2}}, {"all_urls", "indexable"}, {}},
      {"depth 4", {{"depth", 4}}, {"all_urls", "indexable", "deep_pages"}, {"deep_indexable_pages"}},
      {"depth 3", {{"depth", 3}}, {"all_urls", "indexable"}, {}},
      {"render", {{"render_required", 1}}, {"all_urls", "indexable", "render_required"}, {"render_risk"}},
      {"redirect",
       {{"status_code", 301}, {"indexability_status", "redirected"}, {"indexable", 0}},
       {"all_urls", "redirects", "non_indexable", "sitemap_conflicts"},
       {"sitemap_non_200"}},
      // A page that was not read has no text, links or indexability anyone knows: neither thin nor
      // indexable nor excluded, and no conflict with the sitemap that lists it.
      {"unread",
       {{"parse_skip_reason", "parse_failed"},
        {"indexability_status", "unknown"},
        {"indexable", 0},
        {"word_count", 0},
        {"text_to_code_ratio", 0.0},
        {"inlinks_count", 0},
        {"depth", 5}},
       {"all_urls"},
       {}},
      {"unread, not in sitemap",
       {{"parse_skip_reason", "parse_time_limit"},
        {"indexability_status", "unknown"},
        {"indexable", 0},
        {"word_count", 0},
        {"found_in_sitemap", 0}},
       {"all_urls"},
       {}},
      // Rows stored before the unknown status kept "indexable"; they count as unread all the same.
      {"unread, stored as indexable",
       {{"parse_skip_reason", "parse_memory_limit"}, {"word_count", 0}, {"inlinks_count", 0}, {"depth", 5}},
       {"all_urls"},
       {}},
      {"unread with a noindex header",
       {{"parse_skip_reason", "parse_failed"},
        {"indexability_status", "noindex"},
        {"indexable", 0},
        {"word_count", 0}},
       {"all_urls", "sitemap_conflicts", "non_indexable"},
       {}},
  };
  for (const InsightCase& c : cases) {
    // A newer scan for each case hides the pages of the cases before it. In a shared scan their
    // views would add up and the sets would no longer describe one page.
    const std::string scan = newest_scan();
    std::vector<Column> all(kHealthy);
    all.insert(all.end(), c.columns.begin(), c.columns.end());
    add_page_columns(scan, "/page", all);
    const auto built = insights();
    // Confirms that the panel moved on to this case's scan before its counts are judged.
    EXPECT_EQ(built.scan_id, scan) << c.name;
    EXPECT_EQ(hit(views(built)), c.views) << c.name;
    EXPECT_EQ(hit(cards(built)), c.cards) << c.name;
  }
}

// Three issues are stored, but one belongs to the whole scan and one to a page of another scan.
// That leaves a single page of the newest scan, and "/b" shows that a page without an issue is not
// counted.
TEST_F(UrlOverviewTest, PageWithAnIssueCountsInHasIssues) {
  const std::string scan = newest_scan();
  const std::string page = healthy_page(scan, "/a");
  healthy_page(scan, "/b");
  add_issue({.scan_id = scan, .url_id = page});
  add_issue({.scan_id = scan});  // of the whole scan: no page
  add_issue({.scan_id = "s1", .url_id = healthy_page("s1", "/c")});
  EXPECT_EQ(views(insights())["has_issues"], 1);
}

// Each smart view counts exactly what the URL table lists under it.
TEST_F(UrlOverviewTest, EveryViewCountEqualsTheTableTotal) {
  // The pages share one scan, so most views hold several pages or leave several out, and a
  // condition that differs between panel and table changes a total.
  const std::string scan = newest_scan();
  int k = 0;
  for (const std::vector<Column>& more :
       std::vector<std::vector<Column>>{{},
                                        {{"status_code", Value()}},
                                        {{"found_in_sitemap", 0}},
                                        {{"indexability_status", "noindex"}},
                                        {{"indexability_status", "canonicalized"}, {"status_code", 404}},
                                        {{"word_count", 10}},
                                        {{"resource_total_size", 2000000}},
                                        {{"inlinks_count", 0}},
                                        {{"depth", 6}},
                                        {{"render_required", 1}},
                                        {{"redirect_chain_length", 2}},
                                        {{"redirect_loop", 1}, {"status_code", 500}},
                                        {{"indexable", 0}},
                                        {{"text_to_code_ratio", 0.01}},
                                        {{"status_code", 302}}}) {
    // The running number keeps the addresses distinct.
    healthy_page(scan, "/p" + std::to_string(k++), more);
  }
  add_issue({.scan_id = scan, .url_id = healthy_page(scan, "/with-issue")});
  // A stylesheet must be left out on both sides, by the panel and by the table alike.
  add_page(scan, "/style.css", {{"content_type", "text/css"}});
  const auto built = insights();
  const Counts counts = views(built);
  EXPECT_EQ(counts.at("all_urls"), list({.scan_id = scan}).total);
  // Going through the condition table brings a newly added view into the comparison without a
  // change here. all_urls has no condition and is compared separately above.
  for (const results::NamedCondition& view : results::url_smart_view_conditions()) {
    // Stops the test if the view is missing, since at() below would otherwise throw.
    ASSERT_TRUE(counts.contains(std::string(view.name))) << view.name;
    EXPECT_EQ(counts.at(std::string(view.name)),
              list({.scan_id = scan, .smart_view_id = std::string(view.name)}).total)
        << view.name;
  }
  // The cards that show a view's own count.
  const Counts card = cards(built);
  // These four cards repeat a view's count. The heavy card is not among them, because its view
  // also holds pages that the card leaves out, such as a heavy 404.
  EXPECT_EQ(card.at("deep_indexable_pages"), counts.at("deep_pages"));
  EXPECT_EQ(card.at("low_inlinks_indexable"), counts.at("low_internal_links"));
  EXPECT_EQ(card.at("thin_important_pages"), counts.at("thin_content"));
  EXPECT_EQ(card.at("render_risk"), counts.at("render_required"));
}

// The status codes sit at the edges of the groups: 299 is still 2xx and 399 still 3xx, 400 and 499
// are both 4xx, and 600 counts as 5xx. 100, 199 and a missing code go to "error". A row with no
// indexability status given lands under "indexable", and a status the matrix does not know goes to
// "other" and is not lost.
TEST_F(UrlOverviewTest, MatrixPlacesEveryPageInOneCell) {
  const std::string scan = newest_scan();
  for (const std::vector<Column>& page :
       std::vector<std::vector<Column>>{{{"status_code", 200}},
                                        {{"status_code", 299}, {"indexability_status", "noindex"}},
                                        {{"status_code", 301}, {"indexability_status", "redirected"}},
                                        {{"status_code", 399}},
                                        {{"status_code", 400}},
                                        {{"status_code", 499}, {"indexability_status", "canonicalized"}},
                                        {{"status_code", 500}},
                                        {{"status_code", 600}, {"indexability_status", "redirect_loop"}},
                                        {{"status_code", 100}},
                                        {{"status_code", 199}},
                                        {{"status_code", Value()}},
                                        // Not read: unknown, unless its fetch decided.
                                        {{"status_code", 500},
                                         {"parse_skip_reason", "parse_failed"},
                                         {"indexability_status", "unknown"}},
                                        {{"status_code", 200},
                                         {"parse_skip_reason", "parse_time_limit"},
                                         {"indexability_status", "unknown"}},
                                        {{"status_code", 200},
                                         {"parse_skip_reason", "parse_failed"},
                                         {"indexability_status", "noindex"}},
                                        {{"status_code", 404}, {"indexability_status", "some_new_status"}}}) {
    // The scan counter doubles as a page number here. This cannot disturb the scan dates, because
    // no further scan is added in this test.
    add_page_columns(scan, "/p" + std::to_string(scans_++), std::vector<Column>(page));
  }
  add_page(scan, "/logo.svg", {{"content_type", "image/svg+xml"}});
  auto built = expect_ok(results::build_url_quality_matrix(db(), "p1"));
  // Must stop the test on failure, since the optional is dereferenced next.
  ASSERT_TRUE(built.has_value());
  const UrlQualityMatrix& m = *built;
  EXPECT_EQ(m.scan_id, scan);
  std::map<std::pair<std::string, std::string>, std::int64_t> cells;
  std::vector<std::string> groups;
  std::int64_t sum = 0;
  for (const auto& row : m.rows) {
    groups.emplace_back(row.http_group);
    ASSERT_EQ(row.cells.size(), 7u);
    std::vector<std::string> statuses;
    for (const auto& cell : row.cells) {
      // The group is stored in the row and again in each of its cells, so the two must agree.
      EXPECT_EQ(cell.http_group, row.http_group);
      statuses.emplace_back(cell.indexability_status);
      cells[{std::string(cell.http_group), std::string(cell.indexability_status)}] = cell.count;
      // The sum is taken from the cells as they are listed, not from the map, so a cell listed
      // twice would be added twice.
      sum += cell.count;
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"indexable", "noindex", "canonicalized", "redirected",
                                                  "redirect_loop", "unknown", "other"}));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"2xx", "3xx", "4xx", "5xx", "error"}));
  // Every HTML page of the scan once, the pages not read among them.
  EXPECT_EQ(sum, views(insights())["all_urls"]);
  EXPECT_EQ(sum, 15);
  using P = std::pair<std::string, std::string>;
  // The twelve cells checked from here on add up to 15, the total above, so the other 23 of the 35
  // cells must be 0. The two noindex pages are the one with status 299 and the unread one whose
  // fetch had already decided.
  EXPECT_EQ(cells[P("2xx", "indexable")], 1);
  EXPECT_EQ(cells[P("2xx", "noindex")], 2);
  EXPECT_EQ(cells[P("2xx", "unknown")], 1);
  EXPECT_EQ(cells[P("5xx", "unknown")], 1);
  EXPECT_EQ(cells[P("4xx", "other")], 1);
  EXPECT_EQ(cells[P("3xx", "redirected")], 1);
  EXPECT_EQ(cells[P("3xx", "indexable")], 1);
  EXPECT_EQ(cells[P("4xx", "indexable")], 1);
  EXPECT_EQ(cells[P("4xx", "canonicalized")], 1);
  EXPECT_EQ(cells[P("5xx", "indexable")], 1);
  EXPECT_EQ(cells[P("5xx", "redirect_loop")], 1);
  EXPECT_EQ(cells[P("error", "indexable")], 3);
  const std::string json = results::serialize_url_quality_matrix(m);
  // rfind from position 0 can match at the start alone, so this compares the beginning of the JSON
  // and leaves the rest open.
  EXPECT_EQ(
      json.rfind(
          "{\"scanId\":\"" + scan +
              "\",\"rows\":[{\"httpGroup\":\"2xx\",\"cells\":[{\"httpGroup\":\"2xx\",\"indexabilityStatus\":"
              "\"indexable\",\"count\":1},",
          0),
      0u);
}

TEST_F(UrlOverviewTest, EmptyMatrixHoldsAllThirtyFiveCellsAtZero) {
  // A full scan without pages still gives a matrix. An empty optional is the answer for a project
  // without a full scan.
  const std::string scan = newest_scan();
  const auto built = expect_ok(results::build_url_quality_matrix(db(), "p1"));
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->rows.size(), 5u);
  for (const auto& row : built->rows) {
    // The sizes are asserted because a loop over missing rows or cells would check nothing and
    // pass.
    ASSERT_EQ(row.cells.size(), 7u);
    for (const auto& cell : row.cells) EXPECT_EQ(cell.count, 0);
  }
}

// The order of the arithmetic is part of the result. 1 of 8 is exactly 12.5 and rounds up to 13.
// For 29 of 200 the quotient 0.145 has no exact double, and times 100 it falls just under 14.5,
// giving 14; multiplying before dividing would give 15. 0 of 0 is 0, so the division must be
// skipped for an empty segment.
TEST(UrlSegmentCoverage, RoundsTheQuotientHalfAwayFromZero) {
  struct Case {
    std::int64_t in, pages, percent;
  };
  for (const Case c : {Case{0, 5, 0},
                       {5, 5, 100},
                       {1, 8, 13},
                       {1, 3, 33},
                       {2, 3, 67},
                       {29, 200, 14},
                       {1, 1, 100},
                       {0, 0, 0}}) {
    EXPECT_EQ(results::sitemap_coverage_percent(c.in, c.pages), c.percent) << c.in << " of " << c.pages;
  }
}

// The flags count when they are exactly 1. Page b has indexable 2 and c has 0, so a alone is
// indexable. In the sitemap a has 0 and c has 2, so b alone is covered: 1 of 3 gives 33 percent.
TEST_F(UrlOverviewTest, SegmentsFoldPagesAndIssues) {
  const std::string scan = newest_scan();
  healthy_page(scan, "/blog/a",
               {{"depth", 1}, {"url_depth", 2}, {"inlinks_count", 3}, {"found_in_sitemap", 0}});
  const std::string b =
      healthy_page(scan, "/blog/b", {{"depth", 2}, {"indexable", 2}, {"resource_total_size", 10}});
  const std::string c =
      healthy_page(scan, "/blog/c", {{"depth", 2}, {"indexable", 0}, {"found_in_sitemap", 2}});
  healthy_page(scan, "/", {{"depth", 3}});
  add_page_columns(scan, "", {{"status_code", 200}});  // "https://site.localhost" parses: Homepage too
  // Page b gets a critical issue and one with an unknown severity, which enters the issue count
  // but none of the three severity counts. The notice on page c counts although it is marked
  // fixed, so the segment has 3 issues, 1 critical and 1 notice.
  add_issue({.scan_id = scan, .url_id = b, .severity = "critical"});
  add_issue({.scan_id = scan, .url_id = b, .severity = "odd"});
  add_issue({.scan_id = scan, .url_id = c, .severity = "notice", .issue_status = "fixed"});
  add_issue({.scan_id = scan, .severity = "critical"});  // the whole scan's: no page
  // Lies under /blog/ but is no HTML page, so the segment stays at three pages.
  add_page(scan, "/blog/x.jpg", {{"content_type", "image/jpeg"}});
  const auto segments = expect_ok(results::list_url_segments(db(), "p1"));
  ASSERT_EQ(segments.size(), 2u);
  const SegmentSummary& blog = segments[0];
  EXPECT_EQ(blog.segment, "/blog/");
  // The label doubles as the prefix, ready to be used as the url_prefix of a list query.
  EXPECT_EQ(blog.url_prefix, std::optional<std::string>("/blog/"));
  EXPECT_EQ(blog.total_urls, 3);
  EXPECT_EQ(blog.indexable_urls, 1);
  EXPECT_EQ(blog.non_indexable_urls, 2);
  EXPECT_EQ(blog.issue_count, 3);
  EXPECT_EQ(blog.critical_count, 1);
  EXPECT_EQ(blog.warning_count, 0);
  EXPECT_EQ(blog.notice_count, 1);
  EXPECT_EQ(blog.sitemap_coverage_percent, 33);
  const SegmentSummary& home = segments[1];
  EXPECT_EQ(home.segment, "Homepage");
  // The homepage has a label but no prefix, in line with the URL filter, which adds no clause for
  // "Homepage".
  EXPECT_EQ(home.url_prefix, std::nullopt);
  EXPECT_EQ(home.total_urls, 2);
  const std::string json = results::serialize_url_segments(segments);
  // The depths 1, 2 and 2 add up to 5, and 5 / 3 is printed with the digits a double needs to be
  // read back unchanged.
  EXPECT_NE(json.find("\"avgCrawlDepth\":1.6666666666666667,\"avgUrlDepth\":"), std::string::npos) << json;
  // Only page b has a size. The other two count as 0 and stay in the divisor, so the average is 10
  // / 3 and not 10.
  EXPECT_NE(json.find("\"avgResourceSize\":3.3333333333333335"), std::string::npos) << json;
  EXPECT_EQ(
      json.rfind("[{\"segment\":\"/blog/\",\"urlPrefix\":\"/blog/\",\"totalUrls\":3,\"indexableUrls\":1,"
                 "\"nonIndexableUrls\":2,\"issueCount\":3,\"criticalCount\":1,\"warningCount\":0,"
                 "\"noticeCount\":1,",
                 0),
      0u)
      << json;
}

TEST_F(UrlOverviewTest, OnePageSegmentDividesByOne) {
  const std::string scan = newest_scan();
  healthy_page(scan, "/only", {{"depth", 3}});
  add_page_columns(scan, "/", {});
  // The pattern matches the address that ends in a slash and leaves "/only" alone. The url column
  // keeps a valid address, so the label "Other" further down shows that the segment is taken from
  // normalized_url.
  expect_ok(db().execute("UPDATE urls SET normalized_url = 'not a url' WHERE scan_id = ? AND url LIKE '%/'",
                         {Value(scan)}));
  const auto segments = expect_ok(results::list_url_segments(db(), "p1"));
  ASSERT_EQ(segments.size(), 2u);
  // With one page and no issue on either side, the label decides the order, and "/" sorts before
  // "O".
  EXPECT_EQ(segments[0].segment, "/only/");
  EXPECT_EQ(segments[0].avg_crawl_depth, 3.0);
  EXPECT_EQ(segments[1].segment, "Other");
  EXPECT_EQ(segments[1].url_prefix, std::nullopt);
  // A whole average keeps its decimal point in the JSON, so the field reads as 3.0 and not as 3.
  EXPECT_NE(results::serialize_url_segments(segments).find("\"avgCrawlDepth\":3.0"), std::string::npos);
}

TEST_F(UrlOverviewTest, ThirteenSegmentsGiveTheTwelveFirstInSegmentOrder) {
  const std::string scan = newest_scan();
  // /s00/ .. /s12/ with one page each; /s12/ gets a second page and /s05/ an issue.
  for (int k = 0; k < 13; ++k)
    healthy_page(scan, "/s" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "/x");
  // Added after the other segments' first pages, so /s12/ can reach the result only if the list is
  // sorted before it is cut to twelve.
  healthy_page(scan, "/s12/y");
  add_issue({.scan_id = scan, .url_id = healthy_page(scan, "/s05/z")});
  const auto segments = expect_ok(results::list_url_segments(db(), "p1"));
  ASSERT_EQ(segments.size(), 12u);
  std::vector<std::string> labels;
  for (const auto& s : segments) labels.push_back(s.segment);
  // /s05/ and /s12/ lead with two pages each, and /s05/ also has the issue. The rest have one page
  // and follow by label, so /s11/ is the thirteenth and drops out.
  EXPECT_EQ(labels, (std::vector<std::string>{"/s05/", "/s12/", "/s00/", "/s01/", "/s02/", "/s03/", "/s04/",
                                              "/s06/", "/s07/", "/s08/", "/s09/", "/s10/"}));
}

}  // namespace
}  // namespace veldcrawl::commands::testing
