// Whole crawl runs against the fixture site: seeding, batches, events, pacing, retries, redirects,
// controls, budgets, failures and the secret headers' scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "commands/crawl/lifecycle.hpp"
#include "crawler/run.hpp"
#include "engine_test_support.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;
using namespace std::chrono_literals;

using CrawlRunTest = testing::SiteCrawlTest;

TEST_F(CrawlRunTest, UrlListCrawledInBatchesWithEventsCountersAndLog) {
  std::vector<std::string> list;
  for (int i = 0; i < 12; ++i) {
    const std::string target = "/page" + std::to_string(i);
    // Each page links to the next one of the list: the links are admitted as duplicates.
    server_.route("site.localhost", target,
                  Page::html(fixtures::html_page("Page " + std::to_string(i),
                                                 {"/page" + std::to_string((i + 1) % 12)})));
    list.push_back(url(target));
  }
  const CrawlRunContext context = scan(testing::crawl_settings(), list);
  expect_ok(run(context));

  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 12);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'done'",
                   context.scan_id),
            12);
  EXPECT_EQ(scan_text(context, "status"), "completed");
  EXPECT_EQ(scan_text(context, "phase"), "idle");
  EXPECT_TRUE(scan_text(context, "finished_at").has_value());
  EXPECT_EQ(scalar("SELECT total_crawled AS v FROM scans WHERE id = ?", context.scan_id), 12);
  EXPECT_EQ(scalar("SELECT total_discovered AS v FROM scans WHERE id = ?", context.scan_id), 12);
  auto project = expect_ok(
      pool().fetch_one("SELECT last_scan_status, last_scan_id FROM projects WHERE id = ?", {project_id_}));
  EXPECT_EQ(expect_ok(project.text("last_scan_status")), "completed");

  const auto events = recorder_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "crawl:started");
  EXPECT_EQ(events.front().payload["totalDiscovered"], 12);
  // Batches of 5, 5 and 2: one progress event, then one completion per page of the batch.
  std::vector<std::string> expected = {"crawl:started"};
  for (int batch : {5, 5, 2}) {
    expected.push_back("crawl:progress");
    for (int i = 0; i < batch; ++i) expected.push_back("crawl:url_completed");
  }
  // The resource audit announces its phase.
  expected.push_back("crawl:progress");
  expected.push_back("crawl:analysis_updated");
  expected.push_back("crawl:completed");
  EXPECT_EQ(recorder_.names(), expected);
  const auto& last_completed = events[events.size() - 3].payload;
  EXPECT_EQ(last_completed["totalCrawled"], 12);
  EXPECT_EQ(events[events.size() - 2].payload["phase"], "final_analysis");
  EXPECT_TRUE(events.back().payload["currentUrl"].is_null());
  EXPECT_EQ(events.back().payload["status"], "completed");
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    if (events[i].name != "crawl:url_completed") continue;
    EXPECT_EQ(events[i].payload.size(), 8u);
    EXPECT_TRUE(events[i].payload["currentUrl"].is_string());
  }

  const auto logged = logged_events();
  const std::vector<std::string> head = {
      "run_crawl_inner initializing", "http client ready", "robots preflight skipped",
      "crawl started event emitted",  "batch started",     "url fetched"};
  ASSERT_GE(logged.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), logged.begin())) << ::testing::PrintToString(logged);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "url saved"), 12);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "batch started"), 3);
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[logged.size() - 2], "final analysis checkpoint");
  EXPECT_EQ(logged.back(), "crawl completed");
}

TEST_F(CrawlRunTest, StartUrlThatIsNotCrawlableFailsTheScan) {
  CrawlRunContext context = scan(testing::crawl_settings());
  context.start_url = "ftp://site.localhost/";
  run_crawl(app_, pool(), context);

  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "error"), "Start URL is not crawlable");
  EXPECT_EQ(scan_text(context, "phase"), "idle");
  ASSERT_EQ(recorder_.names(), std::vector<std::string>{"crawl:failed"});
  // The scan's own counters: nothing was discovered, crawled or failed to fetch.
  EXPECT_EQ(codecs::write_json(recorder_.events()[0].payload),
            "{\"scanId\":\"" + context.scan_id + "\",\"projectId\":\"" + project_id_ +
                "\",\"status\":\"failed\",\"phase\":\"idle\",\"totalDiscovered\":0,\"totalCrawled\":0,"
                "\"errorCount\":0,\"currentUrl\":null}");
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("run_crawl task failed project_id=" + project_id_ +
                              " scan_id=" + context.scan_id + " error=Start URL is not crawlable"),
            std::string::npos);
}

TEST_F(CrawlRunTest, PauseDuringASlowFetchInterruptsTheBatchAndAResumeRefetchesIt) {
  // The fetch would take ten minutes; the pause ends the run well before that, even on a busy
  // machine.
  app_.request_timeout = 600s;
  Page slow = Page::html(fixtures::html_page("Slow", {}));
  slow.delay = 600s;
  server_.route("site.localhost", "/slow", slow);
  server_.route("site.localhost", "/fast", Page::html(fixtures::html_page("Fast", {})));
  const CrawlRunContext context = scan(testing::crawl_settings(), {url("/slow"), url("/fast")});

  std::thread pauser([&] {
    while (server_.count("site.localhost", "/slow") == 0) std::this_thread::sleep_for(10ms);
    expect_ok(pool().execute("UPDATE scans SET status = 'paused', control_action = 'pause' WHERE id = ?",
                             {context.scan_id}));
  });
  const auto started = std::chrono::steady_clock::now();
  expect_ok(run(context));
  pauser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  EXPECT_EQ(scan_text(context, "status"), "paused");
  EXPECT_EQ(scan_text(context, "control_action"), std::nullopt);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                   context.scan_id),
            2);
  const auto logged = logged_events();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "batch interrupted"), logged.end());
  EXPECT_EQ(recorder_.names().back(), "crawl:paused");

  // The resumed run fetches both pages again and completes.
  server_.route("site.localhost", "/slow", Page::html(fixtures::html_page("Slow", {})));
  expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
  expect_ok(run(context));
  EXPECT_EQ(scan_text(context, "status"), "completed");
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 2);
  EXPECT_EQ(server_.count("site.localhost", "/fast"), 2u);
}

TEST_F(CrawlRunTest, RetriesTransientFailuresWithGrowingWaits) {
  Page unavailable = Page::text("busy", "text/html");
  unavailable.status = 503;
  server_.route("site.localhost", "/busy", unavailable);
  Page missing = Page::text("missing", "text/html");
  missing.status = 404;
  server_.route("site.localhost", "/missing", missing);
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.retry_attempts = 3;
  settings.retry_delay_ms = 100;
  CrawlRunContext context = scan(settings, {url("/busy"), url("/missing")});
  // A snapshot beyond the settings' range (an older scan row, say) is clamped to three retries.
  context.retry_attempts = 5;
  expect_ok(run(context));

  const auto busy = server_.requests_to("site.localhost", "/busy");
  ASSERT_EQ(busy.size(), 4u);
  for (std::size_t i = 1; i < busy.size(); ++i) {
    EXPECT_GE(busy[i].at - busy[i - 1].at, std::chrono::milliseconds(100 * i)) << "retry " << i;
  }
  EXPECT_EQ(server_.count("site.localhost", "/missing"), 1u);
  const auto row = url_row(context, url("/busy"));
  EXPECT_EQ(expect_ok(row.opt_i64("status_code")), 503);
  EXPECT_EQ(expect_ok(row.opt_text("error")), std::nullopt);
  EXPECT_EQ(scalar("SELECT error_count AS v FROM scans WHERE id = ?", context.scan_id), 0);
}

TEST_F(CrawlRunTest, PerHostDelaySpacesOneHostAndLeavesOthersAlone) {
  std::vector<std::string> list;
  for (int i = 0; i < 3; ++i) {
    const std::string target = "/p" + std::to_string(i);
    server_.route("site.localhost", target, Page::html(fixtures::html_page("S", {})));
    server_.route("www.site.localhost", target, Page::html(fixtures::html_page("W", {})));
    list.push_back(url(target));
    list.push_back(url(target, "www.site.localhost"));
  }
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.per_host_delay_ms = 2000;
  settings.concurrency = 6;
  const CrawlRunContext context = scan(settings, list);
  expect_ok(run(context));

  std::vector<std::chrono::steady_clock::time_point> site;
  std::vector<std::chrono::steady_clock::time_point> www;
  for (const auto& request : server_.requests())
    (request.host == "site.localhost" ? site : www).push_back(request.at);
  ASSERT_EQ(site.size(), 3u);
  ASSERT_EQ(www.size(), 3u);
  // The crawler admits one host's requests 2 s apart; the server sees them arrive with transport
  // jitter (the first request of a host also opens its connection, and a machine busy with other
  // tests delays one arrival more than the next), so arrivals are allowed half the delay. Without
  // the delay the six requests would arrive together.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(site[i] - site[i - 1], 1000ms);
    EXPECT_GE(www[i] - www[i - 1], 1000ms);
  }
  // The other host's first request did not wait for this one's slot.
  EXPECT_LT(std::max(site[0], www[0]) - std::min(site[0], www[0]), 1000ms);
}

TEST_F(CrawlRunTest, RedirectChainsLoopsAndLimits) {
  server_.route("site.localhost", "/a", Page::redirect(301, "/b"));
  server_.route("site.localhost", "/b", Page::redirect(302, "/a"));
  for (int i = 0; i < 11; ++i) {
    server_.route("site.localhost", "/ten" + std::to_string(i),
                  Page::redirect(301, "/ten" + std::to_string(i + 1)));
    server_.route("site.localhost", "/eleven" + std::to_string(i),
                  Page::redirect(301, "/eleven" + std::to_string(i + 1)));
  }
  server_.route("site.localhost", "/ten10", Page::html(fixtures::html_page("End", {})));
  server_.route("site.localhost", "/eleven11", Page::html(fixtures::html_page("End", {})));
  Page tagged = Page::html(fixtures::html_page("Tagged", {}));
  tagged.headers.push_back({"X-Robots-Tag", "googlebot: noindex"});
  server_.route("site.localhost", "/tagged", tagged);
  const CrawlRunContext context =
      scan(testing::crawl_settings(), {url("/a"), url("/ten0"), url("/eleven0"), url("/tagged")});
  expect_ok(run(context));

  const auto loop = url_row(context, url("/a"));
  EXPECT_EQ(expect_ok(loop.i64("redirect_loop")), 1);
  // A loop is no failed request: the loop flag says what happened, and no error is stored.
  EXPECT_EQ(expect_ok(loop.opt_text("error")), std::nullopt);
  EXPECT_EQ(expect_ok(loop.opt_i64("status_code")), std::nullopt);
  EXPECT_EQ(expect_ok(loop.text("indexability_status")), "redirect_loop");
  EXPECT_EQ(expect_ok(loop.i64("redirect_chain_length")), 2);
  EXPECT_EQ(server_.count("site.localhost", "/a"), 1u);

  const auto ten = url_row(context, url("/ten0"));
  EXPECT_EQ(expect_ok(ten.opt_i64("status_code")), 200);
  EXPECT_EQ(expect_ok(ten.opt_text("error")), std::nullopt);
  EXPECT_EQ(expect_ok(ten.opt_text("redirect_final_url")), url("/ten10"));
  EXPECT_EQ(expect_ok(ten.i64("redirect_chain_length")), 10);
  EXPECT_EQ(expect_ok(ten.text("indexability_status")), "redirected");

  const auto eleven = url_row(context, url("/eleven0"));
  EXPECT_EQ(expect_ok(eleven.opt_text("error")), "redirect limit exceeded");
  EXPECT_EQ(expect_ok(eleven.i64("redirect_chain_length")), 11);
  EXPECT_EQ(expect_ok(eleven.i64("redirect_loop")), 0);
  EXPECT_EQ(server_.count("site.localhost", "/eleven11"), 0u);

  EXPECT_EQ(expect_ok(url_row(context, url("/tagged")).i64("robots_noindex")), 1);
  // Only the chain that ran out of redirects counts as an error.
  EXPECT_EQ(scalar("SELECT error_count AS v FROM scans WHERE id = ?", context.scan_id), 1);
}

TEST_F(CrawlRunTest, UrlLimitAndTimeBudget) {
  for (const auto* target : {"/1", "/2", "/3"})
    server_.route("site.localhost", target, Page::html(fixtures::html_page("P", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.max_url_limit = 2;
  const CrawlRunContext limited = scan(settings, {url("/1"), url("/2"), url("/3")});
  expect_ok(run(limited));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", limited.scan_id), 2);
  auto diagnostic = expect_ok(pool().fetch_one(
      "SELECT count, sample_urls FROM crawl_diagnostics WHERE scan_id = ? AND reason = 'url_limit'",
      {limited.scan_id}));
  EXPECT_EQ(expect_ok(diagnostic.i64("count")), 1);
  EXPECT_EQ(expect_ok(diagnostic.text("sample_urls")), "[\"" + url("/3") + "\"]");

  // A budget of one second pauses the run at the first pass after it (the slow page is fetched
  // whole however busy the machine).
  app_.request_timeout = 600s;
  Page slow = Page::html(fixtures::html_page("Slow", {}));
  slow.delay = 1100ms;
  server_.route("site.localhost", "/slow", slow);
  settings = testing::crawl_settings();
  settings.crawl_budget_time_seconds = 1;
  settings.concurrency = 1;
  const CrawlRunContext budget = scan(settings, {url("/slow"), url("/1")});
  expect_ok(run(budget));
  EXPECT_EQ(scan_text(budget, "status"), "paused");
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", budget.scan_id), 1);
  const auto lines = log_lines();
  const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("crawl paused by time budget project_id=" + project_id_ + " scan_id=" + budget.scan_id +
                     " budget_seconds=1 discovered=2 crawled=1 errors=0") != std::string::npos;
  });
  EXPECT_TRUE(logged);
  const auto names = recorder_.names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "crawl:analysis_updated");
  EXPECT_EQ(recorder_.events()[names.size() - 2].payload["phase"], "idle");
  EXPECT_EQ(names.back(), "crawl:paused");
}

// The custom headers, the cookie and the authorization go with every request to the site (pages,
// redirect hops, resource probes) and with none to another host: a redirect leaving the site, an
// image and a script the page loads from elsewhere.
TEST_F(CrawlRunTest, SecretHeadersStayOnTheCrawlsHosts) {
  server_.route("site.localhost", "/away", Page::redirect(302, server_.url("other.localhost", "/landing")));
  server_.route("other.localhost", "/landing", Page::html(fixtures::html_page("Other", {})));
  server_.route(
      "site.localhost", "/home",
      Page::html(fixtures::html_page(
          "Home", {},
          "<img src=\"/logo.png\" alt=\"Logo\"><img src=\"" + server_.url("other.localhost", "/pic.png") +
              "\" alt=\"Pic\"><script src=\"" + server_.url("other.localhost", "/app.js") + "\"></script>")));
  server_.route("site.localhost", "/logo.png", Page::text("PNG", "image/png"));
  server_.route("other.localhost", "/pic.png", Page::text("PNG", "image/png"));
  server_.route("other.localhost", "/app.js", Page::text("var a;", "text/javascript"));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.cookie_header = "session=abc";
  settings.auth_profile.kind = "bearer";
  settings.auth_profile.bearer_token = "secret-token";
  settings.custom_headers = {{"X-Api-Key", "key-123"}, {"X-Audit", "yes"}};
  const CrawlRunContext context = scan(settings, {url("/away"), url("/home")});
  expect_ok(run(context));

  for (const auto& request : server_.requests()) {
    const std::string where = request.host + request.target;
    if (request.host == "site.localhost") {
      EXPECT_EQ(request.header("X-Api-Key"), "key-123") << where;
      EXPECT_EQ(request.header("X-Audit"), "yes") << where;
      EXPECT_EQ(request.header("Cookie"), "session=abc") << where;
      EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << where;
    } else {
      EXPECT_EQ(request.header("X-Api-Key"), std::nullopt) << where;
      EXPECT_EQ(request.header("X-Audit"), std::nullopt) << where;
      EXPECT_EQ(request.header("Cookie"), std::nullopt) << where;
      EXPECT_EQ(request.header("Authorization"), std::nullopt) << where;
    }
  }
  EXPECT_EQ(server_.count("other.localhost", "/landing"), 1u);
  EXPECT_GE(server_.count("other.localhost", "/pic.png"), 1u);
  EXPECT_GE(server_.count("other.localhost", "/app.js"), 1u);
  EXPECT_GE(server_.count("site.localhost", "/logo.png"), 1u);
}

// With an https start URL the secret headers never go over plain http, not even to the site's own
// host: a listed http page of the site is fetched without them.
TEST_F(CrawlRunTest, SecretHeadersNeverGoOverPlainHttpFromAnHttpsSite) {
  server_.route("site.localhost", "/plain", Page::html(fixtures::html_page("Plain", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.cookie_header = "session=abc";
  settings.custom_headers = {{"X-Api-Key", "key-123"}};
  settings.crawl_url_list = {url("/plain")};
  std::string https_start = server_.origin("site.localhost") + "/";
  https_start.replace(0, 4, "https");
  project_id_ = make_project(https_start, settings);
  const CrawlRunContext context = make_scan(project_id_);
  expect_ok(run(context));

  const auto requests = server_.requests_to("site.localhost", "/plain");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().header("X-Api-Key"), std::nullopt);
  EXPECT_EQ(requests.front().header("Cookie"), std::nullopt);
}

TEST_F(CrawlRunTest, NonHtmlResponsesBecomeResourcesAndFailuresAreStored) {
  server_.route("site.localhost", "/logo", Page::text("PNG", "image/png"));
  Page hang = Page::html("");
  hang.never_answers = true;
  server_.route("site.localhost", "/hang", hang);
  const CrawlRunContext context = scan(testing::crawl_settings(), {url("/logo"), url("/hang")});
  expect_ok(run(context));

  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND normalized_url LIKE '%/logo'",
                   context.scan_id),
            0);
  auto resource = expect_ok(pool().fetch_one(
      "SELECT resource_type, discovery_source, status_code FROM resource_inventory WHERE scan_id = ?",
      {context.scan_id}));
  EXPECT_EQ(expect_ok(resource.text("resource_type")), "image");
  EXPECT_EQ(expect_ok(resource.text("discovery_source")), "frontier");
  EXPECT_EQ(expect_ok(resource.opt_i64("status_code")), 200);

  const auto hung = url_row(context, url("/hang"));
  const auto error = expect_ok(hung.opt_text("error"));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->ends_with(": operation timed out")) << *error;
  EXPECT_EQ(expect_ok(hung.opt_i64("status_code")), std::nullopt);
  EXPECT_EQ(expect_ok(hung.text("indexability_status")), "indexable");
  EXPECT_EQ(scalar("SELECT total_crawled AS v FROM scans WHERE id = ?", context.scan_id), 2);
  EXPECT_EQ(scalar("SELECT error_count AS v FROM scans WHERE id = ?", context.scan_id), 1);
}

TEST_F(CrawlRunTest, AFailingPageRollsBackAloneAndTheRunFails) {
  server_.route("site.localhost", "/a", Page::html(fixtures::html_page("A", {})));
  server_.route("site.localhost", "/c", Page::html(fixtures::html_page("C", {})));
  Page late = Page::html(fixtures::html_page("Bad", {}));
  late.delay = 300ms;
  server_.route("site.localhost", "/bad", late);
  const CrawlRunContext context = scan(testing::crawl_settings(), {url("/a"), url("/bad"), url("/c")});
  expect_ok(pool().execute_script(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON urls WHEN NEW.normalized_url LIKE '%/bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused page'); END"));
  run_crawl(app_, pool(), context);

  // The pages stored before the failing one in its group are kept, with their bookkeeping.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'done'",
                   context.scan_id),
            2);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'",
                   context.scan_id),
            1);
  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "error"), "error returned from database: refused page");
  EXPECT_EQ(scalar("SELECT total_crawled AS v FROM scans WHERE id = ?", context.scan_id), 2);
  const auto names = recorder_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "crawl:url_completed"), 2);
  EXPECT_EQ(names.back(), "crawl:failed");
  // The event carries what the scan had counted.
  const auto failed = recorder_.events().back().payload;
  EXPECT_EQ(failed["totalCrawled"], 2);
  EXPECT_EQ(failed["errorCount"], 0);
  EXPECT_EQ(failed["totalDiscovered"], 3);
}

TEST_F(CrawlRunTest, RacingStartsCreateOneScan) {
  project_id_ = make_project(url("/"), testing::crawl_settings());
  constexpr int kCallers = 6;
  std::vector<std::string> replies(kCallers);
  std::vector<std::thread> callers;
  std::atomic<int> ready{0};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kCallers) std::this_thread::yield();
      auto result =
          commands::crawl::start_crawl(pool(), project_id_, [](CrawlRunContext) { return base::ok(); });
      if (result) replies[static_cast<std::size_t>(i)] = result->scan_id;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM scans WHERE project_id = ?", project_id_), 1);
  for (const auto& reply : replies) EXPECT_EQ(reply, replies.front());
  EXPECT_FALSE(replies.front().empty());
}

}  // namespace
}  // namespace veldcrawl::crawler
