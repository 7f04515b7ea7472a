// A selected-URL recrawl whose merge into its source scan the program's exit cut off, and what the
// next start-up (the recovery, then the application's step) makes of it: merged again from the
// recrawl's own scan whether the exit came before the merge's pages were committed or after, or,
// when it cannot be merged, its task failed with the reason the project's record shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/crawl_commands.hpp"
#include "base/runtime.hpp"
#include "commands/crawl/recrawl.hpp"
#include "commands/projects/settings.hpp"
#include "crawl_commands_test_support.hpp"
#include "crawler/recrawl_merge.hpp"
#include "crawler/run.hpp"
#include "site_server.hpp"
#include "storage/recovery.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using fixtures::Page;

class UnmergedRecrawlTest : public testing::CrawlCommandsTest {
 protected:
  void SetUp() override {
    CrawlCommandsTest::SetUp();
    ASSERT_TRUE(server_.start());
    app_.analyze_scan = analyzer::crawl_analysis_step;
    app_.request_timeout = std::chrono::seconds(5);
  }
  void TearDown() override {
    server_.stop();
    CrawlCommandsTest::TearDown();
  }

  void route_pages(const std::string& title_prefix, bool numbered) {
    for (int i = 0; i < kPages; ++i) {
      const std::string title = numbered ? title_prefix + " " + std::to_string(i) : title_prefix;
      server_.route("site.localhost", "/p" + std::to_string(i), Page::html(fixtures::html_page(title, {})));
    }
  }
  std::string page_url(int i) { return server_.url("site.localhost", "/p" + std::to_string(i)); }
  // A column of page /p<i> in the source scan.
  std::optional<std::string> page_column(const std::string& column, int i) {
    auto row = expect_ok(
        pool().fetch_one("SELECT " + column + " AS v FROM urls WHERE scan_id = ? AND normalized_url = ?",
                         {source_, page_url(i)}));
    return expect_ok(row.opt_text("v"));
  }

  // A completed full scan of the pages titled "Old <i>", then a recrawl of every page, now all
  // titled alike, whose crawl completed and whose merge never ran: what an exit during the merge,
  // before its commit, leaves behind.
  void crawl_then_recrawl_without_merge() {
    route_pages("Old", true);
    codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
    for (int i = 0; i < kPages; ++i) settings.crawl_url_list.push_back(page_url(i));
    project_id_ = make_project(server_.url("site.localhost", "/"), settings);
    const crawler::CrawlRunContext full = make_scan(project_id_);
    crawler::run_crawl(app_, pool(), full);
    ASSERT_EQ(scan_column(full.scan_id, "status"), "completed");
    source_ = full.scan_id;

    route_pages("One title", false);
    std::vector<std::string> ids;
    for (int i = 0; i < kPages; ++i) ids.push_back(page_column("id", i).value_or(""));
    RecordingLauncher recorder;
    ASSERT_EQ(
        expect_ok(create_selected_recrawl(pool(), project_id_, source_, ids, recorder.launcher())).status,
        "running");
    ASSERT_EQ(recorder.launched().size(), 1u);
    recrawl_ = recorder.launched().front();
    ASSERT_EQ(expect_ok(crawler::run_crawl_inner(app_, pool(), recrawl_)), crawler::RunEnd::completed);
  }

  // The start-up: the database's recovery, then the application's step, whose merges are waited for.
  void start_up() {
    expect_ok(storage::recover_interrupted_crawls(pool()));
    app::finish_unmerged_recrawls(pool());
    base::runtime().wait_for_detached();
  }

  std::vector<std::string> source_titles() {
    std::vector<std::string> titles;
    for (int i = 0; i < kPages; ++i) titles.push_back(page_column("title", i).value_or("NULL"));
    return titles;
  }
  std::int64_t duplicate_titles() {
    return number("SELECT COUNT(*) AS v FROM issues WHERE scan_id = ? AND issue_type = 'duplicate_title'",
                  source_);
  }
  std::optional<std::string> task_column(const std::string& column) {
    return text("SELECT " + column + " AS v FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?",
                recrawl_.scan_id);
  }
  // How many of the task's URLs are in `status` ("completed" or "failed").
  std::int64_t task_urls(const std::string& status) {
    auto row = expect_ok(pool().fetch_one(
        "SELECT COUNT(*) AS v FROM selected_url_recrawl_task_urls WHERE status = ? AND task_id = "
        "(SELECT id FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?)",
        {status, recrawl_.scan_id}));
    return expect_ok(row.i64("v"));
  }
  std::optional<std::string> recrawl_error_shown() {
    return expect_ok(projects::load_project_with_settings(pool(), project_id_)).project.last_recrawl_error;
  }

  static constexpr int kPages = 4;
  fixtures::SiteServer server_;
  crawler::CrawlApp app_;
  std::string project_id_;
  std::string source_;
  crawler::CrawlRunContext recrawl_;
};

TEST_F(UnmergedRecrawlTest, AMergeCutOffBeforeItsCommitIsMergedAgainAtStartUp) {
  crawl_then_recrawl_without_merge();
  ASSERT_EQ(source_titles()[0], "Old 0");
  ASSERT_EQ(task_column("status"), "running");
  ASSERT_EQ(expect_ok(find_unmerged_recrawls(pool())), (std::vector<std::string>{recrawl_.scan_id}));

  start_up();

  EXPECT_EQ(source_titles(), std::vector<std::string>(kPages, "One title"));
  EXPECT_EQ(task_column("status"), "completed");
  EXPECT_EQ(task_column("error"), std::nullopt);
  EXPECT_EQ(task_urls("completed"), kPages);
  // The source scan is analysed with its new pages: every page now shares its title.
  EXPECT_EQ(duplicate_titles(), kPages);
  EXPECT_EQ(scan_column(recrawl_.scan_id, "status"), "completed");
  EXPECT_EQ(project_column(project_id_, "last_scan_id"), source_);
  EXPECT_EQ(project_column(project_id_, "last_scan_status"), "completed");
  EXPECT_EQ(recrawl_error_shown(), std::nullopt);
  EXPECT_EQ(number("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", source_), kPages);
  // Nothing is left for the next start-up.
  EXPECT_TRUE(expect_ok(find_unmerged_recrawls(pool())).empty());
}

TEST_F(UnmergedRecrawlTest, AMergeCutOffAfterItsCommitEndsAtStartUpWithItsPagesOnce) {
  crawl_then_recrawl_without_merge();
  // The pages are committed into the source scan; the analysis after them never ends.
  crawler::CrawlApp cut_off = app_;
  cut_off.analyze_scan = [](storage::DatabasePool&, std::string_view, std::stop_token) -> Result<void> {
    return fail("the program stopped here");
  };
  ASSERT_FALSE(crawler::merge_selected_recrawl_scan(cut_off, pool(), recrawl_).ok());
  ASSERT_EQ(source_titles()[0], "One title");
  ASSERT_EQ(task_urls("completed"), kPages);
  ASSERT_EQ(task_column("status"), "running");
  ASSERT_EQ(duplicate_titles(), 0);
  const std::int64_t links = number("SELECT COUNT(*) AS v FROM links WHERE scan_id = ?", source_);

  start_up();

  EXPECT_EQ(source_titles(), std::vector<std::string>(kPages, "One title"));
  EXPECT_EQ(task_column("status"), "completed");
  EXPECT_EQ(duplicate_titles(), kPages);
  // Merged twice, each page and child row is there once.
  EXPECT_EQ(number("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", source_), kPages);
  EXPECT_EQ(number("SELECT COUNT(*) AS v FROM links WHERE scan_id = ?", source_), links);
  EXPECT_EQ(
      number("SELECT COUNT(*) - COUNT(DISTINCT issue_type || url_id) AS v FROM issues WHERE scan_id = ? AND "
             "issue_type = 'duplicate_title'",
             source_),
      0);
}

TEST_F(UnmergedRecrawlTest, AMergeThatCannotBeDoneFailsItsTaskWithTheReasonTheProjectShows) {
  crawl_then_recrawl_without_merge();
  // Nothing of the recrawl's pages is left to merge.
  expect_ok(pool().execute("DELETE FROM urls WHERE scan_id = ?", {recrawl_.scan_id}));

  start_up();

  const std::string why = "Selected URL recrawl finished without refreshed URL rows.";
  EXPECT_EQ(task_column("status"), "failed");
  EXPECT_EQ(task_column("error"), why);
  EXPECT_TRUE(task_column("finished_at").has_value());
  EXPECT_EQ(task_urls("failed"), kPages);
  EXPECT_EQ(scan_column(recrawl_.scan_id, "status"), "failed");
  EXPECT_EQ(scan_column(recrawl_.scan_id, "error"), why);
  EXPECT_EQ(source_titles()[0], "Old 0");
  EXPECT_EQ(recrawl_error_shown(), why);
  EXPECT_EQ(project_column(project_id_, "last_scan_id"), source_);
  EXPECT_EQ(project_column(project_id_, "last_scan_status"), "completed");
  // A resume says there is nothing to resume, and starts nothing.
  RecordingLauncher recorder;
  auto resumed = resume_crawl(pool(), project_id_, recorder.launcher());
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error(), "No paused or failed scan found for this project.");
  EXPECT_TRUE(recorder.launched().empty());
  EXPECT_TRUE(expect_ok(find_unmerged_recrawls(pool())).empty());

  // A later recrawl that merges takes the failure off the project.
  route_pages("Newer", true);
  const std::vector<std::string> ids = {page_column("id", 0).value_or("")};
  RecordingLauncher again;
  expect_ok(create_selected_recrawl(pool(), project_id_, source_, ids, again.launcher()));
  ASSERT_EQ(again.launched().size(), 1u);
  crawler::run_crawl(app_, pool(), again.launched().front());
  EXPECT_EQ(source_titles()[0], "Newer 0");
  EXPECT_EQ(recrawl_error_shown(), std::nullopt);
}

// A recrawl that a pause made the project's last scan, resumed, whose merge fails (robots.txt now
// keeps every selected page out, so nothing was refreshed): the project goes back to its source
// scan, which shows why, and there is nothing to resume.
TEST_F(UnmergedRecrawlTest, ARecrawlWhoseMergeFailsHandsItsProjectBackToItsSourceScan) {
  route_pages("Old", true);
  codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
  settings.crawl_url_list = {page_url(0)};
  project_id_ = make_project(server_.url("site.localhost", "/"), settings);
  const crawler::CrawlRunContext full = make_scan(project_id_);
  crawler::run_crawl(app_, pool(), full);
  source_ = full.scan_id;
  expect_ok(
      pool().execute("UPDATE crawl_settings SET respect_robots_txt = 1 WHERE project_id = ?", {project_id_}));
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow: /\n", "text/plain"));
  RecordingLauncher recorder;
  expect_ok(create_selected_recrawl(pool(), project_id_, source_, {page_column("id", 0).value_or("")},
                                    recorder.launcher()));
  ASSERT_EQ(recorder.launched().size(), 1u);
  recrawl_ = recorder.launched().front();
  // As a pause of it does, the recrawl is the project's last scan.
  expect_ok(pool().execute("UPDATE projects SET last_scan_id = ?, last_scan_status = 'running' WHERE id = ?",
                           {recrawl_.scan_id, project_id_}));

  crawler::run_crawl(app_, pool(), recrawl_);

  const std::string why = "Selected URL recrawl finished without refreshed URL rows.";
  EXPECT_EQ(scan_column(recrawl_.scan_id, "status"), "failed");
  EXPECT_EQ(task_column("status"), "failed");
  EXPECT_EQ(task_column("error"), why);
  EXPECT_EQ(project_column(project_id_, "last_scan_id"), source_);
  EXPECT_EQ(project_column(project_id_, "last_scan_status"), "completed");
  EXPECT_EQ(recrawl_error_shown(), why);
  EXPECT_EQ(page_column("title", 0), "Old 0");
  RecordingLauncher resumer;
  EXPECT_FALSE(resume_crawl(pool(), project_id_, resumer.launcher()).ok());
  EXPECT_TRUE(resumer.launched().empty());
}

// A recrawl that the user cancelled shows no failure on its project: nothing went wrong.
TEST_F(UnmergedRecrawlTest, ACancelledRecrawlIsNoFailureOfTheProject) {
  route_pages("Old", true);
  codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
  settings.crawl_url_list = {page_url(0)};
  project_id_ = make_project(server_.url("site.localhost", "/"), settings);
  const crawler::CrawlRunContext full = make_scan(project_id_);
  crawler::run_crawl(app_, pool(), full);
  source_ = full.scan_id;
  const std::string id = text("SELECT id AS v FROM urls WHERE scan_id = ?", source_).value_or("");
  RecordingLauncher recorder;
  expect_ok(create_selected_recrawl(pool(), project_id_, source_, {id}, recorder.launcher()));
  expect_ok(cancel_crawl(pool(), project_id_));
  EXPECT_EQ(text("SELECT status AS v FROM selected_url_recrawl_tasks WHERE source_scan_id = ?", source_),
            "failed");
  EXPECT_EQ(recrawl_error_shown(), std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
