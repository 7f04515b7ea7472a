// The four link counts of every page of a scan (outlinks, internal and external outlinks,
// inlinks) derived anew from the scan's `links` rows, in one transaction: readers see the old or
// the new counts for the whole scan, never a half-done recount.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

[[nodiscard]] Result<void> recompute_link_counts(storage::DatabasePool& pool, std::string_view scan_id);

}  // namespace veldcrawl::crawler
