#include "crawler/analysis_steps.hpp"

namespace veldcrawl::crawler {

// These derived results are not part of this build yet: each step succeeds without work.
Result<void> analyze_scan_step(storage::DatabasePool&, const CrawlRunContext&) {
  return base::ok();
}

Result<void> rebuild_site_structure_step(storage::DatabasePool&, std::string_view) {
  return base::ok();
}

Result<void> rebuild_link_graph_step(storage::DatabasePool&, std::string_view) {
  return base::ok();
}

}  // namespace veldcrawl::crawler
