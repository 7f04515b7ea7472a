/*
 * Turns the scan's 2xx pages that have no usable viewport declaration into one finding each. The
 * query does all the selecting, so the row check reports whatever row it is handed and only
 * decides which of two issue types fits. Findings gather in a local list and reach the caller's
 * list only after the whole read has succeeded.
 */
#include "analyzer/mobile.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The viewport is the parser's: a page whose parse failed (parse_skip_reason) is not judged.
constexpr std::string_view kMobileQuery =
    "SELECT id, normalized_url, viewport_content, viewport_valid FROM urls WHERE scan_id = ? AND "
    "status_code BETWEEN 200 AND 299 AND (viewport_content IS NULL OR viewport_valid = 0) AND "
    VELDCRAWL_PAGE_READ " ORDER BY normalized_url ASC";

}  // namespace

void check_mobile_row(const MobileRow& row, Findings& findings) {
  // Content made only of white space counts as missing although it is not null.
  const std::string_view issue_key =
      detail::is_blank(row.viewport_content) ? "missing_viewport_tag" : "invalid_viewport_tag";
  // The stored content as it is, not trimmed; the evidence rule drops a blank one.
  const std::string_view viewport =
      row.viewport_content ? std::string_view(*row.viewport_content) : std::string_view("not provided");
  std::string description("The page does not declare a mobile-friendly viewport. URL: ");
  description.append(row.normalized_url).append(" Viewport: ").append(viewport);
  findings.push_back(
      make_finding(issue_type(issue_key), row.id, std::move(description),
                   issue_evidence_object({{"url", row.normalized_url}, {"viewport", viewport}})));
}

Result<void> run_mobile_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  // viewport_valid is not decoded, because the query has already used it as a filter.
  auto rows = detail::read_rows<MobileRow>(db, kMobileQuery, scan_id, [](detail::RowReader& r) {
    return MobileRow{r.text("id"), r.text("normalized_url"), r.opt_text("viewport_content")};
  });
  // One unreadable column in one row fails the whole read, and the caller's findings stay as they
  // were.
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const MobileRow& row : *rows) check_mobile_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
