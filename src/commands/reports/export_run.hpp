// The export run behind create_export: one request, exactly one new file in the reports tree,
// one export history row, and the ExportResult that describes them. A request with report outputs
// is a report run (the client report as HTML or PDF, or a report bundle); one without is a data
// run (the audit report, the summary PDF, the tracker tasks, or one dataset as CSV, XLSX or JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/export_request.hpp"
#include "codecs/replies.hpp"
#include "codecs/report_options.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::reports {

// The file a run writes: its kind word and extension (the export-file module names and places it).
struct ExportFileKind {
  std::string kind;
  std::string extension;
};

// The kind and extension of a data run by its format and datasets, tested in the order html, pdf,
// tracker tasks, json, xlsx, csv.
[[nodiscard]] ExportFileKind data_run_file_kind(const codecs::ExportRequest& request);

// Validates, writes the file, records it and answers it; every failure ends the run with one text.
// Nothing is written before the file itself, and the file is published only when it is whole; a
// history insert that fails (the project deleted meanwhile) is reported and leaves the file.
[[nodiscard]] Result<codecs::ExportResult> execute_export_request(storage::DatabasePool& pool,
                                                                  const codecs::ExportRequest& request);

// --- the per-format exports --------------------------------------------------------------------
//
// One fixed file of a project's newest full scan (or the options' scan), named and placed by the
// export files and recorded in no history. The tables stream into the file; nothing is named
// until it is whole.

// The URL, issue, resource and redirect tables under the filters, as CSV in Reports/Exports.
[[nodiscard]] Result<codecs::ExportResult> export_urls_csv_file(storage::DatabasePool& pool,
                                                                std::string_view project_id,
                                                                const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<codecs::ExportResult> export_issues_csv_file(storage::DatabasePool& pool,
                                                                  std::string_view project_id,
                                                                  const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<codecs::ExportResult> export_resources_csv_file(
    storage::DatabasePool& pool, std::string_view project_id, const codecs::ReportExportFilters& filters);
[[nodiscard]] Result<codecs::ExportResult> export_redirects_csv_file(
    storage::DatabasePool& pool, std::string_view project_id, const codecs::ReportExportFilters& filters);

// The English audit report (HTML) and the summary PDF in Reports, row count 1.
[[nodiscard]] Result<codecs::ExportResult> export_html_report_file(storage::DatabasePool& pool,
                                                                   std::string_view project_id,
                                                                   const codecs::HtmlReportOptions& options);
[[nodiscard]] Result<codecs::ExportResult> export_pdf_report_file(storage::DatabasePool& pool,
                                                                  std::string_view project_id,
                                                                  const codecs::HtmlReportOptions& options);
// The report workbook in Reports/Exports; its row count is the larger of the scan's crawled URLs
// and its issues.
[[nodiscard]] Result<codecs::ExportResult> export_xlsx_report_file(storage::DatabasePool& pool,
                                                                   std::string_view project_id,
                                                                   const codecs::HtmlReportOptions& options);
// The tracker tasks of the newest full scan in Reports/Exports; the row count is the task count.
[[nodiscard]] Result<codecs::ExportResult> export_tracker_tasks_file(
    storage::DatabasePool& pool, std::string_view project_id, const std::optional<std::string>& provider,
    const std::optional<codecs::ReportExportFilters>& filters);

}  // namespace veldcrawl::commands::reports
