#include "commands/results/url_details.hpp"

#include <limits>

#include "base/orderings.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Row;
using storage::Value;

// Column readers that give the empty value for a value of another storage class, as the row
// reader does.
std::string text_of(const Row& row, std::string_view column) {
  auto value = row.text(column);
  return value ? std::move(value).value() : std::string();
}
std::optional<std::string> optional_text_of(const Row& row, std::string_view column) {
  auto value = row.opt_text(column);
  return value ? std::move(value).value() : std::nullopt;
}
std::int64_t integer_of(const Row& row, std::string_view column) {
  auto value = row.i64(column);
  return value ? *value : 0;
}

// A stored position moved into its group's range, kept within the 64-bit range.
std::int64_t shifted(std::int64_t dom_order, std::int64_t base) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(dom_order, base, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

// A child table of the rebuilt items: its query and how a row becomes an item.
struct ChildTable {
  std::string_view sql;
  UrlDetailItem (*item)(const Row& row);
};

const ChildTable kChildTables[] = {
    {"SELECT id, hreflang, href, normalized_href, dom_order FROM hreflang_links WHERE scan_id = ? AND "
     "source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
     [](const Row& row) {
       return UrlDetailItem{text_of(row, "id"),
                            "hreflang",
                            "hreflang " + text_of(row, "hreflang"),
                            text_of(row, "href"),
                            optional_text_of(row, "normalized_href"),
                            "head",
                            shifted(integer_of(row, "dom_order"), 70000),
                            0};
     }},
    {"SELECT id, target_url, normalized_target_url, link_type, anchor_text, dom_order FROM links WHERE "
     "scan_id "
     "= ? AND source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
     [](const Row& row) {
       return UrlDetailItem{text_of(row, "id"),
                            "link",
                            text_of(row, "link_type"),
                            text_of(row, "target_url"),
                            optional_text_of(row, "normalized_target_url"),
                            optional_text_of(row, "anchor_text"),
                            shifted(integer_of(row, "dom_order"), 100000),
                            0};
     }},
    {"SELECT id, src, alt, dom_order FROM images WHERE scan_id = ? AND source_url_id = ? ORDER BY dom_order "
     "ASC, created_at ASC",
     [](const Row& row) {
       return UrlDetailItem{text_of(row, "id"),
                            "image",
                            "img",
                            text_of(row, "src"),
                            optional_text_of(row, "alt"),
                            std::nullopt,
                            shifted(integer_of(row, "dom_order"), 200000),
                            0};
     }},
};

void write_item(const UrlDetailItem& item, std::string& out) {
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "id", item.id);
  codecs::write_json_str_field(object, "itemType", item.item_type);
  codecs::write_json_str_field(object, "label", item.label);
  codecs::write_json_str_field(object, "primary", item.primary);
  codecs::write_json_opt_string_field(object, "secondary", item.secondary);
  codecs::write_json_opt_string_field(object, "meta", item.meta);
  codecs::write_json_i64_field(object, "domOrder", item.dom_order);
  codecs::write_json_i64_field(object, "sourceLine", item.source_line);
  object.close();
}

void write_check(const UrlCheck& check, std::string& out) {
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "label", check.label);
  codecs::write_json_str_field(object, "value", check.value);
  object.close();
}

template <typename T>
void write_list(codecs::JsonObject& object, std::string_view key, const std::vector<T>& values,
                void (*write)(const T&, std::string&)) {
  object.key(key);
  std::string& out = object.out();
  out.push_back('[');
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.push_back(',');
    write(values[k], out);
  }
  out.push_back(']');
}

}  // namespace

void push_field_dom_item(std::vector<UrlDetailItem>& items, std::string_view key, std::string_view label,
                         const std::optional<std::string>& value, std::optional<std::string> secondary,
                         std::optional<std::string> meta, std::int64_t dom_order) {
  if (!value || value->empty()) return;
  items.push_back(UrlDetailItem{std::string(key), std::string(key), std::string(label), *value,
                                std::move(secondary), std::move(meta), dom_order, 0});
}

std::vector<UrlDetailItem> build_fallback_dom_items(const UrlTableRow& row) {
  std::vector<UrlDetailItem> items;
  const std::optional<std::string> head = "head";
  const std::optional<std::string> body = "body";
  push_field_dom_item(items, "title", "title", row.title, std::nullopt, head, 10);
  push_field_dom_item(items, "meta-description", "meta description", row.meta_description, std::nullopt, head,
                      20);
  push_field_dom_item(items, "canonical", "canonical", row.canonical, std::nullopt, head, 30);
  push_field_dom_item(items, "meta-robots", "meta robots", row.meta_robots, std::nullopt, head, 40);
  push_field_dom_item(items, "og-title", "og:title", row.og_title, std::nullopt, head, 50);
  push_field_dom_item(items, "og-description", "og:description", row.og_description, std::nullopt, head, 51);
  push_field_dom_item(items, "og-image", "og:image", row.og_image, std::nullopt, head, 52);
  push_field_dom_item(items, "h1", "H1", row.h1, "count: " + std::to_string(row.h1_count), body, 90000);
  push_field_dom_item(items, "h1-second", "H1", row.h1_second, "second H1", body, 90001);
  push_field_dom_item(items, "h2-first", "H2", row.h2_first, "count: " + std::to_string(row.h2_count), body,
                      91000);
  push_field_dom_item(items, "h2-second", "H2", row.h2_second, "second H2", body, 91001);
  return items;
}

Result<UrlDetails> load_scan_url_details(storage::Executor& db, std::string_view scan_id,
                                         std::string_view url_id) {
  const Value params[] = {Value(scan_id), Value(url_id)};
  static const std::string row_sql =
      "SELECT " + url_row_projection_sql() + " FROM urls WHERE scan_id = ? AND id = ? LIMIT 1";
  auto found = db.fetch_optional(row_sql, params);
  if (!found) return found.take_error();
  if (!*found) return fail(std::string(kUrlNotFound));
  UrlDetails details{read_url_row(**found), {}, {}};

  auto stored = db.fetch_all(
      "SELECT id, item_type, label, primary_value, secondary_value, meta_value, dom_order, source_line FROM "
      "url_dom_items WHERE scan_id = ? AND source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
      params);
  if (!stored) return stored.take_error();
  if (!stored->empty()) {
    details.dom_items.reserve(stored->size());
    for (const Row& row : *stored) {
      details.dom_items.push_back(UrlDetailItem{
          text_of(row, "id"), text_of(row, "item_type"), text_of(row, "label"), text_of(row, "primary_value"),
          optional_text_of(row, "secondary_value"), optional_text_of(row, "meta_value"),
          integer_of(row, "dom_order"), integer_of(row, "source_line")});
    }
  } else {
    details.dom_items = build_fallback_dom_items(details.url);
    for (const ChildTable& table : kChildTables) {
      auto rows = db.fetch_all(table.sql, params);
      if (!rows) return rows.take_error();
      for (const Row& row : *rows) details.dom_items.push_back(table.item(row));
    }
    if (details.dom_items.size() >= 2) base::sort_url_detail_items(details.dom_items);
  }
  details.non_dom_items = build_url_checks(details.url);
  return details;
}

std::string serialize_url_details(const UrlDetails& details) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("url");
  serialize_url_table_row(details.url, out);
  write_list(object, "domItems", details.dom_items, &write_item);
  write_list(object, "nonDomItems", details.non_dom_items, &write_check);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::results
