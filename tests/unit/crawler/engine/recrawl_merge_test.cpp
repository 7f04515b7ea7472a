// The merge of a selected-URL recrawl, on rows written through the page store: the refreshed page
// keeps its id, its depths, its sitemap facts and the issues that persist; its child rows and
// inventory entries come from the temporary scan, the task completes; without refreshed rows
// nothing changes.
#include "crawler/recrawl_merge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "analyzer/analysis.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "engine_test_support.hpp"
#include "storage/link_figures.hpp"
#include "storage/link_graph.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

using testing::EngineDatabaseTest;
using testing::expect_ok;

// Both scans store their page under this one address, so the source row and the temporary row
// share the normalized URL that the task's URL row names.
constexpr std::string_view kPage = "https://site.localhost/page";

// Holds a finished source scan and a recrawl of it in the same project. A test fills either scan
// with add_page, ties the source row to the recrawl's task with add_task_url, and only then runs
// the merge and reads the tables back.
class RecrawlMergeTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    project_id_ = make_project("https://site.localhost/");
    source_ = make_scan(project_id_);
    expect_ok(pool().execute("UPDATE scans SET status = 'completed', phase = 'idle' WHERE id = ?",
                             {source_.scan_id}));
    // new_recrawl reads project_id_ and source_, so both must be set by now.
    temp_ = new_recrawl();
  }

  // A selected-URL recrawl of the source scan: its temporary scan and its running task.
  CrawlRunContext new_recrawl() {
    CrawlRunContext temp = make_scan(project_id_);
    // The kind is set twice, in the scan's row here and in the context on the next line, so that
    // code reading either one sees a selected recrawl.
    expect_ok(pool().execute("UPDATE scans SET scan_kind = 'selected_recrawl' WHERE id = ?", {temp.scan_id}));
    temp.scan_kind = std::string(kScanKindSelectedRecrawl);
    // The merge refuses a context without a source scan or a task id, each with its own error, so
    // both are filled in here.
    temp.source_scan_id = source_.scan_id;
    temp.selected_recrawl_task_id = base::new_uuid_v4();
    const std::string stamp = base::now_rfc3339();
    // The task starts as 'running'. A merge that succeeds turns this to 'completed', and one that
    // finds no refreshed rows leaves it, which is how the tests tell the two apart.
    expect_ok(pool().execute(
        "INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, "
        "created_at, "
        "updated_at) VALUES (?, ?, ?, ?, 'running', ?, ?)",
        {*temp.selected_recrawl_task_id, project_id_, source_.scan_id, temp.scan_id, stamp, stamp}));
    return temp;
  }

  // Stores kPage in the given scan with its links, one script and that script's inventory entry,
  // and returns the id of the page row. The address is fixed, so the scan, the title and `edit`
  // are what set one page row apart from another.
  std::string add_page(const CrawlRunContext& scan, std::string_view title, std::vector<std::string> links,
                       std::string_view script_url, std::optional<std::int64_t> script_size,
                       const std::function<void(storage::UrlRecord&)>& edit = {}) {
    storage::UrlRecord record;
    record.scan_id = scan.scan_id;
    record.url = std::string(kPage);
    record.normalized_url = std::string(kPage);
    record.title = std::string(title);
    // Runs after the defaults are set and before the row is written, so an edit can add fields or
    // replace the ones above.
    if (edit) edit(record);
    const std::string id = expect_ok(storage::upsert_url_record(pool(), record));
    std::vector<storage::LinkRow> rows;
    for (auto& link : links)
      rows.push_back({link, link, "internal", std::nullopt, false, std::nullopt, false, "main", 1});
    // Links, resources and the inventory entry all refer to the id the upsert returned, so the
    // page row has to be written first.
    expect_ok(storage::replace_links(pool(), {scan.scan_id, id}, rows));
    const std::vector<storage::ResourceRow> resources = {
        {std::string(script_url), std::string(script_url), "js", 2}};
    expect_ok(storage::replace_resources(pool(), {scan.scan_id, id}, resources));
    storage::InventoryRow inventory;
    inventory.scan_id = scan.scan_id;
    inventory.resource_url = std::string(script_url);
    inventory.normalized_resource_url = std::string(script_url);
    inventory.resource_type = "javascript";
    inventory.content_length = script_size;
    // A script with a size is stored as fetched: 100 bytes come with status 200, while a missing
    // size leaves the status null as well.
    inventory.status_code = script_size ? std::optional<std::int64_t>(200) : std::nullopt;
    // This id belongs to the page row of the same scan. After a merge, the source scan's entry
    // must therefore name the source row and not the temporary one.
    inventory.first_seen_source_url_id = id;
    expect_ok(storage::upsert_inventory_row(pool(), inventory));
    return id;
  }

  // Adds to the recrawl that SetUp made; the overload below takes the context of another one.
  void add_task_url(const std::string& source_url_id, std::string_view normalized) {
    add_task_url(temp_, source_url_id, normalized);
  }
  // Lists one URL in the recrawl's task, pairing the row to be refreshed in the source scan with
  // the address to look for. The context must carry a task id, as it is dereferenced unchecked.
  // The address may be one the temporary scan never stored, which is how a recrawl without result
  // is set up.
  void add_task_url(const CrawlRunContext& temp, const std::string& source_url_id,
                    std::string_view normalized) {
    const std::string stamp = base::now_rfc3339();
    expect_ok(pool().execute(
        "INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id, "
        "normalized_url, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'running', ?, ?)",
        {base::new_uuid_v4(), *temp.selected_recrawl_task_id, project_id_, source_.scan_id, source_url_id,
         normalized, stamp, stamp}));
  }

  // The query must return a row and name its column `v`. The value is read as text, so counts are
  // passed through `|| ''` and compared with strings such as "0".
  std::string text(const std::string& sql, std::initializer_list<storage::Value> values) {
    auto row = expect_ok(pool().fetch_one(sql, values));
    return expect_ok(row.text("v"));
  }

  std::string project_id_;
  CrawlRunContext source_;
  // Tests that need a faulty context change a copy of this one; a second recrawl of the same
  // source comes from new_recrawl.
  CrawlRunContext temp_;
  // The merge analyses the source scan afterwards.
  CrawlApp app_{.analyze_scan = analyzer::crawl_analysis_step};
};

// Recrawls a page with one link and a 100 byte script as one with two links and a 900 byte script,
// then checks which ids stay and which values change.
TEST_F(RecrawlMergeTest, TheRefreshedPageKeepsItsIdAndTakesTheNewRows) {
  const std::string source_id =
      add_page(source_, "Old title", {"https://site.localhost/old"}, "https://site.localhost/app.js", 100);
  // Read before the merge, because afterwards the same row carries the new figures and only its id
  // and creation time can show that it was kept.
  const auto old_inventory = expect_ok(
      pool().fetch_one("SELECT id, created_at FROM resource_inventory WHERE scan_id = ?", {source_.scan_id}));
  const std::string temp_id =
      add_page(temp_, "New title", {"https://site.localhost/a", "https://site.localhost/b"},
               "https://site.localhost/app.js", 900);
  // The task names the source scan's row id; the temporary row is found through the address.
  add_task_url(source_id, kPage);

  expect_ok(merge_selected_recrawl_scan(app_, pool(), temp_));

  auto page = expect_ok(pool().fetch_all("SELECT id, title FROM urls WHERE scan_id = ?", {source_.scan_id}));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(expect_ok(page[0].text("id")), source_id);
  EXPECT_EQ(expect_ok(page[0].text("title")), "New title");

  // A merged link's id is the source scan's id, the task's id and the temporary link's id joined
  // by colons. The temporary scan's links stay in the same table, so the copies need ids of their
  // own.
  const std::string prefix = source_.scan_id + ":" + *temp_.selected_recrawl_task_id + ":";
  // Pairs each link of the refreshed page with the temporary scan's link to the same target, to
  // compare their ids. A link that only the source scan has, such as /old, finds no partner and
  // does not appear in this result.
  auto links = expect_ok(
      pool().fetch_all("SELECT l.id, l.target_url, t.id AS temp_id FROM links l JOIN links t ON t.scan_id = "
                       "? AND t.target_url = "
                       "l.target_url WHERE l.scan_id = ? AND l.source_url_id = ? ORDER BY l.target_url",
                       {temp_.scan_id, source_.scan_id, source_id}));
  ASSERT_EQ(links.size(), 2u);
  for (const auto& link : links)
    EXPECT_EQ(expect_ok(link.text("id")), prefix + expect_ok(link.text("temp_id")));
  EXPECT_EQ(expect_ok(links[0].text("target_url")), "https://site.localhost/a");

  // The inventory entry the source scan had keeps its id and creation time and shows the new size.
  auto inventory =
      expect_ok(pool().fetch_one("SELECT id, created_at, content_length, first_seen_source_url_id FROM "
                                 "resource_inventory WHERE scan_id = ?",
                                 {source_.scan_id}));
  EXPECT_EQ(expect_ok(inventory.text("id")), expect_ok(old_inventory.text("id")));
  EXPECT_EQ(expect_ok(inventory.text("created_at")), expect_ok(old_inventory.text("created_at")));
  EXPECT_EQ(expect_ok(inventory.opt_i64("content_length")), 900);
  EXPECT_EQ(expect_ok(inventory.text("first_seen_source_url_id")), source_id);

  EXPECT_EQ(text("SELECT status AS v FROM selected_url_recrawl_tasks WHERE id = ?",
                 {*temp_.selected_recrawl_task_id}),
            "completed");
  EXPECT_EQ(text("SELECT status AS v FROM selected_url_recrawl_task_urls WHERE task_id = ?",
                 {*temp_.selected_recrawl_task_id}),
            "completed");
  // The project must point to the source scan, although the temporary scan was made later.
  EXPECT_EQ(text("SELECT last_scan_id AS v FROM projects WHERE id = ?", {project_id_}), source_.scan_id);
  // The temporary scan keeps its own rows.
  EXPECT_EQ(text("SELECT id AS v FROM urls WHERE scan_id = ?", {temp_.scan_id}), temp_id);
  // add_page sets no link count on the row, so the 2 is worked out during the merge, from /a and
  // /b.
  auto outlinks = expect_ok(pool().fetch_one("SELECT outlinks_count FROM urls WHERE id = ?", {source_id}));
  EXPECT_EQ(expect_ok(outlinks.i64("outlinks_count")), 2);
}

// A recrawl in which the page could not be read brings the mark into the source scan with the page's
// fetch facts and without its old links or findings of what it said; a later recrawl that reads it
// takes the mark away again.
TEST_F(RecrawlMergeTest, TheRefreshedPageTakesTheRecrawlsParseSkipReason) {
  const std::string source_id =
      add_page(source_, "Old title", {"https://site.localhost/old"}, "https://site.localhost/app.js", 100);
  // The recrawl stored the page with its fetch facts alone.
  storage::UrlRecord unread;
  // Written directly and not through add_page, which would also store a title, a script and an
  // inventory entry that an unread page does not have.
  unread.scan_id = temp_.scan_id;
  unread.url = unread.normalized_url = std::string(kPage);
  unread.status_code = 200;
  unread.parse_skip_reason = "parse_memory_limit";
  expect_ok(storage::upsert_url_record(pool(), unread));
  add_task_url(source_id, kPage);
  expect_ok(merge_selected_recrawl_scan(app_, pool(), temp_));
  auto merged =
      expect_ok(pool().fetch_one("SELECT title, parse_skip_reason FROM urls WHERE id = ?", {source_id}));
  EXPECT_EQ(expect_ok(merged.opt_text("parse_skip_reason")), "parse_memory_limit");
  // The title becomes null and does not fall back to "Old title": what an earlier reading found is
  // not shown beside a mark saying the page was not read.
  EXPECT_EQ(expect_ok(merged.opt_text("title")), std::nullopt);
  EXPECT_EQ(text("SELECT COUNT(*) || '' AS v FROM links WHERE scan_id = ? AND source_url_id = ?",
                 {source_.scan_id, source_id}),
            "0");
  // The title is null now, yet no missing_title may be raised: a page that was not read says
  // nothing about what it lacks.
  EXPECT_EQ(text("SELECT COUNT(*) || '' AS v FROM issues WHERE scan_id = ? AND url_id = ? AND issue_type IN "
                 "('missing_title', 'missing_h1', 'missing_meta_description')",
                 {source_.scan_id, source_id}),
            "0");

  // A second recrawl gets its own temporary scan and task, since the first task has been used up
  // by its merge.
  const CrawlRunContext again = new_recrawl();
  add_page(again, "Read again", {"https://site.localhost/a"}, "https://site.localhost/app.js", 100);
  add_task_url(again, source_id, kPage);
  expect_ok(merge_selected_recrawl_scan(app_, pool(), again));
  merged = expect_ok(pool().fetch_one("SELECT title, parse_skip_reason FROM urls WHERE id = ?", {source_id}));
  EXPECT_EQ(expect_ok(merged.opt_text("parse_skip_reason")), std::nullopt);
  EXPECT_EQ(expect_ok(merged.opt_text("title")), "Read again");
}

// What identifies an issue row and what a user has set on it, copied out so that the rows before
// and after a merge can be compared.
struct StoredIssue {
  std::string id;
  std::string created_at;
  std::string status;
  // Stays null until a note is written; the status, in contrast, is read as 'open' when the column
  // is null.
  std::optional<std::string> note;
};

TEST_F(RecrawlMergeTest, TheRefreshedPageKeepsItsDiscoveryAndTheIssuesThatPersist) {
  const std::string sitemap = "https://site.localhost/sitemap.xml";
  // Reached one link from the start page and listed in the sitemap; short title, no H1, no
  // description.
  const std::string source_id =
      add_page(source_, "Old title", {}, "https://site.localhost/app.js", 100, [&](storage::UrlRecord& r) {
        r.status_code = 200;
        r.content_type = "text/html";
        r.depth = 1;
        r.url_depth = 1;
        // The temporary row will lack the sitemap facts. If the merge copied that lack, the flag
        // checked below would be lost and the page could be reported as missing from the sitemap.
        r.found_in_sitemap = true;
        r.sitemap_source = sitemap;
      });
  // The source scan needs its issues before the merge, or there would be no rows whose ids and
  // triage could persist.
  expect_ok(analyzer::analyze_scan(pool(), source_.scan_id));
  // Queries anew on each call, so `before` and `after` are separate snapshots. The map holds one
  // issue per type; a second row of the same type would replace the first.
  const auto issues = [&] {
    std::map<std::string, StoredIssue> by_type;
    for (const auto& row :
         expect_ok(pool().fetch_all("SELECT id, issue_type, created_at, COALESCE(issue_status, 'open') AS "
                                    "status, issue_note FROM issues "
                                    "WHERE scan_id = ? AND url_id = ?",
                                    {source_.scan_id, source_id}))) {
      by_type[expect_ok(row.text("issue_type"))] = {
          expect_ok(row.text("id")), expect_ok(row.text("created_at")), expect_ok(row.text("status")),
          expect_ok(row.opt_text("issue_note"))};
    }
    return by_type;
  };
  const auto before = issues();
  ASSERT_TRUE(before.contains("missing_meta_description"));
  ASSERT_TRUE(before.contains("missing_h1"));
  ASSERT_TRUE(before.contains("title_too_short"));
  ASSERT_FALSE(before.contains("missing_title"));
  ASSERT_FALSE(before.contains("indexable_url_missing_from_sitemap"));
  // Done after the snapshot, so `before` still holds the old status; the checks below compare with
  // the literal 'ignored' and 'Known' instead.
  expect_ok(pool().execute("UPDATE issues SET issue_status = 'ignored', issue_note = 'Known' WHERE id = ?",
                           {before.at("missing_meta_description").id}));

  // The recrawl stores the page at depth 0 without sitemap facts, as its URL list gives it; now it
  // has an H1 and no title.
  add_page(temp_, "", {}, "https://site.localhost/app.js", 100, [](storage::UrlRecord& r) {
    r.status_code = 200;
    r.content_type = "text/html";
    r.h1 = "Heading";
    r.h1_count = 1;
  });
  add_task_url(source_id, kPage);
  expect_ok(merge_selected_recrawl_scan(app_, pool(), temp_));

  auto page = expect_ok(pool().fetch_one(
      "SELECT id, depth, url_depth, found_in_sitemap, sitemap_source, title, h1 FROM urls WHERE scan_id = ?",
      {source_.scan_id}));
  EXPECT_EQ(expect_ok(page.text("id")), source_id);
  EXPECT_EQ(expect_ok(page.i64("depth")), 1);
  EXPECT_EQ(expect_ok(page.i64("url_depth")), 1);
  EXPECT_EQ(expect_ok(page.i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(page.opt_text("sitemap_source")), sitemap);
  // An empty title arrives as an empty string, not as null, and still counts as missing in the
  // checks below.
  EXPECT_EQ(expect_ok(page.opt_text("title")), "");
  EXPECT_EQ(expect_ok(page.opt_text("h1")), "Heading");

  const auto after = issues();
  // The issue that persists keeps its row: id, creation time and triage.
  ASSERT_TRUE(after.contains("missing_meta_description"));
  const StoredIssue& kept = after.at("missing_meta_description");
  EXPECT_EQ(kept.id, before.at("missing_meta_description").id);
  EXPECT_EQ(kept.created_at, before.at("missing_meta_description").created_at);
  EXPECT_EQ(kept.status, "ignored");
  EXPECT_EQ(kept.note, "Known");
  // Covers the remaining types too: whichever issue exists both before and after must have kept
  // its id, and those that went are skipped.
  for (const auto& [type, issue] : before) {
    if (after.contains(type)) {
      EXPECT_EQ(after.at(type).id, issue.id) << type;
    }
  }
  // The ones the page no longer has go; the new one is a new row.
  EXPECT_FALSE(after.contains("missing_h1"));
  EXPECT_FALSE(after.contains("title_too_short"));
  ASSERT_TRUE(after.contains("missing_title"));
  // No earlier issue's row may have been reused for the new type.
  for (const auto& [type, issue] : before) EXPECT_NE(after.at("missing_title").id, issue.id) << type;
  EXPECT_EQ(after.at("missing_title").status, "open");
  EXPECT_FALSE(after.contains("indexable_url_missing_from_sitemap"));
}

// The merge builds the source scan's graph again, and with it the page link counts the linking
// views read: counted from the merged rows and under their stamp.
TEST_F(RecrawlMergeTest, TheSourceScansKeptLinkCountsAreThoseOfTheMergedRows) {
  const std::string source_id =
      add_page(source_, "Old title", {"https://site.localhost/old"}, "https://site.localhost/app.js", 100);
  // add_page only writes rows, so the graph is built by hand here. Nothing builds it after the
  // merge below, so the counts read then come from the merge itself.
  expect_ok(storage::rebuild_link_graph(pool(), source_.scan_id));
  auto before = expect_ok(storage::read_kept_link_counts(pool(), source_.scan_id));
  ASSERT_TRUE(before);
  ASSERT_EQ(before->counts.pages.size(), 1u);
  EXPECT_EQ(before->counts.pages[0].unhealthy_links, 1);  // /old is no row of the scan
  add_page(temp_, "New title", {"https://site.localhost/a", "https://site.localhost/b", std::string(kPage)},
           "https://site.localhost/app.js", 900);
  add_task_url(source_id, kPage);

  expect_ok(merge_selected_recrawl_scan(app_, pool(), temp_));

  const auto after = expect_ok(storage::read_kept_link_counts(pool(), source_.scan_id));
  ASSERT_TRUE(after);
  // Equal stamps show that the counts were taken from the page rows as they now stand, not from
  // those before the merge.
  EXPECT_EQ(after->stamp, expect_ok(storage::read_page_rows_stamp(pool(), source_.scan_id)));
  ASSERT_EQ(after->counts.pages.size(), 1u);
  EXPECT_EQ(after->counts.pages[0].unhealthy_links, 2);      // /a and /b
  EXPECT_EQ(after->counts.pages[0].row_contextual_inlinks, 1);  // its link to itself
}

// The task lists an address for which the temporary scan has no row, so the merge returns an
// error, and both the page and the task stay as they were.
TEST_F(RecrawlMergeTest, NothingRefreshedChangesNothing) {
  const std::string source_id = add_page(source_, "Old title", {}, "https://site.localhost/app.js", 100);
  add_task_url(source_id, "https://site.localhost/unreachable");
  auto merged = merge_selected_recrawl_scan(app_, pool(), temp_);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "Selected URL recrawl finished without refreshed URL rows.");
  EXPECT_EQ(text("SELECT title AS v FROM urls WHERE id = ?", {source_id}), "Old title");
  EXPECT_EQ(text("SELECT status AS v FROM selected_url_recrawl_tasks WHERE id = ?",
                 {*temp_.selected_recrawl_task_id}),
            "running");
}

// Each copy lacks just one of the two fields, so each error can be traced to the field that was
// cleared.
TEST_F(RecrawlMergeTest, TheContextMustNameTaskAndSource) {
  CrawlRunContext no_task = temp_;
  no_task.selected_recrawl_task_id.reset();
  EXPECT_EQ(merge_selected_recrawl_scan(app_, pool(), no_task).error(),
            "Selected URL recrawl task is missing.");
  CrawlRunContext no_source = temp_;
  no_source.source_scan_id.reset();
  EXPECT_EQ(merge_selected_recrawl_scan(app_, pool(), no_source).error(),
            "Selected URL recrawl source scan is missing.");
}

}  // namespace
}  // namespace veldcrawl::crawler
