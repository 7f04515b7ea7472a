/*
 * Reports indexable pages whose social preview tags are blank. raise_social_findings reads the
 * rows and passes them, with check_social_row, to a helper that feeds the caller's sink;
 * run_social_rules wraps the same path for callers that collect a list. Both entry points
 * therefore share one query and one row check.
 */
#include "analyzer/social.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The tags are the parser's: a page whose parse failed (parse_skip_reason) is not judged.
constexpr std::string_view kSocialQuery =
    "SELECT id, normalized_url, status_code, indexable, og_title, og_description, og_image, twitter_card, "
    "twitter_image FROM urls WHERE scan_id = ? AND " VELDCRAWL_PAGE_READ " ORDER BY normalized_url ASC";

void push_social_issue_if_missing(Findings& findings, const SocialRow& row, std::string_view issue_key,
                                  const std::optional<std::string>& value) {
  // Absent and blank values share one finding; the "field" evidence carries the issue key, such as
  // missing_og_title, not the tag's name.
  if (!detail::is_blank(value)) return;
  findings.push_back(make_finding(
      issue_type(issue_key), row.id,
      "This indexable page is missing a social preview tag. URL: " + row.normalized_url,
      issue_evidence_object({{"url", row.normalized_url}, {"field", issue_key}, {"value", "missing"}})));
}

}  // namespace

void check_social_row(const SocialRow& row, Findings& findings) {
  // The presence test must come before the dereferences. Both ends of the range count: 200 and 299
  // are judged, 304 is not.
  if (!row.indexable || !row.status_code || *row.status_code < 200 || *row.status_code > 299) return;
  // The five checks are independent, so a page with none of the tags yields five findings.
  push_social_issue_if_missing(findings, row, "missing_og_title", row.og_title);
  push_social_issue_if_missing(findings, row, "missing_og_description", row.og_description);
  push_social_issue_if_missing(findings, row, "missing_og_image", row.og_image);
  push_social_issue_if_missing(findings, row, "missing_twitter_card", row.twitter_card);
  push_social_issue_if_missing(findings, row, "missing_twitter_image", row.twitter_image);
}

Result<void> raise_social_findings(storage::Executor& db, std::string_view scan_id, FindingSink raise) {
  auto rows = detail::read_rows<SocialRow>(db, kSocialQuery, scan_id, [](detail::RowReader& r) {
    SocialRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.status_code = r.opt_i64("status_code");
    row.indexable = r.i64("indexable") == 1;
    row.og_title = r.opt_text("og_title");
    row.og_description = r.opt_text("og_description");
    row.og_image = r.opt_text("og_image");
    row.twitter_card = r.opt_text("twitter_card");
    row.twitter_image = r.opt_text("twitter_image");
    return row;
  });
  // The rows are read in full before the first finding is raised, so a failed read returns its
  // error with nothing sent to the sink.
  if (!rows.ok()) return rows.take_error();
  detail::raise_row_by_row<SocialRow>(*rows, check_social_row, raise);
  return base::ok();
}

Result<void> run_social_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  return detail::append_raised(findings, [&](FindingSink raise) { return raise_social_findings(db, scan_id, raise); });
}

}  // namespace veldcrawl::analyzer
