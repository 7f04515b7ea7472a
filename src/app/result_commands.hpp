// The bodies of the scan-result commands: argument decoding and the reply, over commands/results.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

Result<codecs::Json> get_scan_summary_command(const CommandRequest& request);
Result<codecs::Json> list_scan_urls_command(const CommandRequest& request);
Result<codecs::Json> get_scan_url_details_command(const CommandRequest& request);
Result<codecs::Json> get_url_overview_insights_command(const CommandRequest& request);
Result<codecs::Json> get_url_quality_matrix_command(const CommandRequest& request);
Result<codecs::Json> list_url_segments_command(const CommandRequest& request);
Result<codecs::Json> export_url_overview_with_options_command(const CommandRequest& request);
Result<codecs::Json> export_url_overview_csv_command(const CommandRequest& request);

}  // namespace veldcrawl::app
