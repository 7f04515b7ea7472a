// Why URLs of a scan were not queued or not crawled: the scan's skip-reason rows as the interface
// reads them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::crawl {

// The JSON array of the scan's `crawl_diagnostics` rows, most frequent reason first (ties by
// reason): [{"reason", "count", "sampleUrls"}]. Sample URLs that are not stored as a JSON array of
// texts read as [].
[[nodiscard]] Result<std::string> get_crawl_diagnostics(storage::Executor& db, std::string_view scan_id);

}  // namespace veldcrawl::commands::crawl
