// The resource overview of a project's newest full scan: its inventory rows counted and weighed by
// category, by scope and by HTTP status group, with the broken and heavy ones, all from one
// aggregate statement over the scan's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::resources {

struct ResourceCategoryBreakdown {
  std::string key{};
  std::int64_t count = 0;
  std::int64_t total_bytes = 0;
  std::int64_t broken_count = 0;
  std::int64_t heavy_count = 0;
  std::int64_t internal_count = 0;
  std::int64_t external_count = 0;
};

struct ResourceOverview {
  std::string scan_id{};
  std::vector<codecs::ResourceTotal> totals_by_type{};
  std::vector<codecs::ResourceTotal> totals_by_scope{};
  std::vector<ResourceCategoryBreakdown> category_breakdowns{};
  codecs::StatusGroupCounts status_groups{};
  std::int64_t broken_count = 0;
  std::int64_t heavy_count = 0;
  std::int64_t total_bytes = 0;
  std::int64_t total_resources = 0;
};

// The overview of the scan (its inventory rows as stored now).
[[nodiscard]] Result<ResourceOverview> build_scan_resource_overview(storage::Executor& db, std::string_view scan_id);

// The body of get_resource_overview: the project's newest scan that is no selected-URL recrawl,
// whatever its status, or none. Errors are the database's texts, unchanged.
[[nodiscard]] Result<std::optional<ResourceOverview>> build_resource_overview(storage::Executor& db,
                                                                             std::string_view project_id);

[[nodiscard]] std::string serialize_resource_overview(const ResourceOverview& overview);

}  // namespace veldcrawl::commands::resources
