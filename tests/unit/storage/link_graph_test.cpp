/*
 * Checks how the link graph of a scan is built, stored, rebuilt and locked, mostly against an
 * SQLite database. A typical test stores pages, sets their links, calls rebuild_link_graph or
 * ensure_link_graph, and reads the graph tables back with its own SQL. Links must be set before
 * the build, and node indexes can be looked up only after it, since the build assigns them.
 * Failures are provoked with triggers that abort one chosen write, which shows what each stage of
 * the build leaves behind. The last tests run builds on several threads and exercise the per-scan
 * lock alone.
 */
#include "storage/link_graph.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "graph_test_support.hpp"
#include "storage/link_figures.hpp"
#include "storage/link_metrics.hpp"
#include "storage/scan_lock.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;

// One row of link_graph_edges in a form that can be compared as a whole. Placements are held as a
// set because the tests that use this type do not care about their order in the stored summary.
struct StoredEdge {
  std::int64_t source;
  std::int64_t target;
  std::int64_t total;
  std::int64_t follow;
  std::int64_t nofollow;
  std::set<std::string> placements;
  // The set alone would hide a repeated placement: "main,footer,main" gives a set of two but three
  // pieces, so the defaulted comparison still tells it from "main,footer".
  std::size_t placement_pieces;
  bool operator==(const StoredEdge&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print edges when a
// comparison fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const StoredEdge& e) {
  out << e.source << "->" << e.target << " total " << e.total << " follow " << e.follow << " nofollow "
      << e.nofollow << " placements";
  for (const auto& p : e.placements) out << " " << p;
  return out << " (" << e.placement_pieces << " pieces)";
}

class LinkGraph : public testing::ScanFixture {
 protected:
  // Works only after a build has given the page a node. The lookup is by URL id without the scan,
  // which is enough because the ids name single URL rows, not addresses shared between scans.
  std::int64_t node_index(const std::string& url_id) {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT node_index FROM link_graph_nodes WHERE url_id = ?", {Value(url_id)}))
            .i64("node_index"));
  }

  std::vector<StoredEdge> edges(const std::string& scan = "s1") {
    std::vector<StoredEdge> out;
    // The ordering by source and then target makes two reads of an unchanged graph equal as
    // vectors, whatever order the rows were inserted in.
    for (const Row& row : expect_ok(db().fetch_all(
             "SELECT * FROM link_graph_edges WHERE scan_id = ? ORDER BY source_node_index, target_node_index",
             {Value(scan)}))) {
      StoredEdge edge{expect_ok(row.i64("source_node_index")),
                      expect_ok(row.i64("target_node_index")),
                      expect_ok(row.i64("total_link_count")),
                      expect_ok(row.i64("follow_link_count")),
                      expect_ok(row.i64("nofollow_link_count")),
                      {},
                      0};
      std::stringstream summary(expect_ok(row.text("placement_summary")));
      // Splits at commas. An empty summary yields no piece at all, so it leaves an empty set and a
      // count of 0.
      for (std::string piece; std::getline(summary, piece, ',');) {
        edge.placements.insert(piece);
        ++edge.placement_pieces;
      }
      out.push_back(edge);
    }
    return out;
  }

  std::string status(const std::string& scan = "s1") {
    return expect_ok(
        expect_ok(db().fetch_one("SELECT status FROM link_graph_meta WHERE scan_id = ?", {Value(scan)}))
            .text("status"));
  }

  // Adds up the rows of the four graph tables for one scan. link_graph_meta is left out on purpose
  // of the sum: a scan with no graph rows can still have a status row.
  std::int64_t graph_rows(const std::string& scan = "s1") {
    std::int64_t total = 0;
    for (const char* table :
         {"link_graph_nodes", "link_graph_edges", "link_graph_clusters", "link_graph_cluster_edges"}) {
      total += count(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE scan_id = ?", {Value(scan)});
    }
    return total;
  }

  // Records every status the meta row takes, in order.
  void log_statuses() {
    // Both triggers are needed, since the first status of a scan inserts the meta row and later
    // ones update it. Statuses written before this call are not in the log, so tests call it
    // before the builds they want to follow.
    expect_ok(
        db().execute_script("CREATE TABLE status_log (n INTEGER PRIMARY KEY, status TEXT, error TEXT);"
                            "CREATE TRIGGER log_meta_insert AFTER INSERT ON link_graph_meta BEGIN "
                            "INSERT INTO status_log (status, error) VALUES (NEW.status, NEW.error); END;"
                            "CREATE TRIGGER log_meta_update AFTER UPDATE ON link_graph_meta BEGIN "
                            "INSERT INTO status_log (status, error) VALUES (NEW.status, NEW.error); END;"));
  }
  std::vector<std::string> logged_statuses() {
    std::vector<std::string> out;
    // n is an INTEGER PRIMARY KEY that the triggers leave unset, so SQLite numbers the rows
    // upwards and sorting by it gives the order of the writes.
    for (const Row& row : expect_ok(db().fetch_all("SELECT status FROM status_log ORDER BY n"))) {
      out.push_back(expect_ok(row.text("status")));
    }
    return out;
  }

  // A small site: home links to two blog posts, the posts link back, one shop page.
  void small_site() {
    home_ = add_page("https://site.localhost/");
    post1_ = add_page("https://site.localhost/blog/2024/post");
    post2_ = add_page("https://site.localhost/blog/other");
    shop_ = add_page("https://site.localhost/shop/item");
    // Together these links make six edges: three from home, two from the first post and one from
    // the second. Five are followed; the one to the shop is nofollow. Later tests derive their
    // expected numbers from this.
    set_links(home_,
              {link("https://site.localhost/blog/2024/post"), link("https://site.localhost/blog/other"),
               link("https://site.localhost/shop/item", "nav", true)});
    set_links(post1_, {link("https://site.localhost/"), link("https://site.localhost/blog/other")});
    set_links(post2_, {link("https://site.localhost/")});
  }

  // Page ids filled in by small_site(); they are empty strings in tests that do not call it.
  std::string home_, post1_, post2_, shop_;
};

TEST_F(LinkGraph, InternalLinksBetweenStoredPagesBecomeOneEdgePerPair) {
  const std::string a = add_page("https://site.localhost/a");
  const std::string b = add_page("https://site.localhost/b");
  add_page("https://site.localhost/c");
  set_links(a, {
                   link("https://site.localhost/b", "main"), link("https://site.localhost/b", "footer"),
                   link("https://site.localhost/b", "main", true),
                   link("https://site.localhost/a", "nav"),                      // self-link
                   link("https://site.localhost/c", "main", false, "external"),  // not internal
                   link(std::nullopt, "main"),                                   // no normalized target
                   link("https://site.localhost/not-stored", "main"),            // no URL row
               });
  // The same URLs in another scan take no part.
  const std::string other_a = add_page("https://site.localhost/a", "s2");
  add_page("https://site.localhost/b", "s2");
  set_links(other_a, {link("https://site.localhost/b")}, "s2");

  expect_ok(rebuild_link_graph(db(), "s1"));
  const std::int64_t ia = node_index(a);
  const std::int64_t ib = node_index(b);
  // From a to b there are three internal links, two followed and one nofollow, with "main" used
  // twice but kept once. The expected rows are sorted at run time because the new UUIDs decide
  // whether a or b gets the lower node index.
  std::vector<StoredEdge> expected = {{ia, ib, 3, 2, 1, {"main", "footer"}, 2},
                                      {ia, ia, 1, 1, 0, {"nav"}, 1}};
  std::sort(expected.begin(), expected.end(), [](const StoredEdge& x, const StoredEdge& y) {
    return std::tie(x.source, x.target) < std::tie(y.source, y.target);
  });
  EXPECT_EQ(edges(), expected);

  // The self-edge counts in both follow totals of its node.
  const Row node_a = expect_ok(db().fetch_one("SELECT * FROM link_graph_nodes WHERE url_id = ?", {Value(a)}));
  // Two followed links to b plus the self-link make 3. The nofollow link to b is left out, as are
  // the links that became no edge.
  EXPECT_EQ(expect_ok(node_a.i64("follow_outlinks_count")), 3);
  EXPECT_EQ(expect_ok(node_a.i64("follow_inlinks_count")), 1);
  const Row node_b = expect_ok(db().fetch_one("SELECT * FROM link_graph_nodes WHERE url_id = ?", {Value(b)}));
  EXPECT_EQ(expect_ok(node_b.i64("follow_outlinks_count")), 0);
  EXPECT_EQ(expect_ok(node_b.i64("follow_inlinks_count")), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE scan_id = 's1'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE scan_id = 's2'"), 0);
}

// The statements of the row-by-row definition: edges from the links joined to the URL rows and
// their nodes, follow counts as two correlated sums per node, cluster edges from the stored edges
// joined to both nodes. The build computes these another way; its rows must be the same.
constexpr const char* kReferenceEdges =
    "SELECT s.node_index, t.node_index, COUNT(*), SUM(CASE WHEN l.nofollow = 0 THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN l.nofollow = 1 THEN 1 ELSE 0 END), COALESCE(GROUP_CONCAT(DISTINCT l.placement), '') "
    "FROM links l JOIN link_graph_nodes s ON s.scan_id = l.scan_id AND s.url_id = l.source_url_id "
    "JOIN urls u ON u.scan_id = l.scan_id AND u.normalized_url = l.normalized_target_url "
    "JOIN link_graph_nodes t ON t.scan_id = u.scan_id AND t.url_id = u.id "
    "WHERE l.scan_id = ? AND l.link_type = 'internal' AND l.normalized_target_url IS NOT NULL "
    "GROUP BY l.scan_id, s.node_index, t.node_index ORDER BY 1, 2";
// Has the same columns in the same order as the reference, because the rows are compared by
// position. The summary is compared as text, so the placements must also come in the order the
// reference gives them.
constexpr const char* kStoredEdges =
    "SELECT source_node_index, target_node_index, total_link_count, follow_link_count, nofollow_link_count, "
    "placement_summary FROM link_graph_edges WHERE scan_id = ? ORDER BY 1, 2";
// SUM over no rows is NULL in SQL, so COALESCE gives 0 for a node without edges on one side. A
// self-edge is found by both subqueries and counts once in each.
constexpr const char* kReferenceFollowCounts =
    "SELECT n.node_index, COALESCE((SELECT SUM(e.follow_link_count) FROM link_graph_edges e "
    "WHERE e.scan_id = n.scan_id AND e.source_node_index = n.node_index), 0), "
    "COALESCE((SELECT SUM(e.follow_link_count) FROM link_graph_edges e "
    "WHERE e.scan_id = n.scan_id AND e.target_node_index = n.node_index), 0) "
    "FROM link_graph_nodes n WHERE n.scan_id = ? ORDER BY 1";
constexpr const char* kStoredFollowCounts =
    "SELECT node_index, follow_outlinks_count, follow_inlinks_count FROM link_graph_nodes WHERE scan_id = ? "
    "ORDER BY 1";
// Reads the stored edges and nodes, so it has meaning only after the build, and it tests the
// roll-up alone: an error in the edges themselves shows in the edge comparison instead.
constexpr const char* kReferenceClusterEdges =
    "SELECT s.cluster_key, t.cluster_key, SUM(e.total_link_count), SUM(e.follow_link_count), "
    "SUM(e.nofollow_link_count) FROM link_graph_edges e "
    "JOIN link_graph_nodes s ON s.scan_id = e.scan_id AND s.node_index = e.source_node_index "
    "JOIN link_graph_nodes t ON t.scan_id = e.scan_id AND t.node_index = e.target_node_index "
    "WHERE e.scan_id = ? GROUP BY e.scan_id, s.cluster_key, t.cluster_key ORDER BY 1, 2";
constexpr const char* kStoredClusterEdges =
    "SELECT source_cluster_key, target_cluster_key, total_link_count, follow_link_count, nofollow_link_count "
    "FROM link_graph_cluster_edges WHERE scan_id = ? ORDER BY 1, 2";

TEST_F(LinkGraph, EdgesFollowCountsAndClusterEdgesMatchTheRowByRowDefinition) {
  // Two scans share URLs (a target map or a join that ignored the scan would mix them); one URL is
  // stored only in the other scan; placements repeat and mix within a pair; self-links, nofollow
  // links, external links and links without a target are among them.
  const std::string a = add_page("https://site.localhost/blog/a");
  const std::string b = add_page("https://site.localhost/blog/b");
  const std::string c = add_page("https://site.localhost/shop/c");
  const std::string d = add_page("https://site.localhost/");
  add_page("https://site.localhost/shop/e");
  const std::string a2 = add_page("https://site.localhost/blog/a", "s2");
  const std::string x2 = add_page("https://site.localhost/only-s2", "s2");
  // From page a only the targets b, a and c give edges. The page only-s2 has no row in s1, so that
  // link must be dropped here although the same URL is a valid target in s2.
  set_links(
      a, {link("https://site.localhost/blog/b", "main"), link("https://site.localhost/blog/b", "footer"),
          link("https://site.localhost/blog/b", "main", true), link("https://site.localhost/blog/a", "nav"),
          link("https://site.localhost/shop/c", "main", true), link("https://site.localhost/only-s2", "main"),
          link("https://site.localhost/blog/b", "main", false, "external"), link(std::nullopt, "main"),
          link("https://site.localhost/missing", "main")});
  // The three links to blog/a fall into one edge with two placements, "header" and "unknown": a
  // repeat must not appear twice in the summary.
  set_links(b,
            {link("https://site.localhost/blog/a", "header"), link("https://site.localhost/blog/a", "header"),
             link("https://site.localhost/", "aside"), link("https://site.localhost/shop/c", "aside"),
             link("https://site.localhost/blog/a", "unknown")});
  // Two self-links that differ only in nofollow must meet in one edge with total 2, follow 1 and
  // nofollow 1.
  set_links(
      c, {link("https://site.localhost/shop/c", "main"), link("https://site.localhost/shop/c", "main", true),
          link("https://site.localhost/", "footer")});
  set_links(
      d, {link("https://site.localhost/blog/a", "nav"), link("https://site.localhost/blog/b", "nav"),
          link("https://site.localhost/shop/c", "nav"), link("https://site.localhost/shop/e", "nav", true)});
  set_links(a2,
            {link("https://site.localhost/only-s2", "main"), link("https://site.localhost/blog/a", "nav")},
            "s2");
  set_links(x2, {link("https://site.localhost/blog/a", "footer", true)}, "s2");

  // Both scans are built before either is checked, so a build that touched the rows of the other
  // scan would show in the comparisons below.
  expect_ok(rebuild_link_graph(db(), "s1"));
  expect_ok(rebuild_link_graph(db(), "s2"));

  // Turns a result into plain values by column position, so that queries with different column
  // names can be compared directly.
  auto rows = [&](const char* sql, const std::string& scan) {
    std::vector<std::vector<Value>> out;
    for (const Row& row : expect_ok(db().fetch_all(sql, {Value(scan)}))) {
      std::vector<Value> values;
      for (std::size_t k = 0; k < row.size(); ++k) values.push_back(row.at(k));
      out.push_back(std::move(values));
    }
    return out;
  };
  for (const std::string scan : {"s1", "s2"}) {
    SCOPED_TRACE(scan);
    // Two empty results would compare equal, so this makes sure there is something to compare.
    EXPECT_FALSE(rows(kStoredEdges, scan).empty());
    EXPECT_EQ(rows(kStoredEdges, scan), rows(kReferenceEdges, scan));
    EXPECT_EQ(rows(kStoredFollowCounts, scan), rows(kReferenceFollowCounts, scan));
    EXPECT_EQ(rows(kStoredClusterEdges, scan), rows(kReferenceClusterEdges, scan));
  }
  // The pair with three placements keeps each once, as the reference's DISTINCT does.
  const std::vector<StoredEdge> stored = edges();
  // node_index runs a query on each call of this predicate; that is acceptable for a handful of
  // edges. The search is by node pair because the position in the vector depends on the generated
  // ids.
  const auto ab = std::find_if(stored.begin(), stored.end(), [&](const StoredEdge& e) {
    return e.source == node_index(a) && e.target == node_index(b);
  });
  ASSERT_NE(ab, stored.end());
  EXPECT_EQ(ab->placements, (std::set<std::string>{"main", "footer"}));
  EXPECT_EQ(ab->placement_pieces, 2u);
}

// The build keeps every page row's link counts beside the graph, row k for node k, under the
// page rows' stamp as it was before the rows were read; a rebuild replaces them and a build that
// fails after replacing the nodes leaves none.
TEST_F(LinkGraph, TheBuildKeepsTheRowLinkCountsOfItsNodes) {
  small_site();
  const std::string gone = add_page(Page{"https://site.localhost/gone", 404});
  set_links(shop_, {link("https://site.localhost/gone"), link("https://site.localhost/nowhere"),
                    link("https://site.localhost/", "footer", false, "canonical")});
  expect_ok(rebuild_link_graph(db(), "s1"));
  auto kept = expect_ok(read_kept_link_counts(db(), "s1"));
  ASSERT_TRUE(kept);
  // Equal stamps mean that the page rows have not changed since the counts were taken; the count
  // of 5 below is the four pages of the small site plus the 404 page.
  EXPECT_EQ(kept->stamp, expect_ok(read_page_rows_stamp(db(), "s1")));
  EXPECT_EQ(kept->stamp.url_count, 5);
  ASSERT_EQ(kept->counts.pages.size(), 5u);
  // Captures kept by reference, so after kept is assigned again further down the same lambda reads
  // the new counts.
  const auto counts_of = [&](const std::string& id) { return kept->counts.pages[node_index(id)]; };
  // Builds the packed form of a linker: the node index shifted left by three, with three flag bits
  // below it. Node 2 with bits 5 gives 2 * 8 + 5 = 21.
  const auto linker = [&](const std::string& id, std::uint32_t bits) {
    return static_cast<std::uint32_t>(node_index(id)) << 3 | bits;
  };
  const auto linkers_of = [&](const std::string& id) {
    // linker_start holds offsets into one flat array: the linkers of node k lie from entry k up
    // to, but not including, entry k + 1. The array therefore needs one entry more than there are
    // nodes.
    const auto node = static_cast<std::size_t>(node_index(id));
    return std::vector<std::uint32_t>(kept->counts.linkers.begin() + kept->counts.linker_start[node],
                                      kept->counts.linkers.begin() + kept->counts.linker_start[node + 1]);
  };
  // contextual, sitewide, unknown, total; follow, nofollow rows; row contextual, sitewide, follow;
  // unhealthy own links.
  EXPECT_EQ(counts_of(home_), (RowLinkCounts{2, 0, 0, 2, 2, 0, 2, 0, 2, 0}));
  // Home and the first post each link here once from "main", hence 2 inlinks, both contextual and
  // followed. The one link this page sends to home does not enter these numbers.
  EXPECT_EQ(counts_of(post2_), (RowLinkCounts{2, 0, 0, 2, 2, 0, 2, 0, 2, 0}));
  EXPECT_EQ(counts_of(shop_), (RowLinkCounts{0, 0, 0, 1, 0, 1, 0, 0, 0, 2}));  // to a 404 and to no row
  EXPECT_EQ(counts_of(gone), (RowLinkCounts{1, 0, 0, 1, 1, 0, 1, 0, 1, 0}));
  // The shop page has two unhealthy links of its own, but only one of them points to a stored
  // page, and this total counts just that one.
  EXPECT_EQ(kept->counts.unhealthy_target_links, 1);
  // The canonical link from shop's footer makes it a site-wide linker of home, not an internal one.
  std::vector<std::uint32_t> home_linkers = {linker(post1_, 5), linker(post2_, 5), linker(shop_, 2)};
  // The expected list is sorted because linkers are kept in ascending packed order, which is the
  // order of node indexes and so depends on the generated ids.
  std::sort(home_linkers.begin(), home_linkers.end());
  EXPECT_EQ(linkers_of(home_), home_linkers);
  // The home link is in "nav", yet only bit 4 is set: a nofollow link gets neither the contextual
  // nor the site-wide bit that the followed ones above carry.
  EXPECT_EQ(linkers_of(shop_), std::vector<std::uint32_t>{linker(home_, 4)});  // nofollow

  // A page's links changed and the graph built again: counted anew under the new stamp.
  set_links(post1_, {});
  // A date far in the future is sure to be the latest update, so the stamp must differ from the
  // first one and its value can be checked exactly.
  expect_ok(db().execute("UPDATE urls SET updated_at = '2999-01-01T00:00:00+00:00' WHERE id = ?", {Value(post1_)}));
  expect_ok(rebuild_link_graph(db(), "s1"));
  kept = expect_ok(read_kept_link_counts(db(), "s1"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->stamp.url_last_update, "2999-01-01T00:00:00+00:00");
  // Only the second post still links to home by an internal link, so the count falls from 2 to 1.
  EXPECT_EQ(counts_of(home_).total_inlinks, 1);
  // The rebuild replaced the kept row; a second one would mean that old counts pile up.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_page_figures"), 1);

  // A build that fails after its first transaction leaves no counts of the old nodes behind.
  expect_ok(db().execute_script(
      "CREATE TRIGGER fail_edges BEFORE INSERT ON link_graph_edges BEGIN SELECT RAISE(ABORT, 'no edges'); END;"));
  // By the time the edge insert aborts, the new nodes are already committed. Counts kept from the
  // earlier build would be matched to nodes they were not made for, so none may be found.
  EXPECT_FALSE(rebuild_link_graph(db(), "s1").ok());
  EXPECT_FALSE(expect_ok(read_kept_link_counts(db(), "s1")));
  // The rows of another scan are not this scan's.
  EXPECT_FALSE(expect_ok(read_kept_link_counts(db(), "s2")));
}

// The kept counts read a row at a time are the decoded rows, and a kept row that cannot be read as
// written is refused by both readers alike.
TEST_F(LinkGraph, KeptCountsReadARowAtATimeAreTheDecodedRows) {
  small_site();
  add_page(Page{"https://site.localhost/gone", 404});
  set_links(shop_, {link("https://site.localhost/gone"), link("https://site.localhost/", "footer")});
  // Opens the reader on the transaction's connection and carries it out of the callback. An empty
  // optional means there are no usable counts, which is not an error; a real error would stop at
  // expect_ok.
  const auto open_reader = [&](ReadTransaction& transaction) {
    std::optional<KeptLinkCountsReader> reader;
    expect_ok(transaction.with_connection([&](Connection& connection) -> Result<void> {
      auto opened = KeptLinkCountsReader::open(connection, "s1");
      if (!opened.ok()) return opened.take_error();
      reader = std::move(opened).value();
      return ok();
    }));
    return reader;
  };
  {
    auto transaction = expect_ok(ReadTransaction::begin(db()));
    EXPECT_FALSE(open_reader(transaction));  // no graph built yet
  }
  expect_ok(rebuild_link_graph(db(), "s1"));
  const auto kept = expect_ok(read_kept_link_counts(db(), "s1"));
  ASSERT_TRUE(kept);
  {
    auto transaction = expect_ok(ReadTransaction::begin(db()));
    // Declared after the transaction and so destroyed before it, which keeps the connection's
    // transaction open for as long as the reader is used.
    const auto reader = open_reader(transaction);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->stamp(), kept->stamp);
    ASSERT_EQ(reader->rows(), 5);
    // Goes from the last row to the first, so the reader has to find each row by its number and
    // cannot pass by simply reading forward.
    for (std::int64_t row = reader->rows() - 1; row >= 0; --row) {
      EXPECT_EQ(expect_ok(reader->counts(row)), kept->counts.pages[static_cast<std::size_t>(row)]) << row;
    }
    // With five rows the valid numbers are 0 to 4; the one past the end and a negative one must
    // both give an error.
    EXPECT_FALSE(reader->counts(5).ok());
    EXPECT_FALSE(reader->counts(-1).ok());
  }

  // Four bytes per linker keeps the length right, so only the content can be refused. Each entry
  // becomes 0xFFFFFFFF, whose node part is 0xFFFFFFFF >> 3 = 536870911, far beyond the five nodes.
  const std::string far_linkers(4 * kept->counts.linkers.size(), '\xFF');
  // Each statement breaks one thing: the format number, the row count, the length of a blob, or
  // content behind a correct length. A zeroed linker_start, for example, ends at 0 and no longer
  // covers the linkers.
  const std::pair<std::string, std::vector<Value>> damages[] = {
      {"UPDATE link_graph_page_figures SET format = format + 1", {}},
      {"UPDATE link_graph_page_figures SET format = format - 1", {}},  // counted before unread rows left out
      {"UPDATE link_graph_page_figures SET row_count = row_count + 1", {}},
      {"UPDATE link_graph_page_figures SET page_counts = zeroblob(length(page_counts) - 4)", {}},
      {"UPDATE link_graph_page_figures SET page_counts = zeroblob(length(page_counts) + 1)", {}},
      {"UPDATE link_graph_page_figures SET linker_start = zeroblob(length(linker_start))", {}},
      {"UPDATE link_graph_page_figures SET linkers = zeroblob(length(linkers) - 4)", {}},
      {"UPDATE link_graph_page_figures SET linkers = CAST(? AS BLOB)", {Value(far_linkers)}},
  };
  for (const auto& [damage, params] : damages) {
    SCOPED_TRACE(damage);
    // Rebuilding first restores a sound row, so each damage is tested alone and not on top of the
    // one before it.
    expect_ok(rebuild_link_graph(db(), "s1"));
    expect_ok(db().execute(damage, Params(params)));
    EXPECT_FALSE(expect_ok(read_kept_link_counts(db(), "s1")));
    auto transaction = expect_ok(ReadTransaction::begin(db()));
    EXPECT_FALSE(open_reader(transaction));
  }
}

TEST_F(LinkGraph, NodeIndexesFollowAscendingUrlIdOrder) {
  // 180 rows are one full run of the batched inserts and 181 need a second run with a single row,
  // so both sides of the boundary are covered.
  for (std::size_t rows : {std::size_t{180}, std::size_t{181}}) {
    SCOPED_TRACE(rows);
    expect_ok(db().execute("DELETE FROM urls"));
    // Ids in an order unlike the insertion order and the URL order.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < rows; ++i) {
      char id[32];
      // 97 shares no factor with 180 or 181, so the remainders are all different: for 180 rows
      // they start 0, 97, 14. Three padded digits make the text order of the ids the same as their
      // number order.
      std::snprintf(id, sizeof id, "id-%03zu", (i * 97) % rows);
      ids.push_back(add_page({.url = "https://site.localhost/p" + std::to_string(i), .id = id}));
    }
    expect_ok(rebuild_link_graph(db(), "s1"));
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> by_index;
    for (const Row& row : expect_ok(db().fetch_all(
             "SELECT url_id, node_index FROM link_graph_nodes WHERE scan_id = 's1' ORDER BY node_index"))) {
      // The vector's size is the next index expected, so a gap, a repeat or a start other than 0
      // fails here.
      EXPECT_EQ(expect_ok(row.i64("node_index")), static_cast<std::int64_t>(by_index.size()));
      by_index.push_back(expect_ok(row.text("url_id")));
    }
    EXPECT_EQ(by_index, ids);
    // Every node got its metric row: the components of 180 or 181 lone nodes.
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) AS n FROM link_graph_nodes WHERE scan_id = 's1' AND component_id = node_index"),
        static_cast<std::int64_t>(rows));
  }
}

TEST_F(LinkGraph, StoresThePageRankAndComponentsOfTheStoredEdges) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  // Recompute from the stored edges, in the order the build read them.
  std::vector<LinkGraphWeightedEdge> weighted;
  for (const Row& row :
       expect_ok(db().fetch_all("SELECT source_node_index, target_node_index, follow_link_count FROM "
                                "link_graph_edges WHERE scan_id = 's1'"))) {
    weighted.push_back({static_cast<std::uint64_t>(expect_ok(row.i64("source_node_index"))),
                        static_cast<std::uint64_t>(expect_ok(row.i64("target_node_index"))),
                        static_cast<double>(expect_ok(row.i64("follow_link_count")))});
  }
  // The node count is passed separately because a node without edges would not show in the edge
  // list.
  const PageRankResult pagerank = compute_pagerank(4, weighted);
  const auto components = compute_link_components(4, weighted);
  const auto nodes =
      expect_ok(db().fetch_all("SELECT * FROM link_graph_nodes WHERE scan_id = 's1' ORDER BY node_index"));
  ASSERT_EQ(nodes.size(), 4u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Compares the bits, not the values within a tolerance. Floating-point sums depend on the
    // order of their terms, so this holds only while the build feeds the same edges in the same
    // order to the same function.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(expect_ok(nodes[i].f64("pagerank"))),
              std::bit_cast<std::uint64_t>(pagerank.scores[i]));
    EXPECT_EQ(expect_ok(nodes[i].i64("component_id")), static_cast<std::int64_t>(components[i].component_id));
    EXPECT_EQ(expect_ok(nodes[i].i64("component_size")),
              static_cast<std::int64_t>(components[i].component_size));
  }
  // The shop is reached only by a nofollow link: no PageRank from it, but one component for all.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE component_id = 0 AND component_size = 4"),
            4);
  const Row shop =
      expect_ok(db().fetch_one("SELECT * FROM link_graph_nodes WHERE url_id = ?", {Value(shop_)}));
  const Row home =
      expect_ok(db().fetch_one("SELECT * FROM link_graph_nodes WHERE url_id = ?", {Value(home_)}));
  // The edge from home to the shop has follow weight 0, so the shop gains no rank through it,
  // while home receives rank from both posts.
  EXPECT_LT(expect_ok(shop.f64("pagerank")), expect_ok(home.f64("pagerank")));
}

TEST_F(LinkGraph, ClustersRollUpNodesAndEdgesByFirstPathSegment) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  std::map<std::string, std::tuple<std::string, std::int64_t, double>> clusters;
  for (const Row& row : expect_ok(db().fetch_all("SELECT * FROM link_graph_clusters WHERE scan_id = 's1'"))) {
    clusters[expect_ok(row.text("cluster_key"))] = {
        expect_ok(row.text("label")), expect_ok(row.i64("node_count")), expect_ok(row.f64("avg_pagerank"))};
  }
  ASSERT_EQ(clusters.size(), 3u);
  for (const auto& [key, cluster] : clusters) EXPECT_EQ(std::get<0>(cluster), key);
  EXPECT_EQ(std::get<1>(clusters["/"]), 1);
  EXPECT_EQ(std::get<1>(clusters["/blog/"]), 2);
  EXPECT_EQ(std::get<1>(clusters["/shop/"]), 1);
  const double blog_mean =
      expect_ok(expect_ok(db().fetch_one("SELECT AVG(pagerank) AS a FROM link_graph_nodes "
                                         "WHERE cluster_key = '/blog/'"))
                    .f64("a"));
  // Compared with a tolerance of a few units in the last place, since SQLite's AVG and the build
  // may round the mean differently.
  EXPECT_DOUBLE_EQ(std::get<2>(clusters["/blog/"]), blog_mean);

  std::map<std::pair<std::string, std::string>, std::tuple<std::int64_t, std::int64_t, std::int64_t>>
      cluster_edges;
  for (const Row& row :
       expect_ok(db().fetch_all("SELECT * FROM link_graph_cluster_edges WHERE scan_id = 's1'"))) {
    cluster_edges[{expect_ok(row.text("source_cluster_key")), expect_ok(row.text("target_cluster_key"))}] = {
        expect_ok(row.i64("total_link_count")), expect_ok(row.i64("follow_link_count")),
        expect_ok(row.i64("nofollow_link_count"))};
  }
  using Counts = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  // Both home links to posts fall into the pair "/" to "/blog/", hence 2. The link from one post
  // to the other stays inside its cluster and makes the last row. The shop sends no links, so it
  // is the source of none.
  const std::map<std::pair<std::string, std::string>, Counts> expected = {
      {{"/", "/blog/"}, Counts{2, 2, 0}},
      {{"/", "/shop/"}, Counts{1, 0, 1}},
      {{"/blog/", "/"}, Counts{2, 2, 0}},
      {{"/blog/", "/blog/"}, Counts{1, 1, 0}},  // a cluster linking to itself
  };
  EXPECT_EQ(cluster_edges, expected);
}

TEST(LinkClusterKey, IsTheFirstNonEmptyPathSegment) {
  // The cases fix these rules: empty segments are skipped, letter case is kept, non-ASCII letters
  // are percent-encoded so both spellings share a key, and query and fragment do not count. A file
  // name is treated like a folder. Without a usable path, or without a host, the key is "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://site.localhost/blog/2024/post", "/blog/"},
      {"https://site.localhost/index.html", "/index.html/"},
      {"https://site.localhost/", "/"},
      {"https://site.localhost", "/"},
      {"https://site.localhost//shop/item", "/shop/"},
      {"https://site.localhost/Shop/Item", "/Shop/"},
      {"https://site.localhost/caf%C3%A9/x", "/caf%C3%A9/"},
      {"https://site.localhost/café/x", "/caf%C3%A9/"},
      {"https://site.localhost/?path=/blog/", "/"},
      {"https://site.localhost/#/blog/", "/"},
      {"mailto:someone@site.localhost", "/"},
      {"/blog/post", "/"},
      {"not a url", "/"},
      {"", "/"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(link_cluster_key(url), key) << url;
}

TEST_F(LinkGraph, AScanWithoutUrlRowsEndsReadyWithNoGraphRows) {
  // An empty scan is a successful build, not a failure: the status row is written although there
  // is nothing to store.
  expect_ok(rebuild_link_graph(db(), "s1"));
  EXPECT_EQ(graph_rows(), 0);
  const Row meta = expect_ok(db().fetch_one("SELECT * FROM link_graph_meta WHERE scan_id = 's1'"));
  EXPECT_EQ(expect_ok(meta.text("status")), "ready");
  EXPECT_EQ(expect_ok(meta.i64("version")), 1);
  EXPECT_FALSE(expect_ok(meta.opt_text("error")).has_value());
  EXPECT_TRUE(expect_ok(meta.opt_text("built_at")).has_value());
}

TEST_F(LinkGraph, ARebuildReplacesThePreviousGraph) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  set_links(post1_, {});
  expect_ok(rebuild_link_graph(db(), "s1"));
  // The first post's two edges are gone, so 6 - 2 = 4 remain. Its node stays, since the page
  // itself is still stored.
  EXPECT_EQ(edges().size(), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE scan_id = 's1'"), 4);
  // One less than before: the link between the two posts was the only one inside "/blog/", while
  // the second post keeps the pair "/blog/" to "/" alive.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_cluster_edges WHERE scan_id = 's1'"), 3);
  EXPECT_EQ(status(), "ready");
}

TEST_F(LinkGraph, AFailedBuildIsRecordedAndTheNextRebuildClearsIt) {
  small_site();
  log_statuses();
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_edges BEFORE INSERT ON link_graph_edges BEGIN "
                          "SELECT RAISE(ABORT, 'edges refused'); END"));
  auto failed = rebuild_link_graph(db(), "s1");
  ASSERT_FALSE(failed.ok());
  // The trigger's own message comes through after the database prefix, and the same text must be
  // stored in the meta row below.
  EXPECT_EQ(failed.error(), "error returned from database: edges refused");
  const Row meta = expect_ok(db().fetch_one("SELECT * FROM link_graph_meta WHERE scan_id = 's1'"));
  EXPECT_EQ(expect_ok(meta.text("status")), "failed");
  EXPECT_EQ(expect_ok(meta.opt_text("error")), std::optional<std::string>(failed.error()));
  // Transaction A had committed: the new nodes stay, with their default metrics.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE pagerank = 0 AND component_size = 1"), 4);

  expect_ok(db().execute_script("DROP TRIGGER refuse_edges"));
  expect_ok(rebuild_link_graph(db(), "s1"));
  // The failed build logs two statuses and the repeated one two more. The log was started before
  // the first build, so nothing precedes them.
  EXPECT_EQ(logged_statuses(), (std::vector<std::string>{"building", "failed", "building", "ready"}));
  EXPECT_FALSE(expect_ok(expect_ok(db().fetch_one("SELECT error FROM link_graph_meta")).opt_text("error")));
  EXPECT_EQ(edges().size(), 6u);
}

TEST_F(LinkGraph, AFailingBuildingWriteChangesNoGraphTable) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  const auto before = edges();
  // The earlier build has left a meta row, so the status write is an update and this trigger
  // catches it. It refuses only 'building'; a later write of 'failed' would get through.
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_building BEFORE UPDATE ON link_graph_meta "
                          "WHEN NEW.status = 'building' BEGIN SELECT RAISE(ABORT, 'meta refused'); END"));
  // Changes the links so that a rebuild that did reach the graph tables would give other edges
  // than before.
  set_links(post2_, {link("https://site.localhost/shop/item")});
  auto result = rebuild_link_graph(db(), "s1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error returned from database: meta refused");
  EXPECT_EQ(edges(), before);
  // Since 'failed' could have been written, the unchanged 'ready' shows that the build stopped at
  // the refused write and left the previous graph in use.
  EXPECT_EQ(status(), "ready");
}

TEST_F(LinkGraph, FailuresInsideTheTwoTransactionsRollThemBack) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  const auto before = edges();
  const std::int64_t rows_before = graph_rows();

  // Inside A: the deletes are undone and the previous graph stays whole.
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_nodes BEFORE INSERT ON link_graph_nodes BEGIN "
                          "SELECT RAISE(ABORT, 'nodes refused'); END"));
  // Without the second post's link a finished build would have five edges, so the comparison with
  // the six old ones does detect a missing rollback.
  set_links(post2_, {});
  EXPECT_FALSE(rebuild_link_graph(db(), "s1").ok());
  EXPECT_EQ(edges(), before);
  EXPECT_EQ(graph_rows(), rows_before);
  // The graph is the old, whole one, but the status still says that the last build did not
  // succeed.
  EXPECT_EQ(status(), "failed");
  expect_ok(db().execute_script("DROP TRIGGER refuse_nodes"));

  // Inside B: the new nodes keep their default metrics; the follow counts were written before.
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_metrics BEFORE UPDATE OF pagerank ON link_graph_nodes BEGIN "
                          "SELECT RAISE(ABORT, 'metrics refused'); END"));
  auto result = rebuild_link_graph(db(), "s1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error returned from database: metrics refused");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_nodes WHERE pagerank = 0 AND component_id = 0 AND "
                  "component_size = 1"),
            4);
  // Home has two followed links and the first post two; the second post now has none and the
  // shop's were never set. The sum is 2 + 2 = 4, so these counts survive the rollback of the
  // metrics.
  EXPECT_EQ(count("SELECT SUM(follow_outlinks_count) AS n FROM link_graph_nodes"), 4);
  // The old clusters were deleted in the committed first transaction, and no new ones remain after
  // the second was rolled back.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_clusters"), 0);
  EXPECT_EQ(status(), "failed");
}

TEST_F(LinkGraph, TheEdgeInsertGivesWayToAWriterThatWaits) {
  // 30 pages that all link to each other: 870 edges, inserted in runs of 180.
  std::vector<std::string> urls;
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    urls.push_back("https://site.localhost/p" + std::to_string(i));
    ids.push_back(add_page(urls.back()));
  }
  // Each page links to the 29 others and not to itself, which gives 30 * 29 = 870 edges with one
  // link each. That is four full runs of 180 and a last one of 150.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<LinkRow> rows;
    for (std::size_t j = 0; j < urls.size(); ++j)
      if (j != i) rows.push_back(link(urls[j]));
    set_links(ids[i], rows);
  }
  expect_ok(db().execute_script("CREATE TABLE foreground_notes (edges_seen INTEGER)"));

  // The first edge row inserted calls back into the test (a temporary trigger on the writers'
  // connection), with the edge insert's transaction open: a writer comes and waits at the gate.
  struct Hook {
    // Reached through SQLite's user-data pointer, because a C callback cannot carry captures. The
    // hook lives on this test's stack, so edges may be inserted only while the test is running.
    DatabasePool* pool;
    std::optional<std::future<std::int64_t>> foreground;
  } hook{&db(), std::nullopt};
  const auto on_edge = [](sqlite3_context* context, int, sqlite3_value**) {
    auto& h = *static_cast<Hook*>(sqlite3_user_data(context));
    // The trigger fires for each inserted edge, but only the first call starts a writer. The
    // future is set before the wait below, so later calls fall through to the null result.
    if (!h.foreground) {
      h.foreground = std::async(std::launch::async, [pool = h.pool]() -> std::int64_t {
        // Blocks on this thread until the edge insert commits its current run. The count and the
        // note are made in one transaction, so the number seen is the state at the moment the
        // writer got its turn.
        Transaction tx = expect_ok(pool->begin());
        const std::int64_t seen =
            expect_ok(tx.fetch_one("SELECT COUNT(*) AS n FROM link_graph_edges")).i64("n").value();
        expect_ok(tx.execute("INSERT INTO foreground_notes VALUES (?)", {Value(seen)}));
        expect_ok(tx.commit());
        return seen;
      });
      // Holds the edge insert until the other writer is really in the queue. Otherwise the builder
      // might finish its runs first and the count of 180 would depend on timing.
      testing::await_writers_waiting(*h.pool, 1);
    }
    sqlite3_result_null(context);
  };
  {
    // The function and the temporary trigger belong to one connection, so they are made inside a
    // write transaction, on the connection that the build will write through later.
    Transaction tx = expect_ok(db().begin());
    expect_ok(tx.with_connection([&](Connection& connection) -> Result<void> {
      if (sqlite3_create_function_v2(connection.handle(), "edge_inserted", 0, SQLITE_UTF8, &hook, on_edge,
                                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("the test function could not be made");
      return ok();
    }));
    expect_ok(tx.execute("CREATE TEMP TRIGGER call_back AFTER INSERT ON main.link_graph_edges BEGIN "
                         "SELECT edge_inserted(); END"));
    expect_ok(tx.commit());
  }

  // If the insert kept one transaction for all edges, the waiting writer would see 870 and not
  // 180.
  expect_ok(rebuild_link_graph(db(), "s1"));
  ASSERT_TRUE(hook.foreground.has_value());
  // It wrote after the first run of edges was committed, and before the rest.
  EXPECT_EQ(hook.foreground->get(), 180);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM foreground_notes"), 1);
  // The graph is whole.
  EXPECT_EQ(status(), "ready");
  // Checks that giving way between runs neither lost nor doubled an edge: each pair is there with
  // exactly one link.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_edges WHERE scan_id = 's1' AND total_link_count = 1"),
            870);
  EXPECT_EQ(count("SELECT SUM(follow_outlinks_count) AS n FROM link_graph_nodes WHERE scan_id = 's1'"), 870);
}

TEST_F(LinkGraph, TheStatusWriteReplacesTheRowAndClearsTheError) {
  expect_ok(set_link_graph_status(db(), "s1", LinkGraphStatus::failed, "boom"));
  Row meta = expect_ok(db().fetch_one("SELECT * FROM link_graph_meta WHERE scan_id = 's1'"));
  EXPECT_EQ(expect_ok(meta.text("status")), "failed");
  EXPECT_EQ(expect_ok(meta.opt_text("error")), std::optional<std::string>("boom"));
  // Sets a version other than the default, so the check below can tell a full replacement of the
  // row from a write that changes only the status.
  expect_ok(db().execute("UPDATE link_graph_meta SET version = 7"));
  expect_ok(set_link_graph_status(db(), "s1", LinkGraphStatus::building));
  meta = expect_ok(db().fetch_one("SELECT * FROM link_graph_meta WHERE scan_id = 's1'"));
  EXPECT_EQ(expect_ok(meta.text("status")), "building");
  EXPECT_EQ(expect_ok(meta.i64("version")), 1);
  // The second status call passes no error, and the old "boom" must not stay beside a build that
  // is under way.
  EXPECT_FALSE(expect_ok(meta.opt_text("error")));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM link_graph_meta"), 1);
  // A scan that does not exist is refused by its foreign key.
  EXPECT_FALSE(set_link_graph_status(db(), "no-such-scan", LinkGraphStatus::ready).ok());
}

TEST_F(LinkGraph, EnsureRebuildsOnlyAGraphThatIsNotReady) {
  small_site();
  log_statuses();
  expect_ok(ensure_link_graph(db(), "s1"));
  // The graph is ready by now, so this call must write nothing; the log keeps the two statuses of
  // the first call.
  expect_ok(ensure_link_graph(db(), "s1"));
  EXPECT_EQ(logged_statuses(), (std::vector<std::string>{"building", "ready"}));
  for (const char* left : {"building", "failed"}) {
    expect_ok(db().execute("UPDATE link_graph_meta SET status = ?", {Value(left)}));
    expect_ok(ensure_link_graph(db(), "s1"));
    EXPECT_EQ(status(), "ready");
  }
  // The first build logs 2. Each turn of the loop logs 1 for its own UPDATE, since the trigger
  // sees that too, and 2 for the rebuild: 2 + 2 * 3 = 8.
  EXPECT_EQ(logged_statuses().size(), 2u + 2u + 4u);
}

// Two rebuilds at once: without the per-scan lock one's DELETE removes the other's rows mid-build
// and the cluster inserts collide on their primary keys.
TEST_F(LinkGraph, ConcurrentRebuildsOfOneScanLeaveOneCompleteGraph) {
  small_site();
  expect_ok(rebuild_link_graph(db(), "s1"));
  const auto expected_edges = edges();
  const std::int64_t expected_rows = graph_rows();
  // Several rounds, because a collision depends on how the threads happen to interleave and one
  // round could miss it.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value, since the loop variable changes and goes out of scope while the
      // threads run; the rest is shared by reference until the joins below.
      threads.emplace_back([&, t] {
        // Two threads rebuild regardless of the status and two only when it is not ready, so both
        // entry points have to respect the same lock.
        const bool ok = t % 2 == 0 ? rebuild_link_graph(db(), "s1").ok() : ensure_link_graph(db(), "s1").ok();
        if (!ok) ++failures;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(status(), "ready");
    // The links do not change between rounds, so whichever build ran last must give the same graph
    // as the first.
    EXPECT_EQ(edges(), expected_edges);
    EXPECT_EQ(graph_rows(), expected_rows);
  }
}

TEST_F(LinkGraph, TwoFirstReadersBuildOnce) {
  small_site();
  log_statuses();
  std::thread first([&] { expect_ok(ensure_link_graph(db(), "s1")); });
  std::thread second([&] { expect_ok(ensure_link_graph(db(), "s1")); });
  first.join();
  second.join();
  // One pair of statuses for two calls. The reader that waits for the lock has to look at the
  // status again once it holds it; going by a status read earlier, it would build a second time.
  EXPECT_EQ(logged_statuses(), (std::vector<std::string>{"building", "ready"}));
}

TEST(ScanLockTable, SerialisesOneScanAndLetsOthersRun) {
  ScanLockTable table;
  std::atomic<bool> second_holds = false;
  // Declared outside the block so that it can be joined after held is released. Joining inside the
  // block would wait forever for a thread that is itself waiting for the lock.
  std::thread waiter;
  {
    const auto held = table.lock("s1");
    { const auto other = table.lock("s2"); }  // another scan does not wait
    waiter = std::thread([&] {
      const auto guard = table.lock("s1");
      second_holds = true;
    });
    // Gives the waiter time to take the lock wrongly. On a slow machine the check after it may
    // prove less, but it cannot fail without cause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_holds);
    EXPECT_EQ(table.active_scans(), 1u);
    // The holder and the one waiting behind it.
    while (table.users("s1") < 2) std::this_thread::yield();
    // users() counts the waiter along with the holder, which is why the loop above can use it to
    // know that the waiter has arrived. s2 is back at 0, since its guard was released at once.
    EXPECT_EQ(table.users("s1"), 2u);
    EXPECT_EQ(table.users("s2"), 0u);
    EXPECT_FALSE(second_holds);
  }
  waiter.join();
  EXPECT_TRUE(second_holds);
  // The table drops a scan's entry when its last user leaves, so it does not grow with the number
  // of scans ever locked.
  EXPECT_EQ(table.active_scans(), 0u);
  EXPECT_EQ(table.users("s1"), 0u);
}

}  // namespace
}  // namespace veldcrawl::storage
