#include "analyzer/analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "analyzer/module_support.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::Value;

constexpr std::string_view kScanProjectQuery = "SELECT project_id FROM scans WHERE id = ?";
constexpr std::string_view kUrlCountQuery = "SELECT COUNT(*) AS url_count FROM urls WHERE scan_id = ?";
constexpr std::string_view kUrlsByIdQuery = "SELECT id, normalized_url FROM urls WHERE scan_id = ?";

// The scan's own issues as they stand, newest first. Their pages are named by id: the scan's urls
// map each id to its normalized URL (one URL per id within a scan), so the key needs no join of
// every issue to its page.
constexpr std::string_view kCurrentTriageQuery =
    "SELECT issue_type, url_id, COALESCE(issue_status, 'open') AS issue_status, issue_note FROM issues "
    "WHERE scan_id = ? ORDER BY created_at DESC";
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
// The deleted rows are the scan's own findings, written again at once: zeroing every freed page
// as well (the library's default, secure_delete ON) only adds writes. FAST still clears the
// deleted cells within the pages it writes anyway.
constexpr std::string_view kFastDelete = "PRAGMA secure_delete = FAST";
constexpr std::string_view kDeleteIssues = "DELETE FROM issues WHERE scan_id = ?";
constexpr std::string_view kInsertIssue =
    "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, issue_note, title, "
    "description, "
    "recommendation, evidence_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateProject =
    "UPDATE projects SET issues_count = ?, health_score = ?, updated_at = ? WHERE id = ?";

// The settings of the write transaction. A whole scan's issues are deleted and inserted again,
// and three of the table's indexes (the id, the page, the scan and page) take their keys in random
// order: with SQLite's default 2 MB cache nearly every row evicts a dirty page into the WAL and
// reads another back, and a large scan's rewrite holds the write lock beyond the other writers'
// busy time-out. The connection's own cache size and secure-delete mode come back before the
// commit, or when the transaction is left on an error (the guard ends before the transaction does).
class WriteSettings {
 public:
  static Result<WriteSettings> apply(storage::Transaction& tx) {
    auto cache = read_setting(tx, "PRAGMA cache_size", "cache_size");
    if (!cache.ok()) return cache.take_error();
    auto secure_delete = read_setting(tx, "PRAGMA secure_delete", "secure_delete");
    if (!secure_delete.ok()) return secure_delete.take_error();
    WriteSettings settings(tx, *cache, *secure_delete);
    for (const std::string_view pragma : {kLargeCache, kFastDelete}) {
      if (auto set = tx.execute_script(pragma); !set.ok()) return set.take_error();
    }
    return settings;
  }
  WriteSettings(WriteSettings&& other) noexcept
      : tx_(std::exchange(other.tx_, nullptr)),
        cache_size_(other.cache_size_),
        secure_delete_(other.secure_delete_) {}
  WriteSettings& operator=(WriteSettings&&) = delete;
  ~WriteSettings() { (void)restore(); }

  Result<void> restore() {
    if (tx_ == nullptr) return base::ok();
    storage::Transaction* tx = std::exchange(tx_, nullptr);
    return tx->execute_script("PRAGMA cache_size = " + std::to_string(cache_size_) +
                              "; PRAGMA secure_delete = " + std::to_string(secure_delete_));
  }

 private:
  WriteSettings(storage::Transaction& tx, std::int64_t cache_size, std::int64_t secure_delete)
      : tx_(&tx), cache_size_(cache_size), secure_delete_(secure_delete) {}

  static Result<std::int64_t> read_setting(storage::Transaction& tx, std::string_view pragma,
                                           std::string_view column) {
    auto row = tx.fetch_one(pragma);
    if (!row.ok()) return row.take_error();
    return row->i64(column);
  }

  storage::Transaction* tx_;
  std::int64_t cache_size_;
  std::int64_t secure_delete_;  // 0 off, 1 on, 2 fast
};

// What an earlier decision gives a new issue row.
struct CarriedTriage {
  std::string issue_status;
  std::optional<std::string> issue_note;
};

using TriageMap = std::unordered_map<std::string, CarriedTriage>;
using UrlsById = std::unordered_map<std::string, std::string>;

// One row of a triage query: the issue type, the column that names its page, and the decision.
struct TriageRow {
  std::string issue_type;
  std::optional<std::string> page;
  CarriedTriage triage;
};

// Hands each row of a triage query to `each`; the page column is read as optional text, or as
// required text when `page_required`.
template <typename Each>
Result<void> for_each_triage_row(storage::Executor& db, std::string_view sql, storage::Params params,
                                 std::string_view page_column, bool page_required, Each&& each) {
  return db.for_each_row(sql, params, [&](const storage::Row& row) -> Result<void> {
    detail::RowReader r(row);
    TriageRow decoded{
        r.text("issue_type"),
        page_required ? std::optional<std::string>(r.text(page_column)) : r.opt_text(page_column),
        CarriedTriage{r.text("issue_status"), r.opt_text("issue_note")}};
    auto checked = r.finish(std::move(decoded));
    if (!checked.ok()) return checked.take_error();
    each(*checked);
    return base::ok();
  });
}

// Reads a triage map keyed by TriageKey; the first row of a key wins (the newest by the query's
// order).
Result<TriageMap> read_triage_map(storage::Executor& db, std::string_view sql, storage::Params params) {
  TriageMap map;
  auto done = for_each_triage_row(db, sql, params, "normalized_url", true, [&](TriageRow& row) {
    map.try_emplace(triage_key(row.issue_type, *row.page), std::move(row.triage));
  });
  if (!done.ok()) return done.take_error();
  return map;
}

// The key of map current: the issue type and the page of the scan, as its entry in `urls_by_id`,
// or no page for a scan-level issue (no page, or an id the scan's urls do not hold). An id names
// one normalized URL within a scan, so these keys part the issues exactly as their TriageKeys do,
// without a text built for each of a large scan's issues.
struct CurrentKey {
  std::string_view issue_type;
  const std::string* page = nullptr;  // a key of urls_by_id
  bool operator==(const CurrentKey&) const = default;
};

struct CurrentKeyHash {
  std::size_t operator()(const CurrentKey& key) const noexcept {
    return std::hash<std::string_view>()(key.issue_type) * 31 + std::hash<const void*>()(key.page);
  }
};

// Map current, with the issue type texts its keys view.
struct CurrentTriage {
  std::set<std::string, std::less<>> issue_types;
  std::unordered_map<CurrentKey, CarriedTriage, CurrentKeyHash> map;
};

const std::string* page_of(const std::optional<std::string>& url_id, const UrlsById& urls_by_id) {
  if (!url_id) return nullptr;
  const auto it = urls_by_id.find(*url_id);
  return it != urls_by_id.end() ? &it->first : nullptr;
}

// Map current: the scan's own issues; the first row of a key wins.
Result<void> read_current_triage(storage::Executor& db, storage::Params params, const UrlsById& urls_by_id,
                                 CurrentTriage& current) {
  current.map.reserve(urls_by_id.size() * 4);
  return for_each_triage_row(db, kCurrentTriageQuery, params, "url_id", false, [&](TriageRow& row) {
    auto known = current.issue_types.find(row.issue_type);
    if (known == current.issue_types.end())
      known = current.issue_types.insert(std::move(row.issue_type)).first;
    current.map.try_emplace(CurrentKey{*known, page_of(row.page, urls_by_id)}, std::move(row.triage));
  });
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

  UrlsById urls_by_id;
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
  auto settings = WriteSettings::apply(tx);
  if (!settings.ok()) return settings.take_error();

  // The decisions are read under the write lock, just before the rows they describe are replaced:
  // a status or note the user saved while the rule pass ran is then part of them.
  CurrentTriage current;
  if (auto read = read_current_triage(tx, scan_param, urls_by_id, current); !read.ok())
    return read.take_error();
  const Value project_param[] = {Value(*project_id)};
  auto policies = read_triage_map(tx, kPolicyTriageQuery, project_param);
  if (!policies.ok()) return policies.take_error();
  const Value earlier_params[] = {Value(*project_id), Value(scan_id)};
  auto earlier = read_triage_map(tx, kEarlierTriageQuery, earlier_params);
  if (!earlier.ok()) return earlier.take_error();

  if (auto deleted = tx.execute(kDeleteIssues, scan_param); !deleted.ok()) return deleted.take_error();

  // One parameter row, refilled for each finding: the texts that repeat keep their buffers.
  std::array<Value, 12> row = {Value(), Value(scan_id), Value(), Value(""), Value(""), Value(""),
                               Value(), Value(""),      Value(), Value(""), Value(),   Value(stamp)};
  const auto set_text = [&](std::size_t column, std::string_view text) {
    std::get<std::string>(row[column].storage()).assign(text);
  };
  const bool earlier_decisions = !policies->empty() || !earlier->empty();
  for (IssueFinding& finding : *findings) {
    const CarriedTriage* carried = nullptr;
    const CurrentKey key{finding.issue_type, page_of(finding.url_id, urls_by_id)};
    if (const auto it = current.map.find(key); it != current.map.end()) {
      carried = &it->second;
    } else if (earlier_decisions) {
      const std::string triage = issue_triage_key(finding, urls_by_id);
      for (const TriageMap* map : {&*policies, &*earlier}) {
        if (const auto found = map->find(triage); found != map->end()) {
          carried = &found->second;
          break;
        }
      }
    }
    row[0] = Value(base::new_uuid_v4());
    row[2] = Value(std::move(finding.url_id));
    set_text(3, finding.issue_type);
    set_text(4, severity_text(finding.severity));
    set_text(5, carried != nullptr ? std::string_view(carried->issue_status) : std::string_view("open"));
    row[6] = carried != nullptr ? Value(carried->issue_note) : Value();
    set_text(7, finding.title);
    row[8] = Value(std::move(finding.description));
    set_text(9, finding.recommendation);
    row[10] = Value(std::move(finding.evidence_json));
    if (auto inserted = tx.execute(kInsertIssue, row); !inserted.ok()) return inserted.take_error();
  }

  const Value project_row[] = {Value(static_cast<std::int64_t>(findings->size())), Value(score), Value(stamp),
                               Value(*project_id)};
  if (auto updated = tx.execute(kUpdateProject, project_row); !updated.ok()) return updated.take_error();
  if (auto restored = settings->restore(); !restored.ok()) return restored.take_error();
  if (auto committed = tx.commit(); !committed.ok()) return committed.take_error();
  return ScanAnalysisResult{static_cast<std::int64_t>(findings->size()), score};
}

}  // namespace detail

Result<ScanAnalysisResult> analyze_scan(storage::DatabasePool& pool, std::string_view scan_id) {
  return detail::analyze_scan_with(pool, scan_id,
                                   [&](std::string_view id) { return run_issue_rules(pool, id); });
}

Result<void> crawl_analysis_step(storage::DatabasePool& pool, std::string_view scan_id) {
  auto analysed = analyze_scan(pool, scan_id);
  if (!analysed) return analysed.take_error();
  return base::ok();
}

}  // namespace veldcrawl::analyzer
