/*
 * Pins down the JSON texts in which export requests and their parts are stored, from the accepted
 * spellings to the exact error message and its position. Two sample requests, one nearly empty and
 * one with nearly all members set, feed most of the tests: the reader table compares its results
 * with them, and the writer tests turn them into text and read it back. Error rows keep the
 * message apart from its position, which is worked out from the offset of a text fragment. The
 * later tests cover the preferences text with its sorted keys, the catalog member writers, and
 * record decoders looked up by name.
 */
#include "codecs/stored_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codecs/json_reader.hpp"
#include "codecs/record.hpp"
#include "codecs/record_catalog.hpp"

namespace veldcrawl::codecs {
namespace {

// Sets the project alone and leaves the rest to the record's defaults, which kMinimalStored spells
// out: format csv, empty lists and null for the optional texts. A changed default therefore shows
// up as a failure in the tests that compare the two.
ExportRequest minimal() {
  ExportRequest request;
  request.project_id = "p";
  return request;
}

// The values are picked to expose losses on the way through JSON: pdf occurs twice in the outputs,
// the file name holds quotes and a line break, and one text is not ASCII. Empty strings stand
// beside std::nullopt so that a reader or writer that confuses "" with null is caught.
ExportRequest full() {
  ExportRequest r;
  r.mode = "report";
  r.include_evidence = true;
  r.project_id = "p1";
  r.scan_id = "s1";
  r.format = ExportFormat::html;
  r.outputs = {ReportOutputFormat::pdf, ReportOutputFormat::html, ReportOutputFormat::pdf};
  r.resources = {ExportDataset::redirects, ExportDataset::tracker_tasks};
  r.columns = {{"urls", {"url", "title"}}, {"issues", {"severity"}}};
  r.sections = {"summary", "issues"};
  r.filters = ReportExportFilters{"4xx", "", std::nullopt};
  r.report_template = "agency";
  r.tracker_provider = "jira";
  r.locale = "de";
  r.file_name = "out \"1\"\n";
  r.agency_name = "A";
  r.prepared_for = "Bé";
  r.report_note = "";
  r.branding = ReportBranding{"data:,", "A", "C", "#fff", std::nullopt, "n"};
  return r;
}

// Serves both as input for the reader and as the exact text expected from the writer, so member
// order and the nulls for absent values matter here. Adding a member to the request means
// extending this text at the matching place.
constexpr std::string_view kMinimalStored =
    R"({"mode":null,"includeEvidence":false,"projectId":"p","scanId":null,"format":"csv","outputs":[],)"
    R"("resources":[],"columns":{},"sections":[],)"
    R"("filters":{"urlStatusGroup":null,"indexability":null,"issueSeverity":null},)"
    R"("reportTemplate":null,"trackerProvider":null,"locale":null,"fileName":null,"agencyName":null,)"
    R"("preparedFor":null,"reportNote":null,)"
    R"("branding":{"logoDataUrl":null,"agencyName":null,"clientName":null,"accentColor":null,"contact":null,)"
    R"("reportNote":null}})";

// Where an error should point: the offset of a fragment of the text.
using Locate = std::function<std::size_t(const std::string&)>;
// The fragment is captured by value because the returned function runs later, when the parameter
// is gone. A fragment that does not occur yields npos, which the reader table rejects before using
// it.
Locate first(std::string fragment) {
  return [fragment](const std::string& text) { return text.find(fragment); };
}
// Starts one character past the first hit, as duplicate errors point at the repeated key. In the
// "projectId twice" row the hits are at offsets 1 and 35, and 35 is the result. If the fragment is
// absent, npos + 1 wraps to 0 and the second search also ends in npos.
Locate second(std::string fragment) {
  return [fragment](const std::string& text) { return text.find(fragment, text.find(fragment) + 1); };
}
// Used where the fragment may also occur earlier, such as a closing bracket: errors about missing
// members or a short array point at the one that ends the record.
Locate last(std::string fragment) {
  return [fragment](const std::string& text) { return text.rfind(fragment); };
}

// A row takes one of two forms. With `expected` set, `error` is empty and `at` is left out; with
// `expected` given as {}, the message and its place are both needed. Holding a function instead of
// a request lets rows name minimal or full directly, or pass a lambda that alters one member.
struct StoredCase {
  std::string name;
  std::string text;
  std::function<ExportRequest()> expected;  // empty when reading fails
  std::string error;                        // the message, before its position
  Locate at{};                              // where the message points
};

TEST(StoredExportRequest, ReaderTable) {
  // The full request as an array in declared order, ending after the report note, so that only the
  // branding is left out.
  const std::string seventeen =
      R"(["report",true,"p1","s1","html",["pdf","html","pdf"],["redirects","trackerTasks"],)"
      R"({"urls":["url","title"],"issues":["severity"]},["summary","issues"],["4xx","",null],)"
      R"("agency","jira","de","out \"1\"\n","A","Bé",""])";
  // Drops the closing bracket of the shorter array, appends the branding as element eighteen and
  // closes the array again. Building one text from the other keeps the first seventeen elements
  // identical in both rows.
  const std::string eighteen =
      seventeen.substr(0, seventeen.size() - 1) + R"(,["data:,","A","C","#fff",null,"n"]])";
  // An array that stops just before the branding is still accepted, and the branding then takes
  // its default value. The rest of the request must be unchanged.
  const auto full_without_branding = [] {
    ExportRequest r = full();
    r.branding = {};
    return r;
  };
  // Keyed and positional input follow different rules. By key, optional members may be missing in
  // any number, and a missing required one is reported at the closing brace. By position, only the
  // branding at the end may be left out: ten elements fail at the closing bracket, and a
  // nineteenth fails where it starts. Errors found while reading a member come first in text
  // order, so with scanId 5 and mode 6 both wrong, the 5 is reported.
  const std::vector<StoredCase> table = {
      {"only the required members", R"({"projectId":"p","format":"csv","resources":[]})", minimal, ""},
      {"the written text of the smallest request", std::string(kMinimalStored), minimal, ""},
      {"positional, exact length", eighteen, full, ""},
      {"positional, one short: branding defaulted", seventeen, full_without_branding, ""},
      {"positional, white space between tokens", "[\n null , false ,\"p\" ,null, \"csv\",[ ],[] ,{ },[],[null,null,null],"
                                                 "null,null,null,null,null,null,null ] \n",
       minimal, ""},
      {"positional, ten elements", R"([null,false,"p",null,"csv",[],[],{},[],[null,null,null]])", {},
       "invalid length 10, expected struct ExportRequest with 18 elements", last("]")},
      {"positional, one too long", eighteen.substr(0, eighteen.size() - 1) + ",null]", {},
       "trailing characters", last("null]")},
      {"required member missing: resources", R"({"projectId":"p","format":"csv"})", {},
       "missing field `resources`", last("}")},
      {"projectId and format missing: projectId is named", "{\n  \"resources\": []\n}", {},
       "missing field `projectId`", last("}")},
      {"null for a required text", R"({"projectId":null,"format":"csv","resources":[]})", {},
       "invalid type: null, expected a string", first("null")},
      {"null format is a syntax error", R"({"projectId":"p","format":null,"resources":[]})", {},
       "expected value", first("null")},
      {"wrong type: includeEvidence as a string", R"({"projectId":"p","format":"csv","resources":[],"includeEvidence":"true"})",
       {}, R"(invalid type: string "true", expected a boolean)", first("\"true")},
      {"wrong type: resources as a map", R"({"projectId":"p","format":"csv","resources":{}})", {},
       "invalid type: map, expected a sequence", first("{}")},
      {"wrong type: a resources element that is a number", R"({"projectId":"p","format":"csv","resources":[1]})", {},
       "expected value", first("1]")},
      {"wrong type: columns as a list", R"({"projectId":"p","format":"csv","resources":[],"columns":[]})", {},
       "invalid type: sequence, expected a map", last("[]")},
      {"wrong type: a columns value that is no list", R"({"projectId":"p","format":"csv","resources":[],"columns":{"urls":"url"}})",
       {}, R"(invalid type: string "url", expected a sequence)", first("\"url\"")},
      {"wrong type: a section that is no string", R"({"projectId":"p","format":"csv","resources":[],"sections":[true]})", {},
       "invalid type: boolean `true`, expected a string", first("true")},
      {"null filters", R"({"projectId":"p","format":"csv","resources":[],"filters":null})", {},
       "invalid type: null, expected struct ReportExportFilters", first("null")},
      {"null branding", R"({"projectId":"p","format":"csv","resources":[],"branding":null})", {},
       "invalid type: null, expected struct ReportBranding", first("null")},
      {"format in capitals", "{\"projectId\":\"p\",\n\"format\":\"CSV\",\"resources\":[]}", {},
       "unknown variant `CSV`, expected one of `csv`, `xlsx`, `html`, `pdf`, `json`", first("\"CSV")},
      {"format as a one-member object", R"({"projectId":"p","format":{ "pdf" : null },"resources":[]})",
       [] {
         // {"pdf": null} is another spelling of "pdf": the key names the variant and null is the
         // only payload accepted. The two rows after this one show a payload of 1 and a second
         // member being refused.
         ExportRequest r = minimal();
         r.format = ExportFormat::pdf;
         return r;
       },
       ""},
      {"format object with a value", R"({"projectId":"p","format":{"pdf":1},"resources":[]})", {},
       "invalid type: integer `1`, expected unit variant", first("1}")},
      {"format object with a second member", R"({"projectId":"p","format":{"pdf":null,"csv":null},"resources":[]})", {},
       "trailing comma", first(",\"csv")},
      {"an unknown dataset", R"({"projectId":"p","format":"csv","resources":["urls","links"]})", {},
       "unknown variant `links`, expected one of `urls`, `issues`, `resources`, `redirects`, `trackerTasks`",
       first("\"links")},
      {"an outputs element that is no output", R"({"projectId":"p","format":"csv","resources":[],"outputs":["json"]})",
       {}, "unknown variant `json`, expected one of `html`, `pdf`, `xlsx`, `csv`", first("\"json")},
      {"outputs keep repeats", R"({"projectId":"p","format":"csv","resources":[],"outputs":["html",{"html":null}]})",
       [] {
         // The outputs are a list and not a set, so html given twice stays twice. The row also
         // mixes the plain string with the object spelling, and both must give the same value.
         ExportRequest r = minimal();
         r.outputs = {ReportOutputFormat::html, ReportOutputFormat::html};
         return r;
       },
       ""},
      {"projectId twice", "{\"projectId\":\"p\",\n  \"format\":\"csv\",\"projectId\":\"q\",\"resources\":[]}", {},
       "duplicate field `projectId`", second("\"projectId")},
      {"a repeated key inside columns keeps the later list",
       R"({"projectId":"p","format":"csv","resources":[],"columns":{"urls":["a"],"urls":["b","c"]}})",
       [] {
         // Keys inside columns are data, so a repeat replaces the earlier list: ["a"] is dropped
         // and ["b","c"] remains, without merging. A repeated declared member such as projectId is
         // an error instead.
         ExportRequest r = minimal();
         r.columns = {{"urls", {"b", "c"}}};
         return r;
       },
       ""},
      {"an unknown key given twice is skipped both times",
       R"({"extra":1,"projectId":"p","format":"csv","resources":[],"extra":{"a":1,"a":2}})", minimal, ""},
      {"a deeply nested unknown value is skipped",
       R"({"projectId":"p","x":[[[[{"y":[[[{"z":"]}\"{"}]]]}]]]],"format":"csv","resources":[]})", minimal, ""},
      {"a key written with an escape is matched by its text",
       R"({"project\u0049d":"p","format":"csv","resources":[]})", minimal, ""},
      {"a key differing only in case is unknown", R"({"ProjectId":"p","format":"csv","resources":[]})", {},
       "missing field `projectId`", last("}")},
      {"members are read in text order", R"({"scanId":5,"mode":6,"projectId":"p","format":"csv","resources":[]})",
       {}, "invalid type: integer `5`, expected a string", first("5")},
      {"clientName twice in branding",
       R"({"projectId":"p","format":"csv","resources":[],"branding":{"clientName":"a","clientName":"b"}})", {},
       "duplicate field `clientName`", second("\"clientName")},
      {"urlStatusGroup twice in filters",
       R"({"projectId":"p","format":"csv","resources":[],"filters":{"urlStatusGroup":null,"urlStatusGroup":"2xx"}})",
       {}, "duplicate field `urlStatusGroup`", second("\"urlStatusGroup")},
      {"filters array too long", R"({"projectId":"p","format":"csv","resources":[],"filters":[null,null,null,"x"]})",
       {}, "trailing characters", first("\"x\"")},
      {"branding array too short", R"({"projectId":"p","format":"csv","resources":[],"branding":["a","b","c","d","e"]})",
       {}, "invalid length 5, expected struct ReportBranding with 6 elements",
       [](const std::string& text) { return text.find(R"("e"])") + 3; }},
      {"a second JSON value after the record", R"({"projectId":"p","format":"csv","resources":[]} {})", {},
       "trailing characters", last("{}")},
      {"white space after the record", "{\"projectId\":\"p\",\"format\":\"csv\",\"resources\":[]}\n\t ", minimal, ""},
      {"an empty text", "", {}, "EOF while parsing a value", [](const std::string&) { return std::size_t{0}; }},
      {"a string in place of the record", R"("p")", {},
       R"(invalid type: string "p", expected struct ExportRequest)", first("\"p")},
  };
  // A failed ASSERT leaves the whole test, so rows after it are not run; the trace gives the name
  // of the row that stopped it.
  for (const StoredCase& c : table) {
    SCOPED_TRACE(c.name);
    const auto read = deserialize_export_request_stored(c.text);
    // An empty std::function converts to false, which is how a row with {} in this place asks for
    // a failure.
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, c.expected());
    } else {
      ASSERT_FALSE(read.ok());
      const std::size_t offset = c.at(c.text);
      // Catches a fragment that does not occur in its own input. Without this check, npos would go
      // into position_suffix and the mistake in the row would look like a wrong position from the
      // reader.
      ASSERT_NE(offset, std::string::npos);
      EXPECT_EQ(read.error(), c.error + position_suffix(c.text, offset));
    }
  }
}

TEST(StoredReportRecords, FiltersAndBrandingTexts) {
  // The keys come in another order than declared and urlStatusGroup is missing. The missing one
  // and the null both become std::nullopt, while "" stays an empty string.
  const auto filters = deserialize_report_export_filters_stored(R"({"issueSeverity":null,"indexability":""})");
  ASSERT_TRUE(filters.ok()) << filters.error();
  EXPECT_EQ(*filters, (ReportExportFilters{std::nullopt, "", std::nullopt}));

  const auto short_filters = deserialize_report_export_filters_stored(R"(["a","b"])");
  ASSERT_FALSE(short_filters.ok());
  // Column 9 is the closing bracket: the two strings take columns 2 to 4 and 6 to 8. Unlike the
  // request with its branding, the filters allow no element to be left out of the array.
  EXPECT_EQ(short_filters.error(), "invalid length 2, expected struct ReportExportFilters with 3 elements at line 1 column 9");

  const auto null_filters = deserialize_report_export_filters_stored("null");
  ASSERT_FALSE(null_filters.ok());
  EXPECT_EQ(null_filters.error(), "invalid type: null, expected struct ReportExportFilters at line 1 column 1");

  // Unknown keys are skipped together with their values. The contact inside "x" must neither
  // overwrite the outer "c" nor count as a duplicate of it.
  const auto branding = deserialize_report_branding_stored(R"({"IssueSeverity":1,"contact":"c","x":{"contact":5}})");
  ASSERT_TRUE(branding.ok()) << branding.error();
  ReportBranding expected;
  expected.contact = "c";
  EXPECT_EQ(*branding, expected);

  const auto seven = deserialize_report_branding_stored("[null,null,null,null,null,null,\n  null]");
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error(), "trailing characters at line 2 column 3");

  const auto logo = deserialize_report_branding_stored(R"({"logoDataUrl":3})");
  ASSERT_FALSE(logo.ok());
  EXPECT_EQ(logo.error(), "invalid type: integer `3`, expected a string at line 1 column 16");
}

TEST(StoredReportRecords, OutputsList) {
  // White space around the list is allowed, and the string and object spellings may stand side by
  // side in it.
  const auto outputs = read_report_outputs_list(R"( ["html", {"pdf": null}] )");
  ASSERT_TRUE(outputs.ok()) << outputs.error();
  EXPECT_EQ(*outputs, (std::vector<ReportOutputFormat>{ReportOutputFormat::html, ReportOutputFormat::pdf}));

  // One bare output is not taken as a list of one.
  const auto single = read_report_outputs_list(R"("html")");
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error(), R"(invalid type: string "html", expected a sequence at line 1 column 1)");

  const auto payload = read_report_outputs_list(R"(["html", {"pdf": 1}])");
  ASSERT_FALSE(payload.ok());
  EXPECT_EQ(payload.error(), "invalid type: integer `1`, expected unit variant at line 1 column 18");
}

TEST(StoredExportRequestText, WritesEveryMemberInDeclaredOrder) {
  // Exact equality fixes the order of the members and the lack of white space as well as the
  // values.
  EXPECT_EQ(stored_export_request_text(minimal()), kMinimalStored);

  ExportRequest outputs = minimal();
  outputs.outputs = {ReportOutputFormat::pdf, ReportOutputFormat::html, ReportOutputFormat::pdf};
  EXPECT_NE(stored_export_request_text(outputs).find(R"("outputs":["pdf","html","pdf"])"), std::string::npos);

  // The member writers and the record's declaration agree on keys, order and values.
  EXPECT_EQ(stored_export_request_text(full()), write_json(encode_value(full())));
}

TEST(StoredExportRequestText, ReadsBackToTheSameRequest) {
  for (const ExportRequest& request : {minimal(), full()}) {
    const std::string text = stored_export_request_text(request);
    SCOPED_TRACE(text);
    const auto back = deserialize_export_request_stored(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // Equality with the original shows that repeats, escapes, and the difference between empty and
    // absent texts survive the round trip.
    EXPECT_EQ(*back, request);
  }
  // A round trip alone would also pass if writer and reader shared the same wrong key, so
  // fragments of the text are checked too. They are looked up one by one, which leaves the order
  // of the keys inside columns open.
  const std::string text = stored_export_request_text(full());
  EXPECT_NE(text.find(R"("columns":{)"), std::string::npos);
  EXPECT_NE(text.find(R"("urls":["url","title"])"), std::string::npos);
  EXPECT_NE(text.find(R"("issues":["severity"])"), std::string::npos);
  EXPECT_NE(text.find(R"("fileName":"out \"1\"\n")"), std::string::npos);
}

TEST(ReportPreferencesDocument, SortedKeysUnderVersion) {
  const std::string text = report_preferences_text(minimal());
  // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
  // Printing the text on failure shows what came instead.
  EXPECT_EQ(text.rfind(R"({"settings":{"agencyName":)", 0), 0u) << text;
  // The closing fragment is 12 characters long. On a shorter text, size() - 12 would wrap round to
  // a huge number and substr would throw, so the test stops here first.
  ASSERT_GE(text.size(), 12u);
  EXPECT_EQ(text.substr(text.size() - 12), R"("version":1})");
  // Sorting applies at each level, not just to the outer keys: reportNote comes before
  // reportTemplate and resources, and the branding starts with accentColor. This differs from the
  // stored text, which keeps the declared order and begins with mode.
  EXPECT_EQ(text,
            R"({"settings":{"agencyName":null,)"
            R"("branding":{"accentColor":null,"agencyName":null,"clientName":null,"contact":null,"logoDataUrl":null,"reportNote":null},)"
            R"("columns":{},"fileName":null,"filters":{"indexability":null,"issueSeverity":null,"urlStatusGroup":null},)"
            R"("format":"csv","includeEvidence":false,"locale":null,"mode":null,"outputs":[],"preparedFor":null,)"
            R"("projectId":"p","reportNote":null,"reportTemplate":null,"resources":[],"scanId":null,"sections":[],)"
            R"("trackerProvider":null},"version":1})");
}

TEST(ReportPreferencesDocument, ColumnsInKeyOrderListsInTheirOrder) {
  ExportRequest request = full();
  // The columns are given in an order that is not sorted. In the text, Resources comes first
  // because capitals precede small letters in byte order, so a comparison that ignores case would
  // fail. The list ["url","title"] must stay as it is, since sorting would put title first.
  request.columns = {{"urls", {"url", "title"}}, {"issues", {"severity"}}, {"Resources", {}}};
  const std::string text = report_preferences_text(request);
  EXPECT_NE(text.find(R"("columns":{"Resources":[],"issues":["severity"],"urls":["url","title"]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("outputs":["pdf","html","pdf"])"), std::string::npos);
  EXPECT_NE(text.find(R"("resources":["redirects","trackerTasks"])"), std::string::npos);
  EXPECT_NE(text.find(R"("filters":{"indexability":"","issueSeverity":null,"urlStatusGroup":"4xx"})"),
            std::string::npos);
  // find returns the first match, so equality with size() - 12 proves that the version stands at
  // the end and occurs nowhere earlier.
  EXPECT_EQ(text.find(R"("version":1})"), text.size() - 12);

  // The preferences reader takes the settings back by key.
  auto document = read_json(text);
  ASSERT_TRUE(document.ok()) << document.error();
  // Only the object under "settings" is a request; the version beside it is left out of the
  // decoding. Because its keys are sorted and not in declared order, the members can be matched by
  // name only.
  const auto back = decode_value<ExportRequest>((*document)["settings"], Channel::preferences);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, request);
}

TEST(ExportCatalogMembers, FormatsAndColumnItems) {
  std::string out;
  // The object writes into `out`, so the string is compared only after close() has added the final
  // brace.
  JsonObject object(out);
  const std::vector<std::string> formats = {"csv", "xlsx"};
  write_export_catalog_formats_field(object, "formats", formats);
  // The quote inside the second label checks escaping, and the two flags check that "default" is
  // written for false as well as for true. The empty list further down must still give
  // "sections":[] and not drop the member.
  const std::vector<ExportCatalogItem> items = {{"url", "URL", "Basics", true}, {"title", "Ti\"tle", "SEO", false}};
  write_export_catalog_columns_field(object, "fields", items);
  write_export_catalog_columns_field(object, "sections", std::vector<ExportCatalogItem>{});
  object.close();
  EXPECT_EQ(out, R"({"formats":["csv","xlsx"],"fields":[{"id":"url","label":"URL","group":"Basics","default":true},)"
                 R"({"id":"title","label":"Ti\"tle","group":"SEO","default":false}],"sections":[]})");
}

TEST(ExportRecordCatalog, ListsEveryRecordAndDecodesOnEachChannel) {
  std::vector<std::string> names;
  for (const RecordEntry& entry : export_record_entries()) names.emplace_back(entry.name);
  // Sorting removes the catalog's own order from the comparison. Comparing whole lists still
  // catches a missing, an extra or a repeated entry, so a new export record has to be added to the
  // expected names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ExportRequest", "HtmlReportOptions", "ReportBranding",
                                             "ReportExportFilters", "TrackerTaskExportOptions"}));

  const auto find = [](std::string_view name) {
    for (const RecordEntry& entry : export_record_entries()) {
      if (entry.name == name) return entry.decode;
    }
    // Both returns of the lambda must have the same type for it to be deduced, and a plain nullptr
    // would not match the function pointer above. An unknown name thus gives a null pointer, which
    // callers check before the call.
    return static_cast<Result<Json> (*)(std::string_view, Channel)>(nullptr);
  };
  const auto request = find("ExportRequest");
  ASSERT_NE(request, nullptr);
  const auto argument = request(R"({"projectId":"p","format":"csv","resources":[]})", Channel::argument);
  ASSERT_TRUE(argument.ok()) << argument.error();
  // The decoder hands back the record encoded again, not the input. Three members go in, and the
  // complete text with defaults and nulls comes out.
  EXPECT_EQ(write_json(*argument), kMinimalStored);

  // The stored channel uses the preset reader: a repeated key inside columns is no error there.
  const auto stored = request(R"({"projectId":"p","format":"csv","resources":[],"columns":{"u":[],"u":["x"]}})",
                              Channel::stored);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ((*stored)["columns"], Json::parse(R"({"u":["x"]})"));
  const auto duplicate = request(R"({"projectId":"p","projectId":"q"})", Channel::stored);
  ASSERT_FALSE(duplicate.ok());
  // Format and resources are missing as well, yet the duplicate is reported, because it is met at
  // column 18 before the end of the object is reached.
  EXPECT_EQ(duplicate.error(), "duplicate field `projectId` at line 1 column 18");

  const auto options = find("HtmlReportOptions");
  ASSERT_NE(options, nullptr);
  const auto decoded = options(R"({"scanId":"s"})", Channel::argument);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ((*decoded)["scanId"], "s");
  EXPECT_TRUE((*decoded)["filters"].is_null());

  const auto branding = find("ReportBranding");
  ASSERT_NE(branding, nullptr);
  const auto bad = branding(R"({"contact":1})", Channel::stored);
  ASSERT_FALSE(bad.ok());
  // The stored channel adds the position to the message; column 12 is the digit after the colon.
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string at line 1 column 12");
  ASSERT_NE(find("ReportExportFilters"), nullptr);

  // The tracker-tasks options: both members optional, but the options themselves a record.
  const auto tracker = find("TrackerTaskExportOptions");
  ASSERT_NE(tracker, nullptr);
  const auto empty = tracker("{}", Channel::argument);
  ASSERT_TRUE(empty.ok()) << empty.error();
  // An empty object is a valid record with both members null, in contrast to the bare null refused
  // below.
  EXPECT_EQ(write_json(*empty), R"({"filters":null,"provider":null})");
  const auto given = tracker(R"({"provider":"jira","filters":{"issueSeverity":"critical"}})", Channel::argument);
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_EQ((*given)["provider"], "jira");
  EXPECT_EQ((*given)["filters"]["issueSeverity"], "critical");
  // None of these is an object or an array, so each must be refused even though no member is
  // required. Only the start and the end of the message are checked, as its middle names the value
  // found and differs from text to text.
  for (const std::string_view text : {"null", "5", R"("jira")"}) {
    const auto refused = tracker(text, Channel::argument);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_TRUE(refused.error().starts_with("invalid type: ")) << refused.error();
    EXPECT_NE(refused.error().find("expected struct TrackerTaskExportOptions"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace veldcrawl::codecs
