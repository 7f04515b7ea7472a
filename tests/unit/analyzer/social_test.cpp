/*
 * Checks the social preview tag rules at two levels. The SocialRow tests hand check_social_row a
 * row built in place and read what it appends to a Findings list, so they need no database. The
 * SocialRules fixture stores pages first and then runs run_social_rules over them, which covers
 * what one row can't show: the order of pages and the stored form of the indexable flag.
 */
#include "analyzer/social.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

// The order matters: types_of is compared with this list as a sequence, and the stored-page test
// indexes into it.
const std::vector<std::string> kAllFive = {"missing_og_title", "missing_og_description", "missing_og_image",
                                           "missing_twitter_card", "missing_twitter_image"};

TEST(SocialRow, OnlyIndexable2xxPagesAreJudged) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> status;
    bool indexable;
    std::vector<std::string> types;
  };
  for (const Case& c : std::vector<Case>{{"200", 200, true, kAllFive},
                                         {"204", 204, true, kAllFive},
                                         {"404", 404, true, {}},
                                         {"301", 301, true, {}},
                                         {"no status", std::nullopt, true, {}},
                                         {"noindex", 200, false, {}}}) {
    Findings findings;
    check_social_row({"u1", "https://site/a", c.status, c.indexable, {}, {}, {}, {}, {}}, findings);
    EXPECT_EQ(types_of(findings), c.types) << c.name;
  }
}

TEST(SocialRow, BlankTagsAreMissing) {
  Findings findings;
  // Only blankness counts, not validity: "not a URL" satisfies the og:image check, while the
  // spaces and the tab count as missing.
  check_social_row({"u1", "https://site/a", 200, true, "  ", "A page", "not a URL", "summary", "\t"},
                   findings);
  ASSERT_EQ(types_of(findings), (std::vector<std::string>{"missing_og_title", "missing_twitter_image"}));
  EXPECT_EQ(findings[0].description,
            "This indexable page is missing a social preview tag. URL: https://site/a");
  EXPECT_EQ(findings[0].evidence_json,
            R"({"field":"missing_og_title","url":"https://site/a","value":"missing"})");
  EXPECT_EQ(findings[1].title, "Missing Twitter image");
}

class SocialRules : public testing::AnalyzerDatabase {};

TEST_F(SocialRules, PagesInUrlOrderAndAnIndexableOfTwo) {
  const std::string b = add_page(testing::html_page("https://site/b"));
  storage::UrlRecord tagged = testing::html_page("https://site/a");
  tagged.og_title = "T";
  tagged.og_description = "D";
  tagged.og_image = "https://site/i.png";
  tagged.twitter_card = "summary";
  // Stored after b although its URL sorts first, so insertion order can't pass for URL order.
  const std::string a = add_page(tagged);
  const std::string c = add_page(testing::html_page("https://site/c"));
  expect_ok(db().execute("UPDATE urls SET indexable = 2 WHERE id = ?", {Value(c)}));
  const Findings found = testing::run_step(run_social_rules, db());
  // One finding from a, five from b and none from c, whose indexable value of 2 doesn't count as
  // indexable.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].issue_type, "missing_twitter_image");
  EXPECT_EQ(found[0].url_id, a);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(found[i].issue_type, kAllFive[i - 1]);
    EXPECT_EQ(found[i].url_id, b);
  }
}

}  // namespace
}  // namespace veldcrawl::analyzer
