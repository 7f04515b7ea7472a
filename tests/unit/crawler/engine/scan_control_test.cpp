#include "crawler/scan_control.hpp"

#include <gtest/gtest.h>

#include "crawler/frontier.hpp"
#include "engine_test_support.hpp"

namespace veldcrawl::crawler {
namespace {

using testing::EngineDatabaseTest;
using testing::EventRecorder;
using testing::expect_ok;

TEST(DecideScanControl, TableOfRows) {
  struct Case {
    std::optional<std::string_view> status;
    std::optional<std::string_view> action;
    ScanControlDecision expected;
  };
  const std::vector<Case> cases = {
      {"running", std::nullopt, ScanControlDecision::proceed},
      {"running", "cancel", ScanControlDecision::cancel},
      {"running", "pause", ScanControlDecision::pause},
      {"running", "Pause", ScanControlDecision::proceed},
      {"paused", std::nullopt, ScanControlDecision::pause},
      {"failed", std::nullopt, ScanControlDecision::cancel},
      {"completed", std::nullopt, ScanControlDecision::cancel},
      {"cancelled", "pause", ScanControlDecision::pause},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_scan_control(c.status, c.action), c.expected)
        << c.status.value_or("-") << " / " << c.action.value_or("-");
  }
}

class ScanControlTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    project_id_ = make_project("https://site.localhost/");
    context_ = make_scan(project_id_);
    app_.events = recorder_.sink();
    app_.analyze_scan = analyzer::crawl_analysis_step;
  }
  std::string scan_text(const std::string& column) {
    auto row =
        expect_ok(pool().fetch_one("SELECT " + column + " AS v FROM scans WHERE id = ?", {context_.scan_id}));
    return expect_ok(row.opt_text("v")).value_or("NULL");
  }
  std::string project_text(const std::string& column) {
    auto row =
        expect_ok(pool().fetch_one("SELECT " + column + " AS v FROM projects WHERE id = ?", {project_id_}));
    return expect_ok(row.opt_text("v")).value_or("NULL");
  }

  std::string project_id_;
  CrawlRunContext context_;
  CrawlApp app_;
  EventRecorder recorder_;
};

TEST_F(ScanControlTest, CountersTakeTheFrontierCountWhenLarger) {
  for (int i = 0; i < 3; ++i) {
    const std::string url = "https://site.localhost/" + std::to_string(i);
    expect_ok(insert_frontier_entry(pool(), context_.scan_id, url, url, 0, std::nullopt));
  }
  expect_ok(
      update_scan_progress(pool(), context_.scan_id, ScanCounters{2, 1, 1}, "https://site.localhost/0"));
  EXPECT_EQ(expect_ok(read_scan_counters(pool(), context_.scan_id)), (ScanCounters{3, 1, 1}));
  EXPECT_EQ(scan_text("current_url"), "https://site.localhost/0");
  expect_ok(update_scan_progress(pool(), context_.scan_id, ScanCounters{9, 1, 1}, std::nullopt));
  EXPECT_EQ(expect_ok(read_scan_counters(pool(), context_.scan_id)), (ScanCounters{9, 1, 1}));
  EXPECT_EQ(scan_text("current_url"), "NULL");
}

TEST_F(ScanControlTest, PauseRequeuesStoresAndAnnounces) {
  const std::string url = "https://site.localhost/x";
  expect_ok(insert_frontier_entry(pool(), context_.scan_id, url, url, 0, std::nullopt));
  ASSERT_EQ(expect_ok(claim_frontier_batch(pool(), context_.scan_id, 5)).size(), 1u);
  expect_ok(pool().execute("UPDATE scans SET control_action = 'pause' WHERE id = ?", {context_.scan_id}));

  CrawlStore store(pool());
  SkipReasonTally tally;
  AnalysisCheckpoint checkpoint;
  EXPECT_EQ(expect_ok(apply_scan_control(app_, store, context_, tally, checkpoint)), ScanControlDecision::pause);
  EXPECT_EQ(scan_text("status"), "paused");
  EXPECT_EQ(scan_text("control_action"), "NULL");
  EXPECT_EQ(scan_text("phase"), "idle");
  EXPECT_EQ(scan_text("finished_at"), "NULL");
  EXPECT_EQ(project_text("last_scan_status"), "paused");
  auto state =
      expect_ok(pool().fetch_one("SELECT state FROM crawl_frontier WHERE scan_id = ?", {context_.scan_id}));
  EXPECT_EQ(expect_ok(state.text("state")), "queued");
  EXPECT_EQ(recorder_.names(), (std::vector<std::string>{"crawl:analysis_updated", "crawl:paused"}));
  EXPECT_EQ(recorder_.events()[0].payload["phase"], "crawling");
  EXPECT_EQ(recorder_.events()[1].payload["totalDiscovered"], 1);
  EXPECT_TRUE(recorder_.events()[1].payload["currentUrl"].is_null());
}

TEST_F(ScanControlTest, CancelFinishesTheScanButNotARecrawlsProject) {
  expect_ok(pool().execute("UPDATE scans SET status = 'cancelled' WHERE id = ?", {context_.scan_id}));
  CrawlStore store(pool());
  SkipReasonTally tally;
  AnalysisCheckpoint checkpoint;
  EXPECT_EQ(expect_ok(apply_scan_control(app_, store, context_, tally, checkpoint)), ScanControlDecision::cancel);
  EXPECT_EQ(scan_text("status"), "cancelled");
  EXPECT_NE(scan_text("finished_at"), "NULL");
  EXPECT_EQ(project_text("last_scan_status"), "cancelled");
  EXPECT_EQ(recorder_.names().back(), "crawl:cancelled");

  // A selected-URL recrawl never becomes the project's last scan.
  CrawlRunContext recrawl = make_scan(project_id_);
  recrawl.scan_kind = std::string(kScanKindSelectedRecrawl);
  expect_ok(pool().execute("UPDATE scans SET control_action = 'cancel' WHERE id = ?", {recrawl.scan_id}));
  const std::string before = project_text("last_scan_id");
  EXPECT_EQ(expect_ok(apply_scan_control(app_, store, recrawl, tally, checkpoint)), ScanControlDecision::cancel);
  EXPECT_EQ(project_text("last_scan_id"), before);
}

TEST_F(ScanControlTest, RunningScanGoesOn) {
  CrawlStore store(pool());
  SkipReasonTally tally;
  AnalysisCheckpoint checkpoint;
  EXPECT_EQ(expect_ok(apply_scan_control(app_, store, context_, tally, checkpoint)), ScanControlDecision::proceed);
  EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(ScanControlTest, DiagnosticsReplaceTheScansRows) {
  SkipReasonTally tally;
  for (int i = 0; i < 7; ++i)
    record_skip_reason(tally, "depth_limit", "https://site.localhost/\"q\\" + std::to_string(i));
  record_skip_reason(tally, "non_http_scheme", "");
  expect_ok(write_crawl_diagnostics(pool(), context_.scan_id, tally));
  auto rows = expect_ok(pool().fetch_all(
      "SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ? ORDER BY reason",
      {context_.scan_id}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(expect_ok(rows[0].i64("count")), 7);
  const auto samples = codecs::Json::parse(expect_ok(rows[0].text("sample_urls")));
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0], "https://site.localhost/\"q\\0");
  EXPECT_EQ(expect_ok(rows[1].text("sample_urls")), "[]");
  expect_ok(write_crawl_diagnostics(pool(), context_.scan_id, SkipReasonTally{}));
  EXPECT_TRUE(expect_ok(pool().fetch_all("SELECT reason FROM crawl_diagnostics WHERE scan_id = ?",
                                         {context_.scan_id}))
                  .empty());
}

TEST_F(ScanControlTest, StoredDiagnosticsReadBackAsTheTallyARunResumesFrom) {
  SkipReasonTally tally;
  for (int i = 0; i < 7; ++i) record_skip_reason(tally, "depth_limit", "https://site.localhost/\"q\\" + std::to_string(i));
  record_skip_reason(tally, "non_http_scheme", "");
  expect_ok(write_crawl_diagnostics(pool(), context_.scan_id, tally));
  EXPECT_EQ(expect_ok(read_crawl_diagnostics(pool(), context_.scan_id)), tally);

  // Samples that are not a list of texts cost the samples, not the count.
  expect_ok(pool().execute(
      "UPDATE crawl_diagnostics SET sample_urls = 'not json' WHERE scan_id = ? AND reason = 'depth_limit'",
      {context_.scan_id}));
  const SkipReasonTally damaged = expect_ok(read_crawl_diagnostics(pool(), context_.scan_id));
  EXPECT_EQ(damaged.at("depth_limit"), (SkipReasonEntry{7, {}}));
  EXPECT_TRUE(expect_ok(read_crawl_diagnostics(pool(), "another-scan")).empty());
}

TEST_F(ScanControlTest, DiagnosticsThatFailHalfWayKeepTheEarlierRowsWhole) {
  SkipReasonTally first;
  record_skip_reason(first, "depth_limit", "https://site.localhost/deep");
  record_skip_reason(first, "depth_limit", "https://site.localhost/deeper");
  expect_ok(write_crawl_diagnostics(pool(), context_.scan_id, first));
  // The second reason of the next tally cannot be stored, after its first one was.
  expect_ok(pool().execute_script(
      "CREATE TRIGGER refuse_reason BEFORE INSERT ON crawl_diagnostics WHEN NEW.reason = 'z_refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  SkipReasonTally next;
  record_skip_reason(next, "asset_url_skipped", "https://site.localhost/a.pdf");
  record_skip_reason(next, "z_refused", "");
  const auto written = write_crawl_diagnostics(pool(), context_.scan_id, next);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("refused"), std::string::npos) << written.error();

  auto rows = expect_ok(pool().fetch_all("SELECT reason, count FROM crawl_diagnostics WHERE scan_id = ?",
                                         {context_.scan_id}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(expect_ok(rows[0].text("reason")), "depth_limit");
  EXPECT_EQ(expect_ok(rows[0].i64("count")), 2);
  EXPECT_EQ(pool().writers_waiting(), 0u);
  // The gate was given back: the next write goes through.
  expect_ok(pool().execute_script("DROP TRIGGER refuse_reason"));
  expect_ok(write_crawl_diagnostics(pool(), context_.scan_id, next));
  EXPECT_EQ(expect_ok(pool().fetch_all("SELECT reason FROM crawl_diagnostics WHERE scan_id = ?",
                                       {context_.scan_id}))
                .size(),
            2u);
}

TEST(LiveCheckpoint, DueAfterTheIntervalWithNewPagesWhenTheNextOneFitsTheShareOfTheRun) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::now();
  // The last checkpoint analysed 5 pages, ended `at` after the run's start and took `took`; the
  // run's checkpoints took `spent` in all. Is one due with `crawled` pages stored, `now` after the
  // run's start?
  struct Case {
    std::chrono::steady_clock::duration at;
    std::chrono::steady_clock::duration took;
    std::chrono::steady_clock::duration spent;
    std::int64_t crawled;
    std::chrono::steady_clock::duration now;
    seconds interval;
    bool due;
  };
  const std::vector<Case> cases = {
      // Nothing analysed yet in the run: the interval, in whole seconds, and new pages.
      {seconds(0), seconds(0), seconds(0), 6, milliseconds(9900), seconds(10), false},
      {seconds(0), seconds(0), seconds(0), 6, seconds(10), seconds(10), true},
      {seconds(0), seconds(0), seconds(0), 5, seconds(60), seconds(10), false},
      // One of 1 s at 10 s: the next, 1.2 s for 6 pages, fits 5 % of the run from 44 s on.
      {seconds(10), seconds(1), seconds(1), 6, seconds(43), seconds(10), false},
      {seconds(10), seconds(1), seconds(1), 6, seconds(45), seconds(10), true},
      // Twice the pages, twice the time: 2 s more, from 60 s on.
      {seconds(10), seconds(1), seconds(1), 10, seconds(59), seconds(10), false},
      {seconds(10), seconds(1), seconds(1), 10, seconds(61), seconds(10), true},
      // What the run's earlier checkpoints took counts too (a stopped one's included).
      {seconds(10), seconds(1), seconds(4), 6, seconds(61), seconds(10), false},
      {seconds(10), seconds(1), seconds(4), 6, seconds(105), seconds(10), true},
      // A cheap checkpoint still waits for the interval after it.
      {seconds(100), milliseconds(10), milliseconds(10), 6, milliseconds(109900), seconds(10), false},
      {seconds(100), milliseconds(10), milliseconds(10), 6, seconds(110), seconds(10), true},
      // A shortened interval (tests) still waits for new pages and for the share.
      {seconds(0), seconds(0), seconds(0), 6, seconds(0), seconds(0), true},
      {seconds(0), seconds(0), seconds(0), 5, seconds(1), seconds(0), false},
      {seconds(1), milliseconds(100), milliseconds(100), 6, milliseconds(4300), seconds(0), false},
      {seconds(1), milliseconds(100), milliseconds(100), 6, milliseconds(4500), seconds(0), true},
  };
  for (const auto& c : cases) {
    const AnalysisCheckpoint checkpoint{5, start + c.at, c.took, start, c.spent};
    EXPECT_EQ(live_checkpoint_due(checkpoint, c.crawled, start + c.now, c.interval), c.due)
        << "took " << std::chrono::duration_cast<milliseconds>(c.took).count() << " ms of "
        << std::chrono::duration_cast<milliseconds>(c.spent).count() << " ms, " << c.crawled << " pages, "
        << std::chrono::duration_cast<milliseconds>(c.now).count() << " ms into the run, interval "
        << c.interval.count() << " s";
  }
}

TEST(LiveCheckpoint, AMadeCheckpointAddsItsTimeToTheRunsAndKeepsTheRunsStart) {
  const auto start = std::chrono::steady_clock::now();
  AnalysisCheckpoint checkpoint = AnalysisCheckpoint::at_start(3, start);
  EXPECT_EQ(checkpoint.crawled, 3);
  EXPECT_EQ(checkpoint.at, start);
  EXPECT_EQ(checkpoint.run_start, start);
  checkpoint.made(10, start + std::chrono::seconds(12), std::chrono::seconds(2));
  checkpoint.made(40, start + std::chrono::seconds(80), std::chrono::seconds(5));
  EXPECT_EQ(checkpoint.crawled, 40);
  EXPECT_EQ(checkpoint.at, start + std::chrono::seconds(80));
  EXPECT_EQ(checkpoint.took, std::chrono::seconds(5));
  EXPECT_EQ(checkpoint.spent, std::chrono::seconds(7));
  EXPECT_EQ(checkpoint.run_start, start);
}

}  // namespace
}  // namespace veldcrawl::crawler
