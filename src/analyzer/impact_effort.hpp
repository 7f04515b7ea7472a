// Impact, effort and priority of one group of like issues, for the remediation tasks of reports.
// Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::analyzer {

struct IssueTypeScores {
  std::string impact_label;    // "high", "medium" or "low"
  std::string effort_label;    // "high", "medium" or "low"
  std::string priority_label;  // "urgent", "high", "medium" or "low"
  std::int64_t impact_score = 0;
  std::int64_t effort_score = 0;
  std::int64_t priority_score = 0;
};

// The effort points of an issue type from words in its key (ASCII case folded): 72, 52, 46, 42, 26,
// or 36 when no word matches.
[[nodiscard]] std::int64_t issue_type_effort_score(std::string_view issue_type);

[[nodiscard]] IssueTypeScores issue_type_impact_effort(std::string_view severity, std::string_view issue_type,
                                                       std::int64_t issue_count,
                                                       std::int64_t business_impact);

}  // namespace veldcrawl::analyzer
