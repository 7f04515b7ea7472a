/*
 * Turns the lists of a parsed page into storage rows and writes them table by table under one scan
 * id and URL id. store_page_child_rows runs the store helpers in a fixed order and returns at the
 * first error; it does not undo the tables already written, which is left to the caller's
 * transaction. Resources go through dedupe_discovered_links both when they are stored and when
 * page_resource_counts counts them, so rows and counts agree. record_dropped_entries stands apart:
 * it fills the skip tally and takes no database.
 */
#include "crawler/child_rows.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/crawl_log.hpp"
#include "crawler/inventory.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

// Keeps the value only up to 2^63 - 1; a larger one would turn negative.
std::int64_t as_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

Result<void> store_dom_items(storage::Executor& db, storage::PageRef ref, const parser::ParsedPage& page) {
  std::vector<storage::DomItemRow> rows;
  rows.reserve(page.dom_items.size());
  for (const parser::DomItem& item : page.dom_items) {
    rows.push_back({item.item_type, item.label, item.primary_value, item.secondary_value, item.meta_value,
                    as_i64(item.dom_order), as_i64(item.source_line)});
  }
  return storage::replace_dom_items(db, ref, rows);
}

// Writes the dropped-link counts first and the link rows second, so a failed count update leaves
// the rows as they were. Both are written even when page_links is false, to overwrite what an
// earlier crawl of the page stored.
Result<void> store_links(storage::Executor& db, storage::PageRef ref, const parser::ParsedPage& page,
                         bool page_links) {
  const parser::DroppedEntries dropped = page_links ? page.dropped : parser::DroppedEntries{};
  if (auto updated = storage::update_page_dropped_links(
          db, ref, {as_i64(dropped.links), as_i64(dropped.internal_links), as_i64(dropped.external_links)});
      !updated) {
    return updated;
  }
  std::vector<storage::LinkRow> rows;
  // The empty list still goes to replace_links, which clears the page's earlier rows; returning
  // without the call would leave them in place.
  if (!page_links) return storage::replace_links(db, ref, rows);
  rows.reserve(page.links.size());
  for (const parser::ParsedLink& link : page.links) {
    rows.push_back({link.target_url, link.normalized_target_url, link.link_type, link.anchor_text,
                    link.has_child_elements, link.rel, link.nofollow, link.placement,
                    as_i64(link.source_line)});
  }
  return storage::replace_links(db, ref, rows);
}

Result<void> store_images(storage::Executor& db, storage::PageRef ref, const parser::ParsedPage& page) {
  std::vector<storage::ImageRow> rows;
  rows.reserve(page.images.size());
  for (const parser::ParsedImage& image : page.images)
    rows.push_back({image.src, image.alt, image.alt_present});
  return storage::replace_images(db, ref, rows);
}

Result<void> store_hreflang_links(storage::Executor& db, storage::PageRef ref,
                                  const parser::ParsedPage& page) {
  std::vector<storage::HreflangRow> rows;
  rows.reserve(page.hreflang_links.size());
  for (const parser::ParsedHreflang& entry : page.hreflang_links)
    rows.push_back({entry.hreflang, entry.href, entry.normalized_href});
  return storage::replace_hreflang_links(db, ref, rows);
}

// Each kept reference yields two records in one pass: a row that ties it to this page, and an
// inventory entry for the scan that names this page as the first source.
Result<void> store_resources(storage::Executor& db, const ChildRowsScan& scan, storage::PageRef ref,
                             std::string_view normalized_url, const parser::ParsedPage& page) {
  const std::vector<ParsedResource> saved = dedupe_discovered_links(page.resources);
  // The discovered figure counts references before duplicates are removed, cut at the limit. Five
  // references of which two repeat an earlier one are logged as 5 discovered and 3 saved.
  base::crawl_log(
      "resource usage saved project_id=" + std::string(scan.project_id) +
      " scan_id=" + std::string(scan.scan_id) + " source_url=" + std::string(normalized_url) +
      " resources_discovered=" + std::to_string(std::min(page.resources.size(), kMaxSavedResources)) +
      " resources_saved=" + std::to_string(saved.size()));
  std::vector<storage::ResourceRow> rows;
  rows.reserve(saved.size());
  std::vector<ResourceInventoryEntry> entries;
  entries.reserve(saved.size());
  for (const ParsedResource& reference : saved) {
    rows.push_back({reference.resource_url, reference.normalized_resource_url, reference.resource_type,
                    as_i64(reference.source_line)});
    ResourceInventoryEntry entry;
    entry.scan_id = scan.scan_id;
    entry.resource_url = reference.resource_url;
    // The dereference relies on dedupe_discovered_links having skipped references without a
    // normalized URL.
    entry.normalized_resource_url = *reference.normalized_resource_url;
    entry.kind = reference.resource_type;
    entry.start_host = scan.start_host;
    entry.scope = scan.scope;
    entry.discovery_source = "html";
    entry.first_seen_source_url_id = std::string(ref.url_id);
    entries.push_back(std::move(entry));
  }
  if (auto replaced = storage::replace_resources(db, ref, rows); !replaced) return replaced;
  if (auto upserted = upsert_resource_inventory_entries(db, entries); !upserted) return upserted;
  // Totals are summed only when the page's row does not carry them yet. The sum has to follow
  // replace_resources, or it would count the rows of the previous crawl.
  if (scan.counts_with_page_row) return base::ok();
  return storage::update_page_resource_totals(db, ref);
}

}  // namespace

// Types other than these three are stored as rows but not counted here. Two references to one
// stylesheet and one to a script give css 1 and js 1.
storage::ResourceTypeCounts page_resource_counts(const parser::ParsedPage& page) {
  storage::ResourceTypeCounts counts;
  for (const ParsedResource& reference : dedupe_discovered_links(page.resources)) {
    if (reference.resource_type == "css") ++counts.css;
    if (reference.resource_type == "js") ++counts.js;
    if (reference.resource_type == "image") ++counts.image;
  }
  return counts;
}

std::vector<ParsedResource> dedupe_discovered_links(std::span<const ParsedResource> references,
                                                    std::size_t limit) {
  std::vector<ParsedResource> kept;
  // The views point into the caller's references and not into `kept`, whose strings may move when
  // the vector grows.
  std::unordered_set<std::string_view> seen;
  for (const ParsedResource& reference : references) {
    // The limit counts kept references, not examined ones. With limit 2, the list A, A, B, C gives
    // A and B, and C is not looked at; limit 0 gives an empty list.
    if (kept.size() >= limit) break;
    if (!reference.normalized_resource_url) continue;
    if (!seen.insert(*reference.normalized_resource_url).second) continue;
    kept.push_back(reference);
  }
  return kept;
}

void record_dropped_entries(SkipReasonTally& tally, std::string_view normalized_url, const parser::ParsedPage& page,
                            const parser::DataLayers& layers) {
  const parser::DroppedEntries& dropped = page.dropped;
  // A count of zero is not passed on, so a reason is recorded only when something was dropped.
  const auto record = [&](std::string_view reason, std::uint64_t count) {
    if (count > 0) record_skip_reasons(tally, reason, normalized_url, count);
  };
  // Attributes and DOM items belong to no data layer and are recorded whichever layers are on.
  record("attributes_truncated", dropped.attributes);
  record("dom_items_truncated", dropped.dom_items);
  if (layers.links) record("links_truncated", dropped.links);
  if (layers.images) record("images_truncated", dropped.images);
  if (layers.international) record("hreflang_links_truncated", dropped.hreflang_links);
}

Result<void> store_page_child_rows(storage::Executor& db, const ChildRowsScan& scan, std::string_view url_id,
                                   std::string_view normalized_url, const parser::ParsedPage& page) {
  const storage::PageRef ref{scan.scan_id, url_id};
  if (auto stored = store_dom_items(db, ref, page); !stored) return stored;
  // A layer that is off skips the call and leaves the table alone, whereas page_links false still
  // makes the call and empties the page's links.
  if (scan.layers.links) {
    if (auto stored = store_links(db, ref, page, scan.page_links); !stored) return stored;
  }
  if (scan.layers.images) {
    if (auto stored = store_images(db, ref, page); !stored) return stored;
  }
  if (scan.layers.international) {
    if (auto stored = store_hreflang_links(db, ref, page); !stored) return stored;
  }
  if (scan.layers.resources) {
    if (auto stored = store_resources(db, scan, ref, normalized_url, page); !stored) return stored;
  }
  return base::ok();
}

}  // namespace veldcrawl::crawler
