// A crawl that can start no parse helper fails before it sends its first request, saying why,
// where the projects list shows it; one whose helpers die on the way is read whole, each page
// whose helper died once parsed on a fresh one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/projects/listing.hpp"
#include "engine_test_support.hpp"
#include "parse_pool/helper_pool.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;

class ParserStartTest : public testing::SiteCrawlTest {
 protected:
  void TearDown() override {
    app_.parse_helpers = nullptr;
    helpers_.reset();
    SiteCrawlTest::TearDown();
  }
  void use_helpers(parse_pool::HelperPoolOptions options) {
    app_.parse_helpers = nullptr;
    helpers_.reset();
    helpers_.emplace(std::move(options));
    app_.parse_helpers = &*helpers_;
  }

  std::optional<parse_pool::HelperPool> helpers_;
};

TEST_F(ParserStartTest, ACrawlThatCanStartNoHelperFailsBeforeItsFirstRequest) {
  parse_pool::HelperPoolOptions options;
  options.program = "/nonexistent/helper";
  use_helpers(options);
  server_.route("site.localhost", "/", Page::html(fixtures::html_page("Home", {"/a"})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  settings.use_sitemap = true;
  const CrawlRunContext context = scan(settings);

  run_crawl(app_, pool(), context);

  // Not even robots.txt or a sitemap was asked for.
  EXPECT_TRUE(server_.requests().empty()) << server_.requests().size() << " requests";
  EXPECT_EQ(scan_text(context, "status"), "failed");
  const std::string error = scan_text(context, "error").value_or("");
  EXPECT_TRUE(error.starts_with(std::string(kParserNotStarted))) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_NE(error.find("nothing was crawled"), std::string::npos) << error;
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ?", context.scan_id), 0);

  // The projects list carries the scan's error, which the interface explains.
  const auto listed = expect_ok(commands::projects::query_project_list(pool(), {}));
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items.front().last_scan_status, "failed");
  EXPECT_EQ(listed.items.front().last_scan_error, error);
}

// Every page of a site is read although helpers die under it: each crawled page's helper crashes
// once (as one killed from outside would), and each page is parsed on a fresh helper.
TEST_F(ParserStartTest, PagesWhoseHelpersDieOnceAreEachReadOnAFreshHelper) {
  char pattern[] = "/tmp/parser-start-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  parse_pool::HelperPoolOptions options;
  options.max_helpers = 2;
  use_helpers(options);
  std::vector<std::string> list;
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/p" + std::to_string(i);
    const std::string flag = (folder / ("crashed-" + std::to_string(i))).string();
    server_.route("site.localhost", path,
                  Page::html(fixtures::html_page("Page " + std::to_string(i), {},
                                                 "fake-helper:crash-once=" + flag + " words")));
    list.push_back(url(path));
  }
  const CrawlRunContext context = scan(testing::crawl_settings(), list);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  for (int i = 0; i < 4; ++i) {
    const storage::Row row = url_row(context, url("/p" + std::to_string(i)));
    EXPECT_EQ(expect_ok(row.opt_text("title")), "Page " + std::to_string(i)) << i;
    EXPECT_TRUE(std::filesystem::exists(folder / ("crashed-" + std::to_string(i)))) << i;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_diagnostics WHERE scan_id = ? AND reason LIKE 'parse_%'",
                   context.scan_id),
            0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veldcrawl::crawler
