// The body of the page-source command: argument decoding and the reply, over html_source.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> get_page_source_command(const CommandRequest& request);

}  // namespace veldcrawl::app
