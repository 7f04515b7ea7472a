#include "analyzer/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/time.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::Value;

constexpr std::string_view kScanProjectQuery = "SELECT project_id FROM scans WHERE id = ?";
constexpr std::string_view kUrlCountQuery = "SELECT COUNT(*) AS url_count FROM urls WHERE scan_id = ?";
constexpr std::string_view kUrlsByIdQuery = "SELECT id, normalized_url FROM urls WHERE scan_id = ?";

// The scan's own issues as they stand, newest first.
constexpr std::string_view kCurrentTriageQuery =
    "SELECT i.issue_type, COALESCE(u.normalized_url, '__scan__') AS normalized_url, "
    "COALESCE(i.issue_status, 'open') AS issue_status, i.issue_note FROM issues i "
    "LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id WHERE i.scan_id = ? "
    "ORDER BY i.created_at DESC";
// The project's enabled policies that hide an issue, newest first.
constexpr std::string_view kPolicyTriageQuery =
    "SELECT issue_type, normalized_url, issue_status, issue_note FROM issue_triage_policies "
    "WHERE project_id = ? AND enabled = 1 AND issue_status IN ('ignored', 'false_positive') "
    "ORDER BY updated_at DESC";
// Decisions on the issues of the project's other scans, newest scan first.
constexpr std::string_view kEarlierTriageQuery =
    "SELECT i.issue_type, COALESCE(u.normalized_url, '__scan__') AS normalized_url, i.issue_status, "
    "i.issue_note "
    "FROM issues i JOIN scans s ON s.id = i.scan_id LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = "
    "i.scan_id "
    "WHERE s.project_id = ? AND i.scan_id != ? "
    "AND (i.issue_status != 'open' OR COALESCE(TRIM(i.issue_note), '') != '') "
    "ORDER BY s.created_at DESC, i.created_at DESC";

// 512 MiB at most (a negative size counts KiB); SQLite takes the memory only as pages are used.
constexpr std::string_view kLargeCache = "PRAGMA cache_size = -524288";
constexpr std::string_view kDeleteIssues = "DELETE FROM issues WHERE scan_id = ?";
constexpr std::string_view kInsertIssue =
    "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, issue_note, title, "
    "description, "
    "recommendation, evidence_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateProject =
    "UPDATE projects SET issues_count = ?, health_score = ?, updated_at = ? WHERE id = ?";

// The page cache of the write transaction. A whole scan's issues are deleted and inserted again,
// and three of the table's indexes (the id, the page, the scan and page) take their keys in random
// order: with SQLite's default 2 MB cache nearly every row evicts a dirty page into the WAL and
// reads another back, and a large scan's rewrite holds the write lock beyond the other writers'
// busy time-out. The connection's own size comes back before the commit, or when the transaction
// is left on an error (the guard ends before the transaction does).
class LargeCache {
 public:
  static Result<LargeCache> apply(storage::Transaction& tx) {
    auto cache = tx.fetch_one("PRAGMA cache_size");
    if (!cache.ok()) return cache.take_error();
    auto size = cache->i64("cache_size");
    if (!size.ok()) return size.take_error();
    if (auto sized = tx.execute_script(kLargeCache); !sized.ok()) return sized.take_error();
    return LargeCache(tx, *size);
  }
  LargeCache(LargeCache&& other) noexcept : tx_(std::exchange(other.tx_, nullptr)), size_(other.size_) {}
  LargeCache& operator=(LargeCache&&) = delete;
  ~LargeCache() { (void)restore(); }

  Result<void> restore() {
    if (tx_ == nullptr) return base::ok();
    storage::Transaction* tx = std::exchange(tx_, nullptr);
    return tx->execute_script("PRAGMA cache_size = " + std::to_string(size_));
  }

 private:
  LargeCache(storage::Transaction& tx, std::int64_t size) : tx_(&tx), size_(size) {}
  storage::Transaction* tx_;
  std::int64_t size_;
};

// What an earlier decision gives a new issue row.
struct CarriedTriage {
  std::string issue_status;
  std::optional<std::string> issue_note;
};

using TriageMap = std::unordered_map<std::string, CarriedTriage>;

// Reads one triage map; the first row of a key wins (the newest by the query's order).
Result<TriageMap> read_triage_map(storage::Executor& db, std::string_view sql, storage::Params params) {
  TriageMap map;
  auto done = db.for_each_row(sql, params, [&](const storage::Row& row) -> Result<void> {
    auto type = row.text("issue_type");
    if (!type.ok()) return type.take_error();
    auto url = row.text("normalized_url");
    if (!url.ok()) return url.take_error();
    auto status = row.text("issue_status");
    if (!status.ok()) return status.take_error();
    auto note = row.opt_text("issue_note");
    if (!note.ok()) return note.take_error();
    map.try_emplace(triage_key(*type, *url),
                    CarriedTriage{std::move(status).value(), std::move(note).value()});
    return base::ok();
  });
  if (!done.ok()) return done.take_error();
  return map;
}

std::int64_t severity_weight(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return 12;
    case Severity::warning:
      return 4;
    case Severity::notice:
      break;
  }
  return 1;
}

}  // namespace

std::optional<std::int64_t> health_score(std::span<const IssueFinding> findings, std::int64_t url_count) {
  if (url_count <= 0) return std::nullopt;
  std::int64_t sum = 0;
  for (const IssueFinding& finding : findings) sum += severity_weight(finding.severity);
  // std::round rounds halves away from zero.
  const double penalty = std::round(static_cast<double>(sum) / static_cast<double>(url_count) * 8.0);
  return static_cast<std::int64_t>(std::clamp(100.0 - penalty, 0.0, 100.0));
}

namespace detail {

Result<ScanAnalysisResult> analyze_scan_with(
    storage::DatabasePool& pool, std::string_view scan_id,
    storage::FunctionRef<Result<Findings>(std::string_view)> rule_pass) {
  const Value scan_param[] = {Value(scan_id)};
  auto scan = pool.fetch_optional(kScanProjectQuery, scan_param);
  if (!scan.ok()) return scan.take_error();
  if (!*scan) return fail("Scan not found");
  auto project_id = (*scan)->text("project_id");
  if (!project_id.ok()) return project_id.take_error();

  auto findings = rule_pass(scan_id);
  if (!findings.ok()) return findings.take_error();

  auto counted = pool.fetch_one(kUrlCountQuery, scan_param);
  if (!counted.ok()) return counted.take_error();
  auto url_count = counted->i64("url_count");
  if (!url_count.ok()) return url_count.take_error();
  const std::optional<std::int64_t> score = health_score(*findings, *url_count);

  std::unordered_map<std::string, std::string> urls_by_id;
  auto mapped = pool.for_each_row(kUrlsByIdQuery, scan_param, [&](const storage::Row& row) -> Result<void> {
    auto id = row.text("id");
    if (!id.ok()) return id.take_error();
    auto url = row.text("normalized_url");
    if (!url.ok()) return url.take_error();
    urls_by_id.emplace(std::move(id).value(), std::move(url).value());
    return base::ok();
  });
  if (!mapped.ok()) return mapped.take_error();

  const std::string stamp = base::now_rfc3339();
  auto transaction = pool.begin();
  if (!transaction.ok()) return transaction.take_error();
  storage::Transaction& tx = *transaction;
  auto cache = LargeCache::apply(tx);
  if (!cache.ok()) return cache.take_error();

  // The decisions are read under the write lock, just before the rows they describe are replaced:
  // a status or note the user saved while the rule pass ran is then part of them.
  auto current = read_triage_map(tx, kCurrentTriageQuery, scan_param);
  if (!current.ok()) return current.take_error();
  const Value project_param[] = {Value(*project_id)};
  auto policies = read_triage_map(tx, kPolicyTriageQuery, project_param);
  if (!policies.ok()) return policies.take_error();
  const Value earlier_params[] = {Value(*project_id), Value(scan_id)};
  auto earlier = read_triage_map(tx, kEarlierTriageQuery, earlier_params);
  if (!earlier.ok()) return earlier.take_error();

  if (auto deleted = tx.execute(kDeleteIssues, scan_param); !deleted.ok()) return deleted.take_error();

  const std::array<const TriageMap*, 3> maps = {&*current, &*policies, &*earlier};
  for (IssueFinding& finding : *findings) {
    const std::string key = issue_triage_key(finding, urls_by_id);
    const CarriedTriage* carried = nullptr;
    for (const TriageMap* map : maps) {
      if (const auto it = map->find(key); it != map->end()) {
        carried = &it->second;
        break;
      }
    }
    const std::array<Value, 12> row = {
        Value(base::new_uuid_v4()),
        Value(scan_id),
        Value(std::move(finding.url_id)),
        Value(finding.issue_type),
        Value(severity_text(finding.severity)),
        Value(carried != nullptr ? std::string_view(carried->issue_status) : std::string_view("open")),
        carried != nullptr ? Value(carried->issue_note) : Value(),
        Value(finding.title),
        Value(std::move(finding.description)),
        Value(finding.recommendation),
        Value(std::move(finding.evidence_json)),
        Value(stamp),
    };
    if (auto inserted = tx.execute(kInsertIssue, row); !inserted.ok()) return inserted.take_error();
  }

  const Value project_row[] = {Value(static_cast<std::int64_t>(findings->size())), Value(score), Value(stamp),
                               Value(*project_id)};
  if (auto updated = tx.execute(kUpdateProject, project_row); !updated.ok()) return updated.take_error();
  if (auto restored = cache->restore(); !restored.ok()) return restored.take_error();
  if (auto committed = tx.commit(); !committed.ok()) return committed.take_error();
  return ScanAnalysisResult{static_cast<std::int64_t>(findings->size()), score};
}

}  // namespace detail

Result<ScanAnalysisResult> analyze_scan(storage::DatabasePool& pool, std::string_view scan_id) {
  return detail::analyze_scan_with(pool, scan_id,
                                   [&](std::string_view id) { return run_issue_rules(pool, id); });
}

}  // namespace veldcrawl::analyzer
