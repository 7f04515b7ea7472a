#include "commands/linking/linking_summary.hpp"

#include "codecs/json_writer.hpp"
#include "commands/linking/linking_scans.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/page_metrics.hpp"
#include "commands/linking/section_health.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

namespace {

// Each eligible page's incoming figures come from its own range of incoming links, and its
// outgoing figure from its own edges, so the two sides never multiply each other's rows.
// Parameters: scan id, min contextual donors, max recommended depth.
constexpr std::string_view kCountsStatement =
    "WITH incoming AS (SELECT u.id,u.scan_id,u.depth,"
    "COUNT(DISTINCT CASE WHEN l.nofollow = 0 AND l.placement IN ('main','article') THEN s.id END) contextual,"
    "COUNT(DISTINCT CASE WHEN l.nofollow = 0 AND l.placement IN ('header','nav','footer') THEN s.id END) sitewide,"
    "COUNT(DISTINCT CASE WHEN l.nofollow = 0 THEN s.id END) follow_sources "
    "FROM urls u "
    "LEFT JOIN links l ON l.scan_id=u.scan_id AND l.link_type='internal' AND l.normalized_target_url=u.normalized_url "
    "LEFT JOIN urls s ON s.scan_id=u.scan_id AND s.id=l.source_url_id "
    "WHERE u.scan_id=? AND u.indexable=1 AND u.status_code BETWEEN 200 AND 299 "
    "AND (u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%') GROUP BY u.id),"
    "page_metrics AS (SELECT i.*,(SELECT COUNT(*) FROM link_graph_nodes n JOIN link_graph_edges oe "
    "ON oe.scan_id=n.scan_id AND oe.source_node_index=n.node_index "
    "WHERE n.scan_id=i.scan_id AND n.url_id=i.id AND oe.follow_link_count > 0) outgoing FROM incoming i) "
    "SELECT COUNT(*) eligible,"
    "SUM(CASE WHEN follow_sources=0 THEN 1 ELSE 0 END) orphan,"
    "SUM(CASE WHEN contextual < ? THEN 1 ELSE 0 END) weak,"
    "SUM(CASE WHEN contextual=0 AND sitewide>0 THEN 1 ELSE 0 END) sitewide_only,"
    "SUM(CASE WHEN depth>? THEN 1 ELSE 0 END) deep,"
    "SUM(CASE WHEN outgoing=0 THEN 1 ELSE 0 END) dead_end "
    "FROM page_metrics";

constexpr std::string_view kUnhealthyStatement =
    "SELECT COUNT(*) n FROM links l JOIN urls target ON target.scan_id=l.scan_id "
    "AND target.normalized_url=l.normalized_target_url WHERE l.scan_id=? AND l.link_type='internal' "
    "AND (target.status_code NOT BETWEEN 200 AND 299 OR target.indexable=0)";

}  // namespace

Result<std::optional<InternalLinkingSummary>> get_internal_linking_summary(storage::DatabasePool& pool,
                                                                           std::string_view project_id) {
  auto pair = resolve_linking_scan_pair(pool, project_id, std::nullopt, std::nullopt);
  if (!pair) return pair.take_error();
  if (!*pair) return std::optional<InternalLinkingSummary>{};
  InternalLinkingSummary summary;
  summary.scan_id = (*pair)->current_scan_id;
  summary.baseline_scan_id = (*pair)->baseline_scan_id;
  if (auto ready = ensure_link_graph_ready(pool, summary.scan_id); !ready) return ready.take_error();
  auto settings = load_internal_linking_settings(pool, project_id);
  if (!settings) return settings.take_error();
  summary.settings = *settings;

  auto counts = pool.fetch_one(kCountsStatement, {Value(summary.scan_id), Value(settings->min_contextual_donors),
                                                  Value(settings->max_recommended_depth)});
  if (!counts) return counts.take_error();
  for (auto [column, field] : {std::pair{"eligible", &summary.eligible_pages},
                               std::pair{"orphan", &summary.orphan_pages}, std::pair{"weak", &summary.weak_pages},
                               std::pair{"sitewide_only", &summary.sitewide_only_pages},
                               std::pair{"deep", &summary.deep_pages}, std::pair{"dead_end", &summary.dead_end_pages}}) {
    auto value = counts->opt_i64(column);
    if (!value) return value.take_error();
    *field = value->value_or(0);
  }
  auto unhealthy = pool.fetch_one(kUnhealthyStatement, {Value(summary.scan_id)});
  if (!unhealthy) return unhealthy.take_error();
  auto links = unhealthy->i64("n");
  if (!links) return links.take_error();
  summary.unhealthy_target_links = *links;

  const HealthTerm terms[] = {{30, summary.weak_pages},          {20, summary.orphan_pages},
                              {15, summary.deep_pages},          {15, summary.unhealthy_target_links},
                              {10, summary.sitewide_only_pages}, {10, summary.dead_end_pages}};
  summary.health_score = linking_health_score(summary.eligible_pages, terms);
  return std::optional<InternalLinkingSummary>(std::move(summary));
}

std::string serialize_linking_summary(const std::optional<InternalLinkingSummary>& summary) {
  using namespace codecs;
  if (!summary) return "null";
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "scanId", summary->scan_id);
  write_json_opt_string_field(object, "baselineScanId", summary->baseline_scan_id);
  object.key("settings");
  out += serialize_linking_settings(summary->settings);
  write_json_i64_field(object, "eligiblePages", summary->eligible_pages);
  write_json_i64_field(object, "orphanPages", summary->orphan_pages);
  write_json_i64_field(object, "weakPages", summary->weak_pages);
  write_json_i64_field(object, "sitewideOnlyPages", summary->sitewide_only_pages);
  write_json_i64_field(object, "deepPages", summary->deep_pages);
  write_json_i64_field(object, "deadEndPages", summary->dead_end_pages);
  write_json_i64_field(object, "unhealthyTargetLinks", summary->unhealthy_target_links);
  write_json_i64_field(object, "recommendationCount", summary->weak_pages);
  write_json_i64_field(object, "healthScore", summary->health_score);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::linking
