#include "storage/structure.hpp"

#include <array>
#include <map>
#include <utility>

#include "base/url.hpp"
#include "storage/row_stream.hpp"
#include "storage/scan_lock.hpp"

namespace veldcrawl::storage {

namespace {

// One row per URL row of the scan with the counts of its issues (any issue status); scan-level
// issues, without a url_id, count nowhere. The issues are counted per URL in one pass before the
// join (counting them inside a join grouped by URL reads one random issue row per issue), and the
// rows come in URL id order, the order of the key the URL rows are written under.
constexpr std::string_view kReadUrls =
    "SELECT u.id, u.normalized_url, u.indexable, u.status_code, COALESCE(i.issue_count, 0), "
    "COALESCE(i.critical_count, 0), COALESCE(i.warning_count, 0), COALESCE(i.notice_count, 0) "
    "FROM urls u LEFT JOIN (SELECT url_id, COUNT(id) AS issue_count, "
    "SUM(CASE WHEN severity = 'critical' THEN 1 ELSE 0 END) AS critical_count, "
    "SUM(CASE WHEN severity = 'warning' THEN 1 ELSE 0 END) AS warning_count, "
    "SUM(CASE WHEN severity = 'notice' THEN 1 ELSE 0 END) AS notice_count "
    "FROM issues WHERE scan_id = ?1 AND url_id IS NOT NULL GROUP BY url_id) i ON i.url_id = u.id "
    "WHERE u.scan_id = ?1 ORDER BY u.id";

// Whether the scan has a node at all: one index seek, where counting them reads every node's
// index entry (a large site has one node for nearly every page).
constexpr std::string_view kCountNodes =
    "SELECT EXISTS (SELECT 1 FROM site_structure_nodes WHERE scan_id = ?) AS n";
constexpr std::string_view kDeleteNodes = "DELETE FROM site_structure_nodes WHERE scan_id = ?";
constexpr std::string_view kDeleteUrls = "DELETE FROM url_structure_urls WHERE scan_id = ?";
constexpr std::string_view kInsertNode =
    "INSERT INTO site_structure_nodes (scan_id, node_key, parent_key, label, depth, total_urls, "
    "indexable_urls, "
    "issue_count, critical_count, warning_count, notice_count, status_2xx_count, status_3xx_count, "
    "status_4xx_count, status_5xx_count, status_other_count, direct_url_count) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertUrl =
    "INSERT INTO url_structure_urls (scan_id, url_id, path_key, path_depth) VALUES (?, ?, ?, ?)";

// The scans whose tree is being rebuilt in this process.
ScanLockTable& structure_locks() {
  static ScanLockTable table;
  return table;
}

struct UrlCounts {
  std::string id;
  std::string normalized_url;
  bool indexable = false;
  std::optional<std::int64_t> status_code;
  std::int64_t issues = 0;
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  std::int64_t notice = 0;
};

Result<std::vector<UrlCounts>> read_url_counts(DatabasePool& pool, std::string_view scan_id) {
  std::vector<UrlCounts> rows;
  const Value scan(scan_id);
  auto read = for_each_row(pool, kReadUrls, Params(&scan, 1), [&](const RowCursor& row) -> Result<void> {
    UrlCounts counts;
    auto id = row.text(0);
    if (!id.ok()) return id.take_error();
    auto url = row.text(1);
    if (!url.ok()) return url.take_error();
    auto indexable = row.i64(2);
    if (!indexable.ok()) return indexable.take_error();
    auto status = row.opt_i64(3);
    if (!status.ok()) return status.take_error();
    std::array<std::int64_t*, 4> totals = {&counts.issues, &counts.critical, &counts.warning, &counts.notice};
    for (std::size_t k = 0; k < totals.size(); ++k) {
      auto value = row.i64(static_cast<int>(4 + k));
      if (!value.ok()) return value.take_error();
      *totals[k] = *value;
    }
    counts.id = std::move(id).value();
    counts.normalized_url = std::move(url).value();
    counts.indexable = *indexable == 1;
    counts.status_code = *status;
    rows.push_back(std::move(counts));
    return ok();
  });
  if (!read.ok()) return read.take_error();
  return rows;
}

std::int64_t SiteStructureNode::*status_counter(std::optional<std::int64_t> status) {
  if (!status) return &SiteStructureNode::status_other_count;
  if (*status >= 200 && *status <= 299) return &SiteStructureNode::status_2xx_count;
  if (*status >= 300 && *status <= 399) return &SiteStructureNode::status_3xx_count;
  if (*status >= 400 && *status <= 499) return &SiteStructureNode::status_4xx_count;
  if (*status >= 500 && *status <= 599) return &SiteStructureNode::status_5xx_count;
  return &SiteStructureNode::status_other_count;
}

SiteStructureNode new_node(const std::string& key) {
  StructureNodeLabel described = structure_node_label(key);
  SiteStructureNode node;
  node.label = std::move(described.label);
  node.node_key = key;
  node.parent_key = std::move(described.parent_key);
  node.depth = described.depth;
  return node;
}

struct Tree {
  std::map<std::string, SiteStructureNode> nodes;  // ordered by key, byte order
  std::vector<UrlStructurePath> urls;
};

Tree aggregate(const std::vector<UrlCounts>& rows) {
  Tree tree;
  tree.urls.reserve(rows.size());
  for (const UrlCounts& row : rows) {
    const std::vector<std::string> keys = structure_path_keys(row.normalized_url);
    // Every key below the root adds one segment, so the own key's depth is the number of keys
    // after the root.
    tree.urls.push_back({row.id, keys.back(), static_cast<std::int64_t>(keys.size() - 1)});
    const auto status = status_counter(row.status_code);
    SiteStructureNode* own = nullptr;
    for (const std::string& key : keys) {
      auto it = tree.nodes.find(key);
      if (it == tree.nodes.end()) it = tree.nodes.emplace(key, new_node(key)).first;
      SiteStructureNode& node = it->second;
      node.total_urls += 1;
      if (row.indexable) node.indexable_urls += 1;
      node.issue_count += row.issues;
      node.critical_count += row.critical;
      node.warning_count += row.warning;
      node.notice_count += row.notice;
      node.*status += 1;
      own = &node;
    }
    own->direct_url_count += 1;
  }
  const std::string root(kStructureRootKey);
  if (!tree.nodes.contains(root)) tree.nodes.emplace(root, new_node(root));
  return tree;
}

Result<void> write_tree(DatabasePool& pool, std::string_view scan_id, const Tree& tree) {
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  for (std::string_view sql : {kDeleteNodes, kDeleteUrls}) {
    auto deleted = tx->execute(sql, {Value(scan_id)});
    if (!deleted.ok()) return deleted.take_error();
  }
  const Value scan(scan_id);
  for (const auto& [key, node] : tree.nodes) {
    const Value values[] = {scan,
                            Value(node.node_key),
                            Value(node.parent_key),
                            Value(node.label),
                            Value(node.depth),
                            Value(node.total_urls),
                            Value(node.indexable_urls),
                            Value(node.issue_count),
                            Value(node.critical_count),
                            Value(node.warning_count),
                            Value(node.notice_count),
                            Value(node.status_2xx_count),
                            Value(node.status_3xx_count),
                            Value(node.status_4xx_count),
                            Value(node.status_5xx_count),
                            Value(node.status_other_count),
                            Value(node.direct_url_count)};
    auto inserted = tx->execute(kInsertNode, Params(values));
    if (!inserted.ok()) return inserted.take_error();
  }
  for (const UrlStructurePath& url : tree.urls) {
    const Value values[] = {scan, Value(url.url_id), Value(url.path_key), Value(url.path_depth)};
    auto inserted = tx->execute(kInsertUrl, Params(values));
    if (!inserted.ok()) return inserted.take_error();
  }
  return tx->commit();
}

Result<void> rebuild_locked(DatabasePool& pool, std::string_view scan_id) {
  auto rows = read_url_counts(pool, scan_id);
  if (!rows.ok()) return rows.take_error();
  const Tree tree = aggregate(*rows);
  rows = std::vector<UrlCounts>();
  return write_tree(pool, scan_id, tree);
}

bool is_blank(std::string_view segment) {
  return segment.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> structure_path_keys(std::string_view url) {
  std::vector<std::string> keys{std::string(kStructureRootKey)};
  auto parsed = base::Url::parse(url, nullptr);
  if (!parsed.ok() || !parsed->pathname().starts_with('/')) return keys;
  std::string current(kStructureRootKey);
  for (std::string_view segment : parsed->path_segments()) {
    if (is_blank(segment)) continue;  // a doubled or trailing "/" adds no folder
    current.append(segment).push_back('/');
    keys.push_back(current);
  }
  return keys;
}

StructureNodeLabel structure_node_label(std::string_view key) {
  if (key == kStructureRootKey) return {std::string(kStructureRootLabel), std::nullopt, 0};
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (begin <= key.size()) {
    std::size_t end = key.find('/', begin);
    if (end == std::string_view::npos) end = key.size();
    if (end > begin) pieces.push_back(key.substr(begin, end - begin));
    begin = end + 1;
  }
  if (pieces.empty()) return {"Other", std::string(kStructureRootKey), 0};
  std::string parent(kStructureRootKey);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) parent.append(pieces[i]).push_back('/');
  return {std::string(pieces.back()), std::move(parent), static_cast<std::int64_t>(pieces.size())};
}

Result<void> rebuild_site_structure(DatabasePool& pool, std::string_view scan_id) {
  const auto guard = structure_locks().lock(scan_id);
  return rebuild_locked(pool, scan_id);
}

Result<void> ensure_site_structure(DatabasePool& pool, std::string_view scan_id) {
  const auto guard = structure_locks().lock(scan_id);
  auto count = pool.fetch_one(kCountNodes, {Value(scan_id)});
  if (!count.ok()) return count.take_error();
  auto nodes = count->i64("n");
  if (!nodes.ok()) return nodes.take_error();
  if (*nodes > 0) return ok();
  return rebuild_locked(pool, scan_id);
}

}  // namespace veldcrawl::storage
