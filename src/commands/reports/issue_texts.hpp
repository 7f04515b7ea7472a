// What the reports say of each issue type, in English and in Russian: its title, taken from the
// one table of titles that the interface shows (issues::issue_type_titles), and its section text
// (what was found, what to do about it), written for every type of the analyzer's catalogue. The
// client report, the evidence groups and workbooks, the appendix sheets and the English reports all
// read them here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace veldcrawl::commands::reports {

struct IssueText {
  std::string_view title;
  std::string_view description;
  std::string_view recommendation;
};

// The section text of one issue type in both languages.
struct IssueSectionText {
  std::string_view issue_type;
  std::string_view english_description;
  std::string_view english_recommendation;
  std::string_view russian_description;
  std::string_view russian_recommendation;
};

// Every issue type's section text, ordered by type.
[[nodiscard]] std::span<const IssueSectionText> issue_section_texts();

// The title of `issue_type` (exact key) in Russian or English; none for a type without one.
[[nodiscard]] std::optional<std::string_view> report_issue_title(std::string_view issue_type, bool russian);

// The title and section text of `issue_type` (exact key) in Russian or English; none for a type
// that lacks either.
[[nodiscard]] std::optional<IssueText> report_issue_text(std::string_view issue_type, bool russian);

}  // namespace veldcrawl::commands::reports
