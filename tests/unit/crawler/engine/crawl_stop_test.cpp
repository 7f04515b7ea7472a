// How a crawl stops and what it leaves behind, through the real crawl task and the commands: a
// stopped selected-URL recrawl is never merged and a paused one resumes; a cancel during the final
// analysis stays a cancel and no second task starts beside the first; pause and cancel are honoured
// in the long steps; robots.txt is read per origin and an unavailable one closes its origin; the
// sitemap walk streams and stops at the URL limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "base/runtime.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/crawl/recrawl.hpp"
#include "crawler/crawl_tasks.hpp"
#include "crawler/parse_gate.hpp"
#include "crawler/recrawl_merge.hpp"
#include "crawler/run.hpp"
#include "crawler/scan_control.hpp"
#include "engine_test_support.hpp"
#include "raw_server.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;
using namespace std::chrono_literals;

class CrawlStopTest : public testing::SiteCrawlTest {
 protected:
  std::string page_path(int i) { return "/p" + std::to_string(i); }

  // Routes /p0 .. /p<count-1> titled `prefix` and the page's number.
  void route_pages(int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i)
      server_.route("site.localhost", page_path(i),
                    Page::html(fixtures::html_page(prefix + " " + std::to_string(i), {})));
  }

  // A completed scan of the pages /p0 .. /p<count-1>, titled "Old <i>".
  CrawlRunContext source_scan(int count, codecs::CrawlSettingsInput settings = testing::crawl_settings()) {
    route_pages(count, "Old");
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(url(page_path(i)));
    const CrawlRunContext context = scan(settings, list);
    EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
    return context;
  }

  // The ids of the source scan's page rows in page order.
  std::vector<std::string> page_ids(const CrawlRunContext& source, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(expect_ok(url_row(source, url(page_path(i))).text("id")));
    return ids;
  }

  // Launches through the command; the launched context is kept for the test to run.
  commands::crawl::CrawlLauncher keep_launch(std::optional<CrawlRunContext>& launched) {
    return [&launched](CrawlRunContext context) -> Result<void> {
      launched = std::move(context);
      return base::ok();
    };
  }

  CrawlRunContext start_recrawl(const CrawlRunContext& source, const std::vector<std::string>& ids) {
    std::optional<CrawlRunContext> launched;
    const auto reply = expect_ok(
        commands::crawl::create_selected_recrawl(pool(), project_id_, source.scan_id, ids, keep_launch(launched)));
    EXPECT_EQ(reply.status, "running");
    EXPECT_TRUE(launched.has_value());
    return launched.value_or(CrawlRunContext{});
  }

  std::string title_of(const CrawlRunContext& context, int i) {
    return expect_ok(url_row(context, url(page_path(i))).opt_text("title")).value_or("NULL");
  }
  std::optional<std::string> task_text(const CrawlRunContext& recrawl, const std::string& column) {
    auto row = expect_ok(pool().fetch_one(
        "SELECT " + column + " AS v FROM selected_url_recrawl_tasks WHERE temp_scan_id = ?", {recrawl.scan_id}));
    return expect_ok(row.opt_text("v"));
  }
  // "status: error" of each task URL, in page order.
  std::vector<std::string> task_urls(const CrawlRunContext& recrawl) {
    std::vector<std::string> out;
    for (const auto& row : expect_ok(pool().fetch_all(
             "SELECT tu.status, tu.error FROM selected_url_recrawl_task_urls tu INNER JOIN "
             "selected_url_recrawl_tasks t ON t.id = tu.task_id WHERE t.temp_scan_id = ? ORDER BY "
             "tu.normalized_url",
             {recrawl.scan_id}))) {
      out.push_back(expect_ok(row.text("status")) + ": " + expect_ok(row.opt_text("error")).value_or("-"));
    }
    return out;
  }
  std::optional<std::string> project_text(const std::string& column) {
    auto row =
        expect_ok(pool().fetch_one("SELECT " + column + " AS v FROM projects WHERE id = ?", {project_id_}));
    return expect_ok(row.opt_text("v"));
  }
  std::map<std::string, std::int64_t> diagnostics(const CrawlRunContext& context) {
    std::map<std::string, std::int64_t> out;
    for (const auto& row : expect_ok(pool().fetch_all(
             "SELECT reason, count FROM crawl_diagnostics WHERE scan_id = ?", {context.scan_id}))) {
      out[expect_ok(row.text("reason"))] = expect_ok(row.i64("count"));
    }
    return out;
  }
  std::int64_t pages(const CrawlRunContext& context) {
    return scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id);
  }
  // Runs `action` on its own thread once `target` of `host` has been requested.
  std::thread when_requested(std::string host, std::string target, std::function<void()> action) {
    return std::thread([this, host = std::move(host), target = std::move(target), action = std::move(action)] {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (server_.count(host, target) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      action();
    });
  }
  void pause_now() { expect_ok(commands::crawl::pause_crawl(pool(), project_id_)); }
  void cancel_now() { expect_ok(commands::crawl::cancel_crawl(pool(), project_id_)); }
  std::size_t count_events(const std::string& name) {
    const auto names = recorder_.names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
};

// --- a stopped selected-URL recrawl --------------------------------------------------------------

TEST_F(CrawlStopTest, ACancelledSelectedRecrawlFailsItsTaskAndRunningUrls) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext source = source_scan(4, settings);
  route_pages(4, "New");

  // Cancelled once two pages are stored in the recrawl's own scan: the cancel waits at the write
  // gate, which the crawl's open group gives it at the next page boundary.
  int stored = 0;
  std::optional<std::future<void>> cancelling;
  app_.after_page_stored = [&] {
    if (++stored != 2) return;
    cancelling = std::async(std::launch::async, [this] { cancel_now(); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool().writers_waiting() < 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const CrawlRunContext recrawl = start_recrawl(source, page_ids(source, 4));
  run_crawl(app_, pool(), recrawl);
  app_.after_page_stored = nullptr;
  ASSERT_TRUE(cancelling.has_value());
  cancelling->get();

  EXPECT_EQ(scan_text(recrawl, "status"), "cancelled");
  EXPECT_EQ(scan_text(recrawl, "error"), std::nullopt);
  EXPECT_EQ(pages(recrawl), 2);
  EXPECT_EQ(task_text(recrawl, "status"), "failed");
  EXPECT_EQ(task_text(recrawl, "error"), std::string(kSelectedRecrawlCancelled));
  EXPECT_TRUE(task_text(recrawl, "finished_at").has_value());
  const std::string failed = "failed: " + std::string(kSelectedRecrawlCancelled);
  EXPECT_EQ(task_urls(recrawl), (std::vector<std::string>(4, failed)));
  // Nothing reached the source scan.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(title_of(source, i), "Old " + std::to_string(i)) << i;
  EXPECT_EQ(scan_text(source, "status"), "completed");
  EXPECT_EQ(recorder_.names().back(), "crawl:cancelled");
  EXPECT_EQ(count_events("crawl:failed"), 0u);

  // Cancelled before anything was fetched: the scan is cancelled, not failed.
  const CrawlRunContext early = start_recrawl(source, page_ids(source, 4));
  cancel_now();
  run_crawl(app_, pool(), early);
  EXPECT_EQ(scan_text(early, "status"), "cancelled");
  EXPECT_EQ(scan_text(early, "error"), std::nullopt);
  EXPECT_EQ(task_text(early, "status"), "failed");
  EXPECT_EQ(task_urls(early), (std::vector<std::string>(4, failed)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(title_of(source, i), "Old " + std::to_string(i)) << i;
}

TEST_F(CrawlStopTest, APausedSelectedRecrawlIsResumedAndThenMerged) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  const CrawlRunContext source = source_scan(3, settings);
  route_pages(3, "New");
  Page slow = Page::html(fixtures::html_page("New 1", {}));
  slow.delay = 5s;
  server_.route("site.localhost", page_path(1), slow);

  const CrawlRunContext recrawl = start_recrawl(source, page_ids(source, 3));
  std::thread pauser = when_requested("site.localhost", page_path(1), [this] { pause_now(); });
  run_crawl(app_, pool(), recrawl);
  pauser.join();
  EXPECT_EQ(scan_text(recrawl, "status"), "paused");
  EXPECT_EQ(scan_text(recrawl, "control_action"), std::nullopt);
  EXPECT_EQ(task_text(recrawl, "status"), "running");
  EXPECT_EQ(title_of(source, 0), "Old 0");  // not merged while paused

  // The paused recrawl is the project's active scan: a start names it, and a resume continues it
  // with its task.
  std::optional<CrawlRunContext> launched;
  const auto started = expect_ok(commands::crawl::start_crawl(pool(), project_id_, keep_launch(launched)));
  EXPECT_EQ(started.scan_id, recrawl.scan_id);
  EXPECT_EQ(started.status, "paused");
  EXPECT_FALSE(launched.has_value());
  const auto resumed = expect_ok(commands::crawl::resume_crawl(pool(), project_id_, keep_launch(launched)));
  EXPECT_EQ(resumed.scan_id, recrawl.scan_id);
  EXPECT_EQ(resumed.status, "running");
  ASSERT_TRUE(launched.has_value());
  EXPECT_EQ(launched->selected_recrawl_task_id, recrawl.selected_recrawl_task_id);
  EXPECT_EQ(launched->source_scan_id, source.scan_id);

  server_.route("site.localhost", page_path(1), Page::html(fixtures::html_page("New 1", {})));
  run_crawl(app_, pool(), *launched);
  EXPECT_EQ(scan_text(recrawl, "status"), "completed");
  EXPECT_EQ(task_text(recrawl, "status"), "completed");
  EXPECT_EQ(task_urls(recrawl), (std::vector<std::string>(3, "completed: -")));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(title_of(source, i), "New " + std::to_string(i)) << i;
  EXPECT_EQ(project_text("last_scan_id"), source.scan_id);
  EXPECT_EQ(project_text("last_scan_status"), "completed");
}

TEST_F(CrawlStopTest, ARecrawlRefreshesEverySelectedUrlWhateverTheUrlLimit) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow:\n", "text/plain"));
  const CrawlRunContext source = source_scan(5, settings);
  // The project's limit is lowered below the selection, and robots.txt now keeps /p4 out.
  expect_ok(pool().execute("UPDATE crawl_settings SET max_url_limit = 2, crawl_budget_url_limit = 1 "
                           "WHERE project_id = ?",
                           {project_id_}));
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow: /p4\n", "text/plain"));
  route_pages(5, "New");

  const CrawlRunContext recrawl = start_recrawl(source, page_ids(source, 5));
  EXPECT_EQ(run_url_limit(recrawl), 5);
  run_crawl(app_, pool(), recrawl);
  EXPECT_EQ(task_text(recrawl, "status"), "completed");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(title_of(source, i), "New " + std::to_string(i)) << i;
  EXPECT_EQ(title_of(source, 4), "Old 4");
  std::vector<std::string> expected(4, "completed: -");
  expected.push_back("failed: " + std::string(kSelectedUrlNotRefreshed));
  EXPECT_EQ(task_urls(recrawl), expected);
}

// --- cancel races --------------------------------------------------------------------------------

TEST_F(CrawlStopTest, ACancelDuringTheFinalAnalysisStaysACancelAndNoSecondTaskStarts) {
  const CrawlRunContext context = scan(testing::crawl_settings(), {url("/p0")});
  route_pages(1, "Page");
  std::optional<Result<commands::crawl::ScanControlResult>> second_start;
  std::optional<std::string> newer;
  std::optional<CrawlRunContext> launched;
  const CrawlEventSink record = recorder_.sink();
  app_.events = [&](std::string_view name, const codecs::Json& payload) {
    record(name, payload);
    if (name != "crawl:analysis_updated" || payload["phase"] != "final_analysis") return;
    cancel_now();
    // The task still works: a start neither waits for ever nor starts a second one.
    second_start = commands::crawl::start_crawl(pool(), project_id_, keep_launch(launched));
    // A scan made meanwhile by other means stays the project's last scan.
    newer = make_scan(project_id_).scan_id;
  };
  {
    const auto mark = mark_crawl_task(project_id_);
    run_crawl(app_, pool(), context);
  }

  EXPECT_EQ(scan_text(context, "status"), "cancelled");
  EXPECT_EQ(scan_text(context, "control_action"), std::nullopt);
  EXPECT_EQ(count_events("crawl:completed"), 0u);
  EXPECT_EQ(recorder_.names().back(), "crawl:cancelled");
  ASSERT_TRUE(second_start.has_value());
  ASSERT_FALSE(second_start->ok());
  EXPECT_EQ(second_start->error(), commands::crawl::kPreviousCrawlStopping);
  EXPECT_FALSE(launched.has_value());
  EXPECT_EQ(project_text("last_scan_id"), newer);
  EXPECT_EQ(project_text("last_scan_status"), "running");
  EXPECT_EQ(crawl_tasks_alive(project_id_), 0u);
}

TEST_F(CrawlStopTest, APauseDuringTheFinalAnalysisIsCarriedOut) {
  const CrawlRunContext context = scan(testing::crawl_settings(), {url("/p0")});
  route_pages(1, "Page");
  const CrawlEventSink record = recorder_.sink();
  app_.events = [&](std::string_view name, const codecs::Json& payload) {
    record(name, payload);
    if (name == "crawl:analysis_updated" && payload["phase"] == "final_analysis") pause_now();
  };
  EXPECT_EQ(expect_ok(run(context)), RunEnd::paused);
  EXPECT_EQ(scan_text(context, "status"), "paused");
  EXPECT_EQ(scan_text(context, "control_action"), std::nullopt);
  EXPECT_EQ(project_text("last_scan_status"), "paused");
  EXPECT_EQ(count_events("crawl:completed"), 0u);
}

// A pause or cancel that the crawl meets between two pages of a batch, with the next batch already
// fetched ahead: every row it had claimed but not stored goes back to the queue, none is left in
// flight, whichever way it stops.
TEST_F(CrawlStopTest, AStopBetweenPagesLeavesNoFrontierRowInFlight) {
  struct Case {
    const char* name;
    bool cancel;
    const char* status;
  };
  const Case cases[] = {{"cancel", true, "cancelled"}, {"pause", false, "paused"}};
  route_pages(12, "Page");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.concurrency = 3;
    std::vector<std::string> list;
    for (int i = 0; i < 12; ++i) list.push_back(url(page_path(i)));
    const CrawlRunContext context = scan(settings, list);

    // The command waits at the write gate, which the crawl's open group gives it at the next page
    // boundary; the crawl meets it when it opens the next group.
    int stored = 0;
    std::optional<std::future<void>> stopping;
    app_.after_page_stored = [&] {
      if (++stored != 4) return;
      stopping = std::async(std::launch::async, [this, &c] { c.cancel ? cancel_now() : pause_now(); });
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      while (pool().writers_waiting() < 1 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    };
    run_crawl(app_, pool(), context);
    app_.after_page_stored = nullptr;
    ASSERT_TRUE(stopping.has_value());
    stopping->get();

    EXPECT_EQ(scan_text(context, "status"), c.status);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'in_progress'",
                     context.scan_id),
              0);
    const std::int64_t done = scalar(
        "SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'done'", context.scan_id);
    EXPECT_EQ(done, pages(context));
    EXPECT_LT(done, 12);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                     context.scan_id),
              12 - done);
  }
}

TEST_F(CrawlStopTest, AFailureStoredAfterACancelLeavesTheScanCancelled) {
  const CrawlRunContext cancelled = scan(testing::crawl_settings(), {url("/p0")});
  cancel_now();
  EXPECT_FALSE(expect_ok(persist_crawl_failure(pool(), cancelled, "late failure")));
  EXPECT_EQ(scan_text(cancelled, "status"), "cancelled");
  EXPECT_EQ(scan_text(cancelled, "error"), std::nullopt);
  EXPECT_EQ(project_text("last_scan_status"), "cancelled");

  const CrawlRunContext running = scan(testing::crawl_settings(), {url("/p0")});
  EXPECT_TRUE(expect_ok(persist_crawl_failure(pool(), running, "boom")));
  EXPECT_EQ(scan_text(running, "status"), "failed");
  EXPECT_EQ(scan_text(running, "error"), "boom");
  EXPECT_EQ(project_text("last_scan_status"), "failed");
}

// --- long steps ----------------------------------------------------------------------------------

// A parse that would run for minutes (a hostile page) is pending when the user pauses or cancels:
// the run stops at once without its result and asks it to stop; the page is not stored.
TEST_F(CrawlStopTest, APauseOrCancelEndsTheWaitForAPendingParse) {
  struct Case {
    const char* name;
    bool cancel;
    RunEnd end;
    const char* status;
  };
  const Case cases[] = {
      {"cancel", true, RunEnd::cancelled, "cancelled"},
      {"pause", false, RunEnd::paused, "paused"},
  };
  route_pages(1, "Page");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.concurrency = 1;
    const CrawlRunContext context = scan(settings, {url("/p0")});

    // The parse holds its thread until the test lets it go or its stop token asks it to end.
    struct Held {
      std::mutex mutex;
      std::condition_variable_any changed;
      bool released = false;
      std::promise<void> started;
      std::promise<bool> stopped;
    };
    auto held = std::make_shared<Held>();
    app_.before_page_parse = [held](std::string_view, std::stop_token stop) {
      held->started.set_value();
      std::unique_lock lock(held->mutex);
      const bool released = held->changed.wait(lock, stop, [&held] { return held->released; });
      held->stopped.set_value(!released);
    };
    std::future<void> started = held->started.get_future();
    std::future<bool> stopped = held->stopped.get_future();
    std::future<Result<RunEnd>> ran = std::async(std::launch::async, [this, &context] { return run(context); });
    started.wait();
    if (c.cancel) {
      cancel_now();
    } else {
      pause_now();
    }
    const bool ended = ran.wait_for(60s) == std::future_status::ready;
    if (!ended) {
      const std::lock_guard lock(held->mutex);
      held->released = true;
      held->changed.notify_all();
    }
    ASSERT_TRUE(ended) << "the run waited for the parse";
    EXPECT_EQ(expect_ok(ran.get()), c.end);
    EXPECT_EQ(scan_text(context, "status"), c.status);
    EXPECT_EQ(pages(context), 0);
    // Its row goes back to the queue whichever way the run stopped.
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                     context.scan_id),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'in_progress'",
                     context.scan_id),
              0);
    // The parse was asked to stop; the test never let it go.
    EXPECT_TRUE(stopped.get());
    ParseGate::crawl_pool().wait_idle();
    app_.before_page_parse = nullptr;
  }
}

TEST_F(CrawlStopTest, APauseEndsTheRequestDelay) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  settings.request_delay_ms = 60000;
  route_pages(2, "Page");
  const CrawlRunContext context = scan(settings, {url("/p0"), url("/p1")});
  // Paused a second into the delay that follows the first page.
  std::thread pauser([this] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (count_events("crawl:url_completed") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(1s);
    pause_now();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(expect_ok(run(context)), RunEnd::paused);
  pauser.join();
  // Well short of the minute the delay would have taken.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(server_.count("site.localhost", "/p1"), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                   context.scan_id),
            1);
}

TEST_F(CrawlStopTest, APauseEndsTheSitemapWalkBetweenDocumentsAndTheStepRunsAgain) {
  std::string robots = "User-agent: *\nDisallow:\n";
  for (int i = 0; i < 3; ++i) {
    const std::string target = "/maps/" + std::to_string(i) + ".xml";
    robots += "Sitemap: " + url(target) + "\n";
    Page map = Page::text("<urlset><url><loc>" + url(page_path(i)) + "</loc></url></urlset>", "application/xml");
    map.delay = 1s;
    server_.route("site.localhost", target, map);
  }
  server_.route("site.localhost", "/robots.txt", Page::text(robots, "text/plain"));
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {})));
  route_pages(3, "Page");
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.use_sitemap = true;
  const CrawlRunContext context = scan(settings);

  std::thread pauser = when_requested("site.localhost", "/maps/0.xml", [this] { pause_now(); });
  EXPECT_EQ(expect_ok(run(context)), RunEnd::paused);
  pauser.join();
  EXPECT_EQ(server_.count("site.localhost", "/maps/2.xml"), 0u);
  EXPECT_EQ(scan_text(context, "sitemap_discovered_at"), std::nullopt);
  EXPECT_EQ(pages(context), 0);

  expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(server_.count("site.localhost", "/maps/2.xml"), 1u);
  EXPECT_TRUE(scan_text(context, "sitemap_discovered_at").has_value());
  EXPECT_EQ(pages(context), 4);
}

// --- diagnostics across a pause ------------------------------------------------------------------

TEST_F(CrawlStopTest, WhatAScanCountedBeforeAPauseStaysCountedAfterTheResume) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 1;
  settings.respect_robots_txt = true;
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow: /private/\n", "text/plain"));
  server_.route("site.localhost", "/",
                Page::html(fixtures::html_page(
                    "Home", {"/private/a", "http://elsewhere.localhost/", "mailto:team@site.localhost", "/held"})));
  const std::vector<std::string> held_links = {"/private/b", "/private/a"};
  // The crawl is held at /held, the only page below the home page, and paused there.
  Page held = Page::html(fixtures::html_page("Held", held_links));
  held.hold_until = "/release";
  server_.route("site.localhost", "/held", held);
  const CrawlRunContext context = scan(settings);

  std::thread pauser = when_requested("site.localhost", "/held", [this] { pause_now(); });
  EXPECT_EQ(expect_ok(run(context)), RunEnd::paused);
  pauser.join();
  EXPECT_EQ(pages(context), 1);
  const std::map<std::string, std::int64_t> counted = {
      {"robots_disallowed", 1}, {"external_host", 1}, {"non_http_scheme", 1}};
  for (const auto& [reason, count] : counted) EXPECT_EQ(diagnostics(context)[reason], count) << reason;

  server_.route("site.localhost", "/held", Page::html(fixtures::html_page("Held", held_links)));
  expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(pages(context), 2);
  // As a crawl that never paused counts them: each refusal once, in the run that met it.
  const std::map<std::string, std::int64_t> total = {
      {"robots_disallowed", 3}, {"external_host", 1}, {"non_http_scheme", 1}};
  for (const auto& [reason, count] : total) EXPECT_EQ(diagnostics(context)[reason], count) << reason;
  const auto samples = expect_ok(pool().fetch_one(
      "SELECT sample_urls FROM crawl_diagnostics WHERE scan_id = ? AND reason = 'robots_disallowed'",
      {context.scan_id}));
  EXPECT_EQ(expect_ok(samples.text("sample_urls")),
            "[\"" + url("/private/a") + "\",\"" + url("/private/b") + "\"]");
  // The scan-level finding of the blocked URLs counts both runs.
  const auto finding = expect_ok(pool().fetch_all(
      "SELECT description FROM issues WHERE scan_id = ? AND issue_type = 'robots_txt_blocked_urls'",
      {context.scan_id}));
  ASSERT_EQ(finding.size(), 1u);
  EXPECT_NE(expect_ok(finding[0].text("description")).find("Robots.txt blocked 3 discovered URL(s)"),
            std::string::npos);
}

// --- robots.txt per origin -----------------------------------------------------------------------

// A port of 127.0.0.1 on which nothing listens (bound once by the system's choice and let go).
int dead_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

TEST_F(CrawlStopTest, AnUnavailableRobotsTxtClosesItsOriginAndA4xxOpensIt) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {"/p0"})));
  route_pages(1, "Page");
  struct Case {
    const char* name;
    Page robots;
    std::int64_t pages;
    std::string logged;  // empty: no unavailable line
  };
  Page missing = Page::text("none", "text/plain");
  missing.status = 404;
  Page hanging = Page::text("", "text/plain");
  hanging.never_answers = true;
  const Case cases[] = {
      {"404", missing, 2, ""},
      // The start URL is still tried (its own request says whether the server answers); the
      // origin's other URLs are stored unrequested, with the robots.txt request's error.
      {"no answer", hanging, 2,
       "robots.txt unavailable (unreachable): the start URL is tried, the other URLs stored unreached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("site.localhost", "/robots.txt", c.robots);
    const CrawlRunContext context = scan(settings);
    EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
    EXPECT_EQ(pages(context), c.pages);
    const auto skipped = diagnostics(context);
    EXPECT_EQ(skipped.contains("robots_txt_unavailable"), !c.logged.empty());
    EXPECT_FALSE(skipped.contains("robots_disallowed"));
    bool logged = false;
    const std::string wanted = c.logged.empty() ? "robots.txt unavailable" : c.logged;
    for (const auto& line : log_lines())
      logged = logged || (line.find(wanted) != std::string::npos &&
                          line.find("scan_id=" + context.scan_id) != std::string::npos);
    EXPECT_EQ(logged, !c.logged.empty());
  }
  // /p0 of the origin without an answer was never asked for; its row says why it failed.
  std::int64_t asked = 0;
  for (const auto& request : server_.requests()) asked += request.target == "/p0" ? 1 : 0;
  EXPECT_EQ(asked, 1);  // by the 404 case alone
  const auto rows = expect_ok(pool().fetch_all(
      "SELECT u.error, u.status_code FROM urls u INNER JOIN scans s ON s.id = u.scan_id WHERE u.normalized_url = ? "
      "AND u.error IS NOT NULL",
      {url("/p0")}));
  ASSERT_EQ(rows.size(), 1u);
  const std::string error = expect_ok(rows[0].text("error"));
  EXPECT_EQ(error, "error sending request for url (" + url("/robots.txt") +
                       "): operation timed out (robots.txt of " + server_.origin("site.localhost") +
                       " gave no answer, so this URL was not requested)");
  EXPECT_FALSE(expect_ok(rows[0].opt_i64("status_code")).has_value());
}

// A start URL whose origin answered its robots.txt with a server error is not crawled, and the scan
// fails saying so: nothing may be crawled now, and a resume tries again.
TEST_F(CrawlStopTest, AStartSiteWhoseRobotsTxtAnswersAServerErrorFailsTheScanSayingSo) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {"/p0"})));
  route_pages(1, "Page");
  Page broken = Page::text("Internal Server Error", "text/plain");
  broken.status = 500;
  server_.route("site.localhost", "/robots.txt", broken);
  const CrawlRunContext context = scan(settings);
  run_crawl(app_, pool(), context);
  const std::string origin = server_.origin("site.localhost");
  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "error"),
            "robots.txt of " + origin + " answered 500, so the site may not be crawled now; nothing was crawled");
  EXPECT_EQ(project_text("last_scan_status"), "failed");
  EXPECT_EQ(pages(context), 0);
  EXPECT_EQ(diagnostics(context).count("robots_txt_unavailable"), 1u);
  for (const auto& request : server_.requests()) EXPECT_EQ(request.target, "/robots.txt");

  // Once the site answers its robots.txt, the failed scan resumes and crawls.
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow:\n", "text/plain"));
  const auto resumed = expect_ok(commands::crawl::resume_latest_scan(pool(), project_id_));
  EXPECT_EQ(resumed.scan_id, context.scan_id);
  ASSERT_TRUE(resumed.context.has_value());
  EXPECT_EQ(expect_ok(run(*resumed.context)), RunEnd::completed);
  EXPECT_EQ(pages(context), 2);
}

// A robots.txt whose answer breaks off could not be read: the start URL is withheld as for a 5xx.
TEST_F(CrawlStopTest, AStartSiteWhoseRobotsTxtAnswerBreaksOffFailsTheScanSayingSo) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  fixtures::RawServer cut("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"
                          "Connection: close\r\n\r\nUser-agent: *");
  ASSERT_TRUE(cut.start());
  project_id_ = make_project(cut.url("127.0.0.1", "/"), settings);
  const CrawlRunContext context = make_scan(project_id_);
  run_crawl(app_, pool(), context);
  EXPECT_EQ(scan_text(context, "status"), "failed");
  const std::string origin = cut.url("127.0.0.1", "");
  EXPECT_EQ(scan_text(context, "error"), "robots.txt of " + origin +
                                             " could not be read (request or response body error for url (" +
                                             origin + "/robots.txt)), so the site may not be crawled now; "
                                             "nothing was crawled");
  EXPECT_EQ(pages(context), 0);
  EXPECT_EQ(cut.request_heads().size(), 1u);
  cut.stop();
}

// A link to a port of the crawl's own host on which nothing listens: the URL cannot be reached,
// and its page row says so (no request goes there but the one for its robots.txt).
TEST_F(CrawlStopTest, AUrlOfAnOriginThatGivesNoAnswerIsStoredAsTheFailedFetchItIs) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  const int port = dead_port();
  ASSERT_GT(port, 0);
  const std::string dead_origin = "http://site.localhost:" + std::to_string(port);
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow:\n", "text/plain"));
  server_.route("site.localhost", "/",
                Page::html(fixtures::html_page("Home", {dead_origin + "/shop", dead_origin + "/x"})));
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(pages(context), 3);
  for (const char* target : {"/shop", "/x"}) {
    const storage::Row row = url_row(context, dead_origin + target);
    EXPECT_EQ(expect_ok(row.opt_text("error")),
              "error sending request for url (" + dead_origin + "/robots.txt) (robots.txt of " + dead_origin +
                  " gave no answer, so this URL was not requested)");
  }
  EXPECT_FALSE(diagnostics(context).contains("robots_disallowed"));
  const auto issues = expect_ok(pool().fetch_all(
      "SELECT i.issue_type, u.normalized_url FROM issues i INNER JOIN urls u ON u.id = i.url_id WHERE i.scan_id = ? "
      "AND i.issue_type IN ('network_error', 'broken_internal_link') ORDER BY i.issue_type, u.normalized_url",
      {context.scan_id}));
  std::vector<std::string> found;
  for (const auto& row : issues)
    found.push_back(expect_ok(row.text("issue_type")) + " " + expect_ok(row.text("normalized_url")));
  EXPECT_EQ(found, (std::vector<std::string>{"broken_internal_link " + url("/"), "broken_internal_link " + url("/"),
                                             "network_error " + dead_origin + "/shop",
                                             "network_error " + dead_origin + "/x"}));
}

TEST_F(CrawlStopTest, EachOriginIsHeldToItsOwnRobotsTxtReadBeforeItsFirstPage) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  const std::string www = "www.site.localhost";
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow: /private\n", "text/plain"));
  server_.route(www, "/robots.txt", Page::text("User-agent: *\nDisallow: /shop\n", "text/plain"));
  server_.route("site.localhost", "/",
                Page::html(fixtures::html_page(
                    "Home", {"/private/a", "/shop/a", url("/private/b", www), url("/shop/b", www)})));
  for (const auto& host : {std::string("site.localhost"), www}) {
    for (const auto* target : {"/private/a", "/shop/a", "/private/b", "/shop/b"})
      server_.route(host, target, Page::html(fixtures::html_page(target, {})));
  }
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);

  std::set<std::string> crawled;
  for (const auto& row :
       expect_ok(pool().fetch_all("SELECT normalized_url FROM urls WHERE scan_id = ?", {context.scan_id})))
    crawled.insert(expect_ok(row.text("normalized_url")));
  EXPECT_EQ(crawled, (std::set<std::string>{url("/"), url("/shop/a"), url("/private/b", www)}));
  EXPECT_EQ(diagnostics(context).at("robots_disallowed"), 2);
  // The www origin's file was read once, before its first page.
  std::vector<std::string> www_requests;
  for (const auto& request : server_.requests())
    if (request.host == www) www_requests.push_back(request.target);
  EXPECT_EQ(www_requests, (std::vector<std::string>{"/robots.txt", "/private/b"}));
}

// --- sitemaps ------------------------------------------------------------------------------------

TEST_F(CrawlStopTest, TheSitemapWalkStopsAtTheUrlLimitAndUrlsetLocsArePages) {
  std::string robots = "User-agent: *\nDisallow:\n";
  for (int m = 0; m < 4; ++m) {
    const std::string target = "/maps/" + std::to_string(m) + ".xml";
    robots += "Sitemap: " + url(target) + "\n";
    std::string xml = "<urlset>";
    // Page addresses that look like sitemaps are still pages of a urlset.
    if (m == 0) xml += "<url><loc>" + url("/guide/sitemap-tips") + "</loc></url><url><loc>" + url("/feed.xml") +
                       "</loc></url>";
    for (int i = 0; i < 50; ++i) xml += "<url><loc>" + url("/m" + std::to_string(m) + "/" + std::to_string(i)) + "</loc></url>";
    server_.route("site.localhost", target, Page::text(xml + "</urlset>", "application/xml"));
  }
  server_.route("site.localhost", "/robots.txt", Page::text(robots, "text/plain"));
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {})));
  server_.route("site.localhost", "/guide/sitemap-tips", Page::html(fixtures::html_page("Tips", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.use_sitemap = true;
  settings.max_url_limit = 20;
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);

  EXPECT_EQ(server_.count("site.localhost", "/maps/0.xml"), 1u);
  for (int m = 1; m < 4; ++m) EXPECT_EQ(server_.count("site.localhost", "/maps/" + std::to_string(m) + ".xml"), 0u);
  // Neither loc was read as a sitemap: the one is a page, the other a file of the inventory.
  EXPECT_EQ(expect_ok(url_row(context, url("/guide/sitemap-tips")).opt_text("sitemap_source")), url("/maps/0.xml"));
  for (const auto& request : server_.requests_to("site.localhost", "/feed.xml"))
    EXPECT_NE(request.method, "GET");  // only the resource audit's probe
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM resource_inventory WHERE scan_id = ? AND discovery_source = "
                   "'sitemap'",
                   context.scan_id),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ?", context.scan_id), 20);
  EXPECT_EQ(diagnostics(context).at("url_limit"), 1);
}

}  // namespace
}  // namespace veldcrawl::crawler
