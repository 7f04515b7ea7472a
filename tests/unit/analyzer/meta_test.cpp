/*
 * Exercises the rules that judge a page's title, description and H1, at two levels. The first
 * tests pass a hand-built row straight to check_meta_row: page_row supplies a row that raises
 * nothing, a test spoils chosen fields, and the resulting types, their order and parts of their
 * evidence are compared. The database tests store pages first and run the rules afterwards, which
 * covers what one row cannot show, such as a title shared between pages or a page that has only a
 * fetch error.
 */
#include "analyzer/meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

// Lengths 40 and 100 lie inside the accepted bands of 30 to 60 and 70 to 160, and there is one H1,
// so a finding in a test comes from the fields that test changed.
MetaRow page_row(std::string url = "https://site/a") {
  MetaRow row;
  row.id = "u1";
  row.normalized_url = std::move(url);
  row.title = "T";
  row.title_length = 40;
  row.meta_description = "D";
  row.meta_description_length = 100;
  row.h1 = "H";
  row.h1_count = 1;
  return row;
}

// check_meta_row writes into the list it is given, so a new list per call keeps one row's findings
// apart from the next.
Findings checked(const MetaRow& row) {
  Findings findings;
  check_meta_row(row, findings);
  return findings;
}

TEST(MetaRules, TitleAndDescriptionLengthBands) {
  struct Case {
    std::int64_t title_length;
    std::int64_t description_length;
    std::vector<std::string> expected;
  };
  // Both ends of each band are accepted: 30 and 60 pass for titles where 29 and 61 fail, and 70
  // and 160 pass for descriptions where 69 and 161 fail. The title finding comes first.
  const std::vector<Case> cases = {
      {29, 69, {"title_too_short", "meta_description_too_short"}},
      {30, 70, {}},
      {60, 160, {}},
      {61, 161, {"title_too_long", "meta_description_too_long"}},
  };
  for (const Case& c : cases) {
    MetaRow row = page_row();
    row.title_length = c.title_length;
    row.meta_description_length = c.description_length;
    EXPECT_EQ(types_of(checked(row)), c.expected) << c.title_length;
  }
}

TEST(MetaRules, UnstoredLengthsAreCountedInCharacters) {
  MetaRow row = page_row();
  row.title = "  ten chars  ";  // 9 characters once trimmed
  // A stored length of 0 makes the check measure the trimmed text itself, here 9 characters
  // against a minimum of 30.
  row.title_length = 0;
  const Findings short_title = checked(row);
  ASSERT_EQ(types_of(short_title), std::vector<std::string>{"title_too_short"});
  // The evidence keeps the stored length of 0, not the 9 that was counted, while the value is the
  // trimmed title.
  EXPECT_EQ(short_title[0].evidence_json,
            R"({"count":"1","field":"title","length":"0","url":"https://site/a","value":"ten chars"})");

  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "ж";  // 80 bytes, 40 characters
  // The stored length is still 0, so the text is measured again. Counted in bytes, 80 would exceed
  // the maximum of 60; counted in characters, 40 passes.
  row.title = cyrillic;
  EXPECT_TRUE(checked(row).empty());
}

TEST(MetaRules, MissingTextsAndH1Counts) {
  MetaRow row = page_row();
  row.title = "   ";
  row.meta_description.reset();
  row.h1.reset();
  // With no H1 text the count of 2 does not raise multiple_h1; the page gets missing_h1 alone, and
  // the count only shows up in the evidence.
  row.h1_count = 2;
  const Findings findings = checked(row);
  ASSERT_EQ(types_of(findings),
            (std::vector<std::string>{"missing_title", "missing_meta_description", "missing_h1"}));
  EXPECT_EQ(findings[0].description, "This page does not have a title tag. URL: https://site/a");
  EXPECT_EQ(findings[0].evidence_json,
            R"({"count":"1","field":"title","length":"40","url":"https://site/a","value":"missing"})");
  EXPECT_EQ(
      findings[1].evidence_json,
      R"({"count":"1","field":"metaDescription","length":"100","url":"https://site/a","value":"missing"})");
  // The length of 7 equals the character count of the placeholder "missing", whereas the title and
  // description above report their stored lengths of 40 and 100.
  EXPECT_EQ(findings[2].evidence_json,
            R"({"count":"2","field":"h1","length":"7","url":"https://site/a","value":"missing"})");
  EXPECT_EQ(findings[2].severity, Severity::warning);

  row = page_row();
  row.h1 = " Главная ";
  row.h1_count = 3;
  const Findings multiple = checked(row);
  ASSERT_EQ(types_of(multiple), std::vector<std::string>{"multiple_h1"});
  // The length counts the stored H1's characters, spaces included.
  EXPECT_EQ(multiple[0].evidence_json,
            R"({"count":"3","field":"h1","length":"9","url":"https://site/a","value":"Главная"})");
}

class MetaDatabase : public testing::AnalyzerDatabase {};

// A page that was never downloaded has no title, description or H1 to judge: only its fetch error counts.
TEST_F(MetaDatabase, APageWithoutAResponseRaisesOnlyItsFetchRule) {
  struct Case {
    std::string url;
    std::string error;
    std::string expected;
  };
  // The error text decides the type: "timed out" gives timeout_error, while a refused connection
  // and a failed lookup both give network_error.
  const Case cases[] = {
      {"https://site/refused", "connection refused", "network_error"},
      {"https://site/nowhere", "dns error: failed to lookup address information", "network_error"},
      {"https://site/slow", "operation timed out", "timeout_error"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    storage::UrlRecord record;
    record.scan_id = "s1";
    record.url = c.url;
    record.normalized_url = c.url;
    record.error = c.error;
    ids.push_back(add_page(record));
  }
  add_page(testing::html_page("https://site/ok"));
  const Findings findings = rules();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::vector<std::string> types;
    for (const IssueFinding& finding : findings) {
      // Findings are sorted out by page id, so whatever the downloaded page raises does not affect
      // the comparison.
      if (finding.url_id == ids[i]) types.emplace_back(finding.issue_type);
    }
    // The whole list is compared, so an extra missing_title or missing_h1 on a failed page would
    // break the test.
    EXPECT_EQ(types, std::vector<std::string>{cases[i].expected}) << cases[i].url;
  }
}

TEST_F(MetaDatabase, DuplicateKeysGroupByTrimmedBytes) {
  const char* urls[] = {"https://site/c", "https://site/a", "https://site/b", "https://site/d",
                        "https://site/e"};
  // " shoes" joins the two "shoes" keys once trimmed, but "Shoes" differs in case and stays out.
  // The null entry leaves the key that html_page set.
  const char* keys[] = {"shoes", "shoes", " shoes", "Shoes", nullptr};
  for (int i = 0; i < 5; ++i) {
    storage::UrlRecord page = testing::html_page(urls[i]);
    if (keys[i] != nullptr) page.title_key = keys[i];
    // Distinct H1 keys keep duplicate H1 findings away, which the type assertion below would
    // reject.
    page.h1_key = "unique-" + std::to_string(i);
    add_page(page);
  }
  const Findings findings = testing::run_step(run_meta_rules, db());
  std::vector<std::string> duplicates;
  for (const IssueFinding& f : findings) {
    ASSERT_EQ(f.issue_type, "duplicate_title");
    duplicates.push_back(f.description);
  }
  // Pages were added in the order c, a, b, yet the findings are expected as a, b, c, so insertion
  // order must not leak into the result.
  EXPECT_EQ(duplicates, (std::vector<std::string>{
                            "This page uses the same title as another crawled page. URL: https://site/a",
                            "This page uses the same title as another crawled page. URL: https://site/b",
                            "This page uses the same title as another crawled page. URL: https://site/c",
                        }));
}

}  // namespace
}  // namespace veldcrawl::analyzer
