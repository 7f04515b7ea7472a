// The crawl control commands through the dispatcher, as the interface calls them: a crawl of the
// fixture site paused, resumed and completed; a cancelled crawl; argument errors; the replies of
// the diagnostics and log commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/dispatcher.hpp"
#include "base/runtime.hpp"
#include "crawl_commands_test_support.hpp"
#include "site_server.hpp"

namespace veldcrawl::commands::crawl {
namespace {

using fixtures::Page;
using fixtures::SiteServer;
using testing::CrawlCommandsTest;
using testing::expect_ok;
using namespace std::chrono_literals;

class CommandLayerTest : public CrawlCommandsTest {
 protected:
  void SetUp() override {
    CrawlCommandsTest::SetUp();
    ASSERT_TRUE(server_.start());
    state_.pool = pool();
  }
  void TearDown() override {
    // Every crawl task this test started ends before its database goes.
    base::runtime().wait_for_detached();
    server_.stop();
    state_.pool.reset();
    CrawlCommandsTest::TearDown();
  }

  app::InvokeAnswer invoke(const std::string& command, codecs::Json args) {
    auto [resolver, answered] = app::waiting_resolver();
    app::InvokeCall call;
    call.command = command;
    call.window_label = "main";
    call.args = std::move(args);
    call.resolver = resolver;
    EXPECT_TRUE(app::dispatch_command(std::move(call), state_));
    EXPECT_EQ(answered.wait_for(60s), std::future_status::ready);
    return answered.get();
  }
  codecs::Json reply(const std::string& command, codecs::Json args) {
    const app::InvokeAnswer answer = invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << answer.body;
    return answer.ok ? expect_ok(codecs::read_json(answer.body)) : codecs::Json();
  }

  // A project on the fixture site whose crawl visits a list of `pages` slow pages: slow enough
  // that the crawl outlasts its first write group (1 s), so its first pages are visible to a
  // reader while it runs. The pages from `held_from` on are not answered until release_pages,
  // so that the crawl is still running when the test stops it, however busy the machine.
  std::string site_project(int pages, int held_from) {
    codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
    route_pages(0, held_from, 150ms);
    route_pages(held_from, pages, 600s);
    for (int i = 0; i < pages; ++i) {
      settings.crawl_url_list.push_back(server_.url("site.localhost", "/p" + std::to_string(i)));
    }
    settings.concurrency = 2;
    return make_project(server_.url("site.localhost", "/"), settings);
  }

  void route_pages(int from, int to, std::chrono::milliseconds delay) {
    for (int i = from; i < to; ++i) {
      Page page = Page::html(fixtures::html_page("Page " + std::to_string(i), {}));
      page.delay = delay;
      server_.route("site.localhost", "/p" + std::to_string(i), page);
    }
  }
  void release_pages(int from, int to) { route_pages(from, to, 150ms); }

  // Waits until `sql` (one bound scan id, one value "v") reads `expected`.
  bool wait_for(const std::string& sql, const std::string& scan_id, std::int64_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (number(sql, scan_id) == expected) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "scan " << scan_id << " status " << scan_column(scan_id, "status").value_or("-")
                  << " error " << scan_column(scan_id, "error").value_or("-") << " log "
                  << log_messages().size();
    return false;
  }

  SiteServer server_;
  app::ManagedState state_;
};

TEST_F(CommandLayerTest, ACrawlPausedAndResumedCompletesWithEveryPageOnce) {
  constexpr int kPages = 30;
  constexpr int kHeldFrom = 10;
  const std::string project_id = site_project(kPages, kHeldFrom);
  const codecs::Json args = {{"projectId", project_id}};
  const codecs::Json started = reply("start_crawl", args);
  ASSERT_EQ(started["status"], "running");
  const std::string scan_id = started["scanId"];

  ASSERT_TRUE(wait_for("SELECT COUNT(*) >= 4 AS v FROM urls WHERE scan_id = ?", scan_id, 1));
  const codecs::Json paused = reply("pause_crawl", args);
  EXPECT_EQ(paused, codecs::Json({{"scanId", scan_id}, {"status", "paused"}}));
  // The task stops at its next control check and clears the request.
  ASSERT_TRUE(wait_for("SELECT status = 'paused' AND control_action IS NULL AS v FROM scans WHERE id = ?",
                       scan_id, 1));
  base::runtime().wait_for_detached();
  const std::int64_t stored = number("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", scan_id);
  EXPECT_LT(stored, kPages);
  EXPECT_EQ(
      number("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'in_progress'", scan_id),
      0);

  const auto before_resume = expect_ok(storage::column_texts(
      expect_ok(pool().fetch_all("SELECT normalized_url FROM urls WHERE scan_id = ?", {scan_id})),
      "normalized_url"));
  EXPECT_EQ(static_cast<std::int64_t>(before_resume.size()), stored);
  release_pages(kHeldFrom, kPages);
  const codecs::Json resumed = reply("resume_crawl", args);
  EXPECT_EQ(resumed, codecs::Json({{"scanId", scan_id}, {"status", "running"}}));
  base::runtime().wait_for_detached();
  EXPECT_EQ(scan_column(scan_id, "status"), "completed");
  EXPECT_EQ(number("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", scan_id), kPages);
  // A page stored before the pause is not fetched again; one in flight at the pause may be.
  for (const std::string& url : before_resume) {
    EXPECT_EQ(server_.count("site.localhost", url.substr(url.rfind('/'))), 1u) << url;
  }
  for (int i = 0; i < kPages; ++i)
    EXPECT_GE(server_.count("site.localhost", "/p" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(project_column(project_id, "last_scan_status"), "completed");
}

TEST_F(CommandLayerTest, ACancelledCrawlStopsAndCannotBeResumed) {
  const std::string project_id = site_project(30, 10);
  const codecs::Json args = {{"projectId", project_id}};
  const std::string scan_id = reply("start_crawl", args)["scanId"];
  ASSERT_TRUE(wait_for("SELECT COUNT(*) >= 2 AS v FROM urls WHERE scan_id = ?", scan_id, 1));
  EXPECT_EQ(reply("cancel_crawl", args), codecs::Json({{"scanId", scan_id}, {"status", "cancelled"}}));
  base::runtime().wait_for_detached();
  EXPECT_EQ(scan_column(scan_id, "status"), "cancelled");
  EXPECT_LT(number("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", scan_id), 30);
  const app::InvokeAnswer again = invoke("resume_crawl", args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "No paused or failed scan found for this project.");
  EXPECT_EQ(reply("stop_crawl", args), codecs::Json({{"scanId", ""}, {"status", "cancelled"}}));
}

// The summary of a newer scan is compared with the scan before it and kept in the process; a
// selected recrawl merged into that older scan rewrites its page rows in place, and the next
// summary in the same process shows the change.
TEST_F(CommandLayerTest, ARecrawlMergedIntoThePreviousScanShowsInTheKeptComparison) {
  codecs::CrawlSettingsInput settings = crawler::testing::crawl_settings();
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Before", {})));
  const std::string project_id = make_project(server_.url("site.localhost", "/"), settings);
  const codecs::Json args = {{"projectId", project_id}};
  const std::string older = reply("start_crawl", args)["scanId"];
  base::runtime().wait_for_detached();
  ASSERT_EQ(scan_column(older, "status"), "completed");
  const std::string newer = reply("start_crawl", args)["scanId"];
  base::runtime().wait_for_detached();
  ASSERT_EQ(scan_column(newer, "status"), "completed");

  const auto url_changes = [&] {
    const codecs::Json summary = reply("get_scan_summary", args);
    EXPECT_EQ(summary["id"], newer);
    EXPECT_EQ(summary["scanComparison"]["previousScanId"], older);
    return summary["scanComparison"]["urlChanges"];
  };
  // Without the newer scan's stored figures the summary is computed and kept in the process, as
  // when the interface polls it at the crawl's end before those figures are stored.
  expect_ok(pool().execute("DELETE FROM scan_figures WHERE scan_id = ?", {newer}));
  const codecs::Json unchanged = url_changes();
  EXPECT_EQ(unchanged["matchedUrls"], 1);
  EXPECT_EQ(unchanged["changedUrls"], 0);
  EXPECT_EQ(unchanged["titleChanges"], 0);

  server_.route("site.localhost", "/", Page::html(fixtures::html_page("After", {})));
  const auto page_id = text("SELECT id AS v FROM urls WHERE scan_id = ?", older);
  ASSERT_TRUE(page_id.has_value());
  const codecs::Json recrawl =
      reply("recrawl_selected_urls", {{"projectId", project_id}, {"scanId", older}, {"urlIds", {*page_id}}});
  ASSERT_TRUE(recrawl.contains("scanId")) << recrawl.dump();
  base::runtime().wait_for_detached();
  ASSERT_EQ(text("SELECT title AS v FROM urls WHERE id = ?", *page_id), "After");

  const codecs::Json changed = url_changes();
  EXPECT_EQ(changed["matchedUrls"], 1);
  EXPECT_EQ(changed["changedUrls"], 1);
  EXPECT_EQ(changed["titleChanges"], 1);
}

TEST_F(CommandLayerTest, ArgumentErrorsAreAnsweredBeforeTheBodyRunsOrLogs) {
  struct Case {
    const char* command;
    codecs::Json args;
  };
  const Case cases[] = {
      {"pause_crawl", codecs::Json::object()},
      {"resume_crawl", {{"projectId", 7}}},
      {"stop_crawl", {{"project_id", "p"}}},
      {"cancel_crawl", codecs::Json::object()},
      {"recrawl_selected_urls", {{"projectId", "p"}, {"scanId", "s"}}},
      {"recrawl_selected_urls", {{"projectId", "p"}, {"scanId", "s"}, {"urlIds", {"a", 1}}}},
      {"get_crawl_diagnostics", codecs::Json::object()},
      {"write_crawl_log", {{"message", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const app::InvokeAnswer answer = invoke(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body.rfind("invalid args `", 0), 0u) << answer.body;
  }
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(CommandLayerTest, RepliesOfTheSmallerCommands) {
  const std::string project_id = project();
  EXPECT_EQ(reply("pause_crawl", {{"projectId", project_id}}),
            codecs::Json({{"scanId", ""}, {"status", "paused"}}));
  const app::InvokeAnswer nothing =
      invoke("recrawl_selected_urls",
             {{"projectId", project_id}, {"scanId", "s"}, {"urlIds", codecs::Json::array()}});
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.body, "Select at least one URL to recrawl.");
  EXPECT_EQ(reply("get_crawl_diagnostics", {{"scanId", "none"}}), codecs::Json::array());
  EXPECT_EQ(reply("write_crawl_log", {{"message", "hello"}}), codecs::Json(nullptr));
  EXPECT_EQ(log_messages().back(), "frontend hello");
  // The reply stays null when the log cannot be written.
  std::filesystem::remove_all(crawl_log_file().parent_path());
  { std::ofstream(crawl_log_file().parent_path()) << "not a folder"; }
  EXPECT_EQ(reply("write_crawl_log", {{"message", "lost"}}), codecs::Json(nullptr));
}

}  // namespace
}  // namespace veldcrawl::commands::crawl
