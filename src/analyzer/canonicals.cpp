#include "analyzer/canonicals.hpp"

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The join uses the canonical as stored, so a canonical with spaces around it names no target. The
// canonical element is the parser's: a page whose parse failed (parse_skip_reason) declares none
// that could be judged; a target's answer is its fetch's, read or not. A target that redirected is
// judged by its first hop, as a link to it is: its row holds the answer its chain ended at.
constexpr std::string_view kCanonicalsQuery =
    "SELECT source.id, source.normalized_url, source.canonical, "
    VELDCRAWL_FIRST_ANSWER_STATUS_OF("target") " AS canonical_target_status_code, "
    "target.error AS canonical_target_error "
    "FROM urls source LEFT JOIN urls target ON target.scan_id = source.scan_id AND target.normalized_url = "
    "source.canonical WHERE source.scan_id = ? AND source.status_code BETWEEN 200 AND 299 AND "
    "source.indexable = 1 AND " VELDCRAWL_PAGE_READ_OF("source") " ORDER BY source.normalized_url ASC";

// A target that answered with a status outside 2xx gets its own advice; the catalogue holds the
// fetch-error one.
constexpr std::string_view kTargetStatusRecommendation =
    "Update the canonical to a stable indexable 200 URL, or fix the canonical target response.";

struct CanonicalTexts {
  std::string_view canonical;  // trimmed, or "missing"
  std::string target_status;   // decimal, or "unknown"
  std::string_view target_error;
};

CanonicalTexts canonical_texts(const CanonicalRow& row) {
  CanonicalTexts texts;
  const std::string_view trimmed =
      row.canonical ? base::trim_white_space(*row.canonical) : std::string_view();
  texts.canonical = trimmed.empty() ? std::string_view("missing") : trimmed;
  texts.target_status =
      row.canonical_target_status_code ? std::to_string(*row.canonical_target_status_code) : "unknown";
  if (row.canonical_target_error) texts.target_error = base::trim_white_space(*row.canonical_target_error);
  return texts;
}

IssueFinding& push_canonical_issue(Findings& findings, const CanonicalRow& row, std::string_view issue_key,
                                   std::string_view sentence) {
  const CanonicalTexts texts = canonical_texts(row);
  std::string description(sentence);
  description.append(" URL: ").append(row.normalized_url).append(" Canonical: ").append(texts.canonical);
  if (row.canonical_target_status_code) {
    description.append(" Target status: ").append(texts.target_status);
  } else if (!texts.target_error.empty()) {
    description.append(" Target error: ").append(texts.target_error);
  }
  findings.push_back(make_finding(issue_type(issue_key), row.id, std::move(description),
                                  issue_evidence_object({{"url", row.normalized_url},
                                                         {"canonical", texts.canonical},
                                                         {"targetStatus", texts.target_status},
                                                         {"targetError", texts.target_error}})));
  return findings.back();
}

}  // namespace

void check_canonical_row(const CanonicalRow& row, Findings& findings) {
  if (detail::is_blank(row.canonical)) {
    push_canonical_issue(findings, row, "canonical_missing",
                         "This indexable page does not declare a canonical URL.");
    return;
  }
  if (base::trim_white_space(*row.canonical) != row.normalized_url) {
    push_canonical_issue(findings, row, "canonical_mismatch",
                         "This page declares a canonical URL that differs from the crawled URL.");
  }
  if (!detail::is_blank(row.canonical_target_error)) {
    push_canonical_issue(findings, row, "canonical_target_non_200",
                         "This page points canonical to a URL that was crawled with a fetch error.");
    return;
  }
  if (!row.canonical_target_status_code) return;
  const std::int64_t status = *row.canonical_target_status_code;
  if (status >= 300 && status <= 399) {
    push_canonical_issue(findings, row, "canonical_target_redirect",
                         "This page points canonical to a URL that returns a redirect.");
  } else if (status < 200 || status > 299) {
    push_canonical_issue(findings, row, "canonical_target_non_200",
                         "This page points canonical to a URL that does not return a 2xx status.")
        .recommendation = kTargetStatusRecommendation;
  }
}

Result<void> run_canonical_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<CanonicalRow>(db, kCanonicalsQuery, scan_id, [](detail::RowReader& r) {
    CanonicalRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.canonical = r.opt_text("canonical");
    row.canonical_target_status_code = r.opt_i64("canonical_target_status_code");
    row.canonical_target_error = r.opt_text("canonical_target_error");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const CanonicalRow& row : *rows) check_canonical_row(row, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
