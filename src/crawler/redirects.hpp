// What a redirected page leaves besides its row: its chain as `redirect_chains` rows (one per
// hop, replacing the page's earlier chain in the scan) and the end of the chain offered to the
// frontier one level deeper.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "crawler/fetch.hpp"
#include "crawler/page_row.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

// Replaces the page's chain rows with one row per hop under one time stamp; a fetch without hops
// leaves the earlier rows in place.
[[nodiscard]] Result<void> store_redirect_chain(storage::Executor& db, std::string_view scan_id,
                                                std::string_view url_id, const FetchResult& fetch);

// Offers the chain's final URL (when it differs from the requested one) at the page's depth + 1,
// or counts "url_limit" when the discovered total has reached the run's limit.
[[nodiscard]] Result<void> enqueue_redirect_target(PageRunState& run, const FetchResult& fetch);

}  // namespace veldcrawl::crawler
