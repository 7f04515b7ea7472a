// The bodies of the export commands: argument decoding and the reply, over commands/export_files,
// commands/reports and the opener.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Opens an export file inside the Reports tree with its default program; null, or the resolver's
// or the opener's text.
Result<codecs::Json> open_export_file_command(const CommandRequest& request);

// The export catalogue: formats, datasets with their columns, report sections; never fails.
Result<codecs::Json> get_export_catalog_command(const CommandRequest& request);
// A page of a project's export history {items, total}.
Result<codecs::Json> list_export_history_command(const CommandRequest& request);
// The row counts of a project's newest full scan under the given filters.
Result<codecs::Json> preview_report_export_filters_command(const CommandRequest& request);
// The preview of an export request: its scan, counts, fields, appendix size, warnings and errors.
Result<codecs::Json> preview_export_command(const CommandRequest& request);
// Runs an export request and answers its ExportResult.
Result<codecs::Json> create_export_command(const CommandRequest& request);

// The per-format exports of a project's newest full scan, each answering its ExportResult: the
// plain command takes only projectId, the _with_options one also its filters or options.
Result<codecs::Json> export_urls_csv_command(const CommandRequest& request);
Result<codecs::Json> export_urls_csv_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_issues_csv_command(const CommandRequest& request);
Result<codecs::Json> export_issues_csv_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_resources_csv_command(const CommandRequest& request);
Result<codecs::Json> export_resources_csv_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_redirects_csv_command(const CommandRequest& request);
Result<codecs::Json> export_redirects_csv_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_html_report_command(const CommandRequest& request);
Result<codecs::Json> export_html_report_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_xlsx_report_command(const CommandRequest& request);
Result<codecs::Json> export_xlsx_report_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_pdf_report_command(const CommandRequest& request);
Result<codecs::Json> export_pdf_report_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_tracker_tasks_json_command(const CommandRequest& request);
Result<codecs::Json> export_tracker_tasks_json_with_options_command(const CommandRequest& request);

// The stored report preferences document, or null; and its save from `settings`.
Result<codecs::Json> get_report_preferences_command(const CommandRequest& request);
Result<codecs::Json> save_report_preferences_command(const CommandRequest& request);

// Export presets: all of them by name, one saved (created or updated by name), one deleted.
Result<codecs::Json> list_export_presets_command(const CommandRequest& request);
Result<codecs::Json> save_export_preset_command(const CommandRequest& request);
Result<codecs::Json> delete_export_preset_command(const CommandRequest& request);

// The report-logo check (null or its message); nothing is stored.
Result<codecs::Json> validate_report_logo_command(const CommandRequest& request);
// A copy of an export file in Reports/Exports/Copies; answers the copy's path.
Result<codecs::Json> save_export_copy_command(const CommandRequest& request);
// Shows the folder of an export file, or the Reports folder without a path.
Result<codecs::Json> reveal_export_file_command(const CommandRequest& request);

}  // namespace veldcrawl::app
