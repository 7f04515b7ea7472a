/*
 * Turns one export request into one finished file. A request with outputs goes to the report run
 * and one without to the data run; each loads its scan, stops with an error when the tables it
 * needs would rest on unknown issues, and then either renders bytes in memory or streams into a
 * pending file. Both runs end in the same step, which adds the history row and completes the
 * reply. The per-format exports at the end reuse the loaders and renderers but skip request
 * validation and history. Each step passes its error up, so the first failure ends the run.
 */
#include "commands/reports/export_run.hpp"

#include <algorithm>
#include <filesystem>

#include "base/time.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/reports/audit_html.hpp"
#include "commands/reports/bundle.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/data_export.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/html.hpp"
#include "commands/reports/package.hpp"
#include "commands/reports/report_scan.hpp"
#include "commands/reports/summary_pdf.hpp"
#include "commands/reports/tracker.hpp"
#include "commands/reports/workbook.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;

// Tracker tasks get their own document only when they are the sole dataset. A request for tracker
// tasks and issues together returns false and takes the general data export.
bool is_tracker_tasks_request(const codecs::ExportRequest& request) {
  return request.resources.size() == 1 && request.resources.front() == ExportDataset::tracker_tasks;
}

std::optional<std::string_view> file_name_of(const codecs::ExportRequest& request) {
  if (!request.file_name) return std::nullopt;
  return std::string_view(*request.file_name);
}

// The written file recorded in the history, and the reply completed.
Result<codecs::ExportResult> record(storage::DatabasePool& pool, const codecs::ExportRequest& request,
                                    std::string_view scan_id, codecs::ExportResult result, std::string format,
                                    std::vector<std::string> resources) {
  // The history row copies the name, path, row count and size from the result, so the file must be
  // written before this call. The id exists only after the insert, which is why the reply is
  // completed here and not by the writers.
  auto id = insert_export_history(pool, request, scan_id, result.file_name, result.file_path,
                                  result.row_count, result.file_size);
  if (!id.ok()) return id.take_error();
  result.history_id = std::move(*id);
  result.format = std::move(format);
  result.resources = std::move(resources);
  return result;
}

// The report options of a run: a report run uses the client texts whatever the template.
codecs::HtmlReportOptions report_options(const codecs::ExportRequest& request, bool data_run) {
  codecs::HtmlReportOptions options;
  options.scan_id = request.scan_id;
  options.filters = request.filters;
  // Left unset on a report run, so the package is built with whatever the options hold by default.
  if (data_run) options.report_template = request.report_template;
  options.agency_name = request.agency_name;
  options.prepared_for = request.prepared_for;
  options.report_note = request.report_note;
  return options;
}

std::vector<std::string> output_texts(const codecs::ExportRequest& request) {
  std::vector<std::string> texts;
  for (const codecs::ReportOutputFormat output : request.outputs)
    texts.emplace_back(export_enum_text(output));
  return texts;
}

// A file held whole in memory, written and recorded.
Result<codecs::ExportResult> write_whole(storage::DatabasePool& pool, const codecs::ExportRequest& request,
                                         std::string_view scan_id, std::string_view project_name,
                                         const ExportFileKind& file, std::string_view bytes,
                                         std::int64_t rows, std::string format,
                                         std::vector<std::string> resources) {
  // The bytes are handed over complete, so a rendering error has already ended the run by now and
  // no file is begun for it. Without a requested name an empty optional goes on, which leaves the
  // naming to the export files.
  auto written = export_files::write_report_output_file(project_name, file.kind, file.extension,
                                                        file_name_of(request), bytes, rows);
  if (!written.ok()) return written.take_error();
  return record(pool, request, scan_id, std::move(*written), std::move(format), std::move(resources));
}

bool has_output(const codecs::ExportRequest& request, codecs::ReportOutputFormat output) {
  return std::find(request.outputs.begin(), request.outputs.end(), output) != request.outputs.end();
}

Result<codecs::ExportResult> report_run(storage::DatabasePool& pool, const codecs::ExportRequest& request) {
  // The package is loaded first because everything after it needs its scan: the check for an
  // analysed scan, the evidence query, and the project name and scan id used for the file and the
  // history.
  auto package = build_report_package(pool, request.project_id, report_options(request, false));
  if (!package.ok()) return package.take_error();
  // The issues of a scan that was not analysed are unknown: a bundle with its tables says so before
  // anything is rendered, as a data run of them does (the client report alone says it in its text).
  if (!package->scan.analysed && (has_output(request, codecs::ReportOutputFormat::csv) ||
                                  has_output(request, codecs::ReportOutputFormat::xlsx))) {
    return fail(std::string(kScanNotAnalysedRu));
  }
  auto document = build_report_document(*package, request);
  if (!document.ok()) return document.take_error();
  const bool russian = is_russian_report(*document);
  // Collected before the shape of the file is chosen, because any evidence group turns a single
  // report into a bundle. Without the flag the document gets no groups from here.
  if (request.include_evidence) {
    auto groups = collect_evidence_groups(pool, package->scan.id, request.filters, russian);
    if (!groups.ok()) return groups.take_error();
    document->evidence_groups = std::move(*groups);
  }
  // The engine is looked up once, before anything is rendered, for a single PDF and a bundle alike.
  std::optional<std::filesystem::path> engine;
  if (has_output(request, codecs::ReportOutputFormat::pdf)) {
    auto found = resolve_pdf_engine_path();
    if (!found.ok()) return found.take_error();
    engine = std::move(*found);
  }
  const std::string project_name = package->scan.project_name;
  const std::string scan_id = package->scan.id;
  // A plain file is possible only for one HTML or PDF output with no evidence. Outputs {html}
  // without groups give an .html file; {pdf} with one evidence group, {csv} alone, or {html, pdf}
  // each give a ZIP. The size test comes first, so front() is reached only when there is an
  // element.
  const bool single = request.outputs.size() == 1 && document->evidence_groups.empty() &&
                      (request.outputs.front() == codecs::ReportOutputFormat::html ||
                       request.outputs.front() == codecs::ReportOutputFormat::pdf);
  if (single) {
    const std::string extension(export_enum_text(request.outputs.front()));
    std::string bytes;
    if (request.outputs.front() == codecs::ReportOutputFormat::html) {
      bytes = render_client_report_html(*document);
    } else {
      // The engine is set here: a single output that is not HTML must be PDF, and a PDF output
      // made the lookup above run and succeed.
      auto pdf = render_report_pdf(*engine, *document);
      if (!pdf.ok()) return pdf.take_error();
      bytes = std::move(*pdf);
    }
    // A rendered report counts as one row, whatever number of issues it lists.
    return write_whole(pool, request, scan_id, project_name, {"report", extension}, bytes, 1, extension,
                       output_texts(request));
  }
  auto pending = export_files::begin_export_file("zip");
  if (!pending.ok()) return pending.take_error();
  // The bundle is written into the pending file by reference and only then moved into the call
  // that names it. A failure in between returns before any name is given.
  auto rows = build_report_bundle(pool, request, scan_id, *document, engine, *pending);
  if (!rows.ok()) return rows.take_error();
  auto written = export_files::write_report_output_file(std::move(*pending), project_name, "report-bundle",
                                                        "zip", file_name_of(request), *rows);
  if (!written.ok()) return written.take_error();
  return record(pool, request, scan_id, std::move(*written), "zip", output_texts(request));
}

// The tracker tasks document of a scan as JSON text, with its task count.
struct TrackerTasksJson {
  std::string text;
  std::int64_t tasks = 0;
};

Result<TrackerTasksJson> tracker_tasks_json(storage::DatabasePool& pool, const ReportScan& scan,
                                            const codecs::ReportExportFilters& filters,
                                            const std::optional<std::string>& provider, bool russian) {
  // No task comes from a scan that was not analysed: that is said, not written as no task.
  if (!scan.analysed) return fail(std::string(russian ? kScanNotAnalysedRu : kScanNotAnalysed));
  // The issue groups and the critical URLs are loaded under the same filters, since the tasks are
  // built from both. Different filters would mix tasks from two selections of pages.
  auto groups = load_issue_groups(pool, scan.id, filters);
  if (!groups.ok()) return groups.take_error();
  auto urls = load_critical_urls(pool, scan.id, filters);
  if (!urls.ok()) return urls.take_error();
  const std::vector<TechnicalTask> tasks = build_technical_tasks(*groups, *urls);
  auto unread = results::count_unread_pages(pool, scan.id);
  if (!unread.ok()) return unread.take_error();
  // The document takes the creation time and the number of unread pages along with the tasks, so a
  // reader can tell when it was made and that some pages of the scan were not read.
  const TrackerTasksDocument document =
      build_tracker_tasks_document(scan, filters, provider, tasks, base::now_rfc3339(), *unread, russian);
  auto json = serialize_tracker_tasks_document(document);
  if (!json.ok()) return json.take_error();
  // The count is taken from the document and not from the task list passed to it, so the row count
  // agrees with what was serialised.
  return TrackerTasksJson{std::move(*json), static_cast<std::int64_t>(document.tasks.size())};
}

Result<codecs::ExportResult> tracker_tasks_run(storage::DatabasePool& pool,
                                               const codecs::ExportRequest& request, const ReportScan& scan,
                                               const ExportFileKind& file) {
  auto json = tracker_tasks_json(pool, scan, request.filters, request.tracker_provider,
                                 is_russian_locale(request.locale));
  if (!json.ok()) return json.take_error();
  // The reply says json whatever format brought the request here, in step with the extension
  // data_run_file_kind picks for a sole tracker tasks request.
  return write_whole(pool, request, scan.id, scan.project_name, file, json->text, json->tasks, "json",
                     {"trackerTasks"});
}

// Loads the scan, fixes the file kind, and then takes the first branch that fits: a rendered
// report for HTML and PDF, the tracker tasks document, or a dataset export streamed into a pending
// file. The branches must keep the order used by data_run_file_kind. Otherwise the content would
// not match the kind and extension already chosen.
Result<codecs::ExportResult> data_run(storage::DatabasePool& pool, const codecs::ExportRequest& request) {
  std::optional<std::string_view> scan_id;
  // This view points into the request, which has to stay alive and unchanged until the scan is
  // loaded.
  if (request.scan_id) scan_id = *request.scan_id;
  auto scan = load_report_scan(pool, request.project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  const ExportFileKind file = data_run_file_kind(request);
  std::vector<std::string> resources;
  for (const ExportDataset dataset : request.resources) resources.emplace_back(export_enum_text(dataset));
  // The issues of a scan that was not analysed are unknown: an export of them says so instead of
  // writing an empty table (its pages, resources and redirects export as they are).
  const bool with_issues =
      std::any_of(request.resources.begin(), request.resources.end(), [](ExportDataset dataset) {
        return dataset == ExportDataset::issues || dataset == ExportDataset::tracker_tasks;
      });
  // HTML and PDF pass this test because they are rendered from the report package below and not
  // from dataset tables. For the other formats one issue-based dataset is enough to stop the run:
  // redirects together with issues fails on a scan that was not analysed, redirects alone goes on.
  if (!scan->analysed && with_issues && request.format != ExportFormat::html &&
      request.format != ExportFormat::pdf) {
    return fail(std::string(kScanNotAnalysedRu));
  }
  const std::string format(export_enum_text(request.format));

  if (request.format == ExportFormat::html || request.format == ExportFormat::pdf) {
    // Unlike the report run, this one passes the request's template on to the package.
    auto package = build_report_package(pool, request.project_id, report_options(request, true));
    if (!package.ok()) return package.take_error();
    const std::string bytes = request.format == ExportFormat::pdf ? write_summary_pdf(*package)
                                                                  : render_audit_report_html(*package);
    // The datasets of the request go into the reply, while the row count is 1 for the one
    // document. They are moved, so nothing after this return may use them.
    return write_whole(pool, request, scan->id, scan->project_name, file, bytes, 1, format,
                       std::move(resources));
  }
  if (is_tracker_tasks_request(request)) return tracker_tasks_run(pool, request, *scan, file);

  auto pending = export_files::begin_export_file(file.extension);
  if (!pending.ok()) return pending.take_error();
  const DataExportOptions options{base::now_rfc3339(), formats::kXlsxMaxRows};
  // The row count comes back from the writer, because the rows are streamed and their number is
  // not known before the export ends.
  auto rows = write_data_export(pool, request, *scan, *pending, options);
  if (!rows.ok()) return rows.take_error();
  auto written = export_files::write_report_output_file(std::move(*pending), scan->project_name, file.kind,
                                                        file.extension, file_name_of(request), *rows);
  if (!written.ok()) return written.take_error();
  return record(pool, request, scan->id, std::move(*written), format, std::move(resources));
}

// One dataset table streamed into a new CSV file named by its dataset.
Result<codecs::ExportResult> dataset_csv_file(storage::DatabasePool& pool, Dataset dataset,
                                              std::string_view project_id,
                                              const codecs::ReportExportFilters& filters) {
  auto pending = export_files::begin_export_file("csv");
  if (!pending.ok()) return pending.take_error();
  // The sink writes into the pending file, so that file has to be open first and must not be moved
  // away until the dataset is complete.
  CsvDatasetSink sink(*pending);
  auto run = write_dataset(pool, dataset, project_id, std::nullopt, filters, sink);
  if (!run.ok()) return run.take_error();
  // The project name comes from the finished dataset run, since this path loads no scan of its
  // own. That is why the name is given last.
  return export_files::write_export_file(std::move(*pending), run->project_name, dataset_name(dataset), "csv",
                                         run->row_count);
}

// The audit report or the summary PDF of the options' scan: one file in Reports, row count 1.
Result<codecs::ExportResult> one_page_report_file(storage::DatabasePool& pool, std::string_view project_id,
                                                  const codecs::HtmlReportOptions& options,
                                                  std::string_view extension,
                                                  std::string (*render)(const ReportPackage&)) {
  auto package = build_report_package(pool, project_id, options);
  if (!package.ok()) return package.take_error();
  // The renderer is a plain function pointer, so the HTML and PDF exports share this path and
  // differ only in that pointer and the extension.
  return export_files::write_export_file(package->scan.project_name, "report", extension, render(*package),
                                         1);
}

}  // namespace

ExportFileKind data_run_file_kind(const codecs::ExportRequest& request) {
  const std::string extension(export_enum_text(request.format));
  // HTML and PDF are settled before the datasets are looked at: a PDF request for tracker tasks
  // alone is still a "report" with the extension pdf.
  switch (request.format) {
    case ExportFormat::html:
    case ExportFormat::pdf:
      return {"report", extension};
    default:
      break;
  }
  // Tested ahead of JSON and XLSX, so a sole tracker tasks request with the format xlsx gives the
  // kind "tracker-tasks" and the extension json, not a workbook.
  if (is_tracker_tasks_request(request)) return {"tracker-tasks", "json"};
  switch (request.format) {
    case ExportFormat::json:
      return {"data", extension};
    case ExportFormat::xlsx:
      return {"workbook", extension};
    default:
      break;
  }
  // What is left is named after its first dataset, so the order of the request matters: redirects
  // before issues takes the name of redirects. An empty list must not reach front() and falls back
  // to "data".
  const std::string dataset = request.resources.empty()
                                  ? std::string("data")
                                  : std::string(export_enum_text(request.resources.front()));
  return {dataset, extension};
}

Result<codecs::ExportResult> execute_export_request(storage::DatabasePool& pool,
                                                    const codecs::ExportRequest& request) {
  // Validation comes before any database work or file, so a rejected request leaves neither a file
  // nor a history row.
  auto valid = validate_export_request(request);
  if (!valid.ok()) return valid.take_error();
  // The presence of outputs alone decides the kind of run; when there are any, the request's
  // format is not consulted by the report run here.
  if (!request.outputs.empty()) return report_run(pool, request);
  return data_run(pool, request);
}

// --- the per-format exports --------------------------------------------------------------------

Result<codecs::ExportResult> export_urls_csv_file(storage::DatabasePool& pool, std::string_view project_id,
                                                  const codecs::ReportExportFilters& filters) {
  return dataset_csv_file(pool, Dataset::urls, project_id, filters);
}

Result<codecs::ExportResult> export_issues_csv_file(storage::DatabasePool& pool, std::string_view project_id,
                                                    const codecs::ReportExportFilters& filters) {
  return dataset_csv_file(pool, Dataset::issues, project_id, filters);
}

Result<codecs::ExportResult> export_resources_csv_file(storage::DatabasePool& pool,
                                                       std::string_view project_id,
                                                       const codecs::ReportExportFilters& filters) {
  return dataset_csv_file(pool, Dataset::resources, project_id, filters);
}

Result<codecs::ExportResult> export_redirects_csv_file(storage::DatabasePool& pool,
                                                       std::string_view project_id,
                                                       const codecs::ReportExportFilters& filters) {
  return dataset_csv_file(pool, Dataset::redirects, project_id, filters);
}

Result<codecs::ExportResult> export_html_report_file(storage::DatabasePool& pool, std::string_view project_id,
                                                     const codecs::HtmlReportOptions& options) {
  return one_page_report_file(pool, project_id, options, "html", &render_audit_report_html);
}

Result<codecs::ExportResult> export_pdf_report_file(storage::DatabasePool& pool, std::string_view project_id,
                                                    const codecs::HtmlReportOptions& options) {
  return one_page_report_file(pool, project_id, options, "pdf", &write_summary_pdf);
}

Result<codecs::ExportResult> export_xlsx_report_file(storage::DatabasePool& pool, std::string_view project_id,
                                                     const codecs::HtmlReportOptions& options) {
  auto package = build_report_package(pool, project_id, options);
  if (!package.ok()) return package.take_error();
  auto bytes = write_report_workbook(*package);
  if (!bytes.ok()) return bytes.take_error();
  // Neither number covers the workbook alone, so the larger one is reported: 120 crawled URLs with
  // 45 issues give 120, and 30 URLs with 75 issues give 75.
  const std::int64_t rows = std::max(package->scan.total_crawled, package->severity_counts.total);
  return export_files::write_export_file(package->scan.project_name, "report", "xlsx", *bytes, rows);
}

Result<codecs::ExportResult> export_tracker_tasks_file(
    storage::DatabasePool& pool, std::string_view project_id, const std::optional<std::string>& provider,
    const std::optional<codecs::ReportExportFilters>& filters) {
  // Missing filters become default-constructed ones, so the loaders receive a filter object either
  // way.
  const codecs::ReportExportFilters chosen = filters.value_or(codecs::ReportExportFilters{});
  auto scan = load_report_scan(pool, project_id, std::nullopt);
  if (!scan.ok()) return scan.take_error();
  // This command names no language: its texts are English.
  auto json = tracker_tasks_json(pool, *scan, chosen, provider, false);
  if (!json.ok()) return json.take_error();
  return export_files::write_export_file(scan->project_name, "tracker-tasks", "json", json->text,
                                         json->tasks);
}

}  // namespace veldcrawl::commands::reports
