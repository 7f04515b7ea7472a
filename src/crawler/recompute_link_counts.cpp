/*
 * Walks the changed counts as a shrinking span, each chunk committed in its own transaction before
 * the next begins; an empty span succeeds without opening one.
 */
#include "crawler/recompute_link_counts.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

Result<void> recompute_link_counts(const CrawlApp& app, storage::DatabasePool& pool,
                                   std::string_view scan_id, std::stop_token stop) {
  auto changed = storage::changed_scan_link_counts(pool, scan_id);
  if (!changed) return changed.take_error();
  // A chunk of 0 would take no rows, so `left` would never shrink and the loop never end. With
  // 1000, 2500 rows go as 1000, 1000, 500.
  const std::size_t chunk = std::max<std::size_t>(app.rollup_chunk_rows, 1);
  for (std::span<const storage::PageLinkCounts> left(*changed); !left.empty();) {
    if (stop.stop_requested()) return fail(std::string(kLinkRecountStopped));
    const auto rows = left.first(std::min(chunk, left.size()));
    auto transaction = pool.begin();
    if (!transaction) return transaction.take_error();
    if (auto written = storage::write_link_counts(*transaction, rows); !written) return written;
    // Called while the chunk is written but not yet committed.
    if (app.during_rollup_chunk) app.during_rollup_chunk();
    if (auto committed = transaction->commit(); !committed) return committed;
    left = left.subspan(rows.size());
  }
  return base::ok();
}

}  // namespace veldcrawl::crawler
