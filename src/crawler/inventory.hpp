// The scan's resource inventory as the crawl writes it: one row per scan and normalized resource
// URL, typed and scoped from the crawl's point of view.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "crawler/url_policy.hpp"
#include "storage/db.hpp"

namespace veldcrawl::crawler {

struct ResourceInventoryEntry {
  std::string_view scan_id;
  std::string resource_url{};
  std::string normalized_resource_url{};
  // A resource kind ("js", "css", "image", "font", "document", "other").
  std::string_view kind{};
  std::string_view start_host{};
  CrawlScope scope = CrawlScope::host_with_www;
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  // "html", "sitemap" or "frontier".
  std::string_view discovery_source{};
  std::optional<std::string> first_seen_source_url_id{};
};

// Stores the entry with its inventory type name and its scope, merged into an existing row.
[[nodiscard]] Result<void> upsert_resource_inventory(storage::Executor& db,
                                                     const ResourceInventoryEntry& entry);
// The same for several entries, merged in list order with multi-row statements.
[[nodiscard]] Result<void> upsert_resource_inventory_entries(storage::Executor& db,
                                                             std::span<const ResourceInventoryEntry> entries);

// A Content-Length text read as a signed decimal integer (an optional sign, digits only); none
// for anything else or an overflow.
[[nodiscard]] std::optional<std::int64_t> parse_content_length(std::optional<std::string_view> text);

}  // namespace veldcrawl::crawler
