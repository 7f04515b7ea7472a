// The evidence workbook of one issue type, read back with openpyxl: sheets and their order, the
// sheet split at the row limit, field columns in byte order, the Object cell, long values on the
// Full values sheets, the field-name limit, the count check and the Russian texts.
#include "commands/reports/evidence.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/formats_test_support.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ReportExportFilters;
using nlohmann::json;
using storage::testing::ScratchFolder;
using namespace testing;

// The scan that the fixture creates and that the tests export. Issues must be stored under the
// same id to be found.
constexpr const char* kScan = "s-1";

// Each test gets its own database on disk with one project, one scan and one page. A test adds
// issues, builds the workbook from the pool and checks what openpyxl reads back, so the checks
// cover cells as a real reader sees them and not the XML behind them.
class EvidenceTest : public ::testing::Test {
 protected:
  // Parents go in before children: the scan names the project, and the URL names the scan.
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    insert_project(pool(), "p-1", "Site");
    insert_scan(pool(), kScan, "p-1", "2026-01-01T00:00:00+00:00");
    insert_url(pool(), "u-1", kScan, "https://site.localhost/a", 1);
  }
  // Valid only once SetUp has filled the optional.
  storage::DatabasePool& pool() { return *pool_; }

  // The evidence is set by a second statement because insert_issue does not take it. Passing no
  // url_id stores an issue without a page. The title "stored title" is a marker: the sheets are
  // expected to show the group's title instead.
  void add_issue(const std::string& id, const std::string& type, const std::string& evidence,
                 std::optional<std::string> url_id = "u-1", const std::string& severity = "warning") {
    insert_issue(pool(), id, kScan, url_id, type, severity, "stored title");
    expect_ok(pool().execute("UPDATE issues SET evidence_json = ? WHERE id = ?", {Value(evidence), Value(id)}));
  }
  // The count has to equal the number of issues of this type that pass the filters, since the
  // builder compares the two and refuses the export when they differ.
  static EvidenceGroup group(const std::string& type, std::int64_t count, const std::string& title = "Group") {
    return EvidenceGroup{type, title, "Appendix 1 — Group.xlsx", 1, count};
  }
  // The sheets as openpyxl reads them: [[name, rows], ...].
  json read(const std::string& bytes) {
    const std::string text = formats::testing::openpyxl_cells(scratch_, bytes);
    EXPECT_FALSE(text.starts_with("ERROR")) << text;
    return json::parse(text)["sheets"];
  }
  // rows_per_sheet lets a test force a sheet split with a handful of issues instead of filling a
  // sheet to its real limit.
  json book(const EvidenceGroup& g, bool russian = false, std::uint64_t rows_per_sheet = kSheetDataRows) {
    auto bytes = build_evidence_workbook(pool(), kScan, {}, g, russian, rows_per_sheet);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed build is
    // recorded above and an empty array goes back to the caller.
    return bytes ? read(*bytes) : json::array();
  }
  static std::vector<std::string> names(const json& sheets) {
    std::vector<std::string> out;
    for (const auto& sheet : sheets) out.push_back(sheet[0]);
    return out;
  }

  // Members are destroyed in reverse order, so the pool declared last closes the database before
  // its folder object goes away. Keep pool_ after folder_.
  ScratchFolder folder_;
  formats::testing::ScratchFolder scratch_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(EvidenceTest, OneIssueGivesTheDescriptionAndNineFixedColumns) {
  add_issue("i-1", "missing_title", "{}");
  // In the returned JSON the indexes read sheet, then 0 for the name or 1 for the rows, then row,
  // then column. So sheets[1][1][0] is the header row of "Evidence 1".
  const json sheets = book(group("missing_title", 1, "Missing title"));
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"Description", "Evidence 1"}));
  // openpyxl pads the one-cell rows to the sheet's width.
  EXPECT_EQ(sheets[0][1], json::parse(R"([["Missing title", null], ["missing_title", null],
      ["The page has no title used by search engines.", null],
      ["Add a unique descriptive title that matches the page content.", null],
      ["scanId", "s-1"], ["Occurrences", "1"]])"));
  EXPECT_EQ(sheets[1][1][0], json::parse(R"(["Issue ID", "URL", "Object", "Severity", "Issue", "Description",
      "Recommendation", "Source line", "Evidence JSON"])"));
  // A known type takes its description and recommendation from the shared texts, not from the
  // stored issue row. Compare the next test, where an unknown type shows the row's own "d" and
  // "r".
  EXPECT_EQ(sheets[1][1][1], json::parse(R"(["i-1", "https://site.localhost/a", "Title", "warning",
      "Missing title", "The page has no title used by search engines.",
      "Add a unique descriptive title that matches the page content.", "", "{}"])"));
}

TEST_F(EvidenceTest, FieldColumnsSortByteWiseAndAnUnknownTypeKeepsTheRowTexts) {
  add_issue("i-1", "custom_rule", R"({"b": 1, "sourceLine": 12})");
  add_issue("i-2", "custom_rule", R"({"a": [1, {"x": null}], "B": true})", std::nullopt);
  add_issue("i-3", "custom_rule", "not json");
  const json sheets = book(group("custom_rule", 3, "Custom"));
  const json& rows = sheets[1][1];
  ASSERT_EQ(rows.size(), 4u);
  // The nine fixed columns are followed by the union of the top-level keys of all issues. Byte
  // order puts "B" (0x42) before "a" (0x61), so a comparison that ignores case would fail here.
  EXPECT_EQ(rows[0], json::parse(R"(["Issue ID", "URL", "Object", "Severity", "Issue", "Description",
      "Recommendation", "Source line", "Evidence JSON", "B", "a", "b", "sourceLine"])"));
  // sourceLine appears twice, in the fixed "Source line" column and in its own field column. The
  // evidence cell keeps the stored text, including the spaces after the colons.
  EXPECT_EQ(rows[1], json::parse(R"(["i-1", "https://site.localhost/a", "Page", "warning", "Custom", "d", "r",
      "12", "{\"b\": 1, \"sourceLine\": 12}", "", "", "1", "12"])"));
  // Nested values become compact JSON in their field column, "[1,{\"x\":null}]", while the
  // evidence cell still shows the stored spacing. Fields this issue lacks are left blank.
  EXPECT_EQ(rows[2], json::parse(R"(["i-2", "", "Page", "warning", "Custom", "d", "r", "",
      "{\"a\": [1, {\"x\": null}], \"B\": true}", "true", "[1,{\"x\":null}]", "", ""])"));
  // Evidence that does not parse must not stop the export. It adds no field columns, and its text
  // is kept as it is in the evidence cell.
  EXPECT_EQ(rows[3][8], "not json");
}

TEST_F(EvidenceTest, TheObjectCellTakesTheFirstPresentKeyElseALabelOfTheType) {
  struct Case {
    std::string type;
    std::string evidence;
    json object;
  };
  // In the second case targetUrl wins over object and src although it stands last in the JSON, so
  // the order is that of the builder's key list. The remaining cases have none of the keys, or
  // hold an array instead of an object, and get a label chosen by the type.
  const std::vector<Case> cases{
      {"broken_link", R"({"href": null, "src": "a.js"})", ""},
      {"broken_link", R"({"object": "o", "src": "a.js", "targetUrl": "t"})", "t"},
      {"image_missing_alt", "{}", "Image"},
      {"duplicate_meta_description", "[]", "Meta description"},
      {"missing_h1", "{}", "H1"},
      {"canonical_missing", "{}", "Canonical"},
      {"duplicate_title", "{}", "Title"},
      {"slow_page", "{}", "Page"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The suffix gives each case a type of its own, so the group's count of 1 stays right as
    // issues pile up. It also shows that the label is found by part of the name, since
    // "image_missing_alt_2" is not an exact known type.
    const std::string type = cases[i].type + "_" + std::to_string(i);
    add_issue("i-" + std::to_string(i), type, cases[i].evidence);
    const json sheets = book(group(type, 1));
    EXPECT_EQ(sheets[1][1][1][2], cases[i].object) << type;
  }
}

TEST_F(EvidenceTest, TheRowLimitStartsTheNextSheetWithItsHeader) {
  // Seven issues at three per sheet give 3, 3 and 1. The limit counts data rows only, so a full
  // sheet has four rows with its header and the last one has two.
  for (int i = 1; i <= 7; ++i) add_issue("i-" + std::to_string(i), "missing_h1", "{}");
  const json sheets = book(group("missing_h1", 7), false, 3);
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"Description", "Evidence 1", "Evidence 2", "Evidence 3"}));
  EXPECT_EQ(sheets[1][1].size(), 4u);
  EXPECT_EQ(sheets[1][1][3][0], "i-3");
  EXPECT_EQ(sheets[2][1][0][0], "Issue ID");
  EXPECT_EQ(sheets[2][1][1][0], "i-4");
  EXPECT_EQ(sheets[3][1].size(), 2u);
  EXPECT_EQ(sheets[3][1][1][0], "i-7");
}

TEST_F(EvidenceTest, PagesOfFiveHundredAreReadByKeyInIdOrder) {
  // A single transaction spares 1,203 separate commits.
  auto transaction = expect_ok(pool().begin());
  for (int i = 0; i < 1203; ++i) {
    char id[32];
    // 7919 and 1203 share no factor, so the products modulo 1203 hit each number from 0 to 1202
    // once, in scrambled order: 0, 701, 199 and so on. Insertion order therefore cannot pass for
    // id order. The zero padding makes text order equal numeric order.
    std::snprintf(id, sizeof id, "i-%05d", (i * 7919) % 1203);
    insert_issue(transaction, id, kScan, "u-1", "missing_h1", "notice");
  }
  expect_ok(transaction.commit());
  // 1,203 issues need pages of 500, 500 and 203. A row lost or repeated where two pages meet would
  // shift the ids after it or change the row count.
  const json sheets = book(group("missing_h1", 1203));
  const json& rows = sheets[1][1];
  ASSERT_EQ(rows.size(), 1204u);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    char id[32];
    // Row 0 is the header, so data row r holds id r - 1.
    std::snprintf(id, sizeof id, "i-%05zu", r - 1);
    ASSERT_EQ(rows[r][0], id);
  }
}

TEST_F(EvidenceTest, LongValuesGoWholeInPartsOnTheFullValuesSheets) {
  // 32,767 units is not long, in one- or two-unit characters.
  add_issue("i-1", "missing_h1", R"({"v": ")" + std::string(32767 - 9, 'x') + R"("})");
  std::string emoji;
  // This character takes four bytes in UTF-8 but two UTF-16 units. 16,383 of them plus one "y"
  // make 2 * 16,383 + 1 = 32,767 units, the longest text an Excel cell holds.
  for (int i = 0; i < 16383; ++i) emoji += "\xF0\x9F\x98\x80";
  expect_ok(pool().execute("UPDATE issues SET description = ? WHERE id = 'i-1'", {Value(emoji + "y")}));
  EXPECT_EQ(utf16_length(emoji + "y"), 32767u);
  json sheets = book(group("missing_h1", 1));
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"Description", "Evidence 1"}));
  // Six rows means the note about long values is missing, as it should be while nothing has been
  // moved out.
  EXPECT_EQ(sheets[0][1].size(), 6u);

  // 40,000 characters of evidence JSON: parts of 16,000, 16,000 and 8,000.
  const std::string evidence = R"({"v": ")" + std::string(40000 - 9, 'z') + R"("})";
  // Guards the arithmetic above: the JSON around the value takes 9 characters, so 39,991 letters
  // give exactly 40,000.
  ASSERT_EQ(evidence.size(), 40000u);
  add_issue("i-2", "missing_h1", evidence, std::nullopt);
  sheets = book(group("missing_h1", 2));
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"Description", "Evidence 1", "Full values 1"}));
  // The note is the seventh row of the description sheet and appears only once some value was too
  // long.
  EXPECT_EQ(sheets[0][1][6][0], "Long values are preserved in chunks in the Full values sheets, linked by issue ID.");
  const json& parts = sheets[2][1];
  // One header and three parts. The field "v" is itself over the limit, yet it gets no parts of
  // its own, because the evidence JSON already holds it whole.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], json::parse(R"(["ID", "Field", "Part", "Value"])"));
  std::string joined;
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(parts[p][0], "i-2");
    EXPECT_EQ(parts[p][1], "evidence_json");
    EXPECT_EQ(parts[p][2], std::to_string(p));
    joined += parts[p][3].get<std::string>();
  }
  EXPECT_EQ(parts[1][3].get<std::string>().size(), 16000u);
  EXPECT_EQ(parts[3][3].get<std::string>().size(), 8000u);
  // Joining the parts in order must give back the stored text exactly, with nothing lost or
  // doubled at the cuts.
  EXPECT_EQ(joined, evidence);

  // 32,768 units of two-unit characters: parts never split a character.
  expect_ok(pool().execute("UPDATE issues SET description = ? WHERE id = 'i-1'", {Value(emoji + "\xF0\x9F\x98\x80")}));
  sheets = book(group("missing_h1", 2));
  const json& more = sheets[2][1];
  // The description is now 16,384 characters or 32,768 units, one over the limit, and adds two
  // parts: header + 2 + 3 = 6 rows. The parts of i-1 come before those of i-2.
  ASSERT_EQ(more.size(), 6u);
  EXPECT_EQ(more[1][1], "description");
  // A part is measured in characters: 16,000 of them are 64,000 bytes here, and the second part
  // holds the remaining 384.
  EXPECT_EQ(more[1][3].get<std::string>(), emoji.substr(0, 16000 * 4));
  EXPECT_EQ(more[2][3].get<std::string>(), emoji.substr(16000 * 4) + "\xF0\x9F\x98\x80");
}

TEST_F(EvidenceTest, SixteenThousandFieldsAreTheMost) {
  // Builds an object with keys numbered from a given start, so that two issues can be given keys
  // that do not overlap.
  auto evidence = [](int from, int count) {
    json object = json::object();
    for (int i = from; i < from + count; ++i) object["k" + std::to_string(i)] = i;
    return object.dump();
  };
  // The limit applies to the union of keys over the whole group, not to one issue: 8,000 + 8,000
  // gives exactly 16,000 and passes. With the nine fixed columns that is 16,009, still below
  // Excel's 16,384 columns.
  add_issue("i-1", "wide", evidence(0, 8000));
  add_issue("i-2", "wide", evidence(8000, 8000));
  auto accepted = build_evidence_workbook(pool(), kScan, {}, group("wide", 2), false);
  ASSERT_TRUE(accepted) << accepted.error();
  // A single new key, k16000, is the 16,001st field and must refuse the whole workbook rather than
  // drop a column.
  add_issue("i-3", "wide", evidence(16000, 1));
  auto refused = build_evidence_workbook(pool(), kScan, {}, group("wide", 3), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too many evidence fields for Excel");
}

TEST_F(EvidenceTest, ACountThatChangedSinceTheGroupingFails) {
  add_issue("i-1", "missing_h1", "{}");
  add_issue("i-2", "missing_h1", "{}");
  // Two issues are stored, so 1 stands for an issue that arrived after the grouping and 3 for one
  // that disappeared. Both directions must fail.
  for (const std::int64_t count : {1, 3}) {
    auto bytes = build_evidence_workbook(pool(), kScan, {}, group("missing_h1", count), false);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "Scan changed during evidence export; retry after crawl completion");
  }
}

TEST_F(EvidenceTest, FiltersNarrowTheIssuesThroughTheirPage) {
  insert_url(pool(), "u-404", kScan, "https://site.localhost/gone", 1, "status_code = 404");
  // i-1 has the right severity but the wrong page, and i-3 the right page but the wrong severity.
  // Only i-2 meets both filters, which is why the group's count below is 1.
  add_issue("i-1", "missing_h1", "{}", "u-1", "critical");
  add_issue("i-2", "missing_h1", "{}", "u-404", "critical");
  add_issue("i-3", "missing_h1", "{}", "u-404", "notice");
  ReportExportFilters filters;
  filters.url_status_group = "errors";
  filters.issue_severity = "critical";
  // The clause uses the aliases i and u, so a query using it must join the pages under those names
  // and bind the scan id to the placeholder. A page with no status counts as an error as well.
  EXPECT_EQ(issue_filter_clause(filters),
            "WHERE i.scan_id = ? AND i.severity = 'critical' AND (u.status_code >= 400 OR u.status_code IS NULL)");
  auto bytes = build_evidence_workbook(pool(), kScan, filters, group("missing_h1", 1), false);
  ASSERT_TRUE(bytes) << bytes.error();
  const json sheets = read(*bytes);
  ASSERT_EQ(sheets[1][1].size(), 2u);
  EXPECT_EQ(sheets[1][1][1][0], "i-2");
}

TEST_F(EvidenceTest, RussianSheetsHeadersLabelsAndSeverities) {
  add_issue("i-1", "image_missing_alt", "{}", "u-1", "critical");
  add_issue("i-2", "image_missing_alt", R"({"v": ")" + std::string(33000, 'q') + R"("})", "u-1", "odd");
  // With one row per sheet the two issues take two evidence sheets. The second evidence text is
  // 33,000 + 9 characters, which makes three parts of 16,000, 16,000 and 1,009. The limit holds
  // for the Full values sheets too, hence three of those.
  const json sheets = book(group("image_missing_alt", 2, "Нет alt"), true, 1);
  EXPECT_EQ(names(sheets), (std::vector<std::string>{"Описание", "Доказательства 1", "Доказательства 2",
                                                     "Полные значения 1", "Полные значения 2",
                                                     "Полные значения 3"}));
  EXPECT_EQ(sheets[0][1][4], json::parse(R"(["scanId", "s-1"])"));
  EXPECT_EQ(sheets[0][1][5], json::parse(R"(["Найдено случаев", "2"])"));
  EXPECT_EQ(sheets[0][1][6][0],
            "Длинные значения полностью сохранены частями на листах «Полные значения». Связь по ID проблемы.");
  // "v" exists only in the second issue but already heads the first sheet, so the field names must
  // be collected from all issues before any row is written.
  EXPECT_EQ(sheets[1][1][0], json::parse(R"(["ID проблемы", "URL", "Объект", "Серьёзность", "Проблема",
      "Описание", "Рекомендация", "Строка исходного кода", "Доказательства JSON", "v"])"));
  EXPECT_EQ(sheets[1][1][1][2], "Изображение");
  EXPECT_EQ(sheets[1][1][1][3], "Критично");
  // A severity with no Russian label is shown as stored.
  EXPECT_EQ(sheets[2][1][1][3], "odd");
  EXPECT_EQ(sheets[3][1][0], json::parse(R"(["ID", "Поле", "Часть", "Значение"])"));
  EXPECT_EQ(sheets[3][1][1][1], "evidence_json");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
