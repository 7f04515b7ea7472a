#include "crawler/recompute_link_counts.hpp"

#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

Result<void> recompute_link_counts(storage::DatabasePool& pool, std::string_view scan_id) {
  auto transaction = pool.begin();
  if (!transaction) return transaction.take_error();
  if (auto counted = storage::recompute_scan_link_counts(*transaction, scan_id); !counted) return counted;
  return transaction->commit();
}

}  // namespace veldcrawl::crawler
