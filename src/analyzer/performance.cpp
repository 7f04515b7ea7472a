/*
 * Reports the scan's 2xx pages whose resource sums exceed a size budget, one finding per page with
 * its sums and its largest resource. The budgets live only in the query; the code after it decodes
 * the rows and formats them without testing a size again. Rows come heaviest total first, and the
 * findings keep that order. They are gathered locally and appended to the caller's list once the
 * read has succeeded, so a failed read adds nothing.
 */
#include "analyzer/performance.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// A page is heavy when one sum is over its budget (bytes): all resources 2000000, scripts 700000,
// style sheets 500000, images 1500000. Each heavy page's largest resource is found once, by one
// ranked lookup that gives the row's rowid, and then read by that rowid. The sums are those of the
// resources the parser found: a page whose parse failed (parse_skip_reason) is not judged.
constexpr std::string_view kPerformanceQuery =
    "WITH heavy AS MATERIALIZED (SELECT u.id, u.normalized_url, "
    "COALESCE(u.resource_total_size, 0) AS resource_total_size, COALESCE(u.js_total_size, 0) AS "
    "js_total_size, "
    "COALESCE(u.css_total_size, 0) AS css_total_size, COALESCE(u.image_total_size, 0) AS image_total_size, "
    "(SELECT r.rowid FROM resources r WHERE r.scan_id = u.scan_id AND r.source_url_id = u.id "
    "ORDER BY COALESCE(r.content_length, 0) DESC, r.dom_order ASC LIMIT 1) AS top_rowid "
    "FROM urls u WHERE u.scan_id = ? AND u.status_code BETWEEN 200 AND 299 "
    "AND " VELDCRAWL_PAGE_READ_OF("u") " AND "
    "(COALESCE(u.resource_total_size, 0) > 2000000 OR COALESCE(u.js_total_size, 0) > 700000 OR "
    "COALESCE(u.css_total_size, 0) > 500000 OR COALESCE(u.image_total_size, 0) > 1500000)) "
    "SELECT heavy.id, heavy.normalized_url, heavy.resource_total_size, heavy.js_total_size, "
    "heavy.css_total_size, heavy.image_total_size, largest.rowid AS top_rowid, "
    "COALESCE(largest.normalized_resource_url, largest.resource_url) AS top_resource_url, "
    "largest.resource_type AS top_resource_type, largest.content_length AS top_content_length, "
    "largest.source_line AS source_line FROM heavy LEFT JOIN resources largest ON largest.rowid = "
    "heavy.top_rowid "
    "ORDER BY heavy.resource_total_size DESC";

}  // namespace

// Trusts the row to be over a budget and does not say which one. A page can be listed for a single
// sum: scripts of 800000 bytes in a total of 900000 exceed only the script budget. The comparisons
// are strict, so exactly 700000 bytes of scripts does not count.
void push_heavy_page_issue(const PerformanceRow& row, Findings& findings) {
  const std::string total = std::to_string(row.resource_total_size);
  const std::string js = std::to_string(row.js_total_size);
  const std::string css = std::to_string(row.css_total_size);
  const std::string images = std::to_string(row.image_total_size);
  // Empty text means that the page has no stored resource, while "0" means that its largest one
  // has a zero or unknown length.
  const std::string top_size = row.top_resource_size ? std::to_string(*row.top_resource_size) : std::string();
  // Line numbers count from 1; a 0, which also stands for an absent line, becomes empty text.
  const std::string line = row.source_line >= 1 ? std::to_string(row.source_line) : std::string();
  std::string description("This page loads a heavy resource payload. URL: ");
  description.append(row.normalized_url)
      .append(" Total: ")
      .append(total)
      .append(" JS: ")
      .append(js)
      .append(" CSS: ")
      .append(css)
      .append(" Images: ")
      .append(images)
      .append(" bytes");
  // Both url and sourceUrl hold the page's own URL; the largest resource goes under resourceUrl,
  // which is empty when there is none.
  findings.push_back(make_finding(issue_type("heavy_page_resources"), row.id, std::move(description),
                                  issue_evidence_object({{"url", row.normalized_url},
                                                         {"sourceUrl", row.normalized_url},
                                                         {"resourceSize", total},
                                                         {"jsSize", js},
                                                         {"cssSize", css},
                                                         {"imageSize", images},
                                                         {"resourceUrl", row.top_resource_url.value_or("")},
                                                         {"resourceType", row.top_resource_type.value_or("")},
                                                         {"topResourceSize", top_size},
                                                         {"sourceLine", line}})));
}

Result<void> run_performance_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  // The decoder need not check each column: the reader keeps the first column error, and read_rows
  // tests it after the row is built and then fails the whole read.
  auto rows = detail::read_rows<PerformanceRow>(db, kPerformanceQuery, scan_id, [](detail::RowReader& r) {
    PerformanceRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.resource_total_size = r.i64("resource_total_size");
    row.js_total_size = r.i64("js_total_size");
    row.css_total_size = r.i64("css_total_size");
    row.image_total_size = r.i64("image_total_size");
    // The rowid is read from the joined side, so it is null when the page has no resource row. The
    // left join still keeps such a page, and its resource fields stay unset.
    if (r.opt_i64("top_rowid")) {
      row.top_resource_url = r.opt_text("top_resource_url");
      row.top_resource_type = r.opt_text("top_resource_type");
      // An unknown length becomes 0, matching the ranking in the query, which also treats null as
      // 0 and settles ties by the lowest dom_order. A resource of unknown size is therefore picked
      // only when no other has a positive length.
      row.top_resource_size = r.opt_i64("top_content_length").value_or(0);
      row.source_line = r.opt_i64("source_line").value_or(0);
    }
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const PerformanceRow& row : *rows) push_heavy_page_issue(row, found);
  // Appends after what earlier rules may have left in the list, without touching those findings.
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
