#include "analyzer/triage_policies.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "base/url.hpp"
#include "base/uuid.hpp"
#include "storage/row_reader.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::Value;

constexpr std::string_view kUntargetedPolicies =
    "SELECT id, issue_type, normalized_url, issue_status, issue_note, enabled, created_at, updated_at "
    "FROM issue_triage_policies WHERE project_id = ? AND target IS NULL";

// The project's issues a policy may have been made on, the earliest scan first. A scan stored
// before the crawl wrote the hex digits of escapes in upper case holds the page under another case
// of them than the policy now does: its rows are matched case-blind here and held to the page's
// one spelling below.
constexpr std::string_view kDecidedIssues =
    "SELECT i.scan_id, u.normalized_url, i.target, i.evidence_json FROM issues i JOIN scans s ON s.id = "
    "i.scan_id JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id "
    "WHERE s.project_id = ? AND i.issue_type = ? AND (u.normalized_url = ? OR (u.normalized_url GLOB '*%*' "
    "AND upper(u.normalized_url) = upper(?))) AND i.issue_status = ? "
    "AND i.issue_note IS ? ORDER BY s.created_at, s.id, i.created_at, i.rowid";

// A row of the same signature and target stored since holds the key: the old row then goes.
constexpr std::string_view kTakeTarget = "UPDATE OR IGNORE issue_triage_policies SET target = ? WHERE id = ?";
constexpr std::string_view kDropIfUntaken =
    "DELETE FROM issue_triage_policies WHERE id = ? AND target IS NULL";
constexpr std::string_view kCopyForTarget =
    "INSERT OR IGNORE INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
    "issue_note, enabled, created_at, updated_at, target) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

struct UntargetedPolicy {
  std::string id;
  std::string issue_type;
  std::string normalized_url;
  std::string issue_status;
  std::optional<std::string> issue_note;
  std::int64_t enabled = 1;
  std::string created_at;
  std::string updated_at;
};

// The distinct targets of the issues of the earliest scan the policy's decision stands on.
Result<std::vector<std::string>> decided_targets(storage::Executor& db, std::string_view project_id,
                                                 const UntargetedPolicy& policy) {
  auto rows = db.fetch_all(
      kDecidedIssues, {Value(project_id), Value(policy.issue_type), Value(policy.normalized_url),
                       Value(policy.normalized_url), Value(policy.issue_status), Value(policy.issue_note)});
  if (!rows.ok()) return rows.take_error();
  const std::string page = base::uppercase_web_url_escapes(policy.normalized_url);
  std::vector<std::string> targets;
  std::optional<std::string> first_scan;
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    std::string scan = read.text("scan_id");
    const std::string url = read.text("normalized_url");
    std::optional<std::string> target = read.optional_text("target");
    std::string evidence = read.text("evidence_json");
    if (auto status = read.status(); !status.ok()) return status.take_error();
    if (url != policy.normalized_url && base::uppercase_web_url_escapes(url) != page) continue;
    if (first_scan && *first_scan != scan) break;
    first_scan = std::move(scan);
    // The target as the crawl spells it now, so that the policy reaches the findings of later scans.
    std::string found = base::uppercase_web_url_escapes(target ? std::move(*target)
                                                               : issue_target(policy.issue_type, evidence));
    if (std::find(targets.begin(), targets.end(), found) == targets.end())
      targets.push_back(std::move(found));
  }
  return targets;
}

Result<void> take_target(storage::Executor& db, const UntargetedPolicy& policy, std::string_view target) {
  if (auto taken = db.execute(kTakeTarget, {Value(target), Value(policy.id)}); !taken.ok())
    return taken.take_error();
  if (auto dropped = db.execute(kDropIfUntaken, {Value(policy.id)}); !dropped.ok())
    return dropped.take_error();
  return base::ok();
}

}  // namespace

Result<void> resolve_untargeted_triage_policies(storage::Executor& db, std::string_view project_id) {
  auto rows = db.fetch_all(kUntargetedPolicies, {Value(project_id)});
  if (!rows.ok()) return rows.take_error();
  std::vector<UntargetedPolicy> policies;
  policies.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    storage::RowReader read(row);
    UntargetedPolicy policy{
        read.text("id"),           read.text("issue_type"),          read.text("normalized_url"),
        read.text("issue_status"), read.optional_text("issue_note"), read.integer("enabled"),
        read.text("created_at"),   read.text("updated_at")};
    if (auto status = read.status(); !status.ok()) return status.take_error();
    policies.push_back(std::move(policy));
  }
  for (const UntargetedPolicy& policy : policies) {
    if (target_evidence_members(policy.issue_type).empty()) {
      if (auto taken = take_target(db, policy, ""); !taken.ok()) return taken;
      continue;
    }
    auto targets = decided_targets(db, project_id, policy);
    if (!targets.ok()) return targets.take_error();
    if (targets->empty()) continue;
    for (std::size_t k = 1; k < targets->size(); ++k) {
      const Value copy[] = {Value(base::new_uuid_v4()), Value(project_id),
                            Value(policy.issue_type),   Value(policy.normalized_url),
                            Value(policy.issue_status), Value(policy.issue_note),
                            Value(policy.enabled),      Value(policy.created_at),
                            Value(policy.updated_at),   Value((*targets)[k])};
      if (auto copied = db.execute(kCopyForTarget, copy); !copied.ok()) return copied.take_error();
    }
    if (auto taken = take_target(db, policy, targets->front()); !taken.ok()) return taken;
  }
  return base::ok();
}

}  // namespace veldcrawl::analyzer
