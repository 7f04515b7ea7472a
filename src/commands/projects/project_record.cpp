/*
 * Reads a project together with its last scan and turns the row into the Project record. The
 * select is shared text to which a caller adds its WHERE clause; the tags come from a query of
 * their own and are handed to read_project_row with the row. The record is filled in two passes:
 * first the columns it cannot do without, where an error ends the read, then the lenient ones,
 * where an error becomes null. The domain is derived from the start URL, not read from a column.
 */
#include "commands/projects/project_record.hpp"

#include <utility>

#include "base/url.hpp"

namespace veldcrawl::commands::projects {

// The LEFT JOIN keeps a project without a last scan: its phase, counts and error are then null,
// while both resource totals are 0, since COUNT over no rows is 0 and COALESCE turns the empty SUM
// into 0. In last_recrawl_error, null means that the newest recrawl did not fail or that there is
// none; an empty text means that it failed without a message.
const std::string_view kProjectRowSelect =
    "SELECT p.id, p.name, p.start_url, p.normalized_start_url, p.created_at, p.updated_at, "
    "p.last_scan_status, s.phase AS last_scan_phase, p.last_scanned_at, "
    "s.total_discovered AS last_scan_total_discovered, s.total_crawled AS last_scan_total_crawled, "
    "(SELECT COUNT(*) FROM resource_inventory ri WHERE ri.scan_id = s.id) AS last_scan_resource_total, "
    "(SELECT COALESCE(SUM(CASE WHEN ri.status_code IS NOT NULL OR ri.content_type IS NOT NULL "
    "OR ri.content_length IS NOT NULL OR ri.error IS NOT NULL THEN 1 ELSE 0 END), 0) "
    "FROM resource_inventory ri WHERE ri.scan_id = s.id) AS last_scan_resource_checked, "
    "s.error AS last_scan_error, "
    // The newest selected-URL recrawl of the scan the project's views show (its newest full scan),
    // when it failed: its pages were not refreshed. A cancelled one is the user's own doing.
    "(SELECT CASE WHEN t.status = 'failed' AND ts.status = 'failed' THEN COALESCE(t.error, '') END "
    "FROM selected_url_recrawl_tasks t INNER JOIN scans ts ON ts.id = t.temp_scan_id "
    "WHERE t.source_scan_id = (SELECT f.id FROM scans f WHERE f.project_id = p.id AND "
    "COALESCE(f.scan_kind, 'full') != 'selected_recrawl' ORDER BY f.created_at DESC LIMIT 1) "
    "ORDER BY t.created_at DESC LIMIT 1) AS last_recrawl_error, "
    "p.health_score, p.issues_count, p.archived_at "
    "FROM projects p LEFT JOIN scans s ON s.id = p.last_scan_id";

namespace {

// A column the record tolerates being absent or of another type.
template <typename T>
std::optional<T> lenient(Result<std::optional<T>> value) {
  // The error is dropped here, so an unreadable column and a null one look the same afterwards.
  return value.ok() ? std::move(value).value() : std::nullopt;
}

// Stores a column's value in `field`, or passes the column's error on.
template <typename T>
Result<void> assign(T& field, Result<T> value) {
  if (!value.ok()) return value.take_error();
  field = std::move(value).value();
  return base::ok();
}

}  // namespace

std::string project_domain(std::string_view start_url) {
  auto parsed = base::Url::parse(start_url, nullptr);
  // A URL that parses with an empty host takes the same fallback as a text that does not parse.
  if (parsed.ok() && parsed->has_host() && !parsed->host().empty()) return std::string(parsed->host());
  return std::string(start_url);
}

Result<codecs::Project> read_project_row(const storage::Row& row, std::vector<std::string> tags) {
  codecs::Project project;
  // The initialisers run in the written order, and all of them run even after one has failed; the
  // loop below returns the first error in that order.
  const Result<void> steps[] = {
      assign(project.id, row.text("id")),
      assign(project.name, row.text("name")),
      assign(project.start_url, row.text("start_url")),
      assign(project.created_at, row.text("created_at")),
      assign(project.updated_at, row.text("updated_at")),
      assign(project.last_scan_status, row.opt_text("last_scan_status")),
      assign(project.last_scanned_at, row.opt_text("last_scanned_at")),
      assign(project.last_scan_total_discovered, row.opt_i64("last_scan_total_discovered")),
      assign(project.last_scan_total_crawled, row.opt_i64("last_scan_total_crawled")),
      assign(project.last_scan_error, row.opt_text("last_scan_error")),
      assign(project.health_score, row.opt_i64("health_score")),
      assign(project.issues_count, row.i64("issues_count")),
      assign(project.archived_at, row.opt_text("archived_at")),
  };
  for (const Result<void>& step : steps) {
    if (!step.ok()) return fail(step.error());
  }
  project.last_scan_phase = lenient(row.opt_text("last_scan_phase"));
  project.last_scan_resource_total = lenient(row.opt_i64("last_scan_resource_total"));
  project.last_scan_resource_checked = lenient(row.opt_i64("last_scan_resource_checked"));
  project.last_recrawl_error = lenient(row.opt_text("last_recrawl_error"));
  // Needs start_url, so it comes after the steps have been checked.
  project.domain = project_domain(project.start_url);
  project.tags = std::move(tags);
  return project;
}

Result<std::vector<std::string>> load_project_tags(storage::Executor& db, std::string_view project_id) {
  auto rows = db.fetch_all("SELECT tag FROM project_tags WHERE project_id = ? ORDER BY tag ASC",
                           {storage::Value(project_id)});
  if (!rows.ok()) return rows.take_error();
  return storage::column_texts(*rows, "tag");
}

}  // namespace veldcrawl::commands::projects
