#include "analyzer/content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

ContentRow eligible_row() {
  ContentRow row;
  row.id = "u1";
  row.normalized_url = "https://site/a";
  row.status_code = 200;
  row.indexable = 1;
  row.word_count = 200;
  row.text_to_code_ratio = 0.2;
  row.title = "Title";
  row.h1 = "Heading";
  row.h2_count = 1;
  return row;
}

Findings checked(const ContentRow& row) {
  Findings findings;
  check_content_row(row, findings);
  return findings;
}

TEST(ContentRules, WordCountRatioAndHeadingBands) {
  struct Case {
    std::int64_t words;
    double ratio;
    std::int64_t h2;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {149, 0.2, 1, {"low_word_count"}},
      {150, 0.2, 1, {}},
      {0, 0.01, 1, {"empty_body_content", "low_text_to_code_ratio"}},
      {200, 0.0299, 1, {"low_text_to_code_ratio"}},
      {200, 0.03, 1, {}},
      {200, 0.0, 1, {}},
      {250, 0.2, 0, {"missing_h2"}},
      {249, 0.2, 0, {}},
  };
  for (const Case& c : cases) {
    ContentRow row = eligible_row();
    row.word_count = c.words;
    row.text_to_code_ratio = c.ratio;
    row.h2_count = c.h2;
    EXPECT_EQ(types_of(checked(row)), c.expected) << c.words << " " << c.ratio;
  }
}

TEST(ContentRules, EvidenceWritesTheRatioWithThreeDigits) {
  ContentRow row = eligible_row();
  row.text_to_code_ratio = 0.0299;
  row.h1.reset();
  const Findings findings = checked(row);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      findings[0].evidence_json,
      R"({"h2Count":"1","textToCodeRatio":"0.030","title":"Title","url":"https://site/a","wordCount":"200"})");
  EXPECT_EQ(findings[0].description,
            "This page has a very low ratio of visible text to HTML size. URL: https://site/a");
  EXPECT_EQ(ratio_text(0.5), "0.500");
}

TEST(ContentRules, TitleMatchesH1AfterTrimmingAndFullLowerCasing) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> h1;
    bool matches;
  };
  const std::vector<Case> cases = {
      {" Red Shoes ", "red shoes", true}, {"КРАСНЫЕ ТУФЛИ", "красные туфли", true},
      {"Red  Shoes", "Red Shoes", false}, {"  ", "  ", false},
      {std::nullopt, "x", false},
  };
  for (const Case& c : cases) {
    ContentRow row = eligible_row();
    row.title = c.title;
    row.h1 = c.h1;
    EXPECT_EQ(!checked(row).empty(), c.matches) << c.title.value_or("(none)");
  }
}

TEST(ContentRules, OnlyIndexable2xxPagesAreJudged) {
  for (const auto& [status, indexable] : std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
           {200, 0}, {301, 1}, {404, 1}, {std::nullopt, 1}}) {
    ContentRow row = eligible_row();
    row.word_count = 0;
    row.status_code = status;
    row.indexable = indexable;
    EXPECT_TRUE(checked(row).empty()) << status.value_or(-1);
  }
}

TEST(DuplicateContent, GroupsEligiblePagesOfFiftyWordsByHash) {
  std::vector<ContentRow> rows;
  for (const char* url :
       {"https://site/1", "https://site/2", "https://site/3", "https://site/4", "https://site/5"}) {
    ContentRow row = eligible_row();
    row.normalized_url = url;
    row.id = std::string("id-") + url;
    row.text_hash = "h1";
    rows.push_back(row);
  }
  ContentRow short_page = eligible_row();
  short_page.word_count = 49;
  short_page.text_hash = "h1";
  rows.push_back(short_page);
  ContentRow alone = eligible_row();
  alone.text_hash = "h2";
  rows.push_back(alone);
  ContentRow empty_hash = eligible_row();
  empty_hash.text_hash = "";
  rows.push_back(empty_hash);
  rows.push_back(empty_hash);

  const Findings findings = push_duplicate_content_issues(rows);
  ASSERT_EQ(findings.size(), 5u);
  for (const IssueFinding& f : findings) {
    EXPECT_EQ(f.issue_type, "duplicate_content");
    EXPECT_EQ(f.description,
              "This indexable page has the same visible text as another crawled page. Group size: 5. Sample: "
              "https://site/1, https://site/2, https://site/3, https://site/4");
  }
  EXPECT_EQ(
      findings[4].evidence_json,
      R"({"groupSize":"5","sampleUrls":"https://site/1, https://site/2, https://site/3, https://site/4",)"
      R"("url":"https://site/5","wordCount":"200"})");
  EXPECT_EQ(findings[4].url_id, "id-https://site/5");
}

}  // namespace
}  // namespace veldcrawl::analyzer
