// A page's child rows written on one transaction: 75-row multi-row inserts, positions as DOM
// order, the resource reduction with its cap and log line, the inventory and the page's totals.
#include "crawler/child_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "crawler/page_row.hpp"
#include "engine_test_support.hpp"

namespace veldcrawl::crawler {
namespace {

using testing::expect_ok;

ParsedResource resource(const std::string& url, const std::string& type) {
  return ParsedResource{url, type, url, 7};
}

TEST(DedupeDiscoveredLinks, FirstOfEachNormalizedUrlWithinTheCap) {
  struct Case {
    std::string name;
    std::vector<ParsedResource> references;
    std::size_t limit;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"duplicate later reference dropped",
       {resource("http://s/a.css", "css"), resource("http://s/b.js", "js"),
        resource("http://s/a.css", "css")},
       10,
       {"http://s/a.css", "http://s/b.js"}},
      {"letter case of the path counts",
       {resource("http://s/A.css", "css"), resource("http://s/a.css", "css")},
       10,
       {"http://s/A.css", "http://s/a.css"}},
      {"no normalized URL dropped",
       {ParsedResource{"data:x", "image", std::nullopt, 1}, resource("http://s/i.png", "image")},
       10,
       {"http://s/i.png"}},
      {"cap",
       {resource("http://s/1", "other"), resource("http://s/2", "other"), resource("http://s/3", "other")},
       2,
       {"http://s/1", "http://s/2"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& reference : dedupe_discovered_links(c.references, c.limit))
      kept.push_back(*reference.normalized_resource_url);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

class ChildRowsTest : public testing::EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    context_ = make_scan(make_project("http://site.localhost/"));
    FetchResult fetch;
    fetch.entry.url = expect_ok(base::Url::parse("http://site.localhost/page", nullptr));
    fetch.url = fetch.entry.url.href();
    fetch.status_code = 200;
    fetch.content_type = "text/html";
    url_id_ = expect_ok(storage::upsert_url_record(pool(), build_url_record(context_, fetch, nullptr)));
  }

  // Stores the page's child rows on one transaction and gives the INSERT statements run per table.
  std::map<std::string, int> store(const parser::ParsedPage& page, const parser::DataLayers& layers) {
    auto transaction = expect_ok(pool().begin());
    std::map<std::string, int> inserts;
    const auto trace = [](unsigned, void* context, void*, void* text) -> int {
      const std::string sql(static_cast<const char*>(text));
      for (const auto* table :
           {"url_dom_items", "links", "images", "hreflang_links", "resources", "resource_inventory"}) {
        if (sql.starts_with(std::string("INSERT INTO ") + table + " "))
          ++(*static_cast<std::map<std::string, int>*>(context))[table];
      }
      return 0;
    };
    expect_ok(transaction.with_connection([&](storage::Connection& connection) -> Result<void> {
      sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, trace, &inserts);
      return base::ok();
    }));
    const ChildRowsScan scan{context_.scan_id, context_.project_id, layers, "site.localhost",
                             CrawlScope::host_with_www};
    Result<void> stored =
        store_page_child_rows(transaction, scan, url_id_, "http://site.localhost/page", page);
    expect_ok(transaction.with_connection([&](storage::Connection& connection) -> Result<void> {
      sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
      return base::ok();
    }));
    expect_ok(std::move(stored));
    expect_ok(transaction.commit());
    return inserts;
  }

  std::int64_t count(const std::string& table) {
    auto row = expect_ok(
        pool().fetch_one("SELECT COUNT(*) AS v FROM " + table + " WHERE source_url_id = ?", {url_id_}));
    return expect_ok(row.i64("v"));
  }
  std::int64_t page_column(const std::string& column) {
    auto row = expect_ok(pool().fetch_one("SELECT " + column + " AS v FROM urls WHERE id = ?", {url_id_}));
    return expect_ok(row.i64("v"));
  }

  CrawlRunContext context_;
  std::string url_id_;
};

TEST_F(ChildRowsTest, SeventySixLinksTakeTwoInsertsAndTheLastHasDomOrder75) {
  parser::ParsedPage page;
  for (int i = 0; i < 76; ++i) {
    const std::string target = "http://site.localhost/l" + std::to_string(i);
    page.links.push_back({target, target, "internal", "anchor", false, std::nullopt, false, "main", 1});
  }
  for (int i = 0; i < 3; ++i) page.images.push_back({"/i" + std::to_string(i) + ".png", std::nullopt, false});
  page.hreflang_links = {{"en", "http://site.localhost/en", "http://site.localhost/en"},
                         {"de", "http://site.localhost/de", "http://site.localhost/de"}};
  page.dom_items.push_back({"heading", "H1", "Title", std::nullopt, std::nullopt, 12, 3});
  const auto inserts = store(page, parser::DataLayers::all());
  EXPECT_EQ(inserts.at("links"), 2);
  EXPECT_EQ(inserts.at("images"), 1);
  EXPECT_EQ(inserts.at("hreflang_links"), 2);
  EXPECT_EQ(inserts.at("url_dom_items"), 1);
  EXPECT_FALSE(inserts.contains("resources"));  // none to insert
  EXPECT_EQ(count("links"), 76);
  auto last = expect_ok(pool().fetch_one(
      "SELECT dom_order, target_url FROM links WHERE source_url_id = ? ORDER BY dom_order DESC LIMIT 1",
      {url_id_}));
  EXPECT_EQ(expect_ok(last.i64("dom_order")), 75);
  EXPECT_EQ(expect_ok(last.text("target_url")), "http://site.localhost/l75");
  auto item = expect_ok(pool().fetch_one(
      "SELECT dom_order, source_line FROM url_dom_items WHERE source_url_id = ?", {url_id_}));
  EXPECT_EQ(expect_ok(item.i64("dom_order")), 12);
  EXPECT_EQ(expect_ok(item.i64("source_line")), 3);

  // A page without links (layer on) empties its links; with the layer off they stay.
  parser::ParsedPage empty;
  parser::DataLayers links_off = parser::DataLayers::all();
  links_off.links = false;
  links_off.images = false;
  links_off.international = false;
  EXPECT_FALSE(store(empty, links_off).contains("links"));
  EXPECT_EQ(count("links"), 76);
  EXPECT_EQ(count("images"), 3);
  EXPECT_EQ(count("hreflang_links"), 2);
  EXPECT_EQ(count("url_dom_items"), 0);  // DOM items are replaced whatever the layers
  store(empty, parser::DataLayers::all());
  EXPECT_EQ(count("links"), 0);
  EXPECT_EQ(count("images"), 0);
}

// The crawl writes a page's row with the counts of the resources rows it stores next
// (page_resource_counts): they must be what summing those rows gives, duplicates, references
// without a normalized URL and the cap included.
TEST_F(ChildRowsTest, ThePageRowsResourceCountsAreWhatItsResourcesRowsSumTo) {
  parser::ParsedPage page;
  page.resources.push_back(resource("http://site.localhost/site.css", "css"));
  page.resources.push_back(resource("http://site.localhost/site.css", "css"));
  page.resources.push_back(ParsedResource{"data:x", "image", std::nullopt, 3});
  page.resources.push_back(resource("http://site.localhost/print.css", "css"));
  page.resources.push_back(resource("http://site.localhost/app.js", "js"));
  page.resources.push_back(resource("http://cdn.localhost/font.woff2", "font"));
  for (int i = 0; i < 1200; ++i)
    page.resources.push_back(
        resource("http://site.localhost/i" + std::to_string(i % 1100) + ".png", "image"));
  page.resources.push_back(resource("http://site.localhost/late.js", "js"));
  store(page, parser::DataLayers::all());
  const storage::ResourceTypeCounts counts = page_resource_counts(page);
  EXPECT_EQ(counts.css, page_column("css_resource_count"));
  EXPECT_EQ(counts.js, page_column("js_resource_count"));
  EXPECT_EQ(counts.image, page_column("image_resource_count"));
  EXPECT_EQ(counts, (storage::ResourceTypeCounts{2, 1, 996}));
}

TEST_F(ChildRowsTest, FifteenHundredResourcesSaveTheFirstThousandWithInventoryAndTotals) {
  parser::ParsedPage page;
  page.resources.push_back(resource("http://site.localhost/site.css", "css"));
  page.resources.push_back(resource("http://site.localhost/site.css", "css"));
  page.resources.push_back(resource("http://site.localhost/app.js", "js"));
  page.resources.push_back(resource("http://cdn.localhost/font.woff2", "font"));
  for (int i = 0; i < 1496; ++i)
    page.resources.push_back(resource("http://site.localhost/i" + std::to_string(i) + ".png", "image"));
  const auto inserts = store(page, parser::DataLayers::all());

  EXPECT_EQ(count("resources"), 1000);
  EXPECT_EQ(inserts.at("resources"), 14);  // 13 of 75 rows and one of 25
  auto last =
      expect_ok(pool().fetch_one("SELECT dom_order, normalized_resource_url, source_line FROM resources "
                                 "WHERE source_url_id = ? ORDER BY dom_order DESC LIMIT 1",
                                 {url_id_}));
  EXPECT_EQ(expect_ok(last.i64("dom_order")), 999);
  // The duplicate stylesheet did not take a place: the 1000th saved reference is image 996.
  EXPECT_EQ(expect_ok(last.text("normalized_resource_url")), "http://site.localhost/i996.png");
  EXPECT_EQ(expect_ok(last.i64("source_line")), 7);
  EXPECT_EQ(page_column("css_resource_count"), 1);
  EXPECT_EQ(page_column("js_resource_count"), 1);
  EXPECT_EQ(page_column("image_resource_count"), 997);
  EXPECT_EQ(page_column("resource_total_size"), 0);

  auto inventory =
      expect_ok(pool().fetch_all("SELECT scope, resource_type, discovery_source, first_seen_source_url_id "
                                 "FROM resource_inventory WHERE scan_id = ? "
                                 "AND normalized_resource_url IN ('http://cdn.localhost/font.woff2', "
                                 "'http://site.localhost/app.js') ORDER BY "
                                 "normalized_resource_url",
                                 {context_.scan_id}));
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_EQ(expect_ok(inventory[0].text("scope")), "external");
  EXPECT_EQ(expect_ok(inventory[0].text("resource_type")), "other");
  EXPECT_EQ(expect_ok(inventory[1].text("scope")), "internal");
  EXPECT_EQ(expect_ok(inventory[1].text("resource_type")), "javascript");
  EXPECT_EQ(expect_ok(inventory[1].text("discovery_source")), "html");
  EXPECT_EQ(expect_ok(inventory[1].opt_text("first_seen_source_url_id")), url_id_);
  auto total = expect_ok(
      pool().fetch_one("SELECT COUNT(*) AS v FROM resource_inventory WHERE scan_id = ?", {context_.scan_id}));
  EXPECT_EQ(expect_ok(total.i64("v")), 1000);

  std::ifstream in(crawl_log_file());
  std::string line;
  std::string logged;
  while (std::getline(in, line))
    if (line.find("resource usage saved") != std::string::npos) logged = line;
  EXPECT_NE(
      logged.find("resource usage saved project_id=" + context_.project_id + " scan_id=" + context_.scan_id +
                  " source_url=http://site.localhost/page resources_discovered=1000 resources_saved=1000"),
      std::string::npos)
      << logged;
}

}  // namespace
}  // namespace veldcrawl::crawler
