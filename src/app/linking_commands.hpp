// The bodies of the internal-linking commands: argument decoding and the reply, over
// commands/linking.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Each function answers a Result that holds either the reply as a JSON value or the first error
// met on the way. The reading commands take either a projectId or a query object from the request,
// and the two updates take an input object. The two exports answer a summary of the exported file,
// and differ in whether the caller passes options or gets fixed CSV ones.
Result<codecs::Json> get_internal_linking_settings_command(const CommandRequest& request);
Result<codecs::Json> update_internal_linking_settings_command(const CommandRequest& request);
Result<codecs::Json> update_internal_linking_priority_command(const CommandRequest& request);
Result<codecs::Json> list_internal_linking_scans_command(const CommandRequest& request);
Result<codecs::Json> list_internal_linking_pages_command(const CommandRequest& request);
Result<codecs::Json> get_internal_linking_page_command(const CommandRequest& request);
Result<codecs::Json> list_internal_linking_sections_command(const CommandRequest& request);
Result<codecs::Json> get_internal_linking_summary_command(const CommandRequest& request);
Result<codecs::Json> list_internal_linking_relations_command(const CommandRequest& request);
Result<codecs::Json> list_link_donor_recommendations_command(const CommandRequest& request);
Result<codecs::Json> export_internal_linking_pages_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_internal_linking_pages_csv_command(const CommandRequest& request);

}  // namespace veldcrawl::app
