#include "commands/results/url_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "codecs/json_reader.hpp"
#include "commands/results/scan_summary.hpp"
#include "commands/results/url_export.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_overview.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using codecs::UrlListQuery;
using results::UrlTablePage;
using Names = std::set<std::string>;

// Pages on both sides of every threshold of the views, groups and buckets, and three stored
// resources that must never be listed.
class UrlViewsTest : public UrlTableDatabase {
 protected:
  void SetUp() override {
    UrlTableDatabase::SetUp();
    // "/a" and the defaults of the others: a healthy, shallow, well-linked page in the sitemap.
    add_page("s1", "/a", {kStatus, kWords, kRatio, kDepth, kInlinks, kSitemap});
    for (const auto& [path, column] : std::initializer_list<std::pair<const char*, Column>>{
             {"/size-1048575", {"resource_total_size", 1048575}},
             {"/size-1048576", {"resource_total_size", 1048576}},
             {"/words-299", {"word_count", 299}},
             {"/words-300", {"word_count", 300}},
             {"/ratio-005", {"text_to_code_ratio", 0.05}},
             {"/ratio-0049", {"text_to_code_ratio", 0.0499}},
             {"/depth-3", {"depth", 3}},
             {"/depth-4", {"depth", 4}},
             {"/inlinks-1", {"inlinks_count", 1}},
             {"/inlinks-2", {"inlinks_count", 2}},
             {"/inlinks-20", {"inlinks_count", 20}},
             {"/missing", {"status_code", 404}},
             {"/broken", {"status_code", 503}},
             {"/timeout", {"status_code", Value()}},
             {"/app", {"render_required", 1}},
             {"/orphan", {"found_in_sitemap", 0}},
         }) {
      add_page("s1", path, {kStatus, kWords, kRatio, kDepth, kInlinks, kSitemap, column});
    }
    add_page("s1", "/moved",
             {{"status_code", 301},
              {"indexability_status", "redirected"},
              {"indexable", 0},
              {"redirect_chain_length", 1},
              kWords,
              kRatio,
              kDepth,
              kInlinks,
              kSitemap});
    add_page("s1", "/noindex",
             {kStatus,
              {"indexability_status", "noindex"},
              {"indexable", 0},
              kWords,
              kRatio,
              kDepth,
              kInlinks,
              kSitemap});
    const std::string with_issue =
        add_page("s1", "/with-issue", {kStatus, kWords, kRatio, kDepth, kInlinks, kSitemap});
    add_issue({.scan_id = "s1", .url_id = with_issue});
    // A whole-scan issue matches no page.
    add_issue({.scan_id = "s1", .url_id = std::nullopt, .issue_type = "scan_wide"});
    add_page("s1", "/logo.PNG", {kStatus, {"content_type", Value()}});
    add_page("s1", "/app.js?v=3", {kStatus, {"content_type", "text/html"}});
    add_page("s1", "/empty-type", {kStatus, {"content_type", ""}});
    // The other scan's page never shows.
    add_page("s2", "/a", {kStatus});
  }
  static inline const Column kStatus{"status_code", 200};
  static inline const Column kWords{"word_count", 400};
  static inline const Column kRatio{"text_to_code_ratio", 0.2};
  static inline const Column kDepth{"depth", 1};
  static inline const Column kInlinks{"inlinks_count", 5};
  static inline const Column kSitemap{"found_in_sitemap", 1};

  Names listed(const std::function<void(UrlListQuery&)>& set) {
    UrlListQuery query{.scan_id = "s1", .limit = 1000};
    set(query);
    const std::vector<std::string> found = paths(list(query));
    return Names(found.begin(), found.end());
  }
  static Names all_but(const Names& left_out) {
    Names names = kAll;
    for (const std::string& name : left_out) names.erase(name);
    return names;
  }
  static inline const Names kAll{"/a",         "/size-1048575", "/size-1048576", "/words-299", "/words-300",
                                 "/ratio-005", "/ratio-0049",   "/depth-3",      "/depth-4",   "/inlinks-1",
                                 "/inlinks-2", "/inlinks-20",   "/missing",      "/broken",    "/timeout",
                                 "/app",       "/orphan",       "/moved",        "/noindex",   "/with-issue"};
};

TEST_F(UrlViewsTest, EveryViewGroupAndBucketReturnsExactlyItsRows) {
  const Names not_ok = {"/moved", "/missing", "/broken", "/timeout"};
  const struct {
    const char* member;
    const char* value;
    Names names;
  } cases[] = {
      {"smartViewId", "indexable", all_but({"/moved", "/missing", "/broken", "/timeout", "/noindex"})},
      {"smartViewId", "non_indexable", {"/moved", "/noindex"}},
      {"smartViewId", "redirects", {"/moved"}},
      {"smartViewId", "http_errors", {"/missing", "/broken", "/timeout"}},
      {"smartViewId", "render_required", {"/app"}},
      {"smartViewId", "deep_pages", {"/depth-4"}},
      {"smartViewId", "has_issues", {"/with-issue"}},
      {"smartViewId",
       "sitemap_conflicts",
       {"/moved", "/missing", "/broken", "/timeout", "/noindex", "/orphan"}},
      {"smartViewId", "low_internal_links", {"/inlinks-1"}},
      {"smartViewId", "heavy_pages", {"/size-1048576"}},
      {"smartViewId", "thin_content", {"/words-299", "/ratio-0049"}},
      {"httpGroup", "2xx", all_but(not_ok)},
      {"httpGroup", "3xx", {"/moved"}},
      {"httpGroup", "4xx", {"/missing"}},
      {"httpGroup", "5xx", {"/broken"}},
      {"httpGroup", "error", {"/timeout"}},
      {"depthBucket", "shallow", all_but({"/depth-3", "/depth-4"})},
      {"depthBucket", "medium", {"/depth-3"}},
      {"depthBucket", "deep", {"/depth-4"}},
      {"linkBucket", "low_inlinks", {"/inlinks-1"}},
      {"linkBucket", "normal_inlinks", all_but({"/inlinks-1", "/inlinks-20"})},
      {"linkBucket", "high_inlinks", {"/inlinks-20"}},
      {"resourceBucket", "normal", all_but({"/size-1048576"})},
      {"resourceBucket", "heavy", {"/size-1048576"}},
      {"contentBucket", "normal", all_but({"/words-299", "/ratio-0049"})},
      {"contentBucket", "thin", {"/words-299", "/ratio-0049"}},
      {"smartViewId", "all", kAll},
  };
  for (const auto& c : cases) {
    codecs::Json args = codecs::Json::object();
    args["query"] = {{"scanId", "s1"}, {"limit", 1000}, {c.member, c.value}};
    const UrlListQuery query = expect_ok(codecs::deserialize_url_list_query(args, "list_scan_urls", "query"));
    const std::vector<std::string> found = paths(list(query));
    EXPECT_EQ(Names(found.begin(), found.end()), c.names) << c.member << " " << c.value;
  }
  // No filter at all: every page, no resource.
  EXPECT_EQ(listed([](UrlListQuery&) {}), kAll);
}

TEST_F(UrlViewsTest, IssueTypeAndHasIssuesFollowThePagesIssues) {
  EXPECT_EQ(listed([](UrlListQuery& q) { q.issue_type = "missing_title"; }), Names{"/with-issue"});
  EXPECT_EQ(listed([](UrlListQuery& q) { q.issue_type = "scan_wide"; }), Names{});
  EXPECT_EQ(listed([](UrlListQuery& q) { q.has_issues = true; }), Names{"/with-issue"});
  EXPECT_EQ(listed([](UrlListQuery& q) {
              q.has_issues = false;
              q.smart_view_id = "has_issues";
            }),
            Names{});
}

class UrlTableTest : public UrlTableDatabase {};

// The pages that could not be read, listed by any reason or by one, and counted by the summary as
// they are listed: HTML pages only, of their own scan.
TEST_F(UrlTableTest, ParseSkipReasonListsExactlyThePagesThatCouldNotBeRead) {
  add_page("s1", "/read");
  add_page("s1", "/crashed", {{"parse_skip_reason", Value("parse_failed")}});
  add_page("s1", "/crashed-too", {{"parse_skip_reason", Value("parse_failed")}});
  add_page("s1", "/slow", {{"parse_skip_reason", Value("parse_time_limit")}, {"status_code", Value(404)}});
  add_page("s1", "/big", {{"parse_skip_reason", Value("parse_memory_limit")}});
  // No HTML page: neither listed nor counted, whatever its row says.
  add_page("s1", "/file.pdf", {{"parse_skip_reason", Value("parse_failed")}});
  add_page("s2", "/other-scan", {{"parse_skip_reason", Value("parse_failed")}});
  const auto listed = [this](const char* reason) {
    UrlListQuery query{.scan_id = "s1"};
    query.limit = 100;
    query.sort_by = "url";
    query.parse_skip_reason = reason;
    return paths(list(query));
  };
  EXPECT_EQ(listed("any"), (std::vector<std::string>{"/big", "/crashed", "/crashed-too", "/slow"}));
  EXPECT_EQ(listed("parse_failed"), (std::vector<std::string>{"/crashed", "/crashed-too"}));
  EXPECT_EQ(listed("parse_time_limit"), std::vector<std::string>{"/slow"});
  EXPECT_EQ(listed("parse_memory_limit"), std::vector<std::string>{"/big"});
  // An unknown reason filters nothing, as every other filter's unknown value.
  EXPECT_EQ(listed("parse_refused").size(), 5u);

  const std::vector<results::UnreadPageCount> expected = {
      {"parse_failed", 2}, {"parse_time_limit", 1}, {"parse_memory_limit", 1}};
  EXPECT_EQ(expect_ok(results::count_unread_pages(db(), "s1")), expected);
  EXPECT_EQ(expect_ok(results::count_unread_pages(db(), "s2")),
            (std::vector<results::UnreadPageCount>{{"parse_failed", 1}}));
}

TEST_F(UrlTableTest, LimitAndOffsetAreClampedAndReported) {
  for (int k = 0; k < 30; ++k) add_page("s1", "/p" + std::to_string(k));
  const struct {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::int64_t applied_limit;
    std::int64_t applied_offset;
    std::size_t items;
  } cases[] = {
      {std::nullopt, std::nullopt, 25, 0, 25},
      {0, std::nullopt, 1, 0, 1},
      {-5, std::nullopt, 1, 0, 1},
      {5000, std::nullopt, 1000, 0, 30},
      {std::nullopt, -10, 25, 0, 25},
      {25, 25, 25, 25, 5},
      {10, 30, 10, 30, 0},
      {10, 40, 10, 40, 0},
      {1000, 29, 1000, 29, 1},
  };
  for (const auto& c : cases) {
    const UrlTablePage page = list({.scan_id = "s1", .limit = c.limit, .offset = c.offset});
    EXPECT_EQ(page.limit, c.applied_limit);
    EXPECT_EQ(page.offset, c.applied_offset);
    EXPECT_EQ(page.items.size(), c.items) << c.limit.value_or(-99) << " " << c.offset.value_or(-99);
    EXPECT_EQ(page.total, 30);
  }
}

TEST_F(UrlTableTest, TheUsualOrdersAreReadFromAnIndexAloneWithoutASortOfEveryRow) {
  add_page("s1", "/a");
  add_page("s1", "/b");
  // The command's default order (creation time) and the interface's (address), unfiltered: the
  // table's first page counts every page row of the scan, so that pass must neither sort them nor
  // look each one up in the table.
  // The pages that could not be read are found through the index of those pages alone.
  UrlListQuery unread{.scan_id = "s1", .limit = 100, .sort_by = "url", .sort_direction = "asc"};
  unread.parse_skip_reason = "parse_failed";
  UrlListQuery any_unread = unread;
  any_unread.parse_skip_reason = "any";
  const UrlListQuery queries[] = {{.scan_id = "s1", .limit = 100},
                                  {.scan_id = "s1", .limit = 100, .sort_by = "url", .sort_direction = "asc"},
                                  unread, any_unread};
  for (const UrlListQuery& query : queries) {
    const results::UrlListFilter filter = results::build_url_list_filter(query);
    const std::string sql = results::url_table_ids_sql(query);
    const auto plan = expect_ok(db().fetch_all("EXPLAIN QUERY PLAN " + sql, filter.values));
    std::string steps;
    for (const auto& row : plan) steps += expect_ok(row.text("detail")) + "; ";
    EXPECT_NE(steps.find("COVERING INDEX"), std::string::npos) << sql << ": " << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << ": " << steps;
    if (query.parse_skip_reason) {
      EXPECT_NE(steps.find("USING INDEX idx_urls_scan_parse_skip"), std::string::npos) << sql << ": " << steps;
    }
  }
  // A page's 100 rows are then found by their primary key, not by walking the scan's rows (with
  // that many ids and no statistics, SQLite takes an index on the scan id for the cheaper way).
  const std::string rows_sql = results::url_table_rows_sql(100);
  std::vector<storage::Value> values{storage::Value(std::string("s1"))};
  for (int k = 0; k < 100; ++k) values.emplace_back("id-" + std::to_string(k));
  const auto plan = expect_ok(db().fetch_all("EXPLAIN QUERY PLAN " + rows_sql, values));
  std::string steps;
  for (const auto& row : plan) steps += expect_ok(row.text("detail")) + "; ";
  EXPECT_NE(steps.find("SEARCH urls USING INDEX sqlite_autoindex_urls_1 (id=?)"), std::string::npos) << steps;
}

TEST_F(UrlTableTest, PagingThroughEqualSortValuesListsEveryRowOnce) {
  std::vector<std::string> ids;
  for (int k = 0; k < 30; ++k) ids.push_back(add_page("s1", "/same-" + std::to_string(k)));
  for (const char* direction : {"asc", "desc"}) {
    std::vector<std::string> seen;
    for (std::int64_t offset = 0; offset < 30; offset += 7) {
      const UrlTablePage page =
          list({.scan_id = "s1", .limit = 7, .offset = offset, .sort_direction = direction});
      EXPECT_EQ(page.total, 30);
      for (const results::UrlTableRow& row : page.items) seen.push_back(row.id);
    }
    // Equal creation times are ordered by id ascending in both directions.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted) << direction;
  }
}

TEST_F(UrlTableTest, SortsByTheColumnWithNullStatusFirstAscendingAndLastDescending) {
  add_page("s1", "/ok", {{"status_code", 200}, {"title", "b"}});
  add_page("s1", "/gone", {{"status_code", 404}, {"title", "c"}});
  add_page("s1", "/none", {{"status_code", Value()}, {"title", "a"}});
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "statusCode"})),
            (std::vector<std::string>{"/none", "/ok", "/gone"}));
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "statusCode", .sort_direction = "desc"})),
            (std::vector<std::string>{"/gone", "/ok", "/none"}));
  // "DESC" is not "desc".
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "title", .sort_direction = "DESC"})),
            (std::vector<std::string>{"/none", "/ok", "/gone"}));
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "title", .sort_direction = "desc"})),
            (std::vector<std::string>{"/gone", "/ok", "/none"}));
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "url"})),
            (std::vector<std::string>{"/gone", "/none", "/ok"}));
}

TEST_F(UrlTableTest, StructureFilterBuildsAMissingTreeOnce) {
  add_page("s1", "/");
  add_page("s1", "/blog/one");
  add_page("s1", "/blog/two/deep");
  add_page("s1", "/shop/x");
  const auto nodes = [this] {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM site_structure_nodes WHERE scan_id = 's1'"))
            .i64("n"));
  };
  EXPECT_EQ(nodes(), 0);
  EXPECT_EQ(paths(list({.scan_id = "s1", .sort_by = "url", .structure_node_key = "blog"})),
            (std::vector<std::string>{"/blog/one", "/blog/two/deep"}));
  EXPECT_GT(nodes(), 0);
  // A page written after the build is not in the tree: the second call does not build it again.
  add_page("s1", "/blog/three");
  EXPECT_EQ(list({.scan_id = "s1", .structure_node_key = " /blog/ "}).total, 2);
  EXPECT_EQ(list({.scan_id = "s1", .structure_node_key = "/"}).total, 4);
  // No key: nothing is built for another scan.
  add_page("s2", "/blog/x");
  list({.scan_id = "s2", .structure_node_key = "  "});
  EXPECT_EQ(expect_ok(expect_ok(db().fetch_one(
                                    "SELECT COUNT(*) AS n FROM site_structure_nodes WHERE scan_id = 's2'"))
                          .i64("n")),
            0);
}

// The range of a prefix holds exactly the texts that begin with it, byte for byte, as SQLite
// compares them: letter case, "%", "_", bytes past 0x7F, a last byte of 0xFF and an embedded NUL.
TEST_F(UrlTableTest, APrefixRangeHoldsExactlyTheTextsThatBeginWithThePrefix) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      "",          "/",       "/fr",          "/fr/",        "/fr/a",    "/FR/",  "/Fr/x", "/fr0",
      "/fr.",      "/fr\x7F", "/fr/\xC3\xA9", "/fr\xC3\xA9", "/f_/",     "/f%/",  "/fX/",  "a\xFF",
      "a\xFF\xFF", "b",       "\xFF",         "\xFF\xFF",    "/fr/\0x"s, "/fr\0"s};
  expect_ok(db().execute("CREATE TABLE prefix_texts (t TEXT NOT NULL)"));
  for (const std::string& text : texts)
    expect_ok(db().execute("INSERT INTO prefix_texts (t) VALUES (?)", {Value(text)}));
  const std::vector<std::string> prefixes = {"/fr/",    "/FR/",    "/",     "",     "/fr",
                                             "/f_/",    "/f%/",    "a\xFF", "\xFF", "/fr/\xC3",
                                             "/fr\x7F", "/fr/\0"s, "zzz"};
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    std::string where = " WHERE 1";
    std::vector<Value> values;
    results::append_prefix_range(where, values, "t", prefix);
    std::multiset<std::string> selected;
    for (const storage::Row& row : expect_ok(db().fetch_all("SELECT t FROM prefix_texts" + where, values)))
      selected.insert(expect_ok(row.text("t")));
    std::multiset<std::string> expected;
    for (const std::string& text : texts) {
      if (std::string_view(text).starts_with(prefix)) expected.insert(text);
    }
    EXPECT_EQ(selected, expected);
  }
  EXPECT_EQ(results::prefix_range_end("/fr/"), "/fr0");
  EXPECT_EQ(results::prefix_range_end("a\xFF\xFF"), "b");
  EXPECT_EQ(results::prefix_range_end("\xFF\xFF"), std::nullopt);
  EXPECT_EQ(results::prefix_range_end(""), std::nullopt);
}

// A structure node holds the pages whose key begins with its own exactly: "/FR/" is not "/fr/",
// and the "_" of "/fr_be/" is no wildcard that would take "/frXbe/" in.
TEST_F(UrlTableTest, StructureNodesOfOtherLetterCaseAreOtherNodes) {
  for (const char* path : {"/fr/", "/fr/vins/rouge", "/FR/Contact", "/fr_be/accueil", "/frXbe/accueil",
                           "/FR_BE/accueil", "/frais"}) {
    add_page("s1", path);
  }
  using Paths = std::vector<std::string>;
  const std::vector<std::pair<std::string, Paths>> cases = {
      {"fr", {"/fr/", "/fr/vins/rouge"}},
      {"/FR/", {"/FR/Contact"}},
      {"/Fr/", {}},
      {"/fr/vins", {"/fr/vins/rouge"}},
      {"/fr_be/", {"/fr_be/accueil"}},
      {"/FR_BE/", {"/FR_BE/accueil"}},
      {"/fr_/", {}},
  };
  for (const auto& [key, expected] : cases) {
    const codecs::UrlListQuery query{.scan_id = "s1", .sort_by = "url", .structure_node_key = key};
    EXPECT_EQ(paths(list(query)), expected) << key;
    EXPECT_EQ(expect_ok(results::url_export_rows(db(), query, std::nullopt)).row_count,
              static_cast<std::int64_t>(expected.size()))
        << key;
  }
}

TEST_F(UrlTableTest, SearchMatchesAddressTitleAndHeading) {
  add_page("s1", "/shoes", {{"title", "Footwear"}});
  add_page("s1", "/hats", {{"title", "Red SHOES sale"}});
  add_page("s1", "/bags", {{"h1", "shoes and bags"}});
  add_page("s1", "/coats", {{"title", "Coats"}});
  add_page("s1", "/elka", {{"title", "Ёлка"}});
  EXPECT_EQ(list({.scan_id = "s1", .search = " shoes "}).total, 3);
  EXPECT_EQ(paths(list({.scan_id = "s1", .search = "ёлка"})), std::vector<std::string>{"/elka"});
  EXPECT_EQ(list({.scan_id = "s1", .search = "   "}).total, 5);
}

// A search in ASCII finds exactly the rows that LIKE found (the text contained in the address,
// title or first H1, with ASCII letters in any case and "%", "_" and "\\" as themselves): among
// escapes, punycode hosts, letters beyond ASCII, a mark after an ASCII letter and missing texts.
TEST_F(UrlTableTest, SearchInAsciiFindsTheRowsLikeFound) {
  add_page("s1", "/Shoes/Red_Boots", {{"title", "Red boots | Shop"}, {"h1", "Boots"}});
  add_page("s1", "/50%25-off", {{"title", "Sale: 50% OFF"}});
  add_page("s1", "/a\\b", {{"title", Value()}, {"h1", Value()}});
  add_page("s1", "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/%D1%87%D0%B0%D0%B9", {{"title", "Чай, tea"}});
  add_page("s1", "/?q=%d0%ba", {{"title", "Каталог"}, {"h1", "Catalogue of tea"}});
  add_page("s1", "/cafe%CC%81", {{"title", "Cafe\u0301 de Flore"}});
  add_page("s1", "/caf%C3%A9/menu", {{"title", "Café menu"}, {"h1", "MENU"}});
  add_page("s1", "/xn--80aswg/", {{"title", "Site"}});
  add_page("s1", "/docs/index.html", {{"title", "Docs - Index"}, {"h1", "Index of docs"}});
  add_page("s1", "/blog/post-1", {{"title", "  Post 1  "}, {"h1", "Post"}});
  add_page("s2", "/Shoes/other-scan", {{"title", "Red boots"}});
  // What LIKE found: the text escaped as a literal, in a pattern ASCII letters match in any case.
  const auto like_found = [&](const std::string& search) {
    const std::string pattern = "%" + results::escape_like_text(base::trim_white_space(search)) + "%";
    const auto rows = expect_ok(db().fetch_all(
        "SELECT url FROM urls WHERE scan_id = 's1' AND (COALESCE(normalized_url, url, '') LIKE ?1 ESCAPE "
        "'\\' OR COALESCE(title, '') LIKE ?1 ESCAPE '\\' OR COALESCE(h1, '') LIKE ?1 ESCAPE '\\') ORDER BY "
        "normalized_url",
        {Value(pattern)}));
    std::vector<std::string> out;
    for (const storage::Row& row : rows) out.push_back(expect_ok(row.text("url")).substr(22));
    return out;
  };
  for (const char* search :
       {"shoes", "SHOES", "red_", "Red Boots", "_", "%", "50%", "%25", "\\", "a\\b", "%D0%BA", "%d0%BA%D0",
        "xn--", "80ASWG", "cafe", "CAFE", "caf", "%C3%A9", "%CC%81", "menu", "tea", "of tea", "/", ".", "-",
        "html", "index", "docs - index", "post 1", "  post  ", "site.localhost/blog", "https://", "s1",
        "other-scan", "nothing like it"}) {
    SCOPED_TRACE(search);
    const std::vector<std::string> expected = like_found(search);
    EXPECT_EQ(paths(list({.scan_id = "s1", .limit = 100, .sort_by = "url", .search = search})), expected);
  }
  // The table holds the rows the cases rely on: every search above but the last finds some.
  EXPECT_EQ(like_found("shoes").size(), 1u);
  EXPECT_EQ(like_found("cafe").size(), 1u);
  EXPECT_EQ(like_found("%").size(), 5u);
}

// Addresses are stored with their letters percent-encoded; a search typed in letters finds them as
// they are drawn, in any case, and the URL overview export lists the same rows.
TEST_F(UrlTableTest, SearchInLettersFindsTheAddressThatHoldsThemPercentEncoded) {
  using Paths = std::vector<std::string>;
  const std::string greek = "/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89/";        // μόνο-μέσω
  const std::string lower = "/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/";               // каталог
  const std::string capital = "/shop/%D0%9A%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3?page=2";  // Каталог
  const std::string hex_in_lower_case = "/?q=%d0%ba%d0%b0%d1%82%d0%b0%d0%bb%d0%be%d0%b3";
  // What the encoded form would match if its "%" were a wildcard.
  const std::string wildcard_decoy = "/D0BAD0B0D182D0B0D0BBD0BED0B3/";
  for (const std::string& path : {greek, lower, capital, hex_in_lower_case, wildcard_decoy})
    add_page("s1", path);
  add_page("s1", "/catalog/", {{"title", "Каталог товаров"}});
  const struct {
    const char* search;
    Paths found;
  } cases[] = {
      {"μόνο-μέσω", {greek}},
      {" μέσω ", {greek}},
      {"каталог", {lower, hex_in_lower_case, "/catalog/", capital}},
      {"Каталог", {lower, hex_in_lower_case, "/catalog/", capital}},
      // Any case finds every case: the search and the readable address are both folded.
      {"КАТАЛОГ", {lower, hex_in_lower_case, "/catalog/", capital}},
      {"кАтАлОг", {lower, hex_in_lower_case, "/catalog/", capital}},
      {"shop/Каталог", {capital}},
      {"SHOP/каталог", {capital}},
      {"shop/каталоги", {}},
      {"каталог?page", {capital}},
      // ASCII searches as before: the escaped text as typed, and the ASCII title word.
      {"%D0%BA%D0%B0", {lower, hex_in_lower_case}},
      {"catalog", {"/catalog/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    const codecs::UrlListQuery query{.scan_id = "s1", .limit = 100, .sort_by = "url", .search = c.search};
    EXPECT_EQ(paths(list(query)), c.found);
    EXPECT_EQ(expect_ok(results::url_export_rows(db(), query, std::nullopt)).row_count,
              static_cast<std::int64_t>(c.found.size()));
  }
}

TEST_F(UrlTableTest, UnknownScanGivesNoRows) {
  add_page("s1", "/a");
  const UrlTablePage page = list({.scan_id = "no-such-scan", .limit = 10});
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total, 0);
  EXPECT_EQ(results::serialize_url_table_page(page), R"({"items":[],"total":0,"limit":10,"offset":0})");
}

TEST_F(UrlTableTest, ReplyListsRowsThenTotalLimitAndOffset) {
  add_page("s1", "/b", {{"status_code", 200}});
  add_page("s1", "/a", {{"status_code", 200}});
  const std::string text = results::serialize_url_table_page(list({.scan_id = "s1", .sort_by = "url"}));
  const codecs::Json reply = expect_ok(codecs::read_json(text));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "total", "limit", "offset"}));
  ASSERT_EQ(reply["items"].size(), 2u);
  EXPECT_EQ(reply["items"][0]["url"], "https://site.localhost/a");
  EXPECT_EQ(reply["items"][1]["url"], "https://site.localhost/b");
  EXPECT_EQ(reply["total"], 2);
}

// Addresses that hold LIKE's wildcards: every non-ASCII folder is percent-encoded, "_" is common
// in paths and an address may hold an encoded "%" itself; beside each, the folder a wildcard would
// take for it (/%D0%B1%D0%B0/ holds every character of /%D0%B0/ in order).
class LiteralFilterTest : public UrlTableDatabase {
 protected:
  void SetUp() override {
    UrlTableDatabase::SetUp();
    for (const char* path : {"/%D0%B0/one", "/%D0%B0/two", "/%D0%B1%D0%B0/one", "/my_blog/post", "/myXblog/post",
                             "/50%25off/deal", "/50-25off/deal"}) {
      add_page("s2", path);
    }
  }
};

TEST_F(LiteralFilterTest, FolderFiltersAndSearchListOnlyTheirOwnPages) {
  using Paths = std::vector<std::string>;
  const Paths a = {"/%D0%B0/one", "/%D0%B0/two"};
  struct Case {
    const char* name;
    codecs::UrlListQuery query;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {"prefix of an encoded folder", {.url_prefix = "/%D0%B0/"}, a},
      {"the other encoded folder", {.url_prefix = "%D0%B1%D0%B0"}, {"/%D0%B1%D0%B0/one"}},
      {"prefix with an underscore", {.url_prefix = "/my_blog/"}, {"/my_blog/post"}},
      {"prefix with a percent sign", {.url_prefix = "/50%25off"}, {"/50%25off/deal"}},
      {"absolute prefix", {.url_prefix = "https://site.localhost/my_blog"}, {"/my_blog/post"}},
      {"absolute encoded prefix", {.url_prefix = "https://site.localhost/%D0%B0/"}, a},
      {"structure node of an encoded folder", {.structure_node_key = "/%D0%B0/"}, a},
      {"structure node with an underscore", {.structure_node_key = "my_blog"}, {"/my_blog/post"}},
      {"structure node with a percent sign", {.structure_node_key = "/50%25off/"}, {"/50%25off/deal"}},
      {"search for an underscore", {.search = "_"}, {"/my_blog/post"}},
      {"search for a percent sign",
       {.search = "%"},
       {"/%D0%B0/one", "/%D0%B0/two", "/%D0%B1%D0%B0/one", "/50%25off/deal"}},
      {"search for an encoded letter", {.search = "%d0%b0/"}, {"/%D0%B0/one", "/%D0%B0/two", "/%D0%B1%D0%B0/one"}},
      {"search for a backslash", {.search = "\\"}, {}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.query.scan_id = "s2";
    c.query.sort_by = "url";
    c.query.limit = 1000;
    EXPECT_EQ(paths(list(c.query)), c.expected);
    // The URL overview export lists the same rows under the same filters.
    EXPECT_EQ(expect_ok(results::url_export_rows(db(), c.query, std::nullopt)).row_count,
              static_cast<std::int64_t>(c.expected.size()));
  }
}

// A segment of the URL segments view, given to the URL table as its prefix, lists the segment's
// pages and no other.
TEST_F(LiteralFilterTest, EachSegmentsPrefixListsTheSegmentsPages) {
  const auto segments = expect_ok(results::list_url_segments(db(), "p1"));
  ASSERT_EQ(segments.size(), 6U);
  for (const results::SegmentSummary& segment : segments) {
    SCOPED_TRACE(segment.segment);
    ASSERT_TRUE(segment.url_prefix);
    const results::UrlTablePage page = list({.scan_id = "s2", .limit = 1000, .url_prefix = segment.url_prefix});
    EXPECT_EQ(page.total, segment.total_urls);
    for (const std::string& path : paths(page)) EXPECT_TRUE(path.starts_with(segment.segment)) << path;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::testing
