#include "app/export_commands.hpp"

#include "base/app_root.hpp"
#include "codecs/export_request.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/replies.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/counts.hpp"
#include "commands/reports/export_run.hpp"
#include "platform/opener.hpp"

namespace veldcrawl::app {

Result<codecs::Json> open_export_file_command(const CommandRequest& request) {
  auto file_path = request.arg<std::string>("filePath");
  if (!file_path) return file_path.take_error();
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  auto resolved = commands::export_files::resolve_export_file_in_exports_dir(*file_path, *root / "Reports");
  if (!resolved) return resolved.take_error();
  auto opened = platform::open_file(*resolved);
  if (!opened) return opened.take_error();
  return codecs::Json(nullptr);
}

Result<codecs::Json> get_export_catalog_command(const CommandRequest&) {
  return codecs::read_json(commands::reports::serialize_export_catalog());
}

Result<codecs::Json> list_export_history_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto limit = request.optional_arg<std::int64_t>("limit");
  if (!limit) return limit.take_error();
  auto offset = request.optional_arg<std::int64_t>("offset");
  if (!offset) return offset.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto page = commands::reports::list_export_history(**pool, *project_id, *limit, *offset);
  if (!page) return page.take_error();
  return codecs::read_json(commands::reports::serialize_export_history_page(*page));
}

Result<codecs::Json> preview_report_export_filters_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  auto filters = request.arg<codecs::ReportExportFilters>("filters");
  if (!filters) return filters.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto counts = commands::reports::count_export_rows(**pool, *project_id, *filters);
  if (!counts) return counts.take_error();
  return codecs::read_json(commands::reports::serialize_export_counts(*counts));
}

Result<codecs::Json> preview_export_command(const CommandRequest& request) {
  auto export_request = request.arg<codecs::ExportRequest>("request");
  if (!export_request) return export_request.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto preview = commands::reports::preview_export(**pool, *export_request);
  if (!preview) return preview.take_error();
  return codecs::read_json(commands::reports::serialize_export_preview(*preview));
}

Result<codecs::Json> create_export_command(const CommandRequest& request) {
  auto export_request = request.arg<codecs::ExportRequest>("request");
  if (!export_request) return export_request.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto result = commands::reports::execute_export_request(**pool, *export_request);
  if (!result) return result.take_error();
  return codecs::read_json(codecs::serialize_export_result(*result));
}

}  // namespace veldcrawl::app
