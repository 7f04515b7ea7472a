#include "analyzer/redirects.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr std::string_view kRedirectsQuery =
    "SELECT u.id, u.normalized_url, u.redirect_final_url, u.redirect_chain_length, u.redirect_loop, "
    "COALESCE(SUM(CASE WHEN rc.status_code IN (302, 307) THEN 1 ELSE 0 END), 0) AS temporary_redirect_count, "
    "final.status_code AS final_status_code FROM urls u "
    "LEFT JOIN redirect_chains rc ON rc.scan_id = u.scan_id AND rc.source_url_id = u.id "
    "LEFT JOIN urls final ON final.scan_id = u.scan_id AND final.normalized_url = u.redirect_final_url "
    "WHERE u.scan_id = ? AND (u.redirect_chain_length > 0 OR u.redirect_loop = 1) "
    "GROUP BY u.id ORDER BY u.normalized_url ASC";

std::string redirect_issue_evidence(const RedirectRow& row) {
  const std::string chain = std::to_string(row.redirect_chain_length);
  const std::string temporary = std::to_string(row.temporary_redirect_count);
  const std::string status =
      row.final_status_code ? std::to_string(*row.final_status_code) : std::string("unknown");
  return issue_evidence_object({{"url", row.normalized_url},
                                {"finalUrl", row.redirect_final_url.value_or("unknown")},
                                {"chainLength", chain},
                                {"temporaryRedirects", temporary},
                                {"finalStatus", status}});
}

void push_redirect_issue(Findings& findings, const RedirectRow& row, std::string_view issue_key,
                         std::string description) {
  findings.push_back(
      make_finding(issue_type(issue_key), row.id, std::move(description), redirect_issue_evidence(row)));
}

}  // namespace

void check_redirect_row(const RedirectRow& row, Findings& findings) {
  if (row.redirect_loop) {
    push_redirect_issue(findings, row, "redirect_loop",
                        "The URL enters a redirect loop and may be unavailable to users and crawlers. URL: " +
                            row.normalized_url);
    return;
  }
  if (row.redirect_chain_length >= 2) {
    push_redirect_issue(findings, row, "redirect_chain",
                        "The URL resolves through " + std::to_string(row.redirect_chain_length) +
                            " redirect hops before reaching " +
                            row.redirect_final_url.value_or("an unknown final URL") +
                            ". URL: " + row.normalized_url);
  }
  if (row.temporary_redirect_count > 0) {
    push_redirect_issue(findings, row, "temporary_redirect",
                        "The redirect chain contains " + std::to_string(row.temporary_redirect_count) +
                            " temporary redirect hop(s). URL: " + row.normalized_url);
  }
  if (row.final_status_code && *row.final_status_code >= 400) {
    push_redirect_issue(findings, row, "redirect_final_url_error",
                        "The redirect chain ends at a URL returning " +
                            std::to_string(*row.final_status_code) + ". Source: " + row.normalized_url +
                            " Final: " + row.redirect_final_url.value_or("unknown final URL"));
  }
}

Result<void> run_redirect_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<RedirectRow>(db, kRedirectsQuery, scan_id, [](detail::RowReader& r) {
    RedirectRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.redirect_final_url = r.opt_text("redirect_final_url");
    row.redirect_chain_length = r.i64("redirect_chain_length");
    row.redirect_loop = r.i64("redirect_loop") == 1;
    row.temporary_redirect_count = r.i64("temporary_redirect_count");
    row.final_status_code = r.opt_i64("final_status_code");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const RedirectRow& row : *rows) check_redirect_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
