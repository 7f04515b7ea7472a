/*
 * Checks the title, meta description and H1 of a scan's pages, first page by page and then across
 * pages for duplicates. All rows are read into memory once, because a duplicate can only be seen
 * with the whole set at hand. The page checks use the texts and their stored lengths, while the
 * duplicate checks group by the separate key columns. Both kinds of check end in the same
 * function, which builds the finding from the row and a constant issue entry. The rows must stay
 * in place until the duplicate checks are done, as these work with pointers to them.
 */
#include "analyzer/meta.hpp"

#include <span>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// A row without a response (refused, not found, timed out) has no content to judge, nor has a page
// whose parse failed (parse_skip_reason), nor the row of a URL that redirected, whose content is the
// page it led to: only the fetch and redirect rules speak about them, and none joins a duplicate
// group.
constexpr std::string_view kMetaQuery =
    "SELECT id, normalized_url, title, title_length, meta_description, meta_description_length, h1, "
    "h1_count, title_key, meta_description_key, h1_key, " VELDCRAWL_CANONICAL_TARGET_OF("page")
    " AS canonical_target FROM urls page WHERE scan_id = ? "
    "AND status_code IS NOT NULL AND " VELDCRAWL_PAGE_READ " AND NOT " VELDCRAWL_REDIRECTED_URL_ROW
    " ORDER BY normalized_url ASC";

// The texts of one meta issue type beside its catalogue entry.
struct MetaIssue {
  // Serves twice: it looks up the catalogue entry, and its wording selects the field that
  // push_meta_issue reports.
  std::string_view key;
  std::string_view description;
};

constexpr MetaIssue kMissingTitle{"missing_title", "This page does not have a title tag."};
constexpr MetaIssue kTitleTooShort{"title_too_short",
                                   "This page title is shorter than the recommended range."};
constexpr MetaIssue kTitleTooLong{"title_too_long", "This page title is longer than the recommended range."};
constexpr MetaIssue kMissingDescription{"missing_meta_description",
                                        "This page does not have a meta description."};
constexpr MetaIssue kDescriptionTooShort{"meta_description_too_short",
                                         "This page meta description is shorter than the recommended range."};
constexpr MetaIssue kDescriptionTooLong{"meta_description_too_long",
                                        "This page meta description is longer than the recommended range."};
constexpr MetaIssue kMultipleH1{"multiple_h1", "This page has more than one H1 heading."};
constexpr MetaIssue kMissingH1{"missing_h1", "This page does not have a visible H1 heading."};
constexpr MetaIssue kDuplicateTitle{"duplicate_title",
                                    "This page uses the same title as another crawled page."};
constexpr MetaIssue kDuplicateDescription{
    "duplicate_meta_description", "This page uses the same meta description as another crawled page."};
constexpr MetaIssue kDuplicateH1{"duplicate_h1", "This page uses the same H1 as another crawled page."};

// Works for each issue constant above without being told the field: "meta_description_too_long"
// selects the description, "duplicate_h1" the H1, and a key with neither word the title. A new key
// about some other field would thus be reported with the title's value and length.
void push_meta_issue(Findings& findings, const MetaRow& row, const MetaIssue& issue) {
  // The field a finding is about follows from its type key.
  const bool is_description = issue.key.find("meta_description") != std::string_view::npos;
  const bool is_h1 = !is_description && issue.key.find("h1") != std::string_view::npos;
  const std::optional<std::string>& text = is_description ? row.meta_description : is_h1 ? row.h1 : row.title;
  const std::string_view trimmed = text ? base::trim_white_space(*text) : std::string_view();
  // A blank text is shown as "missing", so the evidence value is not left empty.
  const std::string_view value = trimmed.empty() ? std::string_view("missing") : trimmed;
  std::int64_t length = 0;
  if (is_description) {
    length = row.meta_description_length;
  } else if (is_h1) {
    // The row has no stored H1 length, so the characters of the untrimmed H1 are counted. For a
    // null or empty H1 the shown value is counted instead.
    const std::size_t stored = row.h1 ? base::code_point_count(*row.h1) : 0;
    length = static_cast<std::int64_t>(stored >= 1 ? stored : base::code_point_count(value));
  } else {
    length = row.title_length;
  }
  const std::string length_text = std::to_string(length);
  // Only the H1 has a count column; findings about the other two fields carry a fixed "1".
  const std::string count_text = is_h1 ? std::to_string(row.h1_count) : std::string("1");
  std::string description(issue.description);
  description.append(" URL: ").append(row.normalized_url);
  findings.push_back(make_finding(issue_type(issue.key), row.id, std::move(description),
                                  issue_evidence_object({{"url", row.normalized_url},
                                                         {"field", is_description ? "metaDescription"
                                                                   : is_h1        ? "h1"
                                                                                  : "title"},
                                                         {"value", value},
                                                         {"length", length_text},
                                                         {"count", count_text}})));
}

// The length a text is measured by: the parser's stored length, or the trimmed text's characters
// when none was stored.
std::int64_t measured_length(std::int64_t stored, const std::string& text) {
  // Zero or less means that no length was stored. Example: stored 0 with the text " Home " gives
  // 4, which check_meta_row then finds too short for a title.
  if (stored > 0) return stored;
  return static_cast<std::int64_t>(base::code_point_count(base::trim_white_space(text)));
}

// The member pointer names the key column to compare, so one function serves all three fields. The
// issue passed with it must be about the same field, because the finding shows the text that the
// issue's key selects, not the compared key.
void push_duplicate_issues(std::span<const MetaRow> rows, const detail::PagesByUrl<MetaRow>& pages,
                           std::optional<std::string> MetaRow::*key_column, const MetaIssue& issue,
                           Findings& findings) {
  const auto groups =
      detail::group_rows_by_key(rows, [&](const MetaRow& row) -> std::optional<std::string_view> {
        const std::optional<std::string>& key = row.*key_column;
        // Rows without a usable key stay out of the grouping; otherwise all pages lacking a title
        // would count as duplicates of each other.
        if (!key) return std::nullopt;
        const std::string_view trimmed = base::trim_white_space(*key);
        if (trimmed.empty()) return std::nullopt;
        // This view points into the row's own key string, another reason why the rows must not
        // change while the groups are in use.
        return trimmed;
      });
  for (const auto& group : groups) {
    if (group.size() < 2) continue;
    const std::vector<const MetaRow*> twins = detail::twins_in(group, pages);
    // The size is tested a second time because twins_in may return fewer rows than the group
    // holds, and a page left alone has no duplicate to report.
    if (twins.size() < 2) continue;
    for (const MetaRow* row : twins) push_meta_issue(findings, *row, issue);
  }
}

}  // namespace

// Each field raises at most one finding here, so a page gets up to three. A blank field is
// reported as missing and never also as too short.
void check_meta_row(const MetaRow& row, Findings& findings) {
  if (!detail::is_blank(row.title)) {
    const std::int64_t n = measured_length(row.title_length, *row.title);
    // Both limits are inclusive: 30 and 60 characters pass, 29 is too short and 61 too long.
    if (n < 30) {
      push_meta_issue(findings, row, kTitleTooShort);
    } else if (n > 60) {
      push_meta_issue(findings, row, kTitleTooLong);
    }
  } else {
    push_meta_issue(findings, row, kMissingTitle);
  }
  if (!detail::is_blank(row.meta_description)) {
    const std::int64_t n = measured_length(row.meta_description_length, *row.meta_description);
    // Lengths from 70 to 160 pass, both ends included.
    if (n < 70) {
      push_meta_issue(findings, row, kDescriptionTooShort);
    } else if (n > 160) {
      push_meta_issue(findings, row, kDescriptionTooLong);
    }
  } else {
    push_meta_issue(findings, row, kMissingDescription);
  }
  if (!detail::is_blank(row.h1)) {
    // The count matters only when the H1 text is not blank; a blank one raises missing_h1 whatever
    // h1_count holds.
    if (row.h1_count >= 2) push_meta_issue(findings, row, kMultipleH1);
  } else {
    push_meta_issue(findings, row, kMissingH1);
  }
}

// Findings come out in a fixed order: the page checks by URL, then duplicate titles, descriptions
// and H1s. A failed read returns before anything is added to the caller's list.
Result<void> run_meta_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<MetaRow>(db, kMetaQuery, scan_id, [](detail::RowReader& r) {
    MetaRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.title = r.opt_text("title");
    row.title_length = r.i64("title_length");
    row.meta_description = r.opt_text("meta_description");
    row.meta_description_length = r.i64("meta_description_length");
    row.h1 = r.opt_text("h1");
    row.h1_count = r.i64("h1_count");
    row.title_key = r.opt_text("title_key");
    row.meta_description_key = r.opt_text("meta_description_key");
    row.h1_key = r.opt_text("h1_key");
    row.canonical_target = r.opt_text("canonical_target");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const MetaRow& row : *rows) check_meta_row(row, found);
  // Built once over all rows, not per group, and shared by the three duplicate checks.
  const auto pages = detail::pages_by_url(std::span<const MetaRow>(*rows));
  push_duplicate_issues(*rows, pages, &MetaRow::title_key, kDuplicateTitle, found);
  push_duplicate_issues(*rows, pages, &MetaRow::meta_description_key, kDuplicateDescription, found);
  push_duplicate_issues(*rows, pages, &MetaRow::h1_key, kDuplicateH1, found);
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
