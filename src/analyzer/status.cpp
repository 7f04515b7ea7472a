/*
 * Gives each stored URL row at most one finding about how its fetch ended. run_status_rules reads
 * the rows and check_status_row tests them in a fixed order: redirect loop, then fetch error, then
 * status code, where the first match settles the row. Unlike a rule that appends to a caller's
 * list, the run returns its own.
 */
#include "analyzer/status.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/unicode.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr std::string_view kStatusQuery =
    "SELECT id, normalized_url, status_code, error, redirect_loop FROM urls WHERE scan_id = ? ORDER BY "
    "normalized_url ASC";

void push_status_issue(Findings& findings, const StatusRow& row, std::string_view issue_key,
                       std::string_view description) {
  const std::string status = row.status_code ? std::to_string(*row.status_code) : std::string("unknown");
  std::string text(description);
  text.append(" URL: ").append(row.normalized_url);
  findings.push_back(make_finding(
      issue_type(issue_key), row.id, std::move(text),
      issue_evidence_object(
          {{"url", row.normalized_url}, {"statusCode", status}, {"error", row.error.value_or("")}})));
}

}  // namespace

void check_status_row(const StatusRow& row, Findings& findings) {
  // Must stay first: a looping row may also hold error text or a 3xx code, either of which would
  // produce a finding below.
  if (row.redirect_loop) return;
  if (row.error) {
    const std::string_view error = base::trim_white_space(*row.error);
    // An error of white space only counts as no error, and the row falls through to its status
    // code.
    if (!error.empty()) {
      // Lower-casing makes the match case-blind: "Request Timed Out" becomes timeout_error, while
      // "connection refused" becomes network_error.
      const std::string lower = base::to_lower_full(error);
      if (lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos) {
        push_status_issue(findings, row, "timeout_error",
                          "The crawler could not fetch this URL before the request timed out.");
      } else {
        push_status_issue(findings, row, "network_error",
                          "The crawler could not fetch this URL because the request failed.");
      }
      return;
    }
  }
  // Without an error or a status code there is nothing to report; codes outside 300 to 599 pass
  // silently too.
  if (!row.status_code) return;
  const std::int64_t code = *row.status_code;
  if (code >= 300 && code <= 399) {
    push_status_issue(findings, row, "http_3xx_page", "This URL returns a redirect status code.");
  } else if (code >= 400 && code <= 499) {
    push_status_issue(findings, row, "http_4xx_page", "This URL returns a client error status code.");
  } else if (code >= 500 && code <= 599) {
    push_status_issue(findings, row, "http_5xx_page", "This URL returns a server error status code.");
  }
}

Result<Findings> run_status_rules(storage::Executor& db, std::string_view scan_id) {
  auto rows = detail::read_rows<StatusRow>(db, kStatusQuery, scan_id, [](detail::RowReader& r) {
    // The values are matched to StatusRow by position, so they must follow its member order;
    // swapping two strings would still compile.
    return StatusRow{r.text("id"), r.text("normalized_url"), r.opt_i64("status_code"), r.opt_text("error"),
                     r.i64("redirect_loop") != 0};
  });
  if (!rows.ok()) return rows.take_error();
  Findings findings;
  for (const StatusRow& row : *rows) check_status_row(row, findings);
  return findings;
}

}  // namespace veldcrawl::analyzer
