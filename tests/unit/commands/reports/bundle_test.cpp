// The report bundle: evidence groups (order, numbers, titles, entry names), the entries and their
// order for each set of outputs, deflate and the 1980 date as python's zipfile and unzip read
// them, row counts, the appendix sheets split at the row limit, the streamed archive equal to one
// built whole in memory, and no scratch file left in Cache on success or failure.
#include "commands/reports/bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/app_root.hpp"
#include "commands/reports/appendix.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/html.hpp"
#include "formats/formats_test_support.hpp"
#include "formats/xlsx.hpp"
#include "formats/zip.hpp"
#include "reports_test_support.hpp"
#include "shown_urls.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportRequest;
using codecs::ReportOutputFormat;
using nlohmann::json;
using storage::testing::ScratchFolder;
using namespace testing;

constexpr const char* kScan = "s-1";

// Each test gets its own folder, which holds both the database and the app root, so the Cache
// folder that the tests inspect lies beside the test's own data. The rows inserted in SetUp fix
// the counts asserted below: 3 URLs, 4 issues in 3 types, 1 resource and no redirect. A row added
// here changes those totals, the sheet splits and the group priorities.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    // The override is process-wide state, set before any bundle is built so that scratch files
    // land below folder_, where cache_is_empty looks for them.
    base::set_app_root_override(folder_.path());
    insert_project(pool(), "p-1", "Site");
    insert_scan(pool(), kScan, "p-1", "2026-01-01T00:00:00+00:00");
    insert_url(pool(), "u-home", kScan, "https://site.localhost/", 0);
    // The title starts with an equals sign, so the CSV export guards it with an apostrophe; the
    // appendix test checks that the workbook cell has lost that guard.
    insert_url(pool(), "u-a", kScan, "https://site.localhost/a", 1, "title = '=SUM(1)'");
    insert_url(pool(), "u-blog", kScan, "https://site.localhost/blog/x", 2);
    // This issue and the next share a type on two pages, so they form one group with a count of 2.
    // The angle brackets and trailing dots in the title make the cleaned entry name differ from
    // the group title.
    insert_issue(pool(), "i-1", kScan, "u-a", "custom_missing_tag", "notice", "Missing <title> tag...");
    insert_issue(pool(), "i-2", kScan, "u-blog", "custom_missing_tag", "notice", "Missing <title> tag...");
    // The stored title differs on purpose from the text table's "Missing H1", so a group titled
    // "Missing H1" proves that the table won over the row.
    insert_issue(pool(), "i-3", kScan, "u-home", "missing_h1", "warning", "stored h1");
    // An issue without a URL, of a type for which the stored title is kept in both languages: the
    // Russian bundle also names it "Scan level".
    insert_issue(pool(), "i-4", kScan, std::nullopt, "zz_scan_level", "critical", "Scan level");
    expect_ok(pool().execute(
        "INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, status_code, "
        "content_length, dom_order, created_at) VALUES ('res-1', ?, 'u-a', '/app.js', 'script', 200, 5, 1, 'c')",
        {Value(kScan)}));
  }
  void TearDown() override {
    base::set_app_root_override(std::nullopt);
    set_pdf_engine_override(std::nullopt);
  }
  storage::DatabasePool& pool() { return *pool_; }

  // The evidence flag decides whether the bundle gets numbered evidence workbooks: they follow
  // doc.evidence_groups, so a document built with false yields only the requested outputs.
  ReportDocument document(const std::string& language, bool evidence) {
    ReportDocument doc;
    doc.language = language;
    doc.project_name = "Site";
    doc.start_url = "https://site.localhost/";
    doc.scan_id = kScan;
    doc.health_score = 88;
    ReportDocumentIssue issue;
    issue.issue_type = "missing_h1";
    issue.title = language == "ru" ? "Нет H1" : "No H1";
    issue.severity_label = "warn";
    doc.issues.push_back(issue);
    if (evidence) doc.evidence_groups = collect_evidence_groups(pool(), kScan, {}, language == "ru").value();
    return doc;
  }
  static ExportRequest request(std::vector<ReportOutputFormat> outputs) {
    ExportRequest r;
    r.project_id = "p-1";
    r.scan_id = kScan;
    r.outputs = std::move(outputs);
    return r;
  }
  // On failure the builder's error is passed on and rows keeps its earlier value, which is why
  // some tests start it at -1. A small rows_per_sheet makes the few fixture rows spill over to
  // further sheets. No engine path is passed, so a PDF is printed by the engine set through the
  // override.
  Result<std::string> bundle(const ExportRequest& r, const ReportDocument& doc, std::int64_t& rows,
                             std::uint64_t rows_per_sheet = kSheetDataRows) {
    formats::StringSink sink;
    auto count = build_report_bundle(pool(), r, kScan, doc, std::nullopt, sink, BundleOptions{rows_per_sheet});
    if (!count) return count.take_error();
    rows = *count;
    return sink.take();
  }
  // The entries as python's zipfile reads them, after its CRC check and unzip -t.
  json entries(const std::string& zip) {
    formats::testing::ScratchFolder scratch;
    EXPECT_TRUE(formats::testing::unzip_tests_ok(scratch, zip));
    const auto path = scratch.path() / "archive.zip";
    const auto out = scratch.path() / "entries.json";
    const int code = formats::testing::run("/usr/bin/python3 '" + std::string(VELDCRAWL_FIXTURES) +
                                           "/reports/read_zip.py' '" + path.string() + "' > '" + out.string() + "'");
    EXPECT_EQ(code, 0);
    return json::parse(formats::testing::read_file(out));
  }
  static std::vector<std::string> names(const json& listed) {
    std::vector<std::string> out;
    for (const auto& entry : listed) out.push_back(entry[0]);
    return out;
  }
  // A Cache folder that was never created also counts as empty: is_empty then reports an error,
  // and the error makes the result true.
  [[nodiscard]] bool cache_is_empty() const {
    std::error_code error;
    return std::filesystem::is_empty(folder_.path() / "Cache", error) || error;
  }

  // Members are destroyed in reverse order, so the pool goes first, while the folder with its
  // database still exists. Keep folder_ above pool_.
  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST(EvidenceTitle, IsCleanedForAnEntryName) {
  struct Case {
    std::string title;
    std::string cleaned;
  };
  // The third case shows the order of the steps: the tab, DEL and U+0085 are dropped and the outer
  // spaces trimmed, giving "ab c . .", and then the trailing dot is cut. The space this uncovers
  // stays, as trimming isn't repeated. Dots inside a title are kept, and a title of nothing but
  // forbidden characters or dots becomes empty.
  const std::vector<Case> cases{
      {"Missing <title> tag...", "Missing title tag"},
      {"<>:\"/\\|?*", ""},
      {"  a\tb\x7f\xc2\x85 c . . ", "ab c . "},
      {"..", ""},
      {"Dots. inside.", "Dots. inside"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_evidence_title(c.title), c.cleaned) << c.title;
  std::string cyrillic;
  // The letter takes two bytes in UTF-8, so the 200 bytes are cut to 160, which is 80 whole
  // letters with none split.
  for (int i = 0; i < 100; ++i) cyrillic += "Ж";
  EXPECT_EQ(clean_evidence_title(cyrillic), cyrillic.substr(0, 160));
}

TEST_F(BundleTest, EvidenceGroupsFollowPriorityWithTitlesFromTheTextTables) {
  const std::vector<EvidenceGroup> english = collect_evidence_groups(pool(), kScan, {}, false).value();
  // The last two values of each group are its number in the priority order, starting at 1, and its
  // count of issues.
  ASSERT_EQ(english.size(), 3u);
  // critical 70 + 5 x 1 = 75; warning on the start page 45 + 25 = 70; notice 20 + 5 x 2 = 30.
  EXPECT_EQ(english[0], (EvidenceGroup{"zz_scan_level", "Scan level", "Appendix 1 — Scan level.xlsx", 1, 1}));
  EXPECT_EQ(english[1], (EvidenceGroup{"missing_h1", "Missing H1", "Appendix 2 — Missing H1.xlsx", 2, 1}));
  // Only the entry name is cleaned; the title keeps its brackets and dots for display.
  EXPECT_EQ(english[2], (EvidenceGroup{"custom_missing_tag", "Missing <title> tag...",
                                       "Appendix 3 — Missing title tag.xlsx", 3, 2}));
  const std::vector<EvidenceGroup> russian = collect_evidence_groups(pool(), kScan, {}, true).value();
  EXPECT_EQ(russian[1].title, "Отсутствует H1");
  EXPECT_EQ(russian[1].entry_name, "Приложение 2 — Отсутствует H1.xlsx");
  codecs::ReportExportFilters notices;
  // Numbers are given after filtering, so the group that was third in the whole scan becomes
  // Appendix 1 here.
  notices.issue_severity = "notice";
  const auto narrowed = collect_evidence_groups(pool(), kScan, notices, false).value();
  ASSERT_EQ(narrowed.size(), 1u);
  EXPECT_EQ(narrowed[0].entry_name, "Appendix 1 — Missing title tag.xlsx");
}

TEST_F(BundleTest, EntriesStandInTheirOrderDeflatedAndDated1980) {
  std::int64_t rows = -1;
  const ReportDocument doc = document("en", true);
  // The outputs are asked for out of order and with csv twice, yet the entries come in the fixed
  // order of report, appendix, tables and evidence, each once.
  const std::string zip = bundle(request({ReportOutputFormat::csv, ReportOutputFormat::xlsx, ReportOutputFormat::html,
                                          ReportOutputFormat::csv}),
                                 doc, rows)
                              .value();
  const json listed = entries(zip);
  EXPECT_EQ(names(listed), (std::vector<std::string>{"report.html", "appendix.xlsx", "csv/urls.csv", "csv/issues.csv",
                                                     "csv/resources.csv", "csv/redirects.csv",
                                                     "Appendix 1 — Scan level.xlsx", "Appendix 2 — Missing H1.xlsx",
                                                     "Appendix 3 — Missing title tag.xlsx"}));
  for (const auto& entry : listed) {
    const std::string name = entry[0];
    // Method 8 is deflate in the ZIP format.
    EXPECT_EQ(entry[1], 8) << name;
    EXPECT_EQ(entry[2], json::parse("[1980, 1, 1, 0, 0, 0]")) << name;
    // Flag 0x800 marks a UTF-8 name. It is expected for the evidence entries, whose names hold a
    // long dash, and not for plain ones such as csv/urls.csv. The character list covers only what
    // today's plain names use, so a new ASCII name with, say, an underscore needs that character
    // added.
    EXPECT_EQ(entry[3], name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ./-") ==
                                std::string::npos
                            ? 0
                            : 0x800)
        << name;
    // No name is absolute, climbs to a parent folder or holds a backslash, so unpacking stays
    // inside the target folder.
    EXPECT_FALSE(name.starts_with("/")) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  }
  // 3 URLs + 4 issues + 1 resource + 0 redirects, and the 4 issues again as evidence.
  EXPECT_EQ(rows, 12);
  EXPECT_TRUE(cache_is_empty());

  const formats::ZipReader reader = formats::ZipReader::open(zip).value();
  const std::string html = reader.read(0).value();
  EXPECT_EQ(html, render_client_report_html(doc));
  // Entries 2 and 3 are the URL and issue tables in the order checked above. The document is
  // passed for the issues alone; the other tables get a null pointer.
  EXPECT_EQ(reader.read(2).value(), build_dataset_sheet(build_urls_csv(pool(), "p-1", kScan, {}).value().bytes,
                                                        false, nullptr));
  EXPECT_EQ(reader.read(3).value(), build_dataset_sheet(build_issues_csv(pool(), "p-1", kScan, {}).value().bytes,
                                                        false, &doc));
}

// With two data rows a sheet, the 4 issues fill two sheets and the 3 URLs also need two, so the
// comparison covers continued sheets as well as single ones. Both languages run because sheet
// names, table text and entry names depend on them.
TEST_F(BundleTest, TheStreamedArchiveEqualsOneBuiltWholeInMemory) {
  for (const std::string language : {"en", "ru"}) {
    const ReportDocument doc = document(language, true);
    const bool ru = language == "ru";
    std::int64_t rows = 0;
    const std::string streamed =
        bundle(request({ReportOutputFormat::xlsx, ReportOutputFormat::csv}), doc, rows, 2).value();

    // The same archive from the whole tables in memory.
    const std::string urls = build_dataset_sheet(build_urls_csv(pool(), "p-1", kScan, {}).value().bytes, ru, nullptr);
    const std::string issues = build_dataset_sheet(build_issues_csv(pool(), "p-1", kScan, {}).value().bytes, ru, &doc);
    const std::string resources =
        build_dataset_sheet(build_resources_csv(pool(), "p-1", kScan, {}).value().bytes, ru, nullptr);
    const std::string redirects =
        build_dataset_sheet(build_redirects_csv(pool(), "p-1", kScan, {}).value().bytes, ru, nullptr);
    std::vector<formats::XlsxSheet> sheets{{ru ? "Сводка" : "Summary", build_summary_sheet(doc)}};
    // The workbook puts the issues before the URLs, while the csv folder below starts with the
    // URLs; each order is part of the expected bytes. The pairs point at the strings above, which
    // must outlive both loops.
    const std::array<std::pair<std::string_view, const std::string*>, 4> tables{{
        {ru ? "Проблемы" : "Issues", &issues},
        {ru ? "Затронутые URL" : "Affected URLs", &urls},
        {ru ? "Ресурсы" : "Resources", &resources},
        {ru ? "Редиректы" : "Redirects", &redirects},
    }};
    for (const auto& [name, text] : tables) {
      for (auto& sheet : split_appendix_sheet(name, appendix_sheet_rows(*text), 2)) sheets.push_back(std::move(sheet));
    }
    formats::StringSink sink;
    formats::ZipWriter zip(sink);
    ASSERT_TRUE(write_zip_entry(zip, "appendix.xlsx", formats::build_xlsx_workbook(sheets).value()).ok());
    for (const auto& [entry, text] : std::array<std::pair<std::string_view, const std::string*>, 4>{
             {{"csv/urls.csv", &urls}, {"csv/issues.csv", &issues}, {"csv/resources.csv", &resources},
              {"csv/redirects.csv", &redirects}}}) {
      ASSERT_TRUE(write_zip_entry(zip, entry, *text).ok());
    }
    for (const EvidenceGroup& group : doc.evidence_groups) {
      ASSERT_TRUE(
          write_zip_entry(zip, group.entry_name, build_evidence_workbook(pool(), kScan, {}, group, ru, 2).value()).ok());
    }
    // A ZIP archive ends with its directory, so the bytes are complete for comparison only after
    // finish.
    ASSERT_TRUE(zip.finish().ok());
    EXPECT_EQ(streamed, sink.bytes()) << language;
    // The total matches the unsplit bundle's: headers repeated on continued sheets aren't counted
    // as rows.
    EXPECT_EQ(rows, 12);
  }
}

TEST_F(BundleTest, AppendixSheetsContinueWithTheHeaderPastTheRowLimit) {
  std::int64_t rows = 0;
  const std::string zip = bundle(request({ReportOutputFormat::xlsx}), document("en", false), rows, 3).value();
  const formats::ZipReader reader = formats::ZipReader::open(zip).value();
  ASSERT_EQ(reader.entries().size(), 1u);
  // 3 URLs, 4 issues and 1 resource; the summary sheet adds nothing to the count, and this
  // document has no evidence.
  EXPECT_EQ(rows, 8);
  formats::testing::ScratchFolder scratch;
  const std::string text = formats::testing::openpyxl_cells(scratch, reader.read(0).value());
  ASSERT_FALSE(text.starts_with("ERROR")) << text;
  const json sheets = json::parse(text)["sheets"];
  std::vector<std::string> sheet_names;
  for (const auto& sheet : sheets) sheet_names.push_back(sheet[0]);
  // Only the issues pass the limit of 3; the 3 URLs fit exactly. Redirects has no rows but still
  // gets its sheet.
  EXPECT_EQ(sheet_names, (std::vector<std::string>{"Summary", "Issues", "Issues 2", "Affected URLs", "Resources",
                                                   "Redirects"}));
  // The limit counts data rows, so the first sheet holds the header and 3 issues, and the second
  // holds the same header and the last issue.
  EXPECT_EQ(sheets[1][1].size(), 4u);
  EXPECT_EQ(sheets[2][1].size(), 2u);
  EXPECT_EQ(sheets[2][1][0], sheets[1][1][0]);
  // The formula guard of the CSV is taken off in a workbook cell.
  EXPECT_NE(sheets[3][1].dump().find("\"=SUM(1)\""), std::string::npos);
  EXPECT_EQ(sheets[3][1].dump().find("'=SUM(1)"), std::string::npos);
  EXPECT_EQ(appendix_sheet_names("Issues", 0, 3), (std::vector<std::string>{"Issues"}));
  EXPECT_EQ(appendix_sheet_names("Issues", 7, 3), (std::vector<std::string>{"Issues", "Issues 2", "Issues 3"}));
  // An xlsx sheet holds 1048576 rows. The header takes one, so 1048575 data rows fit in a single
  // sheet and one more opens a second.
  EXPECT_EQ(appendix_sheet_names("Issues", 1048576, kSheetDataRows), (std::vector<std::string>{"Issues", "Issues 2"}));
  EXPECT_EQ(appendix_sheet_names("Issues", 1048575, kSheetDataRows), (std::vector<std::string>{"Issues"}));
}

TEST_F(BundleTest, RepeatedOutputsGiveOneEntryAndThePdfComesFromTheEngine) {
  std::int64_t rows = -1;
  const std::string html_only =
      bundle(request({ReportOutputFormat::html, ReportOutputFormat::html}), document("en", true), rows).value();
  // report.html and the three evidence workbooks.
  EXPECT_EQ(formats::ZipReader::open(html_only).value().entries().size(), 4u);
  const auto engine = folder_.path() / "engine";
  {
    // The script writes a tiny PDF to the path given in its --print-to-pdf argument; the doubled
    // percent sign is printf's escape for one. The temporary stream closes at the end of the
    // statement, which matters because Linux refuses to run a file still open for writing.
    std::ofstream(engine) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) "
                             "printf '%%PDF-1.4 stand-in' > \"${a#--print-to-pdf=}\";; esac; done\n";
  }
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  set_pdf_engine_override(engine);
  const std::string with_pdf = bundle(request({ReportOutputFormat::pdf}), document("ru", true), rows).value();
  const json listed = entries(with_pdf);
  EXPECT_EQ(names(listed), (std::vector<std::string>{"report.pdf", "Приложение 1 — Scan level.xlsx",
                                                     "Приложение 2 — Отсутствует H1.xlsx",
                                                     "Приложение 3 — Missing title tag.xlsx"}));
  EXPECT_EQ(listed[1][3], 0x800);
  // Only the evidence rows count here; the printed report itself adds none.
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(formats::ZipReader::open(with_pdf).value().read(0).value(), "%PDF-1.4 stand-in");
  EXPECT_TRUE(cache_is_empty());

  ReportDocument plain = document("en", false);
  const std::string two = bundle(request({ReportOutputFormat::html, ReportOutputFormat::html}), plain, rows).value();
  EXPECT_EQ(names(entries(two)), (std::vector<std::string>{"report.html"}));
  // The count is written afresh for each bundle, so the 4 from the PDF bundle doesn't linger.
  EXPECT_EQ(rows, 0);
}

// The report in the bundle shows the letters of a Greek address; the appendix workbook and the CSV
// tables are its data, for filters and other programs, and keep the stored URL exactly.
TEST_F(BundleTest, TheReportReadsTheLettersWhileTheTablesKeepTheStoredUrl) {
  insert_url(pool(), "u-greek", kScan, std::string(kGreekPathStored), 1);
  insert_issue(pool(), "i-greek", kScan, "u-greek", "missing_h1", "warning", "stored h1");
  ReportDocument doc = document("en", false);
  doc.start_url = kGreekHostStored;
  doc.sections = {"cover", "issues"};
  // The address is set in the document as well as in the database, because the report is rendered
  // from the document while the tables are read from the stored rows.
  doc.issues[0].example_urls = {std::string(kGreekPathStored)};
  std::int64_t rows = 0;
  const std::string zip =
      bundle(request({ReportOutputFormat::html, ReportOutputFormat::xlsx, ReportOutputFormat::csv}), doc,
             rows)
          .value();
  const formats::ZipReader reader = formats::ZipReader::open(zip).value();
  ASSERT_EQ(names(entries(zip)),
            (std::vector<std::string>{"report.html", "appendix.xlsx", "csv/urls.csv", "csv/issues.csv",
                                      "csv/resources.csv", "csv/redirects.csv"}));
  const std::string html = reader.read(0).value();
  EXPECT_NE(html.find("<li>" + std::string(kGreekPathHtml) + "</li>"), std::string::npos);
  EXPECT_NE(html.find(">" + std::string(kGreekHostHtml) + "<"), std::string::npos);
  EXPECT_EQ(html.find(kGreekEscapes), std::string::npos);

  const std::string greek_letters = "ειδήσεις";
  formats::testing::ScratchFolder scratch;
  const std::string cells = formats::testing::openpyxl_cells(scratch, reader.read(1).value());
  ASSERT_FALSE(cells.starts_with("ERROR")) << cells;
  const json sheets = json::parse(cells)["sheets"];
  // The third row of the summary sheet holds the start URL in its stored form, although the report
  // made from the same document shows letters.
  EXPECT_EQ(sheets[0][1][2], json::array({"URL", std::string(kGreekHostStored)}));
  // By default dump writes non-ASCII text as plain UTF-8, so the searches for Greek letters below
  // would find any that reached a cell.
  const std::string tables = sheets.dump();
  EXPECT_NE(tables.find(kGreekPathStored), std::string::npos);
  EXPECT_EQ(tables.find(greek_letters), std::string::npos);
  EXPECT_EQ(tables.find("ελληνικά"), std::string::npos);
  // Entries 2 and 3 are the URL and issue tables, the two that carry the Greek address; no
  // resource or redirect was added for it.
  for (std::size_t entry = 2; entry < 4; ++entry) {
    const std::string csv = reader.read(entry).value();
    EXPECT_NE(csv.find(kGreekPathStored), std::string::npos) << entry;
    EXPECT_EQ(csv.find(greek_letters), std::string::npos) << entry;
  }
}

TEST_F(BundleTest, AFailureEndsTheBundleAndLeavesNoScratchFile) {
  // An evidence count that no longer matches the issues.
  ReportDocument stale = document("en", true);
  // The third group really has 2 issues. A document is filled before its bundle is built, so a
  // count that disagrees with the database means the scan changed in between, and the bundle fails
  // rather than ship evidence that contradicts the report.
  stale.evidence_groups[2].occurrence_count = 5;
  std::int64_t rows = 0;
  auto changed = bundle(request({ReportOutputFormat::csv}), stale, rows);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kEvidenceScanChanged);
  EXPECT_TRUE(cache_is_empty());

  const auto engine = folder_.path() / "failing";
  std::ofstream(engine) << "#!/bin/sh\nexit 21\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  formats::StringSink sink;
  // The failing engine is passed as an argument here instead of through the override. The HTML
  // output is requested too, which shows that one failed output fails the whole bundle.
  auto pdf = build_report_bundle(pool(), request({ReportOutputFormat::html, ReportOutputFormat::pdf}), kScan,
                                 document("en", false), engine, sink);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), "Движок PDF завершился с ошибкой exit code: 21");
  EXPECT_TRUE(cache_is_empty());

  ExportRequest other = request({ReportOutputFormat::csv});
  // The scan exists but belongs to another project, so this checks that the pair must match, not
  // just the scan id.
  other.project_id = "p-none";
  formats::StringSink other_sink;
  auto missing_scan = build_report_bundle(pool(), other, kScan, document("en", false), std::nullopt, other_sink);
  ASSERT_FALSE(missing_scan);
  EXPECT_EQ(missing_scan.error(), "No scan found for this project");
  EXPECT_TRUE(cache_is_empty());
}

}  // namespace
}  // namespace veldcrawl::commands::reports
