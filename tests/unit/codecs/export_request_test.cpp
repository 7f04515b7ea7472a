/*
 * Decodes export requests from JSON and checks both the record and the exact error text. cases()
 * builds one table in which a row either carries a function that produces the expected record,
 * mostly a variation of minimal() or full(), or carries none and gives the error instead. Two
 * tests run the whole table, one with the default channel of decode_value and one with
 * Channel::preferences, so both are held to the same results. The other tests cover the command
 * argument wrapper, the round trip through encode_value and the key lookup.
 */
#include "codecs/export_request.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {
namespace {

Json parse(std::string_view text) {
  auto value = read_json(text);
  // EXPECT is used because ASSERT cannot leave a function that returns a value. Bad text is
  // recorded as a failure and replaced by a null Json, which keeps the failed result from being
  // dereferenced.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

// The smallest request the decoder accepts, with every other member at its default.
ExportRequest minimal() {
  ExportRequest request;
  // format and resources are left alone even though the JSON has to name them: the rows that
  // expect this record send "csv" and an empty list, which must equal the struct's own defaults.
  request.project_id = "p";
  return request;
}

// A request with every member set to something other than its default.
ExportRequest full() {
  ExportRequest r;
  r.mode = "report";
  r.include_evidence = true;
  r.project_id = "p1";
  r.scan_id = "s1";
  r.format = ExportFormat::xlsx;
  r.outputs = {ReportOutputFormat::pdf, ReportOutputFormat::html};
  r.resources = {ExportDataset::urls, ExportDataset::tracker_tasks};
  r.columns = {{"urls", {"url", "title"}}, {"issues", {}}};
  r.sections = {"summary"};
  r.filters.indexability = "noindex";
  r.report_template = "agency";
  r.tracker_provider = "jira";
  r.locale = "de";
  r.file_name = "out";
  r.agency_name = "A";
  r.prepared_for = "B";
  // An empty text counts as set here; it is what "reportNote":"" and the "" slot of the positional
  // form must produce.
  r.report_note = "";
  r.branding.client_name = "C";
  return r;
}

// The 18 members of full() as an array. cases() cuts this text by searching for its last ", [null"
// and its last empty string, so branding must stay the final element, start with null and follow
// an empty reportNote.
constexpr std::string_view kFullPositional =
    R"(["report", true, "p1", "s1", "xlsx", ["pdf", "html"], ["urls", "trackerTasks"],
        {"urls": ["url", "title"], "issues": []}, ["summary"], [null, "noindex", null],
        "agency", "jira", "de", "out", "A", "B", "", [null, null, "C", null, null, null]])";

// The order is part of the expected message. The names accepted in outputs come in another order,
// beginning with `html`, and do not include `json`.
constexpr std::string_view kFormatNames = "`csv`, `xlsx`, `html`, `pdf`, `json`";

struct Case {
  std::string name;
  std::string input;
  std::function<ExportRequest()> expected;  // empty when decoding fails
  std::string error;
};

std::vector<Case> cases() {
  // Cutting at the last ", [null" removes branding and not the filters, which begin the same way.
  // The 17 elements left decode, as branding has a default. Cutting again at the last empty text
  // drops reportNote and leaves 16, which fails although the keyed form may omit that member. The
  // length in the error is the position of the first absent member without a default: reportNote
  // is at 16, and an empty array reports 2, the place of projectId, since mode and includeEvidence
  // before it can be left out.
  const std::string seventeen = std::string(kFullPositional.substr(0, kFullPositional.rfind(", [null"))) + "]";
  // Rows with several faults fix which one is named. A wrong type comes before a missing member,
  // so a columns array is reported while projectId is absent. Among wrong values the key that
  // sorts first wins: mode holding 6 is named before scanId holding 5, although scanId stands
  // first in the text. Null leaves mode and scanId unset but is a type error for filters and
  // branding, even though those keys may be left out.
  return {
      {"keyed, only the required members", R"({"projectId":"p","format":"csv","resources":[]})", minimal, ""},
      {"keyed, every member",
       R"({"mode":"report","includeEvidence":true,"projectId":"p1","scanId":"s1","format":"xlsx",
           "outputs":["pdf","html"],"resources":["urls","trackerTasks"],
           "columns":{"urls":["url","title"],"issues":[]},"sections":["summary"],
           "filters":{"indexability":"noindex"},"reportTemplate":"agency","trackerProvider":"jira",
           "locale":"de","fileName":"out","agencyName":"A","preparedFor":"B","reportNote":"",
           "branding":{"clientName":"C"}})",
       full, ""},
      {"positional, exact length", std::string(kFullPositional), full, ""},
      {"positional, one short: branding takes its default", seventeen,
       [] {
         ExportRequest r = full();
         r.branding = {};
         return r;
       },
       ""},
      {"positional, two short", std::string(seventeen.substr(0, seventeen.rfind(", \"\""))) + "]", {},
       "invalid length 16, expected struct ExportRequest with 18 elements"},
      {"positional, one too long", std::string(kFullPositional.substr(0, kFullPositional.size() - 1)) + ", null]",
       {}, "invalid length 19, expected fewer elements in array"},
      {"positional, empty array fails at the first member without a default", "[]", {},
       "invalid length 2, expected struct ExportRequest with 18 elements"},
      {"required projectId and format missing: projectId is named first", R"({"resources":[]})", {},
       "missing field `projectId`"},
      {"format and resources missing: format is named", R"({"projectId":"p"})", {}, "missing field `format`"},
      {"resources missing while outputs may be left out", R"({"projectId":"p","format":"csv"})", {},
       "missing field `resources`"},
      {"null for a required text", R"({"projectId":null,"format":"csv","resources":[]})", {},
       "invalid type: null, expected a string"},
      {"null format", R"({"projectId":"p","format":null,"resources":[]})", {},
       "invalid type: null, expected string or map"},
      {"null resources", R"({"projectId":"p","format":"csv","resources":null})", {},
       "invalid type: null, expected a sequence"},
      {"null includeEvidence", R"({"projectId":"p","format":"csv","resources":[],"includeEvidence":null})", {},
       "invalid type: null, expected a boolean"},
      {"null filters", R"({"projectId":"p","format":"csv","resources":[],"filters":null})", {},
       "invalid type: null, expected struct ReportExportFilters"},
      {"null branding", R"({"projectId":"p","format":"csv","resources":[],"branding":null})", {},
       "invalid type: null, expected struct ReportBranding"},
      {"null mode and scanId are unset",
       R"({"projectId":"p","format":"csv","resources":[],"mode":null,"scanId":null})", minimal, ""},
      {"wrong type: a boolean given as a string",
       R"({"projectId":"p","format":"csv","resources":[],"includeEvidence":"true"})", {},
       R"(invalid type: string "true", expected a boolean)"},
      {"wrong type: a number for a text", R"({"projectId":"p","format":"csv","resources":[],"locale":5})", {},
       "invalid type: integer `5`, expected a string"},
      {"wrong type: a single value where a list is expected",
       R"({"projectId":"p","format":"csv","resources":"urls"})", {},
       R"(invalid type: string "urls", expected a sequence)"},
      {"wrong type: the request itself", R"("p")", {}, R"(invalid type: string "p", expected struct ExportRequest)"},
      {"wrong type: null request", "null", {}, "invalid type: null, expected struct ExportRequest"},
      {"unknown keys are skipped whatever they hold",
       R"({"projectId":"p","format":"csv","resources":[],"extra":{"deep":[1,{"x":null}]},"z":false})", minimal,
       ""},
      {"a key differing only in case is unknown", R"({"ProjectId":"p","format":"csv","resources":[]})", {},
       "missing field `projectId`"},
      {"a case variant of an optional key leaves it unset",
       R"({"projectId":"p","format":"csv","resources":[],"ScanId":"s"})", minimal, ""},
      {"format in capitals", R"({"projectId":"p","format":"CSV","resources":[]})", {},
       "unknown variant `CSV`, expected one of " + std::string(kFormatNames)},
      {"format with a space", R"({"projectId":"p","format":" csv","resources":[]})", {},
       "unknown variant ` csv`, expected one of " + std::string(kFormatNames)},
      {"format as a one-key object", R"({"projectId":"p","format":{"pdf":null},"resources":[]})",
       [] {
         ExportRequest r = minimal();
         // {"pdf":null} is another spelling of "pdf". The null is all the content such a variant
         // may have, so true in its place fails.
         r.format = ExportFormat::pdf;
         return r;
       },
       ""},
      {"format object with a value", R"({"projectId":"p","format":{"pdf":true},"resources":[]})", {},
       "invalid type: boolean `true`, expected unit variant"},
      {"format as an empty object", R"({"projectId":"p","format":{},"resources":[]})", {},
       "invalid value: map, expected map with a single key"},
      {"format object with two keys", R"({"projectId":"p","format":{"pdf":null,"csv":null},"resources":[]})", {},
       "invalid value: map, expected map with a single key"},
      {"an outputs element that is a format but no output",
       R"({"projectId":"p","format":"csv","resources":[],"outputs":["html","json"]})", {},
       "unknown variant `json`, expected one of `html`, `pdf`, `xlsx`, `csv`"},
      {"a dataset spelled with an underscore", R"({"projectId":"p","format":"csv","resources":["tracker_tasks"]})",
       {}, "unknown variant `tracker_tasks`, expected one of `urls`, `issues`, `resources`, `redirects`, `trackerTasks`"},
      {"outputs keep order and repeats",
       R"({"projectId":"p","format":"csv","resources":["issues","urls","issues"],"outputs":["pdf",{"html":null},"pdf"]})",
       [] {
         ExportRequest r = minimal();
         // The middle element was given as {"html":null}, so both spellings may be mixed in one
         // list. Neither list is sorted or stripped of repeats.
         r.outputs = {ReportOutputFormat::pdf, ReportOutputFormat::html, ReportOutputFormat::pdf};
         r.resources = {ExportDataset::issues, ExportDataset::urls, ExportDataset::issues};
         return r;
       },
       ""},
      {"columns that are no object are reported before the missing projectId",
       R"({"format":"csv","resources":[],"columns":["urls"]})", {}, "invalid type: sequence, expected a map"},
      {"a columns list holding a number", R"({"projectId":"p","format":"csv","resources":[],"columns":{"urls":[1]}})",
       {}, "invalid type: integer `1`, expected a string"},
      {"any text is accepted, an empty projectId included",
       R"({"projectId":"","format":"json","resources":[],"mode":"anything"})",
       [] {
         // Starts from an untouched record and not from minimal(), because the row sends an empty
         // projectId, which has to equal the member's default.
         ExportRequest r;
         r.format = ExportFormat::json;
         r.mode = "anything";
         return r;
       },
       ""},
      {"the first failure in byte order of the keys is reported",
       R"({"scanId":5,"mode":6,"projectId":"p","format":"csv","resources":[]})", {},
       "invalid type: integer `6`, expected a string"},
  };
}

TEST(ExportRequestDecode, ArgumentChannelTable) {
  for (const Case& c : cases()) {
    // An ASSERT below ends the test at the first row with the wrong outcome, and this trace names
    // that row; a mismatch found by EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.name);
    const auto decoded = decode_value<ExportRequest>(parse(c.input));
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, c.expected());
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(ExportRequestDecode, PreferencesChannelFollowsTheSameRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A row added to cases() binds both channels, so a rule meant for just one of them needs a
    // test of its own.
    const auto decoded = decode_value<ExportRequest>(parse(c.input), Channel::preferences);
    if (c.expected) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, c.expected());
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
}

TEST(ExportRequestDecode, CommandArgumentFailureNamesArgumentAndCommand) {
  const Json args = parse(R"({"request":{"projectId":"p","format":"CSV","resources":[]}})");
  const auto decoded = decode_command_argument<ExportRequest>(args, "create_export", "request");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "invalid args `request` for command `create_export`: unknown variant `CSV`, expected "
                             "one of `csv`, `xlsx`, `html`, `pdf`, `json`");

  // With the key itself absent the command appears twice: first in the prefix common to argument
  // failures, then in the text of the missing-key error.
  const auto missing = decode_command_argument<ExportRequest>(parse(R"({"name":"x"})"), "save_export_preset",
                                                              "request");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "invalid args `request` for command `save_export_preset`: command save_export_preset "
                             "missing required key request");

  const auto good = decode_command_argument<ExportRequest>(
      parse(R"({"request":{"projectId":"p","format":{"pdf":null},"resources":["urls"]}})"), "preview_export",
      "request");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->format, ExportFormat::pdf);
  EXPECT_EQ(good->resources, std::vector<ExportDataset>{ExportDataset::urls});
}

TEST(ExportRequestDecode, EncodesEveryMemberInDeclaredOrderAndReadsBack) {
  const Json encoded = encode_value(full());
  std::vector<std::string> keys;
  for (const auto& [key, value] : object_members(encoded)) keys.push_back(key);
  // Sorted keys would begin with agencyName, so this list fixes the declared order. It is also the
  // order of the positional form, where format, the fifth name here, is the fifth element.
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "includeEvidence", "projectId", "scanId", "format", "outputs",
                                            "resources", "columns", "sections", "filters", "reportTemplate",
                                            "trackerProvider", "locale", "fileName", "agencyName", "preparedFor",
                                            "reportNote", "branding"}));
  EXPECT_EQ(encoded["resources"], parse(R"(["urls","trackerTasks"])"));
  EXPECT_EQ(encoded["format"], "xlsx");
  const auto back = decode_value<ExportRequest>(encoded);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full());
}

TEST(ExportRequestDecode, KeyTableMatchesWholeKeysByteForByte) {
  // The numbers are the members' places in the positional form, the same ones its length errors
  // show: 2 for projectId, 16 for reportNote. No match is -1, since 0 is a valid place. The lookup
  // neither folds case nor trims, so "projectid" and "projectId " both miss.
  EXPECT_EQ(match_export_request_field("mode"), 0);
  EXPECT_EQ(match_export_request_field("projectId"), 2);
  EXPECT_EQ(match_export_request_field("reportNote"), 16);
  EXPECT_EQ(match_export_request_field("branding"), 17);
  EXPECT_EQ(match_export_request_field("projectid"), -1);
  EXPECT_EQ(match_export_request_field("projectId "), -1);
  EXPECT_EQ(match_export_request_field(""), -1);
}

}  // namespace
}  // namespace veldcrawl::codecs
