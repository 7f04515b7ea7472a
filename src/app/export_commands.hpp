// The bodies of the export file commands: argument decoding and the reply, over
// commands/export_files and the opener.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Opens an export file inside the Reports tree with its default program; null, or the resolver's
// or the opener's text.
Result<codecs::Json> open_export_file_command(const CommandRequest& request);

}  // namespace veldcrawl::app
