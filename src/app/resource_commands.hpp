// The bodies of the resource and site-structure view commands: argument decoding and the reply,
// over commands/resources and commands/structure.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> list_scan_resources_command(const CommandRequest& request);
Result<codecs::Json> get_resource_overview_command(const CommandRequest& request);
Result<codecs::Json> list_page_resources_command(const CommandRequest& request);
Result<codecs::Json> list_resource_source_pages_command(const CommandRequest& request);
Result<codecs::Json> get_site_structure_node_command(const CommandRequest& request);
Result<codecs::Json> get_site_structure_summary_command(const CommandRequest& request);
Result<codecs::Json> list_site_structure_nodes_command(const CommandRequest& request);
Result<codecs::Json> search_site_structure_nodes_command(const CommandRequest& request);

}  // namespace veldcrawl::app
