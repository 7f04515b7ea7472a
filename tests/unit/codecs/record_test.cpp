/*
 * Checks how described records travel between JSON and C++ structs. Each sample struct has a
 * RecordDescription that lists its members with their keys and defaults, and the decoders and the
 * encoder work from that list. The tests cover the keyed object form and the positional array
 * form, and pin the exact error text for input that does not fit. decode_value takes an already
 * parsed Json, while decode_stored takes the text itself and adds a line and column to its errors.
 * The last tests cover encoding and the wrapping of errors for command arguments.
 */
#include "codecs/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veldcrawl::codecs {

// Records shaped like the interface's own, declared the way every record is.
enum class Format { csv, xlsx, html, pdf, json };

template <>
struct EnumDescription<Format> {
  static constexpr std::string_view name = "Format";
  // The order of the pairs shows in results: an unknown variant error lists the names in this
  // order. The size is part of the array type, so a new enumerator needs both a pair and a larger
  // size.
  static constexpr std::array<std::pair<Format, std::string_view>, 5> values{{{Format::csv, "csv"},
                                                                              {Format::xlsx, "xlsx"},
                                                                              {Format::html, "html"},
                                                                              {Format::pdf, "pdf"},
                                                                              {Format::json, "json"}}};
};

// The initial values 0 and csv are not what decoding gives for a left-out key: the description
// below supplies 25 and html. The tests can therefore tell a described default from a member that
// was never touched.
struct PageQuery {
  std::string project_id;
  std::optional<std::string> scan_id;
  std::int64_t limit = 0;
  Format format = Format::csv;
};

// The specialisation has to be declared before the first decode or encode of PageQuery. A member's
// place in the list is also its index in the array form, so ["p", "s", 7, "json"] fills
// project_id, scan_id, limit and format, and reordering the list changes which element goes where.
template <>
struct RecordDescription<PageQuery> {
  static const RecordDesc<PageQuery>& get() {
    // Built once, on the first call to get(), and shared by reference afterwards. The name given
    // here, not the C++ type name, appears in errors such as "expected struct LinkingPageQuery".
    static const RecordDesc<PageQuery> desc("LinkingPageQuery",
                                            {
                                                required_member("projectId", &PageQuery::project_id),
                                                optional_member("scanId", &PageQuery::scan_id),
                                                defaulted_member("limit", &PageQuery::limit, 25),
                                                defaulted_member("format", &PageQuery::format, Format::html),
                                            });
    return desc;
  }
};

struct Header {
  std::string name;
  std::string value;
};

// Both members are required and have no default, so a header that lacks one fails: {"name":"X"}
// gives missing field `value`.
template <>
struct RecordDescription<Header> {
  static const RecordDesc<Header>& get() {
    static const RecordDesc<Header> desc("CustomHeaderInput", {
                                                                  required_member("name", &Header::name),
                                                                  required_member("value", &Header::value),
                                                              });
    return desc;
  }
};

// Brings a 32-bit integer, a list of records, a list of texts, a map and an optional number
// together, so one record reaches the decoder for each of these types.
struct Settings {
  std::int32_t depth = 0;
  bool render = false;
  std::vector<Header> headers;
  std::vector<std::string> patterns;
  std::map<std::string, std::int64_t> weights;
  std::optional<double> ratio;
  std::int64_t delay = 0;
};

template <>
struct RecordDescription<Settings> {
  static const RecordDesc<Settings>& get() {
    // Only delay is declared with NullMeans::default_value, so null gives 500 there just as a
    // missing key does. patterns defaults to a list with one entry, not to an empty list.
    static const RecordDesc<Settings> desc(
        "Settings",
        {
            required_member("depth", &Settings::depth),
            required_member("render", &Settings::render),
            defaulted_member("headers", &Settings::headers, std::vector<Header>{}),
            defaulted_member("patterns", &Settings::patterns, std::vector<std::string>{"/*"}),
            defaulted_member("weights", &Settings::weights, std::map<std::string, std::int64_t>{}),
            optional_member("ratio", &Settings::ratio),
            defaulted_member("delay", &Settings::delay, 500, NullMeans::default_value),
        });
    return desc;
  }
};

namespace {

Json parse(std::string_view text) {
  // The ASSERT macros need a function that returns void, so bad text is recorded with EXPECT_TRUE
  // and the caller goes on with a null Json.
  auto value = read_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

// Errors on this path carry no line or column, since decode_value sees the parsed value and not
// the text.
Result<PageQuery> query(std::string_view text) {
  return decode_value<PageQuery>(parse(text));
}

TEST(RecordKeyed, DecodesMembersAndFillsDefaults) {
  const auto decoded = query(R"({"projectId":"p1","scanId":"s1","limit":-1,"format":"pdf"})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->project_id, "p1");
  EXPECT_EQ(decoded->scan_id, "s1");
  EXPECT_EQ(decoded->limit, -1);  // ranges are the commands' business
  EXPECT_EQ(decoded->format, Format::pdf);

  // Only the required key is given. An optional member has no default and stays unset, while the
  // defaulted ones take the values from the description.
  const auto defaults = query(R"({"projectId":"p1"})");
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->scan_id.has_value());
  EXPECT_EQ(defaults->limit, 25);
  EXPECT_EQ(defaults->format, Format::html);
}

TEST(RecordKeyed, UnknownKeysAreSkippedWhateverTheyHold) {
  // The unknown value nests objects and an array, so it has to be passed over as a whole.
  // ProjectId holds a number where projectId wants a string: if case were ignored, this input
  // would fail or lose "p".
  const auto decoded = query(R"({"debug":{"deep":[1,{"x":null}]},"projectId":"p","ProjectId":5})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->project_id, "p");
}

// One table row: an input that must be refused and the complete error text expected for it.
struct FailCase {
  const char* text;
  const char* error;
};

TEST(RecordKeyed, FailuresNameWhatWasWrong) {
  // A wrong kind of JSON value gives "invalid type"; a fitting kind with an unusable content gives
  // "invalid value". 9223372036854775808 is 2^63, one above the largest int64, so it is an integer
  // with a bad value, while 50.0 is a floating point type although it is a whole number. null is
  // refused for limit because its default covers a missing key only.
  const FailCase cases[] = {
      {R"("abc")", R"(invalid type: string "abc", expected struct LinkingPageQuery)"},
      {"null", "invalid type: null, expected struct LinkingPageQuery"},
      {"7", "invalid type: integer `7`, expected struct LinkingPageQuery"},
      {"{}", "missing field `projectId`"},
      // A key differing only in case is an unknown key.
      {R"({"ProjectId":"p"})", "missing field `projectId`"},
      {R"({"projectId":null})", "invalid type: null, expected a string"},
      {R"({"projectId":"p","scanId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"projectId":"p","limit":50.0})", "invalid type: floating point `50.0`, expected i64"},
      {R"({"projectId":"p","limit":"50"})", R"(invalid type: string "50", expected i64)"},
      {R"({"projectId":"p","limit":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"projectId":"p","limit":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"projectId":"p","limit":null})", "invalid type: null, expected i64"},
      {R"({"projectId":["p"]})", "invalid type: sequence, expected a string"},
      {R"({"projectId":{}})", "invalid type: map, expected a string"},
      {R"({"projectId":"p","format":"CSV"})",
       "unknown variant `CSV`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json`"},
      {R"({"projectId":"p","format":{"pdf":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"projectId":"p","format":{"pdf":null,"csv":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"projectId":"p","format":3})", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto decoded = query(c.text);
    // An input that decodes ends the whole test here, so later rows are not tried. A wrong text is
    // only recorded and the loop goes on.
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(RecordKeyed, OptionalNullIsUnsetAndEnumOneKeyObjectForm) {
  // In the object form of an enum the single key names the variant and its value must be null.
  // {"pdf":1} and an object with two keys are refused in the table above.
  const auto decoded = query(R"({"projectId":"p","scanId":null,"format":{"pdf":null}})");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_FALSE(decoded->scan_id.has_value());
  EXPECT_EQ(decoded->format, Format::pdf);
}

TEST(RecordKeyed, FirstFailureInByteOrderOfKeysIsReported) {
  // "limit" < "scanId" by bytes, whatever the text order.
  auto decoded = query(R"({"scanId":1,"limit":"x","projectId":"p"})");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), R"(invalid type: string "x", expected i64)");
  // "format" sorts before "limit", and a bad member is reported before a missing one.
  decoded = query(R"({"limit":"x","format":"CSV"})");
  // projectId is missing as well, but that is not reported while a present member is bad.
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "unknown variant `CSV`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json`");
}

TEST(RecordPositional, MembersInDeclaredOrder) {
  const auto exact = query(R"(["p", "s", 7, "json"])");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->project_id, "p");
  EXPECT_EQ(exact->scan_id, "s");
  EXPECT_EQ(exact->limit, 7);
  EXPECT_EQ(exact->format, Format::json);

  // A short array leaves the defaulted tail at its defaults.
  const auto short_tail = query(R"(["p", null])");
  // Two elements are enough: null at index 1 leaves scan_id unset, and limit and format at indexes
  // 2 and 3 have defaults.
  ASSERT_TRUE(short_tail.ok()) << short_tail.error();
  EXPECT_EQ(short_tail->limit, 25);
  EXPECT_EQ(short_tail->format, Format::html);

  // Accepted lengths run from 2, just past the last member without a default, to 4. Too short and
  // too long have different texts, and only the first names the struct. [5] is also too short, but
  // its element is decoded first, so the error is about the integer.
  const FailCase cases[] = {
      {"[]", "invalid length 0, expected struct LinkingPageQuery with 4 elements"},
      // The optional member has no default, so its position cannot be left out.
      {R"(["p"])", "invalid length 1, expected struct LinkingPageQuery with 4 elements"},
      {R"(["p", null, 1, "csv", 5])", "invalid length 5, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto decoded = query(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(RecordNested, ListsMapsAndNestedRecordsInBothForms) {
  // The first header is an object and the second an array. Each list element is decoded by itself,
  // so both forms may stand in one list.
  const auto decoded = decode_value<Settings>(
      parse(R"({"depth":3,"render":true,"headers":[{"name":"X-A","value":"1"},["X-B","2"]],)"
            R"("weights":{"b":2,"a":1},"ratio":0.5})"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->depth, 3);
  ASSERT_EQ(decoded->headers.size(), 2u);
  EXPECT_EQ(decoded->headers[1].name, "X-B");
  EXPECT_EQ(decoded->headers[1].value, "2");
  EXPECT_EQ(decoded->patterns, std::vector<std::string>{"/*"});
  EXPECT_EQ(decoded->weights.at("a"), 1);
  EXPECT_EQ(decoded->ratio, 0.5);
  EXPECT_EQ(decoded->delay, 500);

  // 2147483648 is 2^31, one above the largest int32, so it is refused for depth. Errors from
  // inside a list or map come up unchanged, with no path to the element: a header without its
  // value just gives missing field `value`.
  const FailCase cases[] = {
      {R"({"depth":2147483648,"render":true})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"depth":1,"render":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"depth":1,"render":true,"patterns":"/a"})", R"(invalid type: string "/a", expected a sequence)"},
      {R"({"depth":1,"render":true,"headers":[{"name":"X"}]})", "missing field `value`"},
      {R"({"depth":1,"render":true,"weights":[]})", "invalid type: sequence, expected a map"},
      {R"({"depth":1,"render":true,"weights":{"a":"1"}})", R"(invalid type: string "1", expected i64)"},
      {R"({"depth":1,"render":true,"ratio":"x"})", R"(invalid type: string "x", expected f64)"},
      {R"({"render":true})", "missing field `depth`"},
  };
  for (const auto& c : cases) {
    const auto failed = decode_value<Settings>(parse(c.text));
    ASSERT_FALSE(failed.ok()) << c.text;
    EXPECT_EQ(failed.error(), c.error) << c.text;
  }

  // A defaulted member whose record says so takes its default for null too.
  const auto null_delay = decode_value<Settings>(parse(R"({"depth":1,"render":false,"delay":null})"));
  // limit in PageQuery is the other case: it has a default too, but refuses null.
  ASSERT_TRUE(null_delay.ok()) << null_delay.error();
  EXPECT_EQ(null_delay->delay, 500);
}

TEST(RecordStored, TextOrderDuplicatesAndPositions) {
  // Positions count from 1. A wrong value is placed at its first character: in the last row the
  // opening quote of "CSV" is character 27. A missing field or a short array is placed at the
  // closing bracket, where it becomes known that nothing more follows. A repeated key is an error,
  // placed at the second key.
  const FailCase cases[] = {
      {"{\n  \"projectId\": \"a\",\n  \"projectId\": \"b\"\n}",
       "duplicate field `projectId` at line 3 column 3"},
      // The stored channel visits members in text order: "scanId" comes first here.
      {R"({"scanId":1,"limit":"x","projectId":"p"})",
       "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"{\n  \"limit\": 1\n}", "missing field `projectId` at line 3 column 1"},
      {R"({"projectId":"p"} x)", "trailing characters at line 1 column 19"},
      {R"(["p"])", "invalid length 1, expected struct LinkingPageQuery with 4 elements at line 1 column 5"},
      {R"({"projectId":"p","format":"CSV"})",
       "unknown variant `CSV`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json` at line 1 column 27"},
  };
  for (const auto& c : cases) {
    // The raw text goes in, not a parsed Json, since the expected positions refer to lines and
    // columns of that text.
    const auto decoded = decode_stored<PageQuery>(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }

  // Column 57 is the 5 inside the header, counted from the start of the whole text and not from
  // the start of the nested record.
  const auto nested =
      decode_stored<Settings>(R"({"depth":1,"render":true,"headers":[{"name":"X","value":5}]})");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "invalid type: integer `5`, expected a string at line 1 column 57");

  // Whitespace around the record is allowed, unlike the stray x in the table above.
  const auto decoded = decode_stored<PageQuery>(R"( {"projectId": "p", "limit": 3} )");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->limit, 3);
}

TEST(RecordEncode, EveryMemberInDeclaredOrderUnsetAsNull) {
  PageQuery q;
  q.project_id = "p";
  q.limit = 10;
  q.format = Format::xlsx;
  EXPECT_EQ(write_json(encode_value(q)), R"({"projectId":"p","scanId":null,"limit":10,"format":"xlsx"})");

  // The header is read as an array but written as an object: encoding uses the keyed form
  // whichever form came in. Filled-in defaults are written like given values, so the output holds
  // more keys than the input.
  const auto round_trip =
      decode_value<Settings>(parse(R"({"depth":2,"render":false,"headers":[["a","b"]]})"));
  ASSERT_TRUE(round_trip.ok());
  EXPECT_EQ(write_json(encode_value(*round_trip)),
            R"({"depth":2,"render":false,"headers":[{"name":"a","value":"b"}],"patterns":["/*"],)"
            R"("weights":{},"ratio":null,"delay":500})");
}

TEST(CommandArguments, MissingNullAndUndecodableArguments) {
  // Shared by the cases below: query is a valid record, bad is a string and empty is null. The
  // keys other and limit are absent.
  const Json args = parse(R"({"query":{"projectId":"p"},"bad":"abc","empty":null})");
  const auto ok = decode_command_argument<PageQuery>(args, "list_internal_linking_pages", "query");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->project_id, "p");

  const auto missing = decode_command_argument<PageQuery>(args, "get_internal_linking_page", "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `other` for command `get_internal_linking_page`: command get_internal_linking_page "
            "missing required key other");

  // For a required argument null counts as present, so it reaches the record decoder and gives a
  // type error, not the missing key text.
  const auto null_record = decode_command_argument<PageQuery>(args, "get_internal_linking_page", "empty");
  ASSERT_FALSE(null_record.ok());
  EXPECT_EQ(
      null_record.error(),
      "invalid args `empty` for command `get_internal_linking_page`: invalid type: null, expected struct "
      "LinkingPageQuery");

  // An array has no keys, so the lookup ends in the missing key text and not in a type error.
  const auto not_object = decode_command_argument<PageQuery>(parse("[1]"), "cmd", "query");
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error(),
            "invalid args `query` for command `cmd`: command cmd missing required key query");

  // The result has two layers: the outer one tells success from failure, the inner optional tells
  // set from unset. A missing key and a null both succeed with nothing set, while a value of the
  // wrong type still fails.
  const auto absent = decode_optional_command_argument<std::int64_t>(args, "list_export_history", "limit");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  const auto null_optional = decode_optional_command_argument<std::int64_t>(args, "cmd", "empty");
  ASSERT_TRUE(null_optional.ok());
  EXPECT_FALSE(null_optional->has_value());
  const auto wrong = decode_optional_command_argument<std::int64_t>(args, "cmd", "bad");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(),
            R"(invalid args `bad` for command `cmd`: invalid type: string "abc", expected i64)");
}

}  // namespace
}  // namespace veldcrawl::codecs
