#include "storage/search_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/migrations.hpp"
#include "storage/schema.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;

constexpr std::string_view kScans = R"sql(
INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at)
  VALUES ('p1', 'Site', 'https://example.com', 'https://example.com/', 't0', 't0');
INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency,
                   user_agent, respect_robots_txt, use_sitemap, created_at, updated_at)
  VALUES ('scanalpha', 'p1', 'completed', 100, 5, 0, 4, 'agent', 1, 1, 't0', 't0'),
         ('scanbeta', 'p1', 'completed', 100, 5, 0, 4, 'agent', 1, 1, 't1', 't1');
)sql";

// A database as the schema and the migration leave it, with two scans and no search table yet.
DatabasePool migrated_without_index(const ScratchFolder& folder) {
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  expect_ok(migrate_schema(pool));
  expect_ok(pool.execute_script(kScans));
  return pool;
}

DatabasePool opened(const ScratchFolder& folder) {
  DatabasePool pool = migrated_without_index(folder);
  expect_ok(create_url_search_index(pool));
  return pool;
}

void add_page(Executor& db, const std::string& id, const std::string& scan, const std::string& url,
              std::optional<std::string> title) {
  expect_ok(
      db.execute("INSERT INTO urls (id, scan_id, url, normalized_url, title, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, 't0', 't0')",
                 {Value(id), Value(scan), Value(url), Value(url), Value(title)}));
}

struct IndexRow {
  std::int64_t rowid;
  std::string scan_id;
  std::string url_id;
  std::string normalized_url;
  std::string title;
  bool operator==(const IndexRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const IndexRow& r) {
  return out << r.rowid << " " << r.scan_id << " " << r.url_id << " " << r.normalized_url << " '" << r.title
             << "'";
}

std::vector<IndexRow> index_rows(Executor& db) {
  std::vector<IndexRow> rows;
  for (const Row& row : expect_ok(db.fetch_all(
           "SELECT rowid, scan_id, url_id, normalized_url, title FROM url_search_index ORDER BY rowid"))) {
    rows.push_back({expect_ok(row.i64("rowid")), expect_ok(row.text("scan_id")),
                    expect_ok(row.text("url_id")), expect_ok(row.text("normalized_url")),
                    expect_ok(row.text("title"))});
  }
  return rows;
}

// What the index should hold: one row per page, under the page's rowid.
std::vector<IndexRow> expected_rows(Executor& db) {
  std::vector<IndexRow> rows;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT rowid, scan_id, id, normalized_url, title FROM urls ORDER BY rowid"))) {
    rows.push_back({expect_ok(row.i64("rowid")), expect_ok(row.text("scan_id")), expect_ok(row.text("id")),
                    expect_ok(row.text("normalized_url")), expect_ok(row.opt_text("title")).value_or("")});
  }
  return rows;
}

// Page ids that a search within a scan finds, best match first.
std::vector<std::string> search(Executor& db, const std::string& scan, const std::string& expression) {
  std::vector<std::string> ids;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT url_id FROM url_search_index WHERE url_search_index MATCH ? "
                              "AND scan_id = ? ORDER BY bm25(url_search_index), rowid",
                              {Value(expression), Value(scan)}))) {
    ids.push_back(expect_ok(row.text("url_id")));
  }
  return ids;
}

std::vector<std::string> search_everywhere(Executor& db, const std::string& expression) {
  std::vector<std::string> ids;
  for (const Row& row : expect_ok(
           db.fetch_all("SELECT url_id FROM url_search_index WHERE url_search_index MATCH ? ORDER BY rowid",
                        {Value(expression)}))) {
    ids.push_back(expect_ok(row.text("url_id")));
  }
  return ids;
}

TEST(SearchIndexBackfill, FillsTheNewTableFromTheExistingPages) {
  ScratchFolder folder;
  DatabasePool pool = migrated_without_index(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Welcome home");
  add_page(pool, "u2", "scanalpha", "https://example.com/about", std::nullopt);
  add_page(pool, "u3", "scanbeta", "https://example.com/", "Welcome back");
  expect_ok(pool.execute("DELETE FROM urls WHERE id = 'u1'"));  // leaves a gap in the rowids
  add_page(pool, "u4", "scanbeta", "https://example.com/contact", "Contact");

  expect_ok(create_url_search_index(pool));
  std::vector<IndexRow> rows = index_rows(pool);
  EXPECT_EQ(rows, expected_rows(pool));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].url_id, "u2");
  EXPECT_EQ(rows[0].title, "");  // a page without a title is indexed with the empty text
}

TEST(SearchIndexBackfill, ASecondRunInsertsNothing) {
  ScratchFolder folder;
  DatabasePool pool = migrated_without_index(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Welcome");
  add_page(pool, "u2", "scanalpha", "https://example.com/about", std::nullopt);
  expect_ok(create_url_search_index(pool));
  const std::vector<IndexRow> first = index_rows(pool);
  expect_ok(create_url_search_index(pool));
  EXPECT_EQ(index_rows(pool), first);
  EXPECT_EQ(first.size(), 2u);
}

TEST(SearchIndexBackfill, AddsOnlyThePagesThatWereWrittenWhileATriggerWasMissing) {
  ScratchFolder folder;
  DatabasePool pool = opened(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Welcome");
  expect_ok(pool.execute_script("DROP TRIGGER urls_search_insert"));
  add_page(pool, "u2", "scanalpha", "https://example.com/missed", "Missed page");
  ASSERT_EQ(index_rows(pool).size(), 1u);

  expect_ok(create_url_search_index(pool));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  // The trigger is back: a page written now is indexed at once.
  add_page(pool, "u3", "scanalpha", "https://example.com/later", "Later");
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
}

TEST(SearchIndexTriggers, ReplaceWhateverDefinitionsAnOlderVersionStored) {
  ScratchFolder folder;
  DatabasePool pool = migrated_without_index(folder);
  expect_ok(pool.execute_script(
      "CREATE VIRTUAL TABLE url_search_index USING fts5(scan_id UNINDEXED, url_id UNINDEXED, normalized_url, "
      "title);"
      "CREATE TRIGGER urls_search_insert AFTER INSERT ON urls BEGIN INSERT INTO url_search_index(rowid, "
      "scan_id, "
      "url_id, normalized_url, title) VALUES (NEW.rowid, NEW.scan_id, NEW.id, NEW.normalized_url, 'stale'); "
      "END;"
      "CREATE TRIGGER urls_search_update AFTER UPDATE ON urls BEGIN SELECT 1; END;"));
  expect_ok(create_url_search_index(pool));

  add_page(pool, "u1", "scanalpha", "https://example.com/", "Fresh title");
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  expect_ok(pool.execute("UPDATE urls SET title = 'Renamed' WHERE id = 'u1'"));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  EXPECT_EQ(index_rows(pool).at(0).title, "Renamed");
}

TEST(SearchIndexTriggers, FollowInsertsTitleChangesAndDeletes) {
  ScratchFolder folder;
  DatabasePool pool = opened(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Alpha lighthouse");
  add_page(pool, "u2", "scanalpha", "https://example.com/blog", std::nullopt);
  EXPECT_EQ(index_rows(pool), expected_rows(pool));

  // A title change replaces the page's index row: the old word no longer finds it.
  expect_ok(pool.execute("UPDATE urls SET title = 'Harbour view' WHERE id = 'u1'"));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  EXPECT_EQ(search(pool, "scanalpha", "lighthouse"), std::vector<std::string>{});
  EXPECT_EQ(search(pool, "scanalpha", "harbour"), std::vector<std::string>{"u1"});

  // So does a title set to NULL, and a change of the normalized URL.
  expect_ok(pool.execute("UPDATE urls SET title = NULL WHERE id = 'u1'"));
  expect_ok(pool.execute("UPDATE urls SET normalized_url = 'https://example.com/journal' WHERE id = 'u2'"));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  EXPECT_EQ(search(pool, "scanalpha", "journal"), std::vector<std::string>{"u2"});
  EXPECT_EQ(search(pool, "scanalpha", "blog"), std::vector<std::string>{});

  // The crawl's upsert of a page goes through the same triggers.
  expect_ok(
      pool.execute("INSERT INTO urls (id, scan_id, url, normalized_url, title, created_at, updated_at) "
                   "VALUES ('u-other', 'scanalpha', ?, ?, 'Upserted', 't1', 't1') "
                   "ON CONFLICT(scan_id, normalized_url) DO UPDATE SET title = excluded.title",
                   {Value("https://example.com/"), Value("https://example.com/")}));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  EXPECT_EQ(search(pool, "scanalpha", "upserted"), std::vector<std::string>{"u1"});

  expect_ok(pool.execute("DELETE FROM urls WHERE id = 'u1'"));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  ASSERT_EQ(index_rows(pool).size(), 1u);
  EXPECT_EQ(index_rows(pool)[0].url_id, "u2");
}

TEST(SearchIndexTriggers, ChangesOfOtherColumnsLeaveTheIndexRowAlone) {
  ScratchFolder folder;
  DatabasePool pool = opened(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Welcome");
  // Mark the index row by hand: a trigger that fired would rewrite it from the page.
  expect_ok(pool.execute("UPDATE url_search_index SET title = 'marker' WHERE url_id = 'u1'"));
  expect_ok(
      pool.execute("UPDATE urls SET status_code = 404, word_count = 12, render_status = 'rendered', "
                   "updated_at = 't9' WHERE id = 'u1'"));
  ASSERT_EQ(index_rows(pool).size(), 1u);
  EXPECT_EQ(index_rows(pool)[0].title, "marker");
  // A mirrored column does rewrite it.
  expect_ok(pool.execute("UPDATE urls SET title = 'Welcome' WHERE id = 'u1'"));
  EXPECT_EQ(index_rows(pool)[0].title, "Welcome");
}

TEST(SearchIndexTriggers, DeletingAScanRemovesItsIndexRows) {
  ScratchFolder folder;
  DatabasePool pool = opened(folder);
  add_page(pool, "u1", "scanalpha", "https://example.com/", "Welcome");
  add_page(pool, "u2", "scanbeta", "https://example.com/", "Welcome");
  expect_ok(pool.execute("DELETE FROM scans WHERE id = 'scanalpha'"));
  EXPECT_EQ(index_rows(pool), expected_rows(pool));
  EXPECT_EQ(search_everywhere(pool, "welcome"), std::vector<std::string>{"u2"});
}

TEST(SearchIndexMatch, FindsTitleAndUrlWordsButNeverTheStoredIdentifiers) {
  ScratchFolder folder;
  DatabasePool pool = opened(folder);
  add_page(pool, "pageone", "scanalpha", "https://example.com/pricing", "Garden tools");
  add_page(pool, "pagetwo", "scanalpha", "https://example.com/garden", "Garden garden furniture");
  add_page(pool, "pagethree", "scanbeta", "https://example.com/pricing", "Garden tools");

  EXPECT_EQ(search(pool, "scanalpha", "tools"), std::vector<std::string>{"pageone"});
  EXPECT_EQ(search(pool, "scanalpha", "pricing"), std::vector<std::string>{"pageone"});
  EXPECT_EQ(search(pool, "scanbeta", "pricing"), std::vector<std::string>{"pagethree"});
  // Ranked by bm25: the page that says "garden" three times comes first.
  EXPECT_EQ(search(pool, "scanalpha", "garden"), (std::vector<std::string>{"pagetwo", "pageone"}));

  // scan_id and url_id are stored but not indexed.
  for (const char* identifier : {"scanalpha", "scanbeta", "pageone", "pagethree"}) {
    EXPECT_EQ(search_everywhere(pool, identifier), std::vector<std::string>{}) << identifier;
  }
}

TEST(SearchIndexFailure, StopsWithTheDatabaseTextAndKeepsTheStepsBefore) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // Without a urls table the first trigger cannot be created.
  Result<void> done = create_url_search_index(pool);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error returned from database: no such table: main.urls");
  std::vector<std::string> names;
  for (const Row& row :
       expect_ok(pool.fetch_all("SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger') "
                                "AND name = 'url_search_index' OR type = 'trigger'"))) {
    names.push_back(expect_ok(row.text("name")));
  }
  EXPECT_EQ(names, std::vector<std::string>{"url_search_index"});
}

// --- the issues' trigram index ---------------------------------------------------------------

DatabasePool with_issue_index(const ScratchFolder& folder) {
  DatabasePool pool = migrated_without_index(folder);
  expect_ok(create_issue_search_index(pool));
  return pool;
}

void add_issue(Executor& db, const std::string& id, const std::string& scan, const std::string& title,
               const std::string& description, const std::string& type = "missing_title") {
  expect_ok(
      db.execute("INSERT INTO issues (id, scan_id, issue_type, severity, title, description, recommendation, "
                 "created_at) VALUES (?, ?, ?, 'warning', ?, ?, 'Fix it.', 't0')",
                 {Value(id), Value(scan), Value(type), Value(title), Value(description)}));
}

// The ids of the issues whose indexed texts hold every trigram of `text` (as the issue list asks for
// them), in rowid order.
std::vector<std::string> indexed_holding(Executor& db, const std::string& text) {
  std::string lookup;
  for (std::size_t k = 0; k + 3 <= text.size(); ++k)
    lookup += (k == 0 ? "\"" : " \"") + text.substr(k, 3) + "\"";
  std::vector<std::string> ids;
  for (const Row& row : expect_ok(db.fetch_all("SELECT i.id FROM issue_search_index f JOIN issues i ON "
                                               "i.rowid = f.rowid WHERE issue_search_index "
                                               "MATCH ? ORDER BY i.rowid",
                                               {Value(lookup)}))) {
    ids.push_back(expect_ok(row.text("id")));
  }
  return ids;
}

// The ids of the issues waiting to be indexed, in rowid order.
std::vector<std::string> pending(Executor& db) {
  std::vector<std::string> ids;
  for (const Row& row : expect_ok(db.fetch_all("SELECT i.id FROM issue_search_pending p JOIN issues i ON "
                                               "i.rowid = p.issue_rowid ORDER BY i.rowid"))) {
    ids.push_back(expect_ok(row.text("id")));
  }
  return ids;
}

std::int64_t count(Executor& db, const std::string& sql) {
  return expect_ok(expect_ok(db.fetch_one(sql)).i64("n"));
}

// The descriptions the index still holds for issues changed or deleted since it indexed them, in
// rowid order.
std::vector<std::string> stale(Executor& db) {
  std::vector<std::string> texts;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT description FROM issue_search_stale ORDER BY issue_rowid"))) {
    texts.push_back(expect_ok(row.text("description")));
  }
  return texts;
}

// FTS5's own check that the index holds exactly the texts of the issues rows it is built from, which
// holds once nothing waits for the fill; it fails on any issue written, changed or deleted without
// its trigger, and on stale texts taken out with other values than those indexed.
void expect_index_complete(Executor& db) {
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM issue_search_pending"), 0);
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM issue_search_stale"), 0);
  expect_ok(db.execute_script(
      "INSERT INTO issue_search_index(issue_search_index, rank) VALUES ('integrity-check', 1)"));
}

using Ids = std::vector<std::string>;

TEST(IssueSearchIndex, WritesMakeIssuesPendingAndTheFillIndexesThem) {
  ScratchFolder folder;
  DatabasePool pool = with_issue_index(folder);
  add_issue(pool, "i1", "scanalpha", "Missing title", "No title. URL: https://example.com/pricing");
  add_issue(pool, "i2", "scanalpha", "Thin content", "Few words. URL: https://example.com/garden",
            "thin_content");
  add_issue(pool, "i3", "scanbeta", "Missing title", "No title. URL: https://example.com/garden");
  EXPECT_EQ(pending(pool), (Ids{"i1", "i2", "i3"}));
  EXPECT_EQ(indexed_holding(pool, "garden"), Ids{});
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "pricing"), Ids{"i1"});
  EXPECT_EQ(indexed_holding(pool, "garden"), (Ids{"i2", "i3"}));
  // Case is folded: the issue type and the title are found in any case.
  EXPECT_EQ(indexed_holding(pool, "MISSING"), (Ids{"i1", "i3"}));

  // A text changed by the analysis makes the issue pending and keeps the texts the index holds for
  // it as stale, until the next fill.
  expect_ok(
      pool.execute("UPDATE issues SET description = 'Few words. URL: https://example.com/harbour', "
                   "severity = 'notice' WHERE id = 'i2'"));
  EXPECT_EQ(pending(pool), Ids{"i2"});
  EXPECT_EQ(stale(pool), Ids{"Few words. URL: https://example.com/garden"});
  EXPECT_EQ(indexed_holding(pool, "harbour"), Ids{});
  // A second change before the fill keeps the texts indexed, not those of the first change; the
  // type and recommendation of another issue change too.
  expect_ok(pool.execute(
      "UPDATE issues SET issue_type = 'thin_page', title = 'Short page', description = 'Few words. URL: "
      "https://example.com/harbour/' WHERE id = 'i2'"));
  expect_ok(
      pool.execute("UPDATE issues SET recommendation = 'Write more about lighthouses.' WHERE id = 'i1'"));
  EXPECT_EQ(pending(pool), (Ids{"i1", "i2"}));
  EXPECT_EQ(stale(pool), (Ids{"No title. URL: https://example.com/pricing",
                              "Few words. URL: https://example.com/garden"}));
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "harbour/"), Ids{"i2"});
  EXPECT_EQ(indexed_holding(pool, "thin_page"), Ids{"i2"});
  EXPECT_EQ(indexed_holding(pool, "content"), Ids{});
  EXPECT_EQ(indexed_holding(pool, "garden"), Ids{"i3"});
  EXPECT_EQ(indexed_holding(pool, "lighthouse"), Ids{"i1"});
  EXPECT_EQ(indexed_holding(pool, "pricing"), Ids{"i1"});
  // Other columns, and texts written again unchanged, leave the issue indexed.
  expect_ok(
      pool.execute("UPDATE issues SET issue_status = 'ignored', issue_note = 'later', title = title, "
                   "evidence_json = '{\"count\":\"2\"}' WHERE id = 'i1'"));
  EXPECT_EQ(pending(pool), Ids{});
  expect_index_complete(pool);

  // An indexed issue deleted keeps its texts as stale; a pending one just leaves the pending rows.
  expect_ok(pool.execute("DELETE FROM issues WHERE id = 'i3'"));
  add_issue(pool, "i4", "scanalpha", "Broken link", "URL: https://example.com/garden");
  expect_ok(pool.execute("DELETE FROM issues WHERE id = 'i4'"));
  EXPECT_EQ(pending(pool), Ids{});
  EXPECT_EQ(stale(pool), Ids{"No title. URL: https://example.com/garden"});
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "garden"), Ids{});

  // The last issue deleted, and one written after it under the same rowid: the fill takes the old
  // texts out before it puts the new ones in.
  add_issue(pool, "i5", "scanalpha", "Broken link", "URL: https://example.com/orchard");
  expect_ok(fill_issue_search_index(pool));
  const std::int64_t reused = count(pool, "SELECT rowid AS n FROM issues WHERE id = 'i5'");
  expect_ok(pool.execute("DELETE FROM issues WHERE id = 'i5'"));
  add_issue(pool, "i6", "scanalpha", "Redirect chain", "URL: https://example.com/meadow");
  ASSERT_EQ(count(pool, "SELECT rowid AS n FROM issues WHERE id = 'i6'"), reused);
  EXPECT_EQ(pending(pool), Ids{"i6"});
  EXPECT_EQ(stale(pool), Ids{"URL: https://example.com/orchard"});
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "orchard"), Ids{});
  EXPECT_EQ(indexed_holding(pool, "meadow"), Ids{"i6"});

  // Deleting a scan deletes its issues, pending or indexed, and the fill forgets them.
  add_issue(pool, "i7", "scanalpha", "Broken link", "URL: https://example.com/garden");
  expect_ok(pool.execute("DELETE FROM scans WHERE id = 'scanalpha'"));
  EXPECT_EQ(pending(pool), Ids{});
  EXPECT_EQ(stale(pool).size(), 3u);  // i1, i2 and i6, indexed; i7 was pending
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "example"), Ids{});
  EXPECT_EQ(count(pool, "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH 'exa'"),
            0);
}

// The fill brings the index up to date a part of the rowids at a time (10,000 a part, so these
// issues take three) and may give way to a writer that waits: every issue ends up indexed once, with
// the text it has, whenever the writer came.
constexpr int kIssuesOfThreeParts = 22500;

TEST(IssueSearchIndex, FillsManyIssuesInPartsBesideAnotherWriter) {
  ScratchFolder folder;
  DatabasePool pool = with_issue_index(folder);
  {
    auto tx = expect_ok(pool.begin());
    for (int k = 0; k < kIssuesOfThreeParts; ++k) {
      add_issue(tx, "i" + std::to_string(k), k % 2 == 0 ? "scanalpha" : "scanbeta", "Missing title",
                "URL: https://example.com/page-" + std::to_string(k) + "/");
    }
    expect_ok(tx.commit());
  }
  std::thread writer([&] {
    auto tx = expect_ok(pool.begin());
    expect_ok(
        tx.execute("UPDATE issues SET description = 'URL: https://example.com/renamed' WHERE id = 'i1'"));
    expect_ok(tx.commit());
  });
  expect_ok(fill_issue_search_index(pool));
  writer.join();
  // Whenever the writer came, the issue is either indexed with its new text, or pending again with
  // the texts indexed before kept as stale for the next fill.
  if (pending(pool).empty()) {
    EXPECT_EQ(indexed_holding(pool, "renamed"), Ids{"i1"});
    EXPECT_EQ(stale(pool), Ids{});
  } else {
    EXPECT_EQ(pending(pool), Ids{"i1"});
    EXPECT_EQ(stale(pool), Ids{"URL: https://example.com/page-1/"});
  }
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "/page-1/"), Ids{});
  EXPECT_EQ(indexed_holding(pool, "/page-22499/"), Ids{"i22499"});
  EXPECT_EQ(indexed_holding(pool, "renamed"), Ids{"i1"});
  EXPECT_EQ(count(pool, "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH 'mis'"),
            kIssuesOfThreeParts);
}

// A part is the first rowids of the pending issues and the stale texts together: with texts
// changed all through the rowids (stale and pending at once), issues deleted (stale alone) and new
// ones behind them (pending alone), each part takes the lowest of both, and none is left out or
// taken twice.
TEST(IssueSearchIndex, APartTakesTheFirstRowidsOfThePendingAndTheStaleTogether) {
  ScratchFolder folder;
  DatabasePool pool = with_issue_index(folder);
  {
    auto tx = expect_ok(pool.begin());
    for (int k = 0; k < kIssuesOfThreeParts; ++k)
      add_issue(tx, "i" + std::to_string(k), "scanalpha", "Missing title",
                "first-" + std::to_string(k) + "-end");
    expect_ok(tx.commit());
  }
  expect_ok(fill_issue_search_index(pool));
  {
    auto tx = expect_ok(pool.begin());
    expect_ok(tx.execute(
        "UPDATE issues SET description = 'second-' || substr(id, 2) || '-end' WHERE rowid % 3 = 0"));
    expect_ok(tx.execute("DELETE FROM issues WHERE rowid % 7 = 0 AND rowid % 3 != 0"));
    for (int k = kIssuesOfThreeParts; k < kIssuesOfThreeParts + 300; ++k)
      add_issue(tx, "i" + std::to_string(k), "scanalpha", "Missing title",
                "first-" + std::to_string(k) + "-end");
    expect_ok(tx.commit());
  }
  // Stale texts all through the three parts' rowids.
  ASSERT_LT(count(pool, "SELECT MIN(issue_rowid) AS n FROM issue_search_stale"), 10);
  ASSERT_GT(count(pool, "SELECT MAX(issue_rowid) AS n FROM issue_search_stale"), 22000);
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(count(pool, "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH 'mis'"),
            count(pool, "SELECT COUNT(*) AS n FROM issues"));
  EXPECT_EQ(count(pool,
                  "SELECT COUNT(*) AS n FROM issue_search_index WHERE issue_search_index MATCH "
                  "'\"sec\" \"eco\" \"con\" \"ond\"'"),
            count(pool, "SELECT COUNT(*) AS n FROM issues WHERE description LIKE 'second-%'"));
  // i2 (rowid 3) changed, i6 (rowid 7) deleted, i4 (rowid 5) left alone, i22799 added.
  EXPECT_EQ(indexed_holding(pool, "first-2-end"), Ids{});
  EXPECT_EQ(indexed_holding(pool, "second-2-end"), Ids{"i2"});
  EXPECT_EQ(indexed_holding(pool, "first-6-end"), Ids{});
  EXPECT_EQ(indexed_holding(pool, "first-4-end"), Ids{"i4"});
  EXPECT_EQ(indexed_holding(pool, "first-22799-end"), Ids{"i22799"});
}

TEST(IssueSearchIndex, IsBuiltFromTheIssuesOfAFileWrittenBeforeIt) {
  ScratchFolder folder;
  DatabasePool pool = migrated_without_index(folder);
  add_issue(pool, "i1", "scanalpha", "Missing title", "URL: https://example.com/pricing");
  add_issue(pool, "i2", "scanalpha", "Missing H1", "URL: https://example.com/garden");
  expect_ok(pool.execute("DELETE FROM issues WHERE id = 'i1'"));  // leaves a gap in the rowids
  add_issue(pool, "i3", "scanbeta", "Broken link", "URL: https://example.com/pricing");
  ASSERT_EQ(count(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'issue_search_index'"), 0);

  expect_ok(create_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "pricing"), Ids{"i3"});
  EXPECT_EQ(indexed_holding(pool, "garden"), Ids{"i2"});
  // The triggers came with it: an issue written now is pending at once.
  add_issue(pool, "i4", "scanbeta", "Thin content", "URL: https://example.com/garden");
  EXPECT_EQ(pending(pool), Ids{"i4"});
}

TEST(IssueSearchIndex, AnOpenFillsWhatIsPendingAndMakesALostPartAgain) {
  ScratchFolder folder;
  DatabasePool pool = with_issue_index(folder);
  add_issue(pool, "i1", "scanalpha", "Missing title", "URL: https://example.com/pricing");
  const std::string schema_sql = "SELECT group_concat(name || ':' || sql, ';') AS n FROM sqlite_master";
  const std::string before = expect_ok(expect_ok(pool.fetch_one(schema_sql)).text("n"));
  // A program that stopped between the analysis's writes and its fill: the next open fills.
  expect_ok(create_issue_search_index(pool));
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one(schema_sql)).text("n")), before);
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "pricing"), Ids{"i1"});

  // Issues written while a trigger was missing are in the index once it is made again, and a
  // trigger that survived with another definition is made again as well.
  expect_ok(
      pool.execute_script("DROP TRIGGER issues_search_insert; DROP TRIGGER issues_search_update; "
                          "CREATE TRIGGER issues_search_update AFTER UPDATE ON issues BEGIN SELECT 1; END"));
  add_issue(pool, "i2", "scanalpha", "Thin content", "URL: https://example.com/garden");
  EXPECT_EQ(pending(pool), Ids{});
  expect_ok(create_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "garden"), Ids{"i2"});
  EXPECT_EQ(indexed_holding(pool, "pricing"), Ids{"i1"});
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one(schema_sql)).text("n")), before);
  expect_ok(pool.execute("UPDATE issues SET title = 'Short page' WHERE id = 'i2'"));
  EXPECT_EQ(pending(pool), Ids{"i2"});
  expect_ok(fill_issue_search_index(pool));
  expect_index_complete(pool);
  EXPECT_EQ(indexed_holding(pool, "short"), Ids{"i2"});
}

TEST(IssueSearchIndex, AFailureLeavesNeitherTheTablesNorATrigger) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // Without an issues table the first trigger cannot be created.
  Result<void> done = create_issue_search_index(pool);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error returned from database: no such table: main.issues");
  EXPECT_EQ(count(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name LIKE 'issue%search%'"), 0);
}

}  // namespace
}  // namespace veldcrawl::storage
