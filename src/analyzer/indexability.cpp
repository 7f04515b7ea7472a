/*
 * Turns the stored indexability state and robots texts of a scan's 2xx pages into findings. One
 * query picks the candidate pages, each row is then judged by itself, and the findings reach the
 * caller's list only after all rows have been read and checked. The checks are independent of each
 * other, so one page can raise several findings, and all of them carry the same evidence fields.
 */
#include "analyzer/indexability.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/optional_text.hpp"
#include "base/unicode.hpp"
#include "base/text_utils.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The LIKE tests only narrow the rows; the nofollow decision is the token test below.
constexpr std::string_view kIndexabilityQuery =
    "SELECT id, normalized_url, meta_robots, x_robots_tag, indexable, indexability_status FROM urls "
    "WHERE scan_id = ? AND status_code BETWEEN 200 AND 299 AND (indexable = 0 OR indexability_status IN "
    "('redirected', 'canonicalized') OR LOWER(COALESCE(meta_robots, '')) LIKE '%nofollow%' OR "
    "LOWER(COALESCE(x_robots_tag, '')) LIKE '%nofollow%') ORDER BY normalized_url ASC";

// A robots text as shown: trimmed, or "not provided" when absent or blank.
std::string_view robots_value(const std::optional<std::string>& text) {
  // The result is a view into the caller's string, so the row must outlive it.
  const std::string_view trimmed = text ? base::trim_white_space(*text) : std::string_view();
  return trimmed.empty() ? std::string_view("not provided") : trimmed;
}

std::string indexability_evidence(const IndexabilityRow& row) {
  return issue_evidence_object({{"url", row.normalized_url},
                                {"indexabilityStatus", row.indexability_status},
                                {"metaRobots", robots_value(row.meta_robots)},
                                {"xRobotsTag", robots_value(row.x_robots_tag)}});
}

// A noindex or nofollow finding: the sentence, the URL and both robots texts.
void push_robots_issue(Findings& findings, const IndexabilityRow& row, std::string_view issue_key,
                       std::string_view sentence) {
  std::string description(sentence);
  description.append(" URL: ")
      .append(row.normalized_url)
      .append(" Meta robots: ")
      .append(robots_value(row.meta_robots))
      .append(" X-Robots-Tag: ")
      .append(robots_value(row.x_robots_tag));
  findings.push_back(
      make_finding(issue_type(issue_key), row.id, std::move(description), indexability_evidence(row)));
}

// Raised from the indexable column, not from a noindex token. Both robots texts can therefore read
// "not provided" in this finding.
void push_noindex_issue(Findings& findings, const IndexabilityRow& row) {
  push_robots_issue(findings, row, "noindex_page", "This URL is marked as non-indexable.");
}

void push_nofollow_issue(Findings& findings, const IndexabilityRow& row) {
  push_robots_issue(findings, row, "nofollow_page", "This URL uses a page-level nofollow directive.");
}

// The sentence shows the status in place of the robots texts, which the reader still finds in the
// evidence.
void push_indexability_issue(Findings& findings, const IndexabilityRow& row, std::string_view issue_key,
                             std::string_view sentence) {
  std::string description(sentence);
  description.append(" URL: ")
      .append(row.normalized_url)
      .append(" Indexability status: ")
      .append(row.indexability_status);
  findings.push_back(
      make_finding(issue_type(issue_key), row.id, std::move(description), indexability_evidence(row)));
}

}  // namespace

// Example: a row with indexable 0, status "canonicalized" and meta robots "noindex, nofollow"
// raises three findings: noindex_page, nofollow_page and canonicalized_indexability_status.
void check_indexability_row(const IndexabilityRow& row, Findings& findings) {
  // A page that was not read and whose fetch decided nothing is not indexable only because
  // nobody knows: it is not reported as excluded.
  if (row.indexable != 1 && row.indexability_status != storage::kIndexabilityUnknown)
    push_noindex_issue(findings, row);
  // A row can be here for its indexable value or status alone, so the directive must be tested
  // again. The two sources share one condition, which gives a single finding even when both carry
  // nofollow.
  if (base::has_directive_token(base::optional_view(row.meta_robots), "nofollow") ||
      base::has_directive_token(base::optional_view(row.x_robots_tag), "nofollow")) {
    push_nofollow_issue(findings, row);
  }
  // The status is tested whatever indexable says, because the query also selects rows by status
  // alone. Any other status raises nothing here.
  if (row.indexability_status == "redirected") {
    push_indexability_issue(
        findings, row, "redirected_indexability_status",
        "This URL is not a direct indexable destination because it redirects before resolving.");
  } else if (row.indexability_status == "canonicalized") {
    push_indexability_issue(findings, row, "canonicalized_indexability_status",
                            "This URL is crawlable but declares a different canonical target.");
  }
}

Result<void> run_indexability_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  // The names read here must match the columns selected in kIndexabilityQuery; a column added to
  // one has to be added to the other.
  auto rows = detail::read_rows<IndexabilityRow>(db, kIndexabilityQuery, scan_id, [](detail::RowReader& r) {
    IndexabilityRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.meta_robots = r.opt_text("meta_robots");
    row.x_robots_tag = r.opt_text("x_robots_tag");
    row.indexable = r.i64("indexable");
    row.indexability_status = r.text("indexability_status");
    return row;
  });
  // Returning here leaves the caller's findings as they were, since nothing has been appended yet.
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const IndexabilityRow& row : *rows) check_indexability_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
