/*
 * Exercises the JSON reader from text to value, and from bad text to an error that ends in a line
 * and column. Accepted text is checked through the parsed value or by writing it back with the
 * JSON writer, which also exposes member order and the split between integers and floats. Options
 * passed to the read call turn on duplicate refusal and set the depth limit. A second entry point
 * also fills a tree of spans that ties each value to its place in the text.
 */
#include "codecs/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldcrawl::codecs {
namespace {

TEST(JsonReader, ReadsEveryKindOfValue) {
  const auto value = read_json(R"( {"s":"a\u00e9\ud83d\ude00\n","i":-12,"u":18446744073709551615,)"
                               R"("f":1.5e2,"t":true,"n":null,"a":[],"o":{}} )");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)["s"], "a\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_TRUE((*value)["i"].is_number_integer());
  EXPECT_EQ((*value)["i"].get<std::int64_t>(), -12);
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so it has to be held
  // as unsigned to stay exact.
  EXPECT_TRUE((*value)["u"].is_number_unsigned());
  EXPECT_EQ((*value)["u"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*value)["f"].is_number_float());
  EXPECT_EQ((*value)["f"].get<double>(), 150.0);
  EXPECT_EQ(write_json(*value),
            "{\"s\":\"a\xC3\xA9\xF0\x9F\x98\x80\\n\",\"i\":-12,\"u\":18446744073709551615,\"f\":150.0,"
            "\"t\":true,\"n\":null,\"a\":[],\"o\":{}}");
}

// The spelling decides the kind, not the value: 10.0 and 1e3 are whole numbers but become floats
// because of the point or exponent. Decoders of i64 members depend on this to refuse input such as
// 28.0.
TEST(JsonReader, KeepsIntegersApartFromFloats) {
  struct Case {
    const char* text;
    bool integer;
  };
  const Case cases[] = {{"10", true},   {"-0", true},    {"10.0", false},
                        {"1e3", false}, {"1E+3", false}, {"-9223372036854775808", true},
                        {"0.5", false}};
  for (const auto& c : cases) {
    const auto value = read_json(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    EXPECT_EQ(value->is_number_integer() || value->is_number_unsigned(), c.integer) << c.text;
  }
}

TEST(JsonReader, KeepsMemberOrderOfTheText) {
  const auto value = read_json(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(write_json(*value), R"({"z":1,"a":2,"m":3})");
}

// Integers must fit 64 bits: 2^64 and -2^63 - 1 are each one step outside and are refused rather
// than turned into floats. Floats too large for a double are refused as well, while those too
// small become zero.
TEST(JsonReader, NumberRange) {
  const auto too_big = read_json("18446744073709551616");
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "number out of range at line 1 column 1");
  EXPECT_FALSE(read_json("-9223372036854775809").ok());
  EXPECT_FALSE(read_json("[1e400]").ok());
  const auto tiny = read_json("-1e-400");
  ASSERT_TRUE(tiny.ok()) << tiny.error();
  EXPECT_EQ(tiny->get<double>(), 0.0);
  // -0.0 compares equal to 0.0, so the check above cannot see a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(tiny->get<double>()));
  // Here 1e-300 and 1e300 would each fit a double on their own. The leading zeros push the first
  // below the smallest double, which is accepted, and the long digit run pushes the second over
  // the largest, which is refused. The range thus depends on digits and exponent together.
  EXPECT_TRUE(read_json("0.000000000000000000000000000000000000001e-300").ok());
  EXPECT_FALSE(read_json("100000000000000000000000000000e300").ok());
}

struct BadCase {
  std::string text;
  std::string error;
};

TEST(JsonReader, RefusesWhatRfc8259DoesNotAllow) {
  const BadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"[\n  1,\n  {\"a\": nope}\n]", "expected ident at line 3 column 10"},
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      // Columns count characters, not bytes.
      {"[\"\xC3\xA9\xC3\xA9\", x]", "expected value at line 1 column 8"},
  };
  for (const auto& c : cases) {
    const auto value = read_json(c.text);
    ASSERT_FALSE(value.ok()) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

TEST(JsonReader, DuplicateKeysRefusedWhenAskedWithLineAndColumn) {
  JsonReadOptions strict;
  strict.refuse_duplicate_keys = true;
  const std::string text = "{\n  \"projectId\": \"a\",\n  \"projectId\": \"b\"\n}";
  const auto refused = read_json(text, strict);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "duplicate field `projectId` at line 3 column 3");

  // Outside the stored channel the last value wins and keeps the first key's place.
  const auto lenient = read_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(write_json(*lenient), R"({"a":3,"b":2})");
}

TEST(JsonReader, DuplicateKeysFoundInLargeObjects) {
  // Past the linear scan the reader switches to a hash lookup: both must see the duplicate.
  std::string text = "{";
  // The loop writes k0 to k99, each followed by a comma, so the repeated k7 can be appended
  // directly as the last member.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":700}";
  JsonReadOptions strict;
  strict.refuse_duplicate_keys = true;
  const auto refused = read_json(text, strict);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("duplicate field `k7`"), std::string::npos);

  const auto lenient = read_json(text);
  ASSERT_TRUE(lenient.ok());
  // The text has 101 members but only 100 distinct keys. The repeat replaces the value of k7 in
  // place, so the size stays at 100 and k0 is still first.
  EXPECT_EQ(lenient->size(), 100u);
  EXPECT_EQ((*lenient)["k7"], 700);
  EXPECT_EQ(lenient->begin().key(), "k0");
}

// With a limit of 128, 128 nested arrays are accepted and the next bracket is refused where it
// stands, at column 129.
TEST(JsonReader, DepthIsLimited) {
  JsonReadOptions options;
  options.max_depth = 128;
  const std::string ok_text = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(read_json(ok_text, options).ok());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const auto refused = read_json(deep, options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 129");
  // Hostile depth fails cleanly rather than exhausting the stack.
  EXPECT_FALSE(read_json(std::string(1'000'000, '[')).ok());
  EXPECT_FALSE(read_json(std::string(500'000, '{')).ok());
}

// The span tree mirrors the value: an object's children are the spans of its member values,
// without the keys, in text order. Each span is a half-open byte range. The array under "a" starts
// at byte 6 and ends at 15, so its length is end minus begin, 9.
TEST(JsonReader, SpansPointAtEachValue) {
  const std::string text = R"({"a": [1, "xy"], "b": {"c": null}})";
  JsonSpan spans;
  const auto value = read_json_with_spans(text, {}, spans);
  ASSERT_TRUE(value.ok());
  ASSERT_EQ(spans.children.size(), 2u);
  const JsonSpan& a = spans.children[0];
  EXPECT_EQ(text.substr(a.begin, a.end - a.begin), R"([1, "xy"])");
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(text.substr(a.children[1].begin, a.children[1].end - a.children[1].begin), R"("xy")");
  const JsonSpan& c = spans.children[1].children.at(0);
  EXPECT_EQ(text.substr(c.begin, c.end - c.begin), "null");
  EXPECT_EQ(spans.begin, 0u);
  EXPECT_EQ(spans.end, text.size());
}

TEST(JsonReader, TextPositionCountsLinesAndCharacters) {
  const std::string text = "ab\n\xC3\xA9x\nz";
  EXPECT_EQ(text_position(text, 0).line, 1u);
  EXPECT_EQ(text_position(text, 0).column, 1u);
  EXPECT_EQ(text_position(text, 5).line, 2u);
  EXPECT_EQ(text_position(text, 5).column, 2u);  // after the two-byte é
  EXPECT_EQ(position_suffix(text, 7), " at line 3 column 1");
}

}  // namespace
}  // namespace veldcrawl::codecs
