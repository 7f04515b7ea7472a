/*
 * Runs the viewport and page-weight rules over a test database and compares the findings' types,
 * order, wording and evidence JSON. Each database test stores its pages first and then runs one
 * rule step over them all, so pages that must stay silent sit beside those that must be reported.
 * For weights, add_weighted stores a page, its resources, their sizes and finally the page totals,
 * in that order. The last test skips the database and hands push_heavy_page_issue a row directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/mobile.hpp"
#include "analyzer/performance.hpp"
#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

class MobileRules : public testing::AnalyzerDatabase {};

TEST_F(MobileRules, MissingAndInvalidViewports) {
  struct Case {
    std::optional<std::string> content;
    bool valid;
    std::optional<std::int64_t> status;
  };
  // Blank content counts as a missing tag rather than an invalid one, although both carry a false
  // valid flag. Pages e, f and g would also lack a tag, but without a 200 status they raise
  // nothing.
  const std::vector<Case> cases = {
      {std::nullopt, false, 200},                          // a: missing, not provided
      {"   ", false, 200},                                 // b: missing, shown as stored
      {"width=device-width", false, 200},                  // c: invalid
      {"width=device-width, initial-scale=1", true, 200},  // d: fine
      {std::nullopt, false, 301},                          // e: not read
      {std::nullopt, false, 404},                          // f: not read
      {std::nullopt, false, std::nullopt},                 // g: never fetched
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    storage::UrlRecord page = testing::html_page(std::string("https://site/") + static_cast<char>('a' + i));
    page.viewport_content = cases[i].content;
    page.viewport_valid = cases[i].valid;
    page.status_code = cases[i].status;
    add_page(page);
  }
  const Findings found = testing::run_step(run_mobile_rules, db());
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"missing_viewport_tag", "missing_viewport_tag",
                                                       "invalid_viewport_tag"}));
  EXPECT_EQ(
      found[0].description,
      "The page does not declare a mobile-friendly viewport. URL: https://site/a Viewport: not provided");
  EXPECT_EQ(found[0].evidence_json, R"({"url":"https://site/a","viewport":"not provided"})");
  EXPECT_EQ(found[1].description,
            "The page does not declare a mobile-friendly viewport. URL: https://site/b Viewport:    ");
  // Blank content is dropped from the evidence although the description prints it as stored. Only
  // an absent value is replaced by "not provided", and then in both places.
  EXPECT_EQ(found[1].evidence_json, R"({"url":"https://site/b"})");
  EXPECT_EQ(found[2].evidence_json, R"({"url":"https://site/c","viewport":"width=device-width"})");
  EXPECT_EQ(found[2].title, "Invalid viewport tag");
}

// Call add_weighted for each page before findings, which runs the rules on whatever is stored at
// that moment.
class PerformanceRules : public testing::AnalyzerDatabase {
 protected:
  // A 200 page with resources of the given (type, bytes, source line); a size of -1 stores none.
  std::string add_weighted(const std::string& url,
                           const std::vector<std::tuple<std::string, std::int64_t, int>>& items,
                           std::optional<std::int64_t> status = 200) {
    storage::UrlRecord page = testing::html_page(url);
    page.status_code = status;
    const std::string id = add_page(page);
    std::vector<storage::ResourceRow> rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& [type, size, line] = items[i];
      storage::ResourceRow row;
      row.resource_url = url + "/asset" + std::to_string(i);
      // The second resource goes without a normalized URL, so a test can make it the largest and
      // see the raw URL used instead.
      if (i != 1) row.normalized_resource_url = row.resource_url;
      row.resource_type = type;
      row.source_line = line;
      rows.push_back(row);
    }
    expect_ok(storage::replace_resources(db(), {"s1", id}, rows));
    // The probe results as the resource audit copies them into the page's rows.
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The update finds a row by its DOM order, so it depends on replace_resources numbering the
      // rows from 0 in the order of the vector. A negative size is bound as null, meaning unknown
      // rather than zero bytes.
      const std::int64_t size = std::get<1>(items[i]);
      expect_ok(
          db().execute("UPDATE resources SET status_code = 200, content_length = ? WHERE source_url_id = ? "
                       "AND dom_order = ?",
                       {size < 0 ? Value() : Value(size), Value(id), Value(static_cast<std::int64_t>(i))}));
    }
    // The totals must follow the size updates, because they are built from the sizes stored above.
    expect_ok(storage::update_page_resource_totals(db(), {"s1", id}));
    return id;
  }
  Findings findings() { return testing::run_step(run_performance_rules, db()); }
};

TEST_F(PerformanceRules, BudgetsAreExceededByOneByte) {
  // Two resources of 1000000 bytes make exactly 2000000, which is still within the total budget.
  // Page b has one byte more, 2000001, and is reported.
  add_weighted("https://site/a-at-budget", {{"image", 1000000, 3}, {"other", 1000000, 4}});
  add_weighted("https://site/b-one-over", {{"image", 1000001, 3}, {"other", 1000000, 4}});
  // JavaScript has a budget of its own: 700001 bytes are reported although the total is far below
  // 2000000.
  add_weighted("https://site/c-js", {{"js", 700001, 0}});
  // 500000 bytes of CSS are still accepted.
  add_weighted("https://site/d-css", {{"css", 500000, 0}});
  // 900000 bytes of JavaScript would be too much on a 200 page, but a 404 page is not judged.
  add_weighted("https://site/e-404", {{"js", 900000, 0}}, 404);
  const Findings found = findings();
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"heavy_page_resources", "heavy_page_resources"}));
  // Heaviest total first.
  EXPECT_EQ(
      found[0].description,
      "This page loads a heavy resource payload. URL: https://site/b-one-over Total: 2000001 JS: 0 CSS: 0 "
      "Images: 1000001 bytes");
  EXPECT_EQ(
      found[0].evidence_json,
      R"({"cssSize":"0","imageSize":"1000001","jsSize":"0","resourceSize":"2000001",)"
      R"("resourceType":"image","resourceUrl":"https://site/b-one-over/asset0","sourceLine":"3",)"
      R"("sourceUrl":"https://site/b-one-over","topResourceSize":"1000001","url":"https://site/b-one-over"})");
  // A source line of 0 is left out of the evidence, unlike the 3 of the page before it.
  EXPECT_EQ(
      found[1].evidence_json,
      R"({"cssSize":"0","imageSize":"0","jsSize":"700001","resourceSize":"700001","resourceType":"js",)"
      R"("resourceUrl":"https://site/c-js/asset0","sourceUrl":"https://site/c-js","topResourceSize":"700001",)"
      R"("url":"https://site/c-js"})");
}

TEST_F(PerformanceRules, TheLargestResourceIsTheFirstAmongEquals) {
  // The second resource (no normalized URL) ties with the third; the lower DOM order is named, by
  // its raw URL.
  add_weighted("https://site/a",
               {{"css", 100, 9}, {"js", 800000, 57}, {"image", 800000, 60}, {"js", -1, 70}});
  // The page is reported for its 800000 bytes of JavaScript; its total of 100 + 800000 + 800000 =
  // 1600100 is within budget. The fourth resource has no stored size and adds nothing.
  const Findings found = findings();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].evidence_json.find(R"("resourceUrl":"https://site/a/asset1")"), std::string::npos);
  EXPECT_NE(found[0].evidence_json.find(R"("sourceLine":"57")"), std::string::npos);
  EXPECT_NE(found[0].evidence_json.find(R"("topResourceSize":"800000")"), std::string::npos);
}

TEST(PerformanceRow, APageWithoutResourcesNamesNone) {
  Findings findings;
  // The third value is the total and the fourth the JavaScript size, as the expected JSON shows.
  // The empty resource fields and the source line of 0 must vanish from the evidence instead of
  // appearing as blanks.
  push_heavy_page_issue(
      {"u1", "https://site/a", 0, 800000, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0}, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      findings[0].evidence_json,
      R"({"cssSize":"0","imageSize":"0","jsSize":"800000","resourceSize":"0","sourceUrl":"https://site/a",)"
      R"("url":"https://site/a"})");
}

}  // namespace
}  // namespace veldcrawl::analyzer
