// The four link counts of every page of a scan (outlinks, internal and external outlinks,
// inlinks) derived anew from the scan's `links` rows. The counts are read on a reading connection
// before the write gate is taken, and only the rows whose counts changed are written, in short
// transactions of at most `app.rollup_chunk_rows` rows each: at a live checkpoint of a large crawl
// most pages gain inlinks, and one transaction for all of them held every other writer (a user's
// triage, a pause) for seconds. Between two chunks a reader sees some pages with their new counts
// and the rest with the counts of the last recount, as it sees a crawl's pages arrive.
//
// The read is current when the writes begin because only the scan's own crawl writes its pages
// and links, and it calls this between its write groups, with the last one committed.
//
// A stop requested through `stop` ends the recount after its read or between two chunks, with an
// error: the chunks written stay, and the next recount writes the rest.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

inline constexpr std::string_view kLinkRecountStopped = "link recount stopped";

[[nodiscard]] Result<void> recompute_link_counts(const CrawlApp& app, storage::DatabasePool& pool,
                                                 std::string_view scan_id, std::stop_token stop = {});

}  // namespace veldcrawl::crawler
