/*
 * Reads the stored URL rows of a scan and turns them into sitemap findings. run_sitemap_rules
 * loads the rows and hands each one to check_sitemap_row, which splits on found_in_sitemap: an
 * unlisted row can only be reported as missing, a listed one only as non-canonical, redirecting or
 * failing. The push helpers give these findings the same evidence members. The caller's list is
 * touched only after the read has succeeded.
 */
#include "analyzer/sitemaps.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"

namespace veldcrawl::analyzer {
namespace {

constexpr std::string_view kSitemapsQuery =
    "SELECT id, normalized_url, status_code, indexable, found_in_sitemap, canonical_is_different, "
    "redirect_chain_length, depth FROM urls WHERE scan_id = ? ORDER BY normalized_url ASC";

std::string_view flag_text(bool flag) {
  return flag ? "true" : "false";
}

void push_sitemap_issue(Findings& findings, const SitemapRow& row, std::string_view issue_key,
                        std::string_view sentence) {
  // A row without a status code still gets a statusCode member, with the text "unknown".
  const std::string status = row.status_code ? std::to_string(*row.status_code) : std::string("unknown");
  const std::string chain = std::to_string(row.redirect_chain_length);
  std::string description(sentence);
  description.append(" URL: ").append(row.normalized_url);
  findings.push_back(
      make_finding(issue_type(issue_key), row.id, std::move(description),
                   issue_evidence_object({{"url", row.normalized_url},
                                          {"statusCode", status},
                                          {"foundInSitemap", flag_text(row.found_in_sitemap)},
                                          {"canonicalDifferent", flag_text(row.canonical_is_different)},
                                          {"chainLength", chain}})));
}

void push_sitemap_redirect_issue(Findings& findings, const SitemapRow& row) {
  push_sitemap_issue(findings, row, "sitemap_redirect_url",
                     "The sitemap contains a URL that resolves through a redirect.");
}

}  // namespace

void check_sitemap_row(const SitemapRow& row, Findings& findings) {
  if (!row.found_in_sitemap) {
    // Depth 0 or 1 is what counts as important here: an indexable 200 page at depth 1 is reported,
    // the same page at depth 2 is not, nor is one without a status code.
    if (row.indexable && row.depth < 2 && row.status_code && *row.status_code >= 200 &&
        *row.status_code <= 299) {
      push_sitemap_issue(
          findings, row, "indexable_url_missing_from_sitemap",
          "An important indexable URL was discovered by crawling but was not found in the sitemap.");
    }
    return;
  }
  // No return here, so a non-canonical URL can also get a redirect or error finding below.
  if (row.canonical_is_different) {
    push_sitemap_issue(findings, row, "sitemap_non_canonical_url",
                       "The sitemap contains a URL whose canonical points to a different URL.");
  }
  // The chain length decides before the status code, and the return prevents a second finding: a
  // row with chain length 1 and status 404 is reported as a redirect, not as an error.
  if (row.redirect_chain_length > 0) {
    push_sitemap_redirect_issue(findings, row);
    return;
  }
  // Reached only with no recorded chain, so a bare 302 is still reported as a redirect.
  if (!row.status_code || *row.status_code < 300) return;
  if (*row.status_code <= 399) {
    push_sitemap_redirect_issue(findings, row);
  } else if (*row.status_code >= 400) {
    push_sitemap_issue(findings, row, "sitemap_error_url",
                       "The sitemap contains a URL that returns an error status.");
  }
}

Result<void> run_sitemap_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<SitemapRow>(db, kSitemapsQuery, scan_id, [](detail::RowReader& r) {
    SitemapRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.status_code = r.opt_i64("status_code");
    row.indexable = r.i64("indexable") == 1;
    row.found_in_sitemap = r.i64("found_in_sitemap") == 1;
    row.canonical_is_different = r.i64("canonical_is_different") == 1;
    row.redirect_chain_length = r.i64("redirect_chain_length");
    row.depth = r.i64("depth");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const SitemapRow& row : *rows) check_sitemap_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
