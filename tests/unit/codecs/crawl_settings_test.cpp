/*
 * Decodes crawl settings, custom headers and auth profiles from JSON and compares the records, or
 * the error texts, with fixed expectations. The settings cases start from two fixtures: a keyed
 * object with the required members, which small helpers copy and alter, and a positional array of
 * all members, which they shorten or lengthen. The result becomes text again and enters a case
 * table, which run_decode_cases takes together with a callback that checks decoded records.
 * Separate tests cover the round trip, the command argument wrapper and the lookup of profile
 * keys.
 */
#include "codecs/crawl_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/json_writer.hpp"
#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::DecodeCase;
using testing::parse_json;
using testing::run_decode_cases;

// The twenty required members, nothing else.
Json required_settings() {
  // The four numbers differ from one another, so a value that lands in the wrong member shows. A
  // newly required member has to be added here too, or the cases that expect success fail.
  return parse_json(R"({
    "maxUrlLimit": 500, "respectRobotsTxt": true, "useSitemap": false, "crawlScope": "exactHost",
    "collectSeo": true, "collectTechnical": true, "collectLinks": true, "collectContent": false,
    "collectResources": true, "collectStructuredData": false, "collectImages": true,
    "collectAccessibility": false, "collectSecurity": true, "collectInternational": false,
    "collectSocial": true, "renderMode": "htmlOnly", "crawlDepth": 7, "requestDelayMs": 250,
    "concurrency": 4, "userAgent": "VeldcrawlBot/1.0"})");
}

// All 35 members in declared order, none at its default.
const char* const kAllMembersArray = R"([
  900, false, true, true, "includeSubdomains", ["/blog/*"], ["/drafts/*", "/drafts/*"], ["https://a.test/x"],
  [{"name": "X-One", "value": "1"}, ["X-Two", "2"]], "sid=1",
  {"kind": "basic", "username": "u", "password": "p"}, "allowList", ["utm_source"], "enqueueCanonical",
  true, false, true, false, true, false, true, false, true, false, true,
  "renderedDom", 3, 100, 50, 2, 1000, 10000, 60, 8, "Agent/2"])";

// Takes the object by value, so the shared base stays unchanged from case to case. Assignment by
// key replaces an existing member or adds a new one, such as the unknown key debug.
Json with_json(Json object, const std::string& key, const Json& value) {
  object[key] = value;
  return object;
}

// Returns Json instead of text so that changes can be chained before the final write, as in the
// case that drops both userAgent and crawlScope.
Json without_json(Json object, const std::string& key) {
  object.erase(key);
  return object;
}

std::string with(const Json& object, const std::string& key, const Json& value) {
  return write_json(with_json(object, key, value));
}

std::string without(const Json& object, const std::string& key) {
  return write_json(without_json(object, key));
}

std::string with_trailing(std::string_view array_text) {
  Json array = parse_json(array_text);
  array.push_back("extra");
  return write_json(array);
}

// Keeps the first n members, so n must not exceed 35, or the erase would start past the end. With
// n = 34 just userAgent is cut, and the decode fails with "invalid length 34" because that last
// member has no default.
std::string array_of(std::size_t n) {
  Json array = parse_json(kAllMembersArray);
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
  return write_json(array);
}

TEST(CrawlSettingsInput, RequiredMembersAloneDecodeWithEveryDefault) {
  const auto decoded = deserialize_crawl_settings_input(required_settings());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const CrawlSettingsInput& s = *decoded;
  EXPECT_EQ(s.max_url_limit, 500);
  EXPECT_TRUE(s.respect_robots_txt);
  EXPECT_EQ(s.crawl_scope, "exactHost");
  EXPECT_EQ(s.render_mode, "htmlOnly");
  EXPECT_EQ(s.crawl_depth, 7);
  EXPECT_EQ(s.request_delay_ms, 250);
  EXPECT_EQ(s.concurrency, 4);
  EXPECT_EQ(s.user_agent, "VeldcrawlBot/1.0");
  EXPECT_TRUE(s.collect_social);
  EXPECT_FALSE(s.collect_international);
  // The fifteen defaults.
  EXPECT_FALSE(s.crawl_from_sitemap_only);
  EXPECT_TRUE(s.include_patterns.empty());
  EXPECT_TRUE(s.exclude_patterns.empty());
  EXPECT_TRUE(s.crawl_url_list.empty());
  EXPECT_TRUE(s.custom_headers.empty());
  EXPECT_EQ(s.cookie_header, "");
  // This check ties the absent profile to default_auth_profile(); the next one fixes the kind of
  // that default, since a changed default would otherwise pass unnoticed.
  EXPECT_EQ(s.auth_profile, default_auth_profile());
  EXPECT_EQ(s.auth_profile.kind, "none");
  EXPECT_EQ(s.url_parameter_policy, "keepAll");
  EXPECT_TRUE(s.url_parameter_names.empty());
  EXPECT_EQ(s.canonicalized_url_policy, "crawlAll");
  EXPECT_EQ(s.per_host_delay_ms, 0);
  EXPECT_EQ(s.retry_attempts, 0);
  EXPECT_EQ(s.retry_delay_ms, 0);
  EXPECT_EQ(s.crawl_budget_url_limit, 0);
  EXPECT_EQ(s.crawl_budget_time_seconds, 0);
}

TEST(CrawlSettingsInput, PositionalFormOfAllMembersMatchesTheKeyedForm) {
  // Values reach their members by position alone, so the checks pick from the start, middle and
  // end: a slot lost or doubled on the way shifts the later ones. The 60 seconds, for example, sit
  // at index 32, two before the user agent.
  const auto positional = deserialize_crawl_settings_input(parse_json(kAllMembersArray));
  ASSERT_TRUE(positional.ok()) << positional.error();
  const CrawlSettingsInput& s = *positional;
  EXPECT_EQ(s.max_url_limit, 900);
  EXPECT_TRUE(s.crawl_from_sitemap_only);
  EXPECT_EQ(s.exclude_patterns, (std::vector<std::string>{"/drafts/*", "/drafts/*"}));  // repeats kept
  ASSERT_EQ(s.custom_headers.size(), 2u);
  EXPECT_EQ(s.custom_headers[1], (CustomHeaderInput{"X-Two", "2"}));
  EXPECT_EQ(s.auth_profile.password, "p");
  EXPECT_EQ(s.canonicalized_url_policy, "enqueueCanonical");
  EXPECT_EQ(s.crawl_budget_time_seconds, 60);
  EXPECT_EQ(s.user_agent, "Agent/2");

  // The same values by key, written back from the record itself.
  const auto keyed = deserialize_crawl_settings_input(encode_value(s));
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  EXPECT_EQ(*keyed, s);
  const Json encoded = encode_value(s);
  ASSERT_EQ(encoded.size(), 35u);
  // Sorted keys would start with authProfile, so finding maxUrlLimit first shows that the encoder
  // writes the declared order.
  EXPECT_EQ(encoded.begin().key(), "maxUrlLimit");
  EXPECT_EQ(object_members(encoded).back().first, "userAgent");
}

TEST(CrawlSettingsInput, DecodingTable) {
  const Json base = required_settings();
  // An empty third text marks a case that must decode. A wrong value is reported before a missing
  // member: {"maxUrlLimit": 100.0} lacks nineteen required members, yet the error is about the
  // floating point number. With no wrong value, the first missing member in declared order is
  // named, so {} yields maxUrlLimit. A default stands in for an absent key but not for null, which
  // fails as a wrong type.
  const DecodeCase cases[] = {
      {"empty object", "{}", "missing field `maxUrlLimit`"},
      {"required member missing", without(base, "concurrency"), "missing field `concurrency`"},
      {"first missing in declared order", without(without_json(base, "userAgent"), "crawlScope"),
       "missing field `crawlScope`"},
      {"null for a required member", with(base, "maxUrlLimit", nullptr), "invalid type: null, expected i64"},
      {"null for a defaulted member", with(base, "cookieHeader", nullptr),
       "invalid type: null, expected a string"},
      {"null for a defaulted list", with(base, "includePatterns", nullptr), "expected a sequence"},
      {"integer with fraction", R"({"maxUrlLimit": 100.0})", "invalid type: floating point"},
      {"integer with exponent", with(base, "maxUrlLimit", parse_json("1e2")), "invalid type: floating point"},
      {"integer as a string", with(base, "crawlDepth", "3"), "invalid type: string \"3\", expected i64"},
      {"integer beyond i64", with(base, "maxUrlLimit", parse_json("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"negative integer kept", with(base, "maxUrlLimit", -5), ""},
      {"boolean as a number", with(base, "useSitemap", 1), "invalid type: integer `1`, expected a boolean"},
      {"single text for a list", with(base, "crawlUrlList", "https://a.test/"), "expected a sequence"},
      {"list element of the wrong type", with(base, "excludePatterns", parse_json(R"(["a", 2])")),
       "invalid type: integer `2`, expected a string"},
      {"any scope text decodes", with(base, "crawlScope", "galaxy"), ""},
      {"unknown key skipped", with(base, "debug", parse_json(R"({"deep": [1, {"x": null}]})")), ""},
      {"snake_case key is unknown", with(without_json(base, "maxUrlLimit"), "max_url_limit", 5),
       "missing field `maxUrlLimit`"},
      {"key differing only in case is unknown", with(without_json(base, "maxUrlLimit"), "MaxUrlLimit", 5),
       "missing field `maxUrlLimit`"},
      {"first wrong member by key order", with(with_json(base, "retryAttempts", "x"), "userAgent", 5),
       "invalid type: string \"x\", expected i64"},
      {"positional exact length", kAllMembersArray, ""},
      {"positional one short", array_of(34),
       "invalid length 34, expected struct CrawlSettingsInput with 35 elements"},
      {"positional empty", "[]", "invalid length 0, expected struct CrawlSettingsInput with 35 elements"},
      {"positional one too long", with_trailing(kAllMembersArray),
       "invalid length 36, expected fewer elements"},
      {"not a record", R"("abc")", "invalid type: string \"abc\", expected struct CrawlSettingsInput"},
      {"null record", "null", "invalid type: null, expected struct CrawlSettingsInput"},
      {"header without value", with(base, "customHeaders", parse_json(R"([{"name": "X"}])")),
       "missing field `value`"},
      {"header as a text", with(base, "customHeaders", parse_json(R"(["X: 1"])")),
       "expected struct CustomHeaderInput"},
      {"empty profile", with(base, "authProfile", Json::object()), "missing field `kind`"},
      {"null profile", with(base, "authProfile", nullptr), "expected struct AuthProfileInput"},
  };
  run_decode_cases<CrawlSettingsInput>(cases, [](const DecodeCase& c, const CrawlSettingsInput& s) {
    // Success alone would not show whether a value was altered. Decoding checks the JSON type and
    // not the meaning, so -5 as a limit and "galaxy" as a scope must arrive unchanged.
    if (c.name == "negative integer kept") {
      EXPECT_EQ(s.max_url_limit, -5);
    } else if (c.name == "any scope text decodes") {
      EXPECT_EQ(s.crawl_scope, "galaxy");
    }
  });
}

TEST(CrawlSettingsInput, CommandArgumentFailureNamesKeyAndCommand) {
  // The empty settings object fails at its first required member, and decode_command_argument puts
  // the argument key and the command name in front of that same text. The projectId beside it
  // plays no part in the result.
  const Json args = parse_json(R"({"projectId": "p1", "settings": {}})");
  const auto decoded =
      decode_command_argument<CrawlSettingsInput>(args, "update_project_settings", "settings");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(),
            "invalid args `settings` for command `update_project_settings`: missing field `maxUrlLimit`");
}

TEST(CustomHeaderInput, DecodingTable) {
  // Both members are required, so a keyed header needs both names and a positional one exactly two
  // elements: one gives "invalid length 1", three give "invalid length 3". The order of the keys
  // does not matter, and an unknown key is skipped even when it holds an array.
  const DecodeCase cases[] = {
      {"keyed", R"({"name": "X-A", "value": "1"})", ""},
      {"keyed with a third key", R"({"value": "1", "extra": [true], "name": "X-A"})", ""},
      {"key differing only in case", R"({"Name": "X-A", "value": "1"})", "missing field `name`"},
      {"empty object fails on name first", "{}", "missing field `name`"},
      {"name only", R"({"name": "X-A"})", "missing field `value`"},
      {"null value", R"({"name": "X-A", "value": null})", "invalid type: null, expected a string"},
      {"number value", R"({"name": "X-A", "value": 1})", "invalid type: integer `1`, expected a string"},
      {"positional", R"(["X-A", "1"])", ""},
      {"positional one short", R"(["X-A"])",
       "invalid length 1, expected struct CustomHeaderInput with 2 elements"},
      {"positional empty", "[]", "invalid length 0, expected struct CustomHeaderInput with 2 elements"},
      {"positional one too long", R"(["X-A", "1", "2"])", "invalid length 3, expected fewer elements"},
      {"not a record", "7", "expected struct CustomHeaderInput"},
  };
  // The successful rows all spell the same header, so one comparison serves them without looking
  // at the case name.
  run_decode_cases<CustomHeaderInput>(cases, [](const DecodeCase&, const CustomHeaderInput& h) {
    EXPECT_EQ(h, (CustomHeaderInput{"X-A", "1"}));
  });

  const auto list =
      deserialize_custom_header_inputs(parse_json(R"([["a", "b"], {"name": "c", "value": ""}])"));
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, (std::vector<CustomHeaderInput>{{"a", "b"}, {"c", ""}}));
  EXPECT_FALSE(deserialize_custom_header_inputs(parse_json(R"({"name": "a", "value": "b"})")).ok());
}

TEST(AuthProfileInput, DecodingTable) {
  // Only kind is required. Because the other five members have defaults, the positional form may
  // stop after the first element, unlike the settings array: ["bearer"] decodes, while [] fails
  // with length 0. In the case with two wrong members username stands first in the text, but the
  // error names the 7 of kind, so the order of the input does not decide which failure is
  // reported.
  const DecodeCase cases[] = {
      {"basic with user name", R"({"kind": "basic", "username": "ann"})", ""},
      {"all members", R"({"kind": "bearer", "username": "", "password": "", "bearerToken": " t ",
                          "hasPassword": false, "hasBearerToken": true})",
       ""},
      {"empty object", "{}", "missing field `kind`"},
      {"kind spelled with a capital", R"({"Kind": "basic"})", "missing field `kind`"},
      {"unknown key holding an array", R"({"kind": "none", "extra": [1, 2]})", ""},
      {"null kind", R"({"kind": null})", "invalid type: null, expected a string"},
      {"null password", R"({"kind": "basic", "password": null})", "invalid type: null, expected a string"},
      {"flag as a text", R"({"kind": "basic", "hasPassword": "yes"})", "expected a boolean"},
      {"first wrong member by key order", R"({"username": 5, "kind": 7})", "integer `7`"},
      {"positional kind only", R"(["bearer"])", ""},
      {"positional all six", R"(["basic", "u", "p", "", true, false])", ""},
      {"positional empty", "[]", "invalid length 0, expected struct AuthProfileInput with 6 elements"},
      {"positional one too long", R"(["basic", "u", "p", "", true, false, 1])",
       "invalid length 7, expected fewer elements"},
      {"positional wrong type", R"(["basic", 5])", "invalid type: integer `5`, expected a string"},
      {"null", "null", "invalid type: null, expected struct AuthProfileInput"},
  };
  run_decode_cases<AuthProfileInput>(cases, [](const DecodeCase& c, const AuthProfileInput& a) {
    if (c.name == "basic with user name") {
      EXPECT_EQ(a, (AuthProfileInput{"basic", "ann", "", "", false, false}));
    } else if (c.name == "all members") {
      EXPECT_EQ(a.bearer_token, " t ");  // kept exactly
      EXPECT_TRUE(a.has_bearer_token);
    } else if (c.name == "unknown key holding an array") {
      // Kind "none" with the other members absent has to equal the default profile, which also
      // shows that the array under the unknown key left no trace.
      EXPECT_EQ(a, default_auth_profile());
    } else if (c.name == "positional kind only") {
      // A bearer profile without a token still decodes; kind is not checked against the other
      // members.
      EXPECT_EQ(a, (AuthProfileInput{"bearer", "", "", "", false, false}));
    } else if (c.name == "positional all six") {
      EXPECT_EQ(a, (AuthProfileInput{"basic", "u", "p", "", true, false}));
    }
  });
}

TEST(AuthProfileInput, KeyVocabulary) {
  // A key's number is its slot in the positional form, so bearerToken at 3 is the fourth element
  // of ["basic", "u", "p", "", true, false]. No match is nullopt, which keeps it apart from the
  // valid position 0.
  const std::pair<std::string_view, std::optional<std::size_t>> table[] = {
      {"kind", 0},
      {"username", 1},
      {"password", 2},
      {"bearerToken", 3},
      {"hasPassword", 4},
      {"hasBearerToken", 5},
      {"Kind", std::nullopt},
      {"bearer_token", std::nullopt},
      {"kind ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, position] : table) EXPECT_EQ(match_auth_profile_input_field(key), position) << key;
}

}  // namespace
}  // namespace veldcrawl::codecs
