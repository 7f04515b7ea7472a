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

// True when the fetch was redirected and the response it ended on came from outside the crawl's
// scope (the final URL, or the last hop's URL when that redirect was the final response): its body
// is another site's page, whose links are none of the site's.
[[nodiscard]] bool answered_out_of_scope(const FetchResult& fetch, std::string_view start_host, CrawlScope scope);

// Offers the chain's final URL (when it differs from the requested one) at the page's depth + 1,
// or counts "url_limit" when the discovered total has reached the run's limit.
[[nodiscard]] Result<void> enqueue_redirect_target(PageRunState& run, const FetchResult& fetch);

}  // namespace veldcrawl::crawler
