/*
 * Scores one group of like issues from its severity, type key, issue count and business impact.
 * The issue count raises impact and effort alike, while severity feeds only impact and the type
 * key only effort. Priority comes last because it is derived from the two finished scores.
 * Everything is integer arithmetic on the arguments.
 */
#include "analyzer/impact_effort.hpp"

#include <algorithm>
#include <initializer_list>

#include "analyzer/page_templates.hpp"
#include "base/ascii.hpp"

namespace veldcrawl::analyzer {
namespace {

// The list only refers to its backing array. That array lives as long as the static table; a row
// returned from a function would be left dangling.
struct EffortRow {
  std::initializer_list<std::string_view> words;
  std::int64_t points;
};

std::int64_t severity_base(std::string_view severity) {
  if (severity == "critical") return 50;
  if (severity == "warning") return 32;
  if (severity == "notice") return 14;
  return 8;
}

struct ReachBonus {
  std::int64_t impact;
  std::int64_t effort;
};

// The bands are tested from the top down, so 30 issues get {12, 15}; fewer than 5 add nothing.
ReachBonus reach_bonus(std::int64_t issue_count) {
  if (issue_count >= 100) return {20, 25};
  if (issue_count >= 25) return {12, 15};
  if (issue_count >= 5) return {6, 8};
  return {0, 0};
}

std::string_view three_band_label(std::int64_t score, std::int64_t high_from, std::int64_t high_to) {
  if (score >= high_from && score <= high_to) return "high";
  if (score >= 40 && score < high_from) return "medium";
  return "low";
}

}  // namespace

std::int64_t issue_type_effort_score(std::string_view issue_type) {
  // The first row with a matching word wins, so order matters: "duplicate_title" takes 42 from
  // "duplicate" before "title" could give 26.
  static const EffortRow kRows[] = {
      {{"render", "javascript", "js_"}, 72},
      {{"redirect", "canonical", "hreflang", "structured", "schema"}, 52},
      {{"4xx", "5xx", "broken", "security", "resource"}, 46},
      {{"thin", "content", "duplicate"}, 42},
      {{"title", "description", "h1", "h2", "alt", "noindex"}, 26},
  };
  const std::string key = base::ascii_lower(issue_type);
  for (const EffortRow& row : kRows) {
    for (const std::string_view word : row.words) {
      if (key.find(word) != std::string::npos) return row.points;
    }
  }
  return 36;
}

IssueTypeScores issue_type_impact_effort(std::string_view severity, std::string_view issue_type,
                                         std::int64_t issue_count, std::int64_t business_impact) {
  const ReachBonus bonus = reach_bonus(issue_count);
  const std::int64_t impact =
      std::clamp<std::int64_t>(severity_base(severity) + bonus.impact + 6 * business_impact, 0, 100);
  const std::int64_t effort = issue_type_effort_score(issue_type) + bonus.effort;
  // Example: "warning", "broken_internal_link", 30 issues, business impact 1: impact 32 + 12 + 6 =
  // 50, effort 46 + 15 = 61, priority 100 - 30 = 70, as 61 / 2 drops the remainder.
  const std::int64_t priority = std::clamp<std::int64_t>(2 * impact - effort / 2, 0, 100);
  IssueTypeScores scores;
  scores.impact_label = std::string(three_band_label(impact, 70, 100));
  scores.effort_label = std::string(three_band_label(effort, 70, 100));
  scores.priority_label = std::string(priority_label(priority));
  scores.impact_score = impact;
  scores.effort_score = effort;
  scores.priority_score = priority;
  return scores;
}

}  // namespace veldcrawl::analyzer
