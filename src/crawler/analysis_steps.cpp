/*
 * Hands each derived-result step of a crawl either to a storage rebuild function or to a callback
 * held by CrawlApp. A callback that is not set counts as success, so the caller goes on without
 * that result. Results, errors included, are passed back unchanged.
 */
#include "crawler/analysis_steps.hpp"

#include <utility>

#include "storage/link_graph.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::crawler {

Result<void> analyze_scan_step(const CrawlApp& app, storage::DatabasePool& pool, const CrawlRunContext& context,
                               std::stop_token stop) {
  if (!app.analyze_scan) return base::ok();
  return app.analyze_scan(pool, context.scan_id, std::move(stop));
}

Result<void> rebuild_site_structure_step(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::rebuild_site_structure(pool, scan_id);
}

Result<void> rebuild_link_graph_step(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::rebuild_link_graph(pool, scan_id);
}

Result<void> keep_scan_figures_step(const CrawlApp& app, storage::DatabasePool& pool, std::string_view scan_id) {
  if (!app.keep_scan_figures) return base::ok();
  return app.keep_scan_figures(pool, scan_id);
}

}  // namespace veldcrawl::crawler
