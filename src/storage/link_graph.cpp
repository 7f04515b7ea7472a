#include "storage/link_graph.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "base/url.hpp"
#include "storage/link_metrics.hpp"
#include "storage/row_stream.hpp"
#include "storage/scan_lock.hpp"

namespace veldcrawl::storage {

namespace {

constexpr std::string_view kUpsertStatus =
    "INSERT INTO link_graph_meta (scan_id, version, status, built_at, error) VALUES (?, 1, ?, ?, ?) "
    "ON CONFLICT(scan_id) DO UPDATE SET version = excluded.version, status = excluded.status, "
    "built_at = excluded.built_at, error = excluded.error";

constexpr std::string_view kReadStatus = "SELECT status FROM link_graph_meta WHERE scan_id = ?";

constexpr std::string_view kReadNodes =
    "SELECT id, normalized_url FROM urls WHERE scan_id = ? ORDER BY id ASC";

// Children first, in the order the rebuild removes them.
constexpr std::array<std::string_view, 4> kGraphTables = {"link_graph_cluster_edges", "link_graph_clusters",
                                                          "link_graph_edges", "link_graph_nodes"};

constexpr std::string_view kNodeInsertHead =
    "INSERT INTO link_graph_nodes (scan_id, url_id, node_index, cluster_key)";
constexpr std::string_view kMetricInsertHead =
    "INSERT INTO link_graph_metric_buffer (node_index, pagerank, component_id, component_size)";

// One edge per (source node, target node) pair of the scan's internal links whose normalized
// target is a stored URL row of the scan; a page's links to itself give a self-edge. CROSS JOIN
// fixes SQLite's join order: from the nodes in index order to each page's links (which lie together
// in the source index), so the scan's links are not fetched in target-URL order, one random table
// read each.
constexpr std::string_view kInsertEdges =
    "INSERT INTO link_graph_edges (scan_id, source_node_index, target_node_index, total_link_count, "
    "follow_link_count, nofollow_link_count, placement_summary) "
    "SELECT s.scan_id, s.node_index, t.node_index, COUNT(*), "
    "SUM(CASE WHEN l.nofollow = 0 THEN 1 ELSE 0 END), SUM(CASE WHEN l.nofollow = 1 THEN 1 ELSE 0 END), "
    "COALESCE(GROUP_CONCAT(DISTINCT l.placement), '') "
    "FROM link_graph_nodes s "
    "CROSS JOIN links l ON l.scan_id = s.scan_id AND l.source_url_id = s.url_id "
    "CROSS JOIN urls u ON u.scan_id = l.scan_id AND u.normalized_url = l.normalized_target_url "
    "CROSS JOIN link_graph_nodes t ON t.scan_id = u.scan_id AND t.url_id = u.id "
    "WHERE s.scan_id = ? AND l.link_type = 'internal' AND l.normalized_target_url IS NOT NULL "
    "GROUP BY s.scan_id, s.node_index, t.node_index";

constexpr std::string_view kUpdateFollowCounts =
    "UPDATE link_graph_nodes SET "
    "follow_outlinks_count = COALESCE((SELECT SUM(e.follow_link_count) FROM link_graph_edges e "
    "WHERE e.scan_id = link_graph_nodes.scan_id AND e.source_node_index = link_graph_nodes.node_index), 0), "
    "follow_inlinks_count = COALESCE((SELECT SUM(e.follow_link_count) FROM link_graph_edges e "
    "WHERE e.scan_id = link_graph_nodes.scan_id AND e.target_node_index = link_graph_nodes.node_index), 0) "
    "WHERE scan_id = ?";

constexpr std::string_view kReadEdges =
    "SELECT source_node_index, target_node_index, follow_link_count FROM link_graph_edges WHERE scan_id = ?";

constexpr std::string_view kCreateMetricBuffer =
    "CREATE TEMP TABLE IF NOT EXISTS link_graph_metric_buffer (node_index INTEGER PRIMARY KEY, pagerank "
    "REAL, "
    "component_id INTEGER, component_size INTEGER)";
constexpr std::string_view kClearMetricBuffer = "DELETE FROM link_graph_metric_buffer";
constexpr std::string_view kApplyMetrics =
    "UPDATE link_graph_nodes SET "
    "pagerank = (SELECT b.pagerank FROM link_graph_metric_buffer b WHERE b.node_index = "
    "link_graph_nodes.node_index), "
    "component_id = (SELECT b.component_id FROM link_graph_metric_buffer b "
    "WHERE b.node_index = link_graph_nodes.node_index), "
    "component_size = (SELECT b.component_size FROM link_graph_metric_buffer b "
    "WHERE b.node_index = link_graph_nodes.node_index) "
    "WHERE scan_id = ?";

constexpr std::string_view kInsertClusters =
    "INSERT INTO link_graph_clusters (scan_id, cluster_key, label, node_count, avg_pagerank) "
    "SELECT scan_id, cluster_key, cluster_key, COUNT(*), AVG(pagerank) FROM link_graph_nodes "
    "WHERE scan_id = ? GROUP BY scan_id, cluster_key";

// From the source nodes to their edges through the source index, for the same reason.
constexpr std::string_view kInsertClusterEdges =
    "INSERT INTO link_graph_cluster_edges (scan_id, source_cluster_key, target_cluster_key, "
    "total_link_count, "
    "follow_link_count, nofollow_link_count) "
    "SELECT s.scan_id, s.cluster_key, t.cluster_key, SUM(e.total_link_count), SUM(e.follow_link_count), "
    "SUM(e.nofollow_link_count) FROM link_graph_nodes s "
    "CROSS JOIN link_graph_edges e ON e.scan_id = s.scan_id AND e.source_node_index = s.node_index "
    "CROSS JOIN link_graph_nodes t ON t.scan_id = e.scan_id AND t.node_index = e.target_node_index "
    "WHERE s.scan_id = ? GROUP BY s.scan_id, s.cluster_key, t.cluster_key";

// The scans whose link graph is being rebuilt in this process.
ScanLockTable& link_graph_locks() {
  static ScanLockTable table;
  return table;
}

// "HEAD VALUES (?, ?, ?, ?), (?, ?, ?, ?), ..." with `rows` groups.
std::string multi_row_insert(std::string_view head, std::size_t rows) {
  std::string sql(head);
  sql.append(" VALUES ");
  for (std::size_t i = 0; i < rows; ++i) sql.append(i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)");
  return sql;
}

// Runs one multi-row statement per run of at most kLinkGraphRowsPerInsert items; `append_row`
// adds the four values of item `index` to the parameters.
template <typename AppendRow>
Result<void> insert_in_runs(Executor& db, std::string_view head, std::size_t count, AppendRow append_row) {
  const std::string full_sql = multi_row_insert(head, kLinkGraphRowsPerInsert);
  std::vector<Value> params;
  params.reserve(4 * kLinkGraphRowsPerInsert);
  for (std::size_t begin = 0; begin < count; begin += kLinkGraphRowsPerInsert) {
    const std::size_t rows = std::min(kLinkGraphRowsPerInsert, count - begin);
    params.clear();
    for (std::size_t index = begin; index < begin + rows; ++index) append_row(index, params);
    const std::string partial_sql =
        rows == kLinkGraphRowsPerInsert ? std::string() : multi_row_insert(head, rows);
    auto inserted = db.execute(rows == kLinkGraphRowsPerInsert ? full_sql : partial_sql, Params(params));
    if (!inserted.ok()) return inserted.take_error();
  }
  return ok();
}

struct NodeSource {
  std::string url_id;
  std::string normalized_url;
};

Result<std::vector<NodeSource>> read_nodes(DatabasePool& pool, std::string_view scan_id) {
  std::vector<NodeSource> nodes;
  const Value scan(scan_id);
  auto read = for_each_row(pool, kReadNodes, Params(&scan, 1), [&](const RowCursor& row) -> Result<void> {
    auto id = row.text(0);
    if (!id.ok()) return id.take_error();
    auto url = row.text(1);
    if (!url.ok()) return url.take_error();
    nodes.push_back({std::move(id).value(), std::move(url).value()});
    return ok();
  });
  if (!read.ok()) return read.take_error();
  return nodes;
}

// Transaction A: the previous graph goes and the new nodes come in one commit.
Result<void> replace_nodes(DatabasePool& pool, std::string_view scan_id,
                           const std::vector<NodeSource>& nodes) {
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  for (std::string_view table : kGraphTables) {
    std::string sql = "DELETE FROM ";
    sql.append(table).append(" WHERE scan_id = ?");
    auto deleted = tx->execute(sql, {Value(scan_id)});
    if (!deleted.ok()) return deleted.take_error();
  }
  auto inserted =
      insert_in_runs(*tx, kNodeInsertHead, nodes.size(), [&](std::size_t index, std::vector<Value>& params) {
        params.emplace_back(scan_id);
        params.emplace_back(nodes[index].url_id);
        params.emplace_back(static_cast<std::int64_t>(index));
        params.emplace_back(link_cluster_key(nodes[index].normalized_url));
      });
  if (!inserted.ok()) return inserted;
  return tx->commit();
}

Result<std::vector<LinkGraphWeightedEdge>> read_weighted_edges(DatabasePool& pool, std::string_view scan_id) {
  std::vector<LinkGraphWeightedEdge> edges;
  const Value scan(scan_id);
  auto read = for_each_row(pool, kReadEdges, Params(&scan, 1), [&](const RowCursor& row) -> Result<void> {
    auto source = row.i64(0);
    if (!source.ok()) return source.take_error();
    auto target = row.i64(1);
    if (!target.ok()) return target.take_error();
    auto follow = row.i64(2);
    if (!follow.ok()) return follow.take_error();
    if (*source < 0 || *target < 0) return fail("link graph edge with a negative node index");
    edges.push_back({static_cast<std::uint64_t>(*source), static_cast<std::uint64_t>(*target),
                     static_cast<double>(*follow)});
    return ok();
  });
  if (!read.ok()) return read.take_error();
  return edges;
}

// Transaction B: the metrics reach the nodes through the connection's temporary buffer table and
// one UPDATE.
Result<void> write_metrics(DatabasePool& pool, std::string_view scan_id, const std::vector<double>& pagerank,
                           const std::vector<LinkComponent>& components) {
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  for (std::string_view sql : {kCreateMetricBuffer, kClearMetricBuffer}) {
    auto done = tx->execute(sql);
    if (!done.ok()) return done.take_error();
  }
  auto inserted = insert_in_runs(
      *tx, kMetricInsertHead, pagerank.size(), [&](std::size_t index, std::vector<Value>& params) {
        params.emplace_back(static_cast<std::int64_t>(index));
        params.emplace_back(pagerank[index]);
        params.emplace_back(static_cast<std::int64_t>(components[index].component_id));
        params.emplace_back(static_cast<std::int64_t>(components[index].component_size));
      });
  if (!inserted.ok()) return inserted;
  auto applied = tx->execute(kApplyMetrics, {Value(scan_id)});
  if (!applied.ok()) return applied.take_error();
  return tx->commit();
}

Result<void> rebuild_locked(DatabasePool& pool, std::string_view scan_id, LinkGraphBuildStats* stats) {
  if (auto building = set_link_graph_status(pool, scan_id, LinkGraphStatus::building); !building.ok()) {
    return building;
  }
  auto built = build_link_graph(pool, scan_id, stats);
  if (built.ok()) return set_link_graph_status(pool, scan_id, LinkGraphStatus::ready);
  (void)set_link_graph_status(pool, scan_id, LinkGraphStatus::failed, built.error());
  return built;
}

}  // namespace

std::string_view link_graph_status_text(LinkGraphStatus status) {
  switch (status) {
    case LinkGraphStatus::building:
      return "building";
    case LinkGraphStatus::ready:
      return "ready";
    case LinkGraphStatus::failed:
      return "failed";
  }
  return "failed";
}

Result<void> set_link_graph_status(DatabasePool& pool, std::string_view scan_id, LinkGraphStatus status,
                                   std::optional<std::string_view> error) {
  auto written = pool.execute(kUpsertStatus, {Value(scan_id), Value(link_graph_status_text(status)),
                                              Value(base::now_rfc3339()), Value(error)});
  if (!written.ok()) return written.take_error();
  return ok();
}

Result<void> build_link_graph(DatabasePool& pool, std::string_view scan_id, LinkGraphBuildStats* stats) {
  auto nodes = read_nodes(pool, scan_id);
  if (!nodes.ok()) return nodes.take_error();
  const auto node_count = static_cast<std::uint64_t>(nodes->size());
  if (auto replaced = replace_nodes(pool, scan_id, *nodes); !replaced.ok()) return replaced;
  nodes = std::vector<NodeSource>();  // the URL texts are no longer needed

  for (std::string_view sql : {kInsertEdges, kUpdateFollowCounts}) {
    auto done = pool.execute(sql, {Value(scan_id)});
    if (!done.ok()) return done.take_error();
  }
  auto edges = read_weighted_edges(pool, scan_id);
  if (!edges.ok()) return edges.take_error();

  PageRankResult pagerank = compute_pagerank(node_count, *edges);
  const std::vector<LinkComponent> components = compute_link_components(node_count, *edges);
  if (stats != nullptr) *stats = {node_count, static_cast<std::uint64_t>(edges->size()), pagerank.iterations};
  edges = std::vector<LinkGraphWeightedEdge>();
  if (auto written = write_metrics(pool, scan_id, pagerank.scores, components); !written.ok()) return written;

  for (std::string_view sql : {kInsertClusters, kInsertClusterEdges}) {
    auto done = pool.execute(sql, {Value(scan_id)});
    if (!done.ok()) return done.take_error();
  }
  return ok();
}

Result<void> rebuild_link_graph(DatabasePool& pool, std::string_view scan_id, LinkGraphBuildStats* stats) {
  const auto guard = link_graph_locks().lock(scan_id);
  return rebuild_locked(pool, scan_id, stats);
}

Result<void> ensure_link_graph(DatabasePool& pool, std::string_view scan_id) {
  const auto guard = link_graph_locks().lock(scan_id);
  auto status = pool.fetch_optional(kReadStatus, {Value(scan_id)});
  if (!status.ok()) return status.take_error();
  if (status->has_value()) {
    auto text = (*status)->text("status");
    if (!text.ok()) return text.take_error();
    if (*text == link_graph_status_text(LinkGraphStatus::ready)) return ok();
  }
  return rebuild_locked(pool, scan_id, nullptr);
}

std::string link_cluster_key(std::string_view url) {
  auto parsed = base::Url::parse(url, nullptr);
  if (!parsed.ok() || !parsed->pathname().starts_with('/')) return "/";
  for (std::string_view segment : parsed->path_segments()) {
    if (segment.empty()) continue;
    std::string key = "/";
    key.append(segment).push_back('/');
    return key;
  }
  return "/";
}

}  // namespace veldcrawl::storage
