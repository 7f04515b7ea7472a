// The export run's data tables: column selection, the three encodings in their buffered forms,
// and the streamed files of a scan held against the buffered forms of the same rows.
#include "commands/reports/data_export.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/reports/constructor.hpp"
#include "commands/reports/counts.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/results/url_export_columns.hpp"
#include "formats/formats_test_support.hpp"
#include "formats/xlsx.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;
using codecs::ExportRequest;
using formats::CsvRows;
using storage::testing::ScratchFolder;
using namespace testing;

// Columns are matched by exact header text and come out in the order asked for. A row shorter than
// the header is padded for the columns picked: {"warning"} has no URL cell, so picking URL and
// Severity turns it into {"", "warning"}.
TEST(DatasetColumnSelection, PicksReordersAndRefuses) {
  const CsvRows table = {{"Severity", "Title", "URL"}, {"critical", "T1", "u1"}, {"warning"}};
  // With no keys the table comes back as it went in, so the one-cell row keeps its single cell and
  // is not padded.
  EXPECT_EQ(validate_export_dataset_columns(table, {}).value(), table);
  EXPECT_EQ(validate_export_dataset_columns(table, std::vector<std::string>{"URL", "Severity"}).value(),
            (CsvRows{{"URL", "Severity"}, {"u1", "critical"}, {"", "warning"}}));
  // A column asked for twice is written twice; the selection does not drop duplicates.
  EXPECT_EQ(validate_export_dataset_columns(table, std::vector<std::string>{"Title", "Title"}).value(),
            (CsvRows{{"Title", "Title"}, {"T1", "T1"}, {"", ""}}));
  // The match is case-sensitive: Title is found and title is not, and the error names the key that
  // failed.
  EXPECT_EQ(validate_export_dataset_columns(table, std::vector<std::string>{"Title", "title"}).error(),
            "Колонка title отсутствует в наборе");
  EXPECT_EQ(validate_export_dataset_columns(table, std::vector<std::string>{"X Y"}).error(),
            "Колонка X Y отсутствует в наборе");
  // An empty table has no header to look a key up in, so asking for a column is an error. Without
  // keys the same table passes through as an empty result.
  EXPECT_EQ(validate_export_dataset_columns({}, std::vector<std::string>{"Title"}).error(),
            "Пустой набор экспорта");
  EXPECT_TRUE(validate_export_dataset_columns({}, {}).value().empty());
}

// One row for each rule of a cell: a leading = or @ gets an apostrophe, -5 is left as a number, a
// comma, quote or line break puts the cell in quotes, and inner quotes are doubled. The one-cell
// row gets no trailing comma.
TEST(DataExportEncodings, CsvGuardsEachCellOnceAndQuotes) {
  const CsvRows rows = {
      {"Severity", "Title"}, {"critical", "=1+1"}, {"-5", "a,b"}, {"@x", "say \"hi\"\nthere"}, {"short"}};
  EXPECT_EQ(build_csv_from_rows(rows),
            "\xEF\xBB\xBF"
            "Severity,Title\n"
            "critical,'=1+1\n"
            "-5,\"a,b\"\n"
            "'@x,\"say \"\"hi\"\"\nthere\"\n"
            "short\n");
  // A table without even a header row still yields the three bytes of the UTF-8 byte order mark.
  EXPECT_EQ(build_csv_from_rows({}), "\xEF\xBB\xBF");
  // Read back, the cells are the raw ones.
  EXPECT_EQ(formats::parse_csv_text(build_csv_from_rows(rows), formats::CsvGuard::strip), rows);
}

TEST(DataExportEncodings, JsonObjectsAreSortedStringsWithTheLaterDuplicate) {
  EXPECT_EQ(rows_to_json_objects({}).dump(), "[]");
  // The first row only supplies keys, so a table with nothing below it gives no objects.
  EXPECT_EQ(rows_to_json_objects(CsvRows{{"b", "a"}}).dump(), "[]");
  // Cells are assigned from left to right and a later column of the same name overwrites. In the
  // first row b becomes 1 and then 3, and "extra" is dropped because it has no header. In the
  // second, b is first "only" and then "", as the third cell is absent.
  EXPECT_EQ(rows_to_json_objects(CsvRows{{"b", "a", "b"}, {"1", "2", "3", "extra"}, {"only"}}).dump(),
            R"([{"a":"2","b":"3"},{"a":"","b":""}])");
  // Keys sort by bytes rather than alphabetically: Z (0x5A) comes before a (0x61), and the
  // Cyrillic letter starts with a byte above both.
  EXPECT_EQ(rows_to_json_objects(CsvRows{{"Zeta", "alpha", "Б"}, {"1", "2", "3"}}).dump(),
            R"([{"Zeta":"1","alpha":"2","Б":"3"}])");
  // Filters that are not set are written as null instead of being left out, so the object has the
  // same three keys in either case.
  EXPECT_EQ(serialize_report_export_filters({}).dump(),
            R"({"indexability":null,"issueSeverity":null,"urlStatusGroup":null})");
  // The initializer goes status group, indexability, severity, while the output is sorted by key.
  // The value "all" is written as given and not turned into null.
  EXPECT_EQ(serialize_report_export_filters({"errors", std::nullopt, "all"}).dump(),
            R"({"indexability":null,"issueSeverity":"all","urlStatusGroup":"errors"})");
  EXPECT_EQ(export_schema_marker().dump(), R"("veldcrawl-export-v1")");
}

TEST(DataExportEncodings, TheJsonDocumentIsIndentedWithoutAFinalBreak) {
  // Of this scan the document carries the id, status, project name and start URL. The three zeros
  // appear nowhere in the expected text. The quotes in the name test the escaping.
  const ReportScan scan{"s-1", "completed", 0, 0, 0, "Site \"A\"", "https://site.localhost"};
  // Severity comes second in the header but first in the expected object, since keys are sorted.
  // The redirects table has a header and no rows, which must give an empty array and not a missing
  // member.
  const DatasetTable tables[] = {{"issues", {{"Title", "Severity"}, {"T\n1", "critical"}}},
                                 {"redirects", {{"Loop"}}}};
  // The whole text is compared, so key order, the two-space indent and the lack of a final line
  // break are all fixed. The time is copied unchanged, with its half second and offset.
  EXPECT_EQ(build_json_export_document(tables, {}, scan, "2026-05-01T10:00:00.5+00:00"),
            "{\n"
            "  \"data\": {\n"
            "    \"issues\": [\n"
            "      {\n"
            "        \"Severity\": \"critical\",\n"
            "        \"Title\": \"T\\n1\"\n"
            "      }\n"
            "    ],\n"
            "    \"redirects\": []\n"
            "  },\n"
            "  \"filters\": {\n"
            "    \"indexability\": null,\n"
            "    \"issueSeverity\": null,\n"
            "    \"urlStatusGroup\": null\n"
            "  },\n"
            "  \"generatedAt\": \"2026-05-01T10:00:00.5+00:00\",\n"
            "  \"project\": {\n"
            "    \"name\": \"Site \\\"A\\\"\",\n"
            "    \"startUrl\": \"https://site.localhost\"\n"
            "  },\n"
            "  \"scan\": {\n"
            "    \"id\": \"s-1\",\n"
            "    \"status\": \"completed\"\n"
            "  },\n"
            "  \"schema\": \"veldcrawl-export-v1\"\n"
            "}");
}

// The sheets of a workbook read by openpyxl, by name in workbook order.
nlohmann::ordered_json sheets_by_name(const std::string& cells) {
  // An ordered object keeps the order of insertion, which is what lets a caller check the order of
  // sheets; a plain json object would sort the names.
  nlohmann::ordered_json sheets = nlohmann::ordered_json::object();
  // The parsed value needs a name of its own: the loop refers into it, and a temporary indexed in
  // the loop header would be gone before the first pass.
  const auto read = nlohmann::ordered_json::parse(cells);
  // Each entry is a pair of sheet name and rows. A repeated name would replace the earlier sheet,
  // so the size of the result counts distinct names.
  for (const auto& sheet : read["sheets"]) sheets[sheet[0].get<std::string>()] = sheet[1];
  return sheets;
}

// Each test gets a fresh database with one scan of three URLs and three issues. The tests run an
// export through streamed() and compare it with the same rows taken through buffered_rows(), so
// both paths must agree on order, filters and cells.
class DataExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    auto& db = *pool_;
    // Rows go in from parent to child: the scan names the project, the URLs name the scan, and the
    // issues name a URL or none.
    insert_project(db, "p-1", "My Site");
    insert_scan(db, "s-1", "p-1", "2026-02-01T00:00:00+00:00");
    // The titles are chosen for trouble: one reads as a formula, one holds a comma and quotes, one
    // is not ASCII.
    insert_url(db, "u-home", "s-1", "https://site.localhost/", 0, "title = '=1+1', indexable = 1");
    insert_url(db, "u-a", "s-1", "https://site.localhost/a", 1, "title = 'A, \"quoted\"', status_code = 404");
    insert_url(db, "u-b", "s-1", "https://site.localhost/b", 2, "title = 'Б', status_code = 200");
    insert_issue(db, "i-1", "s-1", "u-home", "title_formula", "critical", "=HYPERLINK(\"x\")");
    insert_issue(db, "i-2", "s-1", "u-a", "broken_page", "warning", "Broken, page");
    // An issue of the scan as a whole has no URL, which shows how URL filters treat rows that have
    // no page.
    insert_issue(db, "i-3", "s-1", std::nullopt, "sitemap_missing", "notice", "No sitemap");
    // Read after the inserts, because the scan row has to exist. With no scan id given, s-1 is the
    // single candidate of this project.
    scan_ = load_report_scan(db, "p-1", std::nullopt).value();
  }

  // Columns, filters and locale stay at their defaults, so a test sets just what it is about.
  ExportRequest request(ExportFormat format, ExportDataset dataset) {
    ExportRequest r;
    r.project_id = "p-1";
    r.format = format;
    r.resources = {dataset};
    return r;
  }

  // Calls value() on the result, so a test that expects an error must call write_data_export
  // itself. The generation time is fixed, which lets the JSON form be compared as a whole string.
  std::string streamed(const ExportRequest& r, std::uint64_t max_rows = formats::kXlsxMaxRows,
                       std::int64_t* rows = nullptr) {
    formats::StringSink sink;
    const std::int64_t count =
        write_data_export(*pool_, r, scan_, sink, {"2026-05-01T00:00:00+00:00", max_rows}).value();
    if (rows) *rows = count;
    return sink.take();
  }

  // The rows the tabular builders give for a dataset, read back raw and cut to `keys`.
  CsvRows buffered_rows(Dataset dataset, const codecs::ReportExportFilters& filters,
                        const std::vector<std::string>& keys) {
    // The dataset CSV already carries the formula guard. Stripping it gives back the raw cells
    // that the JSON and workbook forms need and that build_csv_from_rows guards again, once.
    const CsvTable table = build_dataset_csv(*pool_, dataset, "p-1", std::nullopt, filters).value();
    return validate_export_dataset_columns(formats::parse_csv_text(table.bytes, formats::CsvGuard::strip),
                                           keys)
        .value();
  }

  // Declared before the pool, so it is destroyed after it: the database is closed before its
  // folder goes away.
  ScratchFolder folder_;
  formats::testing::ScratchFolder books_;
  std::optional<storage::DatabasePool> pool_;
  ReportScan scan_;
};

TEST_F(DataExportTest, IssuesCsvWithChosenColumnsEqualsTheBufferedForm) {
  ExportRequest r = request(ExportFormat::csv, ExportDataset::issues);
  // Choices are keyed by dataset name, and for issues the entries are the printed headers.
  r.columns["issues"] = {"Severity", "Title"};
  std::int64_t rows = 0;
  const std::string csv = streamed(r, formats::kXlsxMaxRows, &rows);
  // The count is of data rows; the header is not in it.
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(csv, build_csv_from_rows(buffered_rows(Dataset::issues, {}, {"Severity", "Title"})));
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // The mark takes bytes 0 to 2. "Severity,Title" and its line feed are 8 + 1 + 5 + 1 = 15 bytes.
  EXPECT_EQ(csv.substr(3, 15), "Severity,Title\n");
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  EXPECT_EQ(csv.back(), '\n');
  // The stored formula is guarded exactly once.
  EXPECT_NE(csv.find("critical,\"'=HYPERLINK(\"\"x\"\")\"\n"), std::string::npos) << csv;

  r.columns["issues"] = {"Title", "Title"};
  // Read without stripping, so both copies of a column must also carry the same guard.
  const CsvRows twice = formats::parse_csv_text(streamed(r));
  ASSERT_EQ(twice.size(), 4u);
  EXPECT_EQ(twice[0], (std::vector<std::string>{"Title", "Title"}));
  for (const auto& row : twice) EXPECT_EQ(row[0], row[1]);

  r.columns["issues"] = {"Title", "Nope"};
  formats::StringSink sink;
  // Called directly to reach the error, which has the same wording as the buffered column
  // selection.
  EXPECT_EQ(write_data_export(*pool_, r, scan_, sink, {"t", formats::kXlsxMaxRows}).error(),
            "Колонка Nope отсутствует в наборе");
}

TEST_F(DataExportTest, TablesWithoutAColumnEntryCarryEveryColumnAndHonourFilters) {
  ExportRequest r = request(ExportFormat::csv, ExportDataset::issues);
  // This keeps the issue of the 404 page and the one without a URL; the issue of the home page
  // drops out.
  r.filters.url_status_group = "errors";
  const std::string csv = streamed(r);
  EXPECT_EQ(csv, build_csv_from_rows(buffered_rows(Dataset::issues, r.filters, {})));
  const CsvRows rows = formats::parse_csv_text(csv);
  ASSERT_EQ(rows.size(), 3u);  // the 404 page's issue and the scan issue
  EXPECT_EQ(rows[0].size(), 12u);
  EXPECT_EQ(rows[0][0], "Priority score");

}

TEST_F(DataExportTest, TheUrlTableHoldsTheUrlRowsTheFiltersKeep) {
  // A document the crawl fetched is a URL row of the scan like a page.
  insert_url(*pool_, "u-pdf", "s-1", "https://site.localhost/price.pdf", 1,
             "status_code = 410, content_type = 'application/pdf'");
  // Without this change no row would match the nonIndexable case below.
  expect_ok(pool_->execute("UPDATE urls SET indexable = 0 WHERE id = 'u-b'"));
  struct Case {
    std::optional<std::string> status_group;
    std::optional<std::string> indexability;
    std::vector<std::string> urls;
  };
  // The order does not follow crawl depth: /b at depth 2 comes before /price.pdf at depth 1. Both
  // 404 and 410 count as errors, and fetchErrors is empty because each of the four rows has a
  // status.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       {"https://site.localhost/", "https://site.localhost/a", "https://site.localhost/b",
        "https://site.localhost/price.pdf"}},
      {"errors", std::nullopt, {"https://site.localhost/a", "https://site.localhost/price.pdf"}},
      {"success", std::nullopt, {"https://site.localhost/", "https://site.localhost/b"}},
      {"success", "indexable", {"https://site.localhost/"}},
      {std::nullopt, "nonIndexable", {"https://site.localhost/b"}},
      {"fetchErrors", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const std::string label = c.status_group.value_or("-") + "/" + c.indexability.value_or("-");
    ExportRequest r = request(ExportFormat::csv, ExportDataset::urls);
    r.columns["urls"] = {"url"};
    r.filters.url_status_group = c.status_group;
    r.filters.indexability = c.indexability;
    std::int64_t count = 0;
    const CsvRows rows = formats::parse_csv_text(streamed(r, formats::kXlsxMaxRows, &count));
    std::vector<std::string> urls;
    // Starts at 1 to skip the header. A filter that matches nothing leaves the header alone, and
    // the list stays empty.
    for (std::size_t k = 1; k < rows.size(); ++k) urls.push_back(rows[k].at(0));
    EXPECT_EQ(urls, c.urls) << label;
    EXPECT_EQ(count, static_cast<std::int64_t>(c.urls.size())) << label;
    // The separate count must use the same conditions as the writer, or a total taken from it
    // would not match the rows written.
    EXPECT_EQ(count, count_urls_for_export(*pool_, "s-1", r.filters).value()) << label;
    // The URL table export of the same filters writes the same rows.
    EXPECT_EQ(count, build_urls_csv(*pool_, "p-1", std::nullopt, r.filters).value().row_count) << label;
  }
}

TEST_F(DataExportTest, UrlTablesLabelAndGuardByFormat) {
  ExportRequest r = request(ExportFormat::csv, ExportDataset::urls);
  // URL columns are chosen by field name, not by the printed header as in the issue table.
  r.columns["urls"] = {"url", "title", "crawl_depth"};
  r.locale = "ru";
  // No strip here, so the apostrophe that guards the formula title stays visible in the cells
  // below.
  const CsvRows csv = formats::parse_csv_text(streamed(r));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"URL", "Title", "Глубина обхода"}));
  EXPECT_EQ(csv[1], (std::vector<std::string>{"https://site.localhost/", "'=1+1", "0"}));
  EXPECT_EQ(csv[2][1], "A, \"quoted\"");

  r.locale = "en";
  EXPECT_EQ(formats::parse_csv_text(streamed(r))[0][2], results::url_export_column_header("crawl_depth"));

  // JSON keeps the English headers whatever the locale, and raw cells.
  r.locale = "ru";
  r.format = ExportFormat::json;
  const auto document = nlohmann::ordered_json::parse(streamed(r));
  ASSERT_EQ(document["data"]["urls"].size(), 3u);
  const auto& home = document["data"]["urls"][0];
  // Numbers are written as JSON strings, here the depth 0.
  EXPECT_EQ(home[results::url_export_column_header("crawl_depth")], "0");
  EXPECT_EQ(home[results::url_export_column_header("title")], "=1+1");
  EXPECT_FALSE(home.contains("Глубина обхода"));

  // Without chosen columns the URL export's defaults.
  ExportRequest defaults = request(ExportFormat::csv, ExportDataset::urls);
  // No entry for urls in the column map selects the default list, not the full set of columns.
  const CsvRows all = formats::parse_csv_text(streamed(defaults));
  ASSERT_EQ(all[0].size(), results::url_export_default_columns().size());
  EXPECT_EQ(all[0].size(), 30u);
  defaults.locale = "ru-RU";
  const CsvRows labelled = formats::parse_csv_text(streamed(defaults));
  // Each label is compared with the resolver's answer for the default column at the same position,
  // so a change of order fails as well as a wrong label.
  for (std::size_t i = 0; i < labelled[0].size(); ++i)
    EXPECT_EQ(labelled[0][i],
              resolve_export_columns(ExportDataset::urls, results::url_export_default_columns()[i],
                                     defaults.locale))
        << i;
}

TEST_F(DataExportTest, StreamedJsonEqualsTheBufferedDocument) {
  // The request and the table builder name a dataset with two different enums; a case has to give
  // the matching pair. Empty keys stand for all columns.
  struct Case {
    ExportDataset dataset;
    Dataset table;
    std::vector<std::string> keys;
  };
  const Case cases[] = {{ExportDataset::issues, Dataset::issues, {"Title", "Severity", "URL"}},
                        {ExportDataset::issues, Dataset::issues, {}},
                        {ExportDataset::redirects, Dataset::redirects, {}},
                        {ExportDataset::resources, Dataset::resources, {"Source URL"}}};
  for (const Case& c : cases) {
    ExportRequest r = request(ExportFormat::json, c.dataset);
    // With no keys the map gets no entry at all, which is the request's way of asking for every
    // column.
    if (!c.keys.empty()) r.columns[std::string(dataset_name(c.table))] = c.keys;
    // For issues this drops the notice. The same filter object goes to the builder, the buffered
    // document and the request, so all three must agree.
    r.filters.issue_severity = "criticalWarning";
    const DatasetTable table{std::string(dataset_name(c.table)), buffered_rows(c.table, r.filters, c.keys)};
    const std::string json = streamed(r);
    EXPECT_EQ(json, build_json_export_document({&table, 1}, r.filters, scan_, "2026-05-01T00:00:00+00:00"))
        << dataset_name(c.table);
    const auto document = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(document["filters"].dump(),
              R"({"indexability":null,"issueSeverity":"criticalWarning","urlStatusGroup":null})");
    EXPECT_EQ(document["project"].dump(), R"({"name":"My Site","startUrl":"https://site.localhost"})");
    EXPECT_EQ(document["scan"].dump(), R"({"id":"s-1","status":"completed"})");
  }
  // An empty table is an empty array.
  ExportRequest redirects = request(ExportFormat::json, ExportDataset::redirects);
  EXPECT_EQ(nlohmann::ordered_json::parse(streamed(redirects))["data"].dump(), R"({"redirects":[]})");
}

TEST_F(DataExportTest, WorkbookSheetsSplitWithTheirHeaderAndEqualTheBufferedBook) {
  ExportRequest r = request(ExportFormat::xlsx, ExportDataset::issues);
  r.columns["issues"] = {"Severity", "Title"};
  const DatasetTable table{"issues", buffered_rows(Dataset::issues, {}, {"Severity", "Title"})};
  // The limit includes the header row that is repeated on each sheet. Three issues at a limit of 3
  // split into 2 + 1 on two sheets, at 2 into 1 + 1 + 1 on three, and at the full limit they fit
  // on one.
  for (const std::uint64_t max_rows : {formats::kXlsxMaxRows, std::uint64_t{3}, std::uint64_t{2}}) {
    const std::string book = streamed(r, max_rows);
    EXPECT_TRUE(formats::testing::unzip_tests_ok(books_, book));
    const std::string cells = formats::testing::openpyxl_cells(books_, book);
    // The books are compared as openpyxl reads them, by sheets and cells, and not by their zip
    // bytes.
    EXPECT_EQ(cells,
              formats::testing::openpyxl_cells(books_, build_data_workbook({&table, 1}, max_rows).value()));
    const auto sheets = sheets_by_name(cells);
    if (max_rows == 3) {
      std::vector<std::string> names;
      for (const auto& [name, rows] : sheets.items()) names.push_back(name);
      EXPECT_EQ(names, (std::vector<std::string>{"issues", "issues 2"}));
      // The header and two issues fill the first sheet to its limit of 3.
      EXPECT_EQ(sheets["issues"].size(), 3u);
      EXPECT_EQ(sheets["issues 2"].dump(), R"([["Severity","Title"],["notice","No sitemap"]])");
      // A workbook cell is never a formula: the text stays raw.
      EXPECT_EQ(sheets["issues"][1][1], "=HYPERLINK(\"x\")");
    } else if (max_rows == 2) {
      EXPECT_EQ(sheets.size(), 3u);
      EXPECT_TRUE(sheets.contains("issues 3"));
    } else {
      EXPECT_EQ(sheets.size(), 1u);
      EXPECT_EQ(sheets["issues"].size(), 4u);
    }
  }
  ExportRequest redirects = request(ExportFormat::xlsx, ExportDataset::redirects);
  const auto sheets = sheets_by_name(formats::testing::openpyxl_cells(books_, streamed(redirects)));
  // A table without rows still gets its sheet, and that sheet still has the header.
  EXPECT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets["redirects"][0][0], "Source URL");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
