// A scan that failed before its analysis: its reports say that it was not analysed instead of a
// health score of 100 and no issues, and an export of its issues says so instead of an empty file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "commands/reports/audit_html.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/export_run.hpp"
#include "commands/reports/html.hpp"
#include "commands/reports/package.hpp"
#include "commands/reports/summary_pdf.hpp"
#include "commands/reports/workbook.hpp"
#include "reports_test_support.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;
using codecs::ExportRequest;
using codecs::ReportOutputFormat;
using storage::testing::ScratchFolder;
using namespace testing;

class NotAnalysedReport : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_app_root_override(folder_.path() / "app");
    std::filesystem::create_directories(folder_.path() / "app");
    pool_.emplace(expect_ok(storage::open_database(folder_.path() / "db")));
    insert_project(pool(), "p-1", "My Site");
    insert_scan(pool(), "s-failed", "p-1", "2026-02-01T00:00:00+00:00", "full", "failed", false);
    insert_url(pool(), "u-home", "s-failed", "https://site.localhost/", 0);
    insert_url(pool(), "u-a", "s-failed", "https://site.localhost/a", 1);
  }
  void TearDown() override { base::set_app_root_override(std::nullopt); }
  storage::DatabasePool& pool() { return *pool_; }
  ReportPackage package() { return expect_ok(build_report_package(pool(), "p-1", {})); }

  ScratchFolder folder_;
  std::optional<storage::DatabasePool> pool_;
};

TEST_F(NotAnalysedReport, ThePackageHasNoScoreAndTheDocumentsSaySo) {
  const ReportPackage p = package();
  EXPECT_FALSE(p.scan.analysed);
  EXPECT_EQ(p.health_score, std::nullopt);
  EXPECT_EQ(report_score_text(p), "not analysed");
  EXPECT_EQ(report_scan_note(p), not_analysed_note(false));

  const auto lines = summary_pdf_lines(p);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Health score: not analysed"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(not_analysed_note(false))), lines.end());
  const std::string audit = render_audit_report_html(p);
  EXPECT_NE(audit.find("<strong>not analysed</strong>"), std::string::npos);
  EXPECT_NE(audit.find("This scan was not analysed"), std::string::npos);
  EXPECT_EQ(audit.find("<strong>100</strong>"), std::string::npos);
  // Its issue counts are unknown, not none, in every English report.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Issues: not analysed"), lines.end());
  EXPECT_EQ(audit.find("<strong>0</strong>"), std::string::npos);
  const auto sheets = build_report_workbook(p);
  ASSERT_FALSE(sheets.empty());
  const auto& summary = sheets[0].rows;
  EXPECT_NE(
      std::find(summary.begin(), summary.end(), std::vector<std::string>{"Health score", "not analysed"}),
      summary.end());
  for (const char* count : {"Total issues", "Critical", "Warnings", "Notices"}) {
    EXPECT_NE(std::find(summary.begin(), summary.end(), std::vector<std::string>{count, "not analysed"}),
              summary.end())
        << count;
  }
}

TEST_F(NotAnalysedReport, TheClientReportSaysItWasNotAnalysedInBothLanguages) {
  struct Case {
    const char* locale;
    std::string_view score;
  };
  for (const Case c : {Case{"en", "not analysed"}, Case{"ru", "не проанализировано"}}) {
    SCOPED_TRACE(c.locale);
    ExportRequest request;
    request.locale = c.locale;
    request.sections = {"summary", "kpi"};
    const ReportDocument document = expect_ok(build_report_document(package(), request));
    const bool ru = std::string_view(c.locale) == "ru";
    EXPECT_EQ(document.summary, not_analysed_note(ru));
    EXPECT_EQ(document.health_score, std::nullopt);
    ASSERT_EQ(document.kpis.size(), 3u);
    EXPECT_EQ(document.kpis[2].value, std::nullopt);
    EXPECT_EQ(document.kpis[0].value, 8);
    const std::string html = render_client_report_html(document);
    EXPECT_NE(html.find(std::string("<strong>\u2014</strong><small>") + std::string(c.score) + "</small>"),
              std::string::npos);
    EXPECT_NE(html.find(escape_html(not_analysed_note(ru))), std::string::npos);
    EXPECT_EQ(html.find("<small>/ 100</small>"), std::string::npos);
  }
}

TEST_F(NotAnalysedReport, AnExportOfItsIssuesSaysSoWhileItsPagesExport) {
  const auto issues = build_issues_csv(pool(), "p-1", std::nullopt, {});
  ASSERT_FALSE(issues.ok());
  EXPECT_EQ(issues.error(), kScanNotAnalysed);
  EXPECT_EQ(expect_ok(build_urls_csv(pool(), "p-1", std::nullopt, {})).row_count, 2);
  const auto tasks = export_tracker_tasks_file(pool(), "p-1", std::nullopt, std::nullopt);
  ASSERT_FALSE(tasks.ok());
  EXPECT_EQ(tasks.error(), kScanNotAnalysed);

  // The export constructor's run answers in its own words; a page table and the report run.
  for (const ExportDataset dataset : {ExportDataset::issues, ExportDataset::tracker_tasks}) {
    ExportRequest request;
    request.project_id = "p-1";
    request.format = ExportFormat::json;
    request.resources = {dataset};
    const auto run = execute_export_request(pool(), request);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), kScanNotAnalysedRu);
  }
  ExportRequest urls;
  urls.project_id = "p-1";
  urls.format = ExportFormat::csv;
  urls.resources = {ExportDataset::urls};
  EXPECT_EQ(expect_ok(execute_export_request(pool(), urls)).row_count, 2);
  ExportRequest report;
  report.project_id = "p-1";
  report.format = ExportFormat::html;
  report.resources = {ExportDataset::issues};
  report.sections = {"summary"};
  const auto audit = execute_export_request(pool(), report);
  EXPECT_TRUE(audit.ok()) << audit.error();
  // A client report bundle with its tables refuses as the data run does, before anything is
  // rendered; the client report alone says in its text that the scan was not analysed.
  ExportRequest bundle;
  bundle.project_id = "p-1";
  bundle.outputs = {ReportOutputFormat::html, ReportOutputFormat::csv};
  bundle.sections = {"cover", "issues"};
  const auto refused = execute_export_request(pool(), bundle);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kScanNotAnalysedRu);
  ExportRequest client;
  client.project_id = "p-1";
  client.outputs = {ReportOutputFormat::html};
  client.sections = {"cover", "issues"};
  EXPECT_TRUE(execute_export_request(pool(), client).ok());
}

// A scan whose analysis ran, however it ended, reports as ever.
TEST_F(NotAnalysedReport, AFailedScanWhoseAnalysisRanReportsItsScore) {
  expect_ok(pool().execute_script("UPDATE scans SET analysed_at = '2026-02-01T00:10:00+00:00'"));
  const ReportPackage p = package();
  EXPECT_TRUE(p.scan.analysed);
  EXPECT_EQ(p.health_score, 100);
  EXPECT_TRUE(build_issues_csv(pool(), "p-1", std::nullopt, {}).ok());
}

}  // namespace
}  // namespace veldcrawl::commands::reports
