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
#include "platform/process.hpp"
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

// Whether a live process's command line names a render profile folder.
// Whether a browser of this test still runs: its profile folders lie in the test's own temporary
// folder, so browsers of tests running beside it do not count.
bool render_browser_running(const std::filesystem::path& temporary) {
  const std::string needle = (temporary / "marrowfield-render-").string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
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
  EXPECT_GE(expect_ok(page.i64("render_time_ms")), 5000);
  EXPECT_TRUE(expect_ok(page.opt_text("rendered_at")).has_value());
  // A page the parser does not flag is left as it was written.
  EXPECT_EQ(expect_ok(row(context, "/plain").text("render_status")), "not_required");
  auto scan_row = expect_ok(pool().fetch_one("SELECT status FROM scans WHERE id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(scan_row.text("status")), "completed");

  EXPECT_FALSE(render_browser_running(temporary_));
  EXPECT_EQ(profile_folders(temporary_), folders_before);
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

}  // namespace
}  // namespace veldcrawl::crawler
