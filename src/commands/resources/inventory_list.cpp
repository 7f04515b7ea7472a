/*
 * Builds and runs the SQL that lists a scan's resources, and turns the outcome into JSON. One
 * filter, made of SQL text and a matching parameter list, feeds both the total and the page of
 * rows, so both apply the same conditions. Page counts and image alt counts are then looked up for
 * the listed URLs and written into the items, so those steps must follow the row query. Request
 * text is either bound as a parameter or matched against fixed words before it shapes the SQL. The
 * category table also supplies the conditions of the overview statement.
 */
#include "commands/resources/inventory_list.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "commands/resources/row_fields.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::Value;

// Each predicate is pasted into SQL as it stands and uses the alias ri, so a statement that takes
// it must read from "resource_inventory ri". The predicates do not overlap: a row falls into at
// most one category, and a type named in none of them falls into none. The overview also builds
// column names from the category name, so it must stay a plain SQL word.
constexpr std::array<ResourceCategory, 5> kCategories{{
    {"image", {"image", "images"}, {"image", ""}, "ri.resource_type = 'image'", 500000},
    {"css", {"css", ""}, {"css", ""}, "ri.resource_type = 'css'", 300000},
    {"javascript", {"javascript", "js"}, {"javascript", "js"}, "ri.resource_type IN ('javascript', 'js')", 300000},
    {"document", {"document", "documents"}, {"document", "documents"},
     "ri.resource_type IN ('document', 'documents')", 1000000},
    {"other", {"other", ""}, {"other", ""}, "ri.resource_type = 'other'", 500000},
}};

// The alias pc exists only when kSourcePagesJoin is in the statement; query_resource_inventory
// compares the chosen sort with this text to decide on that join. A resource without references
// has no pc row, and COALESCE sorts it as 0 rather than NULL.
constexpr std::string_view kSourcePagesSort = "COALESCE(pc.source_pages_count, 0)";
constexpr std::string_view kDefaultSort = "ri.normalized_resource_url";

// The number of pages of the scan that reference each resource, in one grouped pass over the
// (scan, normalized URL, page) index; joined only when the list is sorted by it.
constexpr std::string_view kSourcePagesJoin =
    " LEFT JOIN (SELECT normalized_resource_url, COUNT(DISTINCT source_url_id) AS source_pages_count "
    "FROM resources WHERE scan_id = ? GROUP BY normalized_resource_url) pc "
    "ON pc.normalized_resource_url = ri.normalized_resource_url";

// A LEFT JOIN, so a resource whose first page has no urls row stays in the list with a NULL
// source.normalized_url.
constexpr std::string_view kFirstSeenJoin =
    " LEFT JOIN urls source ON source.id = ri.first_seen_source_url_id AND source.scan_id = ri.scan_id";

// The search: the readable form of the resource's address or of its first page's, or the content
// type, holds the key (each placeholder bound to the key's folded text).
constexpr std::string_view kSearchSql =
    " AND (search_address_holds(?, COALESCE(ri.normalized_resource_url, ri.resource_url, '')) OR "
    "search_text_holds(?, ri.content_type) OR search_address_holds(?, source.normalized_url))";

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// A count of 3 gives "?, ?, ?". A count of 0 gives no text at all, so callers first make sure that
// there is a value to bind.
std::string placeholders(std::size_t count) {
  std::string sql;
  for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
  return sql;
}

// The WHERE clause and its parameters, shared by the count and the rows.
struct Filter {
  std::string where;
  // Kept in the order of the question marks in `where`. A statement that has a placeholder ahead
  // of `where` must put that value ahead of these.
  std::vector<Value> params;
  // Set when `where` names the alias source, which a statement then has to join through
  // kFirstSeenJoin.
  bool searching = false;
};

// Each condition appends its text and its values together, which keeps placeholders and parameters
// in step. A search with codes 200 and 404 and a minimum of 1000 binds the scan id, the key three
// times, 200, 404 and 1000, in that order. A null category adds no condition.
Filter build_filter(const codecs::ResourceListQuery& query, const ResourceCategory* category) {
  Filter filter;
  filter.where = " WHERE ri.scan_id = ?";
  filter.params.emplace_back(query.scan_id);
  if (category) filter.where += " AND " + std::string(category->filter_predicate);
  // The scope is written into the SQL as a literal, which is possible because it has just been
  // matched against these two words. Any other scope adds no condition.
  if (query.scope == "internal" || query.scope == "external") {
    filter.where += " AND ri.scope = '" + *query.scope + "'";
  }
  if (const std::optional<base::SearchKey> key =
          query.search ? base::search_key(*query.search) : std::nullopt) {
    filter.searching = true;
    filter.where += kSearchSql;
    // One copy for each of the three placeholders in kSearchSql; the two numbers must change
    // together.
    for (int k = 0; k < 3; ++k) filter.params.emplace_back(key->folded);
  }
  // Codes outside 100 to 599 are dropped first, so a list such as {42, 700} ends up empty and does
  // not filter.
  const std::vector<std::int64_t> codes = normalize_status_code_filter(query.status_codes);
  if (!codes.empty()) {
    filter.where += " AND ri.status_code IN (" + placeholders(codes.size()) + ")";
    for (std::int64_t code : codes) filter.params.emplace_back(code);
  }
  // A NULL status makes the comparison NULL, so a row with neither a status nor an error does not
  // count as failed.
  if (query.error_only.value_or(false)) filter.where += " AND (ri.error IS NOT NULL OR ri.status_code >= 400)";
  // An unknown length is compared as 0: a minimum of 0 keeps such rows and a minimum of 1 drops
  // them. A negative bound is raised to 0.
  if (query.min_content_length) {
    filter.where += " AND COALESCE(ri.content_length, 0) >= ?";
    filter.params.emplace_back(std::max<std::int64_t>(*query.min_content_length, 0));
  }
  // Unknown lengths pass any maximum, since they are compared as 0. A maximum of -5 is treated as
  // 0.
  if (query.max_content_length) {
    filter.where += " AND COALESCE(ri.content_length, 0) <= ?";
    filter.params.emplace_back(std::max<std::int64_t>(*query.max_content_length, 0));
  }
  return filter;
}

// The getters hand back plain values, so a failed read shows only in row.status(), which the
// caller must check. The page count and the two image counts are not read here: they keep their
// initial 0 until the fill functions set them.
ResourceInventoryListItem read_resource_inventory_row(RowFields& row) {
  ResourceInventoryListItem item;
  item.id = row.text("id");
  item.resource_url = row.text("resource_url");
  item.normalized_resource_url = row.text("normalized_resource_url");
  item.resource_type = row.text("resource_type");
  item.scope = row.text("scope");
  item.status_code = row.opt_i64("status_code");
  item.content_type = row.opt_text("content_type");
  item.content_length = row.opt_i64("content_length");
  item.error = row.opt_text("error");
  item.discovery_source = row.text("discovery_source");
  item.created_at = row.text("created_at");
  item.updated_at = row.text("updated_at");
  item.sample_source_url = row.opt_text("sample_source_url");
  return item;
}

// Adds `text` to `values` unless it is blank or already there.
void collect(std::vector<Value>& values, std::unordered_set<std::string_view>& seen, const std::string& text) {
  // `seen` holds views into the items' own strings, so the items must not be changed or moved
  // while it is in use. The blank test comes first, so blank texts never enter the set.
  if (is_blank(text) || !seen.insert(text).second) return;
  values.emplace_back(text);
}

// Counts the referencing pages with one query for the whole list rather than one per item. A page
// that uses a resource twice counts once, because of COUNT(DISTINCT).
Result<void> fill_source_page_counts(storage::Executor& db, const std::string& scan_id,
                                     std::vector<ResourceInventoryListItem>& items) {
  // The scan id takes the first place, matching the first placeholder; the URLs follow. Hence
  // size() - 1 is the number of URLs, and a size of 1 means that there is nothing to look up.
  std::vector<Value> params{Value(scan_id)};
  std::unordered_set<std::string_view> seen;
  for (const auto& item : items) collect(params, seen, item.normalized_resource_url);
  if (params.size() == 1) return base::ok();
  auto rows = db.fetch_all(
      "SELECT normalized_resource_url, COUNT(DISTINCT source_url_id) AS source_pages_count FROM resources "
      "WHERE scan_id = ? AND normalized_resource_url IN (" +
          placeholders(params.size() - 1) + ") GROUP BY normalized_resource_url",
      params);
  if (!rows) return rows.take_error();
  std::unordered_map<std::string, std::int64_t> counts;
  for (const storage::Row& row : *rows) {
    RowFields fields(row);
    std::string url = fields.text("normalized_resource_url");
    const std::int64_t count = fields.i64("source_pages_count");
    // Checked before the values are stored, so a row that failed to read cannot add a wrong count.
    if (auto status = fields.status(); !status) return status;
    counts.emplace(std::move(url), count);
  }
  for (auto& item : items) {
    const auto it = counts.find(item.normalized_resource_url);
    // The query returns no group for a URL without references, so a missing entry means 0.
    item.source_pages_count = it == counts.end() ? 0 : it->second;
  }
  return base::ok();
}

// Matches image tags by their src, which may hold either spelling of a resource's address, so both
// are looked up. A list of 1000 items can therefore bind up to 2001 values. A tag lacks alt text
// when the attribute is absent, NULL or only spaces.
Result<void> fill_image_alt_counts(storage::Executor& db, const std::string& scan_id,
                                   std::vector<ResourceInventoryListItem>& items) {
  std::vector<Value> params{Value(scan_id)};
  std::unordered_set<std::string_view> seen;
  for (const auto& item : items) {
    collect(params, seen, item.normalized_resource_url);
    collect(params, seen, item.resource_url);
  }
  if (params.size() == 1) return base::ok();
  auto rows = db.fetch_all(
      "SELECT src, COUNT(*) AS image_alt_total, "
      "SUM(CASE WHEN alt_present = 0 OR alt IS NULL OR TRIM(alt) = '' THEN 1 ELSE 0 END) AS image_alt_missing "
      "FROM images WHERE scan_id = ? AND src IN (" +
          placeholders(params.size() - 1) + ") GROUP BY src",
      params);
  if (!rows) return rows.take_error();
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
  for (const storage::Row& row : *rows) {
    RowFields fields(row);
    std::string src = fields.text("src");
    const std::int64_t total = fields.i64("image_alt_total");
    const std::int64_t missing = fields.count("image_alt_missing");
    if (auto status = fields.status(); !status) return status;
    counts.emplace(std::move(src), std::pair{total, missing});
  }
  for (auto& item : items) {
    // The normalized spelling wins, and the two are not added up: with 3 tags under the normalized
    // URL and 2 under the other one, the item gets 3. An item found under neither keeps its zeros.
    auto it = counts.find(item.normalized_resource_url);
    if (it == counts.end()) it = counts.find(item.resource_url);
    if (it == counts.end()) continue;
    item.image_alt_total = it->second.first;
    item.image_alt_missing = it->second.second;
  }
  return base::ok();
}

}  // namespace

// The span, like the pointers and views returned below, refers to a constant table that lives as
// long as the program.
std::span<const ResourceCategory> resource_categories() { return kCategories; }

// Null stands for absent, empty and unknown names alike, and build_filter takes it as no category
// filter. "js" gives the javascript entry, while "JS" gives null and so lists every type.
const ResourceCategory* resource_category(const std::optional<std::string>& request_name) {
  if (!request_name || request_name->empty()) return nullptr;
  for (const ResourceCategory& category : kCategories) {
    for (std::string_view name : category.request_names) {
      if (name == *request_name) return &category;
    }
  }
  return nullptr;
}

std::optional<std::string_view> resource_category_name(const std::optional<std::string>& request_name) {
  const ResourceCategory* category = resource_category(request_name);
  if (!category) return std::nullopt;
  return category->name;
}

// The result goes straight into ORDER BY. The request's key is only compared with this table and
// never copied into the SQL, so a new sort needs an entry here.
std::string_view resource_sort_column(const std::optional<std::string>& sort_by) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kColumns{{
      {"scope", "ri.scope"},
      {"updatedAt", "ri.updated_at"},
      {"statusCode", "ri.status_code"},
      {"contentType", "ri.content_type"},
      {"resourceType", "ri.resource_type"},
      {"contentLength", "ri.content_length"},
      {"sourcePagesCount", kSourcePagesSort},
  }};
  if (sort_by) {
    for (const auto& [key, column] : kColumns) {
      if (key == *sort_by) return column;
    }
  }
  return kDefaultSort;
}

std::vector<std::int64_t> normalize_status_code_filter(const std::optional<std::vector<std::int64_t>>& codes) {
  std::vector<std::int64_t> kept;
  if (!codes) return kept;
  for (std::int64_t code : *codes) {
    if (code >= 100 && code <= 599) kept.push_back(code);
  }
  // std::unique removes neighbouring repeats only, so the sort has to come first: {404, 200, 404,
  // 99} becomes {200, 404, 404} and then {200, 404}.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

Result<ResourceInventoryListResult> query_resource_inventory(storage::Executor& db,
                                                             const codecs::ResourceListQuery& query) {
  ResourceInventoryListResult result;
  // An absent limit gives 50, 0 gives 1 and 5000 gives 1000. The adjusted limit and offset are
  // stored in the result, so the reply shows what was really applied.
  result.limit = std::clamp<std::int64_t>(query.limit.value_or(50), 1, 1000);
  result.offset = std::max<std::int64_t>(query.offset.value_or(0), 0);
  const ResourceCategory* category = resource_category(query.category);
  const Filter filter = build_filter(query, category);

  // The first-seen page is joined for the count only when the search reads its URL: it is a join
  // on the page's key and never changes the number of rows.
  const std::string count_sql = "SELECT COUNT(*) AS n FROM resource_inventory ri" +
                                std::string(filter.searching ? kFirstSeenJoin : "") + filter.where;
  auto count = db.fetch_one(count_sql, filter.params);
  if (!count) return prefixed("resource total query failed: ", count.error());
  auto total = count->i64("n");
  if (!total) return prefixed("resource total query failed: ", total.error());
  result.total = *total;

  const std::string_view sort = resource_sort_column(query.sort_by);
  // Anything but exactly "desc", including no direction, sorts ascending.
  const std::string_view direction = query.sort_direction == "desc" ? " DESC" : " ASC";
  std::vector<Value> params;
  // The three zero columns are not read by read_resource_inventory_row; the real numbers come from
  // the fill functions.
  std::string sql =
      "SELECT ri.id, ri.resource_url, ri.normalized_resource_url, ri.resource_type, ri.scope, ri.status_code, "
      "ri.content_type, ri.content_length, ri.error, ri.discovery_source, ri.created_at, ri.updated_at, "
      "source.normalized_url AS sample_source_url, 0 AS source_pages_count, 0 AS image_alt_total, "
      "0 AS image_alt_missing FROM resource_inventory ri";
  // Joined here even without a search, because sample_source_url reads from it.
  sql += kFirstSeenJoin;
  // This join stands before WHERE and has a placeholder of its own, so its scan id must be bound
  // before the filter's values. A sorted and searched list thus starts with the scan id twice,
  // followed by the key.
  if (sort == kSourcePagesSort) {
    sql += kSourcePagesJoin;
    params.emplace_back(query.scan_id);
  }
  params.insert(params.end(), filter.params.begin(), filter.params.end());
  sql += filter.where;
  sql += " ORDER BY " + std::string(sort) + std::string(direction);
  // The normalized URL is unique within the scan, so equal sort values keep one order across pages.
  if (sort != kDefaultSort) sql += ", ri.normalized_resource_url ASC";
  sql += " LIMIT " + std::to_string(result.limit) + " OFFSET " + std::to_string(result.offset);
  auto rows = db.fetch_all(sql, params);
  if (!rows) return prefixed("resource rows query failed: ", rows.error());
  result.items.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    RowFields fields(row);
    result.items.push_back(read_resource_inventory_row(fields));
    // The item is already in the list when the check runs, but a failure returns the error and the
    // partial list is dropped.
    if (auto status = fields.status(); !status) return prefixed("resource rows query failed: ", status.error());
  }

  if (auto counted = fill_source_page_counts(db, query.scan_id, result.items); !counted) {
    return prefixed("resource source page query failed: ", counted.error());
  }
  // Tests the table's name, so the request names "image" and "images" both get here. In any other
  // list, including one without a category, the image counts stay 0 even for image rows.
  if (category && category->name == "image") {
    if (auto counted = fill_image_alt_counts(db, query.scan_id, result.items); !counted) {
      return prefixed("resource image alt query failed: ", counted.error());
    }
  }
  return result;
}

// The JSON objects and the hand-written brackets all append to the same string, so the order of
// calls is the order of the output. Each item is closed before the next comma, and the array
// before the fields that follow it.
std::string serialize_resource_inventory_list(const ResourceInventoryListResult& result) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("items");
  out.push_back('[');
  bool first = true;
  for (const ResourceInventoryListItem& r : result.items) {
    if (!first) out.push_back(',');
    first = false;
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "id", r.id);
    codecs::write_json_str_field(item, "resourceUrl", r.resource_url);
    codecs::write_json_str_field(item, "normalizedResourceUrl", r.normalized_resource_url);
    codecs::write_json_str_field(item, "resourceType", r.resource_type);
    codecs::write_json_str_field(item, "scope", r.scope);
    codecs::write_json_opt_i64_field(item, "statusCode", r.status_code);
    codecs::write_json_opt_string_field(item, "contentType", r.content_type);
    codecs::write_json_opt_i64_field(item, "contentLength", r.content_length);
    codecs::write_json_opt_string_field(item, "error", r.error);
    codecs::write_json_str_field(item, "discoverySource", r.discovery_source);
    codecs::write_json_i64_field(item, "sourcePagesCount", r.source_pages_count);
    codecs::write_json_opt_string_field(item, "sampleSourceUrl", r.sample_source_url);
    codecs::write_json_i64_field(item, "imageAltTotal", r.image_alt_total);
    codecs::write_json_i64_field(item, "imageAltMissing", r.image_alt_missing);
    codecs::write_json_str_field(item, "createdAt", r.created_at);
    codecs::write_json_str_field(item, "updatedAt", r.updated_at);
    item.close();
  }
  out.push_back(']');
  codecs::write_json_i64_field(object, "total", result.total);
  codecs::write_json_i64_field(object, "limit", result.limit);
  codecs::write_json_i64_field(object, "offset", result.offset);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::resources
