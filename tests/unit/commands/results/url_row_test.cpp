/*
 * Checks the mapping that carries a row of the urls table into a UrlTableRow and on into JSON. The
 * key list below is the expected wire order; the field table from url_row_fields is compared with
 * it by position, and serialized rows are compared with it again after being parsed back. Database
 * tests seed pages and recrawl tasks, then read them through row_of, which joins the projection
 * SQL to read_url_row. The last two tests skip the database and hand in a made-up storage row or a
 * default record, to reach values the seeded tables do not hold.
 */
#include "commands/results/url_row.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/json_reader.hpp"
#include "url_table_test_support.hpp"

namespace veldcrawl::commands::testing {
namespace {

using results::UrlRowField;
using results::UrlTableRow;

// Derives the expected JSON key from a column name, so the key in each field entry is checked
// against a rule as well as against the list. An underscore is dropped and raises the character
// after it: "h2_first_length" becomes "h2FirstLength". A digit after an underscore stays as it is,
// and a trailing underscore simply vanishes.
std::string camel_case(std::string_view column) {
  std::string key;
  bool upper = false;
  for (const char c : column) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char comes first because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold.
    key.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return key;
}

// The members of the interface's row record, in the order it receives them.
const std::vector<std::string_view> kRowKeys = {"id",
                                                "url",
                                                "normalizedUrl",
                                                "statusCode",
                                                "contentType",
                                                "xRobotsTag",
                                                "lastModified",
                                                "contentLength",
                                                "contentEncoding",
                                                "server",
                                                "cacheControl",
                                                "strictTransportSecurity",
                                                "contentSecurityPolicy",
                                                "xContentTypeOptions",
                                                "referrerPolicy",
                                                "title",
                                                "titleCount",
                                                "titleLength",
                                                "metaDescription",
                                                "metaDescriptionCount",
                                                "metaDescriptionLength",
                                                "h1",
                                                "h1Second",
                                                "h1Count",
                                                "h1Length",
                                                "h2First",
                                                "h2Second",
                                                "h2Third",
                                                "h2FirstLength",
                                                "h2SecondLength",
                                                "h2ThirdLength",
                                                "canonical",
                                                "metaRobots",
                                                "wordCount",
                                                "textLength",
                                                "htmlLength",
                                                "textToCodeRatio",
                                                "contentHash",
                                                "textHash",
                                                "h2Count",
                                                "h3Count",
                                                "h4Count",
                                                "h5Count",
                                                "h6Count",
                                                "ogTitle",
                                                "ogDescription",
                                                "ogImage",
                                                "ogType",
                                                "ogUrl",
                                                "ogSiteName",
                                                "twitterTitle",
                                                "twitterDescription",
                                                "twitterImage",
                                                "twitterCard",
                                                "jsonldCount",
                                                "jsonldTypes",
                                                "jsonldParseErrors",
                                                "jsonldEmptyBlocks",
                                                "microdataCount",
                                                "microdataTypes",
                                                "rdfaCount",
                                                "rdfaTypes",
                                                "htmlLang",
                                                "viewportContent",
                                                "viewportValid",
                                                "formMissingLabelCount",
                                                "emptyButtonCount",
                                                "emptyLinkCount",
                                                "resourceTotalSize",
                                                "cssResourceCount",
                                                "cssTotalSize",
                                                "jsResourceCount",
                                                "jsTotalSize",
                                                "imageResourceCount",
                                                "imageTotalSize",
                                                "ampUrl",
                                                "redirectFinalUrl",
                                                "redirectChainLength",
                                                "redirectLoop",
                                                "foundInSitemap",
                                                "sitemapSource",
                                                "robotsNoindex",
                                                "robotsNofollow",
                                                "canonicalIsSelf",
                                                "canonicalIsMissing",
                                                "canonicalIsDifferent",
                                                "indexabilityStatus",
                                                "indexable",
                                                "crawlDepth",
                                                "urlDepth",
                                                "inlinksCount",
                                                "outlinksCount",
                                                "internalOutlinksCount",
                                                "externalOutlinksCount",
                                                "responseTimeMs",
                                                "error",
                                                "renderRequired",
                                                "renderReason",
                                                "renderStatus",
                                                "renderError",
                                                "renderTimeMs",
                                                "renderedAt",
                                                "renderedTitle",
                                                "renderedMetaDescription",
                                                "renderedH1",
                                                "renderedCanonical",
                                                "renderedWordCount",
                                                "renderedLinkCount",
                                                "renderedDomChanged",
                                                "jsErrorCount",
                                                "jsErrorSummary",
                                                "createdAt",
                                                "parseSkipReason",
                                                "refreshStatus",
                                                "refreshTaskId",
                                                "refreshError"};

// Pins the field table by size, order, type and name. A new field has to be entered in the key
// list and in the counts here, and the fixed positions below move if it goes in ahead of them.
TEST(UrlRowFields, OneHundredSixteenFieldsOfTheRecordTypes) {
  const auto fields = results::url_row_fields();
  // Both sizes are asserted, not just expected, because the loop below indexes the key list with
  // positions taken from the field table and would run past its end if the list were shorter.
  ASSERT_EQ(fields.size(), 116u);
  ASSERT_EQ(kRowKeys.size(), 116u);
  for (std::size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(fields[k].key, kRowKeys[k]) << k;
  // Counts fields by which alternative their member variant holds. The six counts add up to the
  // total: 6 + 53 + 42 + 3 + 11 + 1 = 116. A field moved from nullable to plain text changes two
  // counts and fails even though its name and position are unchanged.
  std::map<std::size_t, int> by_type;
  for (const UrlRowField& field : fields) ++by_type[field.member.index()];
  // text, text?, int, int?, flag, real
  EXPECT_EQ(by_type, (std::map<std::size_t, int>{{0, 6}, {1, 53}, {2, 42}, {3, 3}, {4, 11}, {5, 1}}));
  for (const UrlRowField& field : fields) {
    // The one column whose key does not follow the naming rule: camel_case would leave "depth" as
    // it is, while the record calls it "crawlDepth".
    if (field.column == "depth") {
      EXPECT_EQ(field.key, "crawlDepth");
    } else {
      EXPECT_EQ(field.key, camel_case(field.column));
    }
  }
  // Spot checks at fixed positions. Index 112 is the last stored column; the three refresh fields
  // follow at 113 to 115 and have no column in urls.
  EXPECT_EQ(fields[0].column, "id");
  EXPECT_EQ(fields[88].column, "depth");
  EXPECT_EQ(fields[111].column, "created_at");
  EXPECT_EQ(fields[112].column, "parse_skip_reason");
  EXPECT_EQ(fields[113].column, "refresh_status");
  EXPECT_EQ(fields[115].column, "refresh_error");
  // The export's select list is the 113 stored columns in order, and they are the urls columns
  // less the scan and the three keys and update time.
  std::vector<std::string> stored;
  for (std::size_t k = 0; k < results::kUrlRowStoredColumns; ++k) stored.emplace_back(fields[k].column);
  std::string joined;
  // The separator is chosen while joined is still empty for the first column, so the list starts
  // "id, url" with no leading comma.
  for (const std::string& column : stored) joined += (joined.empty() ? "" : ", ") + column;
  EXPECT_EQ(results::url_row_column_list(), joined);
}

class UrlRowTest : public UrlTableDatabase {
 protected:
  // Reads one seeded page the way a table query would. The FROM clause names only urls, so the
  // refresh values have to come from expressions inside the projection itself. The id must belong
  // to an existing page, and it is bound as a parameter instead of being spliced into the SQL.
  UrlTableRow row_of(const std::string& id) {
    auto row = expect_ok(db().fetch_one(
        "SELECT " + results::url_row_projection_sql() + " FROM urls WHERE id = ?", {Value(id)}));
    return results::read_url_row(row);
  }
};

// Compares two sets, so a column added to urls fails here until it is either given a field or
// named in the left-out list. Order is not covered by this test, since sets discard it.
TEST_F(UrlRowTest, ProjectionCoversEveryStoredColumnButTheKeys) {
  std::set<std::string> columns;
  for (const std::string& name : storage::testing::table_columns(db(), "urls")) columns.insert(name);
  // The keys, and the counts of links a page held past its list bound, which its link counts
  // already include.
  for (const char* left_out : {"scan_id", "title_key", "meta_description_key", "h1_key", "updated_at",
                               "dropped_links_count", "dropped_internal_links_count",
                               "dropped_external_links_count"}) {
    // Erasing a name the table does not have does nothing, so a stale entry in this list goes
    // unnoticed.
    columns.erase(left_out);
  }
  std::set<std::string> fields;
  // Stops at the stored columns, because the refresh fields after them would otherwise show up as
  // names that urls lacks.
  for (std::size_t k = 0; k < results::kUrlRowStoredColumns; ++k) {
    fields.emplace(results::url_row_fields()[k].column);
  }
  EXPECT_EQ(fields, columns);
}

// Status and task id come from a queued or running task, even when a newer task has failed. The
// error comes from the newest task alone, and only if that one failed: a failure followed by a
// running task gives no error, while a running task followed by a failure gives status "running"
// together with error "refused".
TEST_F(UrlRowTest, RecrawlFieldsDescribeThePendingAndTheNewestTaskRows) {
  const struct {
    const char* name;
    std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>
        tasks;  // status, error, time
    std::optional<std::string> status;
    // Says only whether a task id is expected; the id itself is built in the loop, from the case
    // number.
    bool has_task;
    std::optional<std::string> error;
  } cases[] = {
      {"none", {}, std::nullopt, false, std::nullopt},
      {"newest running",
       {{"failed", "old", "2026-01-01T00:00:00+00:00"},
        {"running", std::nullopt, "2026-01-02T00:00:00+00:00"}},
       "running",
       true,
       std::nullopt},
      {"failed only",
       {{"failed", "timed out", "2026-01-01T00:00:00+00:00"}},
       std::nullopt,
       false,
       "timed out"},
      {"completed",
       {{"completed", std::nullopt, "2026-01-01T00:00:00+00:00"}},
       std::nullopt,
       false,
       std::nullopt},
      {"older running, newer failed",
       {{"running", std::nullopt, "2026-01-01T00:00:00+00:00"},
        {"failed", "refused", "2026-01-02T00:00:00+00:00"}},
       "running",
       true,
       "refused"},
      {"queued", {{"queued", std::nullopt, "2026-01-01T00:00:00+00:00"}}, "queued", true, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate page for each case keeps their tasks apart, as they share one database and one
    // scan. Tasks from earlier cases stay in place while later ones run.
    const std::string path = "/case-" + std::to_string(n++);
    const std::string id = add_page("s1", path);
    std::string pending_task;
    int k = 0;
    for (const auto& [status, error, time] : c.tasks) {
      const std::string task = path + "-task-" + std::to_string(k++);
      add_task_url("s1", id, task, status, error, time);
      // No case has more than one queued or running task, so this id is unambiguous. For "older
      // running, newer failed" it is "/case-4-task-0", although task 1 is the newer.
      if (status == "running" || status == "queued") pending_task = task;
    }
    const UrlTableRow row = row_of(id);
    EXPECT_EQ(row.refresh_status, c.status) << c.name;
    // The explicit optional is needed because a plain string and std::nullopt have no common type
    // for the conditional operator.
    EXPECT_EQ(row.refresh_task_id, c.has_task ? std::optional<std::string>(pending_task) : std::nullopt)
        << c.name;
    EXPECT_EQ(row.refresh_error, c.error) << c.name;
  }
}

// A task counts for a page only when both its source scan and its row id match. The two pages
// share a path, so matching by path would be caught as well.
TEST_F(UrlRowTest, TaskRowsOfAnotherScanOrAnotherRowNeverCount) {
  const std::string page = add_page("s1", "/same");
  const std::string other_scan_page = add_page("s2", "/same");
  add_task_url("s2", other_scan_page, "t-other", "running", std::nullopt, "2026-01-01T00:00:00+00:00");
  // A row naming this page's id but another source scan.
  add_task_url("s2", page, "t-cross", "failed", "x", "2026-01-01T00:00:00+00:00");
  // If the scan were ignored, "t-cross" would put "x" into refresh_error here.
  const UrlTableRow row = row_of(page);
  EXPECT_EQ(row.refresh_status, std::nullopt);
  EXPECT_EQ(row.refresh_task_id, std::nullopt);
  EXPECT_EQ(row.refresh_error, std::nullopt);
  // Shows that "t-other" is visible from its own page, so the empty results above are not just
  // down to a task that was never stored.
  EXPECT_EQ(row_of(other_scan_page).refresh_task_id, "t-other");
}

// Follows edge values from the table through the record into JSON, where the null and empty text
// cases must stay distinct.
TEST_F(UrlRowTest, FlagsEmptyTextsAndTheCrawlDepthKey) {
  const std::string one = add_page("s1", "/one",
                                   {{"found_in_sitemap", 1},
                                    {"redirect_loop", 2},
                                    {"indexable", -1},
                                    {"depth", 3},
                                    {"title", ""},
                                    {"h1", Value()},
                                    {"text_to_code_ratio", 0.0},
                                    {"status_code", 200}});
  const UrlTableRow row = row_of(one);
  // A flag is true only for exactly 1. The stored 2 and -1 both read as false, unlike the usual
  // nonzero test.
  EXPECT_TRUE(row.found_in_sitemap);
  EXPECT_FALSE(row.redirect_loop);
  EXPECT_FALSE(row.indexable);
  EXPECT_EQ(row.depth, 3);
  // Empty text is kept as a present value, while SQL null becomes an empty optional; in the JSON
  // these turn into "" and null.
  EXPECT_EQ(row.title, std::optional<std::string>(""));
  EXPECT_EQ(row.h1, std::nullopt);

  std::string text;
  results::serialize_url_table_row(row, text);
  const codecs::Json json = expect_ok(codecs::read_json(text));
  std::vector<std::string> keys;
  // Comparing by position relies on the parsed object iterating in the order of the text. The
  // expected keys are not alphabetical, so a reader that sorted them would fail this check.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 116u);
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(keys[k], kRowKeys[k]);
  EXPECT_EQ(json["crawlDepth"], 3);
  EXPECT_FALSE(json.contains("depth"));
  EXPECT_EQ(json["title"], "");
  EXPECT_TRUE(json["h1"].is_null());
  EXPECT_EQ(json["foundInSitemap"], true);
  EXPECT_EQ(json["redirectLoop"], false);
  EXPECT_EQ(json["indexable"], false);
  EXPECT_TRUE(json["refreshStatus"].is_null());
  // Compact, with the ratio as a number.
  EXPECT_NE(text.find("\"textToCodeRatio\":0.0,"), std::string::npos);
  // The trailing comma in the search text marks the end of the number, so 2000 would not match.
  EXPECT_NE(text.find("\"statusCode\":200,"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Values pair with names by position, so "many" lands in word_count, 5 in id and 2.5 in depth. The
// reader has to look columns up by name, skip "extra", and fall back to an empty value where the
// type is wrong instead of converting or failing.
TEST(ReadUrlRow, ColumnsByNameAndOtherStorageClassesAsEmptyValues) {
  // Columns in another order, one unknown column, wrong storage classes, most columns missing.
  auto names = std::make_shared<const storage::ColumnNames>(
      std::vector<std::string>{"extra", "word_count", "id", "status_code", "title", "text_to_code_ratio",
                               "indexable", "url", "h1", "response_time_ms", "depth"});
  const storage::Row row(
      names, {Value("x"), Value("many"), Value(std::int64_t{5}), Value("200"), Value(std::int64_t{7}),
              Value(std::int64_t{1}), Value(1.0), Value("https://a.test/"), Value("Heading"),
              Value(std::int64_t{12}), Value(2.5)});
  const UrlTableRow record = results::read_url_row(row);
  EXPECT_EQ(record.word_count, 0);
  EXPECT_EQ(record.id, "");
  // The text "200" is not parsed as a number; a nullable field falls back to null, while the plain
  // word_count falls back to 0.
  EXPECT_EQ(record.status_code, std::nullopt);
  EXPECT_EQ(record.title, std::nullopt);
  // The one conversion accepted here: an integer 1 in a real field reads as 1.0.
  EXPECT_EQ(record.text_to_code_ratio, 1.0);
  // The reverse does not hold. A real 1.0 does not set a flag, and the real 2.5 in depth gives 0,
  // not a truncated 2.
  EXPECT_FALSE(record.indexable);
  EXPECT_EQ(record.url, "https://a.test/");
  EXPECT_EQ(record.h1, "Heading");
  EXPECT_EQ(record.response_time_ms, 12);
  EXPECT_EQ(record.depth, 0);
  // These two columns are absent from the row altogether, and plain text fields then read as empty
  // strings.
  EXPECT_EQ(record.render_status, "");
  EXPECT_EQ(record.created_at, "");
}

// JSON has no literal for infinity, so writing the number out would make the whole row
// unparseable. The key is still present with null, which keeps the member count and order intact.
TEST(SerializeUrlTableRow, NonFiniteRatioIsNull) {
  UrlTableRow row;
  row.text_to_code_ratio = std::numeric_limits<double>::infinity();
  std::string text;
  results::serialize_url_table_row(row, text);
  EXPECT_NE(text.find("\"textToCodeRatio\":null,"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
}

}  // namespace
}  // namespace veldcrawl::commands::testing
