#include "analyzer/hreflang.hpp"

#include <unordered_map>
#include <unordered_set>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The annotations and the html lang are the source page's as its parse found them. A target that
// could not be read (parse_skip_reason) has annotations nobody saw: its missing return tag is not
// judged, its answer still is.
constexpr std::string_view kHreflangQuery =
    "SELECT h.source_url_id, source.normalized_url AS source_url, source.html_lang AS source_html_lang, "
    "h.hreflang, h.normalized_href, target.status_code AS target_status_code, "
    "target.canonical_is_different AS target_canonical_different, "
    VELDCRAWL_PAGE_UNREAD_OF("target") " AS target_unread FROM hreflang_links h "
    "INNER JOIN urls source ON source.id = h.source_url_id AND source.scan_id = h.scan_id "
    "LEFT JOIN urls target ON target.scan_id = h.scan_id AND target.normalized_url = h.normalized_href "
    "WHERE h.scan_id = ? AND " VELDCRAWL_PAGE_READ_OF("source") " "
    "ORDER BY source.normalized_url ASC, h.hreflang ASC";

constexpr std::string_view kXDefault = "x-default";

// The targets each source page declares (normalized URLs, byte for byte); views into the rows.
using DeclaredTargets = std::unordered_map<std::string_view, std::unordered_set<std::string_view>>;

DeclaredTargets declared_hreflang_targets(std::span<const HreflangRow> rows) {
  DeclaredTargets declared;
  for (const HreflangRow& row : rows) {
    if (row.normalized_href) declared[row.source_url].insert(*row.normalized_href);
  }
  return declared;
}

bool has_return_tag(const DeclaredTargets& declared, const HreflangRow& row) {
  const auto entry = declared.find(*row.normalized_href);
  return entry != declared.end() && entry->second.contains(row.source_url);
}

void push_hreflang_issue(Findings& findings, const HreflangRow& row, std::string_view issue_key,
                         std::string_view sentence) {
  const std::string_view target =
      row.normalized_href ? std::string_view(*row.normalized_href) : std::string_view("not resolved");
  const std::string status =
      row.target_status_code ? std::to_string(*row.target_status_code) : std::string("unknown");
  std::string description(sentence);
  description.append(" Source: ")
      .append(row.source_url)
      .append(" Hreflang: ")
      .append(row.hreflang)
      .append(" Target: ")
      .append(target);
  findings.push_back(make_finding(issue_type(issue_key), row.source_url_id, std::move(description),
                                  issue_evidence_object({{"sourceUrl", row.source_url},
                                                         {"targetUrl", target},
                                                         {"hreflang", row.hreflang},
                                                         {"targetStatus", status}})));
}

void check_hreflang_row(const DeclaredTargets& declared, const HreflangRow& row, Findings& findings) {
  if (!is_valid_hreflang_code(row.hreflang)) {
    push_hreflang_issue(findings, row, "invalid_hreflang_code",
                        "This hreflang value does not look like a valid language/region code or x-default.");
  }
  if (row.target_status_code && (*row.target_status_code < 200 || *row.target_status_code > 299)) {
    push_hreflang_issue(findings, row, "hreflang_target_non_200",
                        "This hreflang target was crawled and does not return a 2xx status.");
  }
  if (row.target_canonical_different) {
    push_hreflang_issue(findings, row, "hreflang_to_non_canonical",
                        "This hreflang target declares a different canonical URL.");
  }
  if (!row.normalized_href) return;
  if (!row.target_unread && !has_return_tag(declared, row)) {
    push_hreflang_issue(findings, row, "hreflang_missing_return_tag",
                        "This hreflang relationship does not have a discovered return tag.");
  }
  // The page language is compared with the page's own annotation only, x-default left out; both
  // values untrimmed.
  if (*row.normalized_href != row.source_url || !row.source_html_lang ||
      base::ascii_iequals(row.hreflang, kXDefault)) {
    return;
  }
  if (!base::ascii_iequals(primary_language_subtag(*row.source_html_lang),
                           primary_language_subtag(row.hreflang))) {
    push_hreflang_issue(findings, row, "html_lang_hreflang_mismatch",
                        "The page html lang differs from one of its hreflang annotations.");
  }
}

}  // namespace

bool is_valid_hreflang_code(std::string_view code) {
  const std::string_view value = base::trim_white_space(code);
  if (base::ascii_iequals(value, kXDefault)) return true;
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = value.find('-', start);
    const std::size_t length = (dash == std::string_view::npos ? value.size() : dash) - start;
    if (length < 2 || length > 3 || ++pieces > 2) return false;
    if (dash == std::string_view::npos) return true;
    start = dash + 1;
  }
}

std::string_view primary_language_subtag(std::string_view code) {
  return code.substr(0, code.find('-'));
}

void run_hreflang_rules(std::span<const HreflangRow> rows, Findings& findings) {
  const DeclaredTargets declared = declared_hreflang_targets(rows);
  for (const HreflangRow& row : rows) check_hreflang_row(declared, row, findings);
}

Result<void> run_hreflang_module(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<HreflangRow>(db, kHreflangQuery, scan_id, [](detail::RowReader& r) {
    HreflangRow row;
    row.source_url_id = r.text("source_url_id");
    row.source_url = r.text("source_url");
    row.source_html_lang = r.opt_text("source_html_lang");
    row.hreflang = r.text("hreflang");
    row.normalized_href = r.opt_text("normalized_href");
    row.target_status_code = r.opt_i64("target_status_code");
    row.target_canonical_different = r.opt_i64("target_canonical_different") == 1;
    row.target_unread = r.opt_i64("target_unread") == 1;
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  run_hreflang_rules(*rows, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
