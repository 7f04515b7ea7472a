#include "commands/linking/section_health.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/json_writer.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/page_metrics.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

namespace {

constexpr std::string_view kEligible =
    "u.indexable=1 AND u.status_code BETWEEN 200 AND 299 "
    "AND (u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%')";

// Sections smaller than this take their weak threshold from the whole scan and have no skew.
constexpr std::size_t kSectionPopulation = 10;

std::int64_t scaled_pagerank(double pagerank) {
  const double scaled = pagerank * 1e9;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

std::int64_t percentile_value(std::span<const std::int64_t> values, double p) {
  if (values.empty()) return 0;
  std::vector<std::int64_t> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const double index = std::round(p * static_cast<double>(sorted.size() - 1));
  const std::size_t at = index < 0 ? 0 : std::min(static_cast<std::size_t>(index), sorted.size() - 1);
  return sorted[at];
}

double median_value(std::span<const std::int64_t> values) {
  if (values.empty()) return 0.0;
  if (values.size() == 1) return static_cast<double>(values.front());
  std::vector<std::int64_t> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return static_cast<double>(sorted[n / 2]);
  return static_cast<double>(sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

std::int64_t linking_health_score(std::int64_t pages, std::span<const HealthTerm> terms) {
  if (pages <= 0) return 100;
  double raw = 100.0;
  for (const HealthTerm& term : terms) {
    const double share = std::min(static_cast<double>(std::max<std::int64_t>(term.count, 0)) /
                                      static_cast<double>(pages),
                                  1.0);
    raw -= term.weight * share;
  }
  return static_cast<std::int64_t>(std::max(std::round(raw), 0.0));
}

Result<LinkingSectionHealth> compute_section_linking_health(storage::DatabasePool& pool,
                                                            std::string_view project_id,
                                                            std::string_view scan_id, std::string_view node_key,
                                                            const codecs::InternalLinkingSettings& settings) {
  LinkingSectionHealth health;
  health.node_key = normalize_section_path_key(node_key);
  auto rows = pool.fetch_all(
      "SELECT u.id,u.depth,COALESCE(p.priority,'normal') priority,COALESCE(n.pagerank,0) pagerank,"
      "COALESCE(n.follow_inlinks_count,0) follow_sources,"
      "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('main','article') THEN l.source_url_id END) "
      "contextual,"
      "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('header','nav','footer') "
      "THEN l.source_url_id END) sitewide,"
      "(SELECT COUNT(*) FROM links bad LEFT JOIN urls target ON target.scan_id=bad.scan_id "
      "AND target.normalized_url=bad.normalized_target_url WHERE bad.scan_id=u.scan_id AND bad.source_url_id=u.id "
      "AND bad.link_type='internal' AND (target.id IS NULL OR target.status_code NOT BETWEEN 200 AND 299 "
      "OR target.indexable=0)) unhealthy "
      "FROM urls u JOIN url_structure_urls su ON su.scan_id=u.scan_id AND su.url_id=u.id "
      "LEFT JOIN internal_linking_priorities p ON p.project_id=? AND p.normalized_url=u.normalized_url "
      "LEFT JOIN link_graph_nodes n ON n.scan_id=u.scan_id AND n.url_id=u.id "
      "LEFT JOIN links l ON l.scan_id=u.scan_id AND l.link_type='internal' "
      "AND l.normalized_target_url=u.normalized_url "
      "WHERE u.scan_id=? AND su.path_key LIKE ? AND " +
          std::string(kEligible) + " GROUP BY u.id",
      {Value(project_id), Value(scan_id), Value(health.node_key + "%")});
  if (!rows) return rows.take_error();

  std::vector<std::int64_t> contextual;
  std::vector<std::int64_t> pageranks;
  contextual.reserve(rows->size());
  pageranks.reserve(rows->size());
  struct PageCounts {
    std::int64_t depth, follow_sources, contextual, sitewide;
    std::string priority;
  };
  std::vector<PageCounts> pages;
  for (const storage::Row& row : *rows) {
    auto depth = row.i64("depth");
    if (!depth) return depth.take_error();
    auto priority = row.text("priority");
    if (!priority) return priority.take_error();
    auto pagerank = row.f64("pagerank");
    if (!pagerank) return pagerank.take_error();
    auto follow = row.i64("follow_sources");
    if (!follow) return follow.take_error();
    auto context = row.i64("contextual");
    if (!context) return context.take_error();
    auto sitewide = row.i64("sitewide");
    if (!sitewide) return sitewide.take_error();
    auto unhealthy = row.i64("unhealthy");
    if (!unhealthy) return unhealthy.take_error();
    health.unhealthy_target_links += *unhealthy;
    contextual.push_back(*context);
    pageranks.push_back(scaled_pagerank(*pagerank));
    pages.push_back({*depth, *follow, *context, *sitewide, std::move(*priority)});
  }

  if (pages.size() >= kSectionPopulation) {
    health.adaptive_weak_threshold = percentile_value(contextual, 0.25);
  } else {
    auto scan_rows = pool.fetch_all(
        "SELECT COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('main','article') "
        "THEN l.source_url_id END) contextual FROM urls u LEFT JOIN links l ON l.scan_id=u.scan_id "
        "AND l.link_type='internal' AND l.normalized_target_url=u.normalized_url WHERE u.scan_id=? AND " +
            std::string(kEligible) + " GROUP BY u.id",
        {Value(scan_id)});
    if (!scan_rows) return scan_rows.take_error();
    std::vector<std::int64_t> population;
    population.reserve(scan_rows->size());
    for (const storage::Row& row : *scan_rows) {
      auto value = row.i64("contextual");
      if (!value) return value.take_error();
      population.push_back(*value);
    }
    health.adaptive_weak_threshold = percentile_value(population, 0.25);
  }
  health.median_contextual_donors = median_value(contextual);
  const bool skew = pages.size() >= kSectionPopulation;
  const std::int64_t p10 = percentile_value(pageranks, 0.1);

  health.eligible_pages = static_cast<std::int64_t>(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const PageCounts& page = pages[k];
    if (page.follow_sources == 0) ++health.orphan_pages;
    if (page.contextual <= health.adaptive_weak_threshold && page.contextual < settings.min_contextual_donors) {
      ++health.weak_pages;
    }
    if (page.contextual == 0 && page.sitewide > 0) ++health.sitewide_only_pages;
    if (page.depth > settings.max_recommended_depth) ++health.deep_pages;
    if (skew && pageranks[k] <= p10) ++health.pagerank_skew_pages;
    if (page.priority == "important" || page.priority == "key") ++health.important_pages;
    if (page.priority == "key") ++health.key_pages;
  }
  const HealthTerm terms[] = {{30, health.weak_pages},          {20, health.orphan_pages},
                              {15, health.deep_pages},          {15, health.unhealthy_target_links},
                              {10, health.sitewide_only_pages}, {10, health.pagerank_skew_pages}};
  health.health_score = linking_health_score(health.eligible_pages, terms);
  return health;
}

Result<std::vector<LinkingSectionHealth>> list_internal_linking_sections(storage::DatabasePool& pool,
                                                                         const codecs::LinkingSectionQuery& query) {
  if (query.node_keys.size() > kMaxSectionKeys) return fail("Too many structure nodes");
  auto settings = load_internal_linking_settings(pool, query.project_id);
  if (!settings) return settings.take_error();
  if (auto ready = ensure_link_graph_ready(pool, query.scan_id); !ready) return ready.take_error();
  std::vector<LinkingSectionHealth> sections;
  sections.reserve(query.node_keys.size());
  for (const std::string& key : query.node_keys) {
    auto current = compute_section_linking_health(pool, query.project_id, query.scan_id, key, *settings);
    if (!current) return current.take_error();
    if (query.baseline_scan_id) {
      auto baseline =
          compute_section_linking_health(pool, query.project_id, *query.baseline_scan_id, key, *settings);
      if (!baseline) return baseline.take_error();
      current->health_delta = current->health_score - baseline->health_score;
    }
    sections.push_back(std::move(*current));
  }
  return sections;
}

std::string serialize_linking_sections(const std::vector<LinkingSectionHealth>& sections) {
  using namespace codecs;
  std::string out = "[";
  for (std::size_t k = 0; k < sections.size(); ++k) {
    if (k > 0) out.push_back(',');
    const LinkingSectionHealth& s = sections[k];
    JsonObject object(out);
    write_json_str_field(object, "nodeKey", s.node_key);
    write_json_i64_field(object, "healthScore", s.health_score);
    write_json_i64_field(object, "healthDelta", s.health_delta);
    write_json_i64_field(object, "eligiblePages", s.eligible_pages);
    write_json_i64_field(object, "importantPages", s.important_pages);
    write_json_i64_field(object, "keyPages", s.key_pages);
    write_json_f64_field(object, "medianContextualDonors", s.median_contextual_donors);
    write_json_i64_field(object, "adaptiveWeakThreshold", s.adaptive_weak_threshold);
    write_json_i64_field(object, "orphanPages", s.orphan_pages);
    write_json_i64_field(object, "weakPages", s.weak_pages);
    write_json_i64_field(object, "sitewideOnlyPages", s.sitewide_only_pages);
    write_json_i64_field(object, "deepPages", s.deep_pages);
    write_json_i64_field(object, "unhealthyTargetLinks", s.unhealthy_target_links);
    write_json_i64_field(object, "pagerankSkewPages", s.pagerank_skew_pages);
    object.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::commands::linking
