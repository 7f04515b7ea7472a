/*
 * Computes a scan's resource figures in a single aggregate statement and writes them as JSON. The
 * SQL is assembled from the shared category table, with column names made of a category or scope
 * name and a suffix; the reader rebuilds the same names, so the two must change together. For a
 * project, the newest full scan is resolved first and its overview built next.
 */
#include "commands/resources/overview.hpp"

#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/resources/inventory_list.hpp"
#include "commands/resources/row_fields.hpp"

namespace veldcrawl::commands::resources {
namespace {

using storage::Value;

// An unknown length weighs nothing in the byte sums and cannot make a resource heavy.
constexpr std::string_view kSize = "COALESCE(ri.content_length, 0)";
// The same condition as the list's error_only filter, so the broken count and that list agree as
// long as both texts stay equal.
constexpr std::string_view kBroken = "(ri.error IS NOT NULL OR ri.status_code >= 400)";

// The text starts with a comma, so it can only follow another column. A NULL condition, such as a
// comparison with a missing status, falls to ELSE and adds 0.
std::string count_when(std::string_view condition, std::string_view column) {
  return ", SUM(CASE WHEN " + std::string(condition) + " THEN 1 ELSE 0 END) AS " + std::string(column);
}

std::string bytes_when(std::string_view condition, std::string_view column) {
  return ", SUM(CASE WHEN " + std::string(condition) + " THEN " + std::string(kSize) + " ELSE 0 END) AS " +
         std::string(column);
}

// The limit itself is not heavy: an image of 500000 bytes is not counted, one of 500001 is. The
// outer parentheses keep the AND together when the conditions are joined with OR.
std::string heavy_condition(const ResourceCategory& category) {
  return "(" + std::string(category.filter_predicate) + " AND " + std::string(kSize) + " > " +
         std::to_string(category.heavy_threshold) + ")";
}

// One pass over the scan's rows: the overall figures, six per category, four per scope and five
// status groups.
std::string overview_sql() {
  // Joins the five heavy conditions with OR, each with its own threshold. At 400000 bytes a css
  // file is heavy and an image is not. A type outside the categories is never heavy, though it
  // still counts in the total.
  std::string heavy_any;
  for (const ResourceCategory& category : resource_categories()) {
    heavy_any += (heavy_any.empty() ? "" : " OR ") + heavy_condition(category);
  }
  std::string sql = "SELECT COUNT(*) AS total_resources, COALESCE(SUM(" + std::string(kSize) + "), 0) AS total_bytes";
  sql += count_when(kBroken, "broken_count");
  sql += count_when("(" + heavy_any + ")", "heavy_count");
  for (const ResourceCategory& category : resource_categories()) {
    const std::string name(category.name);
    const std::string in = "(" + std::string(category.filter_predicate) + ")";
    sql += count_when(in, name + "_count");
    sql += bytes_when(in, name + "_bytes");
    sql += count_when(in + " AND " + std::string(kBroken), name + "_broken_count");
    sql += count_when(heavy_condition(category), name + "_heavy_count");
    sql += count_when(in + " AND ri.scope = 'internal'", name + "_internal_count");
    sql += count_when(in + " AND ri.scope = 'external'", name + "_external_count");
  }
  // A row with another scope is counted in the total but in neither of these groups.
  for (std::string_view scope : {"internal", "external"}) {
    const std::string condition = "ri.scope = '" + std::string(scope) + "'";
    sql += count_when(condition, std::string(scope) + "_count");
    sql += bytes_when(condition, std::string(scope) + "_bytes");
  }
  sql += count_when("ri.status_code BETWEEN 200 AND 299", "status_success");
  sql += count_when("ri.status_code BETWEEN 300 AND 399", "status_redirect");
  sql += count_when("ri.status_code BETWEEN 400 AND 499", "status_client_error");
  // Open-ended, unlike the ranges above, so a status of 600 lands here too.
  sql += count_when("ri.status_code >= 500", "status_server_error");
  // Independent of the status: a row with status 404 and an error counts in both groups, and one
  // with status 100 or none and no error counts in no group. The groups therefore need not add up
  // to the total.
  sql += count_when("ri.error IS NOT NULL", "status_error");
  sql += " FROM resource_inventory ri WHERE ri.scan_id = ?";
  return sql;
}

}  // namespace

Result<ResourceOverview> build_scan_resource_overview(storage::Executor& db, std::string_view scan_id) {
  // Built once, on the first call, since the text depends on constants only; the scan id is bound
  // at each call. C++ makes this initialization happen once even when threads arrive together.
  static const std::string kSql = overview_sql();
  // An aggregate without GROUP BY yields one row even for a scan without resources. COUNT(*) is
  // then 0 while the plain SUM columns are NULL; those are read through count() and not i64().
  auto row = db.fetch_one(kSql, {Value(scan_id)});
  if (!row) return row.take_error();
  RowFields fields(*row);
  ResourceOverview overview;
  overview.scan_id = std::string(scan_id);
  overview.total_resources = fields.i64("total_resources");
  overview.total_bytes = fields.count("total_bytes");
  overview.broken_count = fields.count("broken_count");
  overview.heavy_count = fields.count("heavy_count");
  for (const ResourceCategory& category : resource_categories()) {
    const std::string name(category.name);
    ResourceCategoryBreakdown breakdown;
    breakdown.key = name;
    breakdown.count = fields.count(name + "_count");
    breakdown.total_bytes = fields.count(name + "_bytes");
    breakdown.broken_count = fields.count(name + "_broken_count");
    breakdown.heavy_count = fields.count(name + "_heavy_count");
    breakdown.internal_count = fields.count(name + "_internal_count");
    breakdown.external_count = fields.count(name + "_external_count");
    // Copies the numbers before the next line moves the breakdown away. Both lists follow the
    // order of the category table.
    overview.totals_by_type.push_back({name, breakdown.count, breakdown.total_bytes});
    overview.category_breakdowns.push_back(std::move(breakdown));
  }
  for (std::string_view scope : {"internal", "external"}) {
    const std::string name(scope);
    overview.totals_by_scope.push_back({name, fields.count(name + "_count"), fields.count(name + "_bytes")});
  }
  overview.status_groups.success = fields.count("status_success");
  overview.status_groups.redirect = fields.count("status_redirect");
  overview.status_groups.client_error = fields.count("status_client_error");
  overview.status_groups.server_error = fields.count("status_server_error");
  overview.status_groups.error = fields.count("status_error");
  // Taken from the row count and not from the five groups, which can overlap or miss rows.
  overview.status_groups.total = overview.total_resources;
  // The getters return plain values, so one check after the last read covers all of them; the
  // overview must not be used before it.
  if (auto status = fields.status(); !status) return status.take_error();
  return overview;
}

// Has three outcomes: an error, an empty optional when the project has no such scan, and a filled
// one. A scan without resources still gives a filled overview with zero counts.
Result<std::optional<ResourceOverview>> build_resource_overview(storage::Executor& db, std::string_view project_id) {
  auto scan_id = crawl::resolve_latest_full_scan(db, project_id);
  if (!scan_id) return scan_id.take_error();
  if (!*scan_id) return std::optional<ResourceOverview>();
  auto overview = build_scan_resource_overview(db, **scan_id);
  if (!overview) return overview.take_error();
  return std::optional<ResourceOverview>(std::move(overview).value());
}

// Writes the breakdown array by hand between the writer's fields. All writers append to one
// string, so each item must be closed before the next comma or bracket.
std::string serialize_resource_overview(const ResourceOverview& overview) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "scanId", overview.scan_id);
  codecs::write_resource_totals_field(object, "totalsByType", overview.totals_by_type);
  codecs::write_resource_totals_field(object, "totalsByScope", overview.totals_by_scope);
  object.key("categoryBreakdowns");
  out.push_back('[');
  bool first = true;
  for (const ResourceCategoryBreakdown& b : overview.category_breakdowns) {
    if (!first) out.push_back(',');
    first = false;
    codecs::JsonObject item(out);
    codecs::write_json_str_field(item, "key", b.key);
    codecs::write_json_i64_field(item, "count", b.count);
    codecs::write_json_i64_field(item, "totalBytes", b.total_bytes);
    codecs::write_json_i64_field(item, "brokenCount", b.broken_count);
    codecs::write_json_i64_field(item, "heavyCount", b.heavy_count);
    codecs::write_json_i64_field(item, "internalCount", b.internal_count);
    codecs::write_json_i64_field(item, "externalCount", b.external_count);
    item.close();
  }
  out.push_back(']');
  codecs::write_resource_status_groups_field(object, overview.status_groups);
  codecs::write_json_i64_field(object, "brokenCount", overview.broken_count);
  codecs::write_json_i64_field(object, "heavyCount", overview.heavy_count);
  codecs::write_json_i64_field(object, "totalBytes", overview.total_bytes);
  codecs::write_json_i64_field(object, "totalResources", overview.total_resources);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::resources
