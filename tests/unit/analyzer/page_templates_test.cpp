/*
 * Pins down, mostly as tables, how a page is sorted into a template and how issues are scored.
 * classify_page_template picks a template from the URL and page texts, and parse_page_template
 * turns its name into a sort position. issue_priority builds on the classification: it combines
 * the template's weight with the severity of a single issue. issue_type_impact_effort scores a
 * whole issue type instead, from its severity, number of occurrences and business impact, with the
 * effort part starting from issue_type_effort_score.
 */
#include "analyzer/page_templates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analyzer/impact_effort.hpp"

namespace veldcrawl::analyzer {
namespace {

// The views refer to string literals, which live as long as the program. A view of a temporary
// string would dangle by the time the loop reads it.
struct TemplateCase {
  std::string url;
  std::optional<std::string_view> title;
  std::optional<std::string_view> h1;
  std::optional<std::string_view> jsonld_types;
  std::string_view expected;
};

// Several rows would fit more than one template, so they fix which test wins. Reordering the tests
// in the classifier can change the results even if each test stays the same.
TEST(ClassifyPageTemplate, FollowsTheOrderOfTheTests) {
  // An empty path wins over a title with "product" in it. /shop itself is a category whatever its
  // title says, but below it the title "An article" wins, and without a title /shop/red-shoes
  // falls back to category. Likewise /blog is a blog and /blog/first-post an article. Segments are
  // matched trimmed and without regard to case, so " Tovar " is a product, but percent escapes are
  // not decoded, and query and fragment are ignored.
  const std::vector<TemplateCase> cases = {
      {"/relative/path", std::nullopt, std::nullopt, std::nullopt, "other"},
      {"", std::nullopt, std::nullopt, std::nullopt, "other"},
      {"https://x/", "Best product ever", std::nullopt, std::nullopt, "homepage"},
      {"https://x?q=1", std::nullopt, std::nullopt, std::nullopt, "homepage"},
      {"https://x//", std::nullopt, std::nullopt, std::nullopt, "homepage"},
      {"https://x/products", std::nullopt, std::nullopt, std::nullopt, "product"},
      {"https://x/products/a/b", std::nullopt, std::nullopt, std::nullopt, "product"},
      {"https://x/item-5", std::nullopt, std::nullopt, std::nullopt, "product"},
      {"https://x/blog", std::nullopt, std::nullopt, std::nullopt, "blog"},
      {"https://x/blog/first-post", std::nullopt, std::nullopt, std::nullopt, "article"},
      {"https://x/news/2024/launch", std::nullopt, std::nullopt, std::nullopt, "article"},
      {"https://x/shop", "An article", std::nullopt, std::nullopt, "category"},
      {"https://x/shop/red-shoes", "An article", std::nullopt, std::nullopt, "article"},
      {"https://x/shop/red-shoes", std::nullopt, std::nullopt, std::nullopt, "category"},
      {"https://x/about", "Special OFFER today", std::nullopt, std::nullopt, "product"},
      {"https://x/uslugi/remont", std::nullopt, std::nullopt, std::nullopt, "service"},
      {"https://x/about", std::nullopt, "Наши УСЛУГИ", std::nullopt, "service"},
      {"https://x/a/b", std::nullopt, std::nullopt, "CollectionPage", "category"},
      {"https://x/about?product=1#product", std::nullopt, std::nullopt, std::nullopt, "other"},
      {"https://x/%D0%A2OVAR", std::nullopt, std::nullopt, std::nullopt, "other"},
      {"https://x/ Tovar /x", std::nullopt, std::nullopt, std::nullopt, "product"},
  };
  for (const TemplateCase& c : cases) {
    EXPECT_EQ(classify_page_template(c.url, c.title, c.h1, std::nullopt, c.jsonld_types, std::nullopt,
                                     std::nullopt),
              c.expected)
        << c.url;
  }
}

TEST(ParsePageTemplate, IsTheSortPosition) {
  EXPECT_EQ(parse_page_template("homepage"), 0);
  EXPECT_EQ(parse_page_template("article"), 5);
  // Names are matched exactly, so "Homepage" is unknown. Unknown and empty names share position 6
  // with "other" and sort last.
  EXPECT_EQ(parse_page_template("Homepage"), 6);
  EXPECT_EQ(parse_page_template("other"), 6);
  EXPECT_EQ(parse_page_template(""), 6);
}

TEST(IssuePriority, CombinesSeverityPointsAndTemplateWeight) {
  const IssuePriority shop = issue_priority("warning", "https://x/shop/red-shoes", std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(shop.page_template, "category");
  EXPECT_EQ(shop.priority_label, "high");
  EXPECT_EQ(shop.business_impact, 4);
  // The scores in this test fit a severity base plus five points per unit of impact. The base is
  // 70 for critical, 45 for warning, 20 for notice and 10 for anything else, so a warning on a
  // category page gets 45 + 5 * 4 = 65.
  EXPECT_EQ(shop.priority_score, 65);

  struct Case {
    std::string_view severity;
    std::optional<std::string_view> url;
    std::string_view page_template;
    std::string_view label;
    std::int64_t impact;
    std::int64_t score;
  };
  // An absent or unusable URL is scored as "other" with impact 1, so critical gives 70 + 5 = 75.
  // Severity is case-sensitive: "Critical" on the homepage falls to 10 + 25 = 35, where "critical"
  // reaches 70 + 25 = 95.
  const std::vector<Case> cases = {
      {"critical", std::nullopt, "other", "high", 1, 75},
      {"critical", "not a url", "other", "high", 1, 75},
      {"critical", "https://x/", "homepage", "urgent", 5, 95},
      {"Critical", "https://x/", "homepage", "low", 5, 35},
      {"notice", "https://x/blog", "blog", "low", 2, 30},
      {"notice", "https://x/", "homepage", "medium", 5, 45},
      {"warning", "https://x/blog/a", "article", "medium", 2, 55},
      {"", "https://x/other-page", "other", "low", 1, 15},
  };
  for (const Case& c : cases) {
    const IssuePriority p = issue_priority(c.severity, c.url, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(p.page_template, c.page_template) << c.severity;
    EXPECT_EQ(p.priority_label, c.label) << c.severity;
    EXPECT_EQ(p.business_impact, c.impact) << c.severity;
    EXPECT_EQ(p.priority_score, c.score) << c.severity;
  }
}

TEST(IssueTypeImpactEffort, WorkedExamples) {
  struct Case {
    std::string_view severity, type;
    std::int64_t count, impact;
    std::int64_t impact_score;
    std::string_view impact_label;
    std::int64_t effort_score;
    std::string_view effort_label;
    std::int64_t priority_score;
    std::string_view priority_label;
  };
  // Effort is the type's points plus a surcharge for the count: http_4xx_page has 46 + 25 = 71 at
  // 100 occurrences, and redirect_chain 52 + 25 = 77 at 150. Quite different pairs of impact and
  // effort all end at a priority of 100, the top of the scale. A negative impact with a zero count
  // bottoms out at 0 instead of going below it.
  const std::vector<Case> cases = {
      {"critical", "broken_internal_link", 1, 5, 80, "high", 46, "medium", 100, "urgent"},
      {"warning", "redirect_chain", 150, 4, 76, "high", 77, "high", 100, "urgent"},
      {"warning", "missing_h1", 10, 2, 50, "medium", 34, "low", 83, "high"},
      {"notice", "missing_og_title", 3, 1, 20, "low", 26, "low", 27, "low"},
      {"critical", "http_4xx_page", 100, 5, 100, "high", 71, "high", 100, "urgent"},
      {"Critical", "timeout_error", 0, -10, 0, "low", 36, "low", 0, "low"},
  };
  for (const Case& c : cases) {
    const IssueTypeScores s = issue_type_impact_effort(c.severity, c.type, c.count, c.impact);
    EXPECT_EQ(s.impact_score, c.impact_score) << c.type;
    EXPECT_EQ(s.impact_label, c.impact_label) << c.type;
    EXPECT_EQ(s.effort_score, c.effort_score) << c.type;
    EXPECT_EQ(s.effort_label, c.effort_label) << c.type;
    EXPECT_EQ(s.priority_score, c.priority_score) << c.type;
    EXPECT_EQ(s.priority_label, c.priority_label) << c.type;
  }
}

TEST(IssueTypeImpactEffort, CountBandsStartAt5And25And100) {
  // With 36 points for the type, the surcharge is 0 below 5 occurrences, 8 from 5, 15 from 25 and
  // 25 from 100. A negative count lands in the lowest band.
  const std::vector<std::pair<std::int64_t, std::int64_t>> effort_by_count = {
      {4, 36}, {5, 44}, {24, 44}, {25, 51}, {99, 51}, {100, 61}, {-3, 36}};
  for (const auto& [count, effort] : effort_by_count) {
    EXPECT_EQ(issue_type_impact_effort("notice", "timeout_error", count, 1).effort_score, effort) << count;
  }
}

TEST(IssueTypeEffortScore, FirstMatchingWordFromTheTop) {
  // A type can contain several known words, and the earliest in the rule order decides, so moving
  // a rule changes scores. broken_js_resource gets 72 while mixed_content_resource gets 46, and
  // invalid_jsonld stays at 36 although it contains the letters "js". Case is ignored here, unlike
  // for severities: MISSING_TITLE still scores 26.
  const std::vector<std::pair<std::string_view, std::int64_t>> cases = {
      {"large_js_css_resource", 72},
      {"broken_js_resource", 72},
      {"mixed_content_resource", 46},
      {"missing_x_content_type_options_header", 42},
      {"link_non_descriptive_anchor", 36},
      {"invalid_jsonld", 36},
      {"timeout_error", 36},
      {"image_missing_alt", 26},
      {"meta_description_too_long", 26},
      {"http_4xx_page", 46},
      {"MISSING_TITLE", 26},
      {"redirect_chain", 52},
  };
  for (const auto& [type, points] : cases) EXPECT_EQ(issue_type_effort_score(type), points) << type;
}

}  // namespace
}  // namespace veldcrawl::analyzer
