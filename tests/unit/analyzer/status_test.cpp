/*
 * Checks how a fetch error, a status code and a redirect loop combine into at most one status
 * finding per URL. The first two tests call check_status_row on rows built in place, for the
 * choice of issue type and then for the wording and evidence. The fixture at the end stores pages
 * and calls run_status_rules, so the loop flag and the error text also pass through the database.
 */
#include "analyzer/status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

TEST(StatusRules, AnErrorDecidesBeforeTheStatusCode) {
  struct Case {
    std::optional<std::int64_t> status;
    std::optional<std::string> error;
    std::optional<std::string_view> expected;
    bool loop = false;
  };
  // A non-blank error wins over the code, so 503 with "Operation timed out" is a timeout, not a
  // 5xx page. Timeout wording is matched in any letter case, and other error text gives
  // network_error. A blank error counts as none, which lets 404 with spaces reach http_4xx_page.
  // The numeric cases pin both edges of each range: 299 and 600 give nothing, 300 and 599 do.
  const std::vector<Case> cases = {
      {503, "Operation timed out", "timeout_error"},
      {std::nullopt, "Request TIMED OUT after 10s", "timeout_error"},
      {std::nullopt, "connect Timeout", "timeout_error"},
      {503, "connection refused", "network_error"},
      {404, "   ", "http_4xx_page"},
      {300, std::nullopt, "http_3xx_page"},
      {399, std::nullopt, "http_3xx_page"},
      {400, std::nullopt, "http_4xx_page"},
      {499, std::nullopt, "http_4xx_page"},
      {500, std::nullopt, "http_5xx_page"},
      {599, std::nullopt, "http_5xx_page"},
      {299, std::nullopt, std::nullopt},
      {600, std::nullopt, std::nullopt},
      {199, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      // A chain of more redirects than the crawler follows failed the fetch; a loop is the
      // redirect rules' finding alone, also where an older crawl stored the limit's text with it.
      {std::nullopt, "redirect limit exceeded", "network_error"},
      {std::nullopt, "redirect limit exceeded", std::nullopt, true},
      {std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Findings findings;
    check_status_row({"u1", "https://site/a", c.status, c.error, c.loop}, findings);
    if (!c.expected) {
      // The -1 only labels a case without a status in the failure message.
      EXPECT_TRUE(findings.empty()) << c.status.value_or(-1);
      continue;
    }
    // Fatal on a wrong count, because the lines below index the first finding.
    ASSERT_EQ(findings.size(), 1u) << *c.expected;
    EXPECT_EQ(findings[0].issue_type, *c.expected);
    EXPECT_EQ(findings[0].url_id, "u1");
  }
}

TEST(StatusRules, DescriptionAndEvidence) {
  Findings findings;
  check_status_row({"u1", "https://site/gone", 404, std::nullopt}, findings);
  // The padded error comes back trimmed in the evidence, and the absent status is written as
  // "unknown".
  check_status_row({"u2", "https://site/slow", std::nullopt, " Operation timed out "}, findings);
  // A blank error leaves no "error" member in the evidence, rather than an empty one.
  check_status_row({"u3", "https://site/blank", 404, "  "}, findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].description, "This URL returns a client error status code. URL: https://site/gone");
  EXPECT_EQ(findings[0].evidence_json, R"({"statusCode":"404","url":"https://site/gone"})");
  EXPECT_EQ(findings[1].description,
            "The crawler could not fetch this URL before the request timed out. URL: https://site/slow");
  EXPECT_EQ(findings[1].evidence_json,
            R"({"error":"Operation timed out","statusCode":"unknown","url":"https://site/slow"})");
  EXPECT_EQ(findings[2].evidence_json, R"({"statusCode":"404","url":"https://site/blank"})");
}

class StatusRulesOnStoredRows : public testing::AnalyzerDatabase {};

TEST_F(StatusRulesOnStoredRows, ALoopIsNoNetworkErrorAndATooLongChainIs) {
  // Both stored rows have no status and the same error text. They differ in redirect_loop and in
  // chain length, and only the row without the loop flag may give a finding.
  storage::UrlRecord loop = testing::html_page("https://site/loop-a/");
  loop.status_code = std::nullopt;
  loop.redirect_loop = true;
  loop.redirect_chain_length = 2;
  loop.error = "redirect limit exceeded";
  add_page(loop);
  storage::UrlRecord chain = testing::html_page("https://site/long-chain");
  chain.status_code = std::nullopt;
  chain.redirect_chain_length = 11;
  chain.error = "redirect limit exceeded";
  add_page(chain);

  const Findings findings = expect_ok(run_status_rules(db(), "s1"));
  // The count alone wouldn't tell which row was reported; the URL in the description below does.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].issue_type, "network_error");
  EXPECT_EQ(findings[0].description,
            "The crawler could not fetch this URL because the request failed. URL: https://site/long-chain");
}

}  // namespace
}  // namespace veldcrawl::analyzer
