// The appendix: dataset sheets for the report's language, the Summary sheet, bundle entries.
#include "commands/reports/appendix.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::commands::reports {
namespace {

using formats::CsvRows;

// Checks how report datasets become appendix sheets, how the Summary sheet is built, and how
// entries go into a zip bundle. One builder supplies a sample document in the requested language,
// and tests pass it to the dataset and summary functions or alter their own copy. CSV results are
// either parsed back into rows or compared byte for byte where the output dialect matters. The zip
// test writes to memory, finishes the archive, then reads it back.
ReportDocument document(std::string language) {
  ReportDocument doc;
  doc.language = std::move(language);
  doc.project_name = "Site";
  doc.start_url = "https://site.localhost/";
  doc.scan_id = "s-1";
  doc.health_score = -3;
  doc.kpis = {{"Pages", "n", 120}, {"Errors", "n", 4}};
  ReportDocumentIssue first;
  first.issue_type = "missing_title";
  first.severity = "critical";
  first.severity_label = "Критично";
  first.title = "Нет title";
  first.description = "Описание";
  first.recommendation = "Добавьте title";
  first.priority_label = "Срочно";
  // The copy keeps the same issue_type, so two issues compete for one CSV row. The expected texts
  // come from the first, and "ignored" must never reach a sheet.
  ReportDocumentIssue second = first;
  second.severity_label = "second";
  second.title = "ignored";
  doc.issues = {first, second};
  return doc;
}

TEST(AppendixDatasetSheet, TranslatesHeadersOnlyInARussianReport) {
  const std::string csv = "\xEF\xBB\xBFStatus,status,Title,Hop URL,Indexability status\n200,x,t,h,i\n";
  const CsvRows ru = formats::parse_csv_text(build_dataset_sheet(csv, true, nullptr));
  // Header matching is case-sensitive: "Status" is translated but "status" is not. "Title" also
  // stays as it is.
  EXPECT_EQ(ru[0], (std::vector<std::string>{"HTTP-статус", "status", "Title", "URL шага",
                                             "Статус индексируемости"}));
  EXPECT_EQ(ru[1], (std::vector<std::string>{"200", "x", "t", "h", "i"}));
  // The input already has the byte order mark and LF line ends, so without translation it comes
  // back byte for byte.
  EXPECT_EQ(build_dataset_sheet(csv, false, nullptr), csv);
}

TEST(AppendixDatasetSheet, GivesIssueRowsTheReportsTextsInEitherLanguage) {
  const std::string csv =
      "Priority,Severity,Issue type,Title,Description,Recommendation\n"
      "high,warning,missing_title,Missing title,d,r\n"
      "low,notice,other_type,Other,d2,r2\n"
      "short\n";
  const ReportDocument english = document("en");
  const ReportDocument russian = document("ru");
  const CsvRows en = formats::parse_csv_text(build_dataset_sheet(csv, false, &english));
  // The row is matched by its issue type, and its other five cells are replaced, so "high,warning"
  // becomes the priority and severity labels even in an English report.
  EXPECT_EQ(en[1], (std::vector<std::string>{"Срочно", "Критично", "missing_title", "Нет title", "Описание",
                                             "Добавьте title"}));
  // No issue in the document has this type, so the row keeps its CSV texts.
  EXPECT_EQ(en[2], (std::vector<std::string>{"low", "notice", "other_type", "Other", "d2", "r2"}));
  // A row too short to reach the issue type column passes through without padding.
  EXPECT_EQ(en[3], std::vector<std::string>{"short"});
  const CsvRows ru = formats::parse_csv_text(build_dataset_sheet(csv, true, &russian));
  EXPECT_EQ(ru[0][2], "Тип проблемы");
  EXPECT_EQ(ru[1][3], "Нет title");

  // Without an "Issue type" column nothing can be matched, so the title "x" survives although the
  // document has issues; headers are still translated.
  const std::string no_type = "Title,Status\nx,200\n";
  const CsvRows header_only = formats::parse_csv_text(build_dataset_sheet(no_type, true, &russian));
  EXPECT_EQ(header_only, (CsvRows{{"Title", "HTTP-статус"}, {"x", "200"}}));
}

TEST(AppendixDatasetSheet, WritesTheDialectWhateverItRead) {
  // The expected literal is split after the mark because "a" is a hex digit and would otherwise
  // extend the \xBF escape.
  EXPECT_EQ(build_dataset_sheet("a,b\r\n\"x,y\",2\r\n", false, nullptr),
            "\xEF\xBB\xBF"
            "a,b\n\"x,y\",2\n");
  // Two marks come back as two, with no third added, while empty input stays empty and gains no
  // mark.
  EXPECT_EQ(build_dataset_sheet("\xEF\xBB\xBF\xEF\xBB\xBF", true, nullptr), "\xEF\xBB\xBF\xEF\xBB\xBF");
  EXPECT_EQ(build_dataset_sheet("", true, nullptr), "");
  // A guarded cell stays guarded in the CSV and loses the guard on the sheet.
  const std::string guarded = build_dataset_sheet("Title\n'=1+1\n", false, nullptr);
  EXPECT_EQ(guarded, "\xEF\xBB\xBFTitle\n'=1+1\n");
  EXPECT_EQ(appendix_sheet_rows(guarded), (CsvRows{{"Title"}, {"=1+1"}}));
}

TEST(AppendixSummary, HoldsFiveRowsAndTheKeyIndicators) {
  // The indicators follow the fixed rows in document order, without their "n" unit, and a negative
  // score is printed unclamped.
  EXPECT_EQ(build_summary_sheet(document("ru")), (CsvRows{{"Показатель", "Значение"},
                                                          {"Проект", "Site"},
                                                          {"URL", "https://site.localhost/"},
                                                          {"Scan ID", "s-1"},
                                                          {"Оценка", "-3"},
                                                          {"Pages", "120"},
                                                          {"Errors", "4"}}));
  // Only the exact code "ru" selects Russian labels; other case, a region suffix or an empty
  // string gives English.
  for (const char* language : {"en", "RU", "ru-RU", ""}) {
    const CsvRows rows = build_summary_sheet(document(language));
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Metric", "Value"})) << language;
    EXPECT_EQ(rows[4][0], "Health score");
  }
  ReportDocument plain = document("en");
  plain.kpis.clear();
  // The five rows are the header plus four fixed ones.
  EXPECT_EQ(build_summary_sheet(plain).size(), 5u);
}

TEST(AppendixZipEntry, StartsAnEntryAndWritesIt) {
  formats::StringSink sink;
  formats::ZipWriter zip(sink);
  ASSERT_TRUE(write_zip_entry(zip, "csv/urls.csv", "a,b\n").ok());
  ASSERT_TRUE(write_zip_entry(zip, "report.html", "<html></html>").ok());
  // The zip directory is written at the end, so the archive must be finished before the reader
  // opens its bytes.
  ASSERT_TRUE(zip.finish().ok());
  const formats::ZipReader reader = formats::ZipReader::open(sink.bytes()).value();
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[0].name, "csv/urls.csv");
  EXPECT_EQ(reader.entries()[0].method, formats::ZipMethod::deflated);
  // In DOS date packing 0x0021 is year 0, month 1, day 1, that is 1 January 1980, so the entry
  // does not carry the current date.
  EXPECT_EQ(reader.entries()[0].dos_date, 0x0021);
  EXPECT_EQ(reader.read(1).value(), "<html></html>");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
