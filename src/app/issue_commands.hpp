// The bodies of the issue workflow commands: argument decoding and the reply, over commands/issues.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> list_issues_command(const CommandRequest& request);

}  // namespace veldcrawl::app
