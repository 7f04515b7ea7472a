#include "analyzer/catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace veldcrawl::analyzer {
namespace {

TEST(Catalogue, Holds81TypesWithTheirSeverities) {
  const auto catalogue = issue_catalogue();
  ASSERT_EQ(catalogue.size(), 81u);
  std::map<Severity, int> by_severity;
  std::set<std::string_view> keys;
  for (const IssueType& type : catalogue) {
    ++by_severity[type.severity];
    EXPECT_TRUE(keys.insert(type.key).second) << "twice: " << type.key;
    EXPECT_FALSE(type.title.empty()) << type.key;
    EXPECT_FALSE(type.recommendation.empty()) << type.key;
    EXPECT_EQ(find_issue_type(type.key), &type);
  }
  EXPECT_EQ(by_severity[Severity::critical], 8);
  EXPECT_EQ(by_severity[Severity::warning], 33);
  EXPECT_EQ(by_severity[Severity::notice], 40);
  EXPECT_EQ(find_issue_type("no_such_type"), nullptr);
}

TEST(Catalogue, CountsPerModuleAndSeverity) {
  // Module: {critical, warning, notice}.
  const std::map<std::string_view, std::array<int, 3>> expected = {
      {"accessibility", {0, 0, 3}}, {"crawl_diagnostics", {0, 1, 0}},
      {"meta", {0, 6, 5}},          {"links", {1, 2, 5}},
      {"indexability", {0, 1, 3}},  {"canonicals", {0, 3, 1}},
      {"content", {0, 2, 4}},       {"hreflang", {0, 4, 1}},
      {"images", {0, 1, 1}},        {"redirects", {2, 1, 1}},
      {"mobile", {0, 2, 0}},        {"performance", {0, 0, 1}},
      {"resources", {0, 4, 2}},     {"security", {0, 2, 6}},
      {"sitemaps", {1, 2, 1}},      {"social", {0, 0, 5}},
      {"status", {4, 0, 1}},        {"structured_data", {0, 2, 0}},
  };
  std::map<std::string_view, std::array<int, 3>> actual;
  for (const IssueType& type : issue_catalogue()) ++actual[type.module][static_cast<int>(type.severity)];
  EXPECT_EQ(actual, expected);

  // The modules built so far: 7 critical, 12 warning and 19 notice types.
  std::array<int, 3> built{};
  for (const char* module :
       {"accessibility", "crawl_diagnostics", "meta", "links", "content", "redirects", "status"}) {
    for (int i = 0; i < 3; ++i) built[i] += actual[module][i];
  }
  EXPECT_EQ(built, (std::array<int, 3>{7, 12, 19}));
}

// The types a page that was not read is compared by: each in the catalogue once, each raised by a
// rule of the fetch (status, redirects, the scheme and response headers, a listed URL's error or
// redirect), and every type of the status and redirect rules among them. Mixed content reads the
// page's resources, and the sitemap's other rules its canonical and indexability: they are not.
TEST(Catalogue, FetchLevelTypesAreTheRulesOfTheFetch) {
  std::set<std::string_view> seen;
  for (const std::string_view key : fetch_level_issue_types()) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(seen.insert(key).second) << "twice";
    const IssueType* type = find_issue_type(key);
    ASSERT_NE(type, nullptr) << "not in the catalogue";
    EXPECT_TRUE(type->module == "status" || type->module == "redirects" || type->module == "security" ||
                key == "sitemap_error_url" || key == "sitemap_redirect_url")
        << "raised by " << type->module;
    EXPECT_TRUE(is_fetch_level_issue_type(key));
  }
  for (const IssueType& type : issue_catalogue()) {
    if (type.module == "status" || type.module == "redirects")
      EXPECT_TRUE(is_fetch_level_issue_type(type.key)) << type.key;
  }
  EXPECT_EQ(seen.size(), 18u);
  for (const char* parsed : {"mixed_content_resource", "missing_title", "noindex_page", "canonical_missing",
                             "sitemap_non_canonical_url", "indexable_url_missing_from_sitemap",
                             "broken_internal_link", "no_such_type"}) {
    EXPECT_FALSE(is_fetch_level_issue_type(parsed)) << parsed;
  }
}

TEST(Catalogue, MakeFindingTakesTheCatalogueTexts) {
  const IssueFinding finding = make_finding(issue_type("http_4xx_page"), "u1", "d", "{}");
  EXPECT_EQ(finding.issue_type, "http_4xx_page");
  EXPECT_EQ(finding.severity, Severity::critical);
  EXPECT_EQ(finding.title, "4xx page");
  EXPECT_EQ(finding.recommendation,
            "Fix the page, restore the URL, or update internal links and sitemap entries that point to it.");
  EXPECT_EQ(finding.url_id, "u1");
}

}  // namespace
}  // namespace veldcrawl::analyzer
