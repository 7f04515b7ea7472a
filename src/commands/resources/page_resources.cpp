/*
 * Answers the two directions of one relation: which resources a page uses, and which pages use a
 * resource. The first query checks that the page belongs to the scan, counts its references and
 * reads one sorted slice of them. The second reads its complete result through a cursor, with one
 * entry for each page. Each has a serializer that writes its result as JSON.
 */
#include "commands/resources/page_resources.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "codecs/json_writer.hpp"
#include "commands/resources/row_fields.hpp"
#include "commands/results/cursor_text.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::Value;

// Falls back to the raw URL when no normalized one is stored. The shown URL, the inventory join
// and the ordering share this expression, so they agree on the identity of a resource. It needs
// the alias r.
constexpr std::string_view kResourceKey = "COALESCE(r.normalized_resource_url, r.resource_url)";

// The request's key is only compared with this table, so the returned text can go straight into
// ORDER BY. Scope comes from the inventory row (ri), the other columns from the page's own
// reference (r). An unknown or absent key sorts by URL.
std::string_view page_resource_sort_column(const std::optional<std::string>& sort_by) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kColumns{{
      {"scope", "ri.scope"},
      {"statusCode", "r.status_code"},
      {"sourceLine", "r.source_line"},
      {"contentType", "r.content_type"},
      {"resourceType", "r.resource_type"},
      {"contentLength", "r.content_length"},
  }};
  if (sort_by) {
    for (const auto& [key, column] : kColumns) {
      if (key == *sort_by) return column;
    }
  }
  return kResourceKey;
}

}  // namespace

Result<PageResourceList> query_page_resources(storage::Executor& db, const codecs::PageResourceListQuery& query) {
  PageResourceList list;
  list.scan_id = query.scan_id;
  list.url_id = query.url_id;
  // An absent limit gives 100, while a given one is forced into 1 to 1000, so 0 becomes 1.
  list.limit = query.limit ? std::clamp<std::int64_t>(*query.limit, 1, 1000) : 100;
  list.offset = std::max<std::int64_t>(query.offset.value_or(0), 0);

  // Looked up first, so a page that is not in the scan gives its own error instead of an empty
  // list.
  auto page = db.fetch_optional(
      "SELECT id, normalized_url, title, status_code, COALESCE(resource_total_size, 0) AS resource_total_size "
      "FROM urls WHERE scan_id = ? AND id = ?",
      {Value(query.scan_id), Value(query.url_id)});
  if (!page) return prefixed("page resource page query failed: ", page.error());
  // Returned without the query prefix, because the query itself succeeded.
  if (!*page) return fail(std::string(kPageNotInScan));
  {
    RowFields fields(**page);
    list.page_url = fields.text("normalized_url");
    list.page_title = fields.opt_text("title");
    list.page_status_code = fields.opt_i64("status_code");
    list.page_resource_total_size = fields.i64("resource_total_size");
    if (auto status = fields.status(); !status) return prefixed("page resource page query failed: ", status.error());
  }

  // Counts references, not distinct URLs: an image used three times on the page adds 3. The row
  // query lists references too, and its join keeps that number as the inventory holds one row per
  // normalized URL.
  auto count = db.fetch_one("SELECT COUNT(*) AS n FROM resources WHERE scan_id = ? AND source_url_id = ?",
                            {Value(query.scan_id), Value(query.url_id)});
  if (!count) return prefixed("page resource total query failed: ", count.error());
  auto total = count->i64("n");
  if (!total) return prefixed("page resource total query failed: ", total.error());
  list.total = *total;

  // The LEFT JOIN keeps references that have no inventory row; their scope is NULL. Equal sort
  // values are ordered by larger size, then document order, URL and id. The id settles the last
  // ties, so consecutive offsets do not repeat or skip rows while the data stays the same. The
  // sort column and direction are fixed texts, and the four values are bound.
  const std::string sql =
      "SELECT r.id, r.resource_url, " + std::string(kResourceKey) +
      " AS normalized_resource_url, r.resource_type, ri.scope, r.status_code, r.content_type, r.content_length, "
      "r.error, COALESCE(r.source_line, 0) AS source_line, COALESCE(r.dom_order, 0) AS dom_order "
      "FROM resources r LEFT JOIN resource_inventory ri ON ri.scan_id = r.scan_id "
      "AND ri.normalized_resource_url = " +
      std::string(kResourceKey) + " WHERE r.scan_id = ? AND r.source_url_id = ? ORDER BY " +
      std::string(page_resource_sort_column(query.sort_by)) + (query.sort_direction == "desc" ? " DESC" : " ASC") +
      ", COALESCE(r.content_length, 0) DESC, COALESCE(r.dom_order, 0) ASC, " + std::string(kResourceKey) +
      " ASC, r.id ASC LIMIT ? OFFSET ?";
  auto rows = db.fetch_all(sql, {Value(query.scan_id), Value(query.url_id), Value(list.limit), Value(list.offset)});
  if (!rows) return prefixed("page resource rows query failed: ", rows.error());
  list.items.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    RowFields fields(row);
    codecs::PageResourceItem item;
    item.id = fields.text("id");
    item.resource_url = fields.text("resource_url");
    item.normalized_resource_url = fields.text("normalized_resource_url");
    item.resource_type = fields.text("resource_type");
    item.scope = fields.opt_text("scope");
    item.status_code = fields.opt_i64("status_code");
    item.content_type = fields.opt_text("content_type");
    item.content_length = fields.opt_i64("content_length");
    item.error = fields.opt_text("error");
    item.source_line = fields.i64("source_line");
    item.dom_order = fields.i64("dom_order");
    // Checked before the item is added, since a failed getter still returns a plain value.
    if (auto status = fields.status(); !status) return prefixed("page resource rows query failed: ", status.error());
    list.items.push_back(std::move(item));
  }
  return list;
}

// Writes the page's details first, then its items, then the paging figures as they were applied
// after clamping.
std::string serialize_page_resource_list(const PageResourceList& list) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", list.scan_id);
  codecs::write_json_str_field(object, "urlId", list.url_id);
  codecs::write_json_str_field(object, "pageUrl", list.page_url);
  codecs::write_json_opt_string_field(object, "pageTitle", list.page_title);
  codecs::write_json_opt_i64_field(object, "pageStatusCode", list.page_status_code);
  codecs::write_json_i64_field(object, "pageResourceTotalSize", list.page_resource_total_size);
  codecs::write_page_resource_items_field(object, list.items);
  codecs::write_json_i64_field(object, "total", list.total);
  codecs::write_json_i64_field(object, "limit", list.limit);
  codecs::write_json_i64_field(object, "offset", list.offset);
  object.close();
  return out;
}

Result<std::vector<ResourceSourcePage>> query_resource_source_pages(storage::Executor& db, std::string_view scan_id,
                                                                    std::string_view normalized_resource_url) {
  constexpr std::string_view kPrefix = "resource source pages query failed: ";
  // Read through a cursor: a site-wide resource lists every page of the scan.
  const std::string sql =
      "SELECT urls.id, urls.normalized_url" + results::optional_text_columns({"urls.title"}) +
      ", urls.status_code, refs.source_line, refs.dom_order "
      "FROM (SELECT source_url_id, MIN(COALESCE(source_line, 0)) AS source_line, MIN(dom_order) AS dom_order "
      "FROM resources WHERE scan_id = ?1 AND normalized_resource_url = ?2 GROUP BY source_url_id) refs "
      "INNER JOIN urls ON urls.id = refs.source_url_id AND urls.scan_id = ?1 "
      "ORDER BY refs.dom_order ASC, urls.normalized_url ASC";
  // The placeholders are numbered, so the scan id is bound once although ?1 appears twice in the
  // statement.
  const std::array<Value, 2> params{Value(scan_id), Value(normalized_resource_url)};
  std::vector<ResourceSourcePage> pages;
  // Columns are read by position, so the indexes here must follow the SELECT list. Any failed read
  // leaves the callback with its error, before the unfinished page is added.
  auto run = storage::for_each_row(db, sql, params, [&](const storage::RowCursor& row) -> Result<void> {
    ResourceSourcePage page;
    auto id = row.text(0);
    if (!id) return id.take_error();
    page.source_url_id = std::move(id).value();
    auto url = row.text(1);
    if (!url) return url.take_error();
    page.source_url = std::move(url).value();
    // The title takes up positions 2 and 3 of the row, which is why the status is read from 4.
    // Another column in the SELECT would shift the indexes after it.
    auto title = results::optional_text_at(row, 2);
    if (!title) return title.take_error();
    page.source_title = std::move(title).value();
    auto status = row.opt_i64(4);
    if (!status) return status.take_error();
    page.status_code = *status;
    auto line = row.opt_i64(5);
    if (!line) return line.take_error();
    page.source_line = line->value_or(0);
    auto order = row.opt_i64(6);
    if (!order) return order.take_error();
    // MIN skips NULLs and is NULL only when no use of the resource on that page has an order; such
    // a page reports 0.
    page.dom_order = order->value_or(0);
    pages.push_back(std::move(page));
    return base::ok();
  });
  if (!run) return prefixed(kPrefix, run.error());
  return pages;
}

std::string serialize_resource_source_pages(const std::vector<ResourceSourcePage>& pages) {
  std::string out;
  // A size hint of 160 bytes per page plus 2 for the brackets, so 3 pages reserve 482. Longer
  // output is still correct, as the string grows when needed.
  out.reserve(pages.size() * 160 + 2);
  out.push_back('[');
  bool first = true;
  for (const ResourceSourcePage& page : pages) {
    if (!first) out.push_back(',');
    first = false;
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "sourceUrlId", page.source_url_id);
    codecs::write_json_str_field(item, "sourceUrl", page.source_url);
    codecs::write_json_opt_string_field(item, "sourceTitle", page.source_title);
    codecs::write_json_opt_i64_field(item, "statusCode", page.status_code);
    codecs::write_json_i64_field(item, "sourceLine", page.source_line);
    codecs::write_json_i64_field(item, "domOrder", page.dom_order);
    item.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace veldcrawl::commands::resources
