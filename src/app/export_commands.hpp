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

}  // namespace veldcrawl::app
