// The issue types' titles as the interface shows them, in English and in Russian: the interface's
// dictionaries (web/src/i18n/mainDictionary.ts, keys "issueTypes.<type>") hold the same texts, and a
// unit test reads them to keep the two equal. The issue list's search matches them, and every
// report names the types by them (commands/reports/issue_texts).
#pragma once

#include <span>
#include <string_view>

namespace veldcrawl::commands::issues {

struct IssueTypeTitles {
  std::string_view issue_type;
  std::string_view english;
  std::string_view russian;
};

// Every titled issue type, ordered by type.
[[nodiscard]] std::span<const IssueTypeTitles> issue_type_titles();

// The titles of one type; none for a type without them.
[[nodiscard]] const IssueTypeTitles* find_issue_type_titles(std::string_view issue_type);

}  // namespace veldcrawl::commands::issues
