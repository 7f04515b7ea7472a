/*
 * Checks the findings that compare a crawled URL with the sitemap: listed URLs that redirect, fail
 * or name another canonical, and indexable URLs the sitemap lacks. A table of rows goes straight
 * to check_sitemap_row to cover the choice of finding. A second test stores pages and runs
 * run_sitemap_rules, to check that the stored columns reach that choice and the texts.
 */
#include "analyzer/sitemaps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

TEST(SitemapRow, ListedAndUnlistedUrls) {
  struct Case {
    const char* name;
    SitemapRow row;
    std::vector<std::string> types;
  };
  // The defaults describe an indexable start page without hops or a foreign canonical. The
  // parameters are not in the order of SitemapRow, which takes indexable before listed and the
  // canonical flag before the hops.
  const auto row = [](std::optional<std::int64_t> status, bool listed, std::int64_t hops = 0,
                      bool canonical_different = false, std::int64_t depth = 0, bool indexable = true) {
    return SitemapRow{"u1", "https://site/a", status, indexable, listed, canonical_different, hops, depth};
  };
  // For a listed URL a hop outweighs the status: 404 after one hop is a redirect, 410 without hops
  // an error. A differing canonical adds its own finding in front. An unlisted URL is reported
  // only when it is indexable, answers with a success status such as 200 or 204, and lies at depth
  // 0 or 1.
  const std::vector<Case> cases = {
      {"one hop, 404", row(404, true, 1), {"sitemap_redirect_url"}},
      {"no hops, 410", row(410, true), {"sitemap_error_url"}},
      {"no hops, 301", row(301, true), {"sitemap_redirect_url"}},
      {"listed 200", row(200, true), {}},
      {"listed, no status", row(std::nullopt, true), {}},
      {"redirected, canonical differs",
       row(200, true, 1, true),
       {"sitemap_non_canonical_url", "sitemap_redirect_url"}},
      {"canonical differs, 500", row(500, true, 0, true), {"sitemap_non_canonical_url", "sitemap_error_url"}},
      {"unlisted depth 1", row(200, false, 0, false, 1), {"indexable_url_missing_from_sitemap"}},
      {"unlisted depth 0", row(204, false, 0, false, 0), {"indexable_url_missing_from_sitemap"}},
      {"unlisted depth 2", row(200, false, 0, false, 2), {}},
      {"unlisted noindex", row(200, false, 0, false, 1, false), {}},
      {"unlisted 301", row(301, false, 0, false, 1), {}},
      {"unlisted, no status", row(std::nullopt, false, 0, false, 1), {}},
  };
  for (const Case& c : cases) {
    Findings findings;
    check_sitemap_row(c.row, findings);
    EXPECT_EQ(types_of(findings), c.types) << c.name;
  }
}

class SitemapRules : public testing::AnalyzerDatabase {};

TEST_F(SitemapRules, TextsAndEvidenceFromTheStoredRows) {
  storage::UrlRecord listed = testing::html_page("https://site/a-listed");
  listed.found_in_sitemap = true;
  listed.status_code = 410;
  const std::string listed_id = add_page(listed);
  storage::UrlRecord unlisted = testing::html_page("https://site/b-unlisted");
  unlisted.depth = 1;
  add_page(unlisted);
  storage::UrlRecord never = testing::html_page("https://site/c-never");
  never.found_in_sitemap = true;
  // Listed but without a status, so there is nothing to judge and no finding is expected.
  never.status_code.reset();
  add_page(never);

  const Findings found = testing::run_step(run_sitemap_rules, db());
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"sitemap_error_url", "indexable_url_missing_from_sitemap"}));
  EXPECT_EQ(found[0].url_id, listed_id);
  EXPECT_EQ(found[0].severity, Severity::critical);
  EXPECT_EQ(found[0].description,
            "The sitemap contains a URL that returns an error status. URL: https://site/a-listed");
  // Numbers and flags are written as JSON strings, so "410" and "false" are quoted.
  EXPECT_EQ(found[0].evidence_json,
            R"({"canonicalDifferent":"false","chainLength":"0","foundInSitemap":"true","statusCode":"410",)"
            R"("url":"https://site/a-listed"})");
  EXPECT_EQ(found[1].description,
            "An important indexable URL was discovered by crawling but was not found in the sitemap. URL: "
            "https://site/b-unlisted");
  EXPECT_EQ(found[1].evidence_json,
            R"({"canonicalDifferent":"false","chainLength":"0","foundInSitemap":"false","statusCode":"200",)"
            R"("url":"https://site/b-unlisted"})");
}

}  // namespace
}  // namespace veldcrawl::analyzer
