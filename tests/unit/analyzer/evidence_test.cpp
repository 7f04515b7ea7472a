#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {
namespace {

struct EvidenceCase {
  const char* name;
  std::vector<EvidenceField> fields;
  std::string expected;
};

TEST(IssueEvidenceObject, SortsTrimsAndLeavesOutBlankFields) {
  const std::vector<EvidenceCase> cases = {
      {"sorted by name, values trimmed", {{"url", " U "}, {"count", "3"}}, R"({"count":"3","url":"U"})"},
      {"nothing left", {{"url", "  "}, {"count", ""}}, "{}"},
      {"no fields", {}, "{}"},
      {"the later of two equal keys wins", {{"url", "a"}, {"url", "b"}}, R"({"url":"b"})"},
      {"a blank later value does not erase", {{"url", "a"}, {"url", " "}}, R"({"url":"a"})"},
      {"a blank key is left out", {{" ", "x"}, {"a", "1"}}, R"({"a":"1"})"},
      {"byte order, capitals first",
       {{"url", "1"}, {"sourceLine", "2"}, {"Z", "3"}},
       R"({"Z":"3","sourceLine":"2","url":"1"})"},
      {"Unicode white space trimmed, JSON escapes", {{"v", "\u00a0a\"b\\\n\u3000"}}, R"({"v":"a\"b\\"})"},
      {"non-ASCII kept as it is", {{"anchorText", "здесь"}}, R"({"anchorText":"здесь"})"},
  };
  for (const EvidenceCase& c : cases) {
    EXPECT_EQ(issue_evidence_object(c.fields), c.expected) << c.name;
  }
}

TEST(IssueEvidenceObject, RawFieldsAreSetAsGivenEvenWhenBlank) {
  const std::vector<EvidenceField> fields = {{"sourceUrl", "https://a/"}, {"targetUrl", " "}};
  const std::vector<EvidenceField> raw = {{"rawHref", " "}, {"linkIndex", "0"}};
  EXPECT_EQ(issue_evidence_object(fields, raw),
            R"({"linkIndex":"0","rawHref":" ","sourceUrl":"https://a/"})");
}

TEST(IssueTriageKey, UsesThePagesUrlOrTheScanMarker) {
  const std::unordered_map<std::string, std::string> urls = {{"u1", "https://site/a"}};
  const auto finding = [](std::string_view type, std::optional<std::string> url_id) {
    IssueFinding f;
    f.issue_type = type;
    f.url_id = std::move(url_id);
    return f;
  };
  EXPECT_EQ(issue_triage_key(finding("missing_title", "u1"), urls), "missing_title::https://site/a");
  // An id that is not a row of the scan.
  EXPECT_EQ(issue_triage_key(finding("missing_title", "u2"), urls), "missing_title::__scan__");
  EXPECT_EQ(issue_triage_key(finding("robots_txt_blocked_urls", std::nullopt), urls),
            "robots_txt_blocked_urls::__scan__");
  EXPECT_EQ(issue_triage_key(finding("missing_title", "u1"), {}), "missing_title::__scan__");
}

TEST(Severity, IsStoredAsItsText) {
  EXPECT_EQ(severity_text(Severity::critical), "critical");
  EXPECT_EQ(severity_text(Severity::warning), "warning");
  EXPECT_EQ(severity_text(Severity::notice), "notice");
}

}  // namespace
}  // namespace veldcrawl::analyzer
