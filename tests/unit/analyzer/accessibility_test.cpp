/*
 * Runs the accessibility and crawl diagnostics rule steps against a test database and compares the
 * findings they return. Tests on page counts and empty links store rows through the fixture, then
 * call its run step; the robots test writes its diagnostics row with SQL and runs a different
 * step. Rows must be stored before the step runs, since the findings come from the database.
 * Evidence is compared as exact JSON text, so a change in key order or in numbers written as
 * strings fails these tests.
 */
#include "analyzer/accessibility.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/crawl_diagnostics.hpp"
#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

storage::LinkRow textless(std::string target, std::int64_t line, std::optional<std::string> normalized = {}) {
  storage::LinkRow link;
  link.target_url = std::move(target);
  link.normalized_target_url = std::move(normalized);
  link.link_type = "internal";
  link.source_line = line;
  return link;
}

class AccessibilityRules : public testing::AnalyzerDatabase {
 protected:
  // The counts are stored on the page row, independent of any link rows. The returned value is
  // what add_links needs to attach links to this page.
  std::string add_counted(const std::string& url, std::int64_t labels, std::int64_t buttons,
                          std::int64_t links, std::int64_t status = 200) {
    storage::UrlRecord page = testing::html_page(url);
    page.status_code = status;
    page.form_missing_label_count = labels;
    page.empty_button_count = buttons;
    page.empty_link_count = links;
    return add_page(page);
  }
  Findings run() { return testing::run_step(run_accessibility_rules, db()); }
};

// Page b is stored first, yet both findings of page a precede its own, labels before buttons. The
// 404 page has three of everything and yields nothing.
TEST_F(AccessibilityRules, CountsOf2xxPagesInUrlOrder) {
  add_counted("https://site/b", 2, 0, 0);
  add_counted("https://site/a", 1, 1, 0);
  add_counted("https://site/gone", 3, 3, 3, 404);
  const Findings findings = run();
  ASSERT_EQ(types_of(findings), (std::vector<std::string>{"form_control_missing_label", "empty_button",
                                                          "form_control_missing_label"}));
  EXPECT_EQ(findings[2].description,
            "Some form controls do not have an obvious accessible label. URL: https://site/b Count: 2");
  EXPECT_EQ(findings[2].evidence_json,
            R"({"count":"2","field":"form_control_missing_label","url":"https://site/b"})");
  EXPECT_EQ(findings[2].severity, Severity::notice);
}

TEST_F(AccessibilityRules, TheFirstEmptyLinkByLineThenDocumentOrder) {
  struct Case {
    std::vector<storage::LinkRow> links;
    std::string expected_evidence;
  };
  const std::vector<Case> cases = {
      {{textless("/late", 40, "https://site/late"), textless("/early", 12, "https://site/early")},
       R"({"count":"3","field":"empty_link","sourceLine":"12","targetUrl":"https://site/early","url":"https://site/p"})"},
      {{textless("/second", 7, "https://site/second"), textless("/first", 7)},
       R"({"count":"3","field":"empty_link","sourceLine":"7","targetUrl":"https://site/second","url":"https://site/p"})"},
      {{textless("/known", 3), textless("/unknown", 0)},
       R"({"count":"3","field":"empty_link","targetUrl":"/unknown","url":"https://site/p"})"},
      {{}, R"({"count":"3","field":"empty_link","url":"https://site/p"})"},
  };
  for (const Case& c : cases) {
    const std::string page = add_counted("https://site/p", 0, 0, 3);
    // A link with text, and one wrapping an image, never count as empty.
    storage::LinkRow with_text = textless("/text", 1);
    with_text.anchor_text = "Text";
    storage::LinkRow image = textless("/image", 1);
    image.has_child_elements = true;
    std::vector<storage::LinkRow> all = {with_text, image};
    all.insert(all.end(), c.links.begin(), c.links.end());
    add_links(page, all);
    const Findings findings = run();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue_type, "empty_link");
    EXPECT_EQ(findings[0].evidence_json, c.expected_evidence);
  }
}

TEST_F(AccessibilityRules, RobotsDiagnosticIsOneScanLevelFinding) {
  struct Case {
    std::int64_t count;
    std::string samples;
    std::optional<std::string> description;
    std::string evidence;
  };
  // The count comes from its column, so 4 stands beside two samples. Text that is not JSON, or an
  // array with one non-string element, loses all samples but keeps the finding. A zero count gives
  // no finding, even with a sample stored.
  const std::vector<Case> cases = {
      {4, R"(["https://site/x","https://site/y"])",
       "Robots.txt blocked 4 discovered URL(s), so the scanner could not audit those pages. Samples: "
       "https://site/x, https://site/y",
       R"({"count":"4","reason":"robots_disallowed","sampleUrls":"https://site/x, https://site/y"})"},
      {2, "[]",
       "Robots.txt blocked 2 discovered URL(s), so the scanner could not audit those pages. No samples were "
       "stored.",
       R"({"count":"2","reason":"robots_disallowed"})"},
      {2, "not json",
       "Robots.txt blocked 2 discovered URL(s), so the scanner could not audit those pages. No "
       "samples were stored.",
       R"({"count":"2","reason":"robots_disallowed"})"},
      {2, R"([1, "x"])",
       "Robots.txt blocked 2 discovered URL(s), so the scanner could not audit those pages. No "
       "samples were stored.",
       R"({"count":"2","reason":"robots_disallowed"})"},
      {0, R"(["https://site/x"])", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    expect_ok(db().execute(
        "INSERT OR REPLACE INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) "
        "VALUES ('s1', 'robots_disallowed', ?, ?, 'now')",
        {Value(c.count), Value(c.samples)}));
    const Findings findings = testing::run_step(run_crawl_diagnostics_rules, db());
    // An absent description marks a case that expects no finding, so the indexed checks below must
    // be skipped.
    if (!c.description) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue_type, "robots_txt_blocked_urls");
    // The finding concerns the whole scan, so it is tied to no page.
    EXPECT_FALSE(findings[0].url_id.has_value());
    EXPECT_EQ(findings[0].severity, Severity::warning);
    EXPECT_EQ(findings[0].description, *c.description);
    EXPECT_EQ(findings[0].evidence_json, c.evidence);
  }
}

}  // namespace
}  // namespace veldcrawl::analyzer
