// The sitemap step of a scan that uses sitemaps: once per scan (until `sitemap_discovered_at` is
// set), before the first batch, the site's sitemap documents are read (the robots.txt Sitemap
// lines, else the origin's /sitemap.xml, and the sitemaps their indexes name) and every page
// address found is offered to the frontier with the document that named it; addresses of files
// go to the scan's resource inventory.
//
// The walk streams: each document's pages are offered as soon as it has been read, before the
// next document is fetched, and the walk ends once the discovered total reaches the URL limit, so
// memory stays bounded by one document however large the site's sitemaps are. Only the loc texts
// of a sitemapindex name further sitemaps; those of a urlset are pages, whatever they look like.
//
// A sitemap body that is gzip data is inflated first (read_sitemap_body). A sitemap that cannot be
// read (no answer, a status other than 2xx, corrupt gzip, malformed XML) is logged and counted as
// "sitemap_unreadable" with its URL, one cut at a bound as "sitemap_truncated"; only a 4xx of the
// origin's /sitemap.xml, tried when robots.txt names no sitemap, means the site has none.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "base/url.hpp"
#include "crawler/page_row.hpp"

namespace veldcrawl::crawler {

// Offers one page address of the sitemap `source` while the discovered total is below the URL
// limit: a file to the inventory ("sitemap_resource"), a page to the frontier at depth 0 in
// sitemap-only mode, else 1. False, after counting "url_limit" once for it, when the limit is
// reached. Writes on the run's open group.
[[nodiscard]] Result<bool> offer_sitemap_page(PageRunState& run, const base::Url& url, std::string_view source);

enum class SitemapStepEnd { done, stopped };

// The whole step on the run's state; `client`, `fetch_settings` and `start_url` of the state are
// used. Each document's offers are committed before the next document is fetched and the
// controls read; a stop leaves the step unfinished, to run again when the scan resumes. The
// offers of the last document and the time stamp go in together, on the run's group, which the
// caller commits.
[[nodiscard]] Result<SitemapStepEnd> run_sitemap_discovery(PageRunState& run,
                                                           const StopCheck& stop_requested);

}  // namespace veldcrawl::crawler
