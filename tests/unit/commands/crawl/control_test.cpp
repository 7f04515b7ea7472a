// Pause, resume, stop and cancel over the scan rows: which scan each acts on, what it writes, what
// it leaves alone, its log lines, and overlapping calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include "commands/crawl/lifecycle.hpp"
#include "commands/crawl/recrawl.hpp"
#include "crawl_commands_test_support.hpp"
#include "crawler/crawl_tasks.hpp"
#include "crawler/run.hpp"
#include "site_server.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using testing::CrawlCommandsTest;
using testing::expect_ok;
using testing::RecordingLauncher;

// Drives the pause, resume, stop and cancel commands against a scratch database and judges them by
// rows read back with SQL and by the log's last lines. Helpers of the fixture set scans to a
// chosen state by hand, so a crawler runs in just one test, where a pause has to meet a real
// fetch. Resume and recrawl receive a RecordingLauncher, which stores the context it is given
// instead of starting a task. The pending pause request in control_action links the tests: pause
// sets it, resume holds back while it stands, and cancel clears it.
constexpr const char* kT1 = "2026-01-01T00:00:01Z";
// Both times share one fixed-width UTC format, so comparing them as text also orders them in time.
// Used as created_at, this one makes the later scan.
constexpr const char* kT2 = "2026-01-01T00:00:02Z";

class ControlTest : public CrawlCommandsTest {};

// --- pause ---------------------------------------------------------------------------------------

TEST_F(ControlTest, PauseWithoutARunningScanAnswersAnEmptyIdAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;  // scans of the project, oldest first
  };
  const Case cases[] = {
      {"no scans", {}},
      {"only ended scans", {"completed", "cancelled", "failed"}},
      {"only paused scans", {"paused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a project of its own, so scans left by earlier cases cannot be picked by this
    // one.
    const std::string project_id = project();
    int second = 1;
    for (const auto& status : c.statuses) {
      // The counter fills a single digit after a fixed zero, so a case can hold at most nine
      // scans. The three ended scans get seconds 01, 02 and 03.
      scan(project_id, "2026-01-01T00:00:0" + std::to_string(second++) + "Z", status);
    }
    // Taken after the set-up and across all projects, so a write to another project's rows would
    // show as well. A scan's phase and counters are not in it; a change there shows through
    // updated_at.
    const auto before = database_state();
    auto reply = expect_ok(pause_crawl(pool(), project_id));
    EXPECT_EQ(serialize_scan_control_result(reply), R"({"scanId":"","status":"paused"})");
    EXPECT_EQ(database_state(), before);
    EXPECT_EQ(log_messages().back(), "pause_crawl no running scan project_id=" + project_id);
  }
  // An id that matches no project is not an error: it gets the same answer as a project with
  // nothing running.
  auto unknown = expect_ok(pause_crawl(pool(), "no-such-project"));
  EXPECT_EQ(unknown.scan_id, "");
  EXPECT_EQ(unknown.status, "paused");
}

TEST_F(ControlTest, PauseMarksTheNewestRunningScanRequeuesItsRowsAndRecordsTheProject) {
  const std::string project_id = project();
  const std::string older = scan(project_id, kT1, "running");
  const std::string newer = scan(project_id, kT2, "running");
  // Gives the scan counters that the pause must keep, and a current URL and phase that it must
  // reset.
  expect_ok(pool().execute(
      "UPDATE scans SET total_discovered = 7, total_crawled = 3, error_count = 1, current_url = 'x', "
      "phase = 'crawling' WHERE id = ?",
      {newer}));
  frontier_row(newer, "a", "in_progress");
  frontier_row(newer, "b", "queued");
  frontier_row(newer, "c", "done");
  // The older scan also has a row in flight, which shows that requeueing is limited to the scan
  // being paused.
  frontier_row(older, "d", "in_progress");

  auto reply = expect_ok(pause_crawl(pool(), project_id));
  EXPECT_EQ(reply.scan_id, newer);
  EXPECT_EQ(reply.status, "paused");

  EXPECT_EQ(scan_column(newer, "status"), "paused");
  EXPECT_EQ(scan_column(newer, "phase"), "idle");
  // The request stays on the row after the status has changed. It marks a pause that the crawl
  // task has not yet acknowledged, and resume depends on it.
  EXPECT_EQ(scan_column(newer, "control_action"), "pause");
  EXPECT_EQ(scan_column(newer, "current_url"), std::nullopt);
  // scan_column pastes its argument into the SELECT, so an expression works as well as a column
  // name. Here three counters come back as one text, 7/3/1.
  EXPECT_EQ(scan_column(newer, "total_discovered || '/' || total_crawled || '/' || error_count"), "7/3/1");
  EXPECT_EQ(frontier_states(newer), (std::vector<std::string>{"a=queued", "b=queued", "c=done"}));
  EXPECT_EQ(frontier_states(older), (std::vector<std::string>{"d=in_progress"}));
  EXPECT_EQ(scan_column(older, "status"), "running");
  EXPECT_EQ(project_column(project_id, "last_scan_id"), newer);
  EXPECT_EQ(project_column(project_id, "last_scan_status"), "paused");
  // One time stamp is shared by the scan, its project and the requeued row, so the values are
  // compared with each other and not with a clock.
  const auto stamp = scan_column(newer, "updated_at");
  EXPECT_EQ(project_column(project_id, "updated_at"), stamp);
  EXPECT_EQ(text("SELECT updated_at AS v FROM crawl_frontier WHERE scan_id = ? AND url = 'a'", newer), stamp);
  // This row was queued already and keeps its old stamp: the pause rewrites rows that were in
  // progress, not the whole queue.
  EXPECT_EQ(text("SELECT updated_at AS v FROM crawl_frontier WHERE scan_id = ? AND url = 'b'", newer), "old");

  const auto logged = log_messages();
  // Stops the test before the index below, since size() - 2 would wrap around on a shorter log.
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2], "pause_crawl requested project_id=" + project_id);
  EXPECT_EQ(logged.back(), "pause_crawl marked scan paused project_id=" + project_id + " scan_id=" + newer);

  // The next pause takes the older running scan, and then none is left.
  EXPECT_EQ(expect_ok(pause_crawl(pool(), project_id)).scan_id, older);
  EXPECT_EQ(expect_ok(pause_crawl(pool(), project_id)).scan_id, "");
}

TEST_F(ControlTest, PausingASelectedRecrawlMakesItTheProjectsLastScan) {
  const std::string project_id = project();
  const std::string full = scan(project_id, kT1, "completed");
  // The project first points at the completed full scan, so the last checks show the pause
  // replacing an id and not just filling a blank one.
  expect_ok(pool().execute("UPDATE projects SET last_scan_id = ?, last_scan_status = 'completed'", {full}));
  const std::string recrawl = scan(project_id, kT2, "running", std::nullopt, "selected_recrawl");
  EXPECT_EQ(expect_ok(pause_crawl(pool(), project_id)).scan_id, recrawl);
  EXPECT_EQ(project_column(project_id, "last_scan_id"), recrawl);
  EXPECT_EQ(project_column(project_id, "last_scan_status"), "paused");
}

// --- resume --------------------------------------------------------------------------------------

TEST_F(ControlTest, ResumeChoosesItsScanInOrder) {
  struct Scan {
    const char* status;
    // Goes into control_action: nullopt means no request is pending, "pause" means the crawl task
    // has yet to acknowledge one.
    std::optional<std::string> action;
    const char* kind;
  };
  struct Case {
    const char* name;
    std::vector<Scan> scans;  // oldest first
    int expected;             // index of the answered scan, -1 for the error
    const char* status;
    bool launched;
  };
  // Read together, the cases give the order: a running scan, then the newer of the failed and the
  // acknowledged paused full scans, then a pause still pending, of either kind, and otherwise the
  // error. Time of creation decides only within the second group, which is why an older failed
  // scan can beat a newer pending pause.
  const Case cases[] = {
      {"nothing at all", {}, -1, "", false},
      {"only ended scans", {{"completed", {}, "full"}, {"cancelled", {}, "full"}}, -1, "", false},
      {"a running scan wins", {{"paused", {}, "full"}, {"running", {}, "full"}}, 1, "running", false},
      {"an unacknowledged pause", {{"paused", "pause", "full"}}, 0, "paused", false},
      {"an older failed scan beats a newer unacknowledged pause",
       {{"failed", {}, "full"}, {"paused", "pause", "full"}},
       0,
       "running",
       true},
      {"the newer of paused and failed: paused",
       {{"failed", {}, "full"}, {"paused", {}, "full"}},
       1,
       "running",
       true},
      {"the newer of paused and failed: failed",
       {{"paused", {}, "full"}, {"failed", {}, "full"}},
       1,
       "running",
       true},
      {"a selected recrawl is never resumed",
       {{"paused", {}, "selected_recrawl"}, {"failed", {}, "selected_recrawl"}},
       -1,
       "",
       false},
      {"an unacknowledged pause of a selected recrawl",
       {{"paused", "pause", "selected_recrawl"}},
       0,
       "paused",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project_id = project();
    std::vector<std::string> ids;
    int second = 1;
    for (const Scan& s : c.scans) {
      // Ids are kept in creation order, so the expected index of a case points at the scan from
      // the same place in its list.
      ids.push_back(scan(project_id, "2026-01-01T00:00:0" + std::to_string(second++) + "Z", s.status,
                         s.action, s.kind));
    }
    const auto before = database_state();
    RecordingLauncher recorder;
    auto reply = resume_crawl(pool(), project_id, recorder.launcher());
    // The request is the last line whatever the outcome, so resume adds no line of its own for an
    // error, an unchanged scan or a launch.
    EXPECT_EQ(log_messages().back(), "resume_crawl requested project_id=" + project_id);
    if (c.expected < 0) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), "No paused or failed scan found for this project.");
      // A refused resume must leave scans, frontier rows and projects as they were.
      EXPECT_EQ(database_state(), before);
      continue;
    }
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Negative indexes have left the loop by now, so the cast cannot turn -1 into a huge
    // subscript.
    const std::string& chosen = ids[static_cast<std::size_t>(c.expected)];
    EXPECT_EQ(reply->scan_id, chosen);
    EXPECT_EQ(reply->status, c.status);
    // Fatal on a mismatch, because the first launched context is read further down.
    ASSERT_EQ(recorder.launched().size(), c.launched ? 1u : 0u);
    // A running scan or a pending pause is reported as it stands: resume starts no task for it and
    // writes nothing.
    if (!c.launched) {
      EXPECT_EQ(database_state(), before);
      continue;
    }
    EXPECT_EQ(recorder.launched()[0].scan_id, chosen);
    EXPECT_EQ(scan_column(chosen, "status"), "running");
    EXPECT_EQ(project_column(project_id, "last_scan_id"), chosen);
    EXPECT_EQ(project_column(project_id, "last_scan_status"), "running");
  }
}

TEST_F(ControlTest, ResumeContinuesAFailedScanInPlaceWithItsOwnSnapshot) {
  const std::string project_id = project();
  const std::string failed = scan(project_id, kT1, "failed");
  const std::string other = scan(project_id, kT2, "completed");
  // Three groups of values are planted: error, finish time and current URL, which resume must
  // clear; counters, which it must keep; and settings, of which two are odd on purpose, to see how
  // the stored snapshot is read.
  expect_ok(pool().execute(
      "UPDATE scans SET error = 'boom', finished_at = 'then', current_url = 'x', phase = 'idle', "
      "total_discovered = 9, total_crawled = 4, error_count = 2, collect_links = 2, "
      "include_patterns = 'not json', request_delay_ms = 77 WHERE id = ?",
      {failed}));
  frontier_row(failed, "a", "in_progress");
  frontier_row(failed, "b", "done");
  // A row in flight under another scan of the same project must not be requeued along with those
  // of the resumed one.
  frontier_row(other, "c", "in_progress");
  // The project's own settings change afterwards; the scan keeps its snapshot.
  expect_ok(
      pool().execute("UPDATE crawl_settings SET request_delay_ms = 5 WHERE project_id = ?", {project_id}));

  RecordingLauncher recorder;
  auto reply = expect_ok(resume_crawl(pool(), project_id, recorder.launcher()));
  EXPECT_EQ(reply.scan_id, failed);
  EXPECT_EQ(reply.status, "running");

  EXPECT_EQ(scan_column(failed, "status"), "running");
  EXPECT_EQ(scan_column(failed, "phase"), "crawling");
  // The marks of the earlier failure go, so the row no longer reads as an ended scan once it is
  // running again.
  EXPECT_EQ(scan_column(failed, "error"), std::nullopt);
  EXPECT_EQ(scan_column(failed, "finished_at"), std::nullopt);
  EXPECT_EQ(scan_column(failed, "current_url"), std::nullopt);
  // The scan continues under its own id, so its totals carry on from 9/4/2 and do not start again
  // at zero.
  EXPECT_EQ(scan_column(failed, "total_discovered || '/' || total_crawled || '/' || error_count"), "9/4/2");
  // The interrupted row returns to the queue to be fetched again, while the finished one is not
  // repeated.
  EXPECT_EQ(frontier_states(failed), (std::vector<std::string>{"a=queued", "b=done"}));
  EXPECT_EQ(frontier_states(other), (std::vector<std::string>{"c=in_progress"}));
  const auto stamp = scan_column(failed, "updated_at");
  EXPECT_EQ(project_column(project_id, "updated_at"), stamp);
  EXPECT_EQ(text("SELECT updated_at AS v FROM crawl_frontier WHERE scan_id = ? AND url = 'a'", failed),
            stamp);

  ASSERT_EQ(recorder.launched().size(), 1u);
  // Copied and not bound by reference: launched() returns a temporary vector, and a reference to
  // its element would dangle after this statement.
  const crawler::CrawlRunContext context = recorder.launched()[0];
  EXPECT_EQ(context.scan_id, failed);
  EXPECT_EQ(context.project_id, project_id);
  EXPECT_EQ(context.start_url, "https://example.com/");
  // Comes from the scan's own row. The project's setting is 5 by now, so reading the settings
  // again would give that number.
  EXPECT_EQ(context.request_delay_ms, 77);
  EXPECT_FALSE(context.data_layers.links);  // stored 2: off
  EXPECT_TRUE(context.data_layers.seo);
  // Pattern text that is not valid JSON is read as no patterns, and the resume goes ahead.
  EXPECT_TRUE(context.include_patterns.empty());
  EXPECT_EQ(context.selected_recrawl_task_id, std::nullopt);
  // The command's only line is its request (the unreadable column has a line of its own).
  const auto logged = log_messages();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "resume_crawl requested project_id=" + project_id), 1);
  // rfind with position 0 is a prefix test. With the exact count above, it shows that the request
  // is the one line starting with the command's name.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& m) { return m.rfind("resume_crawl", 0) == 0; }),
            1);
}

TEST_F(ControlTest, AnAcknowledgedPauseResumesOnTheNextCall) {
  const std::string project_id = project();
  const std::string id = scan(project_id, kT1, "running");
  RecordingLauncher recorder;
  // Leaves the scan paused with its request pending, as no crawl task runs here that could
  // acknowledge it.
  expect_ok(pause_crawl(pool(), project_id));
  // The old task may still be at work until it acknowledges the pause, so a launch now could put
  // two tasks on one scan. Resume answers "paused" instead.
  auto early = expect_ok(resume_crawl(pool(), project_id, recorder.launcher()));
  EXPECT_EQ(early.scan_id, id);
  EXPECT_EQ(early.status, "paused");
  EXPECT_TRUE(recorder.launched().empty());
  // Resume must not clear the request itself, or the crawl task would no longer find it.
  EXPECT_EQ(scan_column(id, "control_action"), "pause");

  // The crawl task's acknowledgement clears the request.
  expect_ok(pool().execute("UPDATE scans SET control_action = NULL WHERE id = ?", {id}));
  auto resumed = expect_ok(resume_crawl(pool(), project_id, recorder.launcher()));
  EXPECT_EQ(resumed.scan_id, id);
  EXPECT_EQ(resumed.status, "running");
  EXPECT_EQ(recorder.launched().size(), 1u);
}

TEST_F(ControlTest, OverlappingResumesStartOneCrawlTask) {
  const std::string project_id = project();
  const std::string paused = scan(project_id, kT1, "paused");
  frontier_row(paused, "a", "in_progress");
  constexpr int kCallers = 8;
  RecordingLauncher recorder;
  // Every caller is past its lookups before any of them writes.
  std::barrier ready(kCallers);
  // Sized up front with one slot per thread, so the threads write to separate elements and need no
  // lock.
  std::vector<std::optional<ScanControlResult>> replies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, then lets them go together so that their
      // calls can overlap.
      ready.arrive_and_wait();
      auto reply = resume_crawl(pool(), project_id, recorder.launcher());
      if (reply) {
        replies[static_cast<std::size_t>(i)] = *reply;
      } else {
        ADD_FAILURE() << reply.error();
      }
    });
  }
  // The replies may be read only after every thread has ended.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(recorder.launched().size(), 1u);
  // Callers that lost get the same answer as the one that launched the task: the scan's id and
  // "running", not an error.
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->scan_id, paused);
    EXPECT_EQ(reply->status, "running");
  }
  EXPECT_EQ(scan_column(paused, "status"), "running");
}

TEST_F(ControlTest, AResumeThatLosesTheRaceLeavesTheOtherTasksRowsAlone) {
  // Another call holds the write lock: it has set the scan running and its crawl task has taken a
  // row, not yet committed. This call waits for the lock and then sees the scan running: it
  // answers it, the row stays the other task's and no second task starts.
  const std::string project_id = project();
  const std::string id = scan(project_id, kT1, "paused");
  // Stays open until the commit further down, so the two writes that follow are not yet visible to
  // the resuming thread.
  auto other = expect_ok(pool().begin());
  expect_ok(other.execute("UPDATE scans SET status = 'running' WHERE id = ?", {id}));
  expect_ok(other.execute(
      "INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, state, created_at, updated_at) "
      "VALUES ('f1', ?, 'taken', 'taken', 'in_progress', 'old', 'old')",
      {id}));
  RecordingLauncher recorder;
  // Starts empty and is filled by the thread; the main thread reads it only after the join.
  std::optional<Result<ScanControlResult>> reply;
  std::thread caller([&] { reply.emplace(resume_crawl(pool(), project_id, recorder.launcher())); });
  // The call is queued at the write gate behind the other transaction before that commits.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (pool().writers_waiting() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  // Not fatal on purpose: if the wait times out, the commit and join must still run, since
  // destroying a joinable thread would terminate the program.
  EXPECT_EQ(pool().writers_waiting(), 1u);
  expect_ok(other.commit());
  caller.join();

  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok()) << reply->error();
  EXPECT_EQ((*reply)->scan_id, id);
  EXPECT_EQ((*reply)->status, "running");
  EXPECT_TRUE(recorder.launched().empty());
  // A resume that requeued rows before checking the status again would have left "taken=queued"
  // here.
  EXPECT_EQ(frontier_states(id), (std::vector<std::string>{"taken=in_progress"}));
}

// --- stop and cancel -----------------------------------------------------------------------------

TEST_F(ControlTest, StopAndCancelWithoutAnActiveScanAnswerAnEmptyId) {
  const std::string project_id = project();
  scan(project_id, kT1, "completed");
  scan(project_id, kT2, "failed");
  const auto before = database_state();

  auto cancelled = expect_ok(cancel_crawl(pool(), project_id));
  EXPECT_EQ(serialize_scan_control_result(cancelled), R"({"scanId":"","status":"cancelled"})");
  EXPECT_EQ(log_messages().back(), "cancel_crawl no active scan project_id=" + project_id);

  auto stopped = expect_ok(stop_crawl(pool(), project_id));
  EXPECT_EQ(serialize_scan_control_result(stopped), R"({"scanId":"","status":"cancelled"})");
  const auto logged = log_messages();
  // The two stop lines are adjacent, so the cancel line for "no active scan" does not appear
  // between them when the call comes through stop_crawl.
  EXPECT_EQ(logged[logged.size() - 2], "stop_crawl requested project_id=" + project_id);
  EXPECT_EQ(logged.back(), "stop_crawl resolved project_id=" + project_id + " scan_id= status=cancelled");
  EXPECT_EQ(database_state(), before);
}

TEST_F(ControlTest, CancelEndsTheNewestActiveScanRunningOrPaused) {
  const std::string project_id = project();
  // This scan is older and has a pause pending, so it also counts as active, but it must wait
  // until the running one is gone.
  const std::string paused = scan(project_id, kT1, "paused", "pause");
  const std::string running = scan(project_id, kT2, "running");
  frontier_row(running, "a", "in_progress");
  expect_ok(pool().execute("UPDATE scans SET total_crawled = 3, current_url = 'x' WHERE id = ?", {running}));

  auto first = expect_ok(cancel_crawl(pool(), project_id));
  EXPECT_EQ(first.scan_id, running);
  EXPECT_EQ(first.status, "cancelled");
  EXPECT_EQ(log_messages().back(),
            "cancel_crawl marked scan cancelled project_id=" + project_id + " scan_id=" + running);
  EXPECT_EQ(scan_column(running, "status"), "cancelled");
  EXPECT_EQ(scan_column(running, "phase"), "idle");
  EXPECT_EQ(scan_column(running, "current_url"), std::nullopt);
  EXPECT_EQ(number("SELECT total_crawled AS v FROM scans WHERE id = ?", running), 3);
  // The row its crawl had in flight goes back to the queue with the cancel, which the program may
  // not outlive.
  EXPECT_EQ(frontier_states(running), (std::vector<std::string>{"a=queued"}));
  // Cancel ends the scan, so unlike pause it sets a finish time. That same stamp goes to the
  // requeued row, the scan and the project's two time columns.
  const auto stamp = scan_column(running, "finished_at");
  ASSERT_TRUE(stamp.has_value());
  // Selecting by scan alone is enough, because this scan has a single frontier row.
  EXPECT_EQ(text("SELECT updated_at AS v FROM crawl_frontier WHERE scan_id = ?", running), stamp);
  EXPECT_EQ(scan_column(running, "updated_at"), stamp);
  EXPECT_EQ(project_column(project_id, "last_scanned_at"), stamp);
  EXPECT_EQ(project_column(project_id, "updated_at"), stamp);
  EXPECT_EQ(project_column(project_id, "last_scan_id"), running);
  EXPECT_EQ(project_column(project_id, "last_scan_status"), "cancelled");
  // One call ends one scan: the other active scan of the project is left for the next call.
  EXPECT_EQ(scan_column(paused, "status"), "paused");

  // Then the older paused one, through the other command, with the request cleared.
  auto second = expect_ok(stop_crawl(pool(), project_id));
  EXPECT_EQ(second.scan_id, paused);
  EXPECT_EQ(scan_column(paused, "status"), "cancelled");
  EXPECT_EQ(scan_column(paused, "control_action"), std::nullopt);
  EXPECT_EQ(log_messages().back(),
            "stop_crawl resolved project_id=" + project_id + " scan_id=" + paused + " status=cancelled");
  // Both scans are cancelled now, so neither is active and a further call finds nothing to end.
  EXPECT_EQ(expect_ok(cancel_crawl(pool(), project_id)).scan_id, "");
}

// A scan whose crawl stopped with the program (recovered as paused) stored pages that no checkpoint
// analysed; its cancel analyses them, unless a crawl task is still at work to do so itself.
TEST_F(ControlTest, CancellingAScanNoTaskWorksOnAnalysesItsStoredPages) {
  // Counts one issue type only, so the expected number follows from the pages stored and not from
  // the full set of rules.
  const auto issues_of = [this](const std::string& scan_id) {
    return number("SELECT COUNT(*) AS v FROM issues WHERE scan_id = ? AND issue_type = 'missing_title'",
                  scan_id);
  };
  // The two pages look like fetched HTML but have no title, as page_row never sets one. Analysis
  // must therefore report missing_title twice.
  const auto stored_scan = [this](const std::string& project_id, const char* created_at) {
    const std::string id = scan(project_id, created_at, "paused");
    for (const char* url : {"https://example.com/", "https://example.com/a"}) {
      expect_ok(pool().execute("UPDATE urls SET status_code = 200, content_type = 'text/html' WHERE id = ?",
                               {page_row(id, url)}));
    }
    return id;
  };

  const std::string project_id = project();
  const std::string stopped = stored_scan(project_id, kT1);
  EXPECT_EQ(expect_ok(cancel_crawl(pool(), project_id)).scan_id, stopped);
  EXPECT_EQ(issues_of(stopped), 2);
  EXPECT_EQ(number("SELECT health_score IS NOT NULL AS v FROM projects WHERE id = ?", project_id), 1);
  // The project's figure covers issues of all types, so it is compared with the full count and not
  // with the 2 above.
  EXPECT_EQ(number("SELECT issues_count AS v FROM projects WHERE id = ?", project_id),
            number("SELECT COUNT(*) AS v FROM issues WHERE scan_id = ?", stopped));

  const std::string worked_on = make_project("https://example.com/");
  const std::string held = stored_scan(worked_on, kT2);
  {
    // The mark is held until the block ends, so the stop below runs while the project counts as
    // having a crawl task at work.
    auto task = crawler::mark_crawl_task(worked_on);
    EXPECT_EQ(expect_ok(stop_crawl(pool(), worked_on)).scan_id, held);
  }
  EXPECT_EQ(scan_column(held, "status"), "cancelled");
  // The scan is cancelled all the same, but its pages are left for the task to analyse, so no
  // issue has been written yet.
  EXPECT_EQ(issues_of(held), 0);
}

TEST_F(ControlTest, CancellingAPausedSelectedRecrawlFailsItsTask) {
  // A real recrawl of the fixture site, paused by the command while its page is fetched.
  fixtures::SiteServer server;
  ASSERT_TRUE(server.start());
  fixtures::Page slow = fixtures::Page::html(fixtures::html_page("Slow", {}));
  // Keeps the recrawl's fetch open long enough for the pause to arrive before the page does.
  slow.delay = std::chrono::seconds(5);
  server.route("site.localhost", "/a", fixtures::Page::html(fixtures::html_page("Old", {})));
  codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
  // Limits the crawl to a single page, so the later lookup of the page by scan id has one row to
  // find.
  settings.crawl_url_list = {server.url("site.localhost", "/a")};
  const std::string project_id = make_project(server.url("site.localhost", "/"), settings);
  crawler::CrawlApp app;
  const crawler::CrawlRunContext full = make_scan(project_id);
  crawler::run_crawl(app, pool(), full);
  ASSERT_EQ(scan_column(full.scan_id, "status"), "completed");
  const std::string page = text("SELECT id AS v FROM urls WHERE scan_id = ?", full.scan_id).value_or("");

  // Swapped in only after the full crawl has finished, so that crawl was quick and stored the
  // title "Old".
  server.route("site.localhost", "/a", slow);
  RecordingLauncher recorder;
  const auto started =
      expect_ok(create_selected_recrawl(pool(), project_id, full.scan_id, {page}, recorder.launcher()));
  ASSERT_EQ(recorder.launched().size(), 1u);
  // The full crawl made the first request for the page. A count of two therefore means that the
  // recrawl's own fetch has reached the server.
  std::thread pauser([&] {
    while (server.count("site.localhost", "/a") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    expect_ok(pause_crawl(pool(), project_id));
  });
  // Runs the recorded context on this thread and returns once the crawl has stopped for the pause.
  crawler::run_crawl(app, pool(), recorder.launched().front());
  pauser.join();
  ASSERT_EQ(scan_column(started.scan_id, "status"), "paused");
  // The crawl task has cleared the request, so the pause is acknowledged and no task is left to
  // end the recrawl's rows.
  ASSERT_EQ(scan_column(started.scan_id, "control_action"), std::nullopt);

  // Its task has ended: the cancel ends the task rows itself.
  auto reply = expect_ok(cancel_crawl(pool(), project_id));
  EXPECT_EQ(reply.scan_id, started.scan_id);
  const auto task = expect_ok(pool().fetch_one(
      "SELECT status, error, finished_at, updated_at FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?",
      {started.scan_id}));
  // The scan becomes cancelled while its recrawl task counts as failed, with the reason in the
  // error text.
  EXPECT_EQ(expect_ok(task.text("status")), "failed");
  EXPECT_EQ(expect_ok(task.opt_text("error")), "Selected URL recrawl was cancelled.");
  EXPECT_EQ(expect_ok(task.opt_text("finished_at")), scan_column(started.scan_id, "finished_at"));
  const auto url = expect_ok(pool().fetch_one(
      "SELECT status, error FROM selected_url_recrawl_task_urls WHERE source_url_id = ?", {page}));
  EXPECT_EQ(expect_ok(url.text("status")), "failed");
  EXPECT_EQ(expect_ok(url.opt_text("error")), "Selected URL recrawl was cancelled.");
  // Cancelling it as the active scan makes it the project's last scan; the source is untouched.
  EXPECT_EQ(project_column(project_id, "last_scan_id"), started.scan_id);
  // The interrupted fetch would have brought the title "Slow"; the source page must keep what the
  // full crawl stored.
  EXPECT_EQ(text("SELECT title AS v FROM urls WHERE id = ?", page), "Old");
  server.stop();
}

// A cancel ends a recrawl's task rows at once, also while its crawl task still works: a program
// that stops before the task's next control check leaves no task running. The task's own cancel
// finds them ended and keeps them so.
TEST_F(ControlTest, CancellingASelectedRecrawlWhoseTaskStillRunsEndsItsRows) {
  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string> action;
  };
  // The two states in which a crawl task can still be at work: the scan is running, or its pause
  // has not been acknowledged.
  const Case cases[] = {{"running", "running", std::nullopt}, {"pause not carried out", "paused", "pause"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project_id = project();
    const std::string source = scan(project_id, kT1, "completed");
    const std::string page = page_row(source, "https://example.com/a");
    RecordingLauncher recorder;
    const auto started =
        expect_ok(create_selected_recrawl(pool(), project_id, source, {page}, recorder.launcher()));
    // Forces the state on the recrawl's scan by hand. The launcher only records, so no task
    // competes for these rows.
    expect_ok(pool().execute("UPDATE scans SET status = ?, control_action = ? WHERE id = ?",
                             {c.status, c.action, started.scan_id}));
    frontier_row(started.scan_id, "https://example.com/a", "in_progress");
    EXPECT_EQ(expect_ok(cancel_crawl(pool(), project_id)).scan_id, started.scan_id);
    EXPECT_EQ(scan_column(started.scan_id, "status"), "cancelled");
    EXPECT_EQ(
        text("SELECT status AS v FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", started.scan_id),
        "failed");
    EXPECT_EQ(
        text("SELECT error AS v FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", started.scan_id),
        std::string(kSelectedRecrawlCancelled));
    EXPECT_EQ(text("SELECT status AS v FROM selected_url_recrawl_task_urls WHERE source_url_id = ?", page),
              "failed");
    EXPECT_EQ(frontier_states(started.scan_id), (std::vector<std::string>{"https://example.com/a=queued"}));
    // page_row stored no title, so a value here would mean that the cancelled recrawl had written
    // to the source page.
    EXPECT_EQ(text("SELECT title AS v FROM urls WHERE id = ?", page), std::nullopt);
  }
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
