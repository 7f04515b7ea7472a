// A stored page's child rows: its DOM items, links, images, hreflang links and resources, each
// table replaced as a whole for the page (a page crawled again in its scan keeps only its latest
// rows), the page's resource totals, and its resources fed into the scan's inventory.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/parsed_page.hpp"
#include "crawler/resources.hpp"
#include "crawler/url_policy.hpp"
#include "storage/db.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

// At most this many resource references of one page are saved (the bound the parser keeps its
// list within).
inline constexpr std::size_t kMaxSavedResources = parser::kMaxPageResources;

// The references to keep, in order: those with a normalized URL, the first of each normalized
// text (compared exactly), at most `limit` of them.
[[nodiscard]] std::vector<ParsedResource> dedupe_discovered_links(std::span<const ParsedResource> references,
                                                                  std::size_t limit = kMaxSavedResources);

// The scan a page's child rows belong to.
struct ChildRowsScan {
  std::string_view scan_id;
  std::string_view project_id;
  const parser::DataLayers& layers;
  std::string_view start_host;
  CrawlScope scope = CrawlScope::host_with_www;
  // Whether the page's row was written with its resource counts (page_resource_counts) in the same
  // transaction, so that replacing its resources rows need not sum them into the row again.
  bool counts_with_page_row = false;
  // False when the page's body came from another site (a redirect out of the crawl's scope): its
  // links are not the page's, so its links rows are replaced by none and its dropped-link counts
  // by 0.
  bool page_links = true;
};

// The counts of the `resources` rows store_page_child_rows writes for the page, by type.
[[nodiscard]] storage::ResourceTypeCounts page_resource_counts(const parser::ParsedPage& page);

// Counts the entries of the page's lists past their bounds (parsed_page.hpp) under the skip reasons
// "dom_items_truncated", and per data layer "links_truncated", "images_truncated" and
// "hreflang_links_truncated", and the attributes its tags had past the bound of one tag under
// "attributes_truncated", with the page's URL as sample.
void record_dropped_entries(SkipReasonTally& tally, std::string_view normalized_url, const parser::ParsedPage& page,
                            const parser::DataLayers& layers);

// Replaces the page's DOM items (always) and, per data layer, its links ("links"; none when the
// scan says the page's links are not its own), images
// ("images"), hreflang links ("international") and resources with their inventory entries and the
// page's resource totals ("resources"). A table whose layer is off is not touched.
[[nodiscard]] Result<void> store_page_child_rows(storage::Executor& db, const ChildRowsScan& scan,
                                                 std::string_view url_id, std::string_view normalized_url,
                                                 const parser::ParsedPage& page);

}  // namespace veldcrawl::crawler
