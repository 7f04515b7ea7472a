/*
 * Sums up a scan's issues by type, severity and title, and returns the groups as a JSON array. The
 * reply comes from a stored figure when the scan has one; otherwise the groups are counted from
 * the issues table and serialized on the spot. Nothing computed here is stored by this code.
 */
#include "commands/issues/issue_groups.hpp"

#include "codecs/json_writer.hpp"
#include "commands/results/kept_figures.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::commands::issues {
namespace {

// Grouped in the order of idx_issues_scan_type_severity_title, so the groups come from the index.
constexpr std::string_view kGroupsSql =
    "SELECT issue_type, severity, title, COUNT(*) AS count, "
    "COUNT(DISTINCT COALESCE(url_id, id)) AS affected_url_count FROM issues WHERE scan_id = ? "
    "GROUP BY issue_type, severity, title "
    "ORDER BY CASE severity WHEN 'critical' THEN 0 WHEN 'warning' THEN 1 ELSE 2 END, count DESC, title ASC, "
    "issue_type ASC, severity ASC";

}  // namespace

// An issue without a page counts under its own id. Three rows of one group, two on the same page
// and one with a NULL url_id, give count 3 and affected_url_count 2. Critical groups come first,
// then warnings, then every other severity, larger groups leading within each.
Result<std::vector<IssueGroup>> list_issue_groups(storage::Executor& db, std::string_view scan_id) {
  auto rows = db.fetch_all(kGroupsSql, {storage::Value(scan_id)});
  if (!rows) return rows.take_error();
  std::vector<IssueGroup> groups;
  groups.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    IssueGroup group{read.text("issue_type"), read.text("severity"), read.text("title"),
                     read.integer("count"), read.integer("affected_url_count")};
    if (auto status = read.status(); !status) return status.take_error();
    groups.push_back(std::move(group));
  }
  return groups;
}

std::string serialize_issue_groups(std::span<const IssueGroup> groups) {
  std::string out = "[";
  for (const IssueGroup& group : groups) {
    if (out.size() > 1) out.push_back(',');
    codecs::JsonObject object(out);
    codecs::write_json_str_field(object, "issueType", group.issue_type);
    codecs::write_json_str_field(object, "severity", group.severity);
    codecs::write_json_str_field(object, "title", group.title);
    codecs::write_json_i64_field(object, "count", group.count);
    codecs::write_json_i64_field(object, "affectedUrlCount", group.affected_url_count);
    object.close();
  }
  out.push_back(']');
  return out;
}

Result<std::string> compute_issue_groups_reply(storage::Executor& db, std::string_view scan_id) {
  auto groups = list_issue_groups(db, scan_id);
  if (!groups) return groups.take_error();
  return serialize_issue_groups(*groups);
}

Result<std::string> issue_groups_reply(storage::Executor& db, std::string_view scan_id) {
  auto kept = results::read_kept_figure(db, scan_id, kIssueGroupsFigure);
  // A failed read of the stored figure is returned as an error; only an absent figure leads to the
  // count below.
  if (!kept) return kept.take_error();
  // The body goes out as stored, without parsing, so it has to have the same shape as
  // serialize_issue_groups writes.
  if (*kept) return std::move((*kept)->body);
  return compute_issue_groups_reply(db, scan_id);
}

}  // namespace veldcrawl::commands::issues
