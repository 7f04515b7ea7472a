/*
 * Checks how a problem JSON-LD block becomes the evidence of a finding, and how a page's findings
 * are chosen. The table test feeds jsonld_issue_evidence a text, a metadata string and a script
 * line, and compares the finished JSON. The fixture stores pages with block counters and DOM
 * items, then runs run_structured_data_rules over them. There the counters decide whether a page
 * has a finding and of which type, while the items only add details about one block.
 */
#include "analyzer/structured_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

std::string evidence_of(const std::optional<std::string>& primary, const std::optional<std::string>& meta,
                        std::optional<std::int64_t> line) {
  std::vector<EvidenceField> fields;
  // Kept in a named local until the JSON is built, so any text the fields refer to is still alive
  // then.
  const auto owned = jsonld_issue_evidence(primary, meta, line);
  for (const OwnedEvidenceField& field : owned) fields.push_back({field.key, field.value});
  return issue_evidence_object(fields);
}

TEST(JsonLdEvidence, TheProblemBlockFields) {
  struct Case {
    std::optional<std::string> primary;
    std::optional<std::string> meta;
    std::optional<std::int64_t> line;
    std::string evidence;
  };
  const std::vector<Case> cases = {
      {"Invalid JSON", R"({"blockIndex":2,"error":"expected ','","errorLine":3,"errorColumn":7})", 40,
       R"({"jsonldBlockIndex":"2","jsonldError":"expected ','","jsonldErrorColumn":"7","jsonldErrorLine":"3",)"
       R"("jsonldScriptLine":"40","sourceLine":"42"})"},
      {"Invalid JSON", R"({"errorLine":0})", 40,
       R"({"jsonldError":"Invalid JSON","jsonldScriptLine":"40","sourceLine":"40"})"},
      {"Invalid JSON", R"({"blockIndex":2.0,"errorLine":1.0})", 40,
       R"({"jsonldError":"Invalid JSON","jsonldScriptLine":"40","sourceLine":"40"})"},
      {"Invalid JSON", R"({"blockIndex":0,"errorColumn":-1})", 0, R"({"jsonldError":"Invalid JSON"})"},
      {"Invalid JSON", "not json", 5,
       R"({"jsonldError":"Invalid JSON","jsonldScriptLine":"5","sourceLine":"5"})"},
      {"Invalid JSON", "[1]", std::nullopt, R"({"jsonldError":"Invalid JSON"})"},
      {"Invalid JSON", R"({"error":"  "})", std::nullopt, "{}"},
      {"Invalid JSON", R"({"error":7,"blockIndex":"3"})", std::nullopt, R"({"jsonldError":"Invalid JSON"})"},
      {std::nullopt, std::nullopt, std::nullopt, "{}"},
      {"Empty", R"({"blockIndex":9223372036854775807})", 1,
       R"({"jsonldBlockIndex":"9223372036854775807","jsonldError":"Empty","jsonldScriptLine":"1","sourceLine":"1"})"},
      {"Empty", R"({"blockIndex":9223372036854775808})", std::nullopt, R"({"jsonldError":"Empty"})"},
      // A line past the 64-bit range names no page line.
      {"x", R"({"errorLine":9223372036854775807})", 2,
       R"({"jsonldError":"x","jsonldErrorLine":"9223372036854775807","jsonldScriptLine":"2"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evidence_of(c.primary, c.meta, c.line), c.evidence) << c.meta.value_or("(absent)");
  }
}

class StructuredDataRules : public testing::AnalyzerDatabase {
 protected:
  // The counters and the items are stored independently and nothing here reconciles them, so a
  // test can make them disagree on purpose. The page goes in first because its id is part of the
  // key for the items.
  std::string add_jsonld_page(const std::string& url, std::int64_t count, std::int64_t empty,
                              std::int64_t errors, const std::vector<storage::DomItemRow>& items) {
    storage::UrlRecord page = testing::html_page(url);
    page.jsonld_count = count;
    page.jsonld_empty_blocks = empty;
    page.jsonld_parse_errors = errors;
    const std::string id = add_page(page);
    expect_ok(storage::replace_dom_items(db(), {"s1", id}, items));
    return id;
  }
};

TEST_F(StructuredDataRules, OneFindingPerPageFromItsFirstProblemBlock) {
  // The arguments come as line then order, but the row takes order then line. The type also fills
  // the text member, which is why a block without an "error" shows "jsonld_empty" as its
  // jsonldError below.
  const auto item = [](const char* type, const char* meta, std::int64_t line, std::int64_t order) {
    return storage::DomItemRow{type, "JSON-LD", type, std::nullopt, meta, order, line};
  };
  // Empty blocks outrank syntax errors: the error item has the lowest order, yet the finding is
  // empty_jsonld_block. Of the two empty items, the one with order 1 is used although it is listed
  // last, giving block index 2.
  const std::string both =
      add_jsonld_page("https://site/a-both", 3, 1, 1,
                      {item("jsonld_error", R"({"blockIndex":1,"error":"bad","errorLine":2})", 10, 0),
                       item("jsonld_empty", R"({"blockIndex":3})", 30, 2),
                       item("jsonld_empty", R"({"blockIndex":2})", 30, 1)});
  // Listed late first, so picking "early" shows that the order value decides, not the position in
  // the list. Its source line is 40 + 3 - 1 = 42.
  add_jsonld_page("https://site/b-errors", 2, 0, 2,
                  {item("jsonld_error", R"({"blockIndex":2,"error":"late","errorLine":3})", 40, 1),
                   item("jsonld_error", R"({"blockIndex":1,"error":"early","errorLine":3})", 40, 0)});
  // A counter without any item still raises the finding, just without the block details.
  add_jsonld_page("https://site/c-no-item", 1, 0, 1, {});
  // The reverse case: with both problem counters at zero, a stored error item raises nothing.
  add_jsonld_page("https://site/d-clean", 1, 0, 0, {item("jsonld_error", "{}", 1, 0)});

  const Findings found = testing::run_step(run_structured_data_rules, db());
  // Three findings from four pages, in URL order, so the indexes below stand for a, b and c.
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"empty_jsonld_block", "invalid_jsonld", "invalid_jsonld"}));
  EXPECT_EQ(found[0].url_id, both);
  EXPECT_EQ(found[0].description,
            "The page contains 3 JSON-LD block(s). Empty blocks: 1. Blocks with JSON syntax errors: 1. URL: "
            "https://site/a-both");
  EXPECT_EQ(found[0].evidence_json,
            R"({"emptyBlocks":"1","field":"JSON-LD","jsonldBlockIndex":"2","jsonldCount":"3",)"
            R"("jsonldError":"jsonld_empty","jsonldScriptLine":"30","parseErrors":"1","sourceLine":"30",)"
            R"("url":"https://site/a-both"})");
  EXPECT_EQ(
      found[1].evidence_json,
      R"({"emptyBlocks":"0","field":"JSON-LD","jsonldBlockIndex":"1","jsonldCount":"2","jsonldError":"early",)"
      R"("jsonldErrorLine":"3","jsonldScriptLine":"40","parseErrors":"2","sourceLine":"42",)"
      R"("url":"https://site/b-errors"})");
  EXPECT_EQ(
      found[2].evidence_json,
      R"({"emptyBlocks":"0","field":"JSON-LD","jsonldCount":"1","parseErrors":"1","url":"https://site/c-no-item"})");
  EXPECT_EQ(found[2].title, "JSON-LD structured data has syntax errors");
}

}  // namespace
}  // namespace veldcrawl::analyzer
