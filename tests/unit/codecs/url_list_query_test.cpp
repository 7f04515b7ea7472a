/*
 * Checks the decoding of the URL list query, a record of 39 members of which scanId alone is
 * required, from keyed objects and positional arrays. The helpers build JSON variants from one
 * full array or from scanId plus one more key; the tests decode them and compare the values or the
 * error text. Encoding a decoded query and decoding it again ties the two forms together. Unset is
 * a state of its own: a missing key or null gives it, while false, "" and [] are set values.
 */
#include "codecs/url_list_query.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codecs/json_writer.hpp"
#include "settings_test_support.hpp"

namespace veldcrawl::codecs {
namespace {

using testing::DecodeCase;
using testing::parse_json;
using testing::run_decode_cases;

// The 39 members in declared order, each set.
const char* const kAllMembersArray = R"([
  "s1", 50, 10, "title", "desc", "blog", 404, [200, 301, 200], true, false, true, false, "noindex",
  true, false, 1, 5, 0, 4, 2, 20, 3, 30, 4, 40, 5, 50, 100, 9223372036854775807, "/blog/", "deep_pages",
  "4xx", "https://a.test/", "deep", "low_inlinks", "heavy", "thin", "missing_title", "parse_failed"])";

// With a null fill this gives an array of the right length whose elements are unset, so decoding
// gets past the length and stops at the required scanId.
std::string array_with(std::size_t length, const Json& fill) {
  Json array = Json::array();
  for (std::size_t i = 0; i < length; ++i) array.push_back(fill);
  return write_json(array);
}

// Keeps the first n elements, so n must not exceed 39; trimmed(38) drops just "parse_failed".
std::string trimmed(std::size_t n) {
  Json array = parse_json(kAllMembersArray);
  array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
  return write_json(array);
}

// Appends a 40th element to a valid array, so the length is the one thing wrong with it.
std::string with_extra() {
  Json array = parse_json(kAllMembersArray);
  array.push_back(nullptr);
  return write_json(array);
}

// The value is pasted in as JSON text, so a string must bring its own quotes: "limit" with
// R"("25")" gives {"scanId":"s1","limit":"25"}. Number spellings such as 25.0 reach the parser as
// written.
std::string scan_and(std::string_view key, std::string_view value_text) {
  return std::string(R"({"scanId":"s1",")") + std::string(key) + "\":" + std::string(value_text) + "}";
}

TEST(UrlListQuery, ScanIdAloneLeavesEveryOtherMemberUnset) {
  const auto decoded = decode_value<UrlListQuery>(parse_json(R"({"scanId":"s1"})"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  UrlListQuery expected;
  expected.scan_id = "s1";
  EXPECT_EQ(*decoded, expected);
  const Json encoded = encode_value(*decoded);
  // Unset members are written as null and not left out, so the encoded object has 39 keys however
  // few are set.
  ASSERT_EQ(encoded.size(), 39u);
  for (const auto& [key, value] : object_members(encoded)) {
    if (key != "scanId") {
      EXPECT_TRUE(value.is_null()) << key;
    }
  }
  // An explicit null reads the same as an absent key, which is what lets the encoded form above be
  // decoded again.
  EXPECT_EQ(*decode_value<UrlListQuery>(parse_json(R"({"scanId":"s1","limit":null})")), expected);
}

TEST(UrlListQuery, PositionalFormMatchesTheKeyedForm) {
  const auto positional = decode_value<UrlListQuery>(parse_json(kAllMembersArray));
  ASSERT_TRUE(positional.ok()) << positional.error();
  const UrlListQuery& q = *positional;
  EXPECT_EQ(q.limit, 50);
  EXPECT_EQ(q.sort_direction, "desc");
  // The repeated 200 stays: the codes are kept as a list, in the order given.
  EXPECT_EQ(q.status_codes, (std::vector<std::int64_t>{200, 301, 200}));
  // An unset optional does not equal false, so this also shows that the member was set.
  EXPECT_EQ(q.render_required, false);
  EXPECT_EQ(q.security_headers_present, false);
  // The largest signed 64-bit value must arrive exactly; a double could not hold it.
  EXPECT_EQ(q.max_resource_total_size, 9223372036854775807);
  EXPECT_EQ(q.structure_node_key, "/blog/");
  EXPECT_EQ(q.issue_type, "missing_title");
  EXPECT_EQ(q.parse_skip_reason, "parse_failed");
  // Encoding gives the keyed form, so equality here shows that the array order and the key names
  // lead to the same members.
  const auto keyed = decode_value<UrlListQuery>(encode_value(q));
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  EXPECT_EQ(*keyed, q);
}

TEST(UrlListQuery, DecodingTable) {
  // An empty third text marks a row that must decode. Integer members refuse any fraction, even
  // 25.0, and 9223372036854775808 is one above the i64 limit. Values under unknown keys are
  // skipped whatever their type. An array must have exactly 39 elements: 38 and 40 both fail.
  const DecodeCase cases[] = {
      {"empty object", "{}", "missing field `scanId`"},
      {"snake_case scan key", R"({"scan_id":"s1"})", "missing field `scanId`"},
      {"key differing only in case", R"({"ScanId":"s1"})", "missing field `scanId`"},
      {"null scanId", R"({"scanId":null})", "invalid type: null, expected a string"},
      {"number scanId", R"({"scanId":5})", "invalid type: integer `5`, expected a string"},
      {"negative limit kept", scan_and("limit", "-5"), ""},
      {"negative offset kept", scan_and("offset", "-1"), ""},
      {"limit with fraction", scan_and("limit", "25.0"), "invalid type: floating point `25.0`, expected i64"},
      {"limit as text", scan_and("limit", R"("25")"), "invalid type: string \"25\", expected i64"},
      {"largest integer", scan_and("maxResourceTotalSize", "9223372036854775807"), ""},
      {"integer beyond i64", scan_and("maxResourceTotalSize", "9223372036854775808"), "invalid value"},
      {"empty status codes", scan_and("statusCodes", "[]"), ""},
      {"status code null element", scan_and("statusCodes", "[200,null]"), "invalid type: null, expected i64"},
      {"status code fraction", scan_and("statusCodes", "[200.5]"), "invalid type: floating point"},
      {"bare status code for the list", scan_and("statusCodes", "200"), "expected a sequence"},
      {"flag as number", scan_and("indexable", "1"), "invalid type: integer `1`, expected a boolean"},
      {"flag as text", scan_and("indexable", R"("true")"), "expected a boolean"},
      {"flag false", scan_and("indexable", "false"), ""},
      {"smart view all", scan_and("smartViewId", R"("all")"), ""},
      {"smart view empty", scan_and("smartViewId", R"("")"), ""},
      {"unknown key holding a fraction", scan_and("page", "2.5"), ""},
      {"unknown key holding an object", scan_and("extra", R"({"a":[1]})"), ""},
      {"positional exact length", kAllMembersArray, ""},
      {"positional one short", trimmed(38),
       "invalid length 38, expected struct UrlListQuery with 39 elements"},
      {"positional one too long", with_extra(), "invalid length 40, expected fewer elements"},
      {"positional nulls fail at scanId", array_with(39, nullptr), "invalid type: null, expected a string"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct UrlListQuery"},
      {"null record", "null", "invalid type: null, expected struct UrlListQuery"},
  };
  // Looks at the values of rows where decoding without an error does not prove enough. Rows are
  // found by name, so a row renamed in the table must be renamed here too, or its check no longer
  // runs.
  run_decode_cases<UrlListQuery>(cases, [](const DecodeCase& c, const UrlListQuery& q) {
    if (c.name == "negative limit kept") {
      EXPECT_EQ(q.limit, -5);
    } else if (c.name == "negative offset kept") {
      EXPECT_EQ(q.offset, -1);
    } else if (c.name == "empty status codes") {
      ASSERT_TRUE(q.status_codes.has_value());  // set, and empty
      EXPECT_TRUE(q.status_codes->empty());
    } else if (c.name == "flag false") {
      // Compares with a set false, so a flag that was dropped and left unset would fail.
      EXPECT_EQ(q.indexable, std::optional<bool>(false));
    } else if (c.name == "smart view all") {
      EXPECT_EQ(q.smart_view_id, "all");
    } else if (c.name == "smart view empty") {
      // The empty text is kept as a set value and not turned into unset.
      EXPECT_EQ(q.smart_view_id, "");
    } else if (c.name == "unknown key holding a fraction") {
      // Comparing the whole record shows that the unknown key "page" left no trace in another
      // member.
      UrlListQuery expected;
      expected.scan_id = "s1";
      EXPECT_EQ(q, expected);
    }
  });
}

TEST(UrlListQuery, CommandArgument) {
  // Takes the full argument object and decodes what stands under "query"; the command name serves
  // the error text.
  const auto decoded = deserialize_url_list_query(parse_json(R"({"query":{"scanId":"s1","limit":5}})"),
                                                  "list_scan_urls", "query");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->limit, 5);

  // The query's members stand at the top level here. They are not picked up from there, so the
  // argument counts as missing.
  const auto missing =
      deserialize_url_list_query(parse_json(R"({"scanId":"s1"})"), "list_scan_urls", "query");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match at the start alone, which makes this a prefix check.
  EXPECT_EQ(missing.error().rfind("invalid args `query` for command `list_scan_urls`: ", 0), 0u)
      << missing.error();

  // A null argument is reported as a wrong type for the record, and the prefix carries the command
  // name passed in.
  const auto null_query =
      deserialize_url_list_query(parse_json(R"({"query":null})"), "export_url_overview_csv", "query");
  ASSERT_FALSE(null_query.ok());
  EXPECT_EQ(null_query.error(),
            "invalid args `query` for command `export_url_overview_csv`: invalid type: null, expected struct "
            "UrlListQuery");
}

TEST(UrlListQuery, DefaultQuerySortsByUrlAscending) {
  const UrlListQuery q = default_url_list_query("s9");
  // Only the sort members are filled in besides the scan id, so limit, offset and the filters must
  // stay unset.
  UrlListQuery expected;
  expected.scan_id = "s9";
  expected.sort_by = "url";
  expected.sort_direction = "asc";
  EXPECT_EQ(q, expected);
}

}  // namespace
}  // namespace veldcrawl::codecs
