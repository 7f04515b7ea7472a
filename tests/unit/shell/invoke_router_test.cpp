// How both hosts and the developer CLI read a call's arguments: one JSON object, a key repeated in
// any of its objects taken with its last value, while texts the program stored itself still refuse
// a repeated key.
#include "shell/invoke_router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codecs/record.hpp"
#include "codecs/stored_documents.hpp"
#include "codecs/url_list_query.hpp"

namespace veldcrawl::shell {
namespace {

TEST(CallArguments, ARepeatedKeyIsTakenWithItsLastValueAtEveryDepth) {
  struct Case {
    const char* name;
    const char* text;
    std::int64_t limit;
    const char* scan_id;
  };
  const Case cases[] = {
      {"the record given twice", R"({"query":{"scanId":"s1","limit":1},"query":{"scanId":"s2","limit":2}})", 2, "s2"},
      {"a member given twice", R"({"query":{"scanId":"s1","limit":1,"limit":2}})", 2, "s1"},
      {"the earlier record is not merged in", R"({"query":{"scanId":"s1","limit":1},"query":{"scanId":"s2"}})", 25,
       "s2"},
      {"a wrong earlier value is not looked at", R"({"query":{"scanId":5},"query":{"scanId":"s3","limit":3}})", 3,
       "s3"},
  };
  for (const Case& c : cases) {
    auto args = parse_call_arguments("list_scan_urls", c.text);
    ASSERT_TRUE(args.ok()) << c.name << ": " << args.error();
    ASSERT_EQ(args->size(), 1u) << c.name;
    auto query = codecs::decode_value<codecs::UrlListQuery>((*args)["query"]);
    ASSERT_TRUE(query.ok()) << c.name << ": " << query.error();
    EXPECT_EQ(query->scan_id, c.scan_id) << c.name;
    EXPECT_EQ(query->limit.value_or(25), c.limit) << c.name;
  }
}

TEST(CallArguments, OnlyOneObjectIsAnArgumentText) {
  auto empty = parse_call_arguments("list_projects", " \n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, codecs::Json::object());
  auto array = parse_call_arguments("list_projects", "[1]");
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid arguments for command `list_projects`: expected one JSON object");
  auto broken = parse_call_arguments("list_projects", R"({"query":{},})");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "invalid arguments for command `list_projects`: trailing comma at line 1 column 13");
}

TEST(CallArguments, AStoredTextStillRefusesARepeatedKey) {
  // The same repetition, once as a command's argument and once as a saved preset's text.
  const std::string request = R"({"projectId":"p1","format":"csv","resources":[],"projectId":"p2"})";
  auto args = parse_call_arguments("create_export", R"({"request":)" + request + "}");
  ASSERT_TRUE(args.ok()) << args.error();
  EXPECT_EQ((*args)["request"]["projectId"], "p2");
  auto stored = codecs::deserialize_export_request_stored(request);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "duplicate field `projectId` at line 1 column 49");
}

}  // namespace
}  // namespace veldcrawl::shell
