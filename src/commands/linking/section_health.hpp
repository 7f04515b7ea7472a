// Health scores of site-structure sections: the eligible pages whose structure key begins with a
// node key (exactly: case-sensitive, no wildcards), counted as orphaned, weak (against an adaptive
// threshold), site-wide only, deep or low in PageRank, with their links to unhealthy targets,
// condensed into a score from 0 to 100.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "codecs/replies.hpp"
#include "commands/linking/page_figures.hpp"
#include "commands/linking/page_metrics.hpp"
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
  // The pages without a followed source while the scan has unread pages (linkers_unknown),
  // counted here and not as orphans.
  std::int64_t unknown_linker_pages = 0;
  std::int64_t weak_pages = 0;
  std::int64_t sitewide_only_pages = 0;
  std::int64_t deep_pages = 0;
  std::int64_t unhealthy_target_links = 0;
  std::int64_t pagerank_skew_pages = 0;
  // The HTML pages below the key that were not read: left out of every count above, their own
  // links being unknown.
  std::int64_t unread_pages = 0;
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

// The section statement, one row per eligible page below a node key: its parameters are the
// project id, the scan id, the key and the end of its range (results::prefix_range_end), so that a
// page belongs to the sections whose keys its own key begins with, byte for byte; and the
// scan-wide statement of every eligible page's contextual donors, bound to the scan id. The tests
// and the benchmark's floor run them; the command derives the same rows from the scan's kept
// figures.
std::string linking_section_statement();
std::string linking_scan_contextual_statement();

// One row of the section statement.
struct SectionPageRow {
  std::string_view id{};
  std::int64_t depth = 0;
  Priority priority = Priority::normal;
  double pagerank = 0.0;
  std::int64_t follow_sources = 0;
  std::int64_t contextual = 0;
  std::int64_t sitewide = 0;
  std::int64_t unhealthy = 0;
};

// The section statement's rows for a key `prefix`, from the scan's figures and the stored
// priorities, in no particular order: one range of the figures' section order, the keys that begin
// with the prefix byte for byte ("/FR/" is not "/fr/"; "_" and "%" are characters like any other).
std::vector<SectionPageRow> section_page_rows(const ScanLinkingFigures& figures, const StoredPriorities& priorities,
                                              std::string_view prefix);

// The weak threshold of a small section: the 25th percentile of the contextual donors of every
// eligible page of the scan, with a structure row or not.
std::int64_t scan_weak_threshold(const ScanLinkingFigures& figures);

// A section's health from its rows (in any order), with `scan_threshold` used when it has fewer
// than 10; `healthDelta` 0. `scan_unread_pages` are the rows of the whole scan that were not read.
LinkingSectionHealth rate_section_rows(std::string node_key, std::span<const SectionPageRow> rows,
                                       std::int64_t scan_threshold,
                                       const codecs::InternalLinkingSettings& settings,
                                       std::int64_t scan_unread_pages = 0);

Result<LinkingSectionHealth> compute_section_linking_health(storage::DatabasePool& pool,
                                                            std::string_view project_id,
                                                            std::string_view scan_id, std::string_view node_key,
                                                            const codecs::InternalLinkingSettings& settings);

Result<std::vector<LinkingSectionHealth>> list_internal_linking_sections(storage::DatabasePool& pool,
                                                                         const codecs::LinkingSectionQuery& query);

std::string serialize_linking_sections(const std::vector<LinkingSectionHealth>& sections);

}  // namespace veldcrawl::commands::linking
