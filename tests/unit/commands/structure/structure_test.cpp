/*
 * Checks how the pages of a scan become a tree of path nodes, and how that tree is read by key, as
 * paged children, as a project summary and through text search. Tests either store URLs with
 * page() and let the first command that needs the tree build its rows, or write rows with
 * add_node(), which the commands then read as they stand. Counting node rows afterwards shows
 * whether a command built anything. Paging hands a cursor with a node's four sort values from one
 * call to the next, so the sort order and the cursor format must change together.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../results/results_test_support.hpp"
#include "base/base64.hpp"
#include "codecs/json_reader.hpp"
#include "commands/structure/node_list.hpp"
#include "commands/structure/search.hpp"
#include "commands/structure/summary.hpp"

namespace veldcrawl::commands::structure {
namespace {

using storage::Value;
using storage::testing::count_rows;
using storage::testing::expect_ok;

// Starts with one scan, s1, that has neither pages nor nodes. The helpers work on s1 unless a scan
// is passed to them.
class StructureTest : public testing::ResultsDatabase {
 protected:
  // The base fixture is set up first, because the scan is added through it.
  void SetUp() override {
    ResultsDatabase::SetUp();
    add_scan({.id = "s1"});
  }
  // The path is joined straight onto the host, so it must begin with a slash; it may also carry a
  // query, as in "/shop/?sort=1".
  std::string page(const std::string& path, std::optional<std::string> title = std::nullopt,
                   std::optional<std::string> id = std::nullopt, const std::string& scan = "s1") {
    return add_url({.scan_id = scan, .url = "https://site.localhost" + path, .title = std::move(title), .id = std::move(id)});
  }
  // A stored node, for trees whose counters a test sets itself.
  void add_node(const std::string& key, std::optional<std::string> parent, const std::string& label,
                std::int64_t issues, std::int64_t urls) {
    // Depth is 1 for any node with a parent, so "/c/d/" is stored with 1 as well. Trees made this
    // way suit tests of order and counts, not of depth.
    expect_ok(db().execute(
        "INSERT INTO site_structure_nodes (scan_id, node_key, parent_key, label, depth, total_urls, issue_count) "
        "VALUES ('s1', ?, ?, ?, ?, ?, ?)",
        {Value(key), Value(parent), Value(label), Value(parent ? 1 : 0), Value(urls), Value(issues)}));
  }
  std::int64_t node_rows(const std::string& scan = "s1") {
    return count_rows(db(), "SELECT COUNT(*) AS n FROM site_structure_nodes WHERE scan_id = ?", {Value(scan)});
  }
  // Replaces the query's scan with s1, so callers fill in only the parent, cursor and limit.
  SiteStructureNodePage children(codecs::SiteStructureNodeQuery query) {
    query.scan_id = "s1";
    return expect_ok(list_site_structure_nodes(db(), query));
  }
  // Gives one key per result row in result order, so a node that is returned twice appears twice.
  std::vector<std::string> search(const std::string& text, std::optional<std::int64_t> limit = std::nullopt) {
    std::vector<std::string> keys;
    for (const auto& node : expect_ok(search_site_structure_nodes(db(), {.scan_id = "s1", .query = text, .limit = limit}))) {
      keys.push_back(node.node_key);
    }
    return keys;
  }
};

// A missing or blank key means the root, and outer blanks and missing end slashes are repaired.
// Letter case and a doubled leading slash are left alone, so "/Blog/" and "//blog/" find nothing.
TEST_F(StructureTest, NodeKeysAreNormalisedAndComparedExactly) {
  page("/");
  page("/blog/post/", "Post");
  const struct {
    std::optional<std::string> key;
    std::optional<std::string> found;
  } cases[] = {
      {"", "/"}, {" \t", "/"}, {"/", "/"}, {std::nullopt, "/"}, {" blog ", "/blog/"}, {"/blog", "/blog/"},
      {"blog/", "/blog/"}, {"blog/post", "/blog/post/"}, {"/Blog/", std::nullopt}, {"//blog/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto node = get_site_structure_node(db(), "s1", c.key);
    if (!c.found) {
      // The key can be dereferenced here because the one case without a key expects the root and
      // never enters this branch.
      ASSERT_FALSE(node.ok()) << *c.key;
      EXPECT_EQ(node.error(), "Structure node not found");
      continue;
    }
    ASSERT_TRUE(node.ok()) << node.error();
    EXPECT_EQ(node->node_key, *c.found) << c.key.value_or("<none>");
  }
  const SiteStructureNode root = expect_ok(get_site_structure_node(db(), "s1", std::string()));
  EXPECT_EQ(root.label, "Homepage");
  EXPECT_FALSE(root.parent_key.has_value());
  EXPECT_EQ(root.depth, 0);
  // The only direct child is "/blog/", a node that exists just because "/blog/post/" lies below
  // it. The URL total counts the whole subtree: the homepage and the post.
  EXPECT_EQ(root.child_count, 1);
  EXPECT_EQ(root.total_urls, 2);
  std::string json;
  serialize_site_structure_node(root, json);
  const auto value = expect_ok(codecs::read_json(json));
  EXPECT_EQ(value.size(), 19u);
  EXPECT_TRUE(value["parentKey"].is_null());
  // The parsed value cannot show the order of members, so the first 64 characters are compared as
  // text.
  EXPECT_EQ(json.substr(0, 64), "{\"scanId\":\"s1\",\"nodeKey\":\"/\",\"parentKey\":null,\"label\":\"Homepage\"");
}

// URLs that differ only in their query share one node, so "/shop/" has three candidate titles. By
// id, a-shop comes first but is blank and is passed over, b-shop gives "Shop" after trimming, and
// "Later" is not reached.
TEST_F(StructureTest, PageTitleIsTheFirstNonBlankOwnTitleNeverADescendants) {
  page("/shop/", " Shop ", "b-shop");
  page("/shop/?sort=1", "", "a-shop");
  page("/shop/?sort=2", "Later", "c-shop");
  page("/shop/deep/", "Deep");
  page("/blog/post/", "Post");
  EXPECT_EQ(expect_ok(get_site_structure_node(db(), "s1", "/shop/")).page_title, "Shop");
  EXPECT_EQ(expect_ok(get_site_structure_node(db(), "s1", "/shop/deep/")).page_title, "Deep");
  // No page was stored at "/blog/" itself, and the title "Post" one level down is not borrowed.
  // The root has no page of its own either.
  EXPECT_FALSE(expect_ok(get_site_structure_node(db(), "s1", "/blog/")).page_title.has_value());
  EXPECT_FALSE(expect_ok(get_site_structure_node(db(), "s1", "/")).page_title.has_value());
  EXPECT_EQ(expect_ok(get_site_structure_node(db(), "s1", "/shop/deep/")).child_count, 0);
}

// The scan is chosen by kind and date only, so a running scan replaces a completed one as soon as
// it is the newest.
TEST_F(StructureTest, SummaryShowsTheNewestFullScanWhateverItsStatus) {
  page("/a/");
  // Dated May, after the March scan added below, so only its kind can keep it from being chosen.
  add_scan({.id = "recrawl", .created_at = "2026-05-01T00:00:00+00:00", .scan_kind = "selected_recrawl"});
  auto summary = expect_ok(get_site_structure_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->scan_id, "s1");
  EXPECT_EQ(summary->project_id, "p1");
  EXPECT_EQ(summary->status, "completed");
  EXPECT_EQ(summary->root.total_urls, 1);
  EXPECT_EQ(node_rows("recrawl"), 0);

  // This scan has no pages, yet the summary still has a root, labelled "Homepage" with zero URLs,
  // and does not fall back to s1.
  add_scan({.id = "s2", .status = "running", .created_at = "2026-03-01T00:00:00+00:00"});
  summary = expect_ok(get_site_structure_summary(db(), "p1"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->scan_id, "s2");
  EXPECT_EQ(summary->status, "running");
  EXPECT_EQ(summary->root.total_urls, 0);
  EXPECT_EQ(summary->root.label, "Homepage");
  const std::string json = serialize_site_structure_summary(*summary);
  // The cut at 76 characters falls inside the root's second member name, which is enough to fix
  // the order of the outer members and show that the root is nested.
  EXPECT_EQ(json.substr(0, 76), "{\"scanId\":\"s2\",\"projectId\":\"p1\",\"status\":\"running\",\"root\":{\"scanId\":\"s2\",\"no");

  // An unknown project is a successful call with an empty optional, not an error.
  EXPECT_FALSE(expect_ok(get_site_structure_summary(db(), "no-such-project")).has_value());
}

// Issues and then URL counts sort downwards, label and then key upwards. "/c/" and "/b/" tie on 7
// issues and are split by 9 against 3 URLs. The three nodes with 1 and 1 fall to the label, where
// "Blog" precedes "blog" because capitals have lower byte values, and the last two to the key,
// "/w-blog/" before "/x-blog/".
TEST_F(StructureTest, ChildrenComeByIssuesUrlsLabelAndKey) {
  add_node("/", std::nullopt, "Homepage", 0, 0);
  add_node("/a/", "/", "a", 2, 1);
  add_node("/b/", "/", "b", 7, 3);
  add_node("/c/", "/", "c", 7, 9);
  add_node("/x-blog/", "/", "blog", 1, 1);
  add_node("/y-blog/", "/", "Blog", 1, 1);
  add_node("/w-blog/", "/", "blog", 1, 1);
  // A grandchild of the root: it must raise the child count of "/c/" to 1 but stay out of the
  // root's list and its total of 6.
  add_node("/c/d/", "/c/", "d", 0, 1);
  std::vector<std::string> keys;
  const auto page = children({});
  for (const auto& node : page.items) keys.push_back(node.node_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/c/", "/b/", "/a/", "/y-blog/", "/w-blog/", "/x-blog/"}));
  EXPECT_EQ(page.total, 6);
  EXPECT_EQ(page.limit, 100);
  EXPECT_FALSE(page.next_cursor.has_value());
  EXPECT_EQ(page.items[0].child_count, 1);
  // Parent keys go through the same repair of blanks and slashes as a lookup by key.
  for (const char* parent : {"c", "/c/", " c "}) {
    EXPECT_EQ(children({.parent_node_key = parent}).total, 1) << parent;
  }
  // Unlike a lookup by key, listing below an unknown node succeeds with an empty page.
  const auto leaf = children({.parent_node_key = "/nowhere/"});
  EXPECT_TRUE(leaf.items.empty());
  EXPECT_EQ(leaf.total, 0);
  EXPECT_FALSE(leaf.next_cursor.has_value());
}

TEST_F(StructureTest, AnExactlyFullPageHasNoCursorAndLimitsAreClamped) {
  add_node("/", std::nullopt, "Homepage", 0, 0);
  for (int i = 0; i < 3; ++i) add_node("/n" + std::to_string(i) + "/", "/", "n" + std::to_string(i), 0, 1);
  // Three children fill a page of three exactly. A cursor here would send the caller to an empty
  // page.
  EXPECT_FALSE(children({.limit = 3}).next_cursor.has_value());
  const auto first = children({.limit = 2});
  ASSERT_TRUE(first.next_cursor.has_value());
  const auto second = children({.cursor = first.next_cursor, .limit = 2});
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].node_key, "/n2/");
  EXPECT_FALSE(second.next_cursor.has_value());
  // The total counts all children of the parent, not those left after the cursor.
  EXPECT_EQ(second.total, 3);
  // The page reports the limit it really used: 100 when none is given, otherwise the requested
  // number brought into the range 1 to 200.
  const struct {
    std::optional<std::int64_t> limit;
    std::int64_t used;
  } cases[] = {{std::nullopt, 100}, {0, 1}, {-5, 1}, {500, 200}, {200, 200}};
  for (const auto& c : cases) EXPECT_EQ(children({.limit = c.limit}).limit, c.used);
}

// A cursor is unpadded base64url over JSON with the four sort values. The decoder is lenient about
// the JSON's layout but strict about the encoding, the fields and their types.
TEST_F(StructureTest, CursorsRoundTripAndRefuseNonCanonicalText) {
  SiteStructureNode node;
  node.issue_count = 7;
  node.total_urls = 3;
  node.label = "Блог?>";
  node.node_key = "/блог/";
  const std::string cursor = encode_structure_cursor(node);
  EXPECT_EQ(expect_ok(base::base64url_decode_unpadded(cursor)),
            "{\"issue_count\":7,\"total_urls\":3,\"label\":\"Блог?>\",\"node_key\":\"/блог/\"}");
  EXPECT_EQ(expect_ok(decode_structure_cursor(cursor)), (StructureCursor{7, 3, "Блог?>", "/блог/"}));
  // Member order, an unknown member and a trailing blank do not matter to the decoder.
  const std::string reordered = base::base64url_encode_unpadded(
      R"({"node_key":"/a/","extra":[1],"label":"a","total_urls":1,"issue_count":2} )");
  EXPECT_EQ(expect_ok(decode_structure_cursor(reordered)), (StructureCursor{2, 1, "a", "/a/"}));
  // An array is accepted too, its values taken by position in sort order: issues, URLs, label,
  // key.
  EXPECT_EQ(expect_ok(decode_structure_cursor(base::base64url_encode_unpadded(R"([2,1,"a","/a/"])"))),
            (StructureCursor{2, 1, "a", "/a/"}));
  // The JSON is 61 bytes, one more than a multiple of three, so its encoding ends in two padding
  // signs. The assertion below keeps the sample useful if the text is ever edited.
  const std::string padded = base::base64_encode(R"({"issue_count":1,"total_urls":1,"label":"a","node_key":"/a/"})");
  ASSERT_NE(padded.find('='), std::string::npos);
  // Here the label is chosen so that the standard alphabet's "+" or "/" turns up, which base64url
  // writes differently; the assertion confirms it.
  const std::string plus_alphabet = base::base64_encode(R"({"issue_count":1,"total_urls":1,"label":">>>","node_key":"/?/"})");
  ASSERT_NE(plus_alphabet.find_first_of("+/"), std::string::npos);
  // After the empty text and the two wrong encodings come a missing field, a repeated field, a
  // fractional count, an array one value short, and text after the closing brace.
  const std::string refused[] = {
      "",
      padded,
      plus_alphabet,
      base::base64url_encode_unpadded(R"({"issue_count":1,"total_urls":1,"label":"a"})"),
      base::base64url_encode_unpadded(R"({"issue_count":1,"issue_count":1,"total_urls":1,"label":"a","node_key":"/"})"),
      base::base64url_encode_unpadded(R"({"issue_count":1.5,"total_urls":1,"label":"a","node_key":"/"})"),
      base::base64url_encode_unpadded(R"([2,1,"a"])"),
      base::base64url_encode_unpadded(R"({"issue_count":1,"total_urls":1,"label":"a","node_key":"/"} x)"),
  };
  for (const std::string& text : refused) {
    auto decoded = decode_structure_cursor(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), "Invalid structure cursor");
    // The command passes the decoder's message on unchanged, and it must decode the cursor before
    // it touches the tree for the row count below to stay zero.
    auto listed = list_site_structure_nodes(db(), {.scan_id = "s1", .cursor = text});
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "Invalid structure cursor");
  }
  EXPECT_EQ(node_rows(), 0) << "a refused cursor builds nothing";
}

// Fifty children in sevens make seven full pages and an eighth with one item. Every third segment,
// 17 in all, has a second URL in the same node, so URL counts are only 1 or 2 and the label and
// key must carry the position from page to page.
TEST_F(StructureTest, PagingBySevenVisitsEveryChildOnce) {
  std::set<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    // Few distinct counters, so that most pages end inside a run of equal issue and URL counts.
    const std::string segment = "c" + std::to_string(i);
    page("/" + segment + "/");
    if (i % 3 == 0) page("/" + segment + "/?more");
    expected.insert("/" + segment + "/");
  }
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  int pages = 0;
  // The bound of 20 ends the loop if the cursor never runs out, and the page count then fails the
  // test.
  do {
    const auto page = children({.cursor = cursor, .limit = 7});
    EXPECT_EQ(page.total, 50);
    for (const auto& node : page.items) seen.push_back(node.node_key);
    cursor = page.next_cursor;
    ++pages;
  } while (cursor && pages < 20);
  EXPECT_EQ(pages, 8);
  // The vector's size reveals a child listed twice, which the set comparison would hide; the set
  // reveals one that was skipped.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

// Blanks outside ASCII, such as U+3000, U+00A0 and U+2003, separate terms too. Quotes are dropped
// from a term because they delimit the phrase in SQLite's full-text syntax. A term of nothing but
// quotes stays as an empty phrase, while text without any term gives no expression at all.
TEST(StructureMatchExpression, TermsAreQuotedPrefixesJoinedByAnd) {
  const struct {
    const char* text;
    std::optional<std::string> expression;
  } cases[] = {
      {"  Blog   Post ", R"("Blog"* AND "Post"*)"},
      {"say\"hi\"", R"("sayhi"*)"},
      {"\"\"", R"(""*)"},
      {"\xE3\x80\x80x\xC2\xA0y\t", R"("x"* AND "y"*)"},
      {"/blog/2024", R"("/blog/2024"*)"},
      // A term outside ASCII as typed: its escapes are no words of the index.
      {"Ёж blog", R"("Ёж"* AND "blog"*)"},
      {"東京", R"("東京"*)"},
      // A term met again adds nothing.
      {"blog Blog blog", R"("blog"* AND "Blog"*)"},
      {"", std::nullopt},
      {" \n\xE2\x80\x83", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_structure_match_expression(c.text), c.expression) << c.text;
}

// A blank search is answered before the scan is looked at, so even an unknown scan id gives an
// empty list.
TEST_F(StructureTest, SearchOfBlanksAnswersNothingAndBuildsNothing) {
  page("/blog/post/", "Blog post");
  for (const char* blank : {"", "   ", "\t\n"}) {
    EXPECT_TRUE(expect_ok(search_site_structure_nodes(db(), {.scan_id = "s1", .query = blank})).empty());
    EXPECT_TRUE(expect_ok(search_site_structure_nodes(db(), {.scan_id = "no-such-scan", .query = blank})).empty());
  }
  EXPECT_EQ(node_rows(), 0);
  EXPECT_EQ(search("  Blog   Post "), (std::vector<std::string>{"/blog/post/"}));
  // The bare quotes become an empty phrase that matches nothing, and since terms are joined by
  // AND, "blog" cannot rescue the search.
  EXPECT_EQ(search("blog \"\""), std::vector<std::string>{});
  EXPECT_EQ(search("nothing"), std::vector<std::string>{});
}

// The tree's pages are stored with their letters percent-encoded; a search typed in letters finds
// them in the case variants of the URL explorer's search, and still finds the titles.
TEST_F(StructureTest, SearchInLettersFindsTheAddressThatHoldsThemPercentEncoded) {
  page("/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89/");  // /μόνο-μέσω/
  page("/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/");         // /каталог/
  page("/shop/%D0%9A%D0%BD%D0%B8%D0%B3%D0%B8/");                // /shop/Книги/
  page("/news/", "Новости сайта");
  // Covers a whole segment, the beginning of one, and letter case that differs from the stored
  // address in either direction. The last case finds nothing because its two words occur in
  // different pages and one page must hold both.
  const struct {
    const char* search;
    std::vector<std::string> nodes;
  } cases[] = {
      {"μόνο-μέσω", {"/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89/"}},
      {"μόν", {"/%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89/"}},
      {"каталог", {"/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/"}},
      {"Каталог", {"/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/"}},
      {"книги", {"/shop/%D0%9A%D0%BD%D0%B8%D0%B3%D0%B8/"}},
      {"shop книги", {"/shop/%D0%9A%D0%BD%D0%B8%D0%B3%D0%B8/"}},
      {"новости", {"/news/"}},
      {"каталог книги", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.search), c.nodes) << c.search;
}

TEST_F(StructureTest, SearchGivesOneRowPerNodeAndTitleWithTheNodesBestPage) {
  page("/a/?q=zebra+one+two+three+four+five+six+seven+eight+nine+ten+eleven+twelve");
  page("/b/?q=zebra+mid");
  page("/a/?q=zebra+zebra+zebra");
  page("/t/?1", "Tiger one");
  page("/t/?2", "Tiger two");
  page("/t/?3", " Tiger two ");
  // The ranks the test relies on: the second /a/ page is best, /b/ next, the first /a/ page last.
  const auto scores = expect_ok(db().fetch_all(
      "SELECT normalized_url, bm25(url_search_index) AS score FROM url_search_index WHERE url_search_index MATCH "
      "'\"zebra\"*' ORDER BY rowid"));
  ASSERT_EQ(scores.size(), 3u);
  const double first_a = expect_ok(scores[0].f64("score")), b = expect_ok(scores[1].f64("score")),
               best_a = expect_ok(scores[2].f64("score"));
  ASSERT_LT(best_a, b);
  ASSERT_LT(b, first_a);
  // "/b/" ranks between the two "/a/" pages. Placing "/a/" by its best page puts it first, and its
  // weaker page must not add a second row.
  EXPECT_EQ(search("zebra"), (std::vector<std::string>{"/a/", "/b/"}));
  EXPECT_EQ(search("zebra", 1), (std::vector<std::string>{"/a/"}));
  // A negative limit is raised to 1, as in the child listing.
  EXPECT_EQ(search("zebra", -4), (std::vector<std::string>{"/a/"}));
  // Three pages of one node give two rows: " Tiger two " is trimmed and merges with "Tiger two",
  // while "Tiger one" stays separate. The titles are compared as a set, since which row comes
  // first is left open.
  const auto tigers = expect_ok(search_site_structure_nodes(db(), {.scan_id = "s1", .query = "tiger"}));
  ASSERT_EQ(tigers.size(), 2u);
  std::set<std::string> titles;
  for (const auto& node : tigers) titles.insert(node.page_title.value_or("<none>"));
  EXPECT_EQ(titles, (std::set<std::string>{"Tiger one", "Tiger two"}));
  EXPECT_EQ(tigers[0].node_key, "/t/");
  EXPECT_EQ(tigers[0].child_count, 0);
}

// Both scans match in 80 pages, and 50 rows come back without an explicit limit. If the limit were
// applied before the scan filter, the better-ranked s2 pages would take up places and s1 would
// come up short.
TEST_F(StructureTest, SearchStaysInItsScanBeforeTheLimit) {
  add_scan({.id = "s2", .created_at = "2026-01-02T00:00:00+00:00"});
  std::string filler;
  for (int i = 0; i < 80; ++i) {
    // The other scan's page ranks higher (the term twice in a short address).
    page("/p" + std::to_string(i) + "/?q=zebra+zebra", std::nullopt, std::nullopt, "s2");
    // Page i carries i filler words, so each address is longer than the last and ranks lower. That
    // makes the expected order simply p0 to p49.
    page("/p" + std::to_string(i) + "/?q=zebra" + filler);
    filler += "+w" + std::to_string(i);
  }
  const auto nodes = expect_ok(search_site_structure_nodes(db(), {.scan_id = "s1", .query = "zebra"}));
  ASSERT_EQ(nodes.size(), 50u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].scan_id, "s1");
    EXPECT_EQ(nodes[i].node_key, "/p" + std::to_string(i) + "/");
  }
}

TEST_F(StructureTest, SearchLooksPastManyBestPagesOfOneNodeRow) {
  // More best pages than the first try groups, all in one node row; the only other row ranks last.
  for (int i = 0; i < 1100; ++i) page("/same/?p=" + std::to_string(i) + "+yak+yak", "Same");
  page("/other/?q=yak+with+a+much+longer+address+than+the+others");
  // The 1100 matches share a node and a title and so collapse into one row. The search has to read
  // past them to reach "/other/", rather than stop after a fixed number of matches.
  EXPECT_EQ(search("yak"), (std::vector<std::string>{"/same/", "/other/"}));
  EXPECT_EQ(search("yak", 1), (std::vector<std::string>{"/same/"}));
}

// The pages spread over 20 sections of ten, which gives the root 200 URLs and 20 children.
TEST_F(StructureTest, TwoCommandsOnAnUnbuiltScanBuildItOnce) {
  for (int i = 0; i < 200; ++i) page("/s" + std::to_string(i % 20) + "/p" + std::to_string(i) + "/");
  // Counting rows could not reveal a second build that replaced the first with equal rows, so a
  // trigger records each insertion of the root.
  expect_ok(db().execute_script(
      "CREATE TABLE root_writes (n INTEGER); "
      "CREATE TRIGGER count_root_writes AFTER INSERT ON site_structure_nodes WHEN NEW.node_key = '/' "
      "BEGIN INSERT INTO root_writes VALUES (1); END"));
  // Both results start as failures, so a thread that assigned nothing is noticed. Each thread
  // writes its own variable, and they are read only after the joins.
  Result<SiteStructureNode> node = fail("not run");
  Result<SiteStructureNodePage> list = fail("not run");
  std::thread first([&] { node = get_site_structure_node(db(), "s1", std::string("/")); });
  std::thread second([&] { list = list_site_structure_nodes(db(), {.scan_id = "s1"}); });
  first.join();
  second.join();
  ASSERT_TRUE(node.ok()) << node.error();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(node->total_urls, 200);
  EXPECT_EQ(list->total, 20);
  // A third command has to reuse the stored tree as well, because the root writes are counted
  // after it.
  EXPECT_EQ(expect_ok(search_site_structure_nodes(db(), {.scan_id = "s1", .query = "p199"})).size(), 1u);
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM root_writes"), 1);
}

}  // namespace
}  // namespace veldcrawl::commands::structure
