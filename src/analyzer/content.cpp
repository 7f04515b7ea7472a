#include "analyzer/content.hpp"

#include <charconv>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer/module_support.hpp"
#include "base/unicode.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The text measures are the parser's: a page whose parse failed (parse_skip_reason) is not judged,
// nor grouped with the pages whose text it would share. Nor is the row of a URL that redirected,
// whose text is the page's it led to.
constexpr std::string_view kContentQuery =
    "SELECT id, normalized_url, status_code, indexable, word_count, text_to_code_ratio, text_hash, title, "
    "h1, h2_count, " VELDCRAWL_CANONICAL_TARGET_OF("page") " AS canonical_target FROM urls page "
    "WHERE scan_id = ? AND " VELDCRAWL_PAGE_READ " "
    "AND NOT " VELDCRAWL_REDIRECTED_URL_ROW " ORDER BY normalized_url ASC";

bool is_eligible(const ContentRow& row) {
  return row.indexable == 1 && row.status_code && *row.status_code >= 200 && *row.status_code <= 299;
}

void push_content_issue(Findings& findings, const ContentRow& row, std::string_view issue_key,
                        std::string_view sentence) {
  const std::string words = std::to_string(row.word_count);
  const std::string ratio = ratio_text(row.text_to_code_ratio);
  const std::string h2 = std::to_string(row.h2_count);
  std::string description(sentence);
  description.append(" URL: ").append(row.normalized_url);
  findings.push_back(make_finding(issue_type(issue_key), row.id, std::move(description),
                                  issue_evidence_object({{"url", row.normalized_url},
                                                         {"wordCount", words},
                                                         {"textToCodeRatio", ratio},
                                                         {"h2Count", h2},
                                                         {"title", row.title.value_or("")},
                                                         {"h1", row.h1.value_or("")}})));
}

}  // namespace

std::string ratio_text(double ratio) {
  // to_chars, unlike printf, ignores the process locale (which may use a decimal comma).
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, ratio, std::chars_format::fixed, 3);
  return std::string(buffer, written.ptr);
}

void check_content_row(const ContentRow& row, Findings& findings) {
  if (!is_eligible(row)) return;
  if (row.word_count >= 1 && row.word_count <= 149) {
    push_content_issue(findings, row, "low_word_count", "This indexable page has very little visible text.");
  } else if (row.word_count == 0) {
    push_content_issue(findings, row, "empty_body_content",
                       "This indexable page has no measurable visible text.");
  }
  if (row.text_to_code_ratio > 0 && row.text_to_code_ratio < 0.03) {
    push_content_issue(findings, row, "low_text_to_code_ratio",
                       "This page has a very low ratio of visible text to HTML size.");
  }
  if (!detail::is_blank(row.title) && !detail::is_blank(row.h1) &&
      base::to_lower_full(base::trim_white_space(*row.title)) ==
          base::to_lower_full(base::trim_white_space(*row.h1))) {
    push_content_issue(findings, row, "title_matches_h1", "The page title and H1 are exactly the same.");
  }
  if (row.word_count >= 250 && row.h2_count == 0) {
    push_content_issue(findings, row, "missing_h2", "This content-heavy page has no H2 headings.");
  }
}

Findings push_duplicate_content_issues(std::span<const ContentRow> rows) {
  const auto groups =
      detail::group_rows_by_key(rows, [](const ContentRow& row) -> std::optional<std::string_view> {
        if (!is_eligible(row) || row.word_count < 50 || !row.text_hash || row.text_hash->empty())
          return std::nullopt;
        return *row.text_hash;
      });
  Findings findings;
  const auto pages = detail::pages_by_url(rows);
  for (const auto& all : groups) {
    if (all.size() < 2) continue;
    const std::vector<const ContentRow*> group = detail::twins_in(all, pages);
    if (group.size() < 2) continue;
    const std::string size = std::to_string(group.size());
    std::string sample;
    for (std::size_t i = 0; i < group.size() && i < 4; ++i) {
      if (i > 0) sample.append(", ");
      sample.append(group[i]->normalized_url);
    }
    for (const ContentRow* row : group) {
      const std::string words = std::to_string(row->word_count);
      findings.push_back(make_finding(
          issue_type("duplicate_content"), row->id,
          "This indexable page has the same visible text as another crawled page. Group size: " + size +
              ". Sample: " + sample,
          issue_evidence_object({{"url", row->normalized_url},
                                 {"groupSize", size},
                                 {"sampleUrls", sample},
                                 {"wordCount", words}})));
    }
  }
  return findings;
}

Result<void> run_content_rules(storage::Executor& db, std::string_view scan_id, Findings& findings) {
  auto rows = detail::read_rows<ContentRow>(db, kContentQuery, scan_id, [](detail::RowReader& r) {
    ContentRow row;
    row.id = r.text("id");
    row.normalized_url = r.text("normalized_url");
    row.status_code = r.opt_i64("status_code");
    row.indexable = r.i64("indexable");
    row.word_count = r.i64("word_count");
    row.text_to_code_ratio = r.f64("text_to_code_ratio");
    row.text_hash = r.opt_text("text_hash");
    row.title = r.opt_text("title");
    row.h1 = r.opt_text("h1");
    row.h2_count = r.i64("h2_count");
    row.canonical_target = r.opt_text("canonical_target");
    return row;
  });
  if (!rows.ok()) return rows.take_error();
  Findings found;
  for (const ContentRow& row : *rows) check_content_row(row, found);
  detail::append_findings(found, push_duplicate_content_issues(*rows));
  detail::append_findings(findings, std::move(found));
  return base::ok();
}

}  // namespace veldcrawl::analyzer
