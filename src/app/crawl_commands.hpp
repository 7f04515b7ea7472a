// The bodies of the crawl control commands: argument decoding and the reply, over
// commands/crawl, and the application handle every crawl task runs with.
#pragma once

#include "app/command_table.hpp"
#include "crawler/run_context.hpp"

namespace veldcrawl::app {

// What the issue list and the result views keep of a finished scan: the issues' list keys, then
// the summary's parts, the URL segments and the explorer's insights.
[[nodiscard]] Result<void> keep_finished_scan_figures(storage::DatabasePool& pool, std::string_view scan_id);

// The handle the crawls of this process share: events go to every window through the hub.
[[nodiscard]] const crawler::CrawlApp& crawl_app();

// Starts the crawl task of a prepared scan on its own thread.
[[nodiscard]] Result<void> launch_crawl(storage::DatabasePool pool, crawler::CrawlRunContext context);

// At start-up: finishes, each on a crawl task of its own, the selected-URL recrawls whose merge the
// program's last exit cut off (`crawler::finish_selected_recrawl`). What cannot be read is logged.
void finish_unmerged_recrawls(storage::DatabasePool& pool);

Result<codecs::Json> start_crawl_command(const CommandRequest& request);
Result<codecs::Json> pause_crawl_command(const CommandRequest& request);
Result<codecs::Json> resume_crawl_command(const CommandRequest& request);
Result<codecs::Json> stop_crawl_command(const CommandRequest& request);
Result<codecs::Json> cancel_crawl_command(const CommandRequest& request);
Result<codecs::Json> recrawl_selected_urls_command(const CommandRequest& request);
Result<codecs::Json> get_crawl_diagnostics_command(const CommandRequest& request);
Result<codecs::Json> write_crawl_log_command(const CommandRequest& request);

}  // namespace veldcrawl::app
