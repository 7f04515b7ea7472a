/*
 * Exercises recover_interrupted_crawls against a real database in a scratch folder. The tests
 * share one pattern: seed projects, scans, frontier entries or recrawl tasks in the state an
 * interrupted program would leave, run the recovery, then read the rows back with SQL. Seeded rows
 * carry one fixed old time stamp, so a changed updated_at shows that the recovery wrote to a row
 * and an unchanged one shows that it did not. Later tests cover a repeated run, the scan a project
 * shows, the tasks of selected-URL recrawls and the rollback after a failing statement.
 */
#include "storage/recovery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "storage/database.hpp"
#include "storage/stopped_scan.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::count_rows;
using testing::expect_ok;
using testing::insert_project;
using testing::insert_scan;
using testing::ScratchFolder;

// The baseline for "untouched": the checks compare updated_at with this value, so seeded rows have
// to carry it.
constexpr const char* kOld = "2026-01-01T00:00:00+00:00";

void add_frontier(Executor& db, const std::string& scan_id, const std::string& state, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string url = "https://site.localhost/" + scan_id + "/" + state + "/" + std::to_string(i);
    expect_ok(db.execute(
        "INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, state, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {Value(base::new_uuid_v4()), Value(scan_id), Value(url), Value(url), Value(state), Value(kOld),
         Value(kOld)}));
  }
}

// Leaves updated_at alone on purpose: a later change of that column can then only come from the
// recovery.
void point_project_at(Executor& db, const std::string& project_id, const std::string& scan_id,
                      const std::string& status) {
  expect_ok(db.execute("UPDATE projects SET last_scan_id = ?, last_scan_status = ? WHERE id = ?",
                       {Value(scan_id), Value(status), Value(project_id)}));
}

class Recovery : public ::testing::Test {
 protected:
  // The database can only be opened once the folder exists, and expect_ok reports a failure to
  // open it. Every test starts with project p1 in place, so a test adds only further projects.
  void SetUp() override {
    pool_.emplace(expect_ok(open_database(folder_.path())));
    insert_project(db(), "p1");
  }
  // Valid only after SetUp has filled pool_; before that the optional is empty and must not be
  // dereferenced.
  DatabasePool& db() { return *pool_; }

  // The optional fields keep NULL apart from an empty string, because the recovery is expected to
  // clear those columns to NULL.
  struct ScanState {
    std::string status;
    std::string phase;
    std::optional<std::string> control_action;
    std::optional<std::string> current_url;
    std::string updated_at;
  };
  ScanState scan(const std::string& id) {
    Row row = expect_ok(db().fetch_one(
        "SELECT status, phase, control_action, current_url, updated_at FROM scans WHERE id = ?",
        {Value(id)}));
    return {expect_ok(row.text("status")), expect_ok(row.text("phase")),
            expect_ok(row.opt_text("control_action")), expect_ok(row.opt_text("current_url")),
            expect_ok(row.text("updated_at"))};
  }
  std::int64_t frontier(const std::string& scan_id, const std::string& state) {
    return count_rows(db(), "SELECT COUNT(*) AS n FROM crawl_frontier WHERE scan_id = ? AND state = ?",
                      {Value(scan_id), Value(state)});
  }

  // Declared before pool_ so that it is destroyed after it: the connections close before the
  // folder that holds their database goes away.
  ScratchFolder folder_;
  std::optional<DatabasePool> pool_;
};

TEST_F(Recovery, ARunningScanBecomesPausedWithItsInFlightUrlsRequeued) {
  insert_scan(db(), "s1", "p1", "running");
  point_project_at(db(), "p1", "s1", "running");
  add_frontier(db(), "s1", "in_progress", 3);
  add_frontier(db(), "s1", "queued", 10);
  add_frontier(db(), "s1", "done", 50);

  expect_ok(recover_interrupted_crawls(db()));

  const ScanState after = scan("s1");
  EXPECT_EQ(after.status, "paused");
  EXPECT_EQ(after.phase, "idle");
  EXPECT_EQ(after.control_action, std::nullopt);
  EXPECT_EQ(after.current_url, std::nullopt);
  // The 10 entries already queued plus the 3 that were in progress make 13; the 50 done ones must
  // not be fetched again.
  EXPECT_EQ(frontier("s1", "queued"), 13);
  EXPECT_EQ(frontier("s1", "in_progress"), 0);
  EXPECT_EQ(frontier("s1", "done"), 50);

  // The three requeued entries carry the count and the same time stamp as every other write.
  auto requeued = expect_ok(db().fetch_all(
      "SELECT recovery_count, recovered_at, updated_at FROM crawl_frontier WHERE recovery_count > 0"));
  // An assertion that stops the test, since with an empty result the loop below would check
  // nothing. It also shows that the 10 entries queued from the start did not get a recovery count.
  ASSERT_EQ(requeued.size(), 3u);
  for (const Row& row : requeued) {
    EXPECT_EQ(expect_ok(row.i64("recovery_count")), 1);
    EXPECT_EQ(expect_ok(row.text("recovered_at")), after.updated_at);
    EXPECT_EQ(expect_ok(row.text("updated_at")), after.updated_at);
  }
  // Without this the equal time stamps above would prove little, as they would also match if
  // everything still held the seeded value.
  EXPECT_NE(after.updated_at, kOld);
  Row project =
      expect_ok(db().fetch_one("SELECT last_scan_status, updated_at FROM projects WHERE id = 'p1'"));
  EXPECT_EQ(expect_ok(project.text("last_scan_status")), "paused");
  EXPECT_EQ(expect_ok(project.text("updated_at")), after.updated_at);
}

// Only the interrupted scans are paused; the rows in flight of every scan go back to the queue,
// whatever its state: a cancelled or completed scan resumes nothing, but none is left in flight.
TEST_F(Recovery, TreatsEachKindOfScanAsItsStateRequires) {
  struct Case {
    std::string id;
    std::string status;
    std::optional<std::string> control_action;
    std::string status_after;
  };
  // The two paused rows differ only in the control action. With "pause" still set, the request was
  // never carried out, so the recovery clears it and stamps the scan; with none set, there is
  // nothing left to do.
  const std::vector<Case> cases = {
      {"pending", "pending", std::nullopt, "paused"},
      {"unacknowledged", "paused", "pause", "paused"},
      {"failed", "failed", std::nullopt, "failed"},
      {"acknowledged", "paused", std::nullopt, "paused"},
      {"completed", "completed", std::nullopt, "completed"},
      {"cancelled", "cancelled", std::nullopt, "cancelled"},
  };
  for (const Case& c : cases) {
    insert_scan(db(), c.id, "p1", c.status, c.control_action);
    add_frontier(db(), c.id, "in_progress", 2);
  }

  expect_ok(recover_interrupted_crawls(db()));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ScanState after = scan(c.id);
    EXPECT_EQ(after.status, c.status_after);
    EXPECT_EQ(after.control_action, std::nullopt);
    EXPECT_EQ(frontier(c.id, "queued"), 2);
    EXPECT_EQ(frontier(c.id, "in_progress"), 0);
    // The pending scan serves as the reference for the time of the run because the recovery always
    // rewrites it. The scan's own updated_at would not do: for a completed scan it stays at kOld
    // although its entries were recovered.
    EXPECT_EQ(
        count_rows(db(),
                   "SELECT COUNT(*) AS n FROM crawl_frontier WHERE scan_id = ? AND recovery_count = 1 AND "
                   "recovered_at = ?",
                   {Value(c.id), Value(scan("pending").updated_at)}),
        2);
    // Only the scans that are paused by the recovery change; the failed one stays as it was.
    const bool paused_here = c.status == "pending" || c.control_action.has_value();
    // Comparing two booleans checks both directions: a scan that should change must have a new
    // stamp, and one that should not must keep the old one.
    EXPECT_EQ(after.updated_at != kOld, paused_here);
    if (!paused_here) {
      EXPECT_EQ(after.current_url, "https://site.localhost/x");
    }
  }
}

// "fetching" stands for a state the recovery does not recognise. Such entries go back to the queue
// even in a completed scan, while "done" is recognised and stays.
TEST_F(Recovery, RequeuesEntriesInUnknownStatesInEveryScan) {
  insert_scan(db(), "done-scan", "p1", "completed");
  add_frontier(db(), "done-scan", "fetching", 2);
  add_frontier(db(), "done-scan", "done", 1);

  expect_ok(recover_interrupted_crawls(db()));

  EXPECT_EQ(frontier("done-scan", "queued"), 2);
  EXPECT_EQ(frontier("done-scan", "done"), 1);
  // Counts over the whole table, so a result of 2 also shows that the done entry was not marked as
  // recovered.
  EXPECT_EQ(count_rows(db(),
                       "SELECT COUNT(*) AS n FROM crawl_frontier WHERE recovery_count = 1 AND "
                       "recovered_at IS NOT NULL"),
            2);
}

TEST_F(Recovery, ASecondRunChangesNoScanAndNoEntry) {
  insert_scan(db(), "s1", "p1", "running");
  point_project_at(db(), "p1", "s1", "running");
  add_frontier(db(), "s1", "in_progress", 3);
  expect_ok(recover_interrupted_crawls(db()));
  const ScanState first = scan("s1");
  // Joins state, recovery count and updated_at of each entry into one string, for example
  // "queued1" followed by the stamp and a semicolon. Ordering by id keeps two snapshots
  // comparable. An entry requeued twice would read "queued2" and make them differ.
  auto snapshot = [&] {
    std::string text;
    for (const Row& row : expect_ok(db().fetch_all(
             "SELECT state, recovery_count, recovered_at, updated_at FROM crawl_frontier ORDER BY id"))) {
      text += expect_ok(row.text("state")) + std::to_string(expect_ok(row.i64("recovery_count"))) +
              expect_ok(row.text("updated_at")) + ";";
    }
    return text;
  };
  const std::string entries = snapshot();

  expect_ok(recover_interrupted_crawls(db()));

  EXPECT_EQ(scan("s1").updated_at, first.updated_at);
  EXPECT_EQ(snapshot(), entries);
  EXPECT_EQ(
      expect_ok(expect_ok(db().fetch_one("SELECT last_scan_status FROM projects")).text("last_scan_status")),
      "paused");
}

// A project shows the scan that a start would answer with: its newest paused one, whichever scan
// it named before (a newer scan that ended, the source scan of a selected-URL recrawl), while a
// project without a paused scan keeps its own last scan untouched.
TEST_F(Recovery, AProjectShowsItsNewestPausedScan) {
  // In p2 the older scan was interrupted and the project names the newer, completed one, so the
  // recovery has to move the project back to "old".
  insert_project(db(), "p2");
  insert_scan(db(), "old", "p2", "running", std::nullopt, "2026-01-01T00:00:00+00:00");
  insert_scan(db(), "new", "p2", "completed", std::nullopt, "2026-01-02T00:00:00+00:00");
  point_project_at(db(), "p2", "new", "completed");
  insert_project(db(), "p3");
  insert_scan(db(), "source", "p3", "completed", std::nullopt, "2026-01-01T00:00:00+00:00");
  insert_scan(db(), "recrawl", "p3", "running", std::nullopt, "2026-01-02T00:00:00+00:00");
  expect_ok(
      db().execute("UPDATE scans SET scan_kind = 'selected_recrawl', source_scan_id = 'source' WHERE id = "
                   "'recrawl'"));
  // Here the project names the source scan, while the interrupted one is the recrawl made from it.
  point_project_at(db(), "p3", "source", "completed");
  // The control case: p4 has no paused scan, so neither its last scan nor its time stamp may
  // change.
  insert_project(db(), "p4");
  insert_scan(db(), "ended", "p4", "completed");
  point_project_at(db(), "p4", "ended", "completed");

  expect_ok(recover_interrupted_crawls(db()));

  struct Expected {
    const char* project;
    const char* last_scan;
    const char* status;
  };
  for (const Expected& e : {Expected{"p2", "old", "paused"}, Expected{"p3", "recrawl", "paused"},
                            Expected{"p4", "ended", "completed"}}) {
    SCOPED_TRACE(e.project);
    Row project = expect_ok(db().fetch_one(
        "SELECT last_scan_id, last_scan_status, updated_at FROM projects WHERE id = ?", {Value(e.project)}));
    EXPECT_EQ(expect_ok(project.text("last_scan_id")), e.last_scan);
    EXPECT_EQ(expect_ok(project.text("last_scan_status")), e.status);
    // The stamp may stay old only for p4, whose expected status is "completed". The std::string is
    // needed because comparing two const char* with == would compare addresses, not text.
    EXPECT_EQ(expect_ok(project.text("updated_at")) == kOld, std::string(e.status) == "completed");
  }
  EXPECT_EQ(scan("recrawl").status, "paused");
}

// The task of a selected-URL recrawl ends as its scan stands after the exit: failed with its scan
// when that was cancelled or failed (the program stopped before it ended the task), kept running
// when the scan is paused (its resume carries it on) or completed (its merge was cut off, and the
// application merges it again).
TEST_F(Recovery, ARecrawlsTaskEndsAsItsScanStands) {
  // Here error is what the scan holds before the recovery, and task_error is what its task and the
  // task's URL must hold afterwards.
  struct Case {
    std::string scan;
    std::string status;
    std::optional<std::string> error;
    std::string task_after;
    std::optional<std::string> task_error;
  };
  // A failed scan hands its own error to the task; "failed-silently" has none, so the task gets
  // the fixed text kSelectedRecrawlFailed. The cancelled scan has its own fixed text.
  const std::vector<Case> cases = {
      {"running", "running", std::nullopt, "running", std::nullopt},
      {"cancelled", "cancelled", std::nullopt, "failed", std::string(kSelectedRecrawlCancelled)},
      {"failed", "failed", "robots.txt answered 500", "failed", "robots.txt answered 500"},
      {"failed-silently", "failed", std::nullopt, "failed", std::string(kSelectedRecrawlFailed)},
      {"completed", "completed", std::nullopt, "running", std::nullopt},
  };
  insert_scan(db(), "source", "p1", "completed");
  for (const Case& c : cases) {
    insert_scan(db(), c.scan, "p1", c.status);
    expect_ok(
        db().execute("UPDATE scans SET scan_kind = 'selected_recrawl', source_scan_id = 'source', error = ? "
                     "WHERE id = ?",
                     {Value(c.error), Value(c.scan)}));
    expect_ok(db().execute(
        "INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, "
        "selected_count, created_at, updated_at) VALUES (?, 'p1', 'source', ?, 'running', 1, ?, ?)",
        {Value("task-" + c.scan), Value(c.scan), Value(kOld), Value(kOld)}));
    expect_ok(db().execute(
        "INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id, "
        "normalized_url, status, created_at, updated_at) VALUES (?, ?, 'p1', 'source', 'u1', "
        "'https://site.localhost/a', 'running', ?, ?)",
        {Value("url-" + c.scan), Value("task-" + c.scan), Value(kOld), Value(kOld)}));
  }

  expect_ok(recover_interrupted_crawls(db()));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan);
    Row task =
        expect_ok(db().fetch_one("SELECT status, error, finished_at FROM selected_url_recrawl_tasks WHERE "
                                 "id = ?",
                                 {Value("task-" + c.scan)}));
    EXPECT_EQ(expect_ok(task.text("status")), c.task_after);
    EXPECT_EQ(expect_ok(task.opt_text("error")), c.task_error);
    // The finish time must be set exactly when the task ended; a task that stays running must not
    // have one.
    EXPECT_EQ(expect_ok(task.opt_text("finished_at")).has_value(), c.task_after == "failed");
    Row url = expect_ok(db().fetch_one(
        "SELECT status, error FROM selected_url_recrawl_task_urls WHERE id = ?", {Value("url-" + c.scan)}));
    // The URL rows of a task follow it in both status and error, so none is left running under a
    // failed task.
    EXPECT_EQ(expect_ok(url.text("status")), c.task_after);
    EXPECT_EQ(expect_ok(url.opt_text("error")), c.task_error);
  }
}

TEST_F(Recovery, AFailingStatementRollsEverythingBack) {
  insert_scan(db(), "s1", "p1", "running");
  add_frontier(db(), "s1", "in_progress", 3);
  // Has to come before the trigger is created, because this helper updates projects itself and
  // would be refused. It also gives the recovery a project row to update, without which the
  // trigger would not fire.
  point_project_at(db(), "p1", "s1", "running");
  // The last statement fails: no change of the earlier ones may stay.
  expect_ok(
      db().execute_script("CREATE TRIGGER refuse_project_update BEFORE UPDATE ON projects BEGIN SELECT "
                          "RAISE(ABORT, 'refused'); END"));
  auto recovered = recover_interrupted_crawls(db());
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error(), "error returned from database: refused");
  // RAISE(ABORT) undoes only the statement that failed, so the scan and its entries return to
  // their seeded state only if the recovery runs all its statements in one transaction.
  EXPECT_EQ(scan("s1").status, "running");
  EXPECT_EQ(frontier("s1", "in_progress"), 3);
}

}  // namespace
}  // namespace veldcrawl::storage
