// The bodies of the sixteen search and performance integration commands: argument decoding and the
// reply, over commands/integrations. No page calls them; nothing they do contacts a service.
#pragma once

#include "app/command_table.hpp"

namespace veldcrawl::app {

// Takes `projectId`; answers the stored connection record, or null when the project has none.
Result<codecs::Json> get_google_search_console_connection_command(const CommandRequest& request);
// Takes `projectId`; has no null reply, just the summary or an error.
Result<codecs::Json> get_google_search_console_summary_command(const CommandRequest& request);
// Takes the connection as one `input` object; answers the record that the save returns, in the
// form the read uses.
Result<codecs::Json> save_google_search_console_connection_command(const CommandRequest& request);
// Takes `projectId`; answers the boolean that the removal returns.
Result<codecs::Json> disconnect_google_search_console_command(const CommandRequest& request);
// The Google Analytics commands take the same arguments and answer in the same forms as the four
// above.
Result<codecs::Json> get_google_analytics_connection_command(const CommandRequest& request);
Result<codecs::Json> get_google_analytics_summary_command(const CommandRequest& request);
Result<codecs::Json> save_google_analytics_connection_command(const CommandRequest& request);
Result<codecs::Json> disconnect_google_analytics_command(const CommandRequest& request);
// The same four again for PageSpeed Lighthouse.
Result<codecs::Json> get_pagespeed_lighthouse_connection_command(const CommandRequest& request);
Result<codecs::Json> get_pagespeed_lighthouse_summary_command(const CommandRequest& request);
Result<codecs::Json> save_pagespeed_lighthouse_connection_command(const CommandRequest& request);
Result<codecs::Json> disconnect_pagespeed_lighthouse_command(const CommandRequest& request);
// The same four again for CrUX Core Web Vitals.
Result<codecs::Json> get_crux_core_web_vitals_connection_command(const CommandRequest& request);
Result<codecs::Json> get_crux_core_web_vitals_summary_command(const CommandRequest& request);
Result<codecs::Json> save_crux_core_web_vitals_connection_command(const CommandRequest& request);
Result<codecs::Json> disconnect_crux_core_web_vitals_command(const CommandRequest& request);

}  // namespace veldcrawl::app
