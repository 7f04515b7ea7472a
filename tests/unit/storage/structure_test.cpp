/*
 * Holds the folder tree of a scan's URLs to fixed examples. Two groups of cases need no database:
 * one turns a URL into its chain of folder keys, the other turns a key into label, parent and
 * depth. The remaining tests add URL and issue rows, run a rebuild or an ensure, and read the
 * result back from site_structure_nodes (counters per folder) and url_structure_urls (the own
 * folder of a URL). Rows have to be added before the build, because the stored tree changes only
 * when it is built again. The last two tests run builds from several threads at once.
 */
#include "storage/structure.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "graph_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using Keys = std::vector<std::string>;

TEST(StructurePathKeys, ListTheFoldersFromTheRootDown) {
  // Query and fragment are cut before the path is split, so the slashes in "?q=/c/d#/e" make no
  // folders, and the empty segment in "/a//b" is dropped. A space is escaped to %20, while escapes
  // already present stay as written. What has no site path, such as a mailto address or a relative
  // path, falls back to the root alone.
  const std::vector<std::pair<std::string, Keys>> cases = {
      {"https://site.localhost/", {"/"}},
      {"https://site.localhost", {"/"}},
      {"https://site.localhost/blog/2024/post", {"/", "/blog/", "/blog/2024/", "/blog/2024/post/"}},
      {"https://site.localhost/a/b", {"/", "/a/", "/a/b/"}},
      {"https://site.localhost/a/b/", {"/", "/a/", "/a/b/"}},
      {"https://site.localhost/a//b?q=/c/d#/e", {"/", "/a/", "/a/b/"}},
      {"https://site.localhost/A/", {"/", "/A/"}},
      {"https://site.localhost/caf%C3%A9/%7Eme", {"/", "/caf%C3%A9/", "/caf%C3%A9/%7Eme/"}},
      {"https://site.localhost/two words/", {"/", "/two%20words/"}},
      {"mailto:someone@site.localhost", {"/"}},
      {"/relative/path", {"/"}},
      {"not a url", {"/"}},
  };
  for (const auto& [url, keys] : cases) EXPECT_EQ(structure_path_keys(url), keys) << url;
}

TEST(StructureNodeLabel, NamesTheLastSegmentAndTheParent) {
  // Values are label, parent key and depth, the depth being the number of segments: "/a/b/c/"
  // gives "c", "/a/b/" and 3. Only the exact key "/" is the homepage without a parent; "//" and
  // the empty key hold no segment either, yet become "Other" below the root at depth 0.
  const std::vector<std::pair<std::string, StructureNodeLabel>> cases = {
      {"/", {"Homepage", std::nullopt, 0}},   {"/blog/", {"blog", "/", 1}}, {"/a/b/c/", {"c", "/a/b/", 3}},
      {"/caf%C3%A9/", {"caf%C3%A9", "/", 1}}, {"//", {"Other", "/", 0}},    {"", {"Other", "/", 0}},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(structure_node_label(key), expected) << key;
}

// Reads both tables back as maps, so that tests can look rows up by key whatever order the
// database returns them in. Both readers default to scan s1, the scan the tests build.
class SiteStructure : public testing::ScanFixture {
 protected:
  std::map<std::string, Row> nodes(const std::string& scan = "s1") {
    std::map<std::string, Row> out;
    for (Row& row :
         expect_ok(db().fetch_all("SELECT * FROM site_structure_nodes WHERE scan_id = ?", {Value(scan)}))) {
      // The key is read before the row is moved into the map, as a moved-from row could no longer
      // be relied on to give it.
      std::string key = expect_ok(row.text("node_key"));
      // emplace keeps the first row of a key, so the size of the map is the number of distinct
      // node keys.
      out.emplace(std::move(key), std::move(row));
    }
    return out;
  }
  static std::int64_t at(const Row& row, const char* column) { return expect_ok(row.i64(column)); }

  // The own folder and depth of every URL row, by URL id.
  std::map<std::string, std::pair<std::string, std::int64_t>> paths(const std::string& scan = "s1") {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    for (const Row& row :
         expect_ok(db().fetch_all("SELECT * FROM url_structure_urls WHERE scan_id = ?", {Value(scan)}))) {
      out[expect_ok(row.text("url_id"))] = {expect_ok(row.text("path_key")),
                                            expect_ok(row.i64("path_depth"))};
    }
    return out;
  }
};

// Three spellings, without a final slash, with one, and with a doubled slash and a query, all
// reduce to the chain "/", "/a/", "/a/b/".
TEST_F(SiteStructure, UrlsOfOneFolderShareItsNode) {
  const std::string plain = add_page("https://site.localhost/a/b");
  const std::string slash = add_page("https://site.localhost/a/b/");
  const std::string query = add_page("https://site.localhost/a//b?q");
  expect_ok(rebuild_site_structure(db(), "s1"));
  const auto tree = nodes();
  ASSERT_EQ(tree.size(), 3u);
  const std::vector<
      std::tuple<std::string, std::optional<std::string>, std::string, std::int64_t, std::int64_t>>
      expected = {
          {"/", std::nullopt, "Homepage", 0, 0}, {"/a/", "/", "a", 1, 0}, {"/a/b/", "/a/", "b", 2, 3}};
  for (const auto& [key, parent, label, depth, direct] : expected) {
    SCOPED_TRACE(key);
    const Row& node = tree.at(key);
    EXPECT_EQ(expect_ok(node.opt_text("parent_key")), parent);
    EXPECT_EQ(expect_ok(node.text("label")), label);
    EXPECT_EQ(at(node, "depth"), depth);
    // A URL counts as direct only in the last folder of its chain, but in the total of every
    // folder on it: hence 0, 0 and 3 direct against a total of 3 in each node.
    EXPECT_EQ(at(node, "direct_url_count"), direct);
    EXPECT_EQ(at(node, "total_urls"), 3);
    EXPECT_EQ(at(node, "status_2xx_count"), 3);
  }
  // One row per URL remains even though the three share a node; depth 2 counts the segments "a"
  // and "b".
  const std::pair<std::string, std::int64_t> own{"/a/b/", 2};
  EXPECT_EQ(paths(), (std::map<std::string, std::pair<std::string, std::int64_t>>{
                         {plain, own}, {slash, own}, {query, own}}));
}

TEST_F(SiteStructure, AScanWithoutUrlRowsGetsOnlyTheRootAndIsNotRebuiltByEnsure) {
  // The root is written even when there is nothing to count, and that row is what later marks the
  // scan as built.
  expect_ok(rebuild_site_structure(db(), "s1"));
  auto tree = nodes();
  ASSERT_EQ(tree.size(), 1u);
  const Row& root = tree.at("/");
  EXPECT_EQ(expect_ok(root.text("label")), "Homepage");
  EXPECT_FALSE(expect_ok(root.opt_text("parent_key")));
  for (const char* column :
       {"depth", "total_urls", "indexable_urls", "issue_count", "critical_count", "warning_count",
        "notice_count", "status_2xx_count", "status_3xx_count", "status_4xx_count", "status_5xx_count",
        "status_other_count", "direct_url_count"}) {
    EXPECT_EQ(at(root, column), 0) << column;
  }
  EXPECT_TRUE(paths().empty());

  add_page("https://site.localhost/later/");
  // Ensure finds the stored root and leaves the tree alone, although a URL has been added since;
  // it does not look for stale content.
  expect_ok(ensure_site_structure(db(), "s1"));
  EXPECT_EQ(nodes().size(), 1u);
  // An explicit rebuild picks the new row up.
  expect_ok(rebuild_site_structure(db(), "s1"));
  // The root and "/later/".
  EXPECT_EQ(nodes().size(), 2u);
}

TEST_F(SiteStructure, EnsureBuildsATreeThatIsMissing) {
  add_page("https://site.localhost/x/y");
  expect_ok(ensure_site_structure(db(), "s1"));
  EXPECT_EQ(nodes().size(), 3u);
  // Building one scan's tree writes no nodes for another scan.
  EXPECT_TRUE(nodes("s2").empty());
}

TEST_F(SiteStructure, IssuesRollUpTheWholeChain) {
  const std::string post = add_page("https://site.localhost/blog/post");
  const std::string other = add_page("https://site.localhost/shop/");
  add_issue(post, "critical");
  add_issue(post, "warning", "fixed");  // every issue status counts
  add_issue(post, "warning", "ignored");
  add_issue(other, "notice");
  add_issue(other, "info");                   // counted in issue_count only
  add_issue(std::nullopt, "critical");        // scan-level: nowhere
  add_issue(post, "critical", "open", "s2");  // another scan
  expect_ok(rebuild_site_structure(db(), "s1"));
  const auto tree = nodes();
  struct Expected {
    std::string key;
    std::int64_t issues, critical, warning, notice;
  };
  // The root's 5 issues are 3 from the post and 2 from the shop page. Its severities add up to
  // only 4 (1 + 2 + 1), because the info issue has no counter of its own.
  for (const Expected& e : std::vector<Expected>{
           {"/", 5, 1, 2, 1}, {"/blog/", 3, 1, 2, 0}, {"/blog/post/", 3, 1, 2, 0}, {"/shop/", 2, 0, 0, 1}}) {
    SCOPED_TRACE(e.key);
    const Row& node = tree.at(e.key);
    EXPECT_EQ(at(node, "issue_count"), e.issues);
    EXPECT_EQ(at(node, "critical_count"), e.critical);
    EXPECT_EQ(at(node, "warning_count"), e.warning);
    EXPECT_EQ(at(node, "notice_count"), e.notice);
  }
}

// The row-by-row definition of the tree's counters: the URL rows joined to their issues and
// grouped per URL, each row added to every node of its folder chain.
TEST_F(SiteStructure, CountersMatchTheRowByRowDefinition) {
  const std::string a = add_page("https://site.localhost/blog/a");
  const std::string b = add_page(Page{"https://site.localhost/blog/b/", 404, false});
  const std::string c = add_page(Page{"https://site.localhost/shop/c", std::nullopt});
  add_page("https://site.localhost/blog/quiet");  // no issue at all
  const std::string other = add_page("https://site.localhost/blog/a", "s2");
  add_issue(a, "critical");
  add_issue(a, "warning", "fixed");
  add_issue(a, "info");  // counted in issue_count only
  add_issue(b, "notice");
  add_issue(b, "notice", "ignored");
  add_issue(c, "warning");
  add_issue(std::nullopt, "critical");        // scan-level: counts nowhere
  // The join compares scan_id as well as url_id; matching on the URL alone would raise the
  // critical count of "/blog/a/" from 1 to 2.
  add_issue(a, "critical", "open", "s2");     // another scan's issue on this scan's URL row
  add_issue(other, "warning", "open", "s2");  // the other scan's own URL row
  expect_ok(rebuild_site_structure(db(), "s1"));

  struct Counts {
    std::int64_t total = 0, direct = 0, issues = 0, critical = 0, warning = 0, notice = 0;
    bool operator==(const Counts&) const = default;
  };
  std::map<std::string, Counts> expected;
  // The LEFT JOIN keeps the page without issues as one row with a null issue, and COUNT(i.id)
  // skips that null, so the page adds 1 to the totals and 0 to the issues.
  for (const Row& row : expect_ok(db().fetch_all(
           "SELECT u.normalized_url, COUNT(i.id) AS n, "
           "COALESCE(SUM(CASE WHEN i.severity = 'critical' THEN 1 ELSE 0 END), 0) AS critical, "
           "COALESCE(SUM(CASE WHEN i.severity = 'warning' THEN 1 ELSE 0 END), 0) AS warning, "
           "COALESCE(SUM(CASE WHEN i.severity = 'notice' THEN 1 ELSE 0 END), 0) AS notice "
           "FROM urls u LEFT JOIN issues i ON i.scan_id = u.scan_id AND i.url_id = u.id "
           "WHERE u.scan_id = 's1' GROUP BY u.id, u.normalized_url, u.indexable, u.status_code"))) {
    // The chain comes from the same function that the first test checks against literals, so a
    // mismatch here points at the counting rather than at the splitting of paths.
    const std::vector<std::string> keys = structure_path_keys(expect_ok(row.text("normalized_url")));
    for (const std::string& key : keys) {
      Counts& counts = expected[key];
      counts.total += 1;
      counts.issues += at(row, "n");
      counts.critical += at(row, "critical");
      counts.warning += at(row, "warning");
      counts.notice += at(row, "notice");
    }
    // The last key is the URL's own folder. For "/blog/a" the totals of "/", "/blog/" and
    // "/blog/a/" grow by one, the direct count only in "/blog/a/".
    expected[keys.back()].direct += 1;
  }
  std::map<std::string, Counts> stored;
  for (const auto& [key, row] : nodes()) {
    // Filled by position, so the columns must stay in the order of the fields of Counts.
    stored[key] = {at(row, "total_urls"),     at(row, "direct_url_count"), at(row, "issue_count"),
                   at(row, "critical_count"), at(row, "warning_count"),    at(row, "notice_count")};
  }
  EXPECT_EQ(stored.size(), 7u);  // "/", /blog/ and its three, /shop/ and /shop/c/
  EXPECT_EQ(stored, expected);
  // Worked by hand: 3 issues on a, 2 on b and 1 on c make 6. The only critical one counted is a's,
  // as the scan-level issue and the one of scan s2 stay out.
  EXPECT_EQ(stored["/"].issues, 6);
  EXPECT_EQ(stored["/"].critical, 1);
}

TEST_F(SiteStructure, StatusCodesFallIntoClassesAndIndexableIsCounted) {
  // The codes sit at the edges of the classes: 199 and 600 fall just outside, 299 and 599 just
  // inside. A missing status, 0 and negative codes count as other, so no URL is left without a
  // class.
  const std::vector<std::pair<std::optional<std::int64_t>, const char*>> statuses = {
      {std::nullopt, "status_other_count"},
      {199, "status_other_count"},
      {600, "status_other_count"},
      {0, "status_other_count"},
      {-1, "status_other_count"},
      {200, "status_2xx_count"},
      {299, "status_2xx_count"},
      {301, "status_3xx_count"},
      {404, "status_4xx_count"},
      {503, "status_5xx_count"},
      {599, "status_5xx_count"},
  };
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // A folder per index gives each leaf exactly one URL, which lets the loop below check a single
    // status by itself.
    add_page({.url = "https://site.localhost/s/" + std::to_string(i),
              .status_code = statuses[i].first,
              .indexable = i % 2 == 0});
  }
  expect_ok(rebuild_site_structure(db(), "s1"));
  const auto tree = nodes();
  const Row& root = tree.at("/");
  EXPECT_EQ(at(root, "total_urls"), 11);
  // The even indexes 0 to 10 are indexable, 6 of the 11. The five status classes below add up to
  // the total: 5 + 2 + 1 + 1 + 2.
  EXPECT_EQ(at(root, "indexable_urls"), 6);
  EXPECT_EQ(at(root, "status_other_count"), 5);
  EXPECT_EQ(at(root, "status_2xx_count"), 2);
  EXPECT_EQ(at(root, "status_3xx_count"), 1);
  EXPECT_EQ(at(root, "status_4xx_count"), 1);
  EXPECT_EQ(at(root, "status_5xx_count"), 2);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const Row& leaf = tree.at("/s/" + std::to_string(i) + "/");
    EXPECT_EQ(at(leaf, statuses[i].second), 1) << i;
    EXPECT_EQ(at(leaf, "indexable_urls"), i % 2 == 0 ? 1 : 0) << i;
  }
}

TEST_F(SiteStructure, LetterCaseMakesTwoNodesAndUnparsableUrlsLieInTheRoot) {
  add_page("https://site.localhost/A/");
  add_page("https://site.localhost/a/");
  const std::string odd = add_page("not a url");
  expect_ok(rebuild_site_structure(db(), "s1"));
  const auto tree = nodes();
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(at(tree.at("/A/"), "total_urls"), 1);
  EXPECT_EQ(at(tree.at("/a/"), "total_urls"), 1);
  // The unparsable URL has the root as its whole chain and so is direct there, while the root's
  // total also takes in the two folders, making 3.
  EXPECT_EQ(at(tree.at("/"), "direct_url_count"), 1);
  EXPECT_EQ(at(tree.at("/"), "total_urls"), 3);
  EXPECT_EQ(paths().at(odd), (std::pair<std::string, std::int64_t>{"/", 0}));
}

TEST_F(SiteStructure, ARebuildReplacesTheTreeAndAFailureKeepsThePreviousOne) {
  add_page("https://site.localhost/old/page");
  expect_ok(rebuild_site_structure(db(), "s1"));
  expect_ok(db().execute("DELETE FROM urls WHERE scan_id = 's1'"));
  const std::string fresh = add_page("https://site.localhost/new/");
  expect_ok(rebuild_site_structure(db(), "s1"));
  auto tree = nodes();
  // The root and "/new/"; the nodes "/old/" and "/old/page/" went with the rebuild, as did the
  // path row of the deleted URL.
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.contains("/new/"));
  EXPECT_EQ(paths().size(), 1u);

  add_page("https://site.localhost/newer/");
  // The trigger makes the rebuild fail at its first path row. RAISE(ABORT) undoes only the
  // statement that failed, so node changes made earlier in the rebuild would survive unless the
  // rebuild itself rolls them back.
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_paths BEFORE INSERT ON url_structure_urls BEGIN "
                          "SELECT RAISE(ABORT, 'paths refused'); END"));
  auto failed = rebuild_site_structure(db(), "s1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "error returned from database: paths refused");
  tree = nodes();
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_FALSE(tree.contains("/newer/"));
  // The path rows are checked as well as the nodes, since both tables must still describe the same
  // earlier tree.
  EXPECT_EQ(paths().at(fresh).first, "/new/");
}

TEST_F(SiteStructure, TwoFirstViewsBuildOnce) {
  add_page("https://site.localhost/a/b");
  // A second build would leave an identical tree, which the nodes alone could not reveal. The
  // trigger therefore logs each insert of the root node, a row that every build writes.
  expect_ok(db().execute_script(
      "CREATE TABLE root_writes (n INTEGER PRIMARY KEY);"
      "CREATE TRIGGER log_root AFTER INSERT ON site_structure_nodes WHEN NEW.node_key = '/' BEGIN "
      "INSERT INTO root_writes (n) VALUES (NULL); END;"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { expect_ok(ensure_site_structure(db(), "s1")); });
  // The threads use the fixture by reference, and the counts below are final only once all of them
  // have ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM root_writes"), 1);
  EXPECT_EQ(nodes().size(), 3u);
}

TEST_F(SiteStructure, ConcurrentRebuildsLeaveOneCompleteTree) {
  for (int i = 0; i < 30; ++i)
    add_page("https://site.localhost/section-" + std::to_string(i % 3) + "/p" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Even threads rebuild unconditionally, odd ones build only if they find no tree, so both
      // entry points compete for the same scan. t is captured by value because the loop changes it
      // while threads are starting.
      expect_ok(t % 2 == 0 ? rebuild_site_structure(db(), "s1") : ensure_site_structure(db(), "s1"));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto tree = nodes();
  // One root, three sections of ten pages each and thirty page folders. Builds that mixed their
  // writes would show up as a root total or a number of path rows other than 30.
  EXPECT_EQ(tree.size(), 1u + 3u + 30u);
  EXPECT_EQ(at(tree.at("/"), "total_urls"), 30);
  EXPECT_EQ(paths().size(), 30u);
}

}  // namespace
}  // namespace veldcrawl::storage
