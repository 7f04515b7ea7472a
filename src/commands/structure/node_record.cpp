/*
 * Reads site-structure nodes from the database and writes them as JSON. One select list supplies
 * the columns, one reader turns a row into a node, and of the two lookups one expects the scan's
 * tree to be stored while the other has it built first. The search runs its own statement through
 * the same row reader, and the summary uses the plain lookup and the single-node serializer, so a
 * change to a node's columns reaches beyond the code here.
 */
#include "commands/structure/node_record.hpp"

#include <utility>

#include "codecs/json_writer.hpp"
#include "commands/resources/row_fields.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::structure {
namespace {

using storage::Value;

// Both subqueries are evaluated per node through `n`. If a node's pages 7 and 9 are titled "  "
// and " Shop ", the title is "Shop": the blank one becomes NULL and is skipped. With no titled
// page the column is NULL. The text stops at the alias with no WHERE, so a caller appends its own
// conditions on `n`. The search statement repeats these column names, so a column added here and
// read below must be added there too.
constexpr std::string_view kNodeSelect =
    "SELECT n.scan_id, n.node_key, n.parent_key, n.label, "
    "(SELECT NULLIF(TRIM(u.title), '') FROM url_structure_urls su INNER JOIN urls u ON u.id = su.url_id "
    "WHERE su.scan_id = n.scan_id AND su.path_key = n.node_key AND NULLIF(TRIM(u.title), '') IS NOT NULL "
    "ORDER BY u.id ASC LIMIT 1) AS page_title, "
    "n.depth, n.total_urls, n.indexable_urls, n.issue_count, n.critical_count, n.warning_count, n.notice_count, "
    "n.status_2xx_count, n.status_3xx_count, n.status_4xx_count, n.status_5xx_count, n.status_other_count, "
    "n.direct_url_count, "
    "(SELECT COUNT(*) FROM site_structure_nodes c WHERE c.scan_id = n.scan_id AND c.parent_key = n.node_key) "
    "AS child_count FROM site_structure_nodes n";

}  // namespace

std::string_view site_structure_node_select() { return kNodeSelect; }

// Columns are fetched by name, so their order in the statement does not matter and additional
// ones, such as the search's page counts, are left alone.
Result<SiteStructureNode> read_site_structure_node_row(const storage::Row& row) {
  resources::RowFields fields(row);
  SiteStructureNode node;
  node.scan_id = fields.text("scan_id");
  node.node_key = fields.text("node_key");
  node.parent_key = fields.opt_text("parent_key");
  node.label = fields.text("label");
  node.page_title = fields.opt_text("page_title");
  node.depth = fields.i64("depth");
  node.total_urls = fields.i64("total_urls");
  node.indexable_urls = fields.i64("indexable_urls");
  node.issue_count = fields.i64("issue_count");
  node.critical_count = fields.i64("critical_count");
  node.warning_count = fields.i64("warning_count");
  node.notice_count = fields.i64("notice_count");
  node.status_2xx_count = fields.i64("status_2xx_count");
  node.status_3xx_count = fields.i64("status_3xx_count");
  node.status_4xx_count = fields.i64("status_4xx_count");
  node.status_5xx_count = fields.i64("status_5xx_count");
  node.status_other_count = fields.i64("status_other_count");
  node.direct_url_count = fields.i64("direct_url_count");
  node.child_count = fields.i64("child_count");
  // One check covers the reads above, so a new column has to be read before it; on failure the
  // partly filled node is dropped.
  if (auto status = fields.status(); !status) return status.take_error();
  return node;
}

Result<SiteStructureNode> load_site_structure_node(storage::Executor& db, std::string_view scan_id,
                                                   std::string_view node_key) {
  auto row = db.fetch_optional(std::string(kNodeSelect) + " WHERE n.scan_id = ? AND n.node_key = ? LIMIT 1",
                               {Value(scan_id), Value(node_key)});
  if (!row) return row.take_error();
  // No matching row is still a successful query, holding an empty optional, so it becomes an error
  // of its own here, distinct from a database failure.
  if (!*row) return fail(std::string(kStructureNodeNotFound));
  return read_site_structure_node_row(**row);
}

Result<SiteStructureNode> get_site_structure_node(storage::DatabasePool& pool, std::string_view scan_id,
                                                  const std::optional<std::string>& node_key) {
  const std::string key =
      results::normalize_structure_node_key(node_key).value_or(std::string(storage::kStructureRootKey));
  // The build must precede the lookup: a scan whose tree is not stored yet would otherwise answer
  // "not found".
  if (auto built = storage::ensure_site_structure(pool, scan_id); !built) return built.take_error();
  return load_site_structure_node(pool, scan_id, key);
}

// The object is closed before returning because callers go on appending to the same `out`: the
// list adds a comma or bracket, the summary ends its own object.
void serialize_site_structure_node(const SiteStructureNode& node, std::string& out) {
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", node.scan_id);
  codecs::write_json_str_field(object, "nodeKey", node.node_key);
  codecs::write_json_opt_string_field(object, "parentKey", node.parent_key);
  codecs::write_json_str_field(object, "label", node.label);
  codecs::write_json_opt_string_field(object, "pageTitle", node.page_title);
  codecs::write_json_i64_field(object, "depth", node.depth);
  codecs::write_json_i64_field(object, "totalUrls", node.total_urls);
  codecs::write_json_i64_field(object, "indexableUrls", node.indexable_urls);
  codecs::write_json_i64_field(object, "issueCount", node.issue_count);
  codecs::write_json_i64_field(object, "criticalCount", node.critical_count);
  codecs::write_json_i64_field(object, "warningCount", node.warning_count);
  codecs::write_json_i64_field(object, "noticeCount", node.notice_count);
  codecs::write_json_i64_field(object, "status2xxCount", node.status_2xx_count);
  codecs::write_json_i64_field(object, "status3xxCount", node.status_3xx_count);
  codecs::write_json_i64_field(object, "status4xxCount", node.status_4xx_count);
  codecs::write_json_i64_field(object, "status5xxCount", node.status_5xx_count);
  codecs::write_json_i64_field(object, "statusOtherCount", node.status_other_count);
  codecs::write_json_i64_field(object, "directUrlCount", node.direct_url_count);
  codecs::write_json_i64_field(object, "childCount", node.child_count);
  object.close();
}

// The comma goes before each node but the first, so an empty span gives "[]". Text already in
// `out` is kept.
void serialize_site_structure_node_list(std::span<const SiteStructureNode> nodes, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const SiteStructureNode& node : nodes) {
    if (!first) out.push_back(',');
    first = false;
    serialize_site_structure_node(node, out);
  }
  out.push_back(']');
}

}  // namespace veldcrawl::commands::structure
