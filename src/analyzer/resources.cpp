#include "analyzer/resources.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"

namespace veldcrawl::analyzer {
namespace {

// Size limits (bytes): images 500000, scripts and style sheets 300000. The pages are walked in the
// order of the (scan, normalized URL) index (CROSS JOIN keeps it first) and each page's references
// read through the (scan, page) index, so the table is read page by page and only each page's own
// rows are sorted. A page whose parse failed (parse_skip_reason) has no `resources` rows (its store
// leaves none), so the walk, which reads the address index alone, need not test it.
constexpr std::string_view kResourcesQuery =
    "SELECT r.source_url_id, source.normalized_url AS source_url, r.normalized_resource_url, "
    "r.resource_type, "
    "r.status_code, r.content_length, r.error, r.source_line FROM urls source "
    "CROSS JOIN resources r ON r.source_url_id = source.id AND r.scan_id = source.scan_id "
    "WHERE source.scan_id = ? AND (r.error IS NOT NULL OR r.status_code >= 400 OR "
    "(r.resource_type = 'image' AND r.content_length > 500000) OR "
    "(r.resource_type IN ('js', 'css') AND r.content_length > 300000)) "
    "ORDER BY source.normalized_url ASC, r.dom_order ASC";

std::string_view resource_issue_key(const ResourceRow& row) {
  const bool broken = row.error || (row.status_code && *row.status_code >= 400);
  if (broken) {
    if (row.resource_type == "js") return "broken_js_resource";
    if (row.resource_type == "css") return "broken_css_resource";
    if (row.resource_type == "image") return "broken_image_resource";
    return "broken_resource";
  }
  return row.resource_type == "image" ? "large_image_resource" : "large_js_css_resource";
}

std::string decimal_or_dash(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string("-");
}

}  // namespace

void push_resource_issue(const ResourceRow& row, FindingSink raise) {
  const std::string_view resource_url = row.normalized_resource_url
                                            ? std::string_view(*row.normalized_resource_url)
                                            : std::string_view("not resolved");
  const std::string status = decimal_or_dash(row.status_code);
  const std::string size = decimal_or_dash(row.content_length);
  const std::string line = row.source_line >= 1 ? std::to_string(row.source_line) : std::string();
  std::string description("Source: ");
  description.append(row.source_url)
      .append(" Resource: ")
      .append(resource_url)
      .append(" Type: ")
      .append(row.resource_type)
      .append(" Status: ")
      .append(status)
      .append(" Size: ")
      .append(size)
      .append(" Error: ")
      .append(row.error ? std::string_view(*row.error) : std::string_view("-"));
  raise(make_finding(issue_type(resource_issue_key(row)), row.source_url_id,
                                  std::move(description),
                                  issue_evidence_object({{"sourceUrl", row.source_url},
                                                         {"resourceUrl", resource_url},
                                                         {"resourceType", row.resource_type},
                                                         {"resourceStatus", status},
                                                         {"resourceSize", size},
                                                         {"resourceError", row.error.value_or("")},
                                                         {"sourceLine", line}})));
}

Result<void> raise_resource_findings(storage::Executor& db, std::string_view scan_id, FindingSink raise) {
  // Each reference is judged by itself, so the rows are checked as they arrive instead of being
  // held (at 100,000 pages with eight references each, 800,000 rows).
  const storage::Value params[] = {storage::Value(scan_id)};
  return db.for_each_row(kResourcesQuery, params, [&](const storage::Row& found) -> Result<void> {
    detail::RowReader r(found);
    ResourceRow row;
    row.source_url_id = r.text("source_url_id");
    row.source_url = r.text("source_url");
    row.normalized_resource_url = r.opt_text("normalized_resource_url");
    row.resource_type = r.text("resource_type");
    row.status_code = r.opt_i64("status_code");
    row.content_length = r.opt_i64("content_length");
    row.error = r.opt_text("error");
    row.source_line = r.i64("source_line");
    auto checked = r.finish(std::move(row));
    if (!checked.ok()) return checked.take_error();
    push_resource_issue(*checked, raise);
    return base::ok();
  });
}

Result<void> run_resource_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  return detail::append_raised(findings, [&](FindingSink raise) { return raise_resource_findings(db, scan_id, raise); });
}

}  // namespace veldcrawl::analyzer
