/*
 * Pins down the exact text the JSON writer produces, in compact and indented form. The append
 * functions add one scalar to the end of a string. The object and array writers build on the same
 * kind of string, member by member in call order, and need a close before the text is complete.
 * Whole values go through separate functions, and one test checks that both routes give the same
 * indented text. The reader is used to prove that written floats come back unchanged.
 */
#include "codecs/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "codecs/json_reader.hpp"

namespace veldcrawl::codecs {
namespace {

// Gives each value a fresh string, because the append function adds to what is already there.
std::string f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

struct FloatCase {
  double value;
  const char* written;
};

// Plain notation covers 1e15 and 0.00001, while 1e16 and 1e-6 already switch to an exponent. Plain
// whole numbers keep ".0", so they read back as floats. Digits are the fewest that identify the
// double: 12345678901234567 has no exact double, and its neighbour ending in 68 is what gets
// written.
TEST(JsonWriterFloat, ShortestRoundTripFormInPlainOrExponentNotation) {
  const FloatCase cases[] = {
      {0.5, "0.5"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {1e-6, "1e-6"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {12.34, "12.34"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},
      {1.234e-7, "1.234e-7"},
      {1.5e300, "1.5e300"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {123.456e5, "12345600.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.written) << c.written;
}

// JSON has no spelling for NaN or the infinities, so null takes their place and the number cannot
// be recovered on reading.
TEST(JsonWriterFloat, NotFiniteIsNull) {
  EXPECT_EQ(f64(std::nan("")), "null");
  EXPECT_EQ(f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriterFloat, EveryWrittenFloatReadsBackToTheSameDouble) {
  // A spread of magnitudes and digit counts, including values right at the plain/exponent edges.
  std::vector<double> values;
  // The exponents run from -330 to 307 in steps of 7. The low end underflows to zero or to
  // subnormal values, and the high end stays below the largest double, so no infinity arises that
  // would be written as null.
  for (int e = -330; e <= 308; e += 7) {
    values.push_back(std::pow(10.0, e) * 1.2345678901234567);
    values.push_back(std::pow(10.0, e) / 3.0);
  }
  values.insert(values.end(), {9999999999999998.0, 1e16 - 2, 0.000099999, 0.00001234, 5e-5});
  for (const double v : values) {
    const auto read = read_json(f64(v));
    ASSERT_TRUE(read.ok()) << f64(v) << ": " << read.error();
    ASSERT_TRUE(read->is_number_float()) << f64(v);
    // The comparison is exact on purpose: a tolerance would hide a missing last digit.
    EXPECT_EQ(read->get<double>(), v) << f64(v);
  }
}

TEST(JsonWriterIntegers, ExtremesWrittenInFull) {
  std::string out;
  append_json_i64(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "-9223372036854775808");
  out.clear();
  append_json_u64(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "18446744073709551615");
  out.clear();
  append_json_i64(out, 0);
  EXPECT_EQ(out, "0");
}

// The input is a std::string so that it can hold a zero byte. Such a case has to pass the length
// explicitly, since building from the bare literal would stop at the first zero.
struct EscapeCase {
  std::string text;
  std::string written;
};

TEST(JsonWriterStrings, EscapesOnlyQuoteBackslashAndControls) {
  const EscapeCase cases[] = {
      {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {"caf\xC3\xA9 / \xD0\x9F\xD1\x80\xD0\xB8", "\"caf\xC3\xA9 / \xD0\x9F\xD1\x80\xD0\xB8\""},
      {"\x7f", "\"\x7f\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// Invalid bytes do not make writing fail. In the first case the literal is split before the b
// because b is a hex digit and would otherwise be read as part of the \xFF escape.
TEST(JsonWriterStrings, IllFormedUtf8BecomesReplacementCharacter) {
  const EscapeCase cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      // A truncated three-byte sequence is one maximal subpart: one U+FFFD.
      {"x\xE2\x82", "\"x\xEF\xBF\xBD\""},
      // An encoded surrogate is three ill-formed bytes.
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// An unset optional is written as null and its key is kept, so the set of members does not vary
// with the data. An optional float that is set to NaN also ends up as null. The text is compared
// only after close, which adds the final brace.
TEST(JsonWriterFields, MembersInCallOrderAndAbsentValuesAsNull) {
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "name", "");
  write_json_opt_string_field(object, "note", std::nullopt);
  write_json_opt_string_field(object, "tag", std::string("a"));
  write_json_i64_field(object, "delta", -3);
  write_json_u64_field(object, "size", 7);
  write_json_opt_i64_field(object, "limit", std::nullopt);
  write_json_opt_u64_field(object, "bytes", std::uint64_t{9});
  write_json_opt_f64_field(object, "score", std::nullopt);
  write_json_opt_f64_field(object, "ratio", 0.25);
  write_json_opt_f64_field(object, "broken", std::nan(""));
  write_json_bool_field(object, "ok", true);
  const std::vector<std::string> tags = {"b", "a\""};
  write_json_string_list_field(object, "tags", tags);
  write_json_string_list_field(object, "none", {});
  object.close();
  EXPECT_EQ(out,
            R"({"name":"","note":null,"tag":"a","delta":-3,"size":7,"limit":null,"bytes":9,"score":null,)"
            R"("ratio":0.25,"broken":null,"ok":true,"tags":["b","a\""],"none":[]})");
}

TEST(JsonWriterFields, EmptyObject) {
  std::string out;
  JsonObject object(out);
  object.close();
  EXPECT_EQ(out, "{}");
}

// The level is the depth at which the object itself sits, with two spaces for each level. At level
// 1 the member gets four spaces and the closing brace two. The opening brace gets none, as it is
// meant to follow a key on the same line.
TEST(JsonWriterIndented, NestedIntegerMemberOverThreeLines) {
  std::string out;
  PrettyJsonObject object(out, 1);
  write_pretty_json_number_element(object, "count", 3);
  object.close();
  EXPECT_EQ(out, "{\n    \"count\": 3\n  }");
}

TEST(JsonWriterIndented, ArraysWrittenElementByElementMatchTheWholeValue) {
  std::string out;
  PrettyJsonArray empty(out, 0);
  empty.close();
  EXPECT_EQ(out, "[]");

  out.clear();
  PrettyJsonObject top(out, 0);
  top.key("rows");
  PrettyJsonArray rows(out, 1);
  for (const char* name : {"a", "b"}) {
    // element has to come before the row is started, because it prepares the place in the array
    // for the text that follows. The row takes its level from the array, and each row is closed
    // before the next begins.
    rows.element();
    PrettyJsonObject row(out, rows.element_level());
    write_pretty_json_str_element(row, "name", name);
    row.close();
  }
  rows.element();
  PrettyJsonObject none(out, rows.element_level());
  none.close();
  rows.close();
  top.close();
  // The expected text comes from the whole-value writer instead of a literal, so the two ways of
  // writing indented JSON cannot drift apart unnoticed.
  const Json value = Json::parse(R"({"rows":[{"name":"a"},{"name":"b"},{}]})");
  EXPECT_EQ(out, write_json_indented(value));
}

TEST(JsonWriterIndented, StringListMembers) {
  std::string out;
  PrettyJsonObject object(out, 0);
  const std::vector<std::string> urls = {"https://a.test/", "https://b.test/"};
  write_pretty_json_seq_element(object, "urls", urls);
  write_pretty_json_seq_element(object, "empty", {});
  write_pretty_json_number_element(object, "total", 2);
  object.close();
  EXPECT_EQ(out,
            "{\n"
            "  \"urls\": [\n"
            "    \"https://a.test/\",\n"
            "    \"https://b.test/\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"total\": 2\n"
            "}");
}

// Members keep the order in which they were inserted, so b is written before a. Empty arrays and
// objects stay on one line even in the indented form.
TEST(JsonWriterValues, CompactAndIndentedFormsOfAWholeValue) {
  Json value = Json::object();
  value["b"] = Json::array({1, 2.5, "x", nullptr, true});
  value["a"] = Json::object();
  value["c"] = Json::array();
  value["d"] = Json::object({{"k", Json::array({Json::object({{"z", 1}})})}});
  EXPECT_EQ(write_json(value), R"({"b":[1,2.5,"x",null,true],"a":{},"c":[],"d":{"k":[{"z":1}]}})");
  EXPECT_EQ(write_json_indented(value),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"k\": [\n"
            "      {\n"
            "        \"z\": 1\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

// Byte order puts capitals first: B is 0x42, a is 0x61 and b is 0x62, whatever the order of
// insertion.
TEST(JsonWriterValues, SortedValuesWriteKeysInByteOrder) {
  SortedJson value;
  value["b"] = 1;
  value["B"] = 2;
  value["a"] = 3.0;
  EXPECT_EQ(write_json(value), R"({"B":2,"a":3.0,"b":1})");
}

TEST(JsonWriterValues, PrettyValueElementIndentsBelowTheMember) {
  std::string out;
  PrettyJsonObject object(out, 0);
  write_pretty_json_str_element(object, "format", "tasks-v1");
  write_pretty_json_value_element(object, "meta", Json::object({{"n", 1}}));
  object.close();
  EXPECT_EQ(out, "{\n  \"format\": \"tasks-v1\",\n  \"meta\": {\n    \"n\": 1\n  }\n}");
}

}  // namespace
}  // namespace veldcrawl::codecs
