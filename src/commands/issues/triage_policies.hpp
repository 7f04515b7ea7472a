// Triage policies: a project's standing decision about one issue signature (issue type and the
// page's normalized URL, or "__scan__" for an issue of the scan as a whole, and the finding's target
// for a type that names one: another link of the page is another finding), kept in step with the
// issues' statuses and notes and read by the next analysis, which carries the decision over. Also
// the two commands that list policies and switch one on or off.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::issues {

// The signature URL of an issue without a page of its own scan.
inline constexpr std::string_view kScanSignatureUrl = "__scan__";

struct IssueTriagePolicy {
  std::string id{};
  std::string project_id{};
  std::string issue_type{};
  std::string normalized_url{};
  std::string issue_status{};
  std::optional<std::string> issue_note{};
  bool enabled = false;
  std::string created_at{};
  std::string updated_at{};
  // What the finding the decision is about names beyond its page (a link's, resource's, canonical's,
  // hreflang's or redirect's URL; analyzer::issue_target), "" for a type that names none; none for a
  // decision stored before targets were kept whose finding could not be found.
  std::optional<std::string> target{};
};

// A row of the ten policy columns; `enabled` is true exactly when the stored value is 1.
[[nodiscard]] Result<IssueTriagePolicy> read_issue_triage_policy_row(const storage::Row& row);

// Appends the policy as one compact object with its ten members in order, "target" last.
void serialize_issue_triage_policy(std::string& out, const IssueTriagePolicy& policy);

// Brings the policies of the issues' projects in line with the issues' current status and note:
// an "ignored" or "false_positive" issue creates or refreshes (and enables) its signature's policy,
// any other status disables it. Rows are handled by their scan's creation time, then id, so that of
// several issues of one signature the newest scan's decides. Ids that name no issue are skipped.
// Run it on the transaction that changed the issues, so that both land together.
[[nodiscard]] Result<void> sync_issue_triage_policies(storage::Executor& db,
                                                      std::span<const std::string> issue_ids);

struct ListIssueTriagePoliciesQuery {
  std::string project_id{};
  std::optional<bool> include_disabled{};

  friend bool operator==(const ListIssueTriagePoliciesQuery&, const ListIssueTriagePoliciesQuery&) = default;
};

struct UpdateIssueTriagePolicyInput {
  std::string policy_id{};
  bool enabled = false;

  friend bool operator==(const UpdateIssueTriagePolicyInput&, const UpdateIssueTriagePolicyInput&) = default;
};

// The project's policies, enabled ones unless disabled ones are asked for too: enabled first, then
// the most recently updated, then by id.
[[nodiscard]] Result<std::vector<IssueTriagePolicy>> list_issue_triage_policies(
    storage::Executor& db, const ListIssueTriagePoliciesQuery& query);

// Switches one policy on or off (renewing `updated_at` either way) and reads it back; status and
// note stay. "Issue triage policy not found" for an unknown id.
[[nodiscard]] Result<IssueTriagePolicy> update_issue_triage_policy(storage::Executor& db,
                                                                   const UpdateIssueTriagePolicyInput& input);

// The JSON array of the policies, in order.
[[nodiscard]] std::string serialize_issue_triage_policies(std::span<const IssueTriagePolicy> policies);

}  // namespace veldcrawl::commands::issues

namespace veldcrawl::codecs {
template <>
struct RecordDescription<commands::issues::ListIssueTriagePoliciesQuery> {
  static const RecordDesc<commands::issues::ListIssueTriagePoliciesQuery>& get();
};
template <>
struct RecordDescription<commands::issues::UpdateIssueTriagePolicyInput> {
  static const RecordDesc<commands::issues::UpdateIssueTriagePolicyInput>& get();
};
}  // namespace veldcrawl::codecs
