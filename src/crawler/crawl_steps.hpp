// The steps of a run that spread the crawl through a site and enrich its pages: sitemap
// discovery, redirect rows and targets, child rows, link admission, the resource audit
// and the merge of a selected-URL recrawl. Each is called where the run needs it.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "crawler/fetch.hpp"
#include "crawler/page_row.hpp"
#include "parser/parsed_page.hpp"
#include "crawler/sitemap_discovery.hpp"

namespace veldcrawl::crawler {

// How a page's bookkeeping ends: the ordinary form (with its "url saved" line and a due live
// checkpoint) or the short form of a canonicalized page whose links were not offered.
enum class PageBookkeeping { ordinary, canonical_target_only };

// Once per scan, before the first batch, when the scan uses sitemaps.
[[nodiscard]] Result<SitemapStepEnd> discover_sitemaps(PageRunState& run, const StopCheck& stop_requested);
// The page's `redirect_chains` rows.
[[nodiscard]] Result<void> store_redirect_rows(PageRunState& run, std::string_view url_id,
                                               const FetchResult& fetch);
// Offers the end of a redirect chain to the frontier.
[[nodiscard]] Result<void> offer_redirect_target(PageRunState& run, const FetchResult& fetch);
// The page's DOM items, links, images, hreflang links and resources.
[[nodiscard]] Result<void> store_page_child_rows(PageRunState& run, std::string_view url_id,
                                                 const FetchResult& fetch, const parser::ParsedPage& page);
// Offers the page's internal links (and canonical target) to the frontier.
[[nodiscard]] Result<PageBookkeeping> admit_page_links(PageRunState& run, const FetchResult& fetch,
                                                       const parser::ParsedPage& page);
// Probes the scan's unchecked resources; false when it stopped for a pause or cancel.
[[nodiscard]] Result<bool> run_resource_audit(PageRunState& run);
// Folds a completed selected-URL recrawl into its source scan.
[[nodiscard]] Result<void> merge_selected_recrawl(const CrawlApp& app, storage::DatabasePool& pool,
                                                  const CrawlRunContext& context);

}  // namespace veldcrawl::crawler
