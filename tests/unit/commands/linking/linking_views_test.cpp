// Settings, scans, the page list and details, sections, the summary, relations and donors over a
// small stored scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "commands/linking/donor_recommendations.hpp"
#include "commands/linking/link_relations.hpp"
#include "commands/linking/linking_scans.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/linking_summary.hpp"
#include "commands/linking/page_commands.hpp"
#include "commands/linking/page_figures.hpp"
#include "commands/linking/page_stream.hpp"
#include "commands/linking/section_health.hpp"
#include "commands/results/url_filters.hpp"
#include "linking_test_support.hpp"

namespace veldcrawl::commands::linking {
namespace {

using storage::Value;
using storage::testing::expect_ok;
using testing::Link;
using testing::Page;

// ---- settings and priorities -----------------------------------------------------------------

class LinkingSettingsTest : public testing::LinkingDatabase {};

TEST_F(LinkingSettingsTest, DefaultsClampsAndOneRowPerProject) {
  auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
  EXPECT_EQ(settings.min_contextual_donors, 2);
  EXPECT_EQ(settings.max_recommended_depth, 3);
  EXPECT_EQ(codecs::serialize_linking_settings(settings), R"({"minContextualDonors":2,"maxRecommendedDepth":3})");
  const std::pair<std::int64_t, std::int64_t> sent[] = {{0, 0}, {1000, 50}, {-5, 7}};
  const std::pair<std::int64_t, std::int64_t> stored[] = {{1, 1}, {100, 20}, {1, 7}};
  for (int k = 0; k < 3; ++k) {
    auto answered = expect_ok(update_internal_linking_settings(db(), {"p1", sent[k].first, sent[k].second}));
    EXPECT_EQ(answered.min_contextual_donors, stored[k].first);
    EXPECT_EQ(answered.max_recommended_depth, stored[k].second);
    auto loaded = expect_ok(load_internal_linking_settings(db(), "p1"));
    EXPECT_EQ(loaded.min_contextual_donors, stored[k].first);
    EXPECT_EQ(loaded.max_recommended_depth, stored[k].second);
  }
  EXPECT_EQ(count("SELECT COUNT(*) n FROM internal_linking_settings"), 1);
  // A project that does not exist: reading answers the defaults, writing fails on the foreign key.
  EXPECT_EQ(expect_ok(load_internal_linking_settings(db(), "nope")).min_contextual_donors, 2);
  EXPECT_FALSE(update_internal_linking_settings(db(), {"nope", 3, 3}).ok());
}

TEST_F(LinkingSettingsTest, PrioritiesAreExactNames) {
  for (const char* refused : {"Key", "KEY", " key", ""}) {
    auto result = update_internal_linking_priority(db(), {"p1", "https://site.localhost/a", refused});
    ASSERT_FALSE(result.ok()) << refused;
    EXPECT_EQ(result.error(), "Invalid linking priority");
  }
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/a", "important"}));
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/a", "key"}));
  EXPECT_EQ(count("SELECT COUNT(*) n FROM internal_linking_priorities WHERE priority='key'"), 1);
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/a", "normal"}));
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/a", "normal"}));
  EXPECT_EQ(count("SELECT COUNT(*) n FROM internal_linking_priorities"), 0);
}

// ---- scans and the pair ----------------------------------------------------------------------

class LinkingScansTest : public testing::LinkingDatabase {
 protected:
  std::optional<LinkingScanPair> pair(std::optional<std::string> scan, std::optional<std::string> baseline) {
    return expect_ok(resolve_linking_scan_pair(db(), "p1", scan, baseline));
  }
  std::string failure(std::optional<std::string> scan, std::optional<std::string> baseline) {
    auto result = resolve_linking_scan_pair(db(), "p1", scan, baseline);
    EXPECT_FALSE(result.ok());
    return result.ok() ? "" : result.error();
  }
};

TEST_F(LinkingScansTest, DefaultsAndGivenIds) {
  EXPECT_EQ(pair(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(pair(std::string("A"), std::nullopt), std::nullopt);
  add_scan("C", "2026-01-01T00:00:00Z");
  add_scan("A", "2026-01-03T00:00:00Z");
  add_scan("B", std::nullopt, "completed", "full", "2026-01-02T00:00:00Z");
  add_scan("R", "2026-01-09T00:00:00Z", "completed", "selected_recrawl");
  add_scan("X", "2026-01-09T00:00:00Z", "running");
  EXPECT_EQ(pair(std::nullopt, std::nullopt), (LinkingScanPair{"A", "B"}));
  EXPECT_EQ(pair(std::string("B"), std::nullopt), (LinkingScanPair{"B", "C"}));
  EXPECT_EQ(pair(std::string("C"), std::nullopt), (LinkingScanPair{"C", std::nullopt}));
  EXPECT_EQ(pair(std::string("C"), std::string("A")), (LinkingScanPair{"C", "A"}));
  EXPECT_EQ(pair(std::string("B"), std::string("B")), (LinkingScanPair{"B", "B"}));
  EXPECT_EQ(failure(std::string("R"), std::nullopt), "Scan does not belong to project");
  EXPECT_EQ(failure(std::string(""), std::string("R")), "Scan does not belong to project");
  EXPECT_EQ(failure(std::string("A"), std::string("X")), "Baseline scan does not belong to project");

  const auto scans = expect_ok(list_internal_linking_scans(db(), "p1"));
  EXPECT_EQ(serialize_linking_scans(scans),
            R"([{"scanId":"A","finishedAt":"2026-01-03T00:00:00Z","totalCrawled":7},)"
            R"({"scanId":"B","finishedAt":null,"totalCrawled":7},)"
            R"({"scanId":"C","finishedAt":"2026-01-01T00:00:00Z","totalCrawled":7}])");
  EXPECT_TRUE(expect_ok(list_internal_linking_scans(db(), "nope")).empty());
}

TEST_F(LinkingScansTest, OnlyTheTwentyNewestAreCandidatesAndTiesGoByID) {
  for (int k = 1; k <= 25; ++k) {  // s01 newest ... s25 oldest, finished on March 25 ... 1
    const std::string two = (k < 10 ? "0" : "") + std::to_string(k);
    const std::string day = (26 - k < 10 ? "0" : "") + std::to_string(26 - k);
    add_scan("s" + two, "2026-03-" + day + "T00:00:00Z");
  }
  EXPECT_EQ(expect_ok(list_internal_linking_scans(db(), "p1")).size(), 25u);
  EXPECT_EQ(pair(std::string("s20"), std::nullopt), (LinkingScanPair{"s20", std::nullopt}));
  EXPECT_EQ(failure(std::string("s21"), std::nullopt), "Scan does not belong to project");
  EXPECT_EQ(failure(std::string("s01"), std::string("s21")), "Baseline scan does not belong to project");
  // Two scans finished at the same moment come in id order.
  add_scan("t2", "2027-01-01T00:00:00Z");
  add_scan("t1", "2027-01-01T00:00:00Z");
  EXPECT_EQ(pair(std::nullopt, std::nullopt), (LinkingScanPair{"t1", "t2"}));
}

// ---- the stored scan of the page views -------------------------------------------------------

// Scan "cur" (newest) and "old" of project p1:
//   /        home, linked from /blog/x/, /blogging/ and /orphan/ (main), /about/ (nav), /misc/ (header)
//   /blog/x/ two contextual donors (home, /blogging/ by article): healthy
//   /blogging/ one contextual donor: weak; its title is "aXb"
//   /about/  linked only from home's footer: sitewide_only
//   /misc/   linked only with placement "unknown": weak
//   /orphan/ linked only nofollow: orphan
//   /deep/   two donors, depth 5: deep
//   /self/   links to itself: weak, not orphan
//   /end/    two donors, only a nofollow link out: dead_end
//   /new/    stored after the graph was built, so without a node: orphan
//   /file.pdf not HTML, never listed
class LinkingPagesTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    add_scan("old", "2026-01-01T00:00:00Z");
    add_scan("cur", "2026-01-02T00:00:00Z");
    home = add_page("cur", {.path = "/", .depth = 0, .title = "Home", .path_key = "/"});
    blog = add_page("cur", {.path = "/blog/x/", .title = "Blog X", .found_in_sitemap = 1, .path_key = "/blog/x/"});
    blogging = add_page("cur", {.path = "/blogging/", .title = "aXb", .path_key = "/blogging/"});
    about = add_page("cur", {.path = "/about/", .path_key = "/about/"});
    misc = add_page("cur", {.path = "/misc/", .path_key = "/misc/"});
    orphan = add_page("cur", {.path = "/orphan/", .path_key = "/orphan/"});
    deep = add_page("cur", {.path = "/deep/", .depth = 5, .path_key = "/deep/"});
    self = add_page("cur", {.path = "/self/", .path_key = "/self/"});
    end = add_page("cur", {.path = "/end/", .status_code = 404, .path_key = "/end/"});
    add_page("cur", {.path = "/file.pdf", .content_type = "application/pdf"});
    for (const auto& [from, to, placement, nofollow] :
         std::vector<std::tuple<std::string, std::string, std::string, bool>>{
             {home, "/blog/x/", "main", false},   {home, "/blogging/", "main", false},
             {home, "/about/", "footer", false},  {home, "/misc/", "unknown", false},
             {home, "/orphan/", "main", true},    {home, "/deep/", "main", false},
             {home, "/end/", "main", false},      {blog, "/", "main", false},
             {blog, "/deep/", "main", false},     {blog, "/end/", "article", false},
             {blogging, "/", "main", false},      {blogging, "/blog/x/", "article", false},
             {about, "/", "nav", false},          {misc, "/", "header", false},
             {orphan, "/", "main", false},        {self, "/self/", "main", false},
             {end, "/", "main", true},            {deep, "/", "main", false},
             {home, "/gone/", "main", false},     {home, "/", "main", false},
         }) {
      add_link("cur", {.from = from, .to_path = to, .placement = placement, .nofollow = nofollow});
    }
    build_graph("cur");
    fresh = add_page("cur", {.path = "/new/", .path_key = "/new/"});
    // The baseline: /blog/x/ had three contextual donors and depth 2.
    const std::string old_home = add_page("old", {.path = "/", .depth = 0});
    const std::string old_blog = add_page("old", {.path = "/blog/x/", .depth = 2});
    const std::string old_a = add_page("old", {.path = "/a/"});
    const std::string old_b = add_page("old", {.path = "/b/"});
    for (const std::string& from : {old_home, old_a, old_b}) add_link("old", {.from = from, .to_path = "/blog/x/"});
    add_link("old", {.from = old_blog, .to_path = "/"});
    build_graph("old");
  }

  LinkingPageListResult list(codecs::LinkingPageListQuery query) {
    query.project_id = "p1";
    return expect_ok(query_linking_pages(db(), query));
  }
  static std::map<std::string, std::string> diagnostics(const LinkingPageListResult& result) {
    std::map<std::string, std::string> by_path;
    for (const LinkingPageMetrics& page : result.items) by_path[page.url.substr(22)] = page.diagnostic;
    return by_path;
  }
  static std::vector<std::string> paths(const LinkingPageListResult& result) {
    std::vector<std::string> out;
    for (const LinkingPageMetrics& page : result.items) out.push_back(page.url.substr(22));
    return out;
  }

  std::string home, blog, blogging, about, misc, orphan, deep, self, end, fresh;
};

TEST_F(LinkingPagesTest, DiagnosticsCountsAndDeltas) {
  const LinkingPageListResult result = list({});
  EXPECT_EQ(result.scan_id, "cur");
  EXPECT_EQ(result.baseline_scan_id, "old");
  EXPECT_EQ(result.total, 10);
  EXPECT_EQ(result.limit, 50);
  const std::map<std::string, std::string> expected = {
      {"/", "healthy"},      {"/blog/x/", "healthy"}, {"/blogging/", "weak"}, {"/about/", "sitewide_only"},
      {"/misc/", "weak"},    {"/orphan/", "orphan"},  {"/deep/", "deep"},     {"/self/", "weak"},
      {"/end/", "dead_end"}, {"/new/", "orphan"},
  };
  EXPECT_EQ(diagnostics(result), expected);

  const auto page = [&](const std::string& path) {
    return *std::find_if(result.items.begin(), result.items.end(),
                         [&](const LinkingPageMetrics& p) { return p.url.substr(22) == path; });
  };
  const LinkingPageMetrics h = page("/");
  EXPECT_EQ(h.auto_priority, "key");
  EXPECT_EQ(h.contextual_inlinks, 5);  // blog, blogging, orphan, deep and home itself
  EXPECT_EQ(h.sitewide_inlinks, 2);
  EXPECT_EQ(h.total_inlinks, 8);       // the nofollow source /end/ counts here only
  EXPECT_EQ(h.outgoing_urls, 7);       // followed rows to pages of the scan, the self link included
  EXPECT_GT(h.pagerank, 0.0);
  const LinkingPageMetrics b = page("/blog/x/");
  EXPECT_EQ(b.auto_priority, "important");
  EXPECT_EQ(b.contextual_inlinks, 2);
  EXPECT_EQ(b.contextual_delta, -1);
  EXPECT_EQ(b.depth_delta, -1);
  EXPECT_EQ(page("/misc/").unknown_inlinks, 1);
  EXPECT_EQ(page("/orphan/").total_inlinks, 1);
  const LinkingPageMetrics n = page("/new/");
  EXPECT_EQ(n.outgoing_urls, 0);
  EXPECT_EQ(n.pagerank, 0.0);
  // A page new in the comparison has its own counts as deltas and no depth change.
  EXPECT_EQ(page("/deep/").contextual_delta, 2);
  EXPECT_EQ(page("/deep/").depth_delta, 0);

  // Without a baseline (the oldest scan chosen) every delta is the page's own figure.
  codecs::LinkingPageListQuery oldest;
  oldest.scan_id = "old";
  const LinkingPageListResult alone = list(oldest);
  EXPECT_EQ(alone.baseline_scan_id, std::nullopt);
  for (const LinkingPageMetrics& p : alone.items) {
    EXPECT_EQ(p.contextual_delta, p.contextual_inlinks);
    EXPECT_EQ(p.depth_delta, 0);
    EXPECT_EQ(p.pagerank_delta, p.pagerank);
  }
}

TEST_F(LinkingPagesTest, FiltersSortsAndPaging) {
  codecs::LinkingPageListQuery query;
  query.node_key = "blog";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/blog/x/"}));
  query.node_key = "  ";
  EXPECT_EQ(list(query).total, 10);  // pattern "/%"
  query.node_key = "/";
  EXPECT_EQ(list(query).total, 10);
  query = {};
  query.search = "AXB";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/blogging/"}));
  query.search = "a_b";  // the title is aXb: "_" stands for itself
  EXPECT_EQ(list(query).total, 0);
  query.search = "  ";
  EXPECT_EQ(list(query).total, 10);
  query = {};
  query.smart_view = "orphans";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/new/", "/orphan/"}));
  query.smart_view = "lost";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/blog/x/"}));
  query.smart_view = "url:";
  EXPECT_EQ(list(query).total, 0);
  query.smart_view = "url:" + deep;
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/deep/"}));
  query.smart_view = "important";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/", "/blog/x/"}));
  query = {};
  query.priority = "all";
  EXPECT_EQ(list(query).total, 0);
  query.priority = "key";
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/"}));
  // A stored priority takes the automatic one's place.
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/deep/", "key"}));
  EXPECT_EQ(paths(list(query)), (std::vector<std::string>{"/", "/deep/"}));

  query = {};
  query.sort_by = "depth";
  query.sort_direction = "DESC";
  EXPECT_EQ(paths(list(query)).back(), "/deep/");
  query.sort_direction = "desc";
  EXPECT_EQ(paths(list(query)).front(), "/deep/");
  query.sort_by = "bogus";
  query.sort_direction.reset();
  EXPECT_EQ(paths(list(query)).front(), "/");
  query = {};
  query.limit = 0;
  EXPECT_EQ(list(query).items.size(), 1u);
  EXPECT_EQ(list(query).limit, 1);
  query.limit = 1000;
  EXPECT_EQ(list(query).limit, 200);
  query.limit = 3;
  query.offset = 2;
  const LinkingPageListResult page = list(query);
  EXPECT_EQ(paths(page), (std::vector<std::string>{"/blog/x/", "/blogging/", "/deep/"}));
  EXPECT_EQ(page.total, 10);
  query.offset = 100;
  EXPECT_TRUE(list(query).items.empty());
  EXPECT_EQ(list(query).total, 10);
}

TEST_F(LinkingPagesTest, ScanPairErrors) {
  codecs::LinkingPageListQuery query;
  query.project_id = "p1";
  query.scan_id = "nope";
  EXPECT_EQ(query_linking_pages(db(), query).error(), "Scan does not belong to project");
  query.project_id = "other";
  EXPECT_EQ(query_linking_pages(db(), query).error(), "No completed scan");
}

TEST_F(LinkingPagesTest, AGraphNotReadyIsRebuiltOnce) {
  expect_ok(db().execute("UPDATE link_graph_meta SET status='building' WHERE scan_id='cur'"));
  EXPECT_EQ(list({}).total, 10);
  EXPECT_EQ(count("SELECT COUNT(*) n FROM link_graph_nodes WHERE scan_id='cur'"), 11);  // /new/ now has a node
  // The second call finds the graph ready: a node removed by hand stays removed.
  expect_ok(db().execute("DELETE FROM link_graph_nodes WHERE scan_id='cur' AND url_id=?", {Value(fresh)}));
  EXPECT_EQ(list({}).total, 10);
  EXPECT_EQ(count("SELECT COUNT(*) n FROM link_graph_nodes WHERE scan_id='cur'"), 10);
}

TEST_F(LinkingPagesTest, DetailsCountLinksAndExplain) {
  auto details = expect_ok(get_internal_linking_page(db(), {"p1", "cur", std::nullopt, orphan}));
  EXPECT_EQ(details.page.diagnostic, "orphan");
  EXPECT_EQ(details.incoming_urls, 1);
  EXPECT_EQ(details.follow_links, 0);
  EXPECT_EQ(details.nofollow_links, 1);
  EXPECT_EQ(details.explanation,
            "У страницы нет ни одного follow-донора. Добавьте внутренние ссылки с релевантных индексируемых "
            "страниц.");
  // /end/ links out only nofollow: a target in the reply's count, 0 in the page's own.
  details = expect_ok(get_internal_linking_page(db(), {"p1", "cur", std::nullopt, end}));
  EXPECT_EQ(details.outgoing_urls, 1);
  EXPECT_EQ(details.page.outgoing_urls, 0);
  details = expect_ok(get_internal_linking_page(db(), {"p1", "cur", std::nullopt, home}));
  EXPECT_EQ(details.incoming_urls, 8);
  EXPECT_EQ(details.follow_links, 7);
  EXPECT_EQ(details.nofollow_links, 1);
  EXPECT_EQ(details.outgoing_urls, 8);  // the seven pages it reaches followed, and /orphan/
  EXPECT_EQ(details.explanation, "Перелинковка страницы не содержит выраженных отклонений.");
  const std::string json = serialize_linking_page_details(details);
  EXPECT_TRUE(json.starts_with(R"({"page":{"urlId":"cur:/","url":"https://site.localhost/",)")) << json;
  EXPECT_NE(json.find(R"("incomingUrls":8,"outgoingUrls":8,"followLinks":7,"nofollowLinks":1,"explanation":)"),
            std::string::npos);
  for (const std::string& id : {std::string("nope"), std::string("cur:/file.pdf"), std::string("old:/")}) {
    auto missing = get_internal_linking_page(db(), {"p1", "cur", std::nullopt, id});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Page not found");
  }
}

// ---- the list in memory against the page statement ---------------------------------------

// The figures' look-up table: the first row kept under each text, every text found after the
// table grew (from no slots, and past each doubling), and texts that share a prefix, differ only
// past a NUL or are empty told apart; a text never added is not found.
TEST(RowsByText, FindsTheFirstRowOfEachTextAcrossGrowth) {
  std::deque<std::string> texts;
  for (int k = 0; k < 3000; ++k) texts.push_back("https://site.localhost/page-" + std::to_string(k) + "/");
  texts.push_back("");
  texts.push_back(std::string("a\0b", 3));
  texts.push_back(std::string("a\0c", 3));
  texts.push_back("a");
  for (const bool reserved : {false, true}) {
    RowsByText table;
    if (reserved) table.reserve(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) table.add(texts[k], static_cast<std::uint32_t>(k));
    // A second row of a text leaves the first in place.
    for (std::size_t k = 0; k < texts.size(); k += 7) table.add(texts[k], 99999);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      EXPECT_EQ(table.find(texts[k]), std::optional<std::uint32_t>(static_cast<std::uint32_t>(k))) << k;
    }
    EXPECT_EQ(table.find("https://site.localhost/page-3000/"), std::nullopt);
    EXPECT_EQ(table.find(std::string("a\0d", 3)), std::nullopt);
  }
  EXPECT_EQ(RowsByText().find("a"), std::nullopt);
}

// The Part's statement with the list's filters and order in SQL, read row by row: the oracle of
// the in-memory list.
class LinkingStatementTest : public LinkingPagesTest {
 protected:
  void SetUp() override {
    LinkingPagesTest::SetUp();
    // Rows that sort and match at the edges: no status, no title, a title with capitals and
    // non-ASCII letters, wildcards in the URL, a letter percent-encoded in the URL, no structure
    // row, a stored priority.
    add_page("cur", {.path = "/Upper_Case/", .title = "\xC3\x89t\xC3\xA9 BLOG", .status_code = std::nullopt,
                     .path_key = "/upper_case/"});
    add_page("cur", {.path = "/caf%C3%A9/", .path_key = "/caf%C3%A9/"});
    add_page("cur", {.path = "/50%25-off/", .title = std::nullopt, .found_in_sitemap = 1, .path_key = "/50%25-off/"});
    add_page("cur", {.path = "/blog/y/", .depth = 4, .status_code = 301});
    add_page("cur", {.path = "/blog/deeper/z/", .title = "", .path_key = "/blog/deeper/z/"});
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {home, "/Upper_Case/"}, {blog, "/blog/y/"}, {blogging, "/blog/y/"}, {home, "/blog/deeper/z/"}}) {
      add_link("cur", {.from = from, .to_path = to});
    }
    build_graph("cur");
    expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/misc/", "important"}));
    expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/orphan/", "key"}));
  }

  static std::string sort_column(const std::optional<std::string>& key) {
    static const std::map<std::string, std::string> columns = {
        {"status", "status_code"},
        {"depth", "crawl_depth"},
        {"priority", "CASE priority WHEN 'key' THEN 3 WHEN 'important' THEN 2 ELSE 1 END"},
        {"contextualInlinks", "contextual_inlinks"},
        {"sitewideInlinks", "sitewide_inlinks"},
        {"totalInlinks", "total_inlinks"},
        {"outgoingUrls", "outgoing_urls"},
        {"pagerank", "pagerank"},
        {"diagnostic", "diagnostic"},
        {"delta", "contextual_delta"},
    };
    const auto found = key ? columns.find(*key) : columns.end();
    return found == columns.end() ? "url" : found->second;
  }

  static std::string smart_condition(std::string_view view) {
    static const std::map<std::string, std::string, std::less<>> conditions = {
        {"weak", " AND diagnostic='weak'"},
        {"deep", " AND diagnostic='deep'"},
        {"orphans", " AND diagnostic='orphan'"},
        {"dead_ends", " AND diagnostic='dead_end'"},
        {"sitewide_only", " AND diagnostic='sitewide_only'"},
        {"lost", " AND contextual_delta<0"},
        {"gained", " AND contextual_delta>0"},
        {"important", " AND effective_priority IN ('important','key')"},
    };
    const auto found = conditions.find(view);
    return found == conditions.end() ? "" : found->second;
  }

  // Every row the statement selects for the query, in its order, as JSON; and its count.
  std::vector<std::string> statement_rows(codecs::LinkingPageListQuery query) {
    query.project_id = "p1";
    const auto pair = expect_ok(resolve_linking_scan_pair(db(), "p1", query.scan_id, query.baseline_scan_id));
    const std::optional<std::string> baseline = query.baseline_scan_id ? query.baseline_scan_id : pair->baseline_scan_id;
    const auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
    std::vector<Value> params = {Value("p1"), Value("p1"), Value(settings.min_contextual_donors),
                                 Value(settings.max_recommended_depth), Value("p1"), Value(baseline.value_or("")),
                                 Value(pair->current_scan_id)};
    std::string filters = " WHERE 1=1";
    if (const auto key = query.search ? base::search_key(*query.search) : std::nullopt) {
      filters += " AND (search_address_holds(?, url) OR search_text_holds(?, title))";
      params.emplace_back(key->folded);
      params.emplace_back(key->folded);
    }
    if (query.node_key && *query.node_key != "/") {
      const std::string key = normalize_section_path_key(*query.node_key);
      filters += " AND path_key >= ? AND path_key < ?";
      params.emplace_back(key);
      params.emplace_back(results::prefix_range_end(key).value());
    }
    if (query.priority) {
      filters += " AND effective_priority = ?";
      params.emplace_back(*query.priority);
    }
    if (query.smart_view) {
      filters += smart_condition(*query.smart_view);
      if (smart_condition(*query.smart_view).empty() && query.smart_view->starts_with("url:")) {
        filters += " AND url_id=?";
        params.emplace_back(std::string(strip_url_view_prefix(*query.smart_view)));
      }
    }
    const std::string direction = query.sort_direction && *query.sort_direction == "desc" ? "DESC" : "ASC";
    const auto rows = expect_ok(db().fetch_all("WITH metrics AS (" + linking_page_statement() +
                                                   ") SELECT * FROM metrics" + filters + " ORDER BY " +
                                                   sort_column(query.sort_by) + " " + direction + ", url ASC",
                                               params));
    std::vector<std::string> out;
    for (const storage::Row& row : rows) {
      std::string json;
      serialize_linking_page(expect_ok(read_linking_page_row(row)), json);
      out.push_back(std::move(json));
    }
    return out;
  }

  // The in-memory list, paged through 200 rows at a time, as JSON.
  std::vector<std::string> listed_rows(codecs::LinkingPageListQuery query) {
    std::vector<std::string> out;
    query.limit = 200;
    for (query.offset = 0;; query.offset = *query.offset + 200) {
      const LinkingPageListResult page = list(query);
      for (const LinkingPageMetrics& row : page.items) {
        std::string json;
        serialize_linking_page(row, json);
        out.push_back(std::move(json));
      }
      if (*query.offset + 200 >= page.total) {
        EXPECT_EQ(static_cast<std::int64_t>(out.size()), page.total);
        return out;
      }
    }
  }

  struct Case {
    std::string name;
    codecs::LinkingPageListQuery query;
  };

  // Every filter, sort key and direction, the scan pairs, and all filters at once.
  std::vector<Case> query_cases() const {
    std::vector<Case> cases;
    const auto add = [&](std::string name, auto&& set) {
      codecs::LinkingPageListQuery query;
      set(query);
      cases.push_back({std::move(name), std::move(query)});
    };
    add("default", [](auto&) {});
    for (const char* search :
         {"a_b", "BLOG", "%", "_", "\xC3\xA9", " blog ", "50%", "site.localhost/b%/", "nothing"}) {
      add(std::string("search ") + search, [&](auto& q) { q.search = search; });
    }
    for (const char* key : {"blog", "/blog/", "blog/deeper", "  ", "/", "upper_case", "/UPPER_CASE/", "x/"}) {
      add(std::string("section ") + key, [&](auto& q) { q.node_key = key; });
    }
    for (const char* priority : {"key", "important", "normal", "all", "KEY"}) {
      add(std::string("priority ") + priority, [&](auto& q) { q.priority = priority; });
    }
    for (const std::string& view :
         std::vector<std::string>{"weak", "deep", "orphans", "dead_ends", "sitewide_only", "lost", "gained",
                                  "important", "url:", "url:" + deep, "url:cur:/file.pdf", "Weak", "bogus"}) {
      add("view " + view, [&](auto& q) { q.smart_view = view; });
    }
    for (const char* key : {"url", "status", "depth", "priority", "contextualInlinks", "sitewideInlinks",
                            "totalInlinks", "outgoingUrls", "pagerank", "diagnostic", "delta", "bogus"}) {
      for (const char* direction : {"asc", "desc", "DESC"}) {
        add(std::string("sort ") + key + " " + direction, [&](auto& q) {
          q.sort_by = key;
          q.sort_direction = direction;
        });
      }
    }
    add("baseline given as the scan itself", [](auto& q) { q.baseline_scan_id = "cur"; });
    add("the old scan alone", [](auto& q) { q.scan_id = "old"; });
    add("the old scan against the new", [](auto& q) {
      q.scan_id = "old";
      q.baseline_scan_id = "cur";
      q.sort_by = "delta";
    });
    add("everything at once", [](auto& q) {
      q.search = "/";
      q.node_key = "blog";
      q.priority = "normal";
      q.smart_view = "weak";
      q.sort_by = "pagerank";
      q.sort_direction = "desc";
    });
    return cases;
  }

  // The rows the row-at-a-time pass hands on for the query, as JSON; none when it leaves the
  // query to the in-memory list.
  std::optional<std::vector<std::string>> streamed_rows(codecs::LinkingPageListQuery query) {
    query.project_id = "p1";
    std::vector<std::string> out;
    const bool streamed = expect_ok(stream_linking_pages(
        db(), query,
        [&](LinkingPageMetrics&& page) -> Result<void> {
          std::string json;
          serialize_linking_page(page, json);
          out.push_back(std::move(json));
          return base::ok();
        },
        KeptFigures::ignore));
    if (!streamed) {
      EXPECT_TRUE(out.empty());
      return std::nullopt;
    }
    return out;
  }

  // The rows the export's pass hands on, as JSON.
  std::vector<std::string> exported_rows(codecs::LinkingPageListQuery query) {
    query.project_id = "p1";
    std::vector<std::string> out;
    expect_ok(for_each_linking_page(db(), query, [&](LinkingPageMetrics&& page) -> Result<void> {
      std::string json;
      serialize_linking_page(page, json);
      out.push_back(std::move(json));
      return base::ok();
    }));
    return out;
  }

  void expect_same_answers(const codecs::LinkingPageListQuery& query, const std::string& name) {
    const std::vector<std::string> expected = statement_rows(query);
    EXPECT_EQ(listed_rows(query), expected) << name;
  }
};

TEST_F(LinkingStatementTest, FiltersAndSortsGiveTheStatementsRows) {
  const std::vector<Case> cases = query_cases();
  for (const Case& c : cases) expect_same_answers(c.query, c.name);

  // Other settings move pages between diagnostics; the answers stay the statement's.
  expect_ok(update_internal_linking_settings(db(), {"p1", 1, 0}));
  for (const Case& c : cases) expect_same_answers(c.query, "settings 1, 0: " + c.name);
}

// URLs that share long beginnings, that begin other URLs, or that differ only in case, past their
// first bytes or in bytes above ASCII are listed in the database's order of their bytes: ascending,
// descending and as the order within another column's equal values, in the list as in the export's
// row-at-a-time pass.
TEST_F(LinkingStatementTest, UrlsAreListedInTheDatabasesOrder) {
  const std::string shared = "/a-beginning-that-runs-past-thirty-two-bytes/";
  const std::vector<std::string> paths = {shared,
                                          shared + "x",
                                          shared + "x/",
                                          shared + "xy",
                                          shared + "x0",
                                          shared + "X",
                                          "/A" + shared.substr(2),
                                          shared.substr(0, 17),
                                          shared.substr(0, 16),
                                          shared + std::string(40, 'z'),
                                          shared + std::string(40, 'z') + "1",
                                          "/\xC3\xA9t\xC3\xA9/",
                                          "/\xC3\xA9t\xC3\xA9/\x7F"};
  for (const std::string& path : paths) add_page("cur", {.path = path, .depth = static_cast<std::int64_t>(path.size() % 3)});
  build_graph("cur");
  std::vector<Case> cases;
  for (const char* direction : {"asc", "desc"}) {
    for (const std::optional<std::string>& sort : {std::optional<std::string>(), std::optional<std::string>("depth"),
                                                  std::optional<std::string>("status")}) {
      codecs::LinkingPageListQuery query;
      query.sort_by = sort;
      query.sort_direction = direction;
      cases.push_back({sort.value_or("url") + " " + direction, query});
    }
  }
  for (const Case& c : cases) {
    expect_same_answers(c.query, c.name);
    EXPECT_EQ(streamed_rows(c.query), statement_rows(c.query)) << c.name;
  }
}

// The export's row-at-a-time pass gives the statement's rows for every query, while the kept link
// counts of the scan and of its baseline are those of their rows; otherwise it leaves the query to
// the in-memory list, which counts the links.
TEST_F(LinkingStatementTest, TheStreamedPassGivesTheStatementsRows) {
  const std::vector<Case> cases = query_cases();
  for (const Case& c : cases) EXPECT_EQ(streamed_rows(c.query), statement_rows(c.query)) << c.name;

  // A page stored after the scan's graph was built: its counts are not kept.
  add_page("cur", {.path = "/later/", .path_key = "/later/"});
  EXPECT_EQ(streamed_rows({}), std::nullopt);
  EXPECT_EQ(exported_rows({}), statement_rows({}));
  build_graph("cur");
  for (const Case& c : cases) EXPECT_EQ(streamed_rows(c.query), statement_rows(c.query)) << c.name;
  expect_ok(update_internal_linking_settings(db(), {"p1", 1, 0}));
  for (const Case& c : cases) {
    EXPECT_EQ(streamed_rows(c.query), statement_rows(c.query)) << "settings 1, 0: " << c.name;
  }

  // A row of the baseline stored after its graph: the baseline's counts are not kept for it.
  add_page("old", {.path = "/later/"});
  EXPECT_EQ(streamed_rows({}), std::nullopt);
  codecs::LinkingPageListQuery alone;
  alone.scan_id = "old";
  EXPECT_EQ(streamed_rows(alone), std::nullopt);
  codecs::LinkingPageListQuery without_baseline;
  without_baseline.baseline_scan_id = "cur";
  EXPECT_EQ(streamed_rows(without_baseline), statement_rows(without_baseline));
  EXPECT_EQ(exported_rows({}), statement_rows({}));

  // Kept counts that cannot be read as written are not taken either.
  build_graph("old");
  ASSERT_TRUE(streamed_rows({}));
  expect_ok(db().execute("UPDATE link_graph_page_figures SET row_count=row_count+1 WHERE scan_id='cur'"));
  EXPECT_EQ(streamed_rows({}), std::nullopt);
  EXPECT_EQ(exported_rows({}), statement_rows({}));
}

// Before a list call the export's pass reads the rows and keeps no figures; after one it answers
// from the figures the list kept. Both give the list's rows.
TEST_F(LinkingStatementTest, TheExportPassReadsRowsUnlessTheListKeptTheFigures) {
  build_graph("cur");
  codecs::LinkingPageListQuery query;
  query.sort_by = "pagerank";
  EXPECT_EQ(exported_rows(query), statement_rows(query));
  EXPECT_EQ(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  EXPECT_EQ(expect_ok(kept_scan_linking_figures(db(), "old")), nullptr);

  EXPECT_EQ(listed_rows(query), statement_rows(query));
  EXPECT_NE(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  EXPECT_NE(expect_ok(kept_scan_linking_figures(db(), "old")), nullptr);
  codecs::LinkingPageListQuery project;
  project.project_id = "p1";
  int streamed = 0;
  EXPECT_FALSE(expect_ok(stream_linking_pages(db(), project, [&](LinkingPageMetrics&&) -> Result<void> {
    ++streamed;
    return base::ok();
  })));
  EXPECT_EQ(streamed, 0);
  EXPECT_EQ(exported_rows(query), statement_rows(query));
}

TEST_F(LinkingStatementTest, KeptFiguresFollowTheScansRows) {
  const auto figures_of = [&](const std::string& path) {
    codecs::LinkingPageListQuery query;
    query.smart_view = "url:cur:" + path;
    const LinkingPageListResult result = list(query);
    EXPECT_EQ(result.items.size(), 1u) << path;
    return result.items.empty() ? LinkingPageMetrics{} : result.items.front();
  };
  EXPECT_EQ(figures_of("/about/").contextual_inlinks, 0);
  const auto first = expect_ok(scan_linking_figures(db(), "cur"));
  EXPECT_EQ(expect_ok(scan_linking_figures(db(), "cur")), first);  // kept while nothing changed

  // A link row alone changes nothing the stamp covers (links are written with their page): the
  // kept copy stands until the graph is built again.
  add_link("cur", {.from = blogging, .to_path = "/about/", .placement = "article"});
  EXPECT_EQ(figures_of("/about/").contextual_inlinks, 0);
  build_graph("cur");
  EXPECT_NE(expect_ok(scan_linking_figures(db(), "cur")), first);
  EXPECT_EQ(figures_of("/about/").contextual_inlinks, 1);
  expect_same_answers({}, "after the graph build");

  // A graph marked stale is rebuilt by the list and the figures read again.
  expect_ok(db().execute("UPDATE link_graph_meta SET status='building' WHERE scan_id='cur'"));
  add_link("cur", {.from = misc, .to_path = "/about/", .placement = "main"});
  EXPECT_EQ(figures_of("/about/").contextual_inlinks, 2);

  // A page row written: a new page, and a changed one (every page write sets its update time).
  add_page("cur", {.path = "/later/", .path_key = "/later/"});
  EXPECT_EQ(figures_of("/later/").diagnostic, "orphan");
  expect_ok(db().execute("UPDATE urls SET title='Renamed', updated_at='2026-01-05T00:00:00Z' WHERE id=?",
                         {Value(about)}));
  EXPECT_EQ(figures_of("/about/").title, "Renamed");

  // Structure rows rebuilt: the section filter sees the new keys.
  codecs::LinkingPageListQuery section;
  section.node_key = "/moved/";
  EXPECT_EQ(list(section).total, 0);
  expect_ok(db().execute("DELETE FROM url_structure_urls WHERE scan_id='cur' AND url_id=?", {Value(misc)}));
  expect_ok(db().execute("INSERT INTO url_structure_urls (scan_id, url_id, path_key) VALUES ('cur', ?, '/moved/')",
                         {Value(misc)}));
  EXPECT_EQ(paths(list(section)), (std::vector<std::string>{"/misc/"}));

  // Settings and priorities are read by every call.
  EXPECT_EQ(figures_of("/blogging/").diagnostic, "weak");
  expect_ok(update_internal_linking_settings(db(), {"p1", 1, 3}));
  EXPECT_EQ(figures_of("/blogging/").diagnostic, "healthy");
  expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/blogging/", "key"}));
  EXPECT_EQ(figures_of("/blogging/").priority, "key");
  codecs::LinkingPageListQuery keyed;
  keyed.priority = "key";
  EXPECT_EQ(paths(list(keyed)), (std::vector<std::string>{"/", "/blogging/", "/orphan/"}));

  // The baseline's figures follow its own rows.
  EXPECT_EQ(figures_of("/blog/x/").contextual_delta, -1);
  add_link("old", {.from = add_page("old", {.path = "/c/"}), .to_path = "/blog/x/"});
  build_graph("old");
  EXPECT_EQ(figures_of("/blog/x/").contextual_delta, -2);
  expect_same_answers({}, "after every change");
}

TEST_F(LinkingPagesTest, SectionsRateTheirPages) {
  codecs::LinkingSectionQuery query{"p1", "cur", std::nullopt, {"blog", "/", "/blog/"}};
  auto sections = expect_ok(list_internal_linking_sections(db(), query));
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].node_key, "/blog/");
  EXPECT_EQ(sections[0].eligible_pages, 1);
  EXPECT_EQ(sections[0].unhealthy_target_links, 1);  // its link to /end/, a 404
  EXPECT_EQ(sections[0].health_score, 85);
  // The whole scan: eligible are the pages with a structure row, without /end/ (404).
  const LinkingSectionHealth& all = sections[1];
  EXPECT_EQ(all.eligible_pages, 9);
  EXPECT_EQ(all.orphan_pages, 2);
  EXPECT_EQ(all.sitewide_only_pages, 1);
  EXPECT_EQ(all.deep_pages, 1);
  // The scan-wide contextual counts (9 pages): home 5, blog 2, deep 2, blogging 1, self 1, rest 0.
  EXPECT_EQ(all.adaptive_weak_threshold, 0);
  EXPECT_EQ(all.weak_pages, 4);  // 0 donors: about, misc, orphan, new
  EXPECT_EQ(all.median_contextual_donors, 1.0);
  // Unhealthy: home's link to /gone/ and to /end/ (404), blog's link to /end/.
  EXPECT_EQ(all.unhealthy_target_links, 3);
  EXPECT_EQ(all.pagerank_skew_pages, 0);
  EXPECT_EQ(all.key_pages, 0);  // only stored priorities count
  const HealthTerm terms[] = {{30, 4}, {20, 2}, {15, 1}, {15, 3}, {10, 1}, {10, 0}};
  EXPECT_EQ(all.health_score, linking_health_score(9, terms));
  EXPECT_EQ(sections[2].weak_pages, sections[0].weak_pages);

  query.baseline_scan_id = "gone";
  sections = expect_ok(list_internal_linking_sections(db(), query));
  EXPECT_EQ(sections[1].health_delta, sections[1].health_score - 100);
  query.node_keys.assign(201, "/");
  EXPECT_EQ(list_internal_linking_sections(db(), query).error(), "Too many structure nodes");
  query.node_keys.clear();
  EXPECT_EQ(serialize_linking_sections(expect_ok(list_internal_linking_sections(db(), query))), "[]");
}

// Structure keys and addresses that hold LIKE's wildcards: percent-encoded folders, an
// underscore, an encoded "%"; beside each, the folder a wildcard would take for it.
class LinkingLiteralTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    add_scan("cur", "2026-01-02T00:00:00Z");
    for (const char* path :
         {"/%D0%B0/one/", "/%D0%B0/two/", "/%D0%B1%D0%B0/one/", "/my_blog/post/", "/myXblog/post/",
          "/50%25off/deal/", "/50-25off/deal/", "/%CE%BC%CE%AD%CF%83%CF%89/"}) {
      add_page("cur", {.path = path, .path_key = path});
    }
    build_graph("cur");
  }
};

TEST_F(LinkingLiteralTest, PagesAndSectionsOfAFolderAreItsOwn) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> node_key;
    std::optional<std::string> search;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"an encoded folder", "/%D0%B0/", std::nullopt, {"/%D0%B0/one/", "/%D0%B0/two/"}},
      {"the other encoded folder", "%D0%B1%D0%B0", std::nullopt, {"/%D0%B1%D0%B0/one/"}},
      {"a folder with an underscore", "my_blog", std::nullopt, {"/my_blog/post/"}},
      {"a folder with a percent sign", "/50%25off/", std::nullopt, {"/50%25off/deal/"}},
      {"a search for an underscore", std::nullopt, "_", {"/my_blog/post/"}},
      {"a search for a percent sign",
       std::nullopt,
       "%",
       {"/%CE%BC%CE%AD%CF%83%CF%89/", "/%D0%B0/one/", "/%D0%B0/two/", "/%D0%B1%D0%B0/one/",
        "/50%25off/deal/"}},
      {"a search for a percent sign in a folder", "/50%25off/", "%25", {"/50%25off/deal/"}},
      // Letters are found where the address holds them percent-encoded, in either script.
      {"a search in Cyrillic letters",
       std::nullopt,
       "а",
       {"/%D0%B0/one/", "/%D0%B0/two/", "/%D0%B1%D0%B0/one/"}},
      {"a search in Cyrillic capitals", std::nullopt, "БА", {"/%D0%B1%D0%B0/one/"}},
      {"letters and ASCII in a folder", "/%D0%B0/", "а/t", {"/%D0%B0/two/"}},
      {"a search in Greek letters", std::nullopt, "Μέσω", {"/%CE%BC%CE%AD%CF%83%CF%89/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.node_key = c.node_key;
    query.search = c.search;
    Paths listed;
    for (const LinkingPageMetrics& page : expect_ok(query_linking_pages(db(), query)).items) {
      listed.push_back(page.url.substr(std::string(testing::kSite).size()));
    }
    EXPECT_EQ(listed, c.expected);
  }

  const std::vector<std::pair<std::string, std::int64_t>> sections = {
      {"/%D0%B0/", 2}, {"/%D0%B1%D0%B0/", 1}, {"/my_blog/", 1}, {"/50%25off/", 1}, {"_", 0}, {"/%/", 0}};
  codecs::LinkingSectionQuery query{"p1", "cur", std::nullopt, {}};
  for (const auto& [key, pages] : sections) query.node_keys.push_back(key);
  const auto rated = expect_ok(list_internal_linking_sections(db(), query));
  ASSERT_EQ(rated.size(), sections.size());
  for (std::size_t k = 0; k < sections.size(); ++k) {
    EXPECT_EQ(rated[k].eligible_pages, sections[k].second) << sections[k].first;
  }
}

// Sections whose keys differ only in the case of their letters, as a site in French holds "/fr/"
// beside a stray "/FR/", and a key with an underscore beside the folder that "_" as a wildcard
// would take for it ("/frXbe/" for "/fr_be/").
class LinkingSectionKeyTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    add_scan("cur", "2026-01-02T00:00:00Z");
    const std::string home = add_page("cur", {.path = "/", .depth = 0, .path_key = "/"});
    for (const char* path : {"/fr/", "/fr/vins/", "/fr/contact/"}) {
      add_link("cur", {.from = home, .to_path = path});
      add_page("cur", {.path = path, .path_key = path});
    }
    add_page("cur",
             {.path = "/fr/vins/rouge/", .depth = 5, .path_key = "/fr/vins/rouge/"});  // an orphan, deep
    // The one page of "/FR/" that can be rated, and a redirect that cannot.
    add_page("cur", {.path = "/FR/Presse/", .path_key = "/FR/Presse/"});
    add_page("cur", {.path = "/FR/Contact/", .status_code = 301, .indexable = 0, .path_key = "/FR/Contact/"});
    add_link("cur", {.from = home, .to_path = "/FR/Presse/", .placement = "footer"});
    for (const char* path : {"/fr_be/accueil/", "/frXbe/accueil/", "/FR_BE/accueil/"}) {
      add_link("cur", {.from = home, .to_path = path});
      add_page("cur", {.path = path, .path_key = path});
    }
    build_graph("cur");
  }

  std::vector<std::string> listed(const std::string& node_key) {
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.node_key = node_key;
    std::vector<std::string> paths;
    for (const LinkingPageMetrics& page : expect_ok(query_linking_pages(db(), query)).items) {
      paths.push_back(page.url.substr(std::string(testing::kSite).size()));
    }
    return paths;
  }

  std::vector<std::string> exported(const std::string& node_key) {
    codecs::LinkingPageListQuery query;
    query.project_id = "p1";
    query.node_key = node_key;
    std::vector<std::string> paths;
    expect_ok(for_each_linking_page(db(), query, [&](LinkingPageMetrics&& page) -> Result<void> {
      paths.push_back(page.url.substr(std::string(testing::kSite).size()));
      return base::ok();
    }));
    return paths;
  }
};

TEST_F(LinkingSectionKeyTest, EachSectionCountsOnlyItsOwnPages) {
  struct Expected {
    std::string key;
    std::int64_t eligible;
    std::int64_t orphans;
    std::int64_t sitewide_only;
    std::int64_t deep;
  };
  const std::vector<Expected> expected = {
      {"/fr/", 4, 1, 0, 1},      {"fr", 4, 1, 0, 1},      {"/FR/", 1, 0, 1, 0},    {"/Fr/", 0, 0, 0, 0},
      {"/fr/vins/", 2, 1, 0, 1}, {"/fr_be/", 1, 0, 0, 0}, {"/FR_BE/", 1, 0, 0, 0}, {"/fr_/", 0, 0, 0, 0},
      {"/f%/", 0, 0, 0, 0},      {"/", 9, 2, 1, 1},
  };
  codecs::LinkingSectionQuery query{"p1", "cur", std::nullopt, {}};
  for (const Expected& e : expected) query.node_keys.push_back(e.key);
  const auto rated = expect_ok(list_internal_linking_sections(db(), query));
  ASSERT_EQ(rated.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].key);
    EXPECT_EQ(rated[k].eligible_pages, expected[k].eligible);
    EXPECT_EQ(rated[k].orphan_pages, expected[k].orphans);
    EXPECT_EQ(rated[k].sitewide_only_pages, expected[k].sitewide_only);
    EXPECT_EQ(rated[k].deep_pages, expected[k].deep);
  }
}

TEST_F(LinkingSectionKeyTest, ASectionsPageListAndExportHoldItsOwnPages) {
  using Paths = std::vector<std::string>;
  const std::vector<std::pair<std::string, Paths>> cases = {
      {"/fr/", {"/fr/", "/fr/contact/", "/fr/vins/", "/fr/vins/rouge/"}},
      {"/FR/", {"/FR/Contact/", "/FR/Presse/"}},
      {"/fr_be/", {"/fr_be/accueil/"}},
      {"/FR_BE/", {"/FR_BE/accueil/"}},
      {"/fr_/", {}},
  };
  // The export's pass before a list call has kept the scan's figures, then the list, then the
  // export again from the figures the list kept.
  for (const auto& [key, paths] : cases) EXPECT_EQ(exported(key), paths) << key;
  for (const auto& [key, paths] : cases) EXPECT_EQ(listed(key), paths) << key;
  for (const auto& [key, paths] : cases) EXPECT_EQ(exported(key), paths) << key;
}

// The summary's counts, checked against the statement that joins incoming links with outgoing
// edges in one aggregate.
TEST_F(LinkingPagesTest, SummaryMatchesTheJoinedStatement) {
  const auto summary = expect_ok(get_internal_linking_summary(db(), "p1"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->scan_id, "cur");
  EXPECT_EQ(summary->baseline_scan_id, "old");
  const auto joined = expect_ok(db().fetch_one(
      "WITH page_metrics AS (SELECT u.id, u.depth, COUNT(DISTINCT CASE WHEN l.nofollow = 0 AND l.placement IN "
      "('main','article') THEN s.id END) contextual, COUNT(DISTINCT CASE WHEN l.nofollow = 0 AND l.placement IN "
      "('header','nav','footer') THEN s.id END) sitewide, COUNT(DISTINCT CASE WHEN l.nofollow = 0 THEN s.id END) "
      "follow_sources, COUNT(DISTINCT CASE WHEN oe.follow_link_count > 0 THEN oe.target_node_index END) outgoing "
      "FROM urls u LEFT JOIN links l ON l.scan_id=u.scan_id AND l.link_type='internal' AND "
      "l.normalized_target_url=u.normalized_url LEFT JOIN urls s ON s.scan_id=u.scan_id AND s.id=l.source_url_id "
      "LEFT JOIN link_graph_nodes n ON n.scan_id=u.scan_id AND n.url_id=u.id LEFT JOIN link_graph_edges oe ON "
      "oe.scan_id=u.scan_id AND oe.source_node_index=n.node_index WHERE u.scan_id=? AND u.indexable=1 AND "
      "u.status_code BETWEEN 200 AND 299 AND (u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE "
      "'%html%') GROUP BY u.id) SELECT COUNT(*) eligible, SUM(CASE WHEN follow_sources=0 THEN 1 ELSE 0 END) "
      "orphan, SUM(CASE WHEN contextual < 2 THEN 1 ELSE 0 END) weak, SUM(CASE WHEN contextual=0 AND sitewide>0 "
      "THEN 1 ELSE 0 END) sitewide_only, SUM(CASE WHEN depth>3 THEN 1 ELSE 0 END) deep, SUM(CASE WHEN "
      "outgoing=0 THEN 1 ELSE 0 END) dead_end FROM page_metrics",
      {Value("cur")}));
  EXPECT_EQ(summary->eligible_pages, expect_ok(joined.i64("eligible")));
  EXPECT_EQ(summary->orphan_pages, expect_ok(joined.i64("orphan")));
  EXPECT_EQ(summary->weak_pages, expect_ok(joined.i64("weak")));
  EXPECT_EQ(summary->sitewide_only_pages, expect_ok(joined.i64("sitewide_only")));
  EXPECT_EQ(summary->deep_pages, expect_ok(joined.i64("deep")));
  EXPECT_EQ(summary->dead_end_pages, expect_ok(joined.i64("dead_end")));
  EXPECT_EQ(summary->eligible_pages, 9);  // /end/ is a 404
  EXPECT_EQ(summary->orphan_pages, 2);    // /orphan/ (nofollow only) and /new/
  EXPECT_EQ(summary->dead_end_pages, 1);  // /new/, without a node
  EXPECT_EQ(summary->unhealthy_target_links, 2);  // the two links to /end/; /gone/ was never crawled
  const std::string json = serialize_linking_summary(summary);
  EXPECT_TRUE(json.starts_with(
      R"({"scanId":"cur","baselineScanId":"old","settings":{"minContextualDonors":2,"maxRecommendedDepth":3},)"))
      << json;
  EXPECT_NE(json.find(R"("recommendationCount":)" + std::to_string(summary->weak_pages)), std::string::npos);
  EXPECT_EQ(serialize_linking_summary(expect_ok(get_internal_linking_summary(db(), "nope"))), "null");
}

// The candidate statement's rows for a target.
std::vector<DonorCandidate> statement_donor_candidates(storage::DatabasePool& db, const std::string& scan,
                                                       const std::string& target_id, const std::string& target_url) {
  std::vector<DonorCandidate> candidates;
  for (const storage::Row& row : expect_ok(db.fetch_all(
           donor_candidate_statement(), {Value(target_url), Value(scan), Value(target_id), Value(target_url)}))) {
    candidates.push_back({expect_ok(row.text("id")), expect_ok(row.text("url")), expect_ok(row.text("normalized_url")),
                          expect_ok(row.opt_text("title")), expect_ok(row.opt_text("h1")), expect_ok(row.i64("depth")),
                          expect_ok(row.f64("pagerank")), expect_ok(row.i64("outlinks")),
                          expect_ok(row.i64("has_sitewide")) == 1});
  }
  return candidates;
}

// ---- sections and summary against their statements ------------------------------------------

// The page statement's fixture with the rows where an aggregate can go wrong: a noindex page and
// one whose indexable flag is neither 0 nor 1, a noindex page without a status, a link without a normalized
// target, an external link to a 404, and links from a row of another scan (a source id that is no row of this
// scan).
class LinkingAggregateTest : public LinkingStatementTest {
 protected:
  void SetUp() override {
    LinkingStatementTest::SetUp();
    const std::string hub = add_page("cur", {.path = "/hub/", .path_key = "/hub/"});
    const std::string noindex =
        add_page("cur", {.path = "/noindex/", .indexable = 0, .path_key = "/noindex/"});
    add_page("cur", {.path = "/odd-flag/", .indexable = 2, .path_key = "/odd-flag/"});
    add_page("cur",
             {.path = "/no-status/", .status_code = std::nullopt, .indexable = 0, .path_key = "/blog/ns/"});
    for (const auto& [from, to, placement, nofollow] :
         std::vector<std::tuple<std::string, std::optional<std::string>, std::string, bool>>{
             {home, "/hub/", "main", false},
             {blog, "/hub/", "footer", false},
             {hub, "/noindex/", "main", true},
             {hub, std::nullopt, "main", false},
             {noindex, "/hub/", "article", false},
             {noindex, "/odd-flag/", "nav", false},
             {"old:/", "/about/", "main", false},
             {"old:/", "/orphan/", "nav", false},
             {"old:/a/", "/blogging/", "main", false},
             {blog, "/no-status/", "main", false},
             {about, "/noindex/", "main", false},
             {misc, "/blog/y/", "header", false},
         }) {
      add_link("cur", {.from = from, .to_path = to, .placement = placement, .nofollow = nofollow});
    }
    add_link("cur", {.from = home, .to_path = "/end/", .link_type = "external"});
    build_graph("cur");
    expect_ok(update_internal_linking_priority(db(), {"p1", "https://site.localhost/blog/x/", "key"}));
  }

  // The section statement's rows for a key, ordered by id, with their ids kept alive.
  std::vector<SectionPageRow> statement_section_rows(const std::string& scan, std::string_view key) {
    const std::string prefix = normalize_section_path_key(key);
    const auto rows = expect_ok(db().fetch_all(
        linking_section_statement(),
        {Value("p1"), Value(scan), Value(prefix), Value(results::prefix_range_end(prefix).value())}));
    std::vector<SectionPageRow> out;
    for (const storage::Row& row : rows) {
      ids_.push_back(expect_ok(row.text("id")));
      const std::string priority = expect_ok(row.text("priority"));
      out.push_back({ids_.back(), expect_ok(row.i64("depth")),
                     priority == "key"         ? Priority::key
                     : priority == "important" ? Priority::important
                                               : Priority::normal,
                     expect_ok(row.f64("pagerank")), expect_ok(row.i64("follow_sources")),
                     expect_ok(row.i64("contextual")), expect_ok(row.i64("sitewide")),
                     expect_ok(row.i64("unhealthy"))});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }

  std::int64_t statement_threshold(const std::string& scan) {
    std::vector<std::int64_t> population;
    for (const storage::Row& row :
         expect_ok(db().fetch_all(linking_scan_contextual_statement(), {Value(scan)}))) {
      population.push_back(expect_ok(row.i64("contextual")));
    }
    return percentile_value(population, 0.25);
  }

  static std::string text_of(std::span<const SectionPageRow> rows) {
    std::string out;
    for (const SectionPageRow& r : rows) {
      out += std::string(r.id) + " depth " + std::to_string(r.depth) + " priority " +
             std::to_string(static_cast<int>(r.priority)) + " pagerank " + std::to_string(r.pagerank) +
             " follow " + std::to_string(r.follow_sources) + " contextual " + std::to_string(r.contextual) +
             " sitewide " + std::to_string(r.sitewide) + " unhealthy " + std::to_string(r.unhealthy) + "\n";
    }
    return out;
  }

  std::deque<std::string> ids_;
};

TEST_F(LinkingAggregateTest, SectionRowsAndScoresAreTheStatementsOwn) {
  const std::vector<std::string> keys = {
      "blog",   "/",     "/blog/", "  ",          "upper_case", "/UPPER_CASE/", "%",       "_",
      "/b_og/", "/hub/", "/none/", "blog/deeper", "noindex",    "/odd-flag/",   "/blog/x", "/blogging", "/BLOG/", "/Blog/X", "BLOG/DEEPER/", "/\xC3\x89t\xC3\xA9/"};
  const auto priorities = expect_ok(load_stored_priorities(db(), "p1"));
  for (const std::string scan : {"cur", "old", "gone"}) {
    const auto figures = expect_ok(read_scan_linking_figures(db(), scan));
    EXPECT_EQ(scan_weak_threshold(figures), statement_threshold(scan)) << scan;
    for (const std::string& key : keys) {
      std::vector<SectionPageRow> derived =
          section_page_rows(figures, priorities, normalize_section_path_key(key));
      std::sort(derived.begin(), derived.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      EXPECT_EQ(text_of(derived), text_of(statement_section_rows(scan, key))) << scan << " " << key;
    }
  }

  // The command's answers, for each set of settings and with and without a baseline, equal the
  // scores of the statement's rows.
  for (const std::pair<std::int64_t, std::int64_t>& setting :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3}, {1, 0}, {5, 1}, {0, 10}}) {
    expect_ok(update_internal_linking_settings(db(), {"p1", setting.first, setting.second}));
    const auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
    for (const std::optional<std::string>& baseline :
         {std::optional<std::string>(), std::optional<std::string>("old"),
          std::optional<std::string>("gone")}) {
      codecs::LinkingSectionQuery query{"p1", "cur", baseline, keys};
      const auto sections = expect_ok(list_internal_linking_sections(db(), query));
      ASSERT_EQ(sections.size(), keys.size());
      std::vector<LinkingSectionHealth> expected;
      for (const std::string& key : keys) {
        LinkingSectionHealth health =
            rate_section_rows(normalize_section_path_key(key), statement_section_rows("cur", key),
                              statement_threshold("cur"), settings);
        if (baseline) {
          health.health_delta =
              health.health_score - rate_section_rows(normalize_section_path_key(key),
                                                      statement_section_rows(*baseline, key),
                                                      statement_threshold(*baseline), settings)
                                        .health_score;
        }
        expected.push_back(std::move(health));
      }
      EXPECT_EQ(serialize_linking_sections(sections), serialize_linking_sections(expected))
          << setting.first << "," << setting.second << " baseline " << baseline.value_or("none");
    }
  }
  // The single-key form answers as the list does.
  const auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
  const LinkingSectionHealth one =
      expect_ok(compute_section_linking_health(db(), "p1", "cur", "blog", settings));
  EXPECT_EQ(serialize_linking_sections({one}),
            serialize_linking_sections(
                expect_ok(list_internal_linking_sections(db(), {"p1", "cur", {}, {"blog"}}))));
}

TEST_F(LinkingAggregateTest, SummaryCountsAreTheStatementsOwn) {
  for (const std::pair<std::int64_t, std::int64_t>& setting :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3}, {1, 0}, {5, 1}, {0, 10}, {3, 2}}) {
    expect_ok(update_internal_linking_settings(db(), {"p1", setting.first, setting.second}));
    const auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
    const auto summary = expect_ok(get_internal_linking_summary(db(), "p1"));
    ASSERT_TRUE(summary);
    const auto counts = expect_ok(db().fetch_one(
        linking_summary_counts_statement(),
        {Value("cur"), Value(settings.min_contextual_donors), Value(settings.max_recommended_depth)}));
    const auto unhealthy = expect_ok(db().fetch_all(linking_summary_unhealthy_statement(), {Value("cur")}));
    InternalLinkingSummary expected = *summary;
    for (auto [column, field] :
         {std::pair{"eligible", &expected.eligible_pages}, std::pair{"orphan", &expected.orphan_pages},
          std::pair{"weak", &expected.weak_pages}, std::pair{"sitewide_only", &expected.sitewide_only_pages},
          std::pair{"deep", &expected.deep_pages}, std::pair{"dead_end", &expected.dead_end_pages}}) {
      *field = expect_ok(counts.opt_i64(column)).value_or(0);
    }
    ASSERT_EQ(unhealthy.size(), 1u);
    expected.unhealthy_target_links = expect_ok(unhealthy[0].i64("COUNT(*)"));
    const HealthTerm terms[] = {{30, expected.weak_pages},          {20, expected.orphan_pages},
                                {15, expected.deep_pages},          {15, expected.unhealthy_target_links},
                                {10, expected.sitewide_only_pages}, {10, expected.dead_end_pages}};
    expected.health_score = linking_health_score(expected.eligible_pages, terms);
    EXPECT_EQ(serialize_linking_summary(summary), serialize_linking_summary(expected))
        << setting.first << "," << setting.second;
  }
  // The old scan alone, without a baseline, through the figures directly.
  const auto figures = expect_ok(read_scan_linking_figures(db(), "old"));
  InternalLinkingSummary old;
  count_summary_pages(figures, {2, 3}, old);
  const auto counts =
      expect_ok(db().fetch_one(linking_summary_counts_statement(), {Value("old"), Value(2), Value(3)}));
  EXPECT_EQ(old.eligible_pages, expect_ok(counts.i64("eligible")));
  EXPECT_EQ(old.weak_pages, expect_ok(counts.i64("weak")));
  EXPECT_EQ(old.dead_end_pages, expect_ok(counts.i64("dead_end")));
}

// Every link count of the figures, by page id, with each page's linkers by id: what two reads of
// a scan's figures must agree on.
std::string link_counts_text(const ScanLinkingFigures& figures) {
  std::string out = "unhealthy target links " + std::to_string(figures.unhealthy_target_links) + "\n";
  std::map<std::string, std::string> pages;
  for (std::size_t k = 0; k < figures.pages.size(); ++k) {
    const LinkingPageFigures& page = figures.pages[k];
    std::string line;
    for (const std::int32_t value :
         {page.contextual_inlinks, page.sitewide_inlinks, page.unknown_inlinks, page.total_inlinks,
          page.follow_links, page.nofollow_links, page.row_contextual_inlinks, page.row_sitewide_inlinks,
          page.row_follow_sources, page.unhealthy_links}) {
      line += std::to_string(value) + " ";
    }
    line += "linkers";
    for (const std::uint32_t linker : figures.linkers_of(k)) {
      line += " " + std::string(figures.view(figures.pages[linker >> 3].url_id)) + "/" + std::to_string(linker & 7u);
    }
    pages[std::string(figures.view(page.url_id))] = line;
  }
  for (const auto& [id, line] : pages) out += id + ": " + line + "\n";
  return out;
}

// The summary's counts under a few settings (kept counts pick the thresholds at each call), from
// a scan's figures or from the counts kept beside its graph.
template <typename Counts>
std::string summary_counts_text(const Counts& counts) {
  std::string out;
  for (const auto& [min_donors, max_depth] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {2, 3}, {3, 0}, {10, 10}}) {
    InternalLinkingSummary summary;
    count_summary_pages(counts, {min_donors, max_depth}, summary);
    out += std::to_string(min_donors) + "/" + std::to_string(max_depth) + ":";
    for (const std::int64_t value : {summary.eligible_pages, summary.orphan_pages, summary.weak_pages,
                                     summary.sitewide_only_pages, summary.deep_pages, summary.dead_end_pages,
                                     summary.unhealthy_target_links}) {
      out += " " + std::to_string(value);
    }
    out += "\n";
  }
  return out;
}

// The link counts kept beside the graph, which a new process reads instead of the scan's links:
// they give the figures the links give, they are what is read while the page rows are as they
// were counted, and after a page is deleted or re-stored the links are counted until the graph is
// built again (as a recrawl's merge does), which keeps them anew. The summary and the page list
// stay the statements' own throughout.
TEST_F(LinkingAggregateTest, KeptLinkCountsAreTheLinksOwnAndFollowTheScansChanges) {

  const auto expect_statements_answers = [&](const std::string& name) {
    const auto settings = expect_ok(load_internal_linking_settings(db(), "p1"));
    const auto summary = expect_ok(get_internal_linking_summary(db(), "p1"));
    ASSERT_TRUE(summary) << name;
    const auto counts = expect_ok(db().fetch_one(
        linking_summary_counts_statement(),
        {Value("cur"), Value(settings.min_contextual_donors), Value(settings.max_recommended_depth)}));
    const auto unhealthy = expect_ok(db().fetch_one(linking_summary_unhealthy_statement(), {Value("cur")}));
    EXPECT_EQ(summary->eligible_pages, expect_ok(counts.i64("eligible"))) << name;
    EXPECT_EQ(summary->orphan_pages, expect_ok(counts.opt_i64("orphan")).value_or(0)) << name;
    EXPECT_EQ(summary->weak_pages, expect_ok(counts.opt_i64("weak")).value_or(0)) << name;
    EXPECT_EQ(summary->sitewide_only_pages, expect_ok(counts.opt_i64("sitewide_only")).value_or(0)) << name;
    EXPECT_EQ(summary->deep_pages, expect_ok(counts.opt_i64("deep")).value_or(0)) << name;
    EXPECT_EQ(summary->dead_end_pages, expect_ok(counts.opt_i64("dead_end")).value_or(0)) << name;
    EXPECT_EQ(summary->unhealthy_target_links, expect_ok(unhealthy.i64("COUNT(*)"))) << name;
    expect_same_answers({}, name);
    codecs::LinkingPageListQuery by_inlinks;
    by_inlinks.sort_by = "totalInlinks";
    by_inlinks.sort_direction = "desc";
    expect_same_answers(by_inlinks, name + ", by inlinks");
  };
  const auto kept_is_current = [&](const std::string& scan) {
    const auto kept = expect_ok(storage::read_kept_link_counts(db(), scan));
    return kept && kept->stamp == expect_ok(storage::read_page_rows_stamp(db(), scan));
  };
  const auto kept_and_counted = [&](const std::string& scan) {
    return std::pair{link_counts_text(expect_ok(read_scan_linking_figures(db(), scan))),
                     link_counts_text(expect_ok(read_scan_linking_figures(db(), scan, LinkCountSource::links)))};
  };
  // The kept summary counts (none unless current) and those of the figures counted from the links.
  const auto kept_summary_and_counted = [&](const std::string& scan) {
    const auto kept = expect_ok(kept_link_summary(db(), scan));
    return std::pair{kept ? std::optional<std::string>(summary_counts_text(*kept)) : std::nullopt,
                     summary_counts_text(expect_ok(read_scan_linking_figures(db(), scan, LinkCountSource::links)))};
  };

  // As built: kept, current, and the same as counted from the links, for both scans.
  for (const std::string scan : {"cur", "old"}) {
    EXPECT_TRUE(kept_is_current(scan)) << scan;
    const auto [kept, counted] = kept_and_counted(scan);
    EXPECT_EQ(kept, counted) << scan;
    const auto [kept_summary, counted_summary] = kept_summary_and_counted(scan);
    EXPECT_EQ(kept_summary, counted_summary) << scan;
  }
  const std::string built = kept_and_counted("cur").first;
  const std::string built_summary = kept_summary_and_counted("cur").second;

  // /about/: old:/ from "main" (no row of the scan) and home's footer; its own link to /noindex/.
  EXPECT_NE(built.find("cur:/about/: 1 1 0 2 2 0 0 1 1 1 linkers cur://6\n"), std::string::npos) << built;
  // This process holds no figures of the scan yet: the first summary answers from the kept row.
  ASSERT_EQ(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  expect_statements_answers("as built");

  // A page stored again with other links (its row count and number stay): the kept counts are
  // passed over for the links.
  expect_ok(db().execute("UPDATE urls SET updated_at='2026-01-09T00:00:00Z' WHERE id=?", {Value(about)}));
  expect_ok(db().execute("DELETE FROM links WHERE source_url_id=?", {Value(about)}));
  add_link("cur", {.from = about, .to_path = "/blog/x/", .placement = "article"});
  add_link("cur", {.from = about, .to_path = "/end/", .nofollow = true});
  EXPECT_FALSE(kept_is_current("cur"));
  {
    const auto [kept, counted] = kept_and_counted("cur");
    EXPECT_EQ(kept, counted);
    EXPECT_NE(kept, built);
    // Not kept for rows other than those counted: the summary counts from the figures.
    const auto [kept_summary, counted_summary] = kept_summary_and_counted("cur");
    EXPECT_EQ(kept_summary, std::nullopt);
    EXPECT_NE(counted_summary, built_summary);
  }
  expect_statements_answers("after a page was stored again");

  // A page deleted (its links, node and structure row go with it).
  expect_ok(db().execute("DELETE FROM urls WHERE id=?", {Value(blog)}));
  {
    const auto [kept, counted] = kept_and_counted("cur");
    EXPECT_EQ(kept, counted);
  }
  expect_statements_answers("after a page was deleted");

  // A new page, then the graph built as a recrawl's merge builds it: kept anew, and current.
  const std::string later = add_page("cur", {.path = "/later/", .path_key = "/later/"});
  add_link("cur", {.from = later, .to_path = "/misc/", .placement = "header"});
  EXPECT_FALSE(kept_is_current("cur"));
  expect_statements_answers("after a recrawl, before its graph");
  EXPECT_EQ(kept_summary_and_counted("cur").first, std::nullopt);
  build_graph("cur");
  EXPECT_TRUE(kept_is_current("cur"));
  const std::string recrawled = kept_and_counted("cur").first;
  EXPECT_EQ(recrawled, kept_and_counted("cur").second);
  const auto [recrawled_summary, recounted_summary] = kept_summary_and_counted("cur");
  ASSERT_TRUE(recrawled_summary);
  EXPECT_EQ(*recrawled_summary, recounted_summary);
  expect_statements_answers("after a recrawl");

  // The kept row is what is read: links taken away behind the stamp's back leave the figures as
  // they were counted.
  expect_ok(db().execute("DELETE FROM links WHERE scan_id='cur'"));
  EXPECT_TRUE(kept_is_current("cur"));
  const auto [kept, counted] = kept_and_counted("cur");
  EXPECT_EQ(kept, recrawled);
  EXPECT_NE(counted, recrawled);
  // So is the kept summary row.
  const auto [kept_summary, counted_summary] = kept_summary_and_counted("cur");
  EXPECT_EQ(kept_summary, recrawled_summary);
  EXPECT_NE(counted_summary, *recrawled_summary);
}

// The graph's node fields and structure key of every page, by page id.
std::string node_fields_text(const ScanLinkingFigures& figures) {
  std::map<std::string, std::string> pages;
  for (const LinkingPageFigures& page : figures.pages) {
    pages[std::string(figures.view(page.url_id))] =
        std::to_string(page.follow_inlinks) + " " + std::to_string(page.follow_outlinks) + " " +
        std::to_string(page.pagerank) + " " + (page.has_path_key ? std::string(figures.view(page.path_key)) : "-");
  }
  std::string out;
  for (const auto& [id, line] : pages) out += id + ": " + line + "\n";
  return out;
}

// Nodes numbered in another order than their pages' ids (a build numbers them in id order): each
// page still finds its node and its structure key, and the counts kept in that numbering give
// what the links give.
TEST_F(LinkingAggregateTest, FiguresFindTheirNodesInAnyNumbering) {
  const std::string nodes_before = node_fields_text(expect_ok(read_scan_linking_figures(db(), "cur")));
  const std::string counted = link_counts_text(expect_ok(read_scan_linking_figures(db(), "cur", LinkCountSource::links)));
  const std::int64_t nodes = count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE scan_id='cur'");
  ASSERT_GT(nodes, 2);
  expect_ok(db().execute("UPDATE link_graph_nodes SET node_index=-1-node_index WHERE scan_id='cur'"));
  expect_ok(db().execute("UPDATE link_graph_nodes SET node_index=node_index+? WHERE scan_id='cur'", {Value(nodes)}));
  const auto rows = expect_ok(db().fetch_all(
      "SELECT u.id,u.normalized_url,COALESCE(u.status_code NOT BETWEEN 200 AND 299 OR u.indexable=0,0) unhealthy,"
      "COALESCE(u.indexable=1 AND u.status_code BETWEEN 200 AND 299 AND (u.content_type IS NULL OR "
      "u.content_type='' OR u.content_type LIKE '%html%'),0) eligible,u.depth,n.follow_outlinks_count "
      "FROM link_graph_nodes n JOIN urls u ON u.id=n.url_id WHERE n.scan_id='cur' ORDER BY n.node_index"));
  std::vector<std::string> texts;
  texts.reserve(rows.size() * 2);
  std::vector<storage::LinkCountRow> counted_rows;
  for (const storage::Row& row : rows) {
    texts.push_back(expect_ok(row.text("id")));
    texts.push_back(expect_ok(row.text("normalized_url")));
    counted_rows.push_back({texts[texts.size() - 2], texts.back(), expect_ok(row.i64("unhealthy")) != 0,
                            expect_ok(row.i64("eligible")) != 0, expect_ok(row.i64("depth")),
                            expect_ok(row.i64("follow_outlinks_count"))});
  }
  expect_ok(storage::keep_link_counts(db(), "cur", expect_ok(storage::read_page_rows_stamp(db(), "cur")), counted_rows));
  const ScanLinkingFigures figures = expect_ok(read_scan_linking_figures(db(), "cur"));
  EXPECT_EQ(node_fields_text(figures), nodes_before);
  EXPECT_EQ(link_counts_text(figures), counted);
}

// The donors of every page, from the candidate statement's rows and from the command, both before
// the scan's figures are kept (one range of the target's links) and after (the kept figures).
TEST_F(LinkingAggregateTest, DonorsAreTheCandidateStatementsOwn) {
  // A followed contextual link of another type excludes its source as well.
  add_link("cur", {.from = blogging, .to_path = "/about/", .placement = "article", .link_type = "canonical"});
  add_link("cur", {.from = misc, .to_path = "/about/", .placement = "nav", .link_type = "image"});
  build_graph("cur");
  const auto pages =
      expect_ok(db().fetch_all("SELECT id,normalized_url,title,h1 FROM urls WHERE scan_id='cur'"));
  ASSERT_GT(pages.size(), 10u);
  const auto expected_of = [&](const storage::Row& page) {
    const std::string id = expect_ok(page.text("id"));
    const std::string url = expect_ok(page.text("normalized_url"));
    const std::vector<DonorCandidate> candidates = statement_donor_candidates(db(), "cur", id, url);
    return serialize_donor_recommendations(score_link_donors(url, expect_ok(page.opt_text("title")),
                                                             expect_ok(page.opt_text("h1")), candidates));
  };
  const auto answered = [&](const storage::Row& page) {
    return serialize_donor_recommendations(expect_ok(
        list_link_donor_recommendations(db(), {"p1", "cur", std::nullopt, expect_ok(page.text("id"))})));
  };
  EXPECT_EQ(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  for (const storage::Row& page : pages)
    EXPECT_EQ(answered(page), expected_of(page)) << "read: " << page.text("id").value();
  expect_ok(scan_linking_figures(db(), "cur"));
  ASSERT_NE(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  for (const storage::Row& page : pages)
    EXPECT_EQ(answered(page), expected_of(page)) << "kept: " << page.text("id").value();
  // blogging's and misc's links of other types: one excludes, one is a site-wide link.
  const std::string about_donors = serialize_donor_recommendations(
      expect_ok(list_link_donor_recommendations(db(), {"p1", "cur", std::nullopt, about})));
  EXPECT_EQ(about_donors.find("/blogging/"), std::string::npos) << about_donors;
}

// Incoming links page by page, read from every link to the target and, with the scan's figures
// kept, from the links of its first sources by URL: the same rows in the same order.
TEST_F(LinkingAggregateTest, IncomingPagesFromTheFirstSourcesAreTheStatementsOwn) {
  add_link("cur", {.from = blog, .to_path = "/", .placement = "footer", .anchor = "Home", .source_line = 3});
  add_link("cur", {.from = blog, .to_path = "/", .nofollow = true, .source_line = 1});
  add_link("cur", {.from = deep, .to_path = "/", .link_type = "external"});
  build_graph("cur");
  const auto pages = expect_ok(db().fetch_all("SELECT id FROM urls WHERE scan_id='cur' ORDER BY id"));
  const auto all_pages = [&] {
    std::vector<std::string> out;
    for (const storage::Row& page : pages) {
      const std::string id = expect_ok(page.text("id"));
      for (const std::int64_t limit : {1, 2, 3, 50}) {
        for (const std::int64_t offset : {0, 1, 2, 4, 7, 12}) {
          out.push_back(id + " " + std::to_string(limit) + "+" + std::to_string(offset) + " " +
                        serialize_linking_relations(expect_ok(
                            list_internal_linking_relations(db(), {"cur", id, "incoming", limit, offset}))));
        }
      }
    }
    return out;
  };
  ASSERT_EQ(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  const std::vector<std::string> read = all_pages();
  expect_ok(scan_linking_figures(db(), "cur"));
  ASSERT_NE(expect_ok(kept_scan_linking_figures(db(), "cur")), nullptr);
  EXPECT_EQ(all_pages(), read);
  // Home has ten internal links from eight sources: its own and /about/'s sort first, then the
  // three of /blog/x/ by source line.
  const auto home_page = expect_ok(list_internal_linking_relations(db(), {"cur", home, "incoming", 3, 2}));
  EXPECT_EQ(home_page.total, 10);
  ASSERT_EQ(home_page.items.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(home_page.items[k].url_id, blog);
    EXPECT_EQ(home_page.items[k].source_line, std::vector<std::int64_t>({0, 1, 3})[k]);
  }
}

TEST_F(LinkingPagesTest, RelationsInBothDirections) {
  add_link("cur", {.from = self, .to_path = "/", .placement = "main,footer", .anchor = "a, B ,a", .source_line = 4});
  add_link("cur", {.from = self, .to_path = "/", .link_type = "external"});
  codecs::LinkingRelationQuery query{"cur", self, "outgoing", std::nullopt, std::nullopt};
  auto page = expect_ok(list_internal_linking_relations(db(), query));
  EXPECT_EQ(page.total, 2);  // itself and home
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].url_id, self);  // source line 0 before 4
  EXPECT_EQ(page.items[0].anchors, (std::vector<std::string>{"Без текста"}));
  EXPECT_EQ(page.items[1].anchors, (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(page.items[1].placements, (std::vector<std::string>{"main", "footer"}));
  EXPECT_EQ(page.items[1].placement_group, "mixed");
  EXPECT_EQ(page.items[1].source_line, 4);

  query = {"cur", home, "incoming", 1000, -4};
  page = expect_ok(list_internal_linking_relations(db(), query));
  EXPECT_EQ(page.limit, 200);
  EXPECT_EQ(page.offset, 0);
  EXPECT_EQ(page.total, 9);
  std::vector<std::string> sources;
  for (const LinkingRelation& r : page.items) sources.push_back(r.url);
  EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end()));
  query.limit = 0;
  EXPECT_EQ(expect_ok(list_internal_linking_relations(db(), query)).items.size(), 1u);
  query.direction = "Incoming";
  EXPECT_EQ(list_internal_linking_relations(db(), query).error(), "Invalid relation direction");
  query = {"cur", "nope", "outgoing", std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_linking_relations(expect_ok(list_internal_linking_relations(db(), query))),
            R"({"items":[],"total":0,"limit":50,"offset":0})");
}

TEST_F(LinkingPagesTest, DonorsLeaveOutContextualLinkersAndScore) {
  auto donors = expect_ok(list_link_donor_recommendations(db(), {"p1", "cur", std::nullopt, blog}));
  std::vector<std::string> ids;
  for (const auto& donor : donors) ids.push_back(donor.url_id);
  // home and /blogging/ link to /blog/x/ in the main content; /end/ is a 404, the PDF no HTML page.
  for (const std::string& excluded : {home, blogging, end, blog}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), excluded), 0) << excluded;
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_TRUE(std::is_sorted(donors.begin(), donors.end(),
                             [](const auto& a, const auto& b) { return a.score > b.score; }));
  EXPECT_EQ(list_link_donor_recommendations(db(), {"p1", "cur", std::nullopt, "nope"}).error(), "Page not found");
  const std::string json = serialize_donor_recommendations(donors);
  EXPECT_NE(json.find(R"("editorialWarning":"Проверьте уместность блока и анкора перед добавлением ссылки.")"),
            std::string::npos);
}

// ---- donors on a graph written by hand -------------------------------------------------------

class DonorScoringTest : public testing::LinkingDatabase {
 protected:
  void SetUp() override {
    LinkingDatabase::SetUp();
    add_scan("s", "2026-01-01T00:00:00Z");
    target = add_page("s", {.path = "/shop/laptops/", .title = "Купить ноутбук в Москве | Shop-Name"});
  }
  void node(const std::string& id, double pagerank, std::int64_t outlinks) {
    expect_ok(db().execute(
        "INSERT INTO link_graph_nodes (scan_id, url_id, node_index, cluster_key, pagerank, follow_outlinks_count) "
        "VALUES ('s', ?, ?, '/', ?, ?)",
        {Value(id), Value(++nodes), Value(pagerank), Value(outlinks)}));
  }
  std::vector<LinkDonorRecommendation> donors() {
    return expect_ok(list_link_donor_recommendations(db(), {"p1", "s", std::nullopt, target}));
  }
  std::string target;
  std::int64_t nodes = 0;
};

TEST_F(DonorScoringTest, ScoresEachStep) {
  const std::string best = add_page("s", {.path = "/blog/best", .depth = 4});
  const std::string half = add_page("s", {.path = "/shop/half", .depth = 3, .h1 = "Ноутбук для Москве"});
  node(best, 0.4, 10);
  node(half, 0.2, 1);
  add_link("s", {.from = half, .to_path = "/shop/laptops/", .placement = "footer"});
  add_link("s", {.from = half, .to_path = "/shop/laptops/", .placement = "main", .nofollow = true});
  const auto list = donors();
  ASSERT_EQ(list.size(), 2u);
  // half: shop, ноутбук, москве and localhost, site from the URL: 40 capped; section 20; PageRank 8;
  // depth 10; outlinks 1 <= threshold 10: 15.
  EXPECT_EQ(list[0].url_id, half);
  EXPECT_EQ(list[0].score, 40 + 20 + 8 + 10 + 15);
  EXPECT_EQ(list[0].reasons,
            (std::vector<std::string>{"Совпадают тема и термины страницы", "Тот же URL-раздел",
                                      "Страница доступна на небольшой глубине",
                                      "Уже есть sitewide-ссылка — рекомендуется контекстная"}));
  EXPECT_TRUE(list[0].has_sitewide_link);
  EXPECT_EQ(list[0].matched_terms, (std::vector<std::string>{"localhost", "shop", "site", "москве", "ноутбук"}));
  // best: localhost, site: 20; other section; PageRank 15; depth 4; outlinks 10 <= 10: 15.
  EXPECT_EQ(list[1].score, 20 + 15 + 15);
  EXPECT_FALSE(list[1].has_sitewide_link);
  EXPECT_EQ(list[1].title, std::nullopt);
}

TEST_F(DonorScoringTest, AtMostTenAndAFollowedContextualLinkExcludes) {
  for (int k = 0; k < 14; ++k) add_page("s", {.path = "/p" + std::to_string(k)});
  const std::string linker = add_page("s", {.path = "/linker"});
  add_link("s", {.from = linker, .to_path = "/shop/laptops/", .placement = "article"});
  const auto list = donors();
  EXPECT_EQ(list.size(), 10u);
  for (const auto& donor : list) EXPECT_NE(donor.url_id, linker);
  // Equal scores come in byte order of their URLs.
  EXPECT_EQ(list[0].url, "https://site.localhost/p0");
  EXPECT_EQ(list[1].url, "https://site.localhost/p1");
  EXPECT_EQ(list[2].url, "https://site.localhost/p10");
}

// More candidates than the statement's limit, all of one PageRank: the 500 lowest normalized URLs
// are the candidates, and the best ten of them by score and URL the donors.
TEST_F(DonorScoringTest, OnlyTheFirstFiveHundredCandidatesAreScored) {
  std::string first;
  for (int k = 0; k < 520; ++k) {
    char path[32];
    std::snprintf(path, sizeof(path), "/p%03d/", 519 - k);
    const std::string id =
        add_page("s", {.path = path, .depth = k % 5, .title = k % 7 == 0 ? "shoes" : "boots"});
    if (k == 0) first = id;
  }
  const auto pages = expect_ok(db().fetch_all("SELECT id FROM urls WHERE scan_id='s'"));
  for (const bool kept : {false, true}) {
    if (kept) expect_ok(scan_linking_figures(db(), "s"));
    EXPECT_EQ(expect_ok(kept_scan_linking_figures(db(), "s")) != nullptr, kept);
    const auto donors = expect_ok(list_link_donor_recommendations(db(), {"p1", "s", std::nullopt, first}));
    const auto target_row =
        expect_ok(db().fetch_one("SELECT normalized_url,title,h1 FROM urls WHERE id=?", {Value(first)}));
    const std::string url = expect_ok(target_row.text("normalized_url"));
    const std::vector<DonorCandidate> candidates = statement_donor_candidates(db(), "s", first, url);
    ASSERT_EQ(candidates.size(), 500u);
    EXPECT_EQ(serialize_donor_recommendations(donors), serialize_donor_recommendations(score_link_donors(
                                                           url, expect_ok(target_row.opt_text("title")),
                                                           expect_ok(target_row.opt_text("h1")), candidates)))
        << (kept ? "kept" : "read");
  }
}

}  // namespace
}  // namespace veldcrawl::commands::linking
