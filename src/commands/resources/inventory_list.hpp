// The resource inventory list: one page of a scan's distinct resources (one `resource_inventory`
// row per normalized resource URL), searched, filtered by category, scope, status, breakage and
// size, sorted and paged in the database, with the number of pages that reference each listed
// resource and, for images, the number of image tags that use it and how many lack alt text.
//
// Also the five resource categories every resource view shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/resource_queries.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::resources {

// One resource category: its name, the request names that select it and the stored
// `resource_type` values it covers.
struct ResourceCategory {
  std::string_view name;
  std::array<std::string_view, 2> request_names;  // an empty second name when there is one only
  std::array<std::string_view, 2> stored_types;   // likewise
  std::string_view filter_predicate;
  // A resource of the category is heavy above this many bytes (decimal, not binary, units).
  std::int64_t heavy_threshold;
};

// "image", "css", "javascript", "document", "other", in this order.
[[nodiscard]] std::span<const ResourceCategory> resource_categories();

// The category a request name selects, matched exactly (case-sensitive, untrimmed); none for any
// other text and for none.
[[nodiscard]] const ResourceCategory* resource_category(const std::optional<std::string>& request_name);
[[nodiscard]] std::optional<std::string_view> resource_category_name(const std::optional<std::string>& request_name);

// The ORDER BY term of a sort key (matched exactly); the normalized URL for any other key.
[[nodiscard]] std::string_view resource_sort_column(const std::optional<std::string>& sort_by);

// The status codes from 100 to 599 of the list, sorted and without repeats; empty means no filter.
[[nodiscard]] std::vector<std::int64_t> normalize_status_code_filter(
    const std::optional<std::vector<std::int64_t>>& codes);

struct ResourceInventoryListItem {
  std::string id{};
  std::string resource_url{};
  std::string normalized_resource_url{};
  std::string resource_type{};
  std::string scope{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  std::string discovery_source{};
  std::int64_t source_pages_count = 0;
  std::optional<std::string> sample_source_url{};
  std::int64_t image_alt_total = 0;
  std::int64_t image_alt_missing = 0;
  std::string created_at{};
  std::string updated_at{};
};

struct ResourceInventoryListResult {
  std::vector<ResourceInventoryListItem> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// The body of list_scan_resources: the count, the page of rows, then one grouped count of source
// pages and (for images) one of image tags for the page's rows. Each step's failure is its prefix
// ("resource total query failed: ", ...) and the database's text.
[[nodiscard]] Result<ResourceInventoryListResult> query_resource_inventory(storage::Executor& db,
                                                                           const codecs::ResourceListQuery& query);

// {"items":[...],"total","limit","offset"}.
[[nodiscard]] std::string serialize_resource_inventory_list(const ResourceInventoryListResult& result);

}  // namespace veldcrawl::commands::resources
