#include "crawler/crawl_steps.hpp"

namespace veldcrawl::crawler {

// Not part of this build yet: these steps succeed without work, so a crawl stores its page rows
// and frontier progress only.

Result<void> discover_sitemaps(PageRunState&) {
  return base::ok();
}

Result<void> store_redirect_rows(PageRunState&, std::string_view, const FetchResult&) {
  return base::ok();
}

Result<void> render_page_step(PageRunState&, std::string_view, const FetchResult&,
                              const parser::ParsedPage&) {
  return base::ok();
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

Result<bool> run_resource_audit(PageRunState&) {
  return true;
}

Result<void> merge_selected_recrawl(storage::DatabasePool&, const CrawlRunContext&) {
  return base::ok();
}

}  // namespace veldcrawl::crawler
