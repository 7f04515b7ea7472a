// The rendering step inside whole crawls: a queued page rendered in the Debian chromium with its
// result columns, no browser at all, and the guard that leaves other pages alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "crawler/run.hpp"
#include "engine_test_support.hpp"
#include "parse_pool/helper_pool.hpp"
#include "platform/process.hpp"
#include "process_table.hpp"
#include "site_server.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using fixtures::SiteServer;
using testing::EngineDatabaseTest;
using testing::expect_ok;
using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/render/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a browser of this test still runs: its profile folders lie in the test's own temporary
// folder, so browsers of tests running beside it do not count.
bool render_browser_running(const std::filesystem::path& temporary) {
  return process_table::live_process_mentions((temporary / "marrowfield-render-").string());
}

std::set<std::string> profile_folders(const std::filesystem::path& temporary) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("marrowfield-render-")) found.insert(name);
  }
  return found;
}

class RenderStepTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    server_.route("site.localhost", "/", Page::html(fixture("script_title.html")));
    server_.route("site.localhost", "/favicon.ico", Page::text(fixture("favicon.ico"), "image/x-icon"));
    server_.route("site.localhost", "/plain", Page::html(fixtures::html_page("Plain", {})));
    ASSERT_TRUE(server_.start());
    app_.connect_timeout = 2s;
    app_.request_timeout = 5s;
    if (const char* path = std::getenv("PATH")) path_ = path;
    // A short private temporary folder (the browser's socket paths have a length limit).
    if (const char* tmpdir = std::getenv("TMPDIR")) tmpdir_ = tmpdir;
    std::string pattern = "/tmp/vc-render-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temporary_ = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
    for (const char* name : {"MARROWFIELD_CHROME", "CHROME_PATH", "EDGE_PATH"}) ::unsetenv(name);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    if (tmpdir_) {
      ::setenv("TMPDIR", tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    if (!temporary_.empty()) std::filesystem::remove_all(temporary_, ignored);
    server_.stop();
    EngineDatabaseTest::TearDown();
  }
  CrawlRunContext scan(const std::string& render_mode, std::vector<std::string> targets) {
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.render_mode = render_mode;
    for (const auto& target : targets)
      settings.crawl_url_list.push_back(server_.url("site.localhost", target));
    return make_scan(make_project(server_.url("site.localhost", "/"), settings));
  }
  storage::Row row(const CrawlRunContext& context, const std::string& target) {
    return expect_ok(pool().fetch_one("SELECT * FROM urls WHERE scan_id = ? AND normalized_url = ?",
                                      {context.scan_id, server_.url("site.localhost", target)}));
  }

  SiteServer server_;
  CrawlApp app_;
  std::filesystem::path temporary_;
  std::optional<std::string> tmpdir_;
  std::string path_;
};

TEST_F(RenderStepTest, AQueuedPageIsRenderedInChromium) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  const auto folders_before = profile_folders(temporary_);
  // The page's canonical comes in a Link header: the rendered page, served with the same
  // response, has it too.
  Page page_with_header = Page::html(fixture("script_title.html"));
  page_with_header.headers.push_back({"Link", "</>; rel=\"canonical\""});
  server_.route("site.localhost", "/", std::move(page_with_header));
  CrawlRunContext context = scan("renderedDom", {"/", "/plain"});
  expect_ok(run_crawl_inner(app_, pool(), context));
  // A browser that starts too slowly on a loaded machine misses one of the session's time limits
  // (a port-file or load time-out, or the target list's receive time-out); that is the browser's
  // state, not the step's, so a failed render is tried once more on a new scan.
  if (const auto error = expect_ok(row(context, "/").opt_text("render_error"))) {
    std::cout << "first render failed: " << *error << "\n";
    context = scan("renderedDom", {"/", "/plain"});
    expect_ok(run_crawl_inner(app_, pool(), context));
  }

  auto page = row(context, "/");
  EXPECT_EQ(expect_ok(page.text("render_status")), "rendered");
  EXPECT_EQ(expect_ok(page.opt_text("render_error")), std::nullopt);
  EXPECT_EQ(expect_ok(page.opt_text("rendered_title")), "Set by script");
  EXPECT_EQ(expect_ok(page.opt_text("title")), "Before script");
  EXPECT_EQ(expect_ok(page.opt_text("js_error_summary")), "console.error: boom 42");
  EXPECT_EQ(expect_ok(page.i64("js_error_count")), 1);
  EXPECT_EQ(expect_ok(page.i64("rendered_dom_changed")), 1);
  EXPECT_EQ(expect_ok(page.opt_text("canonical")), server_.url("site.localhost", "/"));
  EXPECT_EQ(expect_ok(page.opt_text("rendered_canonical")), server_.url("site.localhost", "/"));
  EXPECT_GE(expect_ok(page.i64("render_time_ms")), 5000);
  EXPECT_TRUE(expect_ok(page.opt_text("rendered_at")).has_value());
  // A page the parser does not flag is left as it was written.
  EXPECT_EQ(expect_ok(row(context, "/plain").text("render_status")), "not_required");
  auto scan_row = expect_ok(pool().fetch_one("SELECT status FROM scans WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(scan_row.text("status")), "completed");

  EXPECT_FALSE(render_browser_running(temporary_));
  EXPECT_EQ(profile_folders(temporary_), folders_before);
}

// The rendered page is parsed in a helper too: one whose parse fails is stored as a failed render
// that says why, and the fetched page keeps its own record.
TEST_F(RenderStepTest, ARenderedPageWhoseParseFailsIsAFailedRender) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  // The script writes the word that crashes the tests' helper: only the rendered page holds it.
  std::string page = fixture("script_title.html");
  page.insert(page.find("</body>"), "<script>document.body.append('fake-helper:' + 'crash');</script>\n");
  server_.route("site.localhost", "/crash", Page::html(page));
  parse_pool::HelperPoolOptions options;
  parse_pool::HelperPool helpers(options);
  app_.parse_helpers = &helpers;
  CrawlRunContext context = scan("renderedDom", {"/crash"});
  expect_ok(run_crawl_inner(app_, pool(), context));
  // A browser too slow to start fails the render on its own: tried once more on a new scan.
  const auto error_of = [&] {
    return expect_ok(row(context, "/crash").opt_text("render_error")).value_or("");
  };
  if (error_of().find("could not be parsed") == std::string::npos) {
    std::cout << "first render failed otherwise: " << error_of() << "\n";
    context = scan("renderedDom", {"/crash"});
    expect_ok(run_crawl_inner(app_, pool(), context));
  }
  auto stored = row(context, "/crash");
  EXPECT_EQ(expect_ok(stored.text("render_status")), "failed");
  EXPECT_NE(error_of().find("the rendered page could not be parsed (parse_failed): the parse helper ended by "
                            "signal 6 (SIGABRT)"),
            std::string::npos)
      << error_of();
  EXPECT_EQ(expect_ok(stored.opt_text("title")), "Before script");
  EXPECT_EQ(expect_ok(stored.opt_text("rendered_title")), std::nullopt);
  app_.parse_helpers = nullptr;
}

TEST_F(RenderStepTest, APauseDuringTheRenderEndsTheRunWithoutThePage) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  const CrawlRunContext context = scan("renderedDom", {"/"});
  // Paused as the browser asks for the page (the crawl's own fetch is the first request of it).
  std::atomic<int> asked{0};
  server_.on_request([&](const fixtures::LoggedRequest& request) {
    if (request.target == "/" && ++asked == 2) {
      expect_ok(pool().execute("UPDATE scans SET status = 'paused', control_action = 'pause' WHERE id = ?",
                               {context.scan_id}));
    }
  });
  const auto ended = expect_ok(run_crawl_inner(app_, pool(), context));
  if (asked < 2) GTEST_SKIP() << "the browser never asked for the page";
  EXPECT_EQ(ended, RunEnd::paused);
  EXPECT_FALSE(expect_ok(pool().fetch_optional("SELECT id FROM urls WHERE scan_id = ?", {context.scan_id})));
  auto queued = expect_ok(pool().fetch_one(
      "SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND state = 'queued'", {context.scan_id}));
  EXPECT_EQ(expect_ok(queued.i64("v")), 1);
  // The abandoned browser finishes on its own before its profile folder goes.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (render_browser_running(temporary_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
}

TEST_F(RenderStepTest, NoBrowserAtAllFailsTheRenderNotTheCrawl) {
  ::setenv("PATH", "", 1);
  const CrawlRunContext context = scan("renderedDom", {"/"});
  expect_ok(run_crawl_inner(app_, pool(), context));
  auto page = row(context, "/");
  EXPECT_EQ(expect_ok(page.text("render_status")), "failed");
  EXPECT_EQ(expect_ok(page.opt_text("render_error")),
            "No supported Chromium browser was found. Install Chrome, Chromium, or Microsoft Edge.");
  EXPECT_LT(expect_ok(page.i64("render_time_ms")), 1000);
  EXPECT_EQ(expect_ok(page.opt_text("rendered_title")), std::nullopt);
  auto scan_row = expect_ok(pool().fetch_one("SELECT status FROM scans WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(scan_row.text("status")), "completed");
  std::ifstream log(crawl_log_file());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("render queued project_id="), std::string::npos);
  EXPECT_NE(text.find("render failed project_id="), std::string::npos);
}

TEST_F(RenderStepTest, DetectOnlyNeverRenders) {
  ::setenv("PATH", "", 1);
  const CrawlRunContext context = scan("detectOnly", {"/"});
  expect_ok(run_crawl_inner(app_, pool(), context));
  auto page = row(context, "/");
  EXPECT_EQ(expect_ok(page.text("render_status")), "detect_only");
  EXPECT_EQ(expect_ok(page.i64("render_required")), 1);
}

// A page whose content only its script writes (flagged for rendering by its noscript text): the
// title and the heading `title` over the paragraph `words`.
std::string scripted_page(const std::string& title, std::string_view words) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Loading</title></head><body>"
         "<noscript>Please enable JavaScript to view this page.</noscript><div id=\"app\"></div><script>"
         "document.getElementById('app').innerHTML = '<h1>" + title + "</h1><p>" + std::string(words) +
         "</p>'; document.title = '" + title + "';</script></body></html>";
}

// Renders see what the fetch saw: the crawl's authorization, cookie and custom headers go with
// the rendered page's requests to the crawl's own hosts, and with none to another host.
class RenderHeadersTest : public RenderStepTest {
 protected:
  CrawlRunContext scan_with(codecs::CrawlSettingsInput settings, std::vector<std::string> targets) {
    settings.render_mode = "renderedDom";
    for (const auto& target : targets)
      settings.crawl_url_list.push_back(server_.url("site.localhost", target));
    return make_scan(make_project(server_.url("site.localhost", "/"), settings));
  }
  // The crawl, tried once more on a new scan after a failed render, as in
  // AQueuedPageIsRenderedInChromium: a browser started on a loaded machine can miss one of the
  // session's time limits.
  storage::Row crawl_and_render(const codecs::CrawlSettingsInput& settings, const std::string& target) {
    CrawlRunContext context = scan_with(settings, {target});
    expect_ok(run_crawl_inner(app_, pool(), context));
    if (const auto error = expect_ok(row(context, target).opt_text("render_error"))) {
      std::cout << "first render failed: " << *error << "\n";
      server_.clear_log();
      context = scan_with(settings, {target});
      expect_ok(run_crawl_inner(app_, pool(), context));
    }
    return row(context, target);
  }
};

constexpr std::string_view kMemberWords = "one two three four five six seven eight nine ten";

TEST_F(RenderHeadersTest, APageBehindBasicAuthRendersWithItsContent) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  Page page = Page::html(scripted_page("Members area", kMemberWords));
  // "member:s3cret" in Base64.
  page.required_headers = {{"Authorization", "Basic bWVtYmVyOnMzY3JldA=="}};
  Page challenge = Page::text("Authorization required\n", "text/plain");
  challenge.status = 401;
  challenge.headers = {{"WWW-Authenticate", "Basic realm=\"members\""}};
  page.refused = std::make_shared<const Page>(std::move(challenge));
  server_.route("site.localhost", "/basic", std::move(page));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.auth_profile.kind = "basic";
  settings.auth_profile.username = "member";
  settings.auth_profile.password = "s3cret";
  settings.auth_profile.has_password = true;

  auto rendered = crawl_and_render(settings, "/basic");
  EXPECT_EQ(expect_ok(rendered.text("render_status")), "rendered");
  EXPECT_EQ(expect_ok(rendered.opt_text("render_error")), std::nullopt);
  EXPECT_EQ(expect_ok(rendered.opt_text("rendered_title")), "Members area");
  EXPECT_EQ(expect_ok(rendered.opt_text("rendered_h1")), "Members area");
  // The browser's request of the page carried the authorization.
  bool browser_asked = false;
  for (const auto& request : server_.requests_to("site.localhost", "/basic")) {
    EXPECT_EQ(request.header("Authorization"), "Basic bWVtYmVyOnMzY3JldA==");
    if (request.header("Sec-Fetch-Mode")) browser_asked = true;
  }
  EXPECT_TRUE(browser_asked);
}

TEST_F(RenderHeadersTest, ACookieGatedPageRendersTheMemberContent) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  Page page = Page::html(scripted_page("Members dashboard", kMemberWords));
  page.required_headers = {{"Cookie", "session=member-1"}};
  page.refused = std::make_shared<const Page>(Page::redirect(302, "/login"));
  server_.route("site.localhost", "/members", std::move(page));
  server_.route("site.localhost", "/login", Page::html(scripted_page("Sign in", "Sign in")));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.cookie_header = "session=member-1";

  auto rendered = crawl_and_render(settings, "/members");
  EXPECT_EQ(expect_ok(rendered.text("render_status")), "rendered");
  EXPECT_EQ(expect_ok(rendered.opt_text("rendered_title")), "Members dashboard");
  EXPECT_EQ(expect_ok(rendered.opt_text("rendered_h1")), "Members dashboard");
  EXPECT_GE(expect_ok(rendered.i64("rendered_word_count")), 10);
  EXPECT_EQ(server_.count("site.localhost", "/login"), 0u);
}

// The page loads a script of its own host, fetches an address of its own host, and loads a
// script, an image and a fetched address of another host, one of them through a redirect from
// its own host. Its title says when every fetch has settled.
TEST_F(RenderHeadersTest, OnlyTheCrawlsOwnHostsReceiveTheHeadersFromARenderedPage) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  const std::string other = server_.origin("other.localhost");
  server_.route("site.localhost", "/app",
                Page::html("<!doctype html><html><head><meta charset=\"utf-8\"><title>Loading</title>"
                           "<script src=\"/app.js\"></script><script src=\"" + other + "/lib.js\"></script>"
                           "<script src=\"/hop.js\"></script></head><body>"
                           "<noscript>Please enable JavaScript to view this page.</noscript>"
                           "<img src=\"" + other + "/pixel.png\" alt=\"\"><div id=\"app\"></div><script>"
                           "Promise.allSettled([fetch('/api/data'), fetch('" + other + "/beacon')]).then(() => {"
                           "document.title = 'Loaded'; });</script></body></html>"));
  server_.route("site.localhost", "/app.js", Page::text("var own = 1;", "text/javascript"));
  server_.route("site.localhost", "/api/data", Page::text("{}", "application/json"));
  server_.route("site.localhost", "/hop.js", Page::redirect(302, other + "/landed.js"));
  server_.route("other.localhost", "/lib.js", Page::text("var lib = 1;", "text/javascript"));
  server_.route("other.localhost", "/landed.js", Page::text("var landed = 1;", "text/javascript"));
  server_.route("other.localhost", "/pixel.png", Page::text("PNG", "image/png"));
  server_.route("other.localhost", "/beacon", Page::text("ok", "text/plain"));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.cookie_header = "session=member-1";
  settings.auth_profile.kind = "bearer";
  settings.auth_profile.bearer_token = "token-1";
  settings.custom_headers = {{"X-Gate", "pass"}};

  auto rendered = crawl_and_render(settings, "/app");
  EXPECT_EQ(expect_ok(rendered.text("render_status")), "rendered");
  EXPECT_EQ(expect_ok(rendered.opt_text("rendered_title")), "Loaded");
  // Only the browser asks for /api/data and /beacon; the redirect was followed to /landed.js.
  const auto own = server_.requests_to("site.localhost", "/api/data");
  ASSERT_FALSE(own.empty());
  for (const auto& request : own) {
    EXPECT_EQ(request.header("X-Gate"), "pass");
    EXPECT_EQ(request.header("Cookie"), "session=member-1");
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  }
  for (const auto& request : server_.requests_to("site.localhost", "/app.js")) {
    EXPECT_EQ(request.header("X-Gate"), "pass");
  }
  for (const std::string_view target : {"/beacon", "/landed.js", "/lib.js", "/pixel.png"}) {
    EXPECT_GE(server_.count("other.localhost", target), 1u) << target;
  }
  // No secret reaches the crawl log.
  std::ifstream log(crawl_log_file());
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("render completed"), std::string::npos);
  for (const std::string_view secret : {"token-1", "session=member-1"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  for (const auto& request : server_.requests()) {
    if (request.host == "site.localhost") continue;
    const std::string where = request.host + request.target;
    EXPECT_EQ(request.header("X-Gate"), std::nullopt) << where;
    EXPECT_EQ(request.header("Cookie"), std::nullopt) << where;
    EXPECT_EQ(request.header("Authorization"), std::nullopt) << where;
  }
}

}  // namespace
}  // namespace veldcrawl::crawler
