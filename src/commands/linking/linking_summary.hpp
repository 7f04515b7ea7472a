// The headline figures of a project's newest completed scan: eligible pages, its orphaned, weak,
// site-wide only, deep and dead-end pages, its links to unhealthy targets, and one health score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

struct InternalLinkingSummary {
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
  codecs::InternalLinkingSettings settings{};
  std::int64_t eligible_pages = 0;
  std::int64_t orphan_pages = 0;
  std::int64_t weak_pages = 0;
  std::int64_t sitewide_only_pages = 0;
  std::int64_t deep_pages = 0;
  std::int64_t dead_end_pages = 0;
  std::int64_t unhealthy_target_links = 0;
  std::int64_t health_score = 100;
};

// nullopt when the project has no completed full scan (or does not exist).
Result<std::optional<InternalLinkingSummary>> get_internal_linking_summary(storage::DatabasePool& pool,
                                                                           std::string_view project_id);

// "null" for no summary.
std::string serialize_linking_summary(const std::optional<InternalLinkingSummary>& summary);

}  // namespace veldcrawl::commands::linking
