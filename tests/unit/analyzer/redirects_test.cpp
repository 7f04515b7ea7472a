/*
 * Checks which findings a redirecting URL raises, in what order and with what texts. The fixture
 * stores a page and its hops, run_redirect_rules reads them back from the database, and the result
 * is compared as a whole list. A last test hands rows straight to check_redirect_row, which needs
 * no database and can leave the final URL absent.
 */
#include "analyzer/redirects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

class RedirectRules : public testing::AnalyzerDatabase {
 protected:
  // A redirecting page of scan s1 with one hop per status, ending at `final_url`.
  void add_redirect(const std::string& url, const std::vector<std::int64_t>& hops,
                    const std::string& final_url, bool loop = false) {
    storage::UrlRecord page = testing::html_page(url);
    // The row carries the status of the first hop, so a final status that differs from it has to
    // come from the row stored for the final URL.
    page.status_code = hops.empty() ? 200 : hops.front();
    page.redirect_final_url = final_url;
    page.redirect_chain_length = static_cast<std::int64_t>(hops.size());
    page.redirect_loop = loop;
    const std::string id = add_page(page);
    std::vector<storage::RedirectHopRow> rows;
    for (std::size_t i = 0; i < hops.size(); ++i) {
      storage::RedirectHopRow hop;
      hop.source_url = url;
      hop.hop_index = static_cast<std::int64_t>(i);
      hop.hop_url = url + "/hop" + std::to_string(i);
      hop.status_code = hops[i];
      rows.push_back(hop);
    }
    expect_ok(storage::replace_redirect_chain(db(), {"s1", id}, rows));
  }
};

TEST_F(RedirectRules, ChainsTemporaryHopsAndFinalErrors) {
  storage::UrlRecord missing = testing::html_page("https://site/missing");
  missing.status_code = 404;
  add_page(missing);
  add_page(testing::html_page("https://site/ok"));
  add_redirect("https://site/a-two-hops", {301, 307}, "https://site/missing");
  add_redirect("https://site/b-one-hop", {301}, "https://site/ok");
  add_redirect("https://site/c-temporary", {302}, "https://site/ok");
  // Both hops are temporary and there are two of them, yet the loop finding is expected alone: it
  // takes the place of the chain and temporary findings.
  add_redirect("https://site/d-loop", {302, 302}, "https://site/d-loop", /*loop=*/true);
  add_redirect("https://site/e-uncrawled", {301, 308}, "https://site/never");

  const Findings findings = testing::run_step(run_redirect_rules, db());
  // By URL: a gives the first three (2 hops, one of them a 307, ending at a 404), b gives none for
  // its single 301, and c, d and e give one each.
  ASSERT_EQ(types_of(findings),
            (std::vector<std::string>{"redirect_chain", "temporary_redirect", "redirect_final_url_error",
                                      "temporary_redirect", "redirect_loop", "redirect_chain"}));
  EXPECT_EQ(findings[0].description,
            "The URL resolves through 2 redirect hops before reaching https://site/missing. URL: "
            "https://site/a-two-hops");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        findings[i].evidence_json,
        R"({"chainLength":"2","finalStatus":"404","finalUrl":"https://site/missing","temporaryRedirects":"1",)"
        R"("url":"https://site/a-two-hops"})");
  }
  EXPECT_EQ(findings[2].description,
            "The redirect chain ends at a URL returning 404. Source: https://site/a-two-hops Final: "
            "https://site/missing");
  EXPECT_EQ(findings[3].description,
            "The redirect chain contains 1 temporary redirect hop(s). URL: https://site/c-temporary");
  EXPECT_NE(findings[5].evidence_json.find(R"("finalStatus":"unknown")"), std::string::npos);
}

TEST(RedirectRow, UnknownFinalUrlTexts) {
  Findings findings;
  check_redirect_row({"u1", "https://site/a", std::nullopt, 3, false, 0, std::nullopt}, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      findings[0].description,
      "The URL resolves through 3 redirect hops before reaching an unknown final URL. URL: https://site/a");
  EXPECT_EQ(findings[0].evidence_json,
            R"({"chainLength":"3","finalStatus":"unknown","finalUrl":"unknown","temporaryRedirects":"0",)"
            R"("url":"https://site/a"})");
  findings.clear();
  // One permanent hop is no chain, and a final status of 301 is not an error.
  check_redirect_row({"u1", "https://site/a", "https://site/b", 1, false, 0, 301}, findings);
  EXPECT_TRUE(findings.empty());
}

}  // namespace
}  // namespace veldcrawl::analyzer
