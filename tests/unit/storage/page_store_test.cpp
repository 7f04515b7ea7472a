/*
 * Exercises the storage layer's page writes against a real database file that the fixture opens
 * afresh for each test. Pages are upserted under scan "s1", child rows are replaced per page, and
 * link counts, resource totals and inventory rows are then derived or merged from them. Nearly
 * every check reads the tables back through SQL, so it sees what was stored and not what the call
 * returned. The roll-up tests add a second fixture that compares piecewise updates with one
 * whole-scan statement. Order matters throughout: the project and scan must exist before a page, a
 * page before its child rows, and probe results must be written before the totals that sum them.
 */
#include "storage/page_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/migrations.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::count_rows;
using testing::expect_ok;
using testing::insert_project;
using testing::insert_scan;
using testing::ScratchFolder;
using testing::table_columns;

// Builds the smallest ordinary page record: an HTML answer with status 200 in the scan that SetUp
// creates. Tests change single fields on the copy they get. The same string serves as url and
// normalized_url, so two calls with one argument meet the same stored row. No created_at is set
// here; tests that compare times set it themselves.
UrlRecord page(const std::string& normalized_url) {
  UrlRecord record;
  record.scan_id = "s1";
  record.url = normalized_url;
  record.normalized_url = normalized_url;
  record.status_code = 200;
  record.content_type = "text/html";
  record.title = "Home";
  // Has to agree with the length of the title above: "Home" is 4 characters.
  record.title_length = 4;
  record.render_status = "detect_only";
  return record;
}

// Gives each test its own folder, database and running scan, so row counts over whole tables can
// be exact and no test sees another's pages.
class PageStore : public ::testing::Test {
 protected:
  // The order follows the foreign keys: the scan names project "p1", and every page names scan
  // "s1". A page upserted without that scan is refused, as a test further down shows.
  void SetUp() override {
    pool_.emplace(expect_ok(open_database(folder_.path())));
    insert_project(db(), "p1");
    insert_scan(db(), "s1", "p1", "running");
  }
  DatabasePool& db() { return *pool_; }
  // Reads one page with all its columns as they are at the moment of the call. After another write
  // a test has to call it again; a Row fetched before keeps the old values.
  Row url_row(const std::string& id) {
    return expect_ok(db().fetch_one("SELECT * FROM urls WHERE id = ?", {Value(id)}));
  }

  ScratchFolder folder_;
  // Held in an optional because the pool can only be opened once the folder exists and SetUp runs.
  // It is declared after folder_ and so destroyed before it, which means the database is closed
  // while its folder object is still alive.
  std::optional<DatabasePool> pool_;
};

// Guards the column list of the upsert against the table: a column added, moved or forgotten on
// one side makes the two lists differ. Columns left out on purpose are those that later steps own.
TEST_F(PageStore, TheUpsertNamesTheDocumentedColumnsInTableOrder) {
  // Every column but the link counts (41-44), the render results (104-115) and the dropped link
  // counts (118-120), in table order; the parse skip reason (121) is the last.
  std::vector<std::string> expected;
  const auto all = table_columns(db(), "urls");
  // Asserted before the loop because the excluded ranges are positions, not names. With another
  // column count the ranges could point at the wrong columns. Of the 121 columns 4 + 12 + 3 = 19
  // are skipped, which leaves 102 expected names.
  ASSERT_EQ(all.size(), 121u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The ranges count columns from 1 while the vector counts from 0, so all[40] is column 41, the
    // first one skipped.
    const std::size_t number = i + 1;
    if ((number >= 41 && number <= 44) || (number >= 104 && number <= 115) ||
        (number >= 118 && number <= 120))
      continue;
    expected.push_back(all[i]);
  }
  const auto columns = url_record_columns();
  EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.end()), expected);
}

// Covers the three ways a column behaves when a page is stored again: most take the new value,
// some keep the first one, and those the upsert does not name are left as later steps wrote them.
TEST_F(PageStore, UpsertingTwiceKeepsTheFirstIdAndCreationTime) {
  UrlRecord first = page("https://site.localhost/");
  first.created_at = "2026-01-01T00:00:00+00:00";
  first.found_in_sitemap = true;
  first.sitemap_source = "https://site.localhost/sitemap.xml";
  const std::string id = expect_ok(upsert_url_record(db(), first));
  EXPECT_TRUE(base::is_uuid_text(id));
  // Later steps of the crawl write the columns the upsert does not name.
  expect_ok(
      db().execute("UPDATE urls SET inlinks_count = 7, render_status = 'rendered', rendered_title = 'R', "
                   "resource_total_size = 99 WHERE id = ?",
                   {Value(id)}));

  // Has the same scan and normalized URL as the first record, which is what makes it the same
  // page. Every other field set below differs from what is stored, so each assertion can tell an
  // overwrite from a kept value.
  UrlRecord second = page("https://site.localhost/");
  // The record carries one time only. On an insert it becomes created_at; on a repeat it ends up
  // in updated_at while the stored created_at stays.
  second.created_at = "2026-01-02T00:00:00+00:00";
  second.status_code = 404;
  // An empty title must replace "Home" by NULL. If the upsert kept old values for empty fields, a
  // page that lost its title would go on showing it.
  second.title = std::nullopt;
  second.found_in_sitemap = false;
  second.sitemap_source = "https://site.localhost/other.xml";
  second.render_status = "detect_only";
  EXPECT_EQ(expect_ok(upsert_url_record(db(), second)), id);

  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM urls"), 1);
  Row row = url_row(id);
  EXPECT_EQ(expect_ok(row.text("created_at")), "2026-01-01T00:00:00+00:00");
  // This is the second record's created_at, not the time of the call, so the expected value can be
  // exact.
  EXPECT_EQ(expect_ok(row.text("updated_at")), "2026-01-02T00:00:00+00:00");
  EXPECT_EQ(expect_ok(row.i64("status_code")), 404);
  EXPECT_EQ(expect_ok(row.opt_text("title")), std::nullopt);
  // found_in_sitemap stays 1 once set, and the first sitemap source stays.
  EXPECT_EQ(expect_ok(row.i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(row.text("sitemap_source")), "https://site.localhost/sitemap.xml");
  // The link counts and render results of the earlier fetch stay; the resource totals are reset.
  EXPECT_EQ(expect_ok(row.i64("inlinks_count")), 7);
  EXPECT_EQ(expect_ok(row.text("rendered_title")), "R");
  // The UPDATE above had set this to 'rendered'. render_status is among the upsert's columns, so
  // it goes back to the incoming value, although rendered_title from the same UPDATE survives.
  EXPECT_EQ(expect_ok(row.text("render_status")), "detect_only");
  // The 99 written by the later step is gone: a page stored again starts from 0 until its resource
  // rows have been totalled.
  EXPECT_EQ(expect_ok(row.i64("resource_total_size")), 0);
}

// Follows one page through three saves: skipped with a reason, read normally, and skipped again
// with another reason. The column mirrors the latest save, so NULL has to overwrite a reason just
// as a reason overwrites NULL.
TEST_F(PageStore, AStoredAgainPageTakesTheNewParseSkipReason) {
  UrlRecord unread = page("https://site.localhost/u");
  unread.title = std::nullopt;
  unread.parse_skip_reason = "parse_time_limit";
  const std::string id = expect_ok(upsert_url_record(db(), unread));
  EXPECT_EQ(expect_ok(url_row(id).opt_text("parse_skip_reason")), "parse_time_limit");
  // Read the second time: the mark goes; unread again, the newer reason stands.
  expect_ok(upsert_url_record(db(), page("https://site.localhost/u")));
  EXPECT_EQ(expect_ok(url_row(id).opt_text("parse_skip_reason")), std::nullopt);
  unread.parse_skip_reason = "parse_failed";
  expect_ok(upsert_url_record(db(), unread));
  EXPECT_EQ(expect_ok(url_row(id).opt_text("parse_skip_reason")), "parse_failed");
}

// The counterpart to the rule that the first sitemap source stays: "first" means the first one
// that is not empty. The page is stored without a source, and the later save may still fill it in.
TEST_F(PageStore, AFirstSitemapSourceIsTakenWhenNoneWasStored) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/a")));
  UrlRecord again = page("https://site.localhost/a");
  again.found_in_sitemap = true;
  again.sitemap_source = "https://site.localhost/sitemap.xml";
  expect_ok(upsert_url_record(db(), again));
  Row row = url_row(id);
  EXPECT_EQ(expect_ok(row.i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(row.text("sitemap_source")), "https://site.localhost/sitemap.xml");
}

// Sends a real, booleans, an integer and texts through one record. Reading each back by its own
// type would reveal a value bound under the wrong column or in the wrong form.
TEST_F(PageStore, BindsEveryKindOfValue) {
  UrlRecord record = page("https://site.localhost/b");
  record.text_to_code_ratio = 0.25;
  // Set to false on purpose: it must arrive as a stored 0, which the other boolean, stored as 1,
  // could not show.
  record.indexable = false;
  record.robots_noindex = true;
  record.indexability_status = "noindex";
  record.response_time_ms = 321;
  record.content_length = "1234";
  const std::string id = expect_ok(upsert_url_record(db(), record));
  Row row = url_row(id);
  EXPECT_DOUBLE_EQ(expect_ok(row.f64("text_to_code_ratio")), 0.25);
  EXPECT_EQ(expect_ok(row.i64("indexable")), 0);
  EXPECT_EQ(expect_ok(row.i64("robots_noindex")), 1);
  EXPECT_EQ(expect_ok(row.text("indexability_status")), "noindex");
  EXPECT_EQ(expect_ok(row.i64("response_time_ms")), 321);
  EXPECT_EQ(expect_ok(row.text("content_length")), "1234");  // the header text, not a number
  // A first insert uses one stamp for both columns, even when the record brings no time of its
  // own. Two separate clock readings could differ and make a new page look as if it had been
  // updated.
  EXPECT_EQ(expect_ok(row.text("created_at")), expect_ok(row.text("updated_at")));
}

TEST_F(PageStore, TheUpsertWorksOnAnUpgradedLegacyTable) {
  // A file of an earlier version whose urls table has only its core columns.
  expect_ok(db().execute_script("DROP TABLE urls"));
  // The UNIQUE(scan_id, normalized_url) pair is part of this old table because the upsert finds an
  // existing page by it. The table has no title column, among many others, and the migration has
  // to add those.
  expect_ok(db().execute_script(
      "CREATE TABLE urls (id TEXT PRIMARY KEY, scan_id TEXT NOT NULL, url TEXT NOT NULL, normalized_url TEXT "
      "NOT NULL, "
      "status_code INTEGER, content_type TEXT, meta_description TEXT, h1 TEXT, h1_count INTEGER NOT NULL "
      "DEFAULT 0, "
      "canonical TEXT, meta_robots TEXT, depth INTEGER NOT NULL DEFAULT 0, response_time_ms INTEGER, error "
      "TEXT, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(scan_id, normalized_url), "
      "FOREIGN KEY(scan_id) REFERENCES scans(id) ON DELETE CASCADE)"));
  expect_ok(migrate_schema(db()));
  EXPECT_EQ(table_columns(db(), "urls").size(), 121u);
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/legacy")));
  // The old table had no such column, so getting the title back shows that the migration added it
  // and the upsert filled it.
  EXPECT_EQ(expect_ok(url_row(id).text("title")), "Home");
  // Repeating the save gives the same id, so the conflict on scan and normalized URL is still
  // recognised after the upgrade.
  EXPECT_EQ(expect_ok(upsert_url_record(db(), page("https://site.localhost/legacy"))), id);
}

// SQLite by default checks foreign keys only on connections that switch the check on, so this also
// shows that the pool's connections have it on. Without it the page would be stored as an orphan
// that belongs to no scan.
TEST_F(PageStore, AnUpsertForAnUnknownScanFailsAndStoresNothing) {
  UrlRecord record = page("https://site.localhost/");
  record.scan_id = "no-such-scan";
  auto upserted = upsert_url_record(db(), record);
  // A hard assertion, since error() on the next line is only meaningful for a failed result.
  ASSERT_FALSE(upserted.ok());
  EXPECT_EQ(upserted.error(), "error returned from database: FOREIGN KEY constraint failed");
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM urls"), 0);
}

std::vector<LinkRow> links(std::size_t count, const std::string& prefix) {
  std::vector<LinkRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(LinkRow{.target_url = prefix + std::to_string(i),
                           .normalized_target_url = "https://site.localhost/" + prefix + std::to_string(i),
                           .link_type = "internal",
                           .anchor_text = "link",
                           .source_line = static_cast<std::int64_t>(i + 10)});
  }
  return rows;
}

// The 76 new links are one more than a chunk holds, so the list is written as 75 rows and then 1.
// That last row is the interesting one: its order number must go on at 75 and not restart at 0,
// its stamp must match the first chunk's, and the second chunk must not delete what the first one
// wrote.
TEST_F(PageStore, ChildRowsAreReplacedWholeInChunksOf75) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const PageRef ref{"s1", id};
  expect_ok(replace_links(db(), ref, links(3, "old")));

  // The same call that ran on the pool above runs on a transaction here. The delete and both
  // chunks therefore become visible together at the commit.
  auto tx = expect_ok(db().begin());
  expect_ok(replace_links(tx, ref, links(76, "new")));
  expect_ok(tx.commit());

  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM links WHERE target_url LIKE 'old%'"), 0);
  auto rows =
      expect_ok(db().fetch_all("SELECT id, target_url, dom_order, source_line, created_at FROM links WHERE "
                               "source_url_id = ? ORDER BY dom_order",
                               {Value(id)}));
  // Asserted, because the loop below indexes the rows and reads rows[0] for the common time stamp.
  ASSERT_EQ(rows.size(), 76u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(expect_ok(rows[i].i64("dom_order")), static_cast<std::int64_t>(i));
    EXPECT_EQ(expect_ok(rows[i].text("target_url")), "new" + std::to_string(i));
    EXPECT_EQ(expect_ok(rows[i].i64("source_line")), static_cast<std::int64_t>(i + 10));
    EXPECT_EQ(expect_ok(rows[i].text("created_at")),
              expect_ok(rows[0].text("created_at")));  // one time stamp
    ids.insert(expect_ok(rows[i].text("id")));
  }
  // A set drops duplicates, so 76 entries mean that every row got an id of its own, across the
  // chunk border as well.
  EXPECT_EQ(ids.size(), 76u);
}

// A page that no longer has links must lose its old ones, so an empty list cannot simply return
// early. The second page is the control: the delete has to be limited to the one source page, and
// its two rows must remain.
TEST_F(PageStore, AnEmptyListStillDeletesThePagesEarlierRows) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const std::string other = expect_ok(upsert_url_record(db(), page("https://site.localhost/other")));
  expect_ok(replace_links(db(), {"s1", id}, links(2, "a")));
  expect_ok(replace_links(db(), {"s1", other}, links(2, "b")));
  expect_ok(replace_links(db(), {"s1", id}, {}));
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM links WHERE source_url_id = ?", {Value(id)}), 0);
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM links WHERE source_url_id = ?", {Value(other)}), 2);
}

// Runs the remaining replace functions once each for one page and then looks at the less obvious
// values: order numbers, absent fields stored as NULL, and flags stored as 0 or 1.
TEST_F(PageStore, WritesEveryChildTable) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const PageRef ref{"s1", id};
  // The first item brings its order number 4 along although it stands at index 0, so a number
  // derived from the list position would be noticed.
  const std::vector<DomItemRow> items = {
      {.item_type = "title", .label = "Title", .primary_value = "Home", .dom_order = 4, .source_line = 3},
      {.item_type = "jsonld_valid",
       .label = "Valid JSON-LD block",
       .primary_value = "Block #1",
       .meta_value = R"({"blockIndex":1,"status":"valid"})"}};
  expect_ok(replace_dom_items(db(), ref, items));
  // Two different cases of a missing text: the first image has an alt attribute that is empty, the
  // second has none at all. alt_present keeps them apart.
  const std::vector<ImageRow> images = {{.src = "/a.png", .alt = "", .alt_present = true}, {.src = "/b.png"}};
  expect_ok(replace_images(db(), ref, images));
  const std::vector<HreflangRow> hreflang = {
      {.hreflang = "en", .href = "/en", .normalized_href = "https://site.localhost/en"},
      {.hreflang = "x-default", .href = "/"}};
  expect_ok(replace_hreflang_links(db(), ref, hreflang));
  // Both hops carry the same source and final URL, while hop_url and location describe the single
  // step. Only the last hop sets is_final; the first one relies on the default.
  const std::vector<RedirectHopRow> hops = {{.source_url = "https://site.localhost/",
                                             .hop_index = 0,
                                             .hop_url = "http://site.localhost/",
                                             .status_code = 301,
                                             .location = "https://site.localhost/a",
                                             .final_url = "https://site.localhost/b"},
                                            {.source_url = "https://site.localhost/",
                                             .hop_index = 1,
                                             .hop_url = "https://site.localhost/a",
                                             .status_code = 302,
                                             .location = "/b",
                                             .final_url = "https://site.localhost/b",
                                             .is_final = true}};
  expect_ok(replace_redirect_chain(db(), ref, hops));

  Row item = expect_ok(db().fetch_one("SELECT * FROM url_dom_items WHERE item_type = 'title'"));
  EXPECT_EQ(expect_ok(item.i64("dom_order")), 4);  // DOM items keep the parser's own order number
  EXPECT_EQ(expect_ok(item.i64("source_line")), 3);
  EXPECT_EQ(expect_ok(item.opt_text("secondary_value")), std::nullopt);
  Row image = expect_ok(db().fetch_one("SELECT * FROM images WHERE src = '/b.png'"));
  // Unlike DOM items, images carry no order number of their own here. The 1 is the zero-based
  // place in the list, and the hreflang check below expects the same.
  EXPECT_EQ(expect_ok(image.i64("dom_order")), 1);
  EXPECT_EQ(expect_ok(image.opt_text("alt")), std::nullopt);
  EXPECT_EQ(expect_ok(image.i64("alt_present")), 0);
  Row lang = expect_ok(db().fetch_one("SELECT * FROM hreflang_links WHERE hreflang = 'x-default'"));
  EXPECT_EQ(expect_ok(lang.i64("dom_order")), 1);
  auto chain = expect_ok(db().fetch_all("SELECT * FROM redirect_chains ORDER BY hop_index"));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(expect_ok(chain[1].i64("is_final")), 1);
  EXPECT_EQ(expect_ok(chain[0].i64("is_final")), 0);
  EXPECT_EQ(expect_ok(chain[0].text("final_url")), expect_ok(chain[1].text("final_url")));
}

// Uses the two ways to refresh totals: one page right after its resources are saved, and the whole
// scan once sizes are known. The page without resources is included both times because it must get
// zeros, not NULL.
TEST_F(PageStore, ResourceTotalsFollowTheResourceRows) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const std::string empty = expect_ok(upsert_url_record(db(), page("https://site.localhost/empty")));
  std::vector<ResourceRow> resources;
  // Gives 3 css, 2 js and 1 font. The loop numbers the URLs by the current size of the list, so
  // the six rows have distinct addresses.
  for (const char* type : {"css", "css", "css", "js", "js", "font"}) {
    resources.push_back(
        {.resource_url = std::string("/r") + std::to_string(resources.size()),
         .normalized_resource_url = "https://site.localhost/r" + std::to_string(resources.size()),
         .resource_type = type});
  }
  expect_ok(replace_resources(db(), {"s1", id}, resources));
  expect_ok(update_page_resource_totals(db(), {"s1", id}));
  expect_ok(update_page_resource_totals(db(), {"s1", empty}));
  Row row = url_row(id);
  EXPECT_EQ(expect_ok(row.i64("css_resource_count")), 3);
  EXPECT_EQ(expect_ok(row.i64("js_resource_count")), 2);
  EXPECT_EQ(expect_ok(row.i64("image_resource_count")), 0);
  // No row has a size yet, and a sum over nothing but NULLs is NULL in SQL. The total still has to
  // come out as 0.
  EXPECT_EQ(expect_ok(row.i64("resource_total_size")), 0);
  EXPECT_EQ(expect_ok(url_row(empty).i64("css_resource_count")), 0);

  // After the audit knows the sizes, the scan-wide update sums them.
  expect_ok(db().execute("UPDATE resources SET content_length = 100 WHERE resource_type = 'css'"));
  expect_ok(db().execute("UPDATE resources SET content_length = 7 WHERE resource_type = 'font'"));
  expect_ok(update_scan_resource_totals(db(), "s1"));
  // Fetched again, since the Row from before the scan-wide update still holds the old sums.
  row = url_row(id);
  EXPECT_EQ(expect_ok(row.i64("css_total_size")), 300);
  EXPECT_EQ(expect_ok(row.i64("js_total_size")), 0);
  // Three css files at 100 plus the font at 7 make 307. The js files have no length and add 0, and
  // the font counts in the overall total although it is neither css, js nor image.
  EXPECT_EQ(expect_ok(row.i64("resource_total_size")), 307);
  EXPECT_EQ(expect_ok(url_row(empty).i64("resource_total_size")), 0);
}

// Checks the counting rules first and then that a recount touches only pages whose numbers really
// change.
TEST_F(PageStore, LinkCountsAreRecomputedForTheWholeScan) {
  const std::string home = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const std::string about = expect_ok(upsert_url_record(db(), page("https://site.localhost/about")));
  // Only internal and external links get a normalized target; others, such as mailto, are stored
  // with none. Inlinks can only be counted where a normalized target matches a page.
  auto link = [](const std::string& target, const std::string& type) {
    return LinkRow{.target_url = target,
                   .normalized_target_url = type == "internal" || type == "external"
                                                ? std::optional<std::string>(target)
                                                : std::nullopt,
                   .link_type = type};
  };
  const std::vector<LinkRow> from_home = {
      link("https://site.localhost/about", "internal"), link("https://site.localhost/about", "internal"),
      link("https://elsewhere.localhost/", "external"), link("mailto:a@b", "non_http")};
  const std::vector<LinkRow> from_about = {link("https://site.localhost/", "internal")};
  expect_ok(replace_links(db(), {"s1", home}, from_home));
  expect_ok(replace_links(db(), {"s1", about}, from_about));
  expect_ok(db().execute("UPDATE urls SET inlinks_count = 42"));  // stale values are reset first
  expect_ok(recompute_scan_link_counts(db(), "s1"));

  Row h = url_row(home);
  // All four links count, the mailto link too. It is neither internal nor external, so the two
  // partial counts below add up to 3 and not to 4.
  EXPECT_EQ(expect_ok(h.i64("outlinks_count")), 4);
  EXPECT_EQ(expect_ok(h.i64("internal_outlinks_count")), 2);
  EXPECT_EQ(expect_ok(h.i64("external_outlinks_count")), 1);
  EXPECT_EQ(expect_ok(h.i64("inlinks_count")), 1);
  Row a = url_row(about);
  // Home links to this page twice and both links count: inlinks are counted per link, not per
  // linking page.
  EXPECT_EQ(expect_ok(a.i64("inlinks_count")), 2);
  EXPECT_EQ(expect_ok(a.i64("outlinks_count")), 1);
  // Counted again with nothing changed, no page row is rewritten.
  expect_ok(db().execute_script(
      "CREATE TEMP TABLE rewrites (n INTEGER); "
      "CREATE TEMP TRIGGER count_rewrites AFTER UPDATE ON urls BEGIN INSERT INTO rewrites VALUES (1); END"));
  // The trigger fires for each updated row even if the values stay equal, so the zero below means
  // that unchanged pages were not part of any UPDATE at all.
  expect_ok(recompute_scan_link_counts(db(), "s1"));
  EXPECT_EQ(expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM rewrites")).i64("n").value(), 0);
  // A new link changes the counts of its two pages only.
  const std::vector<LinkRow> twice_home = {link("https://site.localhost/", "internal"),
                                           link("https://site.localhost/", "internal")};
  // Replaces the one link of the about page by two. Home's inlinks go from 1 to 2 and about's
  // outlinks from 1 to 2, which are the two rewrites counted below.
  expect_ok(replace_links(db(), {"s1", about}, twice_home));
  expect_ok(recompute_scan_link_counts(db(), "s1"));
  EXPECT_EQ(expect_ok(db().fetch_one("SELECT COUNT(*) AS n FROM rewrites")).i64("n").value(), 2);
  EXPECT_EQ(expect_ok(url_row(home).i64("inlinks_count")), 2);
  EXPECT_EQ(expect_ok(url_row(about).i64("outlinks_count")), 2);
}

// Splits the recount into its reading and its writing half: the reading half returns the pages
// whose stored counts are wrong, and write_link_counts stores them.
TEST_F(PageStore, ChangedLinkCountsAreReadWhileAnotherWriterHoldsTheGate) {
  const std::string home = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const std::string about = expect_ok(upsert_url_record(db(), page("https://site.localhost/about")));
  expect_ok(upsert_url_record(db(), page("https://site.localhost/idle")));  // no links: counts stay 0
  expect_ok(replace_links(db(), {"s1", home},
                          std::vector<LinkRow>{{.target_url = "https://site.localhost/about",
                                                .normalized_target_url = "https://site.localhost/about",
                                                .link_type = "internal"}}));
  // These links have no rows in the links table. Their numbers are kept on the page and are added
  // to what the rows give, so about ends with 0 + 3 outlinks.
  expect_ok(update_page_dropped_links(db(), {"s1", about}, {.links = 3, .internal = 1, .external = 2}));

  std::vector<PageLinkCounts> changed;
  {
    // The counts are only read: another writer's open transaction does not hold them up.
    Transaction other = expect_ok(db().begin());
    // The open transaction belongs to this same thread and is committed only on the next line. A
    // read that waited for the writer would be waiting for its own caller.
    changed = expect_ok(changed_scan_link_counts(db(), "s1"));
    expect_ok(other.commit());
  }
  ASSERT_EQ(changed.size(), 2u);  // not the page whose stored counts are right
  // Looks a page up by id, so the test does not depend on the order of the result. A fatal
  // assertion cannot be used in a lambda that returns a value; instead the failure is recorded and
  // default counts are returned.
  const auto counts_of = [&changed](const std::string& id) {
    for (const PageLinkCounts& counts : changed) {
      if (counts.url_id == id) return counts;
    }
    ADD_FAILURE() << "no counts for " << id;
    return PageLinkCounts{};
  };
  const PageLinkCounts h = counts_of(home);
  EXPECT_EQ(h.outlinks, 1);
  EXPECT_EQ(h.internal_outlinks, 1);
  EXPECT_EQ(h.external_outlinks, 0);
  EXPECT_EQ(h.inlinks, 0);
  const PageLinkCounts a = counts_of(about);
  EXPECT_EQ(a.inlinks, 1);
  EXPECT_EQ(a.outlinks, 3);
  EXPECT_EQ(a.internal_outlinks, 1);
  EXPECT_EQ(a.external_outlinks, 2);

  expect_ok(write_link_counts(db(), changed));
  EXPECT_EQ(expect_ok(url_row(about).i64("external_outlinks_count")), 2);
  EXPECT_EQ(expect_ok(url_row(about).i64("inlinks_count")), 1);
  // Reading again after the write finds no difference, so both halves agree on how each count is
  // computed and stored.
  EXPECT_TRUE(expect_ok(changed_scan_link_counts(db(), "s1")).empty());
}

// The audit's roll-ups as single statements over the whole scan: the probe columns copied from
// the inventory, then the seven totals of every page. The pieces must end where these end.
constexpr std::string_view kWholeScanProbeRollUp =
    "UPDATE resources SET status_code = (SELECT ri.status_code FROM resource_inventory ri WHERE "
    "ri.scan_id = resources.scan_id AND ri.normalized_resource_url = resources.normalized_resource_url), "
    "content_type = (SELECT ri.content_type FROM resource_inventory ri WHERE ri.scan_id = resources.scan_id "
    "AND ri.normalized_resource_url = resources.normalized_resource_url), content_length = (SELECT "
    "ri.content_length FROM resource_inventory ri WHERE ri.scan_id = resources.scan_id AND "
    "ri.normalized_resource_url = resources.normalized_resource_url), error = (SELECT ri.error FROM "
    "resource_inventory ri WHERE ri.scan_id = resources.scan_id AND ri.normalized_resource_url = "
    "resources.normalized_resource_url) WHERE scan_id = ? AND normalized_resource_url IS NOT NULL AND "
    "EXISTS (SELECT 1 FROM resource_inventory ri WHERE ri.scan_id = resources.scan_id AND "
    "ri.normalized_resource_url = resources.normalized_resource_url)";

// Extends the page fixture by a scan whose resource rows disagree with the inventory in several
// ways, and by helpers that run the roll-up whole or in pieces. Tests rely on exact numbers from
// this setup, so a row added here changes their expected counts.
class ResourceRollUp : public PageStore {
 protected:
  void SetUp() override {
    PageStore::SetUp();
    // A second scan of the same project, needed so that one URL can have an inventory row in each
    // scan.
    insert_scan(db(), "s2", "p1", "completed");
    home_ = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
    about_ = expect_ok(upsert_url_record(db(), page("https://site.localhost/about")));
    empty_ = expect_ok(upsert_url_record(db(), page("https://site.localhost/empty")));
    // Stale totals on the page without resources: the roll-up makes them 0.
    expect_ok(db().execute("UPDATE urls SET resource_total_size = 99, css_resource_count = 4 WHERE id = ?",
                           {Value(empty_)}));
    probe("s1", "https://site.localhost/a.css", "css", 200, "text/css", 100, std::nullopt);
    // A probe that failed: no status, type or length, only an error. Such a row still has to be
    // copied to the resources.
    probe("s1", "https://site.localhost/b.js", "javascript", std::nullopt, std::nullopt, std::nullopt,
          "timed out");
    probe("s1", "https://site.localhost/shared.png", "image", 200, "image/png", 50, std::nullopt);
    probe("s1", "https://site.localhost/unsized.js", "javascript", 200, "text/javascript", std::nullopt,
          std::nullopt);
    // The same URL in another scan, with other results: never read for s1.
    probe("s2", "https://site.localhost/a.css", "css", 404, "text/html", 9999, std::nullopt);
    // Six rows for home: four with an inventory row, one whose URL the inventory does not know,
    // and one without a normalized URL. The last two can never match and have to come through the
    // roll-up unchanged.
    resources(home_, {{"https://site.localhost/a.css", "css"},
                      {"https://site.localhost/b.js", "js"},
                      {"https://site.localhost/shared.png", "image"},
                      {"https://site.localhost/unsized.js", "js"},
                      {"https://site.localhost/uninventoried.js", "js"},
                      {std::nullopt, "other"}});
    resources(about_,
              {{"https://site.localhost/shared.png", "image"}, {"https://site.localhost/a.css", "css"}});
    // What a row held before: unsized.js an old length (b.js, nothing: it differs from its
    // inventory row only by the error), the two without inventory rows a length of their own,
    // which they keep.
    expect_ok(db().execute("UPDATE resources SET content_length = 5 WHERE normalized_resource_url = ?",
                           {Value("https://site.localhost/unsized.js")}));
    expect_ok(db().execute(
        "UPDATE resources SET content_length = 7, status_code = 301 WHERE normalized_resource_url = ?",
        {Value("https://site.localhost/uninventoried.js")}));
    expect_ok(db().execute("UPDATE resources SET content_length = 3 WHERE normalized_resource_url IS NULL"));
    // Brings home and about up to date with the old lengths, so home is stored with 5 + 7 + 3 = 15
    // and about with 0. The empty page is left out so that its stale 99 stays for the roll-up to
    // correct.
    for (const std::string& id : {home_, about_}) expect_ok(update_page_resource_totals(db(), {"s1", id}));
  }

  // Stores what a probe of one URL found, as an inventory row. The arguments left empty stay NULL,
  // so a test can state exactly which parts of a result are known.
  void probe(const std::string& scan, const std::string& url, const std::string& type,
             std::optional<std::int64_t> status, std::optional<std::string> content_type,
             std::optional<std::int64_t> length, std::optional<std::string> error) {
    InventoryRow row{.scan_id = scan,
                     .resource_url = url,
                     .normalized_resource_url = url,
                     .resource_type = type,
                     .status_code = status,
                     .content_type = std::move(content_type),
                     .content_length = length,
                     .error = std::move(error)};
    expect_ok(upsert_inventory_row(db(), row));
  }
  // Replaces the whole resource list of one page in scan "s1". An entry without a normalized URL
  // gets a data: address, since the row still needs some resource_url.
  void resources(const std::string& url_id,
                 const std::vector<std::pair<std::optional<std::string>, std::string>>& list) {
    std::vector<ResourceRow> rows;
    for (const auto& [normalized, type] : list) {
      rows.push_back({.resource_url = normalized.value_or("data:,x"),
                      .normalized_resource_url = normalized,
                      .resource_type = type});
    }
    expect_ok(replace_resources(db(), {"s1", url_id}, rows));
  }

  // Every column of every row of both tables, all scans, in a fixed order.
  std::vector<std::vector<Value>> snapshot(Executor& on) {
    std::vector<std::vector<Value>> rows;
    // Sorting by id makes two snapshots comparable row by row, and selecting every column means
    // that a stray write anywhere, time stamps included, shows as a difference.
    for (const char* sql : {"SELECT * FROM resources ORDER BY id", "SELECT * FROM urls ORDER BY id"}) {
      for (const Row& row : expect_ok(on.fetch_all(sql))) {
        std::vector<Value> values;
        for (std::size_t i = 0; i < row.size(); ++i) values.push_back(row.at(i));
        rows.push_back(std::move(values));
      }
    }
    return rows;
  }
  // Computes the reference result and undoes it. The snapshot has to be read through the
  // transaction, before the rollback, as the changes exist only there. Afterwards the database is
  // as before, and the pieces start from the same state.
  std::vector<std::vector<Value>> whole_scan_result() {
    Transaction tx = expect_ok(db().begin());
    expect_ok(tx.execute(kWholeScanProbeRollUp, {Value("s1")}));
    // Runs after the probe statement, because the totals sum the lengths that statement has just
    // copied.
    expect_ok(update_scan_resource_totals(tx, "s1"));
    auto rows = snapshot(tx);
    expect_ok(tx.rollback());
    return rows;
  }
  // The pieces, `limit` rows at a time; how many pieces wrote something.
  int roll_up(std::size_t limit) {
    int pieces = 0;
    // Starts with an empty key and reads until a piece comes back empty. Each round continues
    // behind the last row it was given, so a run over 6 changed rows with a limit of 2 takes three
    // writing rounds and a fourth that finds nothing.
    for (RollUpKey after;;) {
      auto rows = expect_ok(changed_resource_probes(db(), "s1", after, limit));
      if (rows.empty()) break;
      EXPECT_LE(rows.size(), limit);
      expect_ok(write_resource_probes(db(), "s1", rows));
      ++pieces;
      // The key is a pair because one page has many resource rows. Source page alone would skip
      // the rest of a page whose rows are split between two pieces.
      after = {rows.back().source_url_id, rows.back().id};
    }
    // Begins only when all probe pieces are written. Totals read earlier would be built from old
    // lengths.
    for (RollUpKey after;;) {
      auto pages = expect_ok(changed_resource_totals(db(), "s1", after, limit));
      if (pages.empty()) break;
      EXPECT_LE(pages.size(), limit);
      expect_ok(write_resource_totals(db(), "s1", pages));
      ++pieces;
      // Pages are walked in the order of their URLs, so the URL leads the key and the id only
      // makes it unambiguous.
      after = {pages.back().normalized_url, pages.back().url_id};
    }
    return pieces;
  }
  std::int64_t rewrites() { return count_rows(db(), "SELECT COUNT(*) AS n FROM rewrites"); }
  // Must run before rewrites(), which reads the table made here. TEMP tables and triggers exist
  // only on the connection that created them, so the count depends on the updates and the queries
  // reaching that connection. The trigger names differ from each other because both tables feed
  // the same counter.
  void count_rewrites() {
    expect_ok(db().execute_script(
        "CREATE TEMP TABLE rewrites (n INTEGER); "
        "CREATE TEMP TRIGGER count_resource_rewrites AFTER UPDATE ON resources BEGIN INSERT INTO rewrites "
        "VALUES (1); END; "
        "CREATE TEMP TRIGGER count_url_rewrites AFTER UPDATE ON urls BEGIN INSERT INTO rewrites VALUES (1); "
        "END"));
  }

  std::string home_, about_, empty_;
};

// PageStore already derives from testing::Test, so only the parameter interface is added. Using
// TestWithParam would bring in a second Test base.
class ResourceRollUpPieces : public ResourceRollUp, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ResourceRollUpPieces, EndWhereTheWholeScanStatementsEnd) {
  // Taken first, while the data is still as SetUp left it; after roll_up there would be nothing
  // left to change.
  const auto expected = whole_scan_result();
  roll_up(GetParam());
  EXPECT_EQ(snapshot(db()), expected);
  // The values themselves: a missing length counts 0, a URL shared by pages counts on each, the rows
  // without an inventory row keep their own.
  Row home = url_row(home_);
  // In the order of the resource list: a.css 100, b.js no length, shared.png 50, unsized.js whose
  // old 5 was replaced by the inventory's NULL, uninventoried.js 7 and the data: row 3, together
  // 160.
  EXPECT_EQ(expect_ok(home.i64("resource_total_size")), 100 + 0 + 50 + 0 + 7 + 3);
  EXPECT_EQ(expect_ok(home.i64("css_total_size")), 100);
  EXPECT_EQ(expect_ok(home.i64("js_resource_count")), 3);
  // Of the three scripts only uninventoried.js has a length, so the count is 3 and the size 7.
  EXPECT_EQ(expect_ok(home.i64("js_total_size")), 7);
  EXPECT_EQ(expect_ok(home.i64("image_total_size")), 50);
  Row about = url_row(about_);
  // The shared image with 50 and a.css with 100, the same rows that count for home too.
  EXPECT_EQ(expect_ok(about.i64("resource_total_size")), 150);
  EXPECT_EQ(expect_ok(about.i64("image_resource_count")), 1);
  Row empty = url_row(empty_);
  EXPECT_EQ(expect_ok(empty.i64("resource_total_size")), 0);
  EXPECT_EQ(expect_ok(empty.i64("css_resource_count")), 0);
  Row unprobed = expect_ok(db().fetch_one("SELECT * FROM resources WHERE normalized_resource_url = ?",
                                          {Value("https://site.localhost/b.js")}));
  EXPECT_EQ(expect_ok(unprobed.opt_i64("content_length")), std::nullopt);
  EXPECT_EQ(expect_ok(unprobed.opt_text("error")), "timed out");
  Row kept = expect_ok(db().fetch_one("SELECT * FROM resources WHERE normalized_resource_url = ?",
                                      {Value("https://site.localhost/uninventoried.js")}));
  // Set in SetUp and not touched: without an inventory row the probe columns keep their values and
  // are not cleared to NULL.
  EXPECT_EQ(expect_ok(kept.opt_i64("status_code")), 301);
}

// One row a piece, two (a piece ends inside a page's rows), and all at once.
INSTANTIATE_TEST_SUITE_P(Limits, ResourceRollUpPieces, ::testing::Values(1, 2, 1000));

// Counts updates by trigger to show that the roll-up costs only as many row writes as there are
// differences, on the first run, on a repeat, and after a single later change.
TEST_F(ResourceRollUp, OnlyRowsThatChangeAreWritten) {
  count_rewrites();
  // Four inventoried resource rows of the home page and two of the about page differ from their
  // inventory rows; all three pages' totals change.
  EXPECT_EQ(expect_ok(changed_resource_probes(db(), "s1")).size(), 6u);
  // Six probe rows at two a piece are 3 pieces; three pages are 2 pieces, the second holding one
  // page.
  EXPECT_EQ(roll_up(2), 3 + 2);
  EXPECT_EQ(rewrites(), 6 + 3);
  // Once rolled up, nothing is read as changed and nothing is written again.
  EXPECT_TRUE(expect_ok(changed_resource_probes(db(), "s1")).empty());
  EXPECT_TRUE(expect_ok(changed_resource_totals(db(), "s1")).empty());
  EXPECT_EQ(roll_up(2), 0);
  EXPECT_EQ(rewrites(), 9);
  // A later probe result of one URL changes its two rows and their two pages only.
  expect_ok(
      db().execute("UPDATE resource_inventory SET content_length = 60 WHERE normalized_resource_url = ?",
                   {Value("https://site.localhost/shared.png")}));
  // With the limit above the number of changes there is one piece for the two resource rows and
  // one for the two pages.
  EXPECT_EQ(roll_up(1000), 2);
  // The 9 earlier writes, plus shared.png on home and about, plus the totals of these two pages,
  // make 13. The empty page is not written again.
  EXPECT_EQ(rewrites(), 9 + 2 + 2);
  // The image grew from 50 to 60, so the page's 150 becomes 160.
  EXPECT_EQ(expect_ok(url_row(about_).i64("resource_total_size")), 160);
}

// Both reading steps run inside another writer's open transaction, and both writes happen outside
// it. The writes have to wait for the commit, which is why each transaction has a block of its
// own.
TEST_F(ResourceRollUp, TheChangesAreReadWhileAnotherWriterHoldsTheGate) {
  std::vector<ResourceProbeUpdate> rows;
  {
    Transaction other = expect_ok(db().begin());
    rows = expect_ok(changed_resource_probes(db(), "s1"));
    expect_ok(other.commit());
  }
  ASSERT_EQ(rows.size(), 6u);
  // Has to come before the totals are read below, as their sums use the lengths written here.
  expect_ok(write_resource_probes(db(), "s1", rows));
  std::vector<PageResourceTotals> pages;
  {
    Transaction other = expect_ok(db().begin());
    pages = expect_ok(changed_resource_totals(db(), "s1"));
    expect_ok(other.commit());
  }
  ASSERT_EQ(pages.size(), 3u);
  // The address ending in "/" sorts before "/about" and "/empty", which puts home first and the
  // empty page last.
  EXPECT_EQ(pages[0].url_id, home_);  // in the order of their URLs
  EXPECT_EQ(pages[0].total_size, 160);
  EXPECT_EQ(pages[0].css_count, 1);
  EXPECT_EQ(pages[0].js_count, 3);
  EXPECT_EQ(pages[0].image_size, 50);
  EXPECT_EQ(pages[2].url_id, empty_);
  EXPECT_EQ(pages[2].total_size, 0);
}

// Between reading changes and writing them the tables may move on. The write has to find its rows
// by id: matching by URL would hit rows that were created after the read and put outdated values
// in them.
TEST_F(ResourceRollUp, ARowReplacedOrDeletedAfterTheReadIsLeftAlone) {
  auto rows = expect_ok(changed_resource_probes(db(), "s1"));
  // Read before any probe result is written, so these totals still rest on the old lengths.
  auto pages = expect_ok(changed_resource_totals(db(), "s1"));
  // The about page's resources are saved again and the empty page goes (its URL comes back as a
  // new page); the changes read before apply to neither.
  resources(about_, {{"https://site.localhost/a.css", "css"}, {"https://site.localhost/more.css", "css"}});
  expect_ok(db().execute("DELETE FROM urls WHERE id = ?", {Value(empty_)}));
  // The deleted page's URL gets a new row with a new id. The 5 stored next is a marker: a write
  // that matched by URL would turn it into 0.
  const std::string again = expect_ok(upsert_url_record(db(), page("https://site.localhost/empty")));
  expect_ok(db().execute("UPDATE urls SET resource_total_size = 5 WHERE id = ?", {Value(again)}));

  // Home's rows are unchanged and take their results. Three of them end with status 200, namely
  // a.css, shared.png and unsized.js; b.js has only an error, and uninventoried.js stays at 301.
  // The new a.css row of about has the same URL as before but another id, so it stays without a
  // status.
  expect_ok(write_resource_probes(db(), "s1", rows));
  expect_ok(write_resource_totals(db(), "s1", pages));
  EXPECT_EQ(count_rows(db(),
                       "SELECT COUNT(*) AS n FROM resources WHERE source_url_id = ? AND "
                       "(status_code IS NOT NULL OR content_length IS NOT NULL)",
                       {Value(about_)}),
            0);
  EXPECT_EQ(expect_ok(url_row(again).i64("resource_total_size")), 5);
  // The rows still there are written: the home page's resources, and its totals as they were read
  // (before its probe results were written: the old lengths 5, 7 and 3).
  EXPECT_EQ(
      count_rows(db(), "SELECT COUNT(*) AS n FROM resources WHERE source_url_id = ? AND status_code = 200",
                 {Value(home_)}),
      3);
  // The sum is 5 + 7 + 3, the value SetUp had already stored. To reach 160 the totals would have
  // to be read again after the probe write.
  EXPECT_EQ(expect_ok(url_row(home_).i64("resource_total_size")), 15);
}

// Gives every inventory row the same resource_url, whatever the normalized URL is. Tests that
// change it in one of two merged rows can then tell whose address was kept.
InventoryRow inventory(const std::string& normalized) {
  return InventoryRow{.scan_id = "s1",
                      .resource_url = "/style.css",
                      .normalized_resource_url = normalized,
                      .resource_type = "css",
                      .discovery_source = "html"};
}

// Shows the rule for each column when one URL is seen twice. The later row decides type, scope and
// error; status and length stay because the later row has none; address, first page and creation
// time stay with the first sighting.
TEST_F(PageStore, TheInventoryMergeKeepsWhatIsKnown) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  InventoryRow first = inventory("https://site.localhost/style.css");
  first.first_seen_source_url_id = id;
  first.created_at = "2026-01-01T00:00:00+00:00";
  expect_ok(upsert_inventory_row(db(), first));
  // The audit records a probe result.
  expect_ok(db().execute("UPDATE resource_inventory SET status_code = 200, content_length = 512"));

  InventoryRow later = inventory("https://site.localhost/style.css");
  later.resource_url = "https://site.localhost/style.css";
  later.resource_type = "other";
  later.scope = "external";
  later.discovery_source = "sitemap";
  // Empty here, so the stored page reference must survive; a plain overwrite would lose where the
  // resource was first seen.
  later.first_seen_source_url_id = std::nullopt;
  later.error = "timed out";
  later.created_at = "2026-01-02T00:00:00+00:00";
  expect_ok(upsert_inventory_row(db(), later));

  ASSERT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM resource_inventory"), 1);
  Row row = expect_ok(db().fetch_one("SELECT * FROM resource_inventory"));
  EXPECT_EQ(expect_ok(row.text("resource_url")), "/style.css");
  EXPECT_EQ(expect_ok(row.text("resource_type")), "other");
  EXPECT_EQ(expect_ok(row.text("scope")), "external");
  EXPECT_EQ(expect_ok(row.i64("status_code")), 200);
  EXPECT_EQ(expect_ok(row.i64("content_length")), 512);
  EXPECT_EQ(expect_ok(row.text("error")), "timed out");
  // A page reference outranks the sitemap: "html" stays although the later row says "sitemap".
  EXPECT_EQ(expect_ok(row.text("discovery_source")), "html");
  EXPECT_EQ(expect_ok(row.text("first_seen_source_url_id")), id);
  EXPECT_EQ(expect_ok(row.text("created_at")), "2026-01-01T00:00:00+00:00");
  // As with pages, the incoming row's created_at becomes the update time.
  EXPECT_EQ(expect_ok(row.text("updated_at")), "2026-01-02T00:00:00+00:00");
}

// The other direction of the discovery rule: "sitemap" gives way as soon as a page names the
// resource. Together with the test above, the result is "html" in either order.
TEST_F(PageStore, ASitemapResourceTurnsHtmlWhenAPageReferencesIt) {
  InventoryRow from_sitemap = inventory("https://site.localhost/file.pdf");
  from_sitemap.discovery_source = "sitemap";
  expect_ok(upsert_inventory_row(db(), from_sitemap));
  expect_ok(upsert_inventory_row(db(), inventory("https://site.localhost/file.pdf")));
  EXPECT_EQ(expect_ok(expect_ok(db().fetch_one("SELECT discovery_source FROM resource_inventory"))
                          .text("discovery_source")),
            "html");
}

// A batch must give the same result as storing its rows one after the other, including rows in one
// batch that name the same URL. The first two rows are such a pair, with the sitemap's sighting
// before the page's.
TEST_F(PageStore, SeveralInventoryRowsMergeAsSingleUpsertsInListOrder) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  InventoryRow from_sitemap = inventory("https://site.localhost/file.pdf");
  from_sitemap.discovery_source = "sitemap";
  from_sitemap.created_at = "2026-01-01T00:00:00+00:00";
  InventoryRow from_page = inventory("https://site.localhost/file.pdf");
  from_page.resource_url = "file.pdf";
  from_page.resource_type = "document";
  from_page.first_seen_source_url_id = id;
  from_page.created_at = "2026-01-02T00:00:00+00:00";
  InventoryRow other = inventory("https://site.localhost/style.css");
  // 80 rows: two statements, the second merging into rows of the first.
  std::vector<InventoryRow> rows = {from_sitemap, from_page, other};
  // The 77 rows use only 40 different URLs, so i0 to i36 come twice. With the 3 rows above the
  // list has 80 entries.
  for (int i = 0; i < 77; ++i) rows.push_back(inventory("https://site.localhost/i" + std::to_string(i % 40)));
  expect_ok(upsert_inventory_rows(db(), rows));

  // One row for file.pdf, one for style.css and 40 for the numbered URLs.
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM resource_inventory"), 42);
  Row row = expect_ok(db().fetch_one("SELECT * FROM resource_inventory WHERE normalized_resource_url = ?",
                                     {Value("https://site.localhost/file.pdf")}));
  EXPECT_EQ(expect_ok(row.text("resource_url")), "/style.css");  // the first one's
  EXPECT_EQ(expect_ok(row.text("resource_type")), "document");
  EXPECT_EQ(expect_ok(row.text("discovery_source")), "html");  // the page reference came second
  // The sitemap row had no page reference, so the second row could fill it in.
  EXPECT_EQ(expect_ok(row.text("first_seen_source_url_id")), id);
  EXPECT_EQ(expect_ok(row.text("created_at")), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(expect_ok(row.text("updated_at")), "2026-01-02T00:00:00+00:00");
  // An empty list must succeed without running a statement, since an INSERT without any rows is
  // not valid SQL.
  expect_ok(upsert_inventory_rows(db(), std::vector<InventoryRow>{}));  // nothing to write
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM resource_inventory"), 42);
}

// A row whose merge would change nothing but updated_at only takes the new stamp; any value the
// merge would change goes through it. Each case: the stored row (as the first upsert and the audit
// left it), the row merged into it, and what the merge keeps.
TEST_F(PageStore, AnInventoryRowTheMergeWouldLeaveTakesTheNewStampAndAnyChangeMerges) {
  const std::string page_id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  // One line of the table: two edits that shape the stored and the incoming row, followed by the
  // values expected after the merge. The name also forms the resource's URL, so it has to be
  // unique among the cases.
  struct Case {
    std::string name;
    std::function<void(InventoryRow&)> stored;    // applied to the first upsert's row
    std::function<void(InventoryRow&)> incoming;  // applied to the row merged into it
    std::string type, scope;
    std::optional<std::int64_t> status;
    std::optional<std::string> content_type, error;
    std::optional<std::int64_t> length;
    std::string discovery;
    // Whether the row ends up pointing to the test's page; false expects NULL.
    bool first_seen;
  };
  const auto same = [](InventoryRow&) {};
  // Most cases change one field of the incoming row and repeat the stored values for all others,
  // so a comparison that forgot this field would only stamp the row and the case would fail. "same
  // status" is the opposite: a value is given but equals the stored one. The sitemap and
  // first-seen cases cover columns where the stored value decides whether the incoming one is
  // used.
  const std::vector<Case> cases = {
      {"again", same, same, "css", "internal", 200, "text/css", std::nullopt, 10, "html", true},
      {"type", same, [](InventoryRow& r) { r.resource_type = "other"; }, "other", "internal", 200, "text/css",
       std::nullopt, 10, "html", true},
      {"scope", same, [](InventoryRow& r) { r.scope = "external"; }, "css", "external", 200, "text/css",
       std::nullopt, 10, "html", true},
      {"status", same, [](InventoryRow& r) { r.status_code = 404; }, "css", "internal", 404, "text/css",
       std::nullopt, 10, "html", true},
      {"same status", same, [](InventoryRow& r) { r.status_code = 200; }, "css", "internal", 200, "text/css",
       std::nullopt, 10, "html", true},
      {"content type", same, [](InventoryRow& r) { r.content_type = "text/plain"; }, "css", "internal", 200,
       "text/plain", std::nullopt, 10, "html", true},
      {"length", same, [](InventoryRow& r) { r.content_length = 11; }, "css", "internal", 200, "text/css",
       std::nullopt, 11, "html", true},
      {"error", same, [](InventoryRow& r) { r.error = "timed out"; }, "css", "internal", 200, "text/css",
       "timed out", 10, "html", true},
      {"sitemap then page", [](InventoryRow& r) { r.discovery_source = "sitemap"; }, same, "css", "internal",
       200, "text/css", std::nullopt, 10, "html", true},
      {"sitemap again", [](InventoryRow& r) { r.discovery_source = "sitemap"; },
       [](InventoryRow& r) { r.discovery_source = "sitemap"; }, "css", "internal", 200, "text/css",
       std::nullopt, 10, "sitemap", true},
      {"page then sitemap", same, [](InventoryRow& r) { r.discovery_source = "sitemap"; }, "css", "internal",
       200, "text/css", std::nullopt, 10, "html", true},
      {"first seen later", [](InventoryRow& r) { r.first_seen_source_url_id = std::nullopt; }, same, "css",
       "internal", 200, "text/css", std::nullopt, 10, "html", true},
      {"first seen never", [](InventoryRow& r) { r.first_seen_source_url_id = std::nullopt; },
       [](InventoryRow& r) { r.first_seen_source_url_id = std::nullopt; }, "css", "internal", 200, "text/css",
       std::nullopt, 10, "html", false},
  };
  // Collects the incoming rows so that they are merged in one batch, with rows that only need a
  // new stamp next to rows that change.
  std::vector<InventoryRow> later;
  for (const Case& c : cases) {
    InventoryRow first = inventory("https://site.localhost/" + c.name);
    first.first_seen_source_url_id = page_id;
    first.created_at = "2026-01-01T00:00:00+00:00";
    // Applied after the defaults, because some cases have to take the page reference away again.
    c.stored(first);
    expect_ok(upsert_inventory_row(db(), first));
    InventoryRow next = inventory("https://site.localhost/" + c.name);
    next.first_seen_source_url_id = page_id;
    next.created_at = "2026-01-02T00:00:00+00:00";
    c.incoming(next);
    later.push_back(next);
  }
  // What the audit found for each before the next page named it.
  expect_ok(
      db().execute("UPDATE resource_inventory SET status_code = 200, content_type = 'text/css', "
                   "content_length = 10"));
  // A resource no page named before is merged into no row: it is written.
  later.push_back(inventory("https://site.localhost/new"));
  // Holds the 13 cases and the unknown resource. The three kinds of outcome, stamp, merge and
  // insert, thus occur in one call.
  expect_ok(upsert_inventory_rows(db(), later));

  // One row for each case and one for the new resource: a merge that inserted instead would raise
  // the number.
  EXPECT_EQ(count_rows(db(), "SELECT COUNT(*) AS n FROM resource_inventory"),
            static_cast<std::int64_t>(cases.size() + 1));
  for (const Case& c : cases) {
    // Adds the case name to any failure in this pass of the loop; otherwise the message would not
    // say which case it belongs to.
    SCOPED_TRACE(c.name);
    Row row = expect_ok(db().fetch_one("SELECT * FROM resource_inventory WHERE normalized_resource_url = ?",
                                       {Value("https://site.localhost/" + c.name)}));
    EXPECT_EQ(expect_ok(row.text("resource_url")), "/style.css");
    EXPECT_EQ(expect_ok(row.text("resource_type")), c.type);
    EXPECT_EQ(expect_ok(row.text("scope")), c.scope);
    EXPECT_EQ(expect_ok(row.opt_i64("status_code")), c.status);
    EXPECT_EQ(expect_ok(row.opt_text("content_type")), c.content_type);
    EXPECT_EQ(expect_ok(row.opt_i64("content_length")), c.length);
    EXPECT_EQ(expect_ok(row.opt_text("error")), c.error);
    EXPECT_EQ(expect_ok(row.text("discovery_source")), c.discovery);
    EXPECT_EQ(expect_ok(row.opt_text("first_seen_source_url_id")),
              c.first_seen ? std::optional<std::string>(page_id) : std::nullopt);
    EXPECT_EQ(expect_ok(row.text("created_at")), "2026-01-01T00:00:00+00:00");
    // Holds for every case, "again" included: seeing a resource once more moves its update time
    // even if nothing else differs.
    EXPECT_EQ(expect_ok(row.text("updated_at")), "2026-01-02T00:00:00+00:00");
  }
  EXPECT_EQ(count_rows(db(),
                       "SELECT COUNT(*) AS n FROM resource_inventory WHERE normalized_resource_url = "
                       "'https://site.localhost/new' AND first_seen_source_url_id IS NULL"),
            1);
}

// Deleting only the page row has to clean up what hangs on it. Links, images, resources and the
// search index entry go with the page, while the inventory belongs to the scan and remains.
TEST_F(PageStore, DeletingAPageRemovesItsChildRowsAndKeepsItsInventory) {
  const std::string id = expect_ok(upsert_url_record(db(), page("https://site.localhost/")));
  const PageRef ref{"s1", id};
  expect_ok(replace_links(db(), ref, links(2, "x")));
  expect_ok(replace_images(db(), ref, std::vector<ImageRow>{{.src = "/a.png"}}));
  expect_ok(
      replace_resources(db(), ref,
                        std::vector<ResourceRow>{{.resource_url = "/s.css",
                                                  .normalized_resource_url = "https://site.localhost/s.css",
                                                  .resource_type = "css"}}));
  // Points to the page about to be deleted, so the inventory row is affected by the deletion and
  // cannot pass merely by being unrelated.
  InventoryRow seen = inventory("https://site.localhost/s.css");
  seen.first_seen_source_url_id = id;
  expect_ok(upsert_inventory_row(db(), seen));

  expect_ok(db().execute("DELETE FROM urls WHERE id = ?", {Value(id)}));

  for (const char* table : {"links", "images", "resources", "url_search_index"}) {
    // A table name cannot be bound as a parameter, so it is joined into the statement; the names
    // come from the fixed list above. The trailing output names the table if the count is wrong.
    EXPECT_EQ(count_rows(db(), std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
  }
  Row kept = expect_ok(db().fetch_one("SELECT first_seen_source_url_id FROM resource_inventory"));
  // The row stays but its reference is set to NULL, as it would otherwise name a page that no
  // longer exists.
  EXPECT_EQ(expect_ok(kept.opt_text("first_seen_source_url_id")), std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::storage
