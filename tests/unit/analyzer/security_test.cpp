/*
 * Checks the findings on response headers, pages served over HTTP and HTTP resources on HTTPS
 * pages. The header tests build a row in memory and pass it to check_security_headers and
 * check_cache_headers, which append to the list they are given, so the call order sets the order
 * of the findings. The SecurityRules tests store pages and resources and run the whole step with
 * run_security_rules, which adds the rules that need more than the headers.
 */
#include "analyzer/security.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

// An HTTPS HTML page that sends every header with a passing value.
SecurityHeaderRow secure_row() {
  // The values are positional: id, URL, content type, Cache-Control, Strict-Transport-Security,
  // Content-Security-Policy, X-Content-Type-Options, Referrer-Policy. Tests spoil one field of
  // this row, so a finding can only come from that field.
  return {"u1",
          "https://site/a",
          "text/html; charset=utf-8",
          "no-cache",
          "max-age=31536000",
          "default-src 'self'",
          "nosniff",
          "strict-origin-when-cross-origin"};
}

// Four findings come from the security check and the fifth from the cache check called after it.
// The "field" of the evidence holds the issue type, not the name of the header.
TEST(SecurityHeaders, NoHeadersGiveFiveFindingsInOrder) {
  SecurityHeaderRow row{"u1", "https://site/a", "text/html; charset=UTF-8", {}, {}, {}, {}, {}};
  Findings findings;
  check_security_headers(row, findings);
  check_cache_headers(row, findings);
  EXPECT_EQ(types_of(findings),
            (std::vector<std::string>{"missing_hsts_header", "missing_csp_header",
                                      "missing_x_content_type_options_header",
                                      "missing_referrer_policy_header", "missing_cache_control_header"}));
  EXPECT_EQ(findings[0].description,
            "This HTTPS URL does not send a Strict-Transport-Security header. URL: https://site/a");
  EXPECT_EQ(
      findings[0].evidence_json,
      R"({"contentType":"text/html; charset=UTF-8","field":"missing_hsts_header","url":"https://site/a"})");
  EXPECT_EQ(findings[4].description,
            "This HTML URL does not send a Cache-Control header. URL: https://site/a");
  for (const IssueFinding& finding : findings) EXPECT_EQ(finding.severity, Severity::notice);

  findings.clear();
  check_security_headers(secure_row(), findings);
  check_cache_headers(secure_row(), findings);
  EXPECT_TRUE(findings.empty());
}

TEST(SecurityHeaders, BlankValuesAndTheNosniffToken) {
  struct Case {
    std::optional<std::string> value;
    bool passes;
  };
  // The value is split at commas and semicolons, trimmed and compared without regard to case. The
  // whole token has to match: "foo,nosniff" passes and "nosniffing" does not. An empty value fails
  // just as an absent one does.
  const std::vector<Case> cases = {{"nosniff", true},   {"NoSniff", true},     {"nosniff;", true},
                                   {" nosniff ", true}, {"foo,nosniff", true}, {"no-sniff", false},
                                   {"", false},         {std::nullopt, false}, {"nosniffing", false}};
  for (const Case& c : cases) {
    SecurityHeaderRow row = secure_row();
    row.x_content_type_options = c.value;
    Findings findings;
    check_security_headers(row, findings);
    EXPECT_EQ(findings.empty(), c.passes) << c.value.value_or("(absent)");
  }
  SecurityHeaderRow row = secure_row();
  // A header of nothing but spaces counts as missing.
  row.strict_transport_security = "   ";
  Findings findings;
  check_security_headers(row, findings);
  EXPECT_EQ(types_of(findings), (std::vector<std::string>{"missing_hsts_header"}));
}

TEST(CacheHeaders, MaxAgeOverOneDayWithoutRevalidation) {
  struct Case {
    std::string cache_control;
    bool too_aggressive;
  };
  // One day is 86400 seconds, and only a larger max-age is too long. A value that is no number, or
  // has too many digits for a 64-bit integer, is passed over and a later max-age still counts.
  // Spaces around the equals sign, quotes and a leading plus are accepted; "1e9" and "172800x" are
  // not numbers. The directives no-cache, no-store and must-revalidate each lift the finding, and
  // s-maxage is not read as max-age.
  const std::vector<Case> cases = {
      {"public, max-age=86401", true},
      {"max-age=86400", false},
      {"public, max-age=86400", false},
      {"max-age=abc, max-age=172800", true},
      {"max-age=31536000, must-revalidate", false},
      {"no-cache, max-age=31536000", false},
      {"max-age=31536000, no-store", false},
      {"s-maxage=172800", false},
      {"private", false},
      {"MAX-AGE=172800", true},
      {"max-age = 172800", true},
      {"max-age=\"172800\"", true},
      {"max-age=+172800", true},
      {"max-age=-172800", false},
      {"max-age=99999999999999999999, max-age=172800", true},
      {"max-age=1e9", false},
      {"max-age=172800x", false},
  };
  for (const Case& c : cases) {
    SecurityHeaderRow row = secure_row();
    row.cache_control = c.cache_control;
    Findings findings;
    check_cache_headers(row, findings);
    EXPECT_EQ(types_of(findings), c.too_aggressive ? std::vector<std::string>{"html_cache_too_aggressive"}
                                                   : std::vector<std::string>{})
        << c.cache_control;
  }
  SecurityHeaderRow row = secure_row();
  row.cache_control = "public, max-age=86401";
  // The evidence repeats the content type as it was sent, so the charset of the base row is
  // dropped to keep the expected text short.
  row.content_type = "text/html";
  Findings findings;
  check_cache_headers(row, findings);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      findings[0].evidence_json,
      R"({"cacheControl":"public, max-age=86401","contentType":"text/html","field":"html_cache_too_aggressive",)"
      R"("url":"https://site/a"})");
}

TEST(CacheHeaders, OnlyHtmlPagesAreJudged) {
  struct Case {
    std::optional<std::string> content_type;
    bool judged;
  };
  // An absent content type is treated as HTML, while an empty one is not.
  for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                         {"TEXT/HTML", true},
                                         {"application/xhtml+xml", true},
                                         {"application/pdf", false},
                                         {"", false}}) {
    SecurityHeaderRow row = secure_row();
    row.content_type = c.content_type;
    // Without Cache-Control a judged page gives exactly one finding, so the count alone tells
    // whether the page was judged.
    row.cache_control.reset();
    Findings findings;
    check_cache_headers(row, findings);
    EXPECT_EQ(findings.size(), c.judged ? 1u : 0u) << c.content_type.value_or("(absent)");
  }
}

class SecurityRules : public testing::AnalyzerDatabase {};

// Findings are grouped by rule and not by page: the HTTP page comes before the mixed content of a
// page that was stored earlier.
TEST_F(SecurityRules, HeadersThenHttpPagesThenMixedContent) {
  storage::UrlRecord secure = testing::html_page("https://site/a");
  secure.cache_control = "no-cache";
  secure.strict_transport_security = "max-age=63072000";
  secure.content_security_policy = "default-src 'self'";
  secure.x_content_type_options = "nosniff";
  secure.referrer_policy = "no-referrer";
  const std::string secure_id = add_page(secure);
  storage::ResourceRow script;
  script.resource_url = "http://cdn.example/lib.js";
  script.normalized_resource_url = script.resource_url;
  script.resource_type = "js";
  // Its raw URL is still HTTP, but without a normalized URL it raises nothing.
  storage::ResourceRow unresolved = script;
  unresolved.normalized_resource_url.reset();
  // The raw URL is HTTP here as well; the normalized HTTPS one decides, so this is no mixed
  // content.
  storage::ResourceRow https_style = script;
  https_style.normalized_resource_url = "https://cdn.example/site.css";
  // The script is passed twice and gives two findings, one for each reference.
  expect_ok(storage::replace_resources(
      db(), {"s1", secure_id}, std::vector<storage::ResourceRow>{script, unresolved, https_style, script}));
  // The scheme is matched without regard to case, and the texts keep the URL as stored. The PDF
  // type shows that the rule is not limited to HTML, and the headers this page lacks are not
  // reported, as it is not HTTPS.
  storage::UrlRecord plain = testing::html_page("HTTP://site/plain");
  plain.content_type = "application/pdf";
  const std::string plain_id = add_page(plain);
  // A redirecting HTTP URL is not reported as an HTTP page.
  storage::UrlRecord moved = testing::html_page("http://site/moved");
  moved.status_code = 301;
  add_page(moved);
  // This page sends none of the headers, but an error response is not judged on them.
  storage::UrlRecord gone = testing::html_page("https://site/gone");
  gone.status_code = 404;
  add_page(gone);
  // Not HTML, so the absent Cache-Control is no finding. A max-age of 1 is enough for the HSTS
  // rule, which asks for a value and not for a length.
  storage::UrlRecord pdf = testing::html_page("https://site/z.pdf");
  pdf.content_type = "application/pdf";
  pdf.strict_transport_security = "max-age=1";
  pdf.content_security_policy = "default-src 'none'";
  pdf.x_content_type_options = "nosniff";
  pdf.referrer_policy = "no-referrer";
  add_page(pdf);

  const Findings found = testing::run_step(run_security_rules, db());
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"http_page", "mixed_content_resource", "mixed_content_resource"}));
  EXPECT_EQ(found[0].url_id, plain_id);
  EXPECT_EQ(found[0].description, "This page is served over HTTP. URL: HTTP://site/plain");
  EXPECT_EQ(found[0].evidence_json, R"({"protocol":"http","url":"HTTP://site/plain"})");
  EXPECT_EQ(found[1].url_id, secure_id);
  EXPECT_EQ(
      found[1].description,
      "HTTPS page references an HTTP resource. Source: https://site/a Resource: http://cdn.example/lib.js");
  // The resource type in the evidence is the fixed text "mixed-content", not the stored "js".
  EXPECT_EQ(
      found[1].evidence_json,
      R"({"resourceType":"mixed-content","resourceUrl":"http://cdn.example/lib.js","sourceUrl":"https://site/a"})");
  EXPECT_EQ(found[2].description, found[1].description);
}

// A page stored without headers gives through the database the same five findings, in the same
// order, as the two row checks.
TEST_F(SecurityRules, AnHttpsPageWithoutHeaders) {
  add_page(testing::html_page("https://site/a"));
  EXPECT_EQ(types_of(testing::run_step(run_security_rules, db())),
            (std::vector<std::string>{"missing_hsts_header", "missing_csp_header",
                                      "missing_x_content_type_options_header",
                                      "missing_referrer_policy_header", "missing_cache_control_header"}));
}

}  // namespace
}  // namespace veldcrawl::analyzer
