#include "crawler/analysis_steps.hpp"

#include "storage/link_graph.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::crawler {

// The audit analysis is not part of this build yet: the step succeeds without work.
Result<void> analyze_scan_step(storage::DatabasePool&, const CrawlRunContext&) {
  return base::ok();
}

Result<void> rebuild_site_structure_step(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::rebuild_site_structure(pool, scan_id);
}

Result<void> rebuild_link_graph_step(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::rebuild_link_graph(pool, scan_id);
}

}  // namespace veldcrawl::crawler
