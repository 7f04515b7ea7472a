// Health scores of site-structure sections: the eligible pages below a node key, counted as
// orphaned, weak (against an adaptive threshold), site-wide only, deep or low in PageRank, with
// their links to unhealthy targets, condensed into a score from 0 to 100.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "codecs/replies.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

inline constexpr std::size_t kMaxSectionKeys = 200;

struct LinkingSectionHealth {
  std::string node_key{};
  std::int64_t health_score = 100;
  std::int64_t health_delta = 0;
  std::int64_t eligible_pages = 0;
  std::int64_t important_pages = 0;
  std::int64_t key_pages = 0;
  double median_contextual_donors = 0.0;
  std::int64_t adaptive_weak_threshold = 0;
  std::int64_t orphan_pages = 0;
  std::int64_t weak_pages = 0;
  std::int64_t sitewide_only_pages = 0;
  std::int64_t deep_pages = 0;
  std::int64_t unhealthy_target_links = 0;
  std::int64_t pagerank_skew_pages = 0;
};

// The value at index round(p * (n - 1)) (halves away from zero) of a sorted copy; 0 when empty.
std::int64_t percentile_value(std::span<const std::int64_t> values, double p);
// The median of a sorted copy; 0.0 when empty.
double median_value(std::span<const std::int64_t> values);

// The weighted health score shared with the summary: 100 minus each weight times its count's share
// of `pages` (capped at 1), rounded half away from zero, at least 0; 100 without pages.
struct HealthTerm {
  double weight = 0.0;
  std::int64_t count = 0;
};
std::int64_t linking_health_score(std::int64_t pages, std::span<const HealthTerm> terms);

Result<LinkingSectionHealth> compute_section_linking_health(storage::DatabasePool& pool,
                                                            std::string_view project_id,
                                                            std::string_view scan_id, std::string_view node_key,
                                                            const codecs::InternalLinkingSettings& settings);

Result<std::vector<LinkingSectionHealth>> list_internal_linking_sections(storage::DatabasePool& pool,
                                                                         const codecs::LinkingSectionQuery& query);

std::string serialize_linking_sections(const std::vector<LinkingSectionHealth>& sections);

}  // namespace veldcrawl::commands::linking
