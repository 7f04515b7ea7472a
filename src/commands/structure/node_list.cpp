/*
 * Lists the children of one structure node a page at a time, resuming from the sort key of the
 * last node sent instead of a row offset. A request's cursor is decoded into four values, which
 * become a WHERE condition that continues the query's ORDER BY; the last node of the new page is
 * encoded as the next cursor. The record description, the encoder, that condition and the ORDER BY
 * all rely on the same four keys, so they have to change together.
 */
#include "commands/structure/node_list.hpp"

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "codecs/json_writer.hpp"
#include "commands/resources/row_fields.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::codecs {
const RecordDesc<commands::structure::StructureCursor>&
RecordDescription<commands::structure::StructureCursor>::get() {
  using C = commands::structure::StructureCursor;
  // The member names must match the keys written by encode_structure_cursor, or cursors already
  // handed out stop decoding.
  static const RecordDesc<C> desc("StructureCursor", {
                                                         required_member("issue_count", &C::issue_count),
                                                         required_member("total_urls", &C::total_urls),
                                                         required_member("label", &C::label),
                                                         required_member("node_key", &C::node_key),
                                                     });
  return desc;
}
}  // namespace veldcrawl::codecs

namespace veldcrawl::commands::structure {
namespace {

using storage::Value;

// Spelled out as four branches because the first two keys sort descending and the last two
// ascending. After a cursor of 5 issues, 40 URLs and label "blog", a node with 5, 40 and "docs"
// passes by the third branch, while one with 5 and 41 was listed earlier and fails all four.
constexpr std::string_view kAfterCursor =
    " AND (n.issue_count < ? OR (n.issue_count = ? AND n.total_urls < ?) "
    "OR (n.issue_count = ? AND n.total_urls = ? AND n.label > ?) "
    "OR (n.issue_count = ? AND n.total_urls = ? AND n.label = ? AND n.node_key > ?))";

}  // namespace

std::string encode_structure_cursor(const SiteStructureNode& node) {
  std::string json;
  codecs::JsonObject object(json);
  codecs::write_json_i64_field(object, "issue_count", node.issue_count);
  codecs::write_json_i64_field(object, "total_urls", node.total_urls);
  codecs::write_json_str_field(object, "label", node.label);
  codecs::write_json_str_field(object, "node_key", node.node_key);
  object.close();
  return base::base64url_encode_unpadded(json);
}

Result<StructureCursor> decode_structure_cursor(std::string_view text) {
  auto bytes = base::base64url_decode_unpadded(text);
  if (!bytes) return fail(std::string(kInvalidStructureCursor));
  // The stored channel refuses a key given twice; the cause is not reported.
  auto cursor = codecs::decode_stored<StructureCursor>(*bytes);
  if (!cursor) return fail(std::string(kInvalidStructureCursor));
  return cursor;
}

Result<SiteStructureNodePage> list_site_structure_nodes(storage::DatabasePool& pool,
                                                        const codecs::SiteStructureNodeQuery& query) {
  SiteStructureNodePage page;
  // A limit of 0 becomes 1 and 500 becomes 200, so a page has room for at least one node.
  page.limit = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, 200) : 100;
  const std::string parent = results::normalize_structure_node_key(query.parent_node_key)
                                 .value_or(std::string(storage::kStructureRootKey));
  std::optional<StructureCursor> cursor;
  if (query.cursor) {
    auto decoded = decode_structure_cursor(*query.cursor);
    if (!decoded) return decoded.take_error();
    cursor = std::move(decoded).value();
  }
  // Must precede the count, which would otherwise miss the nodes this call builds.
  if (auto built = storage::ensure_site_structure(pool, query.scan_id); !built) return built.take_error();

  auto count = pool.fetch_one("SELECT COUNT(*) AS n FROM site_structure_nodes WHERE scan_id = ? AND parent_key = ?",
                              {Value(query.scan_id), Value(parent)});
  if (!count) return count.take_error();
  auto total = count->i64("n");
  if (!total) return total.take_error();
  // Counts all children of the parent whatever the cursor, so it is not the number remaining.
  page.total = *total;

  std::string sql = std::string(site_structure_node_select()) + " WHERE n.scan_id = ? AND n.parent_key = ?";
  std::vector<Value> params{Value(query.scan_id), Value(parent)};
  if (cursor) {
    sql += kAfterCursor;
    const Value issues(cursor->issue_count), urls(cursor->total_urls), label(cursor->label);
    // Ten values in the order of the placeholders in kAfterCursor: one, two, three and four for
    // its successive branches.
    for (const Value& value : {issues, issues, urls, issues, urls, label, issues, urls, label, Value(cursor->node_key)}) {
      params.push_back(value);
    }
  }
  sql += " ORDER BY n.issue_count DESC, n.total_urls DESC, n.label ASC, n.node_key ASC LIMIT ?";
  // One row more than the page holds shows whether another page follows.
  params.emplace_back(page.limit + 1);
  auto rows = pool.fetch_all(sql, params);
  if (!rows) return rows.take_error();
  const std::size_t shown = std::min(rows->size(), static_cast<std::size_t>(page.limit));
  page.items.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    auto node = read_site_structure_node_row((*rows)[i]);
    if (!node) return node.take_error();
    page.items.push_back(std::move(node).value());
  }
  // With a limit of 100, 101 rows give a cursor made from the 100th node, and exactly 100 rows
  // give none. The extra row is not returned; it opens the next page.
  if (rows->size() > shown) page.next_cursor = encode_structure_cursor(page.items.back());
  return page;
}

std::string serialize_site_structure_node_page(const SiteStructureNodePage& page) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("items");
  serialize_site_structure_node_list(page.items, out);
  codecs::write_json_i64_field(object, "total", page.total);
  codecs::write_json_i64_field(object, "limit", page.limit);
  codecs::write_json_opt_string_field(object, "nextCursor", page.next_cursor);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::structure
