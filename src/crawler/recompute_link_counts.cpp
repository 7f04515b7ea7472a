#include "crawler/recompute_link_counts.hpp"

#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

Result<void> recompute_link_counts(storage::DatabasePool& pool, std::string_view scan_id) {
  auto changed = storage::changed_scan_link_counts(pool, scan_id);
  if (!changed) return changed.take_error();
  if (changed->empty()) return base::ok();
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  if (auto written = storage::write_link_counts(*transaction, *changed); !written) return written;
  return transaction->commit();
}

}  // namespace veldcrawl::crawler
