// The issue list: one page of a scan's issues, filtered by severity, type or type group, triage
// status and a free-text search, sorted by a column inside the database or by a value computed
// from the read row in memory, with the number of matching issues.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"
#include "commands/issues/issue_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

struct IssueListQuery {
  std::string scan_id{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
  std::optional<std::string> issue_type{};
  std::optional<std::string> search{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};
  std::optional<std::string> issue_status{};
  std::optional<std::string> issue_type_group{};
  std::optional<std::string> severity{};

  friend bool operator==(const IssueListQuery&, const IssueListQuery&) = default;
};

struct IssueListPage {
  std::vector<IssueRecord> items{};
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  // Whether an analysis judged the scan (storage's VELDCRAWL_SCAN_ANALYSED): the issues of one that
  // was not (it failed before its analysis) are unknown, and its empty list says nothing. True for
  // an id that names no scan, whose list is simply empty.
  bool scan_analysed = true;
};

// The members of an issue-type group ("http" or "indexability", compared exactly after trimming);
// none for any other text.
[[nodiscard]] std::span<const std::string_view> issue_type_group_members(std::string_view group);

// "indexable" 0, "noindex" 1, "canonicalized" 2, "redirected" 3, "redirect_loop" 4, anything else
// and none 5.
[[nodiscard]] int indexability_status_rank(std::optional<std::string_view> status);

// The status an "indexabilityStatus" sort values a record by: its target's indexability status
// when present, else the text member "indexabilityStatus" of an object evidence, else none.
[[nodiscard]] std::optional<std::string_view> issue_indexability_status(const IssueRecord& record);

// The values the issue-list order reads of one row.
struct IssueSortKey {
  std::string_view id{};
  std::string_view severity{};
  std::string_view issue_type{};
  std::optional<std::string_view> normalized_url{};
  std::int64_t priority_score = 0;
  std::string_view page_template{};
  std::string_view priority_label{};
  int indexability_rank = 5;
};

[[nodiscard]] IssueSortKey issue_sort_key(const IssueRecord& record);

// True when `a` goes strictly before `b`: by the sort key ("priority"/"priorityScore",
// "pageTemplate", "priorityLabel", "indexabilityStatus"; any other key decides nothing here) in
// the given direction, then severity (critical, warning, other), issue type, normalized URL (none
// as "") and id, all ascending.
[[nodiscard]] bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const IssueSortKey& a,
                                           const IssueSortKey& b);
[[nodiscard]] bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const IssueRecord& a,
                                           const IssueRecord& b);

// The body of list_issues. The sort reads only the rows' keys, cuts the page and then reads the
// page's issues whole, in order.
[[nodiscard]] Result<IssueListPage> query_issue_list(storage::Executor& db, const IssueListQuery& query);

// The default order's leading key of an issue: the priority score times four plus three less the
// severity's rank (critical 0, warning 1, any other 2), so that the larger key goes first in the
// descending order of score and then severity.
[[nodiscard]] std::int64_t list_priority_key(std::int64_t priority_score, std::string_view severity);

// Writes `list_rank`, each issue's position in the scan's whole default order (priority,
// descending), on every issue of the scan whose stored position differs; the rows are read first,
// then written where they still hold the position read, giving way to other writers as it goes.
// With every issue of a scan ranked, a page of the default order is read from the database as an
// index range.
[[nodiscard]] Result<void> keep_list_ranks(storage::DatabasePool& pool, std::string_view scan_id);

// {"items":[...],"total","limit","offset"}.
[[nodiscard]] std::string serialize_issue_list_page(const IssueListPage& page);

}  // namespace veldcrawl::commands::issues

namespace veldcrawl::codecs {
template <>
struct RecordDescription<commands::issues::IssueListQuery> {
  static const RecordDesc<commands::issues::IssueListQuery>& get();
};
}  // namespace veldcrawl::codecs
