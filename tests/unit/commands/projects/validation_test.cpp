#include "commands/projects/validation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace veldcrawl::commands::projects {
namespace {

using codecs::AuthProfileInput;
using codecs::CrawlSettingsInput;
using codecs::CustomHeaderInput;
using Strings = std::vector<std::string>;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Checks one outcome of a table row: `error` empty means the value must come back as `expected`.
template <typename T>
void expect_outcome(const Result<T>& got, const std::string& error, const T& expected) {
  if (error.empty()) {
    ASSERT_TRUE(got.ok()) << "refused with: " << got.error();
    EXPECT_EQ(*got, expected);
  } else {
    ASSERT_FALSE(got.ok()) << "accepted";
    EXPECT_EQ(got.error(), error);
  }
}

// ---------------------------------------------------------------------------------------------
// Project identity

struct TextCase {
  std::string name;
  std::string input;
  std::string expected;  // the answer when `error` is empty
  std::string error;
};

TEST(ProjectIdentityTest, NameIsTrimmedAndBoundedInCodePoints) {
  const std::string too_short = "Project name must be at least 2 characters.";
  const std::string too_long = "Project name must be 120 characters or less.";
  const std::vector<TextCase> cases = {
      {"two characters", "ab", "ab", ""},
      {"one character", "a", "", too_short},
      {"empty", "", "", too_short},
      {"spaces only", "     ", "", too_short},
      {"one character after trimming", "  a \t\n", "", too_short},
      {"unicode spaces trimmed", "\u3000\u00A0Shop\u2028", "Shop", ""},
      {"surrounding spaces", "  My site  ", "My site", ""},
      {"inner space kept", "a b", "a b", ""},
      {"line break inside allowed", "a\nb", "a\nb", ""},
      {"120 characters", repeat("x", 120), repeat("x", 120), ""},
      {"121 characters", repeat("x", 121), "", too_long},
      {"120 characters with padding", "  " + repeat("x", 120) + "  ", repeat("x", 120), ""},
      {"100 Cyrillic letters (200 bytes)", repeat("я", 100), repeat("я", 100), ""},
      {"120 Cyrillic letters", repeat("я", 120), repeat("я", 120), ""},
      {"121 Cyrillic letters", repeat("я", 121), "", too_long},
      {"one emoji is one character", "😀", "", too_short},
      {"two emoji", "😀😀", "😀😀", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_project_name(c.input), c.error, c.expected);
  }
}

TEST(ProjectIdentityTest, StartUrlIsParsedAndWrittenBack) {
  const std::string invalid = "Start URL must be a valid URL.";
  const std::string scheme = "Start URL must use http or https.";
  const std::string host = "Start URL must include a host.";
  const std::string credentials =
      "Start URL must not include a user name or password. Set them in the auth profile instead.";
  const std::vector<TextCase> cases = {
      {"plain", "https://example.com/page", "https://example.com/page", ""},
      {"surrounding spaces", "  https://example.com/  ", "https://example.com/", ""},
      {"capital scheme and host, no path", "HTTPS://EXAMPLE.COM", "https://example.com/", ""},
      {"path and query keep their case", "HTTP://Example.COM/Path?Q=A", "http://example.com/Path?Q=A", ""},
      {"default port dropped, fragment kept", "https://example.com:443/a#top", "https://example.com/a#top",
       ""},
      {"http default port", "http://example.com:80", "http://example.com/", ""},
      {"other port kept", "http://example.com:8080", "http://example.com:8080/", ""},
      {"query without path", "https://example.com?x=1", "https://example.com/?x=1", ""},
      {"no scheme", "example.com", "", invalid},
      {"empty", "", "", invalid},
      {"spaces only", "   ", "", invalid},
      {"relative path", "/path", "", invalid},
      {"empty host", "http://", "", invalid},
      {"bad port", "http://example.com:99999/", "", invalid},
      {"ftp", "ftp://example.com/", "", scheme},
      {"mailto", "mailto:someone@example.com", "", scheme},
      {"scheme checked before host form", "ftp:example.com", "", scheme},
      {"single colon", "http:example.com", "", host},
      {"three slashes", "http:///example.com", "", host},
      {"backslashes", "http:\\\\example.com", "", host},
      {"user and password", "http://user:pass@example.com/", "", credentials},
      {"user only", "https://user@example.com/", "", credentials},
      {"password only", "https://:pass@example.com/", "", credentials},
      {"empty user info is dropped", "https://@example.com/a", "https://example.com/a", ""},
      {"at sign in the path", "https://example.com/@user", "https://example.com/@user", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_start_url(c.input), c.error, c.expected);
  }
}

struct ListCase {
  std::string name;
  Strings input;
  Strings expected;  // the answer when `error` is empty
  std::string error;
};

TEST(ProjectIdentityTest, TagsAreTrimmedDeduplicatedAndBounded) {
  const std::string too_long = "Project tags must be 32 characters or less.";
  const std::string too_many = "A project can have up to 8 tags.";
  const Strings nine = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
  Strings nine_with_long_third = nine;
  nine_with_long_third[2] = repeat("x", 33);
  Strings nine_with_repeat = nine;
  nine_with_repeat[8] = "t1";

  const std::vector<ListCase> cases = {
      {"empty list", {}, {}, ""},
      {"blank tags", {"", "  ", "\t"}, {}, ""},
      {"exact repeats only; case counts", {"seo", "SEO", "  seo  "}, {"seo", "SEO"}, ""},
      {"order of first occurrence", {"b", "a", "b"}, {"b", "a"}, ""},
      {"32 characters", {repeat("x", 32)}, {repeat("x", 32)}, ""},
      {"32 Cyrillic letters", {repeat("ж", 32)}, {repeat("ж", 32)}, ""},
      {"33 characters", {repeat("x", 33)}, {}, too_long},
      {"eight tags", Strings(nine.begin(), nine.end() - 1), Strings(nine.begin(), nine.end() - 1), ""},
      {"nine distinct tags", nine, {}, too_many},
      {"nine with a repeat are eight", nine_with_repeat, Strings(nine.begin(), nine.end() - 1), ""},
      {"long tag answers before the count", nine_with_long_third, {}, too_long},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_project_tags(c.input), c.error, c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Crawl settings: the whole record

// Settings that pass every check, each member at a value that is not its cleaned form where
// cleaning applies.
CrawlSettingsInput valid_settings() {
  CrawlSettingsInput s;
  s.max_url_limit = 500;
  s.respect_robots_txt = true;
  s.use_sitemap = false;
  s.crawl_from_sitemap_only = false;
  s.crawl_scope = "exactHost";
  s.render_mode = "htmlOnly";
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.crawl_depth = 5;
  s.request_delay_ms = 100;
  s.per_host_delay_ms = 200;
  s.retry_attempts = 2;
  s.retry_delay_ms = 500;
  s.crawl_budget_url_limit = 1000;
  s.crawl_budget_time_seconds = 3600;
  s.concurrency = 4;
  s.user_agent = "VeldcrawlBot/1.0";
  return s;
}

TEST(ValidationSettingsTest, AssemblesTheStoredForm) {
  CrawlSettingsInput in = valid_settings();
  in.max_url_limit = 777;
  in.crawl_depth = 0;
  in.request_delay_ms = 60000;
  in.per_host_delay_ms = 1;
  in.retry_attempts = 3;
  in.retry_delay_ms = 10000;
  in.crawl_budget_url_limit = 0;
  in.crawl_budget_time_seconds = 86400;
  in.concurrency = 20;
  in.respect_robots_txt = false;
  in.use_sitemap = true;
  in.crawl_from_sitemap_only = false;
  in.user_agent = "  Agent/2 (test)\t";
  in.crawl_scope = "includeSubdomains";
  in.render_mode = "detect_only";
  in.include_patterns = {"/blog/*", "  /blog/*  ", ""};
  in.exclude_patterns = {" /drafts/* "};
  in.crawl_url_list = {"https://a.test/x,https://b.test/y", "plain words"};
  in.custom_headers = {{" X-Trace ", " 1 "}, {"", ""}};
  in.cookie_header = "  sid=1\n";
  in.auth_profile = {"bearer", "ignored", "ignored", " tok ", false, false};
  in.url_parameter_policy = "allowList";
  in.url_parameter_names = {"?UTM_Source=", "utm_source", "page"};
  in.canonicalized_url_policy = "canonical_target_only";
  in.collect_seo = true;
  in.collect_technical = false;
  in.collect_links = true;
  in.collect_content = false;
  in.collect_resources = true;
  in.collect_structured_data = false;
  in.collect_images = true;
  in.collect_accessibility = false;
  in.collect_security = true;
  in.collect_international = false;
  in.collect_social = true;

  CrawlSettingsInput expected = in;
  expected.user_agent = "Agent/2 (test)";
  expected.crawl_scope = "include_subdomains";
  expected.render_mode = "detect_only";
  expected.include_patterns = {"/blog/*"};
  expected.exclude_patterns = {"/drafts/*"};
  expected.crawl_url_list = {"https://a.test/x", "https://b.test/y"};
  expected.custom_headers = {{"X-Trace", "1"}};
  expected.cookie_header = "sid=1";
  expected.auth_profile = {"bearer", "", "", "tok", false, true};
  expected.url_parameter_policy = "allow_list";
  expected.url_parameter_names = {"utm_source", "page"};
  expected.canonicalized_url_policy = "canonical_target_only";

  const auto out = validate_crawl_settings(in, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(static_cast<const CrawlSettingsInput&>(*out), expected);
}

TEST(ValidationSettingsTest, SitemapOnlyTurnsUseSitemapOn) {
  struct Case {
    bool use_sitemap;
    bool sitemap_only;
    bool stored_use_sitemap;
  };
  const std::vector<Case> cases = {
      {false, false, false},
      {true, false, true},
      {false, true, true},
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "useSitemap=" << c.use_sitemap << " only=" << c.sitemap_only);
    CrawlSettingsInput in = valid_settings();
    in.use_sitemap = c.use_sitemap;
    in.crawl_from_sitemap_only = c.sitemap_only;
    const auto out = validate_crawl_settings(in, std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->use_sitemap, c.stored_use_sitemap);
    EXPECT_EQ(out->crawl_from_sitemap_only, c.sitemap_only);
  }
}

TEST(ValidationSettingsTest, EveryRangeIsInclusive) {
  struct Case {
    const char* key;
    std::int64_t CrawlSettingsInput::*member;
    std::int64_t low;
    std::int64_t high;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"maxUrlLimit", &CrawlSettingsInput::max_url_limit, 1, 100000,
       "Max URL limit must be between 1 and 100000."},
      {"crawlDepth", &CrawlSettingsInput::crawl_depth, 0, 50, "Crawl depth must be between 0 and 50."},
      {"concurrency", &CrawlSettingsInput::concurrency, 1, 20, "Concurrency must be between 1 and 20."},
      {"requestDelayMs", &CrawlSettingsInput::request_delay_ms, 0, 60000,
       "Request delay must be between 0 and 60000 ms."},
      {"perHostDelayMs", &CrawlSettingsInput::per_host_delay_ms, 0, 60000,
       "Per-host delay must be between 0 and 60000 ms."},
      {"retryAttempts", &CrawlSettingsInput::retry_attempts, 0, 3, "Retry attempts must be between 0 and 3."},
      {"retryDelayMs", &CrawlSettingsInput::retry_delay_ms, 0, 10000,
       "Retry delay must be between 0 and 10000 ms."},
      {"crawlBudgetUrlLimit", &CrawlSettingsInput::crawl_budget_url_limit, 0, 100000,
       "Crawl budget URL limit must be between 0 and 100000."},
      {"crawlBudgetTimeSeconds", &CrawlSettingsInput::crawl_budget_time_seconds, 0, 86400,
       "Crawl budget time must be between 0 and 86400 seconds."},
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const Case& c : cases) {
    for (const std::int64_t value : {c.low, c.high}) {
      SCOPED_TRACE(::testing::Message() << c.key << "=" << value);
      CrawlSettingsInput in = valid_settings();
      in.*c.member = value;
      const auto out = validate_crawl_settings(in, std::nullopt);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ((*out).*c.member, value);
    }
    for (const std::int64_t value : {c.low - 1, c.high + 1, std::int64_t{-1}, kMin, kMax}) {
      if (value >= c.low && value <= c.high) continue;
      SCOPED_TRACE(::testing::Message() << c.key << "=" << value);
      CrawlSettingsInput in = valid_settings();
      in.*c.member = value;
      const auto out = validate_crawl_settings(in, std::nullopt);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.message);
    }
  }
}

// One way to break each check, in the order the checks run.
struct Breaker {
  const char* name;
  std::function<void(CrawlSettingsInput&)> apply;
  std::string message;
};

std::vector<Breaker> breakers_in_check_order() {
  return {
      {"maxUrlLimit", [](CrawlSettingsInput& s) { s.max_url_limit = 0; },
       "Max URL limit must be between 1 and 100000."},
      {"crawlDepth", [](CrawlSettingsInput& s) { s.crawl_depth = -1; },
       "Crawl depth must be between 0 and 50."},
      {"concurrency", [](CrawlSettingsInput& s) { s.concurrency = 0; },
       "Concurrency must be between 1 and 20."},
      {"requestDelayMs", [](CrawlSettingsInput& s) { s.request_delay_ms = 60001; },
       "Request delay must be between 0 and 60000 ms."},
      {"perHostDelayMs", [](CrawlSettingsInput& s) { s.per_host_delay_ms = -5; },
       "Per-host delay must be between 0 and 60000 ms."},
      {"retryAttempts", [](CrawlSettingsInput& s) { s.retry_attempts = 4; },
       "Retry attempts must be between 0 and 3."},
      {"retryDelayMs", [](CrawlSettingsInput& s) { s.retry_delay_ms = 10001; },
       "Retry delay must be between 0 and 10000 ms."},
      {"crawlBudgetUrlLimit", [](CrawlSettingsInput& s) { s.crawl_budget_url_limit = 100001; },
       "Crawl budget URL limit must be between 0 and 100000."},
      {"crawlBudgetTimeSeconds", [](CrawlSettingsInput& s) { s.crawl_budget_time_seconds = 86401; },
       "Crawl budget time must be between 0 and 86400 seconds."},
      {"userAgent", [](CrawlSettingsInput& s) { s.user_agent = " \t "; }, "User-Agent is required."},
      {"crawlScope", [](CrawlSettingsInput& s) { s.crawl_scope = "ExactHost"; },
       "Crawl scope must be exactHost, hostWithWww, or includeSubdomains."},
      {"renderMode", [](CrawlSettingsInput& s) { s.render_mode = "html-only"; },
       "Render mode must be htmlOnly, detectOnly, or renderedDom."},
      {"includePatterns", [](CrawlSettingsInput& s) { s.include_patterns = {"/a\n/b"}; },
       "Include URL patterns must contain one pattern per entry."},
      {"excludePatterns", [](CrawlSettingsInput& s) { s.exclude_patterns = {repeat("p", 201)}; },
       "Exclude URL patterns must be 200 characters or less per pattern."},
      {"crawlUrlList", [](CrawlSettingsInput& s) { s.crawl_url_list = {"plain words"}; },
       "CSV URL list must contain at least one absolute http or https URL."},
      {"customHeaders",
       [](CrawlSettingsInput& s) {
         s.custom_headers = {{"X-A", "  "}};
       },
       "Custom headers require both name and value."},
      {"cookieHeader", [](CrawlSettingsInput& s) { s.cookie_header = "a=1\nb=2"; },
       "Cookie header cannot contain line breaks."},
      {"authProfile", [](CrawlSettingsInput& s) { s.auth_profile.kind = "Basic"; },
       "Auth profile must be none, basic, or bearer."},
      {"urlParameterPolicy", [](CrawlSettingsInput& s) { s.url_parameter_policy = "keep_All"; },
       "URL parameter policy must be keepAll, dropTracking, dropAll, allowList, or blockList."},
      {"urlParameterNames", [](CrawlSettingsInput& s) { s.url_parameter_names = {"a b"}; },
       "URL parameter names must be plain query parameter names."},
      {"canonicalizedUrlPolicy", [](CrawlSettingsInput& s) { s.canonicalized_url_policy = "crawl"; },
       "Canonicalized URL policy must be crawlAll, enqueueCanonical, or canonicalTargetOnly."},
  };
}

TEST(ValidationSettingsTest, EachCheckAloneAnswersItsMessage) {
  for (const Breaker& b : breakers_in_check_order()) {
    SCOPED_TRACE(b.name);
    CrawlSettingsInput in = valid_settings();
    b.apply(in);
    const auto out = validate_crawl_settings(in, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), b.message);
  }
}

TEST(ValidationSettingsTest, FirstFailingCheckWins) {
  const std::vector<Breaker> breakers = breakers_in_check_order();
  for (std::size_t first = 0; first < breakers.size(); ++first) {
    for (std::size_t later = first + 1; later < breakers.size(); ++later) {
      SCOPED_TRACE(::testing::Message() << breakers[first].name << " before " << breakers[later].name);
      CrawlSettingsInput in = valid_settings();
      breakers[later].apply(in);
      breakers[first].apply(in);
      const auto out = validate_crawl_settings(in, std::nullopt);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), breakers[first].message);
    }
  }
}

TEST(ValidationSettingsTest, UserAgentIsTrimmedAndFreeOfControls) {
  const std::string required = "User-Agent is required.";
  const std::string control = "User-Agent cannot contain control characters.";
  const std::vector<TextCase> cases = {
      {"surrounding spaces", "  Bot/1  ", "Bot/1", ""},
      {"trailing line feed trimmed", "Bot/1\r\n", "Bot/1", ""},
      {"no upper length", repeat("b", 5000), repeat("b", 5000), ""},
      {"inner tab allowed", "Bot\t1", "Bot\t1", ""},
      {"empty", "", "", required},
      {"unicode spaces only", "\u00A0\u3000", "", required},
      {"inner line feed", "Bot\nX-Injected: 1", "", control},
      {"inner carriage return", "Bot\r1", "", control},
      {"NUL",
       std::string("Bot\0"
                   "1",
                   5),
       "", control},
      {"DEL", "Bot\x7f", "", control},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrawlSettingsInput in = valid_settings();
    in.user_agent = c.input;
    const auto out = validate_crawl_settings(in, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->user_agent, c.expected);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), c.error);
    }
  }
}

TEST(ValidationSettingsTest, UpdateKeepsTheStoredSecretOfTheSameKind) {
  const AuthProfile stored_basic{"basic", "old-user", "stored-secret", "", true, false};
  const AuthProfile stored_bearer{"bearer", "", "", "stored-token", false, true};

  CrawlSettingsInput in = valid_settings();
  in.auth_profile = {"basic", "new-user", "", "", true, false};
  const auto kept = validate_crawl_settings(in, stored_basic);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->auth_profile, (AuthProfile{"basic", "new-user", "stored-secret", "", true, false}));

  const auto other_kind = validate_crawl_settings(in, stored_bearer);
  ASSERT_FALSE(other_kind.ok());
  EXPECT_EQ(other_kind.error(), "Basic auth password is required.");

  const auto created = validate_crawl_settings(in, std::nullopt);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Basic auth password is required.");
}

// ---------------------------------------------------------------------------------------------
// Enumerations

TEST(ValidationEnumTest, BothSpellingsStoreTheSnakeCaseValue) {
  using Parser = Result<std::string> (*)(std::string_view);
  struct Case {
    Parser parse;
    std::string input;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {parse_crawl_scope_input, "exactHost", "exact_host"},
      {parse_crawl_scope_input, "exact_host", "exact_host"},
      {parse_crawl_scope_input, "hostWithWww", "host_with_www"},
      {parse_crawl_scope_input, "host_with_www", "host_with_www"},
      {parse_crawl_scope_input, "includeSubdomains", "include_subdomains"},
      {parse_crawl_scope_input, "include_subdomains", "include_subdomains"},
      {parse_render_mode_input, "htmlOnly", "html_only"},
      {parse_render_mode_input, "html_only", "html_only"},
      {parse_render_mode_input, "detectOnly", "detect_only"},
      {parse_render_mode_input, "detect_only", "detect_only"},
      {parse_render_mode_input, "renderedDom", "rendered_dom"},
      {parse_render_mode_input, "rendered_dom", "rendered_dom"},
      {parse_url_parameter_policy_input, "keepAll", "keep_all"},
      {parse_url_parameter_policy_input, "keep_all", "keep_all"},
      {parse_url_parameter_policy_input, "dropTracking", "drop_tracking"},
      {parse_url_parameter_policy_input, "drop_tracking", "drop_tracking"},
      {parse_url_parameter_policy_input, "dropAll", "drop_all"},
      {parse_url_parameter_policy_input, "drop_all", "drop_all"},
      {parse_url_parameter_policy_input, "allowList", "allow_list"},
      {parse_url_parameter_policy_input, "allow_list", "allow_list"},
      {parse_url_parameter_policy_input, "blockList", "block_list"},
      {parse_url_parameter_policy_input, "block_list", "block_list"},
      {parse_canonicalized_url_policy_input, "crawlAll", "crawl_all"},
      {parse_canonicalized_url_policy_input, "crawl_all", "crawl_all"},
      {parse_canonicalized_url_policy_input, "enqueueCanonical", "enqueue_canonical"},
      {parse_canonicalized_url_policy_input, "enqueue_canonical", "enqueue_canonical"},
      {parse_canonicalized_url_policy_input, "canonicalTargetOnly", "canonical_target_only"},
      {parse_canonicalized_url_policy_input, "canonical_target_only", "canonical_target_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    expect_outcome(c.parse(c.input), "", c.stored);
  }
}

TEST(ValidationEnumTest, VariantsAreRefusedWithTheEnumerationsMessage) {
  using Parser = Result<std::string> (*)(std::string_view);
  const std::string scope = "Crawl scope must be exactHost, hostWithWww, or includeSubdomains.";
  const std::string render = "Render mode must be htmlOnly, detectOnly, or renderedDom.";
  const std::string policy =
      "URL parameter policy must be keepAll, dropTracking, dropAll, allowList, or blockList.";
  const std::string canonical =
      "Canonicalized URL policy must be crawlAll, enqueueCanonical, or canonicalTargetOnly.";
  struct Case {
    Parser parse;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {parse_crawl_scope_input, "HostWithWww", scope},
      {parse_crawl_scope_input, " hostWithWww", scope},
      {parse_crawl_scope_input, "hostWithWww ", scope},
      {parse_crawl_scope_input, "HOST_WITH_WWW", scope},
      {parse_crawl_scope_input, "hostwithwww", scope},
      {parse_crawl_scope_input, "", scope},
      {parse_crawl_scope_input, "html_only", scope},
      {parse_render_mode_input, "HtmlOnly", render},
      {parse_render_mode_input, "html-only", render},
      {parse_render_mode_input, "\trendered_dom", render},
      {parse_render_mode_input, "exact_host", render},
      {parse_url_parameter_policy_input, "KeepAll", policy},
      {parse_url_parameter_policy_input, "keep_all ", policy},
      {parse_url_parameter_policy_input, "", policy},
      {parse_canonicalized_url_policy_input, "CrawlAll", canonical},
      {parse_canonicalized_url_policy_input, " crawl_all", canonical},
      {parse_canonicalized_url_policy_input, "keep_all", canonical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.input + "\"");
    expect_outcome(c.parse(c.input), c.message, std::string());
  }
}

// ---------------------------------------------------------------------------------------------
// URL patterns

Strings numbered(std::string_view prefix, std::size_t count) {
  Strings out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

TEST(ValidationPatternsTest, PatternsAreCleanedAndBounded) {
  const std::string long_message = "Include URL patterns must be 200 characters or less per pattern.";
  const std::string lines_message = "Include URL patterns must contain one pattern per entry.";
  const std::string count_message = "Include URL patterns can contain up to 50 patterns.";
  Strings fifty_one = numbered("/p", 51);
  Strings fifty_with_repeat = numbered("/p", 50);
  fifty_with_repeat.push_back(" /p7 ");
  Strings fifty_one_long_last = numbered("/p", 50);
  fifty_one_long_last.push_back(repeat("x", 201));

  const std::vector<ListCase> cases = {
      {"trim, repeat and blank", {"/blog/*", "  /blog/*  ", ""}, {"/blog/*"}, ""},
      {"case matters", {"/Blog", "/blog"}, {"/Blog", "/blog"}, ""},
      {"syntax not examined", {"[(*", "?**"}, {"[(*", "?**"}, ""},
      {"200 characters", {repeat("x", 200)}, {repeat("x", 200)}, ""},
      {"200 two-byte characters", {repeat("é", 200)}, {repeat("é", 200)}, ""},
      {"201 characters", {repeat("x", 201)}, {}, long_message},
      {"inner line feed", {"/a\n/b"}, {}, lines_message},
      {"inner carriage return", {"/a\r/b"}, {}, lines_message},
      {"trailing line break trimmed", {"/a\r\n"}, {"/a"}, ""},
      {"first offender decides", {"/a\n/b", repeat("x", 201)}, {}, lines_message},
      {"length before line break", {repeat("x", 200) + "\ny"}, {}, long_message},
      {"50 patterns", numbered("/p", 50), numbered("/p", 50), ""},
      {"51 patterns", fifty_one, {}, count_message},
      {"51 with a repeat are 50", fifty_with_repeat, numbered("/p", 50), ""},
      {"bad element answers before the count", fifty_one_long_last, {}, long_message},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_url_patterns(c.input, "Include URL patterns"), c.error, c.expected);
  }
}

TEST(ValidationPatternsTest, LabelStartsEveryMessage) {
  const Strings breaking_line = {"/a\n/b"};
  const Strings too_long = {repeat("x", 201)};
  const Strings too_many = numbered("/p", 51);
  struct Case {
    Strings input;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {breaking_line, " must contain one pattern per entry."},
      {too_long, " must be 200 characters or less per pattern."},
      {too_many, " can contain up to 50 patterns."},
  };
  for (const std::string label : {"Include URL patterns", "Exclude URL patterns"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(label + c.sentence);
      expect_outcome(validate_url_patterns(c.input, label), label + c.sentence, Strings());
    }
  }
  // Through the settings: the exclude list gets its own label.
  CrawlSettingsInput in = valid_settings();
  in.exclude_patterns = breaking_line;
  const auto out = validate_crawl_settings(in, std::nullopt);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Exclude URL patterns must contain one pattern per entry.");
}

// ---------------------------------------------------------------------------------------------
// CSV URL list

TEST(ValidationCsvTest, SplitsLinesByTheQuotingRule) {
  struct Case {
    std::string line;
    char delimiter;
    Strings fields;
  };
  const std::vector<Case> cases = {
      {"a,b", ',', {"a", "b"}},
      {" a , b ", ',', {"a", "b"}},
      {"a;b", ',', {"a;b"}},
      {"a;b", ';', {"a", "b"}},
      {"a,b;c", ';', {"a,b", "c"}},
      {"\"a,b\",c", ',', {"a,b", "c"}},
      {"\"a;b\";c", ';', {"a;b", "c"}},
      {"\"a\"\"b\",c", ',', {"a\"b", "c"}},
      {"\"ab\"c,d", ',', {"abc", "d"}},
      {"a\"b,c\"d", ',', {"ab,cd"}},
      {"\"a\" ,b", ',', {"a", "b"}},
      {"\"open,still", ',', {"open,still"}},
      {"\"\"", ',', {""}},
      {"\"\"\"\"", ',', {"\""}},
      {"\"x\"", ',', {"x"}},
      {"a,", ',', {"a", ""}},
      {",", ',', {"", ""}},
      {"", ',', {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.line << "] at '" << c.delimiter << "'");
    EXPECT_EQ(split_csv_line(c.line, c.delimiter), c.fields);
  }
}

TEST(ValidationCsvTest, CollectsTheUrlsOfTheList) {
  const std::string none = "CSV URL list must contain at least one absolute http or https URL.";
  const std::string long_url = "https://a.test/" + repeat("x", 2048 - 15);
  const std::string too_long_url = long_url + "x";
  const std::vector<ListCase> cases = {
      {"empty list", {}, {}, ""},
      {"blank entries", {"", "   ", "\n", "\r\n\t"}, {}, ""},
      {"three lines, one URL", {"https://a.test/x\n\nplain words"}, {"https://a.test/x"}, ""},
      {"only plain words", {"plain words"}, {}, none},
      {"only other schemes", {"ftp://a.test/, mailto:x@y.test"}, {}, none},
      {"only relative", {"/path, page.html"}, {}, none},
      {"comma", {"https://a.test/,https://b.test/"}, {"https://a.test/", "https://b.test/"}, ""},
      {"semicolon without comma",
       {"https://a.test/;https://b.test/"},
       {"https://a.test/", "https://b.test/"},
       ""},
      {"comma wins over semicolon",
       {"https://a.test/?x=1;y=2,https://b.test/"},
       {"https://a.test/?x=1;y=2", "https://b.test/"},
       ""},
      {"quoted URL with a comma", {"\"https://a.test/?q=1,2\""}, {"https://a.test/?q=1,2"}, ""},
      {"quoted comma then semicolon",
       {"\"https://a.test/?q=1,2\";https://b.test/"},
       {"https://a.test/?q=1,2", "https://b.test/"},
       ""},
      {"doubled quotes around the URL", {"\"\"\"https://a.test/\"\"\""}, {"https://a.test/"}, ""},
      {"spaces inside quotes", {"  \" https://a.test/ \"  "}, {"https://a.test/"}, ""},
      {"CRLF lines",
       {"https://a.test/1\r\nhttps://a.test/2\r\n"},
       {"https://a.test/1", "https://a.test/2"},
       ""},
      {"written back by the parser", {"HTTPS://A.TEST"}, {"https://a.test/"}, ""},
      {"same URL twice", {"https://a.test/x", "https://a.test/x"}, {"https://a.test/x"}, ""},
      {"default port is the same URL", {"https://a.test/x,https://a.test:443/x"}, {"https://a.test/x"}, ""},
      {"other port is another URL",
       {"http://a.test/,http://a.test:8080/"},
       {"http://a.test/", "http://a.test:8080/"},
       ""},
      {"unusable fields dropped silently",
       {"ftp://a.test/,https://b.test/", "nonsense", "https://c.test/"},
       {"https://b.test/", "https://c.test/"},
       ""},
      {"blank entry with a usable one", {"  ", "https://a.test/"}, {"https://a.test/"}, ""},
      {"2048 characters", {long_url}, {long_url}, ""},
      {"2049 characters skipped", {too_long_url}, {}, none},
      {"2049 quoted skipped, other kept",
       {"\"" + too_long_url + "\",https://b.test/"},
       {"https://b.test/"},
       ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(parse_crawl_url_list(c.input), c.error, c.expected);
  }
}

// The URL list refuses a user name or password by the same check as the start URL, which names
// its own setting: each entry below is refused by both, or accepted by both with the same URL.
TEST(ValidationCsvTest, UserInformationIsRefusedLikeTheStartUrls) {
  const std::string start_url =
      "Start URL must not include a user name or password. Set them in the auth profile instead.";
  const std::string url_list =
      "CSV URL list must not include a user name or password. Set them in the auth profile instead.";
  struct Case {
    const char* name;
    std::string url;
    std::string expected;  // the written-back URL when accepted; empty when refused
  };
  const std::vector<Case> cases = {
      {"user and password", "http://user:pw@host.test/", ""},
      {"user only", "http://user@host.test/", ""},
      {"password only", "https://:pw@host.test/p", ""},
      {"escaped at sign in the user", "https://a%40b@host.test/", ""},
      {"empty user information is dropped", "https://@host.test/a", "https://host.test/a"},
      {"at sign in the path", "https://host.test/@user", "https://host.test/@user"},
      {"at sign in the query", "https://host.test/?to=a@b", "https://host.test/?to=a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refused = c.expected.empty();
    expect_outcome(validate_start_url(c.url), refused ? start_url : "", c.expected);
    expect_outcome(parse_crawl_url_list(Strings{c.url}), refused ? url_list : "", Strings{c.expected});
    // Refused wherever it stands in the list, also after usable URLs and quoted in CSV.
    expect_outcome(parse_crawl_url_list(Strings{"https://ok.test/\n\"" + c.url + "\";https://b.test/"}),
                   refused ? url_list : "",
                   Strings{"https://ok.test/", c.expected, "https://b.test/"});
  }
  // The whole settings record answers the list's message.
  CrawlSettingsInput settings = valid_settings();
  settings.crawl_url_list = {"https://ok.test/", "http://user:pw@host.test/"};
  const auto validated = validate_crawl_settings(settings, std::nullopt);
  ASSERT_FALSE(validated.ok());
  EXPECT_EQ(validated.error(), url_list);
}

TEST(ValidationCsvTest, AtMostTenThousandDistinctUrls) {
  const std::string cap = "CSV URL list can contain up to 10000 URLs.";
  std::string lines;
  Strings urls;
  for (int i = 0; i < 10000; ++i) {
    urls.push_back("https://a.test/" + std::to_string(i));
    lines += urls.back() + "\n";
  }
  struct Case {
    const char* name;
    std::string extra;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"exactly 10000", "", ""},
      {"a repeat after 10000", "https://a.test/0\nhttps://a.test:443/1", ""},
      {"an unusable field after 10000", "plain words,ftp://a.test/", ""},
      {"a 10001st URL", "https://a.test/new", cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings entries = {lines, c.extra};
    expect_outcome(parse_crawl_url_list(entries), c.error, urls);
  }
}

// ---------------------------------------------------------------------------------------------
// Custom headers

struct HeaderCase {
  std::string name;
  std::vector<CustomHeaderInput> input;
  std::vector<CustomHeader> expected;  // the answer when `error` is empty
  std::string error;
};

TEST(ValidationHeadersTest, HeadersAreCheckedInOrder) {
  const std::string both = "Custom headers require both name and value.";
  const std::string name_long = "Custom header names must be 80 characters or less.";
  const std::string token = "Custom header names must be valid HTTP header tokens.";
  const std::string value_long = "Custom header values must be 2000 characters or less.";
  const std::string breaks = "Custom headers cannot contain line breaks.";
  const std::string control(kHeaderValueControlMessage);
  const std::string dedicated =
      "Authorization, Cookie, Host, User-Agent and Content-Length use dedicated settings.";
  const std::string unique = "Custom header names must be unique.";
  const std::string nul_value("a\0b", 3);

  const std::vector<HeaderCase> cases = {
      {"empty list", {}, {}, ""},
      {"trimmed, name case kept", {{" X-Trace ", " On "}}, {{"X-Trace", "On"}}, ""},
      {"blank pair skipped", {{"  ", "\t"}, {"X-A", "1"}}, {{"X-A", "1"}}, ""},
      {"blank value", {{"X-A", "   "}}, {}, both},
      {"blank name", {{"", "v"}}, {}, both},
      {"80-character name", {{repeat("n", 80), "v"}}, {{repeat("n", 80), "v"}}, ""},
      {"81-character name", {{repeat("n", 81), "v"}}, {}, name_long},
      {"length before token", {{repeat("n", 80) + " x", "v"}}, {}, name_long},
      {"every token mark", {{"!#$%&'*+-.^_`|~Az09", "v"}}, {{"!#$%&'*+-.^_`|~Az09", "v"}}, ""},
      {"space in name", {{"X Trace", "v"}}, {}, token},
      {"colon in name", {{"X-Trace:", "v"}}, {}, token},
      {"non-ASCII name", {{"X-Größe", "v"}}, {}, token},
      {"line break in name is not a token", {{"X-A\nB", "v"}}, {}, token},
      {"control in name is not a token", {{"X-A\x01", "v"}}, {}, token},
      {"2000-character value", {{"X-A", repeat("v", 2000)}}, {{"X-A", repeat("v", 2000)}}, ""},
      {"2000 two-byte characters", {{"X-A", repeat("ü", 2000)}}, {{"X-A", repeat("ü", 2000)}}, ""},
      {"2001-character value", {{"X-A", repeat("v", 2001)}}, {}, value_long},
      {"length before line break", {{"X-A", repeat("v", 2000) + "\nv"}}, {}, value_long},
      {"line feed in value", {{"X-A", "a\nX-Injected: 1"}}, {}, breaks},
      {"carriage return in value", {{"X-A", "a\rb"}}, {}, breaks},
      {"trailing line feed trimmed", {{"X-A", "v\r\n"}}, {{"X-A", "v"}}, ""},
      {"NUL in value", {{"X-A", nul_value}}, {}, control},
      {"unit separator in value", {{"X-A", "a\x1f"}}, {}, control},
      {"DEL in value",
       {{"X-A",
         "a\x7f"
         "b"}},
       {},
       control},
      {"tab inside value allowed", {{"X-A", "a\tb"}}, {{"X-A", "a\tb"}}, ""},
      {"line break before control", {{"X-A", nul_value + "\nb"}}, {}, breaks},
      {"control before dedicated name", {{"Host", nul_value}}, {}, control},
      {"User-Agent", {{"User-Agent", "x"}}, {}, dedicated},
      {"user-agent lower case", {{"user-agent", "x"}}, {}, dedicated},
      {"USER-AGENT upper case", {{"USER-AGENT", "x"}}, {}, dedicated},
      {"Authorization", {{"Authorization", "Bearer x"}}, {}, dedicated},
      {"Cookie", {{"cookie", "a=1"}}, {}, dedicated},
      {"Host", {{"HOST", "a.test"}}, {}, dedicated},
      {"Content-Length", {{"Content-length", "3"}}, {}, dedicated},
      {"a longer name is not dedicated", {{"X-Host", "a"}}, {{"X-Host", "a"}}, ""},
      {"names differing in case", {{"X-Trace", "1"}, {"x-TRACE", "2"}}, {}, unique},
      {"dedicated before unique", {{"Cookie2", "1"}, {"X-A", "1"}, {"cookie", "2"}}, {}, dedicated},
      {"first offender decides", {{"X-A", ""}, {"Bad Name", "v"}}, {}, both},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_custom_headers(c.input), c.error, c.expected);
  }
}

TEST(ValidationHeadersTest, AtMostTwentyHeaders) {
  std::vector<CustomHeaderInput> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({"X-H" + std::to_string(i), std::to_string(i)});
  const std::string count = "Custom headers can contain up to 20 entries.";
  struct Case {
    const char* name;
    CustomHeaderInput extra;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"21st blank on both sides is skipped", {" ", ""}, ""},
      {"21st valid", {"X-Extra", "1"}, count},
      {"count before the token rule", {"Bad Name", "1"}, count},
      {"count before uniqueness", {"X-H0", "again"}, count},
      {"both-parts rule before the count", {"X-Extra", ""}, "Custom headers require both name and value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CustomHeaderInput> input = twenty;
    input.push_back(c.extra);
    expect_outcome(validate_custom_headers(input), c.error, twenty);
  }
}

TEST(ValidationHeadersTest, TokenCharacters) {
  for (char c = 0x21; c < 0x7F; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    const bool mark = std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    EXPECT_EQ(is_http_token(std::string(1, c)), letter || digit || mark) << "character " << c;
  }
  struct Case {
    std::string text;
    bool token;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"X-Trace-Id", true},
      {"a b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"\xc3\xa9", false},
      {"(x)", false},
      {"a/b", false},
      {"a\"b", false},
      {"a@b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_http_token(c.text), c.token) << "[" << c.text << "]";
  }
}

// ---------------------------------------------------------------------------------------------
// Cookie header

TEST(ValidationCookieTest, CookieIsTrimmedBoundedAndSingleLine) {
  const std::string too_long = "Cookie header must be 4000 characters or less.";
  const std::string breaks = "Cookie header cannot contain line breaks.";
  const std::string control(kCookieControlMessage);
  const std::vector<TextCase> cases = {
      {"empty means none", "", "", ""},
      {"blank means none", "  \t ", "", ""},
      {"plain", "a=1; b=2", "a=1; b=2", ""},
      {"trailing line feed trimmed", "  sid=1\n", "sid=1", ""},
      {"inner line feed", "a=1\nb=2", "", breaks},
      {"inner carriage return", "a=1\rb=2", "", breaks},
      {"4000 characters", repeat("c", 4000), repeat("c", 4000), ""},
      {"4000 three-byte characters", repeat("€", 4000), repeat("€", 4000), ""},
      {"4001 characters", repeat("c", 4001), "", too_long},
      {"length before line break", repeat("c", 4000) + "\nc", "", too_long},
      {"inner tab allowed", "a=1;\tb=2", "a=1;\tb=2", ""},
      {"NUL", std::string("a=1\0b", 5), "", control},
      {"escape", "a=\x1b[0m", "", control},
      {"DEL", "a=\x7f", "", control},
      {"line break before control", std::string("a\0\nb", 4), "", breaks},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_cookie_header(c.input), c.error, c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Authentication

struct AuthCase {
  std::string name;
  AuthProfileInput input;
  std::optional<AuthProfile> stored;
  AuthProfile expected;  // the answer when `error` is empty
  std::string error;
};

AuthProfile basic(std::string username, std::string password) {
  return {"basic", std::move(username), std::move(password), "", true, false};
}

AuthProfile bearer(std::string token) {
  return {"bearer", "", "", std::move(token), false, true};
}

TEST(ValidationAuthTest, ProfilesByKind) {
  const std::string kind = "Auth profile must be none, basic, or bearer.";
  const std::string user_required = "Basic auth username is required.";
  const std::string user_long = "Basic auth username must be 200 characters or less.";
  const std::string password_required = "Basic auth password is required.";
  const std::string password_long = "Basic auth password must be 2000 characters or less.";
  const std::string token_required = "Bearer token is required.";
  const std::string token_long = "Bearer token must be 4000 characters or less.";
  const AuthProfile none;
  const AuthProfile stored_basic = basic("old", "stored-secret");
  const AuthProfile stored_bearer = bearer("stored-token");
  const AuthProfile stored_basic_without_password{"basic", "old", "", "", false, false};

  const std::vector<AuthCase> cases = {
      {"capital kind", {"Basic", "u", "p", "", false, false}, std::nullopt, {}, kind},
      {"kind with a space", {" basic", "u", "p", "", false, false}, std::nullopt, {}, kind},
      {"empty kind", {"", "", "", "", false, false}, std::nullopt, {}, kind},
      {"unknown kind", {"digest", "u", "p", "", false, false}, std::nullopt, {}, kind},
      {"none drops everything", {"none", "u", "p", "t", true, true}, stored_basic, none, ""},
      {"basic", {"basic", " user ", " pass ", "tok", false, true}, std::nullopt, basic("user", "pass"), ""},
      {"basic without user", {"basic", "", "p", "", false, false}, std::nullopt, {}, user_required},
      {"basic with blank user", {"basic", "\u00A0 ", "p", "", false, false}, std::nullopt, {}, user_required},
      {"200-character user",
       {"basic", repeat("u", 200), "p", "", false, false},
       std::nullopt,
       basic(repeat("u", 200), "p"),
       ""},
      {"201-character user", {"basic", repeat("u", 201), "p", "", false, false}, std::nullopt, {}, user_long},
      {"user before password", {"basic", "", "", "", false, false}, std::nullopt, {}, user_required},
      {"blank password, nothing stored",
       {"basic", "u", " ", "", true, false},
       std::nullopt,
       {},
       password_required},
      {"blank password keeps stored basic",
       {"basic", "u", "", "", true, false},
       stored_basic,
       basic("u", "stored-secret"),
       ""},
      {"blank password, stored bearer",
       {"basic", "u", "", "", true, false},
       stored_bearer,
       {},
       password_required},
      {"blank password, stored basic without one",
       {"basic", "u", "", "", true, false},
       stored_basic_without_password,
       {},
       password_required},
      {"typed password replaces stored",
       {"basic", "u", "new", "", false, false},
       stored_basic,
       basic("u", "new"),
       ""},
      {"2000-character password",
       {"basic", "u", repeat("p", 2000), "", false, false},
       std::nullopt,
       basic("u", repeat("p", 2000)),
       ""},
      {"2001-character password",
       {"basic", "u", repeat("p", 2001), "", false, false},
       std::nullopt,
       {},
       password_long},
      {"2001-character stored password",
       {"basic", "u", "", "", true, false},
       basic("u", repeat("p", 2001)),
       {},
       password_long},
      {"bearer", {"bearer", "u", "p", " tok ", true, false}, std::nullopt, bearer("tok"), ""},
      {"bearer without token", {"bearer", "", "", "", false, true}, std::nullopt, {}, token_required},
      {"blank token keeps stored bearer",
       {"bearer", "", "", "  ", false, true},
       stored_bearer,
       bearer("stored-token"),
       ""},
      {"blank token, stored basic", {"bearer", "", "", "", false, true}, stored_basic, {}, token_required},
      {"typed token replaces stored",
       {"bearer", "", "", "fresh", false, false},
       stored_bearer,
       bearer("fresh"),
       ""},
      {"4000-character token",
       {"bearer", "", "", repeat("t", 4000), false, false},
       std::nullopt,
       bearer(repeat("t", 4000)),
       ""},
      {"4001-character token",
       {"bearer", "", "", repeat("t", 4001), false, false},
       std::nullopt,
       {},
       token_long},
      {"4001-character stored token",
       {"bearer", "", "", "", false, true},
       bearer(repeat("t", 4001)),
       {},
       token_long},
      // A stored profile is only read for the secret of its own kind, even when it holds more.
      {"stored bearer carrying a password",
       {"basic", "u", "", "", true, false},
       AuthProfile{"bearer", "", "leftover", "tok", true, true},
       {},
       password_required},
      {"stored basic carrying a token",
       {"bearer", "", "", "", false, true},
       AuthProfile{"basic", "u", "pw", "leftover", true, true},
       {},
       token_required},
      {"stored none carrying both",
       {"basic", "u", "", "", true, false},
       AuthProfile{"none", "u", "pw", "tok", true, true},
       {},
       password_required},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_auth_profile(c.input, c.stored), c.error, c.expected);
  }
}

TEST(ValidationAuthTest, SecretsMayHoldNoControlCharacters) {
  const std::string user_control(kUsernameControlMessage);
  const std::string password_control(kPasswordControlMessage);
  const std::string token_control(kBearerTokenControlMessage);
  const std::string nul_text("a\0b", 3);

  const std::vector<AuthCase> cases = {
      {"CR in user", {"basic", "us\rer", "p", "", false, false}, std::nullopt, {}, user_control},
      {"LF in user", {"basic", "us\ner", "p", "", false, false}, std::nullopt, {}, user_control},
      {"tab in user", {"basic", "us\ter", "p", "", false, false}, std::nullopt, {}, user_control},
      {"NUL in user", {"basic", nul_text, "p", "", false, false}, std::nullopt, {}, user_control},
      {"DEL in user", {"basic", "user\x7f", "p", "", false, false}, std::nullopt, {}, user_control},
      {"trailing line feed trimmed from user",
       {"basic", "user\n", "p", "", false, false},
       std::nullopt,
       basic("user", "p"),
       ""},
      {"non-ASCII user allowed",
       {"basic", "jürgen", "p", "", false, false},
       std::nullopt,
       basic("jürgen", "p"),
       ""},
      {"user length before control",
       {"basic", repeat("u", 200) + "\x01", "p", "", false, false},
       std::nullopt,
       {},
       "Basic auth username must be 200 characters or less."},
      {"user control before password",
       {"basic", nul_text, "", "", false, false},
       std::nullopt,
       {},
       user_control},
      {"LF in password", {"basic", "u", "pa\nss", "", false, false}, std::nullopt, {}, password_control},
      {"tab in password", {"basic", "u", "pa\tss", "", false, false}, std::nullopt, {}, password_control},
      {"NUL in password", {"basic", "u", nul_text, "", false, false}, std::nullopt, {}, password_control},
      {"password length before control",
       {"basic", "u", repeat("p", 2000) + "\x01", "", false, false},
       std::nullopt,
       {},
       "Basic auth password must be 2000 characters or less."},
      {"stored password with a control",
       {"basic", "u", "", "", true, false},
       basic("u", nul_text),
       {},
       password_control},
      {"token with a line feed",
       {"bearer", "", "", "tok\nX: 1", false, false},
       std::nullopt,
       {},
       token_control},
      {"token with a tab", {"bearer", "", "", "tok\tx", false, false}, std::nullopt, {}, token_control},
      {"token with DEL", {"bearer", "", "", "tok\x7f", false, false}, std::nullopt, {}, token_control},
      {"token length before control",
       {"bearer", "", "", repeat("t", 4000) + "\x01", false, false},
       std::nullopt,
       {},
       "Bearer token must be 4000 characters or less."},
      {"controls of another kind dropped",
       {"none", nul_text, nul_text, nul_text, false, false},
       std::nullopt,
       {},
       ""},
      {"bearer ignores a bad user",
       {"bearer", nul_text, nul_text, "tok", false, false},
       std::nullopt,
       bearer("tok"),
       ""},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_auth_profile(c.input, c.stored), c.error, c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// URL parameter names

TEST(ValidationParameterNamesTest, NamesAreCleanedLowerCasedAndPlain) {
  const std::string plain = "URL parameter names must be plain query parameter names.";
  const std::string too_long = "URL parameter names must be 80 characters or less.";
  const std::string too_many = "URL parameter policy can contain up to 100 parameter names.";
  Strings hundred_one = numbered("p", 101);
  Strings hundred_with_repeat = numbered("p", 100);
  hundred_with_repeat.push_back("?P5=");

  const std::vector<ListCase> cases = {
      {"empty list", {}, {}, ""},
      {"marks and case removed, kept once", {"?UTM_Source=", "utm_source"}, {"utm_source"}, ""},
      {"plain first, marked later", {"page", "??PAGE=="}, {"page"}, ""},
      {"trimmed around the marks", {" ? b = "}, {"b"}, ""},
      {"marks only are blank", {"?", "=", "?=", "  "}, {}, ""},
      {"inner question mark kept", {"a?b", "a?"}, {"a?b", "a?"}, ""},
      {"non-ASCII letters keep their case", {"ÄB"}, {"Äb"}, ""},
      {"leading equals sign is not removed", {"=a"}, {}, plain},
      {"inner equals sign", {"a=b"}, {}, plain},
      {"ampersand", {"a&b"}, {}, plain},
      {"number sign", {"a#b"}, {}, plain},
      {"inner space", {"utm source"}, {}, plain},
      {"inner tab", {"utm\tsource"}, {}, plain},
      {"inner no-break space", {"utm\u00A0source"}, {}, plain},
      {"inner ideographic space", {"utm\u3000source"}, {}, plain},
      {"80 characters", {repeat("n", 80)}, {repeat("n", 80)}, ""},
      {"81 characters", {repeat("n", 81)}, {}, too_long},
      {"length before plainness", {repeat("n", 80) + "&"}, {}, too_long},
      {"100 names", numbered("p", 100), numbered("p", 100), ""},
      {"101 names", hundred_one, {}, too_many},
      {"101 with a repeat are 100", hundred_with_repeat, numbered("p", 100), ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(validate_url_parameter_names(c.input), c.error, c.expected);
  }
}

}  // namespace
}  // namespace veldcrawl::commands::projects

namespace veldcrawl::commands::projects {
namespace {

// Every interface value survives the trip to its stored form and back; stored texts that are not
// stored values read back as the default.
TEST(ValidationEnumReadBack, StoredValuesMapBackToInterfaceValues) {
  using Parse = Result<std::string> (*)(std::string_view);
  using Back = std::string (*)(std::string_view);
  const struct {
    Parse parse;
    Back back;
    std::vector<std::string> interface_values;
    std::string default_value;
  } cases[] = {
      {parse_crawl_scope_input,
       crawl_scope_interface_value,
       {"exactHost", "hostWithWww", "includeSubdomains"},
       "hostWithWww"},
      {parse_render_mode_input,
       render_mode_interface_value,
       {"htmlOnly", "detectOnly", "renderedDom"},
       "detectOnly"},
      {parse_url_parameter_policy_input,
       url_parameter_policy_interface_value,
       {"keepAll", "dropTracking", "dropAll", "allowList", "blockList"},
       "keepAll"},
      {parse_canonicalized_url_policy_input,
       canonicalized_url_policy_interface_value,
       {"crawlAll", "enqueueCanonical", "canonicalTargetOnly"},
       "crawlAll"},
  };
  for (const auto& c : cases) {
    for (const std::string& value : c.interface_values) {
      const auto stored = c.parse(value);
      ASSERT_TRUE(stored.ok()) << value;
      EXPECT_EQ(c.back(*stored), value) << value;
      EXPECT_EQ(c.back(value), c.default_value) << "an interface value is not a stored value: " << value;
    }
    for (const char* odd : {"", "EXACT_HOST", " drop_all", "unknown"})
      EXPECT_EQ(c.back(odd), c.default_value) << odd;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::projects
