#include "analyzer/analysis.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "analyzer/catalogue.hpp"
#include "analyzer/health_score.hpp"
#include "analyzer/module_support.hpp"
#include "analyzer/triage_policies.hpp"
#include "base/memory.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "storage/row_stream.hpp"
#include "storage/scan_lock.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::analyzer {
namespace {

using storage::Value;

constexpr std::string_view kScanProjectQuery = "SELECT project_id FROM scans WHERE id = ?";
constexpr std::string_view kUrlsByIdQuery = "SELECT id, normalized_url FROM urls WHERE scan_id = ?";

// The project's enabled policies that hide an issue, newest first, with the time each was saved.
constexpr std::string_view kPolicyTriageQuery =
    "SELECT issue_type, normalized_url, issue_status, issue_note, updated_at, target, NULL AS evidence_json "
    "FROM issue_triage_policies "
    "WHERE project_id = ? AND enabled = 1 AND issue_status IN ('ignored', 'false_positive') "
    "ORDER BY updated_at DESC";
// Decisions on the issues of the project's other scans, newest scan first.
constexpr std::string_view kEarlierTriageQuery =
    "SELECT i.issue_type, COALESCE(u.normalized_url, '__scan__') AS normalized_url, i.issue_status, "
    "i.issue_note, i.target, i.evidence_json "
    "FROM issues i JOIN scans s ON s.id = i.scan_id LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = "
    "i.scan_id "
    "WHERE s.project_id = ? AND i.scan_id != ? "
    "AND (i.issue_status != 'open' OR COALESCE(TRIM(i.issue_note), '') != '') "
    "ORDER BY s.created_at DESC, i.created_at DESC";

// The deleted rows are the scan's own findings: zeroing every freed page as well (the library's
// default, secure_delete ON) only adds writes. FAST still clears the deleted cells within the
// pages it writes anyway.
constexpr std::string_view kFastDelete = "PRAGMA secure_delete = FAST";
constexpr std::string_view kInsertIssue =
    "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, issue_note, title, "
    "description, "
    "recommendation, evidence_json, created_at, target) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpdateProject =
    "UPDATE projects SET issues_count = ?, health_score = ?, updated_at = ? WHERE id = ?";
// What the analysis judged, stored with its issues: when, and the last page row it read.
constexpr std::string_view kUpdateScanAnalysed =
    "UPDATE scans SET analysed_at = ?, analysed_page_rowid = ? WHERE id = ?";
constexpr std::string_view kLastPageRowQuery =
    "SELECT COALESCE(MAX(rowid), 0) AS last FROM urls WHERE scan_id = ?";

// A transaction with the large cache gives way only after it held the gate this long: each time
// it gives way its cache starts over (the size goes back, and the other writer's commit makes
// SQLite drop the pages), so short rounds spend most of their time reading index pages back.
// With a writer coming every 100 ms, the first analysis of 1.6 million issues took 574 s of write
// transactions giving way at every look (1,775 of them) and 138 s giving way every 2 s (36), where
// one transaction took 156 s (each on a loaded machine).
constexpr auto kLargeWriteRound = std::chrono::seconds(2);
// The shortest write round of the analyses a crawl runs (see crawl_analysis_step).
constexpr auto kCrawlAnalysisRound = std::chrono::milliseconds(250);

// The settings of a write transaction with many rows to write. Inserts (and updates and deletes
// by id) reach the table's id index in random order, and at a large scan's size (1.6 million
// issues) that index outgrows the pool's page cache: nearly every row then evicts a dirty page into
// the WAL and reads another back (inserting all of them took 93 s with the large cache and 154 s
// without, measured side by side). Below some 200,000 rows the large cache costs more than it
// saves (its pages are allocated one by one) and a few hundred MB of memory besides, so an analysis
// that changes few rows, as a live checkpoint does, keeps the connection's settings. The
// connection's own cache size and secure-delete mode come back before the commit, or when the
// transaction is left on an error (the guard ends before the transaction does). The large cache
// grows with the rows to write (detail::large_cache_kib): the memory it takes is the analysis's
// peak, and a crawl's final analysis of 315,000 new issues took as long with 128 MiB as with 512.
class WriteSettings {
 public:
  static Result<WriteSettings> apply(storage::Transaction& tx, std::size_t rows) {
    auto cache = read_setting(tx, "PRAGMA cache_size", "cache_size");
    if (!cache.ok()) return cache.take_error();
    auto secure_delete = read_setting(tx, "PRAGMA secure_delete", "secure_delete");
    if (!secure_delete.ok()) return secure_delete.take_error();
    WriteSettings settings(tx, *cache, *secure_delete);
    // A negative size counts KiB; SQLite takes the memory only as pages are used.
    const std::string large_cache = "PRAGMA cache_size = -" + std::to_string(detail::large_cache_kib(rows, *cache));
    for (const std::string_view pragma : {std::string_view(large_cache), kFastDelete}) {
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

// What an earlier decision gives a new issue row; a policy's also carries when it was saved.
struct CarriedTriage {
  std::string issue_status;
  std::optional<std::string> issue_note;
  std::string saved_at;
};

using TriageMap = std::unordered_map<std::string, CarriedTriage>;
using UrlsById = std::unordered_map<std::string, std::string>;

// Reads a triage map keyed by TriageKey from rows of issue_type, normalized_url, issue_status,
// issue_note, target and evidence_json, and updated_at when `stamped`; the first row of a key wins
// (the newest by the query's order). A row without a target takes the one its evidence names (an
// issue written before targets were kept); one with neither, of a type that names a target (a
// policy whose finding could not be found), reaches no finding and is left out.
Result<TriageMap> read_triage_map(storage::Executor& db, std::string_view sql, storage::Params params,
                                  bool stamped) {
  struct TriageRow {
    std::string issue_type;
    std::string page;
    CarriedTriage triage;
    std::optional<std::string> target;
    std::optional<std::string> evidence;
  };
  TriageMap map;
  auto done = db.for_each_row(sql, params, [&](const storage::Row& row) -> Result<void> {
    detail::RowReader r(row);
    TriageRow decoded{r.text("issue_type"), r.text("normalized_url"),
                      CarriedTriage{r.text("issue_status"), r.opt_text("issue_note"),
                                    stamped ? r.text("updated_at") : std::string()},
                      r.opt_text("target"), r.opt_text("evidence_json")};
    auto checked = r.finish(std::move(decoded));
    if (!checked.ok()) return checked.take_error();
    std::string target;
    if (checked->target) {
      target = std::move(*checked->target);
    } else if (checked->evidence) {
      target = issue_target(checked->issue_type, *checked->evidence);
    } else if (!target_evidence_members(checked->issue_type).empty()) {
      return base::ok();
    }
    map.try_emplace(triage_key(checked->issue_type, checked->page, target), std::move(checked->triage));
    return base::ok();
  });
  if (!done.ok()) return done.take_error();
  return map;
}

// The scan's stored issues in storage order (the order their findings were first written), with
// every column a finding is compared on and the decision each carries.
constexpr std::string_view kStoredIssuesQuery =
    "SELECT id, issue_type, url_id, severity, title, description, recommendation, evidence_json, "
    "COALESCE(issue_status, 'open'), issue_note, created_at, target FROM issues WHERE scan_id = ? ORDER BY "
    "rowid";
enum StoredColumn : int {
  kId,
  kType,
  kUrlId,
  kSeverity,
  kTitle,
  kDescription,
  kRecommendation,
  kEvidence,
  kStatus,
  kNote,
  kCreatedAt,
  kTarget
};
constexpr std::string_view kDeleteIssue = "DELETE FROM issues WHERE id = ?";
constexpr std::string_view kUpdateIssue =
    "UPDATE issues SET severity = ?, title = ?, description = ?, recommendation = ?, evidence_json = ?, "
    "target = ? WHERE id = ?";
// A policy's decision on a stored issue, unless the issue's own decision changed since it was read.
constexpr std::string_view kRetriageIssue =
    "UPDATE issues SET issue_status = ?, issue_note = ? WHERE id = ? AND COALESCE(issue_status, 'open') = ? "
    "AND issue_note IS ?";

// The TriageKey of an issue of `type` naming `target` on the page `url_id` (none: scan-level); an
// issue on a page that is not one of the scan's is keyed as scan-level. `probe` is a reused lookup
// buffer.
std::string triage_key_of(const UrlsById& urls_by_id, std::optional<std::string_view> url_id,
                          std::string_view type, std::string_view target, std::string& probe) {
  if (url_id) {
    probe.assign(*url_id);
    if (const auto it = urls_by_id.find(probe); it != urls_by_id.end())
      return triage_key(type, it->second, target);
  }
  return triage_key(type, kScanLevelKey, target);
}

// The policy of `key` when it was saved after `decided_at`, the time of the stored decision it
// competes with: a decision saved on another scan's issue after this scan's issue was written
// reaches it, while one the user saved on this scan's issue afterwards (which brings the policy in
// step or switches it off) still stands.
const CarriedTriage* newer_policy(const TriageMap& policies, const std::string& key, std::string_view decided_at) {
  const auto found = policies.find(key);
  if (found == policies.end() || found->second.saved_at <= decided_at) return nullptr;
  return &found->second;
}

// A stored decision, as read.
struct StoredDecision {
  std::string_view status;
  std::optional<std::string_view> note;
  std::string_view decided_at;  // created_at of the stored issue it comes from
};

constexpr std::uint32_t kNone = UINT32_MAX;

// Issue ids packed in one buffer, so that a large scan's rows to change cost no string each.
class IdList {
 public:
  void push_back(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(bytes_.size());
  }
  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// How the scan's stored issues become the findings: a finding paired with a stored row of its key
// whose columns all match leaves that row alone; one whose columns differ updates the row in place
// (its id, created_at, status and note stay); a finding without a row is inserted; a row without a
// finding is deleted. A row that stays takes the decision of a policy of its key saved after the
// row was written (a decision saved on another scan's issue meanwhile). Only ids, keys and a few
// interned texts are held per row; the stored texts are compared as they are read.
//
// An issue's key is its type, its page (none for a scan-level issue) and its target (what the
// finding names beyond its page: a link's, resource's, canonical's, hreflang's or redirect's URL;
// "" for the types that name none), so that a row and a decision of one link never go to another
// link of the page; the findings and stored rows of one key pair in order. The findings are
// grouped by key in a sorted index rather than a hash map (at 1.6 million findings the map took
// some 150 MB): the groups of one page lie side by side in the order of type and target, a page's
// first group is looked up by the page's number in the store, and its groups are searched for the
// type and target.
class IssueDiff {
 public:
  IssueDiff(const FindingStore& findings, const UrlsById& urls_by_id, const TriageMap& policies)
      : findings_(findings), urls_by_id_(urls_by_id), policies_(policies), paired_(findings.size(), false) {
    const std::size_t pages = findings.page_count();
    scan_level_ = static_cast<std::uint32_t>(pages);
    known_.resize(pages);
    for (std::uint32_t p = 0; p < pages; ++p) known_[p] = is_page_of_scan(findings.page_id(p));

    // By key, and within a key in the order the findings were raised.
    struct Keyed {
      std::uint64_t slot_type;
      std::uint32_t target;
      std::uint32_t finding;
      bool operator<(const Keyed& other) const {
        return std::tie(slot_type, target, finding) < std::tie(other.slot_type, other.target, other.finding);
      }
    };
    std::vector<Keyed> keyed(findings.size());
    for (std::uint32_t i = 0; i < keyed.size(); ++i) {
      keyed[i] = {(std::uint64_t{slot_of(findings.page_of(i))} << 32) | findings.type_of(i),
                  findings.target_of(i), i};
    }
    std::sort(keyed.begin(), keyed.end());
    const auto same_key = [&](std::size_t a, std::size_t b) {
      return keyed[a].slot_type == keyed[b].slot_type && keyed[a].target == keyed[b].target;
    };
    std::size_t keys = 0;
    for (std::size_t at = 0; at < keyed.size(); ++at) keys += at == 0 || !same_key(at, at - 1);
    groups_.reserve(keys);
    order_.resize(keyed.size());
    // slot_first_[s]: the first group of slot s or of a later one; the slots below `filled` are set.
    slot_first_.resize(pages + 2);
    std::size_t filled = 0;
    for (std::uint32_t at = 0; at < keyed.size(); ++at) {
      const auto [key, target, finding] = keyed[at];
      order_[at] = finding;
      if (at > 0 && same_key(at, at - 1)) {
        ++groups_.back().end;
        continue;
      }
      const auto group = static_cast<std::uint32_t>(groups_.size());
      for (const std::size_t slot = key >> 32; filled <= slot;) slot_first_[filled++] = group;
      groups_.push_back(Group{static_cast<std::uint32_t>(key), target, at, at + 1});
    }
    while (filled < slot_first_.size()) slot_first_[filled++] = static_cast<std::uint32_t>(groups_.size());
  }

  // Reads the scan's stored issues and pairs them with the findings.
  Result<void> read_stored(storage::Executor& db, storage::Params scan_param) {
    return storage::for_each_row(db, kStoredIssuesQuery, scan_param,
                                 [&](const storage::RowCursor& row) { return pair_row(row); });
  }

  // Map current's decision for finding `i`'s key, or none when the scan held no issue of that key.
  [[nodiscard]] std::optional<StoredDecision> current_triage(std::uint32_t i) const {
    const std::uint32_t page = findings_.page_of(i);
    const Group* group = find_group(page != FindingStore::kNoPage && known_[page] ? page : scan_level_,
                                    findings_.type_of(i), findings_.target_of(i));
    if (group == nullptr || group->status == kNone) return std::nullopt;
    return StoredDecision{texts_[group->status],
                          group->note == kNone ? std::optional<std::string_view>()
                                               : std::optional<std::string_view>(notes_[group->note]),
                          texts_[group->stamp]};
  }

  [[nodiscard]] bool paired(std::size_t finding) const { return paired_[finding]; }
  [[nodiscard]] std::size_t paired_count() const { return paired_count_; }
  // The stored rows that no finding matches, by id.
  [[nodiscard]] const IdList& gone() const { return gone_; }
  // The findings whose stored row differs, with that row's id.
  [[nodiscard]] const std::vector<std::uint32_t>& changed() const { return changed_; }
  [[nodiscard]] const IdList& changed_ids() const { return changed_ids_; }

  // The stored rows that stay whose decision a newer policy replaces: the row's id, its decision as
  // read and the policy's.
  struct Retriage {
    std::string id;
    std::string status;
    std::optional<std::string> note;
    const CarriedTriage* policy = nullptr;
  };
  [[nodiscard]] const std::vector<Retriage>& retriaged() const { return retriaged_; }

 private:
  // The findings of one key, order_[next, end) those not yet paired with a stored row; and map
  // current's entry for the key: the decision of the scan's newest stored issue of that key (by
  // created_at; of equal stamps the first stored wins).
  struct Group {
    std::uint32_t type = 0;
    std::uint32_t target = 0;  // the store's number of the key's target
    std::uint32_t next = 0;
    std::uint32_t end = 0;
    std::uint32_t status = kNone;  // in texts_; none: no stored issue of the key
    std::uint32_t stamp = kNone;   // in texts_: created_at of the stored issue the decision comes from
    std::uint32_t note = kNone;    // in notes_
  };

  [[nodiscard]] std::uint32_t slot_of(std::uint32_t page) const {
    return page == FindingStore::kNoPage ? scan_level_ : page;
  }

  // Whether `url_id` names a page of the scan: else its issue counts as scan-level for the
  // decisions, as its TriageKey does.
  bool is_page_of_scan(std::string_view url_id) {
    probe_.assign(url_id);
    return urls_by_id_.contains(probe_);
  }

  [[nodiscard]] const Group* find_group(std::uint32_t slot, std::uint32_t type, std::uint32_t target) const {
    const auto first = groups_.begin() + slot_first_[slot];
    const auto last = groups_.begin() + slot_first_[slot + 1];
    const auto found =
        std::lower_bound(first, last, std::pair{type, target}, [](const Group& group, auto key) {
          return std::pair{group.type, group.target} < key;
        });
    if (found == last || found->type != type || found->target != target) return nullptr;
    return &*found;
  }
  Group* find_group(std::uint32_t slot, std::uint32_t type, std::uint32_t target) {
    return const_cast<Group*>(std::as_const(*this).find_group(slot, type, target));
  }

  // The target of a stored row: as written, or for a row written before targets were kept, the one
  // its evidence names.
  Result<std::string_view> stored_target(const storage::RowCursor& row, std::string_view type) {
    if (const std::optional<std::string_view> written = row.display_text(kTarget)) return *written;
    if (target_evidence_members(type).empty()) return std::string_view();
    auto evidence = row.text_view(kEvidence);
    if (!evidence.ok()) return evidence.take_error();
    target_probe_ = issue_target(type, *evidence);
    return std::string_view(target_probe_);
  }

  // The texts repeat from row to row (a few statuses, one stamp for each earlier run).
  std::uint32_t intern(std::string_view text, std::uint32_t& last) {
    if (last != kNone && texts_[last] == text) return last;
    auto it = text_numbers_.find(text);
    if (it == text_numbers_.end()) {
      it = text_numbers_.emplace(std::string(text), static_cast<std::uint32_t>(texts_.size())).first;
      texts_.push_back(it->first);
    }
    return last = it->second;
  }

  // Keeps the row's decision for its key when it is the key's newest so far.
  Result<void> note_decision(Group& group, const storage::RowCursor& row) {
    auto created_at = row.text_view(kCreatedAt);
    if (!created_at.ok()) return created_at.take_error();
    if (group.stamp != kNone && *created_at <= texts_[group.stamp]) return base::ok();
    auto status = row.text_view(kStatus);
    if (!status.ok()) return status.take_error();
    group.status = intern(*status, last_status_);
    group.stamp = intern(*created_at, last_stamp_);
    group.note = kNone;
    if (const auto note = row.display_text(kNote)) {
      group.note = static_cast<std::uint32_t>(notes_.size());
      notes_.emplace_back(*note);
    }
    return base::ok();
  }

  // Notes the row for a new decision when a policy of its key was saved after the row was written
  // and decides otherwise.
  Result<void> note_newer_policy(const storage::RowCursor& row, std::string_view id,
                                 std::optional<std::string_view> url_id, std::string_view type,
                                 std::string_view target) {
    auto created_at = row.text_view(kCreatedAt);
    if (!created_at.ok()) return created_at.take_error();
    const CarriedTriage* policy =
        newer_policy(policies_, triage_key_of(urls_by_id_, url_id, type, target, probe_), *created_at);
    if (policy == nullptr) return base::ok();
    auto status = row.text_view(kStatus);
    if (!status.ok()) return status.take_error();
    const std::optional<std::string_view> note = row.display_text(kNote);
    if (*status == policy->issue_status && note == policy->issue_note) return base::ok();
    retriaged_.push_back(Retriage{std::string(id), std::string(*status),
                                  note ? std::optional<std::string>(*note) : std::nullopt, policy});
    return base::ok();
  }

  Result<void> pair_row(const storage::RowCursor& row) {
    auto id = row.text_view(kId);
    if (!id.ok()) return id.take_error();
    auto type_text = row.text_view(kType);
    if (!type_text.ok()) return type_text.take_error();
    const std::optional<std::string_view> url_id = row.display_text(kUrlId);

    // A type no finding has: no group to pair with or to take the decision.
    const std::optional<std::uint32_t> type = findings_.find_type(*type_text);
    if (!type) {
      gone_.push_back(*id);
      return base::ok();
    }
    // A target no finding names: no group of that key either.
    auto target_text = stored_target(row, *type_text);
    if (!target_text.ok()) return target_text.take_error();
    const std::optional<std::uint32_t> target = findings_.find_target(*target_text);
    if (!target) {
      gone_.push_back(*id);
      return base::ok();
    }
    // The row's own key, and map current's: the newest stored decision of each key that a finding
    // has, where a row of a page the scan does not hold counts as scan-level.
    Group* own = nullptr;
    Group* triage = nullptr;
    if (!url_id) {
      own = triage = find_group(scan_level_, *type, *target);
    } else if (const std::optional<std::uint32_t> page = findings_.find_page(*url_id)) {
      own = find_group(*page, *type, *target);
      triage = known_[*page] ? own : find_group(scan_level_, *type, *target);
    } else if (!is_page_of_scan(*url_id)) {
      triage = find_group(scan_level_, *type, *target);
    }
    if (triage != nullptr) {
      if (auto noted = note_decision(*triage, row); !noted.ok()) return noted;
    }

    if (own == nullptr || own->next == own->end) {
      gone_.push_back(*id);
      return base::ok();
    }
    const std::uint32_t index = order_[own->next++];
    paired_[index] = true;
    ++paired_count_;
    if (!policies_.empty()) {
      if (auto noted = note_newer_policy(row, *id, url_id, *type_text, findings_.target(*target));
          !noted.ok())
        return noted;
    }
    const FindingView finding = findings_.read(index, finding_texts_);
    bool same = true;
    for (const auto& [column, text] :
         {std::pair{kSeverity, severity_text(finding.severity)}, std::pair{kTitle, finding.title},
          std::pair{kDescription, finding.description}, std::pair{kRecommendation, finding.recommendation},
          std::pair{kEvidence, finding.evidence_json}}) {
      auto stored = row.text_view(column);
      if (!stored.ok()) return stored.take_error();
      if (*stored != text) {
        same = false;
        break;
      }
    }
    if (!same) {
      changed_.push_back(index);
      changed_ids_.push_back(*id);
    }
    return base::ok();
  }

  const FindingStore& findings_;
  const UrlsById& urls_by_id_;
  const TriageMap& policies_;
  std::vector<Retriage> retriaged_;
  std::uint32_t scan_level_ = 0;    // the slot of the findings without a page, after every page's
  std::vector<bool> known_;         // per page of the store: a page of the scan
  std::vector<std::uint32_t> order_;       // the findings by key
  std::vector<Group> groups_;              // by key: the pages' in their numbers' order, then scan-level
  std::vector<std::uint32_t> slot_first_;  // per slot, and one past the last
  std::vector<bool> paired_;               // per finding: a stored row stays for it
  std::size_t paired_count_ = 0;
  std::vector<std::uint32_t> changed_;
  IdList changed_ids_;
  IdList gone_;
  std::vector<std::string_view> texts_;  // statuses and time stamps, interned (in text_numbers_)
  std::map<std::string, std::uint32_t, std::less<>> text_numbers_;
  std::uint32_t last_status_ = kNone;
  std::uint32_t last_stamp_ = kNone;
  std::vector<std::string> notes_;
  std::string probe_;  // a reused buffer for lookups in urls_by_id
  std::string target_probe_;   // a stored row's target read from its evidence
  std::string finding_texts_;  // a finding's description and evidence, read back
};

// The analyses in progress in this process, one at a time for each scan of a database.
storage::ScanLockTable& analysis_locks() {
  static storage::ScanLockTable table;
  return table;
}
std::string analysis_lock_key(const storage::DatabasePool& pool, std::string_view scan_id) {
  std::string key = pool.file().string();
  key += '\n';
  key += scan_id;
  return key;
}

// What the writes start from: the scan's stored issues paired with the findings, and the decisions
// of the project's policies and other scans.
struct StoredState {
  std::optional<IssueDiff> diff;
  TriageMap policies;
  TriageMap earlier;
  // The scan's page rows when the issues were read: how many, and the last rowid among them.
  std::int64_t pages = 0;
  std::int64_t last_page_rowid = 0;
};

// A page row keeps its rowid while it lives (its updates go in place); one written anew takes a
// rowid past the last one.
constexpr std::string_view kPageRowsQuery =
    "SELECT COUNT(*) AS pages, COALESCE(MAX(rowid), 0) AS last FROM urls WHERE scan_id = ?";
constexpr std::string_view kPagesLeftQuery =
    "SELECT COUNT(*) AS pages FROM urls WHERE scan_id = ? AND rowid <= ?";

Result<void> read_stored_state(storage::Executor& db, StoredState& state, const FindingStore& findings,
                               const UrlsById& urls_by_id, std::string_view scan_id,
                               const std::string& project_id) {
  const Value scan_param[] = {Value(scan_id)};
  auto pages = db.fetch_one(kPageRowsQuery, scan_param);
  if (!pages.ok()) return pages.take_error();
  auto count = pages->i64("pages");
  if (!count.ok()) return count.take_error();
  auto last = pages->i64("last");
  if (!last.ok()) return last.take_error();
  state.pages = *count;
  state.last_page_rowid = *last;
  // The policies first: the stored issues are paired with what they decide.
  state.diff.reset();
  const Value project_param[] = {Value(project_id)};
  auto policies = read_triage_map(db, kPolicyTriageQuery, project_param, true);
  if (!policies.ok()) return policies.take_error();
  state.policies = std::move(policies).value();
  state.diff.emplace(findings, urls_by_id, state.policies);
  if (auto read = state.diff->read_stored(db, scan_param); !read.ok()) return read;
  const Value earlier_params[] = {Value(project_id), Value(scan_id)};
  auto earlier = read_triage_map(db, kEarlierTriageQuery, earlier_params, false);
  if (!earlier.ok()) return earlier.take_error();
  state.earlier = std::move(earlier).value();
  return base::ok();
}

// How far the writes have come: the new rows, updates and deletes done.
struct WriteProgress {
  std::size_t inserted = 0;
  std::size_t updated = 0;
  std::size_t retriaged = 0;
  std::size_t deleted = 0;
};

// The writes that bring the stored issues to the findings, in the order that keeps every state
// between two of them a superset of the rows the stored issues and the findings share: the new
// rows first, then the rows changed in place, then the deletes. A reader that comes between two
// transactions of one analysis sees the old issues with some of the new ones, never fewer.
//
// The new rows go in the order of their pages' ids (a page's rows in the findings' order). The table's
// indexes by page (url_id, and scan_id with url_id) have random keys, as the page ids are version-4
// UUIDs: written in the findings' order (rule by rule, each over the pages in turn) every new row
// reached another leaf of both, so every transaction that gave way to another writer wrote most of
// those leaves out again, and the WAL filled and was copied back several times over (at 150,000
// issues and a writer every 100 ms, 3,900 pages per transaction where its own rows took 550). In
// page order each transaction adds to a few neighbouring leaves of them; the row ids, random too,
// still spread over the id index. The new rows take rising rowids, and the stored issues are read
// by rowid, so a later analysis's updates and deletes come in page order as well.
class IssueWriter {
 public:
  IssueWriter(const FindingStore& findings, const UrlsById& urls_by_id, std::string_view scan_id,
              std::string_view stamp)
      : findings_(findings), urls_by_id_(urls_by_id) {
    set_text(row_[1], scan_id);
    set_text(row_[11], stamp);
    // The pages by their ids' order, after the findings without a page (rank 0).
    std::vector<std::uint32_t> by_id(findings.page_count());
    for (std::uint32_t p = 0; p < by_id.size(); ++p) by_id[p] = p;
    std::sort(by_id.begin(), by_id.end(),
              [&](std::uint32_t a, std::uint32_t b) { return findings.page_id(a) < findings.page_id(b); });
    page_rank_.resize(by_id.size());
    for (std::uint32_t r = 0; r < by_id.size(); ++r) page_rank_[by_id[r]] = r + 1;
  }

  // Puts the rows to insert in page order; again after the stored issues were read anew. Their ids
  // are drawn as they are written.
  void plan(const IssueDiff& diff) {
    inserts_.clear();
    inserts_.reserve(findings_.size() - diff.paired_count());
    for (std::uint32_t i = 0; i < findings_.size(); ++i) {
      if (!diff.paired(i)) inserts_.push_back(i);
    }
    const auto rank_of = [&](std::uint32_t finding) {
      const std::uint32_t page = findings_.page_of(finding);
      return page == FindingStore::kNoPage ? 0 : page_rank_[page];
    };
    // Stable: the rows of one key keep the findings' order, which is how the next analysis pairs
    // them with its findings.
    std::stable_sort(inserts_.begin(), inserts_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rank_of(a) < rank_of(b); });
  }

  // The rows left to write.
  [[nodiscard]] std::size_t remaining(const IssueDiff& diff, const WriteProgress& progress) const {
    return (inserts_.size() - progress.inserted) + (diff.changed().size() - progress.updated) +
           (diff.retriaged().size() - progress.retriaged) + (diff.gone().size() - progress.deleted);
  }

  // Writes from `progress` on. Every `look_every` rows it asks `give_way`, and stops when that is
  // true: false then, true once everything is written.
  Result<bool> write(storage::Transaction& tx, StoredState& state, WriteProgress& progress,
                     std::size_t look_every, storage::FunctionRef<bool()> give_way) {
    const IssueDiff& diff = *state.diff;
    std::size_t rows = 0;
    look_every = std::max<std::size_t>(look_every, 1);
    const auto stop_here = [&] { return ++rows % look_every == 0 && give_way(); };
    for (; progress.inserted < inserts_.size();) {
      if (auto inserted = insert(tx, state, inserts_[progress.inserted]); !inserted.ok())
        return inserted.take_error();
      ++progress.inserted;
      if (stop_here()) return false;
    }
    for (; progress.updated < diff.changed().size();) {
      const FindingView finding = findings_.read(diff.changed()[progress.updated], texts_);
      set_text(changed_[0], severity_text(finding.severity));
      set_text(changed_[1], finding.title);
      set_text(changed_[2], finding.description);
      set_text(changed_[3], finding.recommendation);
      set_text(changed_[4], finding.evidence_json);
      set_text(changed_[5], finding.target);
      set_text(changed_[6], diff.changed_ids()[progress.updated]);
      if (auto updated = tx.execute(kUpdateIssue, changed_); !updated.ok()) return updated.take_error();
      ++progress.updated;
      if (stop_here()) return false;
    }
    for (; progress.retriaged < diff.retriaged().size();) {
      const IssueDiff::Retriage& row = diff.retriaged()[progress.retriaged];
      const Value values[] = {Value(row.policy->issue_status), Value(row.policy->issue_note), Value(row.id),
                              Value(row.status), Value(row.note)};
      if (auto updated = tx.execute(kRetriageIssue, values); !updated.ok()) return updated.take_error();
      ++progress.retriaged;
      if (stop_here()) return false;
    }
    for (; progress.deleted < diff.gone().size();) {
      const Value id[] = {Value(diff.gone()[progress.deleted])};
      if (auto deleted = tx.execute(kDeleteIssue, id); !deleted.ok()) return deleted.take_error();
      ++progress.deleted;
      if (stop_here()) return false;
    }
    return true;
  }

 private:
  static void set_text(Value& value, std::string_view text) {
    if (auto* buffer = std::get_if<std::string>(&value.storage())) {
      buffer->assign(text);
    } else {
      value = Value(text);
    }
  }

  Result<void> insert(storage::Transaction& tx, StoredState& state, std::uint32_t index) {
    const FindingView finding = findings_.read(index, texts_);
    // Map current first, unless a policy was saved after its decision; then the policies, then the
    // other scans; "open" without a note when none holds the key.
    std::string_view status = "open";
    row_[6] = Value();
    const auto current = state.diff->current_triage(index);
    const CarriedTriage* carried = nullptr;
    if (current && !state.policies.empty()) {
      carried = newer_policy(state.policies, key_of(finding), current->decided_at);
    } else if (!current && (!state.policies.empty() || !state.earlier.empty())) {
      const std::string triage = key_of(finding);
      for (const TriageMap* map : {&state.policies, &state.earlier}) {
        if (const auto found = map->find(triage); found != map->end()) {
          carried = &found->second;
          break;
        }
      }
    }
    if (carried != nullptr) {
      status = carried->issue_status;
      if (carried->issue_note) set_text(row_[6], *carried->issue_note);
    } else if (current) {
      status = current->status;
      if (current->note) set_text(row_[6], *current->note);
    }
    set_text(row_[0], base::new_uuid_v4());
    if (finding.url_id) {
      set_text(row_[2], *finding.url_id);
    } else {
      row_[2] = Value();
    }
    set_text(row_[3], finding.issue_type);
    set_text(row_[4], severity_text(finding.severity));
    set_text(row_[5], status);
    set_text(row_[7], finding.title);
    set_text(row_[8], finding.description);
    set_text(row_[9], finding.recommendation);
    set_text(row_[10], finding.evidence_json);
    set_text(row_[12], finding.target);
    if (auto inserted = tx.execute(kInsertIssue, row_); !inserted.ok()) return inserted.take_error();
    return base::ok();
  }

  // The finding's TriageKey (see issue_triage_key).
  std::string key_of(const FindingView& finding) {
    return triage_key_of(urls_by_id_, finding.url_id, finding.issue_type, finding.target, probe_);
  }

  const FindingStore& findings_;
  const UrlsById& urls_by_id_;
  std::vector<std::uint32_t> page_rank_;  // per page of the store: its place in the ids' order, from 1
  std::vector<std::uint32_t> inserts_;    // the findings to insert, in the order they are written
  std::string probe_;                     // a reused buffer for lookups in urls_by_id
  std::string texts_;                     // a finding's description and evidence, read back
  // One parameter row for each statement, refilled for each row: the texts keep their buffers.
  std::array<Value, 13> row_{};
  std::array<Value, 7> changed_{};
};

}  // namespace

std::optional<std::int64_t> health_score(const Findings& findings, std::int64_t scored_pages,
                                         const std::unordered_set<std::string>& unread_page_ids) {
  std::int64_t sum = 0;
  for (const IssueFinding& finding : findings) {
    if (finding.url_id && unread_page_ids.contains(*finding.url_id)) continue;
    sum += severity_weight(finding.severity);
  }
  return health_score_of(sum, scored_pages);
}

std::optional<std::int64_t> health_score(const FindingStore& findings, std::int64_t scored_pages,
                                         const std::unordered_set<std::string>& unread_page_ids) {
  // Whether each page of the store was left unread, looked up once per page.
  std::vector<bool> unread(findings.page_count(), false);
  if (!unread_page_ids.empty()) {
    for (std::uint32_t page = 0; page < findings.page_count(); ++page) {
      unread[page] = unread_page_ids.contains(std::string(findings.page_id(page)));
    }
  }
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const std::uint32_t page = findings.page_of(i);
    if (page != FindingStore::kNoPage && unread[page]) continue;
    sum += severity_weight(findings.severity(i));
  }
  return health_score_of(sum, scored_pages);
}

namespace detail {

Result<ScanAnalysisResult> analyze_scan_with(
    storage::DatabasePool& pool, std::string_view scan_id,
    storage::FunctionRef<Result<FindingStore>(std::string_view)> rule_pass, const AnalysisOptions& options) {
  const auto analysing = analysis_locks().lock(analysis_lock_key(pool, scan_id));
  const Value scan_param[] = {Value(scan_id)};
  auto scan = pool.fetch_optional(kScanProjectQuery, scan_param);
  if (!scan.ok()) return scan.take_error();
  if (!*scan) return fail("Scan not found");
  auto project_id = (*scan)->text("project_id");
  if (!project_id.ok()) return project_id.take_error();
  // The decisions stored before targets were kept are read as the decisions on their findings.
  if (auto resolved = resolve_untargeted_triage_policies(pool, *project_id); !resolved.ok())
    return resolved.take_error();

  // The last page row this analysis can see: a page row written after it has a greater rowid, and
  // the analysis has not judged it.
  auto last_row = pool.fetch_one(kLastPageRowQuery, scan_param);
  if (!last_row.ok()) return last_row.take_error();
  auto last_page_rowid = last_row->i64("last");
  if (!last_page_rowid.ok()) return last_page_rowid.take_error();

  auto findings = rule_pass(scan_id);
  if (!findings.ok()) return findings.take_error();
  if (options.stop.stop_requested()) return fail(std::string(kRulePassStopped));

  auto scored_pages = count_read_rows(pool, scan_id);
  if (!scored_pages.ok()) return scored_pages.take_error();
  auto unread_page_ids = read_unread_page_ids(pool, scan_id);
  if (!unread_page_ids.ok()) return unread_page_ids.take_error();
  const std::optional<std::int64_t> score = health_score(*findings, *scored_pages, *unread_page_ids);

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

  // The stored issues and the decisions are read before the write gate is taken, so that other
  // writers (a crawl storing pages, a user saving a decision) wait only for the writes. What may
  // change meanwhile, and why the writes stay right:
  // - a user's decision changes only the status and note of a stored issue (and the project's
  //   policies). The writes touch those columns of a stored row only to give it a newer policy's
  //   decision, and then only while the row still holds the decision read: a kept or updated row
  //   keeps the decision saved meanwhile, and a deleted one goes whatever its decision, as it would
  //   a moment later. New rows carry the decisions read here, as they would had the user saved just
  //   after this analysis.
  // - no other analysis of the scan writes meanwhile: they run one after the other (the lock below).
  // - the scan, or pages with their issues, may be deleted meanwhile (a project deleted, a
  //   selected-URL recrawl writing pages anew); nothing else deletes or adds a scan's issues. Under
  //   the gate the scan is looked up again and its page rows of the time of reading counted (far
  //   fewer than its issues): a gone scan ends the analysis with "Scan not found", and a page row
  //   gone since makes the analysis read the stored issues again, under the gate, before it writes.
  // The writes give way to another writer that waits at the gate: the analysis then commits what
  // it wrote, queues again behind that writer and goes on where it stopped, after the same checks.
  // Each transaction leaves the issues in a state a reader may see (see IssueWriter); the project's
  // issue count and score come with the last one.
  StoredState state;
  const auto read_began = std::chrono::steady_clock::now();
  {
    auto snapshot = storage::ReadTransaction::begin(pool);
    if (!snapshot.ok()) return snapshot.take_error();
    if (auto read = read_stored_state(*snapshot, state, *findings, urls_by_id, scan_id, *project_id);
        !read.ok())
      return read.take_error();
    if (auto ended = snapshot->end(); !ended.ok()) return ended.take_error();
  }
  const double read_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - read_began).count();
  if (options.stop.stop_requested()) return fail(std::string(kRulePassStopped));
  if (options.before_write) options.before_write();

  const std::string stamp = base::now_rfc3339();
  IssueWriter writer(*findings, urls_by_id, scan_id, stamp);
  writer.plan(*state.diff);
  WriteProgress progress;
  WriteStats written;
  const Value project_row[] = {Value(static_cast<std::int64_t>(findings->size())), Value(score), Value(stamp),
                               Value(*project_id)};
  const Value analysed_row[] = {Value(stamp), Value(*last_page_rowid), Value(scan_id)};
  // Whether the writes take the large cache, and its size, is decided once for all their
  // transactions (again after a new reading), from all the rows planned: the last ones of a large
  // write touch as many index pages as the first.
  const auto large_write = [&]() -> std::optional<std::size_t> {
    const std::size_t rows = writer.remaining(*state.diff, WriteProgress{});
    if (rows < options.large_write_rows) return std::nullopt;
    return rows;
  };
  std::optional<std::size_t> large_rows = large_write();
  for (bool done = false; !done;) {
    auto transaction = pool.begin();
    if (!transaction.ok()) return transaction.take_error();
    const auto began = std::chrono::steady_clock::now();
    storage::Transaction& tx = *transaction;
    auto still = tx.fetch_optional(kScanProjectQuery, scan_param);
    if (!still.ok()) return still.take_error();
    if (!*still) return fail("Scan not found");
    const Value pages_param[] = {Value(scan_id), Value(state.last_page_rowid)};
    auto left = tx.fetch_one(kPagesLeftQuery, pages_param);
    if (!left.ok()) return left.take_error();
    auto pages_left = left->i64("pages");
    if (!pages_left.ok()) return pages_left.take_error();
    if (*pages_left != state.pages) {
      // The rows written by the transactions before this one are stored issues now, and pair
      // with their findings like any other.
      if (auto read = read_stored_state(tx, state, *findings, urls_by_id, scan_id, *project_id); !read.ok())
        return read.take_error();
      writer.plan(*state.diff);
      progress = WriteProgress{};
      written.reread = true;
      large_rows = large_write();
    }

    std::optional<WriteSettings> settings;
    if (large_rows) {
      auto applied = WriteSettings::apply(tx, *large_rows);
      if (!applied.ok()) return applied.take_error();
      settings.emplace(std::move(*applied));
      written.large_cache = true;
    }
    auto wrote = writer.write(tx, state, progress, options.look_every_rows, [&] {
      if (options.at_look) options.at_look();
      const auto held = std::chrono::steady_clock::now() - began;
      if (settings && held < kLargeWriteRound) return false;
      if (held < options.shortest_round) return false;
      return pool.writers_waiting() > 0;
    });
    if (!wrote.ok()) return wrote.take_error();
    done = *wrote;
    if (done) {
      if (auto updated = tx.execute(kUpdateProject, project_row); !updated.ok()) return updated.take_error();
      if (auto updated = tx.execute(kUpdateScanAnalysed, analysed_row); !updated.ok())
        return updated.take_error();
    }
    if (settings) {
      if (auto restored = settings->restore(); !restored.ok()) return restored.take_error();
    }
    if (auto committed = tx.commit(); !committed.ok()) return committed.take_error();
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    written.write_seconds += held;
    written.longest_hold_seconds = std::max(written.longest_hold_seconds, held);
    ++written.transactions;
  }
  if (options.stats != nullptr) {
    const IssueDiff& diff = *state.diff;
    written.read_seconds = read_seconds;
    written.deleted = diff.gone().size();
    written.updated = diff.changed().size();
    written.unchanged = diff.paired_count() - diff.changed().size();
    written.inserted = findings->size() - diff.paired_count();
    *options.stats = written;
  }
  return ScanAnalysisResult{static_cast<std::int64_t>(findings->size()), score};
}

std::int64_t large_cache_kib(std::size_t rows, std::int64_t connection_cache) {
  constexpr std::int64_t kMostKib = 524288;
  const std::int64_t own = connection_cache < 0 ? -connection_cache : 0;
  // Rows past what 512 MiB holds are not multiplied (no overflow).
  const std::int64_t scaled = rows >= static_cast<std::size_t>(kMostKib) * 16 / 5
                                  ? kMostKib
                                  : static_cast<std::int64_t>(rows * 5 / 16);
  return std::clamp(scaled, std::min(own, kMostKib), kMostKib);
}

std::size_t analyses_of(const storage::DatabasePool& pool, std::string_view scan_id) {
  return analysis_locks().users(analysis_lock_key(pool, scan_id));
}

}  // namespace detail

namespace {

Result<ScanAnalysisResult> analyze_scan_returning_memory(storage::DatabasePool& pool, std::string_view scan_id,
                                                         const detail::AnalysisOptions& options) {
  // A large scan's analysis holds several hundred MB. What the crawl's fetch and parse threads
  // freed before it goes back to the system first, so that its peak does not stand on theirs, and
  // its own memory goes back after it (at 100,000 pages the process otherwise stayed at the
  // analysis's peak through the end steps).
  base::return_free_memory();
  auto analysed = detail::analyze_scan_with(
      pool, scan_id, [&](std::string_view id) { return run_issue_rules_packed(pool, id, options.stop); }, options);
  // The issues written are found by the issue list's search through the trigram index once it
  // holds their texts; until then the search reads every one of them that is pending.
  if (analysed.ok()) {
    if (auto filled = storage::fill_issue_search_index(pool); !filled.ok()) return filled.take_error();
  }
  base::return_free_memory();
  return analysed;
}

}  // namespace

Result<ScanAnalysisResult> analyze_scan(storage::DatabasePool& pool, std::string_view scan_id) {
  return analyze_scan_returning_memory(pool, scan_id, {});
}

Result<void> crawl_analysis_step(storage::DatabasePool& pool, std::string_view scan_id, std::stop_token stop) {
  // The crawl's own writes come back at every page boundary while its live analyses run beside
  // it: each write round holds the gate a quarter second at least, which a crawl's group then
  // waits for at most.
  detail::AnalysisOptions options;
  options.shortest_round = kCrawlAnalysisRound;
  options.stop = std::move(stop);
  auto analysed = analyze_scan_returning_memory(pool, scan_id, options);
  if (!analysed) return analysed.take_error();
  return base::ok();
}

}  // namespace veldcrawl::analyzer
