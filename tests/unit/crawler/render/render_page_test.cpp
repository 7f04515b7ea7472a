// Browser discovery, the launch arguments, and whole renders in the Debian chromium against the
// fixture site, with the clean-up that must leave no process and no profile folder behind.
#include "crawler/render/render_page.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "parser/parse_page.hpp"
#include "platform/process.hpp"
#include "process_table.hpp"
#include "site_server.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::crawler::render {
namespace {

using fixtures::Page;
using fixtures::SiteServer;

BrowserEnvironment fake_environment(std::map<std::string, std::string> variables,
                                    std::map<std::string, std::string> programs) {
  BrowserEnvironment environment;
  environment.variable = [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  environment.find_program = [programs](std::string_view name) -> std::optional<std::filesystem::path> {
    const auto found = programs.find(std::string(name));
    if (found == programs.end()) return std::nullopt;
    return std::filesystem::path(found->second);
  };
  return environment;
}

std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

TEST(BrowserCandidates, VariablesFirstThenTheNamesOnPath) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> programs;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{{"MARROWFIELD_CHROME", "/opt/a"}, {"CHROME_PATH", " /opt/b"}, {"EDGE_PATH", "/opt/c"}},
       {{"chromium", "/usr/bin/chromium"}, {"microsoft-edge", "/usr/bin/microsoft-edge"}},
       {"/opt/a", " /opt/b", "/opt/c", "chromium", "microsoft-edge"}},
      {{{"MARROWFIELD_CHROME", "  \t"}, {"CHROME_PATH", ""}},
       {{"google-chrome-stable", "/x"}, {"chromium-browser", "/y"}, {"google-chrome", "/z"}},
       {"chromium-browser", "google-chrome", "google-chrome-stable"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(browser_candidates(fake_environment(c.variables, c.programs))), c.candidates);
  }
}

TEST(BrowserArguments, TheSandboxIsLeftOnlyForRoot) {
  const auto as_user = browser_arguments("/tmp/p", "UA 1", false);
  const std::vector<std::string> expected = {"--headless=new",
                                             "--disable-gpu",
                                             "--disable-dev-shm-usage",
                                             "--disable-extensions",
                                             "--disable-background-networking",
                                             "--no-first-run",
                                             "--no-default-browser-check",
                                             "--user-data-dir=/tmp/p",
                                             "--remote-debugging-port=0",
                                             "--user-agent=UA 1",
                                             "about:blank"};
  EXPECT_EQ(as_user, expected);
  const auto as_root = browser_arguments("/tmp/p", "UA 1", true);
  ASSERT_EQ(as_root.size(), expected.size() + 1);
  EXPECT_EQ(as_root[7], "--no-sandbox");
}

class RenderFailureTest : public ::testing::Test {
 protected:
  Result<RenderResult> render(BrowserEnvironment environment) {
    RenderOptions options;
    options.environment = std::move(environment);
    options.temporary_folder = folder_.path();
    return render_page(RenderRequest{"http://site.localhost/", "ua"}, options);
  }
  bool no_profile_left() const { return std::filesystem::is_empty(folder_.path()); }
  storage::testing::ScratchFolder folder_;
};

TEST_F(RenderFailureTest, NoBrowserAtAll) {
  auto result = render(fake_environment({}, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "No supported Chromium browser was found. Install Chrome, Chromium, or Microsoft Edge.");
}

TEST_F(RenderFailureTest, EveryCandidateFailsWithTheLastAttemptsText) {
  // A missing path, then a folder that exists but cannot be started.
  auto result = render(fake_environment(
      {{"MARROWFIELD_CHROME", "/nonexistent/chrome"}, {"CHROME_PATH", folder_.path().string()}}, {}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(folder_.path().string() + ": ")) << result.error();
  EXPECT_TRUE(no_profile_left());

  auto missing = render(fake_environment({{"MARROWFIELD_CHROME", "/nonexistent/chrome"}}, {}));
  EXPECT_EQ(missing.error(), "Browser candidate not found: /nonexistent/chrome");
  auto bare = render(fake_environment({{"EDGE_PATH", "no-such-browser"}}, {}));
  EXPECT_EQ(bare.error(), "no-such-browser: program not found");
}

TEST_F(RenderFailureTest, AProgramThatNeverPublishesAPortIsEndedAndCleanedUp) {
  // A stand-in browser that runs, starts a child of its own and never writes a port file.
  const auto script = folder_.path() / "fake-browser";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nsleep 30 &\nsleep 30\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  RenderOptions options;
  options.environment = fake_environment({{"MARROWFIELD_CHROME", script.string()}}, {});
  options.timings.port_wait = std::chrono::milliseconds(500);
  storage::testing::ScratchFolder temporary;
  options.temporary_folder = temporary.path();
  auto result = render_page(RenderRequest{"http://site.localhost/", "ua"}, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), script.string() + ": DevTools port was not available after 0 seconds");
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/render/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Options that render in the installed Chromium, its temporary files in `temporary`. The render is
// under test here, not the target list's time limit, which a browser started beside a full
// parallel test run can miss.
RenderOptions chromium_options(const storage::testing::ScratchFolder& temporary) {
  RenderOptions options;
  options.environment = fake_environment({}, {{"chromium", platform::find_program("chromium")->string()}});
  options.temporary_folder = temporary.path();
  options.timings.target_list_receive = std::chrono::seconds(15);
  return options;
}

// A browser that starts slowly on a loaded machine can miss one of the session's time limits;
// such a failure is the machine's, so the render is tried once more.
auto render_tried_twice(const RenderRequest& request, const RenderOptions& options) {
  auto result = render_page(request, options);
  if (!result) {
    std::cout << "first render failed: " << result.error() << "\n";
    result = render_page(request, options);
  }
  return result;
}

TEST(RenderInChromium, ScriptTitleAndConsoleError) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  SiteServer server;
  server.route("site.localhost", "/", Page::html(fixture("script_title.html")));
  server.route("site.localhost", "/favicon.ico", Page::text(fixture("favicon.ico"), "image/x-icon"));
  ASSERT_TRUE(server.start());
  storage::testing::ScratchFolder temporary;
  const RenderOptions options = chromium_options(temporary);
  const RenderRequest request{server.url("site.localhost", "/"), "veldcrawl test"};
  auto result = render_tried_twice(request, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(result->html.find("<title>Set by script</title>"), std::string::npos) << result->html;
  EXPECT_EQ(result->js_errors, std::vector<std::string>{"console.error: boom 42"});
  // The browser was asked for the page with the crawl's user agent.
  const auto requests = server.requests_to("site.localhost", "/");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("User-Agent"), "veldcrawl test");
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  EXPECT_FALSE(process_table::live_process_mentions(temporary.path().string()));
}

// The shadow roots of the rendered page, declared in its markup or attached by its script, open
// or closed, come back as declarative ones, which the parser reads as their hosts' content; the
// browser's own shadow roots of details, video and input do not.
TEST(RenderInChromium, ThePagesShadowRootsComeBackDeclared) {
  if (!platform::find_program("chromium")) GTEST_SKIP() << "the chromium package is not installed";
  SiteServer server;
  server.route("site.localhost", "/", Page::html(fixture("shadow_roots.html")));
  server.route("site.localhost", "/favicon.ico", Page::text(fixture("favicon.ico"), "image/x-icon"));
  ASSERT_TRUE(server.start());
  storage::testing::ScratchFolder temporary;
  RenderOptions options = chromium_options(temporary);
  // The page's script runs before its load event: nothing is left to wait for after it.
  options.timings.settle = std::chrono::milliseconds(0);
  const RenderRequest request{server.url("site.localhost", "/"), "veldcrawl test"};
  auto result = render_tried_twice(request, options);
  ASSERT_TRUE(result) << result.error();
  const std::string& html = result->html;
  const auto count = [&html](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<template"), 3u) << html;
  EXPECT_NE(html.find(R"(<site-nav><template shadowrootmode="open"><a href="/declared">)"), std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<div id="open-host"><template shadowrootmode="open"><h1>Scripted heading</h1>)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(R"(<div id="closed-host"><template shadowrootmode="closed"><p>Closed words)"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<details><summary>More</summary>Inside details</details>"), std::string::npos) << html;

  const base::Url url = *base::Url::parse(request.url, nullptr);
  const parser::ParsedPage page = parser::parse_page(url, "site.localhost", parser::CrawlScope::host_with_www,
                                                     parser::DataLayers::all(), html);
  EXPECT_EQ(page.h1, "Scripted heading");
  EXPECT_EQ(page.h1_count, 1u);
  std::vector<std::pair<std::string, std::string>> links;
  for (const parser::ParsedLink& link : page.links) links.emplace_back(link.target_url, link.placement);
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{
                       {"/declared", "header"}, {"/scripted", "main"}, {"/closed", "main"}}));
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  EXPECT_FALSE(process_table::live_process_mentions(temporary.path().string()));
}

}  // namespace
}  // namespace veldcrawl::crawler::render
