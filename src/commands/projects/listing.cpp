/*
 * Turns the project list's filters and sort order into one SQL statement with bound parameters,
 * runs it, and adds tags to the projects found. User text reaches SQL only through placeholders;
 * the health range and sort key merely pick fixed fragments. An unrecognized filter value adds no
 * condition of its own, so it widens the list instead of failing.
 */
#include "commands/projects/listing.hpp"

#include <optional>
#include <utility>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "commands/projects/project_record.hpp"

namespace veldcrawl::commands::projects {
namespace {

// A filter value as the list compares it: absent reads as empty, and the text is trimmed.
std::string_view trimmed(const std::optional<std::string>& value) {
  return value ? base::trim_white_space(*value) : std::string_view{};
}

// The search: the project's name, or the readable form of its start URL as entered or as
// normalized, holds the key (each placeholder bound to the key's folded text).
constexpr std::string_view kSearchSql =
    " AND (search_text_holds(?, p.name) OR search_address_holds(?, p.start_url) OR "
    "search_address_holds(?, p.normalized_start_url))";

// The bounds meet without overlap: 80 is high, 79 and 50 are medium, 49 is low. A NULL score fails
// these comparisons in SQL, so unscored projects appear only under "notCalculated" or when the
// range is empty or unknown.
std::string_view health_clause(std::string_view range) {
  if (range == "high") return " AND p.health_score >= 80";
  if (range == "medium") return " AND p.health_score IS NOT NULL AND p.health_score >= 50 AND p.health_score < 80";
  if (range == "low") return " AND p.health_score IS NOT NULL AND p.health_score < 50";
  if (range == "notCalculated") return " AND p.health_score IS NULL";
  return {};
}

// The sort column for "sortBy" as sent; anything unknown sorts by the last update.
std::string_view sort_column(const std::optional<std::string>& sort_by) {
  // A column name can't be bound as a parameter, so the key is matched against fixed names and
  // never copied into the statement.
  if (!sort_by) return "updated_at";
  const std::string& key = *sort_by;
  if (key == "name") return "name";
  if (key == "createdAt") return "created_at";
  if (key == "healthScore") return "health_score";
  if (key == "issuesCount") return "issues_count";
  if (key == "lastScannedAt") return "last_scanned_at";
  return "updated_at";
}

}  // namespace

// Matches exactly, case included. "archived" and "notScanned" are absent because the statement
// builder handles them before asking here.
bool is_known_scan_status(std::string_view status) {
  return status == "pending" || status == "running" || status == "paused" || status == "completed" ||
         status == "cancelled" || status == "failed";
}

ProjectListStatement build_project_list_statement(const codecs::ListProjectsQuery& query) {
  ProjectListStatement statement;
  std::string& sql = statement.sql;
  sql.append(kProjectRowSelect);
  // Always true, so each filter below can start with " AND" whether or not another precedes it.
  sql.append(" WHERE 1 = 1");

  if (const std::optional<base::SearchKey> key =
          query.search ? base::search_key(*query.search) : std::nullopt) {
    sql.append(kSearchSql);
    // Parameters must be appended in the order of their placeholders. A search with tag "seo" and
    // status "failed" binds the key three times, then "seo", then "failed".
    for (int k = 0; k < 3; ++k) statement.params.emplace_back(key->folded);
  }

  const std::string_view tag = trimmed(query.tag);
  if (!tag.empty() && tag != "all") {
    sql.append(" AND p.id IN (SELECT project_id FROM project_tags WHERE tag = ?)");
    statement.params.emplace_back(tag);
  }

  const std::string_view status = trimmed(query.status);
  if (status == "archived") {
    sql.append(" AND p.archived_at IS NOT NULL");
  } else {
    // Archived projects show only under "archived"; an empty or unknown status lists all
    // unarchived ones.
    sql.append(" AND p.archived_at IS NULL");
    if (status == "notScanned") {
      sql.append(" AND p.last_scan_status IS NULL");
    } else if (is_known_scan_status(status)) {
      sql.append(" AND p.last_scan_status = ?");
      statement.params.emplace_back(status);
    }
  }

  sql.append(health_clause(trimmed(query.health_range)));

  sql.append(" ORDER BY p.");
  sql.append(sort_column(query.sort_by));
  // Anything but exactly "asc", including no direction, sorts descending.
  sql.append(query.sort_direction && *query.sort_direction == "asc" ? " ASC" : " DESC");
  return statement;
}

Result<codecs::ProjectListResult> query_project_list(storage::DatabasePool& pool,
                                                     const codecs::ListProjectsQuery& query) {
  const ProjectListStatement statement = build_project_list_statement(query);
  auto rows = pool.fetch_all(statement.sql, statement.params);
  if (!rows.ok()) return rows.take_error();

  codecs::ProjectListResult result;
  result.items.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto id = row.text("id");
    if (!id.ok()) return id.take_error();
    // One further query per project; the first failure discards the whole result.
    auto tags = load_project_tags(pool, *id);
    if (!tags.ok()) return tags.take_error();
    auto project = read_project_row(row, std::move(tags).value());
    if (!project.ok()) return project.take_error();
    result.items.push_back(std::move(project).value());
  }

  // Ignores the filters, so tags of projects not listed are offered too, each once.
  auto tag_rows = pool.fetch_all("SELECT DISTINCT tag FROM project_tags ORDER BY tag ASC");
  if (!tag_rows.ok()) return tag_rows.take_error();
  auto tags = storage::column_texts(*tag_rows, "tag");
  if (!tags.ok()) return tags.take_error();
  result.tags = std::move(tags).value();
  return result;
}

}  // namespace veldcrawl::commands::projects
