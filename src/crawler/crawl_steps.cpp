#include "crawler/crawl_steps.hpp"

#include "crawler/recrawl_merge.hpp"
#include "crawler/render_step.hpp"
#include "crawler/resource_audit.hpp"

namespace veldcrawl::crawler {

// Not part of this build yet: these steps succeed without work, so a crawl stores its page rows
// and frontier progress only.

Result<void> discover_sitemaps(PageRunState&) {
  return base::ok();
}

Result<void> store_redirect_rows(PageRunState&, std::string_view, const FetchResult&) {
  return base::ok();
}

Result<void> render_page_step(PageRunState& run, std::string_view url_id, const FetchResult& fetch,
                              const parser::ParsedPage& page) {
  return render_page_if_queued(run, url_id, fetch, page);
}

Result<void> offer_redirect_target(PageRunState&, const FetchResult&) {
  return base::ok();
}

Result<void> store_page_child_rows(PageRunState&, std::string_view, const FetchResult&,
                                   const parser::ParsedPage&) {
  return base::ok();
}

Result<PageBookkeeping> admit_page_links(PageRunState&, const FetchResult&, const parser::ParsedPage&) {
  return PageBookkeeping::ordinary;
}

Result<bool> run_resource_audit(PageRunState& run) {
  return audit_run_resources(run);
}

Result<void> merge_selected_recrawl(storage::DatabasePool& pool, const CrawlRunContext& context) {
  return merge_selected_recrawl_scan(pool, context);
}

}  // namespace veldcrawl::crawler
