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
// The error of the task rows of a selected-URL recrawl that was cancelled before its crawl ended.
using storage::kSelectedRecrawlCancelled;

// The project's active scan, or a new selected-URL recrawl of `url_ids` (rows of `source_scan_id`)
// whose crawl `launch` starts. The active-scan check, the checks of the ids, the new scan and its
// task rows are one immediate transaction, so racing requests of one project create one scan and
// a scan never exists without its task.
[[nodiscard]] Result<ScanControlResult> create_selected_recrawl(storage::DatabasePool& pool,
                                                                std::string_view project_id,
                                                                std::string_view source_scan_id,
                                                                const std::vector<std::string>& url_ids,
                                                                const CrawlLauncher& launch);

// The selected-URL recrawls whose crawl completed and whose task still runs, oldest first: their
// merge into the source scan was cut off (the program stopped during it).
[[nodiscard]] Result<std::vector<std::string>> find_unmerged_recrawls(storage::Executor& db);

}  // namespace veldcrawl::commands::crawl
