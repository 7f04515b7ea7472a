/*
 * Checks how the details of one URL are loaded from the database and written as JSON. The list of
 * DOM items has two origins: rows stored for the page, or, where none are stored, items rebuilt
 * from the page row and its hreflang, link and image rows. The tests insert rows through the
 * fixture, load the details and compare the items' order and members; the lines of checks come
 * along in either case.
 */
#include "commands/results/url_details.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/json_reader.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using results::UrlDetailItem;
using results::UrlDetails;

// Each insert helper writes to scan "s1" and takes the id that add_page returned for the page. Row
// ids are chosen by the caller, so that a test can name the expected order by id.
class UrlDetailsTest : public UrlTableDatabase {
 protected:
  // Position, source line and creation time are separate arguments so that a test can let two
  // items share a position and still tell them apart.
  void add_dom_item(const std::string& page, const std::string& id, std::int64_t order, std::int64_t line,
                    const std::string& created_at) {
    expect_ok(db().execute(
        "INSERT INTO url_dom_items (id, scan_id, source_url_id, item_type, label, primary_value, "
        "secondary_value, "
        "meta_value, dom_order, source_line, created_at) VALUES (?, 's1', ?, 'heading', 'H2', ?, NULL, "
        "'body', ?, ?, ?)",
        {Value(id), Value(page), Value("text " + id), Value(order), Value(line), Value(created_at)}));
  }
  void add_hreflang(const std::string& page, const std::string& id, std::int64_t order) {
    expect_ok(db().execute(
        "INSERT INTO hreflang_links (id, scan_id, source_url_id, hreflang, href, normalized_href, dom_order, "
        "created_at) VALUES (?, 's1', ?, 'de', 'https://site.localhost/de', NULL, ?, 'now')",
        {Value(id), Value(page), Value(order)}));
  }
  void add_link(const std::string& page, const std::string& id, std::int64_t order) {
    expect_ok(db().execute(
        "INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, "
        "anchor_text, "
        "dom_order, created_at) VALUES (?, 's1', ?, 'https://site.localhost/t', 'https://site.localhost/t', "
        "'internal', 'Anchor', ?, 'now')",
        {Value(id), Value(page), Value(order)}));
  }
  void add_image(const std::string& page, const std::string& id, std::int64_t order) {
    expect_ok(db().execute(
        "INSERT INTO images (id, scan_id, source_url_id, src, alt, dom_order, created_at) VALUES "
        "(?, 's1', ?, '/i.png', NULL, ?, 'now')",
        {Value(id), Value(page), Value(order)}));
  }
  // Expects the load to succeed; a test of a failing load calls load_scan_url_details itself.
  UrlDetails details(const std::string& page, const std::string& scan = "s1") {
    return expect_ok(results::load_scan_url_details(db(), scan, page));
  }
  static std::vector<std::string> ids(const UrlDetails& d) {
    std::vector<std::string> out;
    for (const UrlDetailItem& item : d.dom_items) out.push_back(item.id);
    return out;
  }
};

TEST_F(UrlDetailsTest, StoredItemsAsStoredWithTheirSourceLines) {
  const std::string page = add_page("s1", "/p", {{"title", "T"}});
  // Items b and a share position 5. The expected order puts a first, which has the earlier
  // creation time and the lower id although it is inserted later; c leads with position 1.
  add_dom_item(page, "b", 5, 12, "2026-01-02T00:00:00+00:00");
  add_dom_item(page, "a", 5, 3, "2026-01-01T00:00:00+00:00");
  add_dom_item(page, "c", 1, 40, "2026-01-03T00:00:00+00:00");
  // These two rows must not show up: stored items are used alone, so the result has exactly three.
  add_link(page, "link", 0);
  add_hreflang(page, "lang", 0);
  const UrlDetails d = details(page);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(d.dom_items[0], (UrlDetailItem{"c", "heading", "H2", "text c", std::nullopt, "body", 1, 40}));
  EXPECT_EQ(d.dom_items[1].source_line, 3);
  EXPECT_EQ(d.non_dom_items.size(), 42u);
}

TEST_F(UrlDetailsTest, RebuiltItemsFromTheRowAndItsChildRows) {
  // The empty description gives no item, while the title, the heading and the link each give one.
  const std::string page =
      add_page("s1", "/p", {{"title", "Ten"}, {"meta_description", ""}, {"h1", "Heading"}, {"h1_count", 2}});
  add_link(page, "link", 3);
  const UrlDetails d = details(page);
  ASSERT_EQ(d.dom_items.size(), 3u);
  EXPECT_EQ(d.dom_items[0], (UrlDetailItem{"title", "title", "title", "Ten", std::nullopt, "head", 10, 0}));
  EXPECT_EQ(d.dom_items[1], (UrlDetailItem{"h1", "h1", "H1", "Heading", "count: 2", "body", 90000, 0}));
  EXPECT_EQ(d.dom_items[2], (UrlDetailItem{"link", "link", "internal", "https://site.localhost/t",
                                           "https://site.localhost/t", "Anchor", 100003, 0}));
}

TEST_F(UrlDetailsTest, RebuiltPositionsInterleaveStablyAcrossGroups) {
  const std::string page =
      add_page("s1", "/p", {{"h1", "Heading"}, {"h2_first", "Sub"}, {"og_image", "/og.png"}});
  // An hreflang item sits at 70000 plus its order: 20000 lands on 90000, level with the H1, and
  // must follow it, while 19999 lands just before. The later one is inserted first, so insertion
  // order cannot give the expected result.
  add_hreflang(page, "lang-20000", 20000);
  add_hreflang(page, "lang-19999", 19999);
  // Order 150000 puts the link at 250000, and the two images must fall on either side of it.
  add_link(page, "link-150000", 150000);
  add_image(page, "img-50000", 50000);
  add_image(page, "img-49999", 49999);
  const UrlDetails d = details(page);
  EXPECT_EQ(ids(d), (std::vector<std::string>{"og-image", "lang-19999", "h1", "lang-20000", "h2-first",
                                              "img-49999", "link-150000", "img-50000"}));
  EXPECT_EQ(d.dom_items[3].dom_order, 90000);
  EXPECT_EQ(d.dom_items[3].label, "hreflang de");
  EXPECT_EQ(d.dom_items[3].meta, "head");
  EXPECT_EQ(d.dom_items[5].label, "img");
  EXPECT_EQ(d.dom_items[5].secondary, std::nullopt);
  EXPECT_EQ(d.dom_items[5].meta, std::nullopt);
}

TEST_F(UrlDetailsTest, NothingToRebuildGivesNoItemsAndStillTheChecks) {
  const std::string page = add_page("s1", "/p");
  const UrlDetails d = details(page);
  EXPECT_TRUE(d.dom_items.empty());
  EXPECT_EQ(d.non_dom_items.size(), 42u);
  const codecs::Json json = expect_ok(codecs::read_json(results::serialize_url_details(d)));
  std::vector<std::string> keys;
  // The key order can be compared because this Json type keeps members in the order they were
  // read.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "domItems", "nonDomItems"}));
  EXPECT_EQ(json["url"]["id"], page);
  // Counts the members of the serialized URL row, so adding or dropping one has to be matched
  // here.
  EXPECT_EQ(json["url"].size(), 116u);
  EXPECT_EQ(json["domItems"], codecs::Json::array());
  EXPECT_EQ(json["nonDomItems"][0], (codecs::Json{{"label", "Status"}, {"value", "ERR"}}));
}

TEST_F(UrlDetailsTest, ItemMembersInOrderWithNullsWritten) {
  const std::string page = add_page("s1", "/p", {{"title", "T"}});
  const std::string text = results::serialize_url_details(details(page));
  // Searches the raw text, where the order of the members and the written null are visible
  // directly.
  EXPECT_NE(
      text.find(
          R"("domItems":[{"id":"title","itemType":"title","label":"title","primary":"T","secondary":null,)"
          R"("meta":"head","domOrder":10,"sourceLine":0}])"),
      std::string::npos);
}

TEST_F(UrlDetailsTest, AnotherScansUrlIsNotFound) {
  const std::string other = add_page("s2", "/p");
  // The id exists, but under scan "s2". The error is the same as for an empty id.
  auto result = results::load_scan_url_details(db(), "s1", other);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "URL not found");
  EXPECT_EQ(results::load_scan_url_details(db(), "s1", "").error(), "URL not found");
  // Loading the same id under its own scan works, which shows that the failure above came from the
  // scan and not from the row.
  EXPECT_EQ(details(other, "s2").url.id, other);
}

}  // namespace
}  // namespace veldcrawl::commands::testing
