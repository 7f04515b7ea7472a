/*
 * Turns command requests into calls on the export code in commands/reports and its neighbours, and
 * turns the results back into JSON values. A body usually decodes its arguments, gets the database
 * pool or the application root, calls the one function that does the work and converts its result,
 * returning the first error it meets. The per-format exports hand a function pointer and a flag to
 * one of three helpers, which hold those steps for them. Nothing is kept here between calls;
 * stored data is reached through the pool.
 */
#include "app/export_commands.hpp"

#include "base/app_root.hpp"
#include "codecs/export_request.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/replies.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/counts.hpp"
#include "commands/reports/export_run.hpp"
#include "commands/reports/file_commands.hpp"
#include "commands/reports/logo.hpp"
#include "commands/reports/preferences.hpp"
#include "platform/opener.hpp"

namespace veldcrawl::app {
namespace {

using FiltersExport = Result<codecs::ExportResult> (*)(storage::DatabasePool&, std::string_view,
                                                       const codecs::ReportExportFilters&);
using OptionsExport = Result<codecs::ExportResult> (*)(storage::DatabasePool&, std::string_view,
                                                       const codecs::HtmlReportOptions&);

// Shared last step of the three export helpers: passes an export's error on, or turns its
// ExportResult into a JSON value. The Result is taken by value, so a helper can hand over the
// return of the export call directly.
Result<codecs::Json> export_reply(Result<codecs::ExportResult> result) {
  if (!result) return result.take_error();
  // The codec writes text while a command returns a value, so the text is parsed back; the reply
  // has just the fields that the serializer writes.
  return codecs::read_json(codecs::serialize_export_result(*result));
}

// A table export: the filters of the _with_options command (required), none for the plain one.
Result<codecs::Json> filters_export(const CommandRequest& request, FiltersExport body, bool with_filters) {
  // Arguments are decoded before the pool is requested, so a call without projectId gets that
  // error even when the database cannot be had. If both projectId and filters are bad, only the
  // projectId error is returned.
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  codecs::ReportExportFilters filters;
  // The plain command leaves `filters` default-constructed and does not look at the argument: a
  // `filters` value sent to export_urls_csv_command has no effect, while
  // export_urls_csv_with_options_command fails without one.
  if (with_filters) {
    auto given = request.arg<codecs::ReportExportFilters>("filters");
    if (!given) return given.take_error();
    filters = std::move(*given);
  }
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The first star unwraps the Result and the second the handle inside it, which gives the pool
  // reference that the body takes. `pool` stays alive here until the export has returned.
  return export_reply(body(**pool, *project_id, filters));
}

// A report export: the options of the _with_options command (required), empty for the plain one.
Result<codecs::Json> options_export(const CommandRequest& request, OptionsExport body, bool with_options) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  // Handed to the body whether or not the caller gave options, so an export function needs no
  // second form for the plain command.
  codecs::HtmlReportOptions options;
  if (with_options) {
    auto given = request.arg<codecs::HtmlReportOptions>("options");
    if (!given) return given.take_error();
    options = std::move(*given);
  }
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return export_reply(body(**pool, *project_id, options));
}

// The tracker-task counterpart of options_export. It is separate because its options are another
// type and its export function takes the provider and the filters as two arguments, which does not
// fit OptionsExport. Without options, both go in as TrackerTaskExportOptions sets them by default.
Result<codecs::Json> tracker_tasks_export(const CommandRequest& request, bool with_options) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  codecs::TrackerTaskExportOptions options;
  if (with_options) {
    auto given = request.arg<codecs::TrackerTaskExportOptions>("options");
    if (!given) return given.take_error();
    options = std::move(*given);
  }
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  return export_reply(
      commands::reports::export_tracker_tasks_file(**pool, *project_id, options.provider, options.filters));
}

}  // namespace

// The CSV tables follow one pattern: the plain command and its _with_options partner pass the same
// export function and differ just in the last flag. A further table needs a function that matches
// FiltersExport and such a pair.
Result<codecs::Json> export_urls_csv_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_urls_csv_file, false);
}
Result<codecs::Json> export_urls_csv_with_options_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_urls_csv_file, true);
}
Result<codecs::Json> export_issues_csv_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_issues_csv_file, false);
}
Result<codecs::Json> export_issues_csv_with_options_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_issues_csv_file, true);
}
Result<codecs::Json> export_resources_csv_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_resources_csv_file, false);
}
Result<codecs::Json> export_resources_csv_with_options_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_resources_csv_file, true);
}
Result<codecs::Json> export_redirects_csv_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_redirects_csv_file, false);
}
Result<codecs::Json> export_redirects_csv_with_options_command(const CommandRequest& request) {
  return filters_export(request, &commands::reports::export_redirects_csv_file, true);
}
// The HTML, XLSX and PDF reports share HtmlReportOptions, in spite of its name, so a change to
// that type reaches all three export functions.
Result<codecs::Json> export_html_report_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_html_report_file, false);
}
Result<codecs::Json> export_html_report_with_options_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_html_report_file, true);
}
Result<codecs::Json> export_xlsx_report_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_xlsx_report_file, false);
}
Result<codecs::Json> export_xlsx_report_with_options_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_xlsx_report_file, true);
}
Result<codecs::Json> export_pdf_report_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_pdf_report_file, false);
}
Result<codecs::Json> export_pdf_report_with_options_command(const CommandRequest& request) {
  return options_export(request, &commands::reports::export_pdf_report_file, true);
}
// With false, the provider is the default of TrackerTaskExportOptions and not something the caller
// chose.
Result<codecs::Json> export_tracker_tasks_json_command(const CommandRequest& request) {
  return tracker_tasks_export(request, false);
}
Result<codecs::Json> export_tracker_tasks_json_with_options_command(const CommandRequest& request) {
  return tracker_tasks_export(request, true);
}

// Two levels are checked in turn: the Result for a failed read, then the optional inside it for an
// absent document.
Result<codecs::Json> get_report_preferences_command(const CommandRequest& request) {
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto document = commands::reports::get_report_preferences(**pool);
  if (!document) return document.take_error();
  // An absent document is a successful reply, not an error, so callers must expect null as well as
  // a document.
  if (!*document) return codecs::Json(nullptr);
  // The document is a JSON value already and needs no parsing. The move is written out because the
  // returned expression is not a plain local variable and would otherwise be copied.
  return std::move(**document);
}

Result<codecs::Json> save_report_preferences_command(const CommandRequest& request) {
  // Any JSON value is a settings argument; what is not an object is the save's own refusal.
  const codecs::Json& args = request.args();
  // Looks for the key itself instead of decoding through arg(), so a null that is present counts
  // as given: {"settings": null} goes on to the save, while {} ends in the missing-key error, as
  // do arguments that are not an object. The iterator points into the request's own arguments and
  // is used until the save returns.
  const auto settings = args.is_object() ? args.find("settings") : args.end();
  if (!args.is_object() || settings == args.end()) {
    return fail(codecs::invalid_argument_text(
        request.command(), "settings",
        "command " + std::string(request.command()) + " missing required key settings"));
  }
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto saved = commands::reports::save_report_preferences(**pool, *settings);
  if (!saved) return saved.take_error();
  return codecs::Json(nullptr);
}

Result<codecs::Json> list_export_presets_command(const CommandRequest& request) {
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto presets = commands::reports::load_export_presets(**pool);
  if (!presets) return presets.take_error();
  return codecs::read_json(commands::reports::serialize_export_presets(*presets));
}

Result<codecs::Json> save_export_preset_command(const CommandRequest& request) {
  // `!id` tests whether decoding failed, not whether an id was given; a call without one goes on,
  // and the absent value is passed to the save.
  auto id = request.optional_arg<std::string>("id");
  if (!id) return id.take_error();
  auto name = request.arg<std::string>("name");
  if (!name) return name.take_error();
  auto export_request = request.arg<codecs::ExportRequest>("request");
  if (!export_request) return export_request.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  // The reply is built from the preset that the save returns, not from the arguments, so it shows
  // what the save made of them.
  auto preset = commands::reports::save_export_preset(**pool, *id, *name, *export_request);
  if (!preset) return preset.take_error();
  // This serializer writes into a string it is given instead of returning one, so an empty string
  // is prepared for it.
  std::string out;
  commands::reports::serialize_export_preset(out, *preset);
  return codecs::read_json(out);
}

// Success is answered with null. Whether an unknown id is an error is up to delete_export_preset,
// whose error is passed on.
Result<codecs::Json> delete_export_preset_command(const CommandRequest& request) {
  auto id = request.arg<std::string>("id");
  if (!id) return id.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto deleted = commands::reports::delete_export_preset(**pool, *id);
  if (!deleted) return deleted.take_error();
  return codecs::Json(nullptr);
}

// Uses neither the database nor the application root, so it can answer when both are unavailable.
Result<codecs::Json> validate_report_logo_command(const CommandRequest& request) {
  auto logo = request.arg<std::string>("logoDataUrl");
  if (!logo) return logo.take_error();
  // The check accepts an optional logo but gets one here in every case, since the argument is
  // required. The view points into `logo`, which therefore has to live until the check returns.
  auto valid = commands::reports::validate_logo_data_url(std::optional<std::string_view>(*logo));
  if (!valid) return valid.take_error();
  return codecs::Json(nullptr);
}

Result<codecs::Json> save_export_copy_command(const CommandRequest& request) {
  auto file_path = request.arg<std::string>("filePath");
  if (!file_path) return file_path.take_error();
  // The copy is made from the application root and the given path alone, so no pool is requested.
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  auto copy = commands::reports::save_export_copy(*root, *file_path);
  if (!copy) return copy.take_error();
  return codecs::Json(std::move(*copy));
}

Result<codecs::Json> reveal_export_file_command(const CommandRequest& request) {
  // A call without a path passes the check below, which catches only decoding errors, and reaches
  // reveal_export_file with an empty value.
  auto file_path = request.optional_arg<std::string>("filePath");
  if (!file_path) return file_path.take_error();
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  auto shown = commands::reports::reveal_export_file(*root, *file_path);
  if (!shown) return shown.take_error();
  return codecs::Json(nullptr);
}

Result<codecs::Json> open_export_file_command(const CommandRequest& request) {
  auto file_path = request.arg<std::string>("filePath");
  if (!file_path) return file_path.take_error();
  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  // The resolver has to run before the opener: it works from the Reports folder under the
  // application root, and the path opened is its result, not the text the caller sent.
  auto resolved = commands::export_files::resolve_export_file_in_exports_dir(*file_path, *root / "Reports");
  if (!resolved) return resolved.take_error();
  auto opened = platform::open_file(*resolved);
  if (!opened) return opened.take_error();
  return codecs::Json(nullptr);
}

// The parameter has no name because nothing in the request is used: the catalogue needs no
// project, arguments or database.
Result<codecs::Json> get_export_catalog_command(const CommandRequest&) {
  return codecs::read_json(commands::reports::serialize_export_catalog());
}

Result<codecs::Json> list_export_history_command(const CommandRequest& request) {
  auto project_id = request.arg<std::string>("projectId");
  if (!project_id) return project_id.take_error();
  // Both paging arguments may be left out. They are passed on as decoded, so defaults and bounds
  // are left to list_export_history; a limit of -5 is not stopped here.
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

// Takes the same filter type as the CSV _with_options commands, so the rows of a planned export
// can be counted first. The filters are required here.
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

// Reads the same `request` argument, of the same type, as create_export_command, so one request
// object can be previewed and then run unchanged.
Result<codecs::Json> preview_export_command(const CommandRequest& request) {
  auto export_request = request.arg<codecs::ExportRequest>("request");
  if (!export_request) return export_request.take_error();
  auto pool = request.state().database();
  if (!pool) return pool.take_error();
  auto preview = commands::reports::preview_export(**pool, *export_request);
  if (!preview) return preview.take_error();
  return codecs::read_json(commands::reports::serialize_export_preview(*preview));
}

// The project is not a separate argument; the export gets what the request holds. The reply is
// built as in export_reply, so it has the same form as that of the per-format exports.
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
