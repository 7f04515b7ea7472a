/*
 * Runs the inputs of the linking commands through their decoders with tables of JSON texts. A
 * query may come as an object with named members or as an array with one element for each member.
 * Each table mixes texts that must decode with texts that must fail with a given message, and a
 * callback compares the decoded records with the expected value. The tables also show that
 * decoding checks shape and type only: odd limits, spaces and letter case reach the caller
 * unchanged.
 */
#include "codecs/linking_queries.hpp"

#include <gtest/gtest.h>

#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::DecodeCase;
using testing::parse_json;
using testing::run_decode_cases;

// Members are visited in key order, not text order. With both urlId and projectId wrong, the 2 of
// projectId is reported although urlId comes first in the text. Capitals sort before small
// letters, so Zeta is met first, but it is unknown and skipped, and scanId gives the error. Keys
// must match in case, so ProjectId counts as unknown and projectId as missing.
TEST(LinkingPageQuery, DecodingTable) {
  const LinkingPageQuery expected{"p", "s", std::nullopt, "u"};
  const DecodeCase cases[] = {
      {"keyed", R"({"projectId":"p","scanId":"s","urlId":"u"})", ""},
      {"null baseline is unset", R"({"projectId":"p","scanId":"s","urlId":"u","baselineScanId":null})", ""},
      {"unknown key skipped", R"({"projectId":"p","scanId":"s","urlId":"u","debug":{"a":[1]}})", ""},
      {"baseline set", R"({"projectId":"p","scanId":"s","urlId":"u","baselineScanId":"b"})", ""},
      {"scan missing", R"({"projectId":"p"})", "missing field `scanId`"},
      {"url missing", R"({"projectId":"p","scanId":"s"})", "missing field `urlId`"},
      {"project missing", R"({"scanId":"s","urlId":"u"})", "missing field `projectId`"},
      {"project key with a capital", R"({"ProjectId":"p","scanId":"s","urlId":"u"})",
       "missing field `projectId`"},
      {"null url", R"({"projectId":"p","scanId":"s","urlId":null})", "invalid type: null, expected a string"},
      {"number url", R"({"projectId":"p","scanId":"s","urlId":7})",
       "invalid type: integer `7`, expected a string"},
      {"baseline number", R"({"projectId":"p","scanId":"s","urlId":"u","baselineScanId":1})", "integer `1`"},
      {"first wrong by key order", R"({"urlId":1,"projectId":2,"scanId":"s"})", "integer `2`"},
      {"uppercase keys sort first", R"({"Zeta":0,"projectId":"p","scanId":3,"urlId":"u"})", "integer `3`"},
      {"positional", R"(["p","s",null,"u"])", ""},
      {"positional one short", R"(["p","s","u"])",
       "invalid length 3, expected struct LinkingPageQuery with 4 elements"},
      {"positional empty", "[]", "invalid length 0, expected struct LinkingPageQuery with 4 elements"},
      {"positional one too long", R"(["p","s",null,"u","x"])", "invalid length 5, expected fewer elements"},
      {"text", R"("abc")", "invalid type: string \"abc\", expected struct LinkingPageQuery"},
      {"null", "null", "invalid type: null, expected struct LinkingPageQuery"},
  };
  // Every accepted text except one leaves the baseline unset, so they share a single expected
  // value. The check goes by the case's name, so renaming "baseline set" in the table means
  // changing it here too.
  run_decode_cases<LinkingPageQuery>(cases, [&](const DecodeCase& c, const LinkingPageQuery& q) {
    if (c.name == "baseline set") {
      EXPECT_EQ(q.baseline_scan_id, "b");
    } else {
      EXPECT_EQ(q, expected);
    }
  });
}

// The array form needs all 11 elements, with null for each unset member; 10 or 12 are refused. An
// offset of 9223372036854775807 is the largest i64 and is kept, while one more is a valid JSON
// integer that does not fit and gives "invalid value".
TEST(LinkingPageListQuery, DecodingTable) {
  const DecodeCase cases[] = {
      {"project alone", R"({"projectId":"p"})", ""},
      {"unknown key skipped", R"({"projectId":"p","page":2})", ""},
      {"null limit unset", R"({"projectId":"p","limit":null})", ""},
      {"limit and negative offset kept", R"({"projectId":"p","limit":500,"offset":-5})", ""},
      {"every member", R"({"projectId":"p","scanId":"s","baselineScanId":"b","nodeKey":"/blog/","search":"",
                           "smartView":"orphans","priority":"high","sortBy":"inlinks","sortDirection":"DESC",
                           "limit":0,"offset":9223372036854775807})",
       ""},
      {"project missing", R"({"scanId":"s"})", "missing field `projectId`"},
      {"project key in lower case", R"({"projectid":"p"})", "missing field `projectId`"},
      {"null project", R"({"projectId":null})", "invalid type: null, expected a string"},
      {"limit with fraction", R"({"projectId":"p","limit":50.0})",
       "invalid type: floating point `50.0`, expected i64"},
      {"limit as text", R"({"projectId":"p","limit":"50"})", "invalid type: string \"50\", expected i64"},
      {"limit as boolean", R"({"projectId":"p","limit":true})", "invalid type: boolean `true`, expected i64"},
      {"offset beyond i64", R"({"projectId":"p","offset":9223372036854775808})", "invalid value"},
      {"search as number", R"({"projectId":"p","search":1})", "expected a string"},
      {"positional nulls", R"(["p",null,null,null,null,null,null,null,null,null,null])", ""},
      {"positional one short", R"(["p",null,null,null,null,null,null,null,null,null])",
       "invalid length 10, expected struct LinkingPageListQuery with 11 elements"},
      {"positional one too long", R"(["p",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements"},
      {"number", "5", "invalid type: integer `5`, expected struct LinkingPageListQuery"},
  };
  // A limit of 500, a limit of 0 and an offset of -5 come through as written, so any bounds have
  // to be applied after decoding. An empty search text stays a set value, distinct from an unset
  // one.
  run_decode_cases<LinkingPageListQuery>(cases, [](const DecodeCase& c, const LinkingPageListQuery& q) {
    if (c.name == "limit and negative offset kept") {
      EXPECT_EQ(q.limit, 500);
      EXPECT_EQ(q.offset, -5);
    } else if (c.name == "every member") {
      EXPECT_EQ(q, (LinkingPageListQuery{"p", "s", "b", "/blog/", "", "orphans", "high", "inlinks", "DESC", 0,
                                         9223372036854775807}));
    } else {
      // Naming only the project leaves the other members unset. Comparing the null cases with this
      // value shows that an explicit null and an absent key decode alike.
      EXPECT_EQ(q, LinkingPageListQuery{"p"});
    }
  });
}

TEST(LinkingPageQuery, ThroughTheCommandArgument) {
  const auto decoded =
      deserialize_linking_page_query(parse_json(R"({"projectId":"p","scanId":"s","urlId":"u"})"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // Here the JSON holds all arguments of the command, and the last parameter picks the one to
  // decode. The error is prefixed with the argument and command names, so the caller can tell
  // which input was refused.
  const auto failed = decode_command_argument<LinkingPageListQuery>(parse_json(R"({"query":"abc"})"),
                                                                    "list_internal_linking_pages", "query");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "invalid args `query` for command `list_internal_linking_pages`: invalid type: string \"abc\", "
            "expected struct LinkingPageListQuery");
  // An empty array counts as the positional form with too few elements, not as a query with
  // nothing set.
  EXPECT_FALSE(deserialize_linking_page_list_query(parse_json("[]")).ok());
}

// The values -5, 1000 and "Key" are kept exactly, as neither record checks ranges or known words
// while decoding. Only the keyed case in each table is accepted, so each callback can compare with
// one fixed value.
TEST(LinkingInputs, SettingsAndPriorityDecodingTable) {
  const DecodeCase settings[] = {
      {"keyed", R"({"projectId":"p","minContextualDonors":-5,"maxRecommendedDepth":1000})", ""},
      {"fraction", R"({"projectId":"p","minContextualDonors":2.5,"maxRecommendedDepth":3})", "2.5"},
      {"text number", R"({"projectId":"p","minContextualDonors":"2","maxRecommendedDepth":3})", "string"},
      {"null", R"({"projectId":"p","minContextualDonors":null,"maxRecommendedDepth":3})", "null"},
      {"missing depth", R"({"projectId":"p","minContextualDonors":2})", "missing field `maxRecommendedDepth`"},
  };
  run_decode_cases<UpdateLinkingSettingsInput>(settings, [](const DecodeCase&, const UpdateLinkingSettingsInput& in) {
    EXPECT_EQ(in, (UpdateLinkingSettingsInput{"p", -5, 1000}));
  });
  const DecodeCase priority[] = {
      {"keyed", R"({"projectId":"p","normalizedUrl":"u","priority":"Key"})", ""},
      {"missing priority", R"({"projectId":"p","normalizedUrl":"u"})", "missing field `priority`"},
  };
  run_decode_cases<UpdateLinkingPriorityInput>(priority, [](const DecodeCase&, const UpdateLinkingPriorityInput& in) {
    EXPECT_EQ(in, (UpdateLinkingPriorityInput{"p", "u", "Key"}));
  });
}

// In the array form the unset baseline still takes its place as null before the list of keys.
// Elements of the list are checked one by one, so a single number among the texts refuses the
// whole query.
TEST(LinkingSectionQuery, DecodingTable) {
  const DecodeCase cases[] = {
      {"keyed", R"({"projectId":"p","scanId":"s","nodeKeys":["/a/","b"]})", ""},
      {"positional", R"(["p","s",null,["/a/","b"]])", ""},
      {"positional short", R"(["p","s",null])", "invalid length 3, expected struct LinkingSectionQuery with 4 elements"},
      {"keys missing", R"({"projectId":"p","scanId":"s"})", "missing field `nodeKeys`"},
      {"a key not a text", R"({"projectId":"p","scanId":"s","nodeKeys":["/a/",1]})", "integer `1`"},
  };
  run_decode_cases<LinkingSectionQuery>(cases, [](const DecodeCase&, const LinkingSectionQuery& q) {
    EXPECT_EQ(q, (LinkingSectionQuery{"p", "s", std::nullopt, {"/a/", "b"}}));
  });
}

// This query has no project member, so projectId is skipped like any unknown key. When several
// members are absent, the first in member order is named: with only direction given, scanId is
// reported although urlId is missing too.
TEST(LinkingRelationQuery, DecodingTable) {
  const DecodeCase cases[] = {
      {"keyed with extra project", R"({"projectId":"p","scanId":"s","urlId":"u","direction":"Incoming"})", ""},
      {"null limit", R"({"scanId":"s","urlId":"u","direction":"Incoming","limit":null})", ""},
      {"first missing in order", R"({"direction":"x"})", "missing field `scanId`"},
      {"fraction limit", R"({"scanId":"s","urlId":"u","direction":"Incoming","limit":5.0})", "5"},
      {"text limit", R"({"scanId":"s","urlId":"u","direction":"Incoming","limit":"5"})", "string"},
  };
  run_decode_cases<LinkingRelationQuery>(cases, [](const DecodeCase&, const LinkingRelationQuery& q) {
    EXPECT_EQ(q, (LinkingRelationQuery{"s", "u", "Incoming", std::nullopt, std::nullopt}));
  });
}

// Format and column names keep their spaces and capitals, so " XLSX " is still untrimmed when it
// reaches the caller.
TEST(LinkingExportOptions, DecodingTable) {
  const DecodeCase cases[] = {
      {"every member", R"({"format":" XLSX ","columns":["url"," title "],"language":"ru","extra":1})", ""},
      {"columns not texts", R"({"columns":[1]})", "integer `1`"},
      {"format a number", R"({"format":7})", "integer `7`"},
  };
  run_decode_cases<LinkingExportOptions>(cases, [](const DecodeCase&, const LinkingExportOptions& o) {
    EXPECT_EQ(o, (LinkingExportOptions{" XLSX ", std::vector<std::string>{"url", " title "}, "ru"}));
  });
  // No member is required here. A null format gives the same result as default options, so the
  // caller has to handle every member being unset.
  const auto empty = decode_value<LinkingExportOptions>(parse_json(R"({"format":null})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, LinkingExportOptions{});
}

}  // namespace
}  // namespace veldcrawl::codecs
