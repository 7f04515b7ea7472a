#include "commands/reports/export_run.hpp"

#include "base/time.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/data_export.hpp"
#include "commands/reports/report_scan.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;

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
  auto id = insert_export_history(pool, request, scan_id, result.file_name, result.file_path, result.row_count,
                                  result.file_size);
  if (!id.ok()) return id.take_error();
  result.history_id = std::move(*id);
  result.format = std::move(format);
  result.resources = std::move(resources);
  return result;
}

Result<codecs::ExportResult> report_run(storage::DatabasePool&, const codecs::ExportRequest&) {
  return base::fail("Client report exports are not available in this build yet");
}

Result<codecs::ExportResult> data_run(storage::DatabasePool& pool, const codecs::ExportRequest& request) {
  std::optional<std::string_view> scan_id;
  if (request.scan_id) scan_id = *request.scan_id;
  auto scan = load_report_scan(pool, request.project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  const ExportFileKind file = data_run_file_kind(request);
  if (request.format == ExportFormat::html || request.format == ExportFormat::pdf ||
      is_tracker_tasks_request(request))
    return base::fail("This export is not available in this build yet: " + file.kind + " " + file.extension);

  auto pending = export_files::begin_export_file(file.extension);
  if (!pending.ok()) return pending.take_error();
  const DataExportOptions options{base::now_rfc3339(), formats::kXlsxMaxRows};
  auto rows = write_data_export(pool, request, *scan, *pending, options);
  if (!rows.ok()) return rows.take_error();
  auto written = export_files::write_report_output_file(std::move(*pending), scan->name, file.kind,
                                                        file.extension, file_name_of(request), *rows);
  if (!written.ok()) return written.take_error();
  std::vector<std::string> resources;
  for (const ExportDataset dataset : request.resources) resources.emplace_back(export_enum_text(dataset));
  return record(pool, request, scan->id, std::move(*written), std::string(export_enum_text(request.format)),
                std::move(resources));
}

}  // namespace

ExportFileKind data_run_file_kind(const codecs::ExportRequest& request) {
  const std::string extension(export_enum_text(request.format));
  switch (request.format) {
    case ExportFormat::html:
    case ExportFormat::pdf:
      return {"report", extension};
    default:
      break;
  }
  if (is_tracker_tasks_request(request)) return {"tracker-tasks", "json"};
  switch (request.format) {
    case ExportFormat::json:
      return {"data", extension};
    case ExportFormat::xlsx:
      return {"workbook", extension};
    default:
      break;
  }
  const std::string dataset =
      request.resources.empty() ? std::string("data") : std::string(export_enum_text(request.resources.front()));
  return {dataset, extension};
}

Result<codecs::ExportResult> execute_export_request(storage::DatabasePool& pool,
                                                    const codecs::ExportRequest& request) {
  auto valid = validate_export_request(request);
  if (!valid.ok()) return valid.take_error();
  if (!request.outputs.empty()) return report_run(pool, request);
  return data_run(pool, request);
}

}  // namespace veldcrawl::commands::reports
