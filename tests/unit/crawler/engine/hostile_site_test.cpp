// A crawl of the hostile fixture site: every page is stored with the right row and error, the
// crawl completes, and the entries a page had past its list bounds are counted in the diagnostics
// and in its link counts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_test_support.hpp"

namespace veldcrawl::crawler {
namespace {

using storage::testing::expect_ok;

class HostileSiteTest : public testing::SiteCrawlTest {
 protected:
  void SetUp() override {
    SiteCrawlTest::SetUp();
    // Room for the 60 MB pages on a loaded two-core machine under the sanitizers; the trickle,
    // a byte a second of a 260-byte body, still runs out of it.
    app_.request_timeout = std::chrono::seconds(40);
    // Sizes that keep the test quick and still pass every bound the crawl has.
    fixtures::route_hostile_site(server_, "site.localhost", {.depth = 20000, .links = 200000});
  }

  std::optional<std::int64_t> status_of(const CrawlRunContext& context, const std::string& target) {
    return expect_ok(url_row(context, url(target)).opt_i64("status_code"));
  }
  std::optional<std::string> error_of(const CrawlRunContext& context, const std::string& target) {
    return expect_ok(url_row(context, url(target)).opt_text("error"));
  }
  std::int64_t diagnostic(const CrawlRunContext& context, const std::string& reason) {
    auto rows = expect_ok(pool().fetch_all("SELECT count FROM crawl_diagnostics WHERE scan_id = ? AND reason = ?",
                                           {context.scan_id, reason}));
    return rows.empty() ? 0 : expect_ok(rows.front().i64("count"));
  }
};

TEST_F(HostileSiteTest, EveryPageIsStoredWithItsErrorAndTheCrawlCompletes) {
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.concurrency = 10;
  const CrawlRunContext context = scan(settings);
  EXPECT_EQ(expect_ok(run(context)), RunEnd::completed);
  EXPECT_EQ(scan_text(context, "status"), "completed");

  struct Case {
    std::string target;
    std::optional<std::int64_t> status;
    // The whole error text, with "URL" standing for the page's own URL; nullopt for none.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"/", 200, std::nullopt},
      {"/deep", 200, std::nullopt},
      {"/many-links", 200, std::nullopt},
      {"/huge", 200, "response body larger than 50 MB for url (URL)"},
      {"/gzip-bomb", 200, "response body larger than 50 MB for url (URL)"},
      {"/trickle", 200, "request or response body error for url (URL): operation timed out"},
      {"/invalid-bytes", 200, std::nullopt},
      {"/to-file", 302, std::nullopt},
      {"/many-headers", std::nullopt, "response headers too large for url (URL)"},
      {"/nul-attribute-large", 200, std::nullopt},
      {"/nul-attribute-late", 200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(status_of(context, c.target), c.status);
    std::optional<std::string> want = c.error;
    if (want) want->replace(want->find("URL)"), 3, url(c.target));
    EXPECT_EQ(error_of(context, c.target), want);
  }

  // The nested page keeps its one link, placed inside the nest.
  const storage::Row deep = url_row(context, url("/deep"));
  EXPECT_EQ(expect_ok(deep.opt_text("title")), "Deep");
  EXPECT_EQ(expect_ok(deep.i64("outlinks_count")), 1);
  // An attribute name that begins with a NUL byte, in a page of 4 MiB and past the markup items of
  // one parser tree: each page is parsed, its title and the link after the tag read, and no page's
  // parse ends its helper.
  for (const std::string target : {"/nul-attribute-large", "/nul-attribute-late"}) {
    SCOPED_TRACE(target);
    const storage::Row page = url_row(context, url(target));
    EXPECT_EQ(expect_ok(page.opt_text("title")),
              target == "/nul-attribute-large" ? "NUL attribute, large" : "NUL attribute, late");
    EXPECT_EQ(expect_ok(page.i64("outlinks_count")), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE source_url_id = ?", expect_ok(page.text("id"))), 1);
  }
  for (const char* reason : {"parse_failed", "parse_time_limit", "parse_memory_limit"}) {
    EXPECT_EQ(diagnostic(context, reason), 0) << reason;
  }
  // Bytes that are not UTF-8 are read as U+FFFD.
  EXPECT_EQ(expect_ok(url_row(context, url("/invalid-bytes")).opt_text("title")), "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  // The redirect to a file is not followed.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND normalized_url LIKE 'file:%'",
                   context.scan_id),
            0);
  // The link of 100 KB is fetched and answered by the server with an error status.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM urls WHERE scan_id = ? AND length(normalized_url) > 100000 "
                   "AND status_code >= 400",
                   context.scan_id),
            1);

  // The page of 200,000 links keeps the first 100,000 and counts them all: its 400,000 items are
  // more than one parser tree is built for, so it is parsed in two pieces, the links of both read.
  const storage::Row many = url_row(context, url("/many-links"));
  const std::string many_id = expect_ok(many.text("id"));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE source_url_id = ?", many_id), 100000);
  EXPECT_EQ(scalar("SELECT MAX(dom_order) AS v FROM links WHERE source_url_id = ?", many_id), 99999);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM url_dom_items WHERE source_url_id = ?", many_id), 100000);
  EXPECT_EQ(expect_ok(many.i64("outlinks_count")), 200000);
  EXPECT_EQ(expect_ok(many.i64("external_outlinks_count")), 200000);
  EXPECT_EQ(expect_ok(many.i64("internal_outlinks_count")), 0);
  EXPECT_EQ(diagnostic(context, "links_truncated"), 100000);
  // The title and 200,000 link items, of which 100,000 are kept.
  EXPECT_EQ(diagnostic(context, "dom_items_truncated"), 100001);
  EXPECT_EQ(diagnostic(context, "images_truncated"), 0);
  EXPECT_EQ(diagnostic(context, "attributes_truncated"), 0);
  EXPECT_EQ(expect_ok(many.opt_text("title")), "Links");
}

}  // namespace
}  // namespace veldcrawl::crawler
