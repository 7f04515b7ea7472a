/*
 * Checks how the resource and site structure queries decode from JSON, both as objects with keys
 * and as arrays in member order. Each test lists rows of input and expected error fragment and
 * hands them to run_decode_cases, which decodes them as the given record type. An empty fragment
 * means that the row must decode; a filled one only has to occur somewhere in the message.
 */
#include "codecs/resource_queries.hpp"

#include <gtest/gtest.h>

#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::DecodeCase;
using testing::run_decode_cases;

TEST(ResourceListQuery, DecodingTable) {
  // Decoding tests types, not ranges: a status of 99, a length of -5 and an offset of -1 all pass.
  // The positional form needs all twelve elements, with null standing for an absent optional one.
  const DecodeCase cases[] = {
      {"scan alone", R"({"scanId":"s"})", ""},
      {"nulls are absent", R"({"scanId":"s","statusCodes":null,"errorOnly":null,"limit":null})", ""},
      {"every member", R"({"scanId":"s","category":"js","scope":"internal","search":"a_c","statusCodes":[404,99],
                           "errorOnly":true,"minContentLength":-5,"maxContentLength":10,"sortBy":"statusCode",
                           "sortDirection":"desc","limit":5000,"offset":-1})",
       ""},
      {"positional", R"(["s",null,null,null,[404],null,null,null,null,null,7,null])", ""},
      {"positional one short", R"(["s",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 11, expected struct ResourceListQuery with 12 elements"},
      {"scan missing", R"({"limit":1})", "missing field `scanId`"},
      {"fractional limit", R"({"scanId":"s","limit":1.5})", "floating point `1.5`"},
      {"status code not an integer", R"({"scanId":"s","statusCodes":[404,"500"]})", "string \"500\""},
      {"status codes not a list", R"({"scanId":"s","statusCodes":404})", "expected a sequence"},
      {"errorOnly a number", R"({"scanId":"s","errorOnly":1})", "expected a boolean"},
  };
  run_decode_cases<ResourceListQuery>(cases, [](const DecodeCase& c, const ResourceListQuery& q) {
    EXPECT_EQ(q.scan_id, "s");
    if (c.name == std::string("every member")) {
      EXPECT_EQ(q.status_codes, (std::vector<std::int64_t>{404, 99}));
      EXPECT_EQ(q.min_content_length, -5);
      EXPECT_EQ(q.offset, -1);
    }
    if (c.name == std::string("positional")) {
      // The 7 is element 10, counted from 0, so this ties the array position to the right member.
      EXPECT_EQ(q.limit, 7);
    }
  });
}

TEST(ResourceAndStructureQueries, DecodingTables) {
  const DecodeCase page_cases[] = {
      {"keyed", R"({"scanId":"s","urlId":"u","limit":null})", ""},
      {"url missing", R"({"scanId":"s"})", "missing field `urlId`"},
      {"positional", R"(["s","u",1,0,"scope","desc"])", ""},
  };
  run_decode_cases<PageResourceListQuery>(page_cases);
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so that row fails
  // on size and not on type.
  const DecodeCase node_cases[] = {
      {"keyed", R"({"scanId":"s","parentNodeKey":null,"cursor":""})", ""},
      {"positional", R"(["s","/blog/",null,20])", ""},
      {"positional one long", R"(["s",null,null,null,null])", "invalid length 5"},
      {"limit beyond 64 bits", R"({"scanId":"s","limit":9223372036854775808})", "i64"},
  };
  run_decode_cases<SiteStructureNodeQuery>(node_cases);
  const DecodeCase search_cases[] = {
      {"keyed", R"({"scanId":"s","query":" blog "})", ""},
      {"query missing", R"({"scanId":"s"})", "missing field `query`"},
      {"null query", R"({"scanId":"s","query":null})", "invalid type: null, expected a string"},
  };
  run_decode_cases<SiteStructureSearchQuery>(search_cases);
}

}  // namespace
}  // namespace veldcrawl::codecs
