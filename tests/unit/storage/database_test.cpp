/*
 * Exercises open_database against real SQLite files, each test in its own ScratchFolder, and
 * checks the schema, file modes, folder lock, error texts, crawl recovery and cascading deletes. A
 * live pool keeps its folder locked, so tests that reopen a folder first end the earlier pool, by
 * closing an inner scope, resetting an optional or calling close(). State passes from one open to
 * the next only through the files on disk. Helpers such as expect_ok and insert_scan unwrap
 * results and seed the rows that the checks then count.
 */
#include "storage/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::count_rows;
using testing::expect_ok;
using testing::insert_project;
using testing::insert_scan;
using testing::ScratchFolder;

// Flattens the schema into one string with a "type|name|sql" line per object. The ORDER BY makes
// two snapshots comparable with ==. SQLite stores a NULL sql for the indexes it creates itself,
// hence opt_text with an empty fallback.
std::string master_snapshot(Executor& db) {
  std::string text;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
    text += expect_ok(row.text("type")) + "|" + expect_ok(row.text("name")) + "|" +
            expect_ok(row.opt_text("sql")).value_or("") + "\n";
  }
  return text;
}

TEST(OpenDatabase, CreatesTheFolderAndAFullSchemaOnFirstStart) {
  ScratchFolder root;
  // Two levels that don't exist yet, so the open has to create parent folders as well.
  const auto folder = root.path() / "Data" / "Database";
  DatabasePool pool = expect_ok(open_database(folder));
  EXPECT_TRUE(std::filesystem::exists(folder / "marrowfield.sqlite"));
  EXPECT_EQ(pool.file(), folder / "marrowfield.sqlite");

  // The two search indexes' three each, and the eleven of the kept figures, list positions and rewrite
  // counts.
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'trigger'"), 18);
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'url_search_index'"), 1);
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("PRAGMA journal_mode")).text("journal_mode")), "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be set on every
  // connection; the cascading deletes depend on it.
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("PRAGMA foreign_keys")).i64("foreign_keys")), 1);
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'page_source_snapshots'"),
            0);
}

TEST(OpenDatabase, ReopeningLeavesTheSchemaUnchanged) {
  ScratchFolder root;
  std::string first;
  {
    // The inner scope destroys the pool and frees the folder lock; without it the second open
    // would be refused.
    DatabasePool pool = expect_ok(open_database(root.path()));
    first = master_snapshot(pool);
  }
  DatabasePool pool = expect_ok(open_database(root.path()));
  EXPECT_EQ(master_snapshot(pool), first);
}

TEST(OpenDatabase, DropsTheObsoleteSnapshotTable) {
  ScratchFolder root;
  {
    DatabasePool pool = expect_ok(open_database(root.path()));
    // Plants the old table after the first open, so only the second open can be what removes it.
    expect_ok(pool.execute_script("CREATE TABLE page_source_snapshots (id TEXT)"));
  }
  DatabasePool pool = expect_ok(open_database(root.path()));
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'page_source_snapshots'"),
            0);
}

TEST(OpenDatabase, CreatesTheFileForItsOwnerOnly) {
  ScratchFolder root;
  DatabasePool pool = expect_ok(open_database(root.path()));
  expect_ok(pool.execute_script("CREATE TABLE t (a)"));  // makes SQLite create its -wal file
  for (const char* name : {"marrowfield.sqlite", "marrowfield.sqlite-wal", "marrowfield.sqlite.lock"}) {
    struct stat info {};
    ASSERT_EQ(::stat((root.path() / name).c_str(), &info), 0) << name;
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: 0600
    // is read and write for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST(OpenDatabase, ASecondOpenOfTheSameFolderIsRefusedWhileTheFirstLives) {
  ScratchFolder root;
  {
    DatabasePool first = expect_ok(open_database(root.path()));
    auto second = open_database(root.path());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), database_in_use_message(root.path()));
    // Copies of the pool keep the folder locked too.
    DatabasePool copy = first;
  }
  // Both the first pool and its copy are gone here, so the lock is free even with the default
  // options.
  EXPECT_TRUE(open_database(root.path()).ok());
}

TEST(OpenDatabase, ASecondOpenWaitsForALockReleasedWithinItsWait) {
  ScratchFolder root;
  // The optional lets the other thread destroy the pool at a chosen moment through reset().
  std::optional<DatabasePool> first(expect_ok(open_database(root.path())));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  PoolOptions options;
  // An upper bound, not a delay: the lock comes free after about 300 ms, and the large margin
  // keeps a slow machine from failing the test.
  options.lock_wait = std::chrono::seconds(120);
  auto second = open_database(root.path(), options);
  // The thread uses first by reference, so it must end before first goes out of scope; destroying
  // a joinable std::thread would also terminate the program.
  release.join();
  EXPECT_TRUE(second.ok()) << (second.ok() ? "" : second.error());
}

// The shutdown of a copy that keeps its pool handle to the end (the hosts do) frees the folder
// for a copy started right after it, without that copy waiting for the first to exit.
TEST(OpenDatabase, ASecondOpenRightAfterTheFirstPoolClosedGetsTheLockAtOnce) {
  ScratchFolder root;
  DatabasePool first = expect_ok(open_database(root.path()));
  insert_project(first, "p1");
  // This copy outlives the close, which shows that close() itself frees the lock, not the
  // destruction of the last handle.
  DatabasePool still_held = first;
  EXPECT_TRUE(first.close(std::chrono::seconds(5)));
  auto second = open_database(root.path());  // no lock wait
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(count_rows(*second, "SELECT COUNT(*) AS n FROM projects"), 1);
  // Closing through one copy closes the pool for all of them, so the surviving handle returns an
  // error.
  EXPECT_FALSE(still_held.execute("SELECT 1").ok());
}

TEST(OpenDatabase, ASecondProcessIsRefusedAndChangesNothing) {
  ScratchFolder root;
  DatabasePool pool = expect_ok(open_database(root.path()));
  insert_project(pool, "p1");
  insert_scan(pool, "s1", "p1", "running");  // the first copy's crawl is running

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test result, so the verdict
  // travels as the exit code: 0 for refused with the expected message, 1 otherwise. _exit skips
  // destructors and exit handlers, so the child doesn't tear down the pool object it inherited
  // from the fork.
  if (child == 0) {
    auto second = open_database(root.path());
    const bool refused = !second.ok() && second.error() == database_in_use_message(root.path());
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
  // fail here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second copy ran no recovery: the crawl is still running.
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT status FROM scans WHERE id = 's1'")).text("status")),
            "running");
}

TEST(OpenDatabase, ReportsAFileThatIsNotADatabase) {
  ScratchFolder root;
  // 8192 bytes of 'z' lack the header string that starts every SQLite file, so SQLite rejects the
  // content although the file opens normally.
  std::ofstream(root.path() / "marrowfield.sqlite") << std::string(8192, 'z');
  auto pool = open_database(root.path());
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "error returned from database: file is not a database");
}

TEST(OpenDatabase, ReportsAFolderThatCannotBeCreated) {
  ScratchFolder root;
  std::ofstream(root.path() / "file") << "x";  // a file where a folder must go
  auto pool = open_database(root.path() / "file" / "Database");
  ASSERT_FALSE(pool.ok());
  // The system's text for ENOTDIR, raised because a path component is a regular file.
  EXPECT_EQ(pool.error(), "Not a directory");
}

TEST(OpenDatabase, RecoversInterruptedCrawlsBeforeReturning) {
  ScratchFolder root;
  {
    DatabasePool pool = expect_ok(open_database(root.path()));
    insert_project(pool, "p1");
    // Nothing in the test changes this status afterwards, so the row stands for a crawl cut off by
    // the end of its process.
    insert_scan(pool, "s1", "p1", "running");
  }
  DatabasePool pool = expect_ok(open_database(root.path()));
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT status FROM scans WHERE id = 's1'")).text("status")),
            "paused");
}

TEST(OpenDatabase, DeletingAProjectRemovesEverythingItOwns) {
  ScratchFolder root;
  DatabasePool pool = expect_ok(open_database(root.path()));
  insert_project(pool, "p1");
  insert_project(pool, "p2");
  insert_scan(pool, "s1", "p1", "completed");
  insert_scan(pool, "s2", "p2", "completed");
  const char* stamp = "2026-01-01T00:00:00+00:00";
  // Gives both scans the same set of rows: s1 gets url "u-s1" and s2 gets "u-s2", each with one
  // link and one issue pointing at it. The p2 side is the control that shows the delete doesn't
  // reach too far.
  for (const char* scan : {"s1", "s2"}) {
    const std::string url_id = std::string("u-") + scan;
    expect_ok(
        pool.execute("INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at) "
                     "VALUES (?, ?, 'https://site.localhost/', 'https://site.localhost/', ?, ?)",
                     {Value(url_id), Value(scan), Value(stamp), Value(stamp)}));
    expect_ok(
        pool.execute("INSERT INTO links (id, scan_id, source_url_id, target_url, link_type, created_at) "
                     "VALUES (?, ?, ?, '/a', 'internal', ?)",
                     {Value(base::new_uuid_v4()), Value(scan), Value(url_id), Value(stamp)}));
    expect_ok(pool.execute(
        "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
        "recommendation, created_at) VALUES (?, ?, ?, 'missing_title', 'warning', 't', 'd', 'r', ?)",
        {Value(base::new_uuid_v4()), Value(scan), Value(url_id), Value(stamp)}));
  }
  expect_ok(pool.execute("INSERT INTO project_tags (project_id, tag, created_at) VALUES ('p1', 'client', ?)",
                         {Value(stamp)}));
  expect_ok(
      pool.execute("INSERT INTO export_history (id, project_id, scan_id, file_name, file_path, format, "
                   "resources_json, request_json, "
                   "created_at) VALUES ('e1', 'p1', 's1', 'f.csv', '/tmp/f.csv', 'csv', '[]', '{}', ?)",
                   {Value(stamp)}));

  // The count is 1 because SQLite reports only rows deleted directly by the statement, not those
  // removed by foreign key actions.
  EXPECT_EQ(expect_ok(pool.execute("DELETE FROM projects WHERE id = 'p1'")), 1u);

  const std::pair<const char*, const char*> owned[] = {
      {"scans", "project_id = 'p1'"},        {"urls", "scan_id = 's1'"},
      {"links", "scan_id = 's1'"},           {"issues", "scan_id = 's1'"},
      {"project_tags", "project_id = 'p1'"}, {"export_history", "project_id = 'p1'"},
      {"url_search_index", "scan_id = 's1'"}};
  for (const auto& [table, where] : owned) {
    SCOPED_TRACE(table);
    // Table names can't be bound as parameters, so the query is joined from the fixed strings
    // above.
    EXPECT_EQ(count_rows(pool, std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE " + where), 0);
  }
  // The other project keeps its rows.
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM links WHERE scan_id = 's2'"), 1);
  // The test never inserts into url_search_index itself, so this row shows that inserting a url
  // fills the index; without it, the zero for s1 would also hold for an index that was never
  // filled.
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM url_search_index WHERE scan_id = 's2'"), 1);
}

}  // namespace
}  // namespace veldcrawl::storage
