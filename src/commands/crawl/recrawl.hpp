// Recrawling pages the user selected in a scan: a scan of kind "selected_recrawl" whose URL list
// is the chosen pages, recorded as a task with one row per page. The crawl engine merges the
// refreshed rows into the source scan and ends the task.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "crawler/scan_control.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::crawl {

// The most ids one request may carry: one page of the URL table.
inline constexpr std::size_t kMaxSelectedRecrawlUrls = 1000;
// The error of the task rows of a selected-URL recrawl that was cancelled before its crawl ended:
// the crawl's own control check writes the same text.
using crawler::kSelectedRecrawlCancelled;

// The project's active scan, or a new selected-URL recrawl of `url_ids` (rows of `source_scan_id`)
// whose crawl `launch` starts. The active-scan check, the checks of the ids, the new scan and its
// task rows are one immediate transaction, so racing requests of one project create one scan and
// a scan never exists without its task.
[[nodiscard]] Result<ScanControlResult> create_selected_recrawl(storage::DatabasePool& pool,
                                                                std::string_view project_id,
                                                                std::string_view source_scan_id,
                                                                const std::vector<std::string>& url_ids,
                                                                const CrawlLauncher& launch);

// Ends the running task of the selected-URL recrawl scan `scan_id` as "failed" with `error`, with
// its task URL rows still queued or running; at `now`.
[[nodiscard]] Result<void> fail_selected_recrawl_tasks(storage::Executor& db, std::string_view scan_id,
                                                       std::string_view error, std::string_view now);

}  // namespace veldcrawl::commands::crawl
