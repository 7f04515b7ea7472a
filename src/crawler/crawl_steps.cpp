#include "crawler/crawl_steps.hpp"

#include "crawler/child_rows.hpp"
#include "crawler/links.hpp"
#include "crawler/recrawl_merge.hpp"
#include "crawler/redirects.hpp"
#include "crawler/resource_audit.hpp"
#include "crawler/sitemap_discovery.hpp"

namespace veldcrawl::crawler {

Result<SitemapStepEnd> discover_sitemaps(PageRunState& run, const StopCheck& stop_requested) {
  return run_sitemap_discovery(run, stop_requested);
}

Result<void> store_redirect_rows(PageRunState& run, std::string_view url_id, const FetchResult& fetch) {
  return store_redirect_chain(run.store, run.context.scan_id, url_id, fetch);
}

Result<void> offer_redirect_target(PageRunState& run, const FetchResult& fetch) {
  return enqueue_redirect_target(run, fetch);
}

Result<void> store_page_child_rows(PageRunState& run, std::string_view url_id, const FetchResult& fetch,
                                   const parser::ParsedPage& page) {
  // save_fetched_page wrote the page's row with its resource counts in this page's transaction.
  // A body another site answered keeps no links: none is the site's, nor are its dropped ones.
  const bool own_links = !answered_out_of_scope(fetch, run.start_host, run.scope);
  ChildRowsScan scan{
      run.context.scan_id, run.context.project_id, run.context.data_layers, run.start_host, run.scope, true};
  scan.page_links = own_links;
  parser::DataLayers tallied = run.context.data_layers;
  tallied.links = tallied.links && own_links;
  record_dropped_entries(run.tally, fetch.url, page, tallied);
  return store_page_child_rows(run.store, scan, url_id, fetch.url, page);
}

Result<PageBookkeeping> admit_page_links(PageRunState& run, const FetchResult& fetch,
                                         const parser::ParsedPage& page) {
  // Another site's page, reached by a redirect out of the scope, offers nothing: neither its links
  // nor its canonical target are the site's discoveries (the redirect target was offered, and
  // refused, on its own).
  if (answered_out_of_scope(fetch, run.start_host, run.scope)) return PageBookkeeping::ordinary;
  auto offered = offer_page_discoveries(run, fetch.url, fetch.entry.depth, page);
  if (!offered) return offered.take_error();
  return *offered ? PageBookkeeping::ordinary : PageBookkeeping::canonical_target_only;
}

Result<bool> run_resource_audit(PageRunState& run) {
  return audit_run_resources(run);
}

Result<void> merge_selected_recrawl(const CrawlApp& app, storage::DatabasePool& pool,
                                    const CrawlRunContext& context) {
  return merge_selected_recrawl_scan(app, pool, context);
}

}  // namespace veldcrawl::crawler
