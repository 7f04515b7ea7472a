#include "commands/results/url_table.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "codecs/json_writer.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/row_stream.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::results {
namespace {

using storage::Value;

constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// The page's rows by id, returned in the order of `ids`.
Result<std::vector<UrlTableRow>> read_page_rows(storage::Executor& db, std::string_view scan_id,
                                                const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<UrlTableRow>{};
  std::vector<Value> values;
  values.reserve(ids.size() + 1);
  values.emplace_back(scan_id);
  for (const std::string& id : ids) values.emplace_back(id);
  auto rows = db.fetch_all(url_table_rows_sql(ids.size()), values);
  if (!rows) return rows.take_error();
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) position.emplace(ids[k], k);
  std::vector<std::optional<UrlTableRow>> placed(ids.size());
  for (const storage::Row& row : *rows) {
    UrlTableRow record = read_url_row(row);
    const auto found = position.find(record.id);
    if (found != position.end()) placed[found->second] = std::move(record);
  }
  // A row deleted between the two statements is left out.
  std::vector<UrlTableRow> items;
  items.reserve(ids.size());
  for (std::optional<UrlTableRow>& record : placed) {
    if (record) items.push_back(std::move(*record));
  }
  return items;
}

std::string ids_sql(const UrlListFilter& filter) {
  return "SELECT id FROM urls" + filter.where + " ORDER BY " + std::string(filter.sort_column) + " " +
         std::string(filter.sort_direction) + ", id ASC";
}

}  // namespace

std::string url_table_rows_sql(std::size_t ids) {
  // The scan's test is kept out of the index choice ("+"): offered an index on the scan id (any of
  // the dozens that begin with it), SQLite walked every page row of the scan, each read whole,
  // to find the page's rows, where the primary key finds each of them at once (a 100-row page of
  // a 21,000-page scan took 130 to 290 ms instead of under 1 ms).
  std::string sql = "SELECT " + url_row_projection_sql() + " FROM urls WHERE +scan_id = ? AND id IN (";
  for (std::size_t k = 0; k < ids; ++k) sql += k == 0 ? "?" : ", ?";
  sql += ")";
  return sql;
}

std::string url_table_ids_sql(const codecs::UrlListQuery& query) {
  return ids_sql(build_url_list_filter(query));
}

std::int64_t url_table_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kUrlTableDefaultLimit;
  return std::clamp<std::int64_t>(*limit, 1, kUrlTableMaxLimit);
}

std::int64_t url_table_offset(std::optional<std::int64_t> offset) {
  return offset && *offset > 0 ? *offset : 0;
}

Result<UrlTablePage> list_scan_urls(storage::DatabasePool& pool, const codecs::UrlListQuery& query) {
  UrlTablePage page;
  page.limit = url_table_limit(query.limit);
  page.offset = url_table_offset(query.offset);
  if (normalize_structure_node_key(query.structure_node_key)) {
    auto built = storage::ensure_site_structure(pool, query.scan_id);
    if (!built) return built.take_error();
  }
  const UrlListFilter filter = build_url_list_filter(query);
  // The count and the page's ids in one pass, in list order.
  const std::string sql = ids_sql(filter);
  std::vector<std::string> ids;
  const std::int64_t end = page.offset > kNoEnd - page.limit ? kNoEnd : page.offset + page.limit;
  auto read =
      storage::for_each_row(pool, sql, filter.values, [&](const storage::RowCursor& row) -> Result<void> {
        const std::int64_t position = page.total++;
        if (position < page.offset || position >= end) return base::ok();
        auto id = row.text(0);
        if (!id) return id.take_error();
        ids.push_back(std::move(id).value());
        return base::ok();
      });
  if (!read) return read.take_error();
  auto items = read_page_rows(pool, query.scan_id, ids);
  if (!items) return items.take_error();
  page.items = std::move(items).value();
  return page;
}

std::string serialize_url_table_page(const UrlTablePage& page) {
  std::string out;
  out.reserve(512 + page.items.size() * 2048);
  codecs::JsonObject object(out);
  object.key("items");
  out.push_back('[');
  for (std::size_t k = 0; k < page.items.size(); ++k) {
    if (k > 0) out.push_back(',');
    serialize_url_table_row(page.items[k], out);
  }
  out.push_back(']');
  codecs::write_json_i64_field(object, "total", page.total);
  codecs::write_json_i64_field(object, "limit", page.limit);
  codecs::write_json_i64_field(object, "offset", page.offset);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::results
