// The sitemap step of a scan that uses sitemaps: once per scan (until `sitemap_discovered_at` is
// set), before the first batch, the site's sitemap documents are read (the robots.txt Sitemap
// lines, else the origin's /sitemap.xml, and the sitemaps their indexes name) and every page
// address found is offered to the frontier with the document that named it; addresses of files
// go to the scan's resource inventory.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "crawler/fetch.hpp"
#include "crawler/page_row.hpp"
#include "crawler/robots.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {

// A page address found in a sitemap and the URL text of that sitemap.
struct SitemapFind {
  base::Url url;
  std::string source{};
};

// Walks the sitemap documents from the robots.txt Sitemap lines in file order, or from
// "/sitemap.xml" of the start URL's origin when there are none: a document is fetched at most
// once, one that cannot be read is skipped, and nested sitemaps are read after those already
// queued, within the walk's bounds (SitemapWalk). Never fails.
[[nodiscard]] std::vector<SitemapFind> find_sitemap_urls(platform::HttpClient& client,
                                                         const FetchSettings& settings,
                                                         const base::Url& start_url,
                                                         const RobotsRules& robots);

// Offers the finds in order while the discovered total is below the URL limit (the first find at
// the limit counts "url_limit" and ends the offers): files to the inventory ("sitemap_resource"),
// pages to the frontier at depth 0 in sitemap-only mode, else 1.
[[nodiscard]] Result<void> enqueue_sitemap_urls(PageRunState& run, const std::vector<SitemapFind>& finds);

// The whole step on the run's state; `client`, `fetch_settings` and `start_url` of the state are
// used. Writes on the run's open group, which the caller commits.
[[nodiscard]] Result<void> run_sitemap_discovery(PageRunState& run);

}  // namespace veldcrawl::crawler
