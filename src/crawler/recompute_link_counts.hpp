// The four link counts of every page of a scan (outlinks, internal and external outlinks,
// inlinks) derived anew from the scan's `links` rows. The counts are read on a reading connection
// before the write gate is taken, and only the rows whose counts changed are written, in one
// short transaction: readers see the old or the new counts for the whole scan, never a half-done
// recount, and other writers wait only for the changed rows.
//
// The read is current when the write begins because only the scan's own crawl writes its pages
// and links, and it calls this between its write groups, with the last one committed.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

[[nodiscard]] Result<void> recompute_link_counts(storage::DatabasePool& pool, std::string_view scan_id);

}  // namespace veldcrawl::crawler
