/*
 * Counts the rows an export would cover and turns the counts into JSON replies. Two entry points
 * share the work: one counts for a project alone, the other previews a concrete export request.
 * Both first resolve a scan with load_report_scan, then give its id and the filters to a table of
 * counting functions, each of which builds its SQL and runs it through one helper. The scan must
 * be resolved first because every query is bound to its id. A database failure at any step ends
 * the call with that error and no partial counts, while a request that fails validation is still
 * counted and its message is carried in the preview.
 */
#include "commands/reports/counts.hpp"

#include <algorithm>
#include <span>

#include "codecs/json_writer.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/report_filters.hpp"
#include "commands/reports/report_scan.hpp"

namespace veldcrawl::commands::reports {
namespace {

// Binds the scan id as the sole parameter, so a statement passed here must hold exactly one
// placeholder; the filter text appended by the callers may not add another. A single value that is
// not an integer counts as 0, while a row without exactly one column is an error.
Result<std::int64_t> count(storage::Executor& db, const std::string& sql, std::string_view scan_id) {
  const storage::Value key{std::string(scan_id)};
  auto row = db.fetch_one(sql, storage::Params(&key, 1));
  if (!row.ok()) return row.take_error();
  if (row->size() != 1) return base::fail("count query gave no single column");
  const auto* number = std::get_if<std::int64_t>(&row->at(0).storage());
  return number ? *number : 0;
}

// The left join keeps issues that have no matching URL row, so they are counted unless a URL
// condition rejects their null columns. The trailing space separates the WHERE text that callers
// append.
constexpr std::string_view kIssuesFrom =
    "SELECT COUNT(*) FROM issues i LEFT JOIN urls u ON u.id=i.url_id AND u.scan_id=i.scan_id ";

// The joined page tables: resources and redirect chains by their source page.
std::string source_page_count_sql(std::string_view table, const codecs::ReportExportFilters& filters) {
  // The table name goes into the SQL as plain text, so it must be a constant from the code, never
  // input. The inner join leaves out rows whose source page is not among the URLs of the same
  // scan.
  return "SELECT COUNT(*) FROM " + std::string(table) +
         " r INNER JOIN urls u ON u.id = r.source_url_id AND u.scan_id = r.scan_id WHERE r.scan_id = ?" +
         url_filter_conditions("u.", filters);
}

using Counter = Result<std::int64_t> (*)(storage::Executor&, std::string_view,
                                         const codecs::ReportExportFilters&);
// Pairs a counting function with the place for its result. The target is borrowed and must outlive
// the run.
struct CountStep {
  Counter counter;
  std::int64_t* target;
};

// Runs the counts one after the other; the first failure ends the run.
Result<void> run_counts(storage::Executor& db, std::string_view scan_id,
                        const codecs::ReportExportFilters& filters, std::span<const CountStep> steps) {
  // Targets filled before a failure keep their values, so callers drop the whole result when this
  // returns an error.
  for (const CountStep& step : steps) {
    auto n = step.counter(db, scan_id, filters);
    if (!n.ok()) return n.take_error();
    *step.target = *n;
  }
  return base::ok();
}

}  // namespace

Result<std::int64_t> count_urls_for_export(storage::Executor& db, std::string_view scan_id,
                                           const codecs::ReportExportFilters& filters) {
  // The table has no alias here, so the filter extends the whole statement instead of adding
  // conditions with the "u." prefix.
  return count(db, url_filter_clause("SELECT COUNT(*) FROM urls WHERE scan_id = ?", filters), scan_id);
}

Result<std::int64_t> count_filtered_issues(storage::Executor& db, std::string_view scan_id,
                                           const codecs::ReportExportFilters& filters) {
  return count(db,
               std::string(kIssuesFrom) + issue_severity_clause("WHERE i.scan_id = ?", filters) +
                   url_filter_conditions("u.", filters),
               scan_id);
}

Result<std::int64_t> count_resources_for_export(storage::Executor& db, std::string_view scan_id,
                                                const codecs::ReportExportFilters& filters) {
  return count(db, source_page_count_sql("resources", filters), scan_id);
}

Result<std::int64_t> count_redirects_for_export(storage::Executor& db, std::string_view scan_id,
                                                const codecs::ReportExportFilters& filters) {
  return count(db, source_page_count_sql("redirect_chains", filters), scan_id);
}

Result<std::int64_t> count_issues_for_export(storage::Executor& db, std::string_view scan_id,
                                             const codecs::ReportExportFilters& filters) {
  // Without a severity filter only critical issues count; with one, the SQL is the same as in
  // count_filtered_issues. Rows are issues, not distinct pages: two critical issues on one page
  // add 2.
  std::string severity = parse_issue_severity_filter(filters) == IssueSeverityFilter::none
                             ? std::string("WHERE i.scan_id = ? AND i.severity = 'critical'")
                             : issue_severity_clause("WHERE i.scan_id = ?", filters);
  return count(db, std::string(kIssuesFrom) + severity + url_filter_conditions("u.", filters), scan_id);
}

Result<ExportCounts> count_export_rows(storage::Executor& db, std::string_view project_id,
                                       const codecs::ReportExportFilters& filters) {
  // No scan id is given, so load_report_scan picks the scan for the project.
  auto scan = load_report_scan(db, project_id, std::nullopt);
  if (!scan.ok()) return scan.take_error();
  // Positional initialisation: the scan id and status must stay the first two fields of
  // ExportCounts, in this order.
  ExportCounts counts{scan->id, scan->status};
  const CountStep steps[] = {
      {count_urls_for_export, &counts.urls},
      {count_filtered_issues, &counts.issues},
      {count_resources_for_export, &counts.resources},
      {count_redirects_for_export, &counts.redirects},
      {count_issues_for_export, &counts.html_focus_urls},
  };
  if (auto counted = run_counts(db, counts.scan_id, filters, steps); !counted.ok())
    return counted.take_error();
  return counts;
}

std::string serialize_export_counts(const ExportCounts& counts) {
  std::string out;
  codecs::JsonObject reply(out);
  codecs::write_json_str_field(reply, "scanId", counts.scan_id);
  codecs::write_json_str_field(reply, "scanStatus", counts.scan_status);
  codecs::write_json_i64_field(reply, "urlsCount", counts.urls);
  codecs::write_json_i64_field(reply, "issuesCount", counts.issues);
  codecs::write_json_i64_field(reply, "resourcesCount", counts.resources);
  codecs::write_json_i64_field(reply, "redirectsCount", counts.redirects);
  codecs::write_json_i64_field(reply, "htmlFocusUrlCount", counts.html_focus_urls);
  reply.close();
  return out;
}

Result<ExportPreview> preview_export(storage::Executor& db, const codecs::ExportRequest& request) {
  ExportPreview preview;
  // A refused request does not end the preview: its message goes into the errors and the counting
  // continues, so the caller gets both. The list holds one message at most.
  if (auto valid = validate_export_request(request); !valid.ok()) preview.errors.push_back(valid.error());
  // A view into the request's own string, valid for as long as the request is.
  std::optional<std::string_view> scan_id;
  if (request.scan_id) scan_id = *request.scan_id;
  auto scan = load_report_scan(db, request.project_id, scan_id);
  if (!scan.ok()) return scan.take_error();
  preview.scan_id = scan->id;
  preview.scan_status = scan->status;
  const CountStep steps[] = {
      {count_urls_for_export, &preview.urls},
      {count_filtered_issues, &preview.issues},
      {count_resources_for_export, &preview.resources},
      {count_redirects_for_export, &preview.redirects},
  };
  if (auto counted = run_counts(db, preview.scan_id, request.filters, steps); !counted.ok())
    return counted.take_error();
  // Adds the sections to the column keys of every dataset entry: 2 sections with entries of 5 and
  // 3 keys give 10.
  std::int64_t fields = static_cast<std::int64_t>(request.sections.size());
  for (const auto& [dataset, keys] : request.columns) fields += static_cast<std::int64_t>(keys.size());
  preview.selected_field_count = fields;
  const auto has_output = [&](codecs::ReportOutputFormat format) {
    return std::find(request.outputs.begin(), request.outputs.end(), format) != request.outputs.end();
  };
  const bool tables =
      has_output(codecs::ReportOutputFormat::xlsx) || has_output(codecs::ReportOutputFormat::csv);
  const bool appendix = request.include_evidence || tables;
  // The limit itself brings no warning; only a count above it does.
  if (appendix && preview.issues > kLargeAppendixIssues) preview.warnings.emplace_back(kLargeAppendixWarning);
  for (const codecs::ReportOutputFormat output : request.outputs)
    preview.outputs.emplace_back(export_enum_text(output));
  // Evidence takes precedence over table outputs. With 100 URLs, 40 issues, 300 resources and 10
  // redirects, a request with evidence gives 40 even if it also asks for xlsx, and an xlsx or csv
  // request without evidence gives 450. With neither, the field keeps its initial value.
  if (request.include_evidence) {
    preview.appendix_row_count = preview.issues;
  } else if (tables) {
    preview.appendix_row_count = preview.urls + preview.issues + preview.resources + preview.redirects;
  }
  return preview;
}

std::string serialize_export_preview(const ExportPreview& preview) {
  std::string out;
  codecs::JsonObject reply(out);
  codecs::write_json_str_field(reply, "scanId", preview.scan_id);
  codecs::write_json_str_field(reply, "scanStatus", preview.scan_status);
  reply.key("counts");
  {
    // The nested object writes into the same string right after its key, so it must be closed
    // before the next field of the reply is written.
    codecs::JsonObject counts(out);
    codecs::write_json_i64_field(counts, "urls", preview.urls);
    codecs::write_json_i64_field(counts, "issues", preview.issues);
    codecs::write_json_i64_field(counts, "resources", preview.resources);
    codecs::write_json_i64_field(counts, "redirects", preview.redirects);
    counts.close();
  }
  codecs::write_json_i64_field(reply, "selectedFieldCount", preview.selected_field_count);
  codecs::write_json_string_list_field(reply, "warnings", preview.warnings);
  codecs::write_json_string_list_field(reply, "errors", preview.errors);
  codecs::write_json_string_list_field(reply, "outputs", preview.outputs);
  codecs::write_json_i64_field(reply, "appendixRowCount", preview.appendix_row_count);
  reply.close();
  return out;
}

}  // namespace veldcrawl::commands::reports
