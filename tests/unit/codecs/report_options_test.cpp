/*
 * Runs the report records through decoding, encoding and key matching. Table rows pair a JSON
 * input with the record or the error text it must give, and run_table tries each row on both the
 * argument and the preferences channel, where the outcome has to be the same. Any member of these
 * records may be left out of the keyed form, so many rows turn on the difference between unset,
 * null and empty text, and on the exact length the array form needs. Separate tests cover the key
 * tables, command argument errors and encoded text.
 */
#include "codecs/report_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {
namespace {

Json parse(std::string_view text) {
  auto value = read_json(text);
  // Only records the failure, since the ASSERT macros cannot be used in a function that returns a
  // value. The caller then goes on with a null Json.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

// One row of a decoding table: an input and either the record it gives or the error text.
template <typename T>
struct Case {
  std::string name;
  std::string input;
  // Decides the kind of row. A record with nothing set, such as HtmlReportOptions{}, still counts
  // as a record and means success; only nullopt means that decoding must fail.
  std::optional<T> expected;
  // Compared only when expected is empty; success rows leave it blank.
  std::string error;
};

// T has to be named at the call, as in run_table<ReportBranding>({...}), because the compiler
// cannot deduce it from a braced list. T also needs operator== for the comparison with the
// expected record.
template <typename T>
void run_table(const std::vector<Case<T>>& table) {
  for (const Channel channel : {Channel::argument, Channel::preferences}) {
    for (const Case<T>& c : table) {
      // Both channels run the same rows, so the trace names the row and the channel; the failed
      // comparison alone would not tell them apart.
      SCOPED_TRACE(c.name + (channel == Channel::argument ? " (argument)" : " (preferences)"));
      const auto decoded = decode_value<T>(parse(c.input), channel);
      if (c.expected) {
        // A failed ASSERT returns from run_table, so the remaining rows, and the second channel if
        // it has not run yet, are skipped.
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(*decoded, *c.expected);
      } else {
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.error);
      }
    }
  }
}

// The record that several rows expect: scan_id set and everything else unset.
HtmlReportOptions options_with_scan(std::string scan) {
  HtmlReportOptions o;
  o.scan_id = std::move(scan);
  return o;
}

TEST(HtmlReportOptionsDecode, Table) {
  HtmlReportOptions all;
  all.agency_name = "A";
  all.prepared_for = "B";
  // Set to an empty text, which is not the same as unset: the rows pass "" and must get a present
  // value back.
  all.report_note = "";
  all.report_template = "t";
  // The middle filter, indexability, is unset. The keyed row leaves its key out and the positional
  // row has null in its place, and both must give this same record.
  all.filters = ReportExportFilters{"2xx", std::nullopt, "error"};
  all.scan_id = "s1";
  HtmlReportOptions only_indexability;
  only_indexability.filters = ReportExportFilters{std::nullopt, "noindex", std::nullopt};

  // The array form needs exactly six elements. No member has a described default, so null may
  // stand in for a value, but lengths 5 and 7 both fail, each with its own text. The nested
  // filters follow the same rule with three. One keyed input runs over a line break in its raw
  // string, which JSON reads as whitespace.
  run_table<HtmlReportOptions>({
      {"empty object: everything unset", "{}", HtmlReportOptions{}, ""},
      {"keyed, every member",
       R"({"agencyName":"A","preparedFor":"B","reportNote":"","reportTemplate":"t",
           "filters":{"urlStatusGroup":"2xx","issueSeverity":"error"},"scanId":"s1"})",
       all, ""},
      {"null filters are unset", R"({"filters":null,"scanId":"s1"})", options_with_scan("s1"), ""},
      {"nested filters with one member", R"({"filters":{"indexability":"noindex"}})", only_indexability, ""},
      {"positional, exact length", R"(["A","B","","t",["2xx",null,"error"],"s1"])", all, ""},
      {"positional nulls", R"([null,null,null,null,null,"s1"])", options_with_scan("s1"), ""},
      {"positional, one short", R"([null,null,null,null,null])", std::nullopt,
       "invalid length 5, expected struct HtmlReportOptions with 6 elements"},
      {"positional, one too long", R"([null,null,null,null,null,null,null])", std::nullopt,
       "invalid length 7, expected fewer elements in array"},
      {"wrong type for a text", R"({"scanId":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {"wrong type for the nested filters", R"({"filters":"all"})", std::nullopt,
       R"(invalid type: string "all", expected struct ReportExportFilters)"},
      {"a key in lower case is unknown", R"({"scanid":5})", HtmlReportOptions{}, ""},
      {"unknown keys with any value are skipped", R"({"x":[1,{"y":{}}],"scanId":"s1"})", options_with_scan("s1"),
       ""},
      {"null in place of the record", "null", std::nullopt, "invalid type: null, expected struct HtmlReportOptions"},
      {"a number in place of the record", "3", std::nullopt,
       "invalid type: integer `3`, expected struct HtmlReportOptions"},
  });
}

TEST(ReportExportFiltersDecode, Table) {
  // Unknown keys, including one that differs only in case, give an empty record and not an error.
  // The number 404 is refused because values are not converted to text.
  run_table<ReportExportFilters>({
      {"empty object", "{}", ReportExportFilters{}, ""},
      {"only unknown keys", R"({"status":"2xx","x":{"y":[]}})", ReportExportFilters{}, ""},
      {"null absent, empty string present", R"({"issueSeverity":null,"indexability":""})",
       ReportExportFilters{std::nullopt, "", std::nullopt}, ""},
      {"keyed, every member", R"({"urlStatusGroup":"4xx","indexability":"noindex","issueSeverity":"warning"})",
       ReportExportFilters{"4xx", "noindex", "warning"}, ""},
      {"a key with a capital letter is unknown", R"({"IssueSeverity":"error"})", ReportExportFilters{}, ""},
      {"positional, exact length", R"(["4xx",null,"error"])", ReportExportFilters{"4xx", std::nullopt, "error"},
       ""},
      {"positional three nulls", "[null,null,null]", ReportExportFilters{}, ""},
      {"positional, one short", R"(["a","b"])", std::nullopt,
       "invalid length 2, expected struct ReportExportFilters with 3 elements"},
      {"positional, one too long", R"([null,null,null,null])", std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {"wrong type for a member", R"({"urlStatusGroup":404})", std::nullopt,
       "invalid type: integer `404`, expected a string"},
      {"a boolean member", R"({"indexability":true})", std::nullopt,
       "invalid type: boolean `true`, expected a string"},
      {"a string in place of the record", R"("all")", std::nullopt,
       R"(invalid type: string "all", expected struct ReportExportFilters)"},
      {"null in place of the record", "null", std::nullopt,
       "invalid type: null, expected struct ReportExportFilters"},
  });
}

TEST(ReportBrandingDecode, Table) {
  // In order: logo, agency name, client name, accent colour, contact and note. The array form and
  // the key table below use the same order.
  ReportBranding all{"data:image/png;base64,AA==", "Agency", "Client", "#123456", "mail", "note"};
  ReportBranding accent_empty;
  // Present but empty. A null for the same key must give the plain ReportBranding{} instead, so
  // the two inputs stay distinct.
  accent_empty.accent_color = "";
  // An empty array fails with length 0, whereas an empty object gives a record with nothing set.
  // logoDataURL differs from the real key only in the case of two letters, so its value is
  // ignored.
  run_table<ReportBranding>({
      {"empty object", "{}", ReportBranding{}, ""},
      {"keyed, every member",
       R"({"logoDataUrl":"data:image/png;base64,AA==","agencyName":"Agency","clientName":"Client",
           "accentColor":"#123456","contact":"mail","reportNote":"note"})",
       all, ""},
      {"empty accent colour is a present text", R"({"accentColor":""})", accent_empty, ""},
      {"null accent colour is absent", R"({"accentColor":null})", ReportBranding{}, ""},
      {"logo key with URL in capitals is unknown", R"({"logoDataURL":"x"})", ReportBranding{}, ""},
      {"positional, exact length", R"(["data:image/png;base64,AA==","Agency","Client","#123456","mail","note"])",
       all, ""},
      {"positional six nulls", "[null,null,null,null,null,null]", ReportBranding{}, ""},
      {"positional, one short", "[null,null,null,null,null]", std::nullopt,
       "invalid length 5, expected struct ReportBranding with 6 elements"},
      {"positional, empty", "[]", std::nullopt, "invalid length 0, expected struct ReportBranding with 6 elements"},
      {"positional, one too long", R"(["a","b","c","d","e","f","g"])", std::nullopt,
       "invalid length 7, expected fewer elements in array"},
      {"a number for the logo", R"({"logoDataUrl":3})", std::nullopt, "invalid type: integer `3`, expected a string"},
      {"null in place of the record", "null", std::nullopt, "invalid type: null, expected struct ReportBranding"},
  });
}

TEST(ReportRecordKeyTables, MatchWholeKeysByteForByte) {
  // The result is the member's position in declared order, counted from 0, or -1 when nothing
  // matches. urlStatusGroup is 0 here and is also the first element of the array form, as in
  // ["4xx",null,"error"].
  EXPECT_EQ(match_report_export_filters_field("urlStatusGroup"), 0);
  EXPECT_EQ(match_report_export_filters_field("indexability"), 1);
  EXPECT_EQ(match_report_export_filters_field("issueSeverity"), 2);
  EXPECT_EQ(match_report_export_filters_field("IssueSeverity"), -1);
  // A trailing space makes it a different key: nothing is trimmed before the comparison.
  EXPECT_EQ(match_report_export_filters_field("indexability "), -1);

  EXPECT_EQ(match_report_branding_field("logoDataUrl"), 0);
  EXPECT_EQ(match_report_branding_field("agencyName"), 1);
  EXPECT_EQ(match_report_branding_field("clientName"), 2);
  EXPECT_EQ(match_report_branding_field("accentColor"), 3);
  EXPECT_EQ(match_report_branding_field("contact"), 4);
  EXPECT_EQ(match_report_branding_field("reportNote"), 5);
  EXPECT_EQ(match_report_branding_field("logoDataURL"), -1);
  EXPECT_EQ(match_report_branding_field("Contact"), -1);
}

TEST(HtmlReportOptionsDecode, CommandArgument) {
  // A missing options key and a null one are both errors, with different texts: the first ends at
  // the key lookup, the second in the record decoder. A caller with no options to give has to pass
  // an empty object.
  const auto absent = decode_command_argument<HtmlReportOptions>(parse(R"({"projectId":"p"})"),
                                                                 "export_pdf_report_with_options", "options");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "invalid args `options` for command `export_pdf_report_with_options`: command "
                            "export_pdf_report_with_options missing required key options");
  const auto null_options = decode_command_argument<HtmlReportOptions>(
      parse(R"({"projectId":"p","options":null})"), "export_html_report_with_options", "options");
  ASSERT_FALSE(null_options.ok());
  EXPECT_EQ(null_options.error(), "invalid args `options` for command `export_html_report_with_options`: invalid "
                                  "type: null, expected struct HtmlReportOptions");
}

TEST(ReportRecordsEncode, EveryMemberInDeclaredOrderUnsetAsNull) {
  // Only scan_id is set. filters is a nested record, and when unset it is written as a single
  // null, not as an object of nulls.
  HtmlReportOptions options;
  options.scan_id = "s";
  EXPECT_EQ(write_json(encode_value(options)),
            R"({"agencyName":null,"preparedFor":null,"reportNote":null,"reportTemplate":null,"filters":null,"scanId":"s"})");
  EXPECT_EQ(write_json(encode_value(ReportBranding{})),
            R"({"logoDataUrl":null,"agencyName":null,"clientName":null,"accentColor":null,"contact":null,"reportNote":null})");
  // An empty text is written as "" and an unset one as null, so the two can still be told apart
  // when the output is decoded again.
  EXPECT_EQ(write_json(encode_value(ReportExportFilters{"a", std::nullopt, ""})),
            R"({"urlStatusGroup":"a","indexability":null,"issueSeverity":""})");
}

}  // namespace
}  // namespace veldcrawl::codecs
