// Triage of one issue (its status or its note) and of many at once (one status for up to 1000
// issues). Each change, the policy sync, the mark on the owning project and the read-back run in one
// transaction: a change lands whole, with its policies, or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"
#include "commands/issues/issue_record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

inline constexpr std::string_view kIssueNoteTooLong = "Issue note must be 2000 characters or less.";
inline constexpr std::string_view kBulkLimitMessage = "Bulk issue status update is limited to 1000 issues.";
inline constexpr std::size_t kMaxIssueNoteCharacters = 2000;
inline constexpr std::size_t kMaxBulkIssues = 1000;

struct UpdateIssueStatusInput {
  std::string issue_id{};
  std::string issue_status{};

  friend bool operator==(const UpdateIssueStatusInput&, const UpdateIssueStatusInput&) = default;
};

struct UpdateIssueNoteInput {
  std::string issue_id{};
  std::string issue_note{};

  friend bool operator==(const UpdateIssueNoteInput&, const UpdateIssueNoteInput&) = default;
};

struct BulkUpdateIssueStatusInput {
  std::vector<std::string> issue_ids{};
  std::string issue_status{};

  friend bool operator==(const BulkUpdateIssueStatusInput&, const BulkUpdateIssueStatusInput&) = default;
};

// Sets `updated_at` of the project that owns the issue's scan to `updated_at` (the caller's current
// time); an id of no issue changes nothing and is no failure.
[[nodiscard]] Result<void> touch_issue_project(storage::Executor& db, std::string_view issue_id,
                                               std::string_view updated_at);

// The issue's new status (parsed, the id used exactly as sent), its policy synced, its project
// marked; the issue as read back. "Issue not found" for an id of no issue, with nothing written.
[[nodiscard]] Result<IssueRecord> update_issue_status(storage::DatabasePool& pool,
                                                      const UpdateIssueStatusInput& input);

// The issue's note trimmed of white space (NULL when nothing is left; at most 2000 characters),
// then as update_issue_status.
[[nodiscard]] Result<IssueRecord> update_issue_note(storage::DatabasePool& pool,
                                                    const UpdateIssueNoteInput& input);

// The ids as the bulk update uses them: each trimmed of white space, blank ones dropped, order and
// repeats kept.
[[nodiscard]] std::vector<std::string> bulk_working_ids(const std::vector<std::string>& issue_ids);

// One status for up to 1000 issues in one statement, their policies synced and each distinct
// project that owns one of them marked once; the number of issues the statement changed. Ids that
// name no issue are no error.
[[nodiscard]] Result<std::uint64_t> bulk_update_issue_status(storage::DatabasePool& pool,
                                                             const BulkUpdateIssueStatusInput& input);

}  // namespace veldcrawl::commands::issues

namespace veldcrawl::codecs {
template <>
struct RecordDescription<commands::issues::UpdateIssueStatusInput> {
  static const RecordDesc<commands::issues::UpdateIssueStatusInput>& get();
};
template <>
struct RecordDescription<commands::issues::UpdateIssueNoteInput> {
  static const RecordDesc<commands::issues::UpdateIssueNoteInput>& get();
};
template <>
struct RecordDescription<commands::issues::BulkUpdateIssueStatusInput> {
  static const RecordDesc<commands::issues::BulkUpdateIssueStatusInput>& get();
};
}  // namespace veldcrawl::codecs
