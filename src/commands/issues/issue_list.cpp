#include "commands/issues/issue_list.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "analyzer/page_templates.hpp"
#include "base/optional_text.hpp"
#include "base/orderings.hpp"
#include "base/unicode.hpp"
#include "codecs/json_reader.hpp"
#include "commands/issues/issue_status.hpp"
#include "commands/results/cursor_text.hpp"
#include "commands/results/id_index.hpp"
#include "commands/results/scan_stamp.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::codecs {

const RecordDesc<commands::issues::IssueListQuery>&
RecordDescription<commands::issues::IssueListQuery>::get() {
  using Q = commands::issues::IssueListQuery;
  static const RecordDesc<Q> desc("IssueListQuery",
                                  {
                                      required_member("scanId", &Q::scan_id),
                                      optional_member("limit", &Q::limit),
                                      optional_member("offset", &Q::offset),
                                      optional_member("issueType", &Q::issue_type),
                                      optional_member("search", &Q::search),
                                      optional_member("sortBy", &Q::sort_by),
                                      optional_member("sortDirection", &Q::sort_direction),
                                      optional_member("issueStatus", &Q::issue_status),
                                      optional_member("issueTypeGroup", &Q::issue_type_group),
                                      optional_member("severity", &Q::severity),
                                  });
  return desc;
}

}  // namespace veldcrawl::codecs

namespace veldcrawl::commands::issues {
namespace {

using storage::Value;

constexpr std::array<std::string_view, 5> kHttpGroup = {"http_3xx_page", "http_4xx_page", "http_5xx_page",
                                                        "timeout_error", "network_error"};
constexpr std::array<std::string_view, 14> kIndexabilityGroup = {
    "canonical_missing",
    "canonical_mismatch",
    "canonical_target_redirect",
    "canonical_target_non_200",
    "canonicalized_indexability_status",
    "indexable_url_missing_from_sitemap",
    "noindex_page",
    "nofollow_page",
    "redirect_loop",
    "redirected_indexability_status",
    "robots_txt_blocked_urls",
    "sitemap_error_url",
    "sitemap_non_canonical_url",
    "sitemap_redirect_url",
};

constexpr std::string_view kTargetIndexabilitySql =
    "(SELECT canonical_target.indexability_status FROM urls canonical_target WHERE canonical_target.scan_id "
    "= "
    "u.scan_id AND canonical_target.normalized_url = u.canonical ORDER BY canonical_target.id ASC LIMIT 1)";

constexpr std::string_view kSeverityTieBreak =
    "CASE i.severity WHEN 'critical' THEN 0 WHEN 'warning' THEN 1 ELSE 2 END ASC, i.issue_type ASC, "
    "u.normalized_url ASC, i.id ASC";

bool sorts_in_memory(std::string_view key) {
  return key == "priority" || key == "pageTemplate" || key == "priorityLabel" || key == "priorityScore" ||
         key == "indexabilityStatus";
}

std::string database_sort_term(std::string_view key) {
  if (key == "url") return "u.normalized_url";
  if (key == "title") return "i.title";
  if (key == "severity") return "i.severity";
  if (key == "createdAt") return "i.created_at";
  if (key == "issueType") return "i.issue_type";
  if (key == "statusCode") return "u.status_code";
  if (key == "issueStatus") return "i.issue_status";
  return std::string(issue_priority_sql());
}

int severity_rank(std::string_view severity) {
  return severity == "critical" ? 0 : severity == "warning" ? 1 : 2;
}

int label_level(std::string_view label) {
  return label == "urgent" ? 4 : label == "high" ? 3 : label == "medium" ? 2 : 1;
}

// A text filter is on when its trimmed text is neither empty nor "all".
std::optional<std::string_view> filter_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(*value);
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return trimmed;
}

// The WHERE clause and its values, the same for the count and the rows.
struct Filters {
  std::string where{};
  std::vector<Value> values{};
  bool search = false;
  bool status = false;
};

Filters build_filters(const IssueListQuery& query) {
  Filters filters;
  filters.where = " WHERE i.scan_id = ?";
  filters.values.emplace_back(query.scan_id);
  if (auto severity = filter_text(query.severity)) {
    filters.where += " AND i.severity = ?";
    filters.values.emplace_back(*severity);
  }
  if (auto type = filter_text(query.issue_type)) {
    filters.where += " AND i.issue_type = ?";
    filters.values.emplace_back(*type);
  } else if (query.issue_type_group) {
    const auto members = issue_type_group_members(*query.issue_type_group);
    if (!members.empty()) {
      filters.where += " AND i.issue_type IN (";
      for (std::size_t k = 0; k < members.size(); ++k) {
        filters.where += k == 0 ? "?" : ", ?";
        filters.values.emplace_back(members[k]);
      }
      filters.where += ")";
    }
  }
  if (auto status_text = filter_text(query.issue_status)) {
    if (auto status = parse_issue_status(*status_text)) {
      filters.where += " AND i.issue_status = ?";
      filters.values.emplace_back(*status);
      filters.status = true;
    }
  }
  if (query.search) {
    const std::string lowered = base::to_lower_full(base::trim_white_space(*query.search));
    if (!lowered.empty()) {
      filters.search = true;
      filters.where +=
          " AND (LOWER(i.title) LIKE ? OR LOWER(i.description) LIKE ? OR LOWER(i.recommendation) LIKE ? OR "
          "LOWER(i.issue_type) LIKE ? OR LOWER(u.normalized_url) LIKE ?)";
      const std::string pattern = "%" + lowered + "%";
      for (int k = 0; k < 5; ++k) filters.values.emplace_back(pattern);
    }
  }
  return filters;
}

// The page facts the memory sort needs, classified once per page.
struct PageFacts {
  std::string normalized_url{};
  std::string_view page_template{};
  std::int64_t weight = 1;
};

// One matching issue's sort values; texts that many rows share point into the pass's own copies.
struct KeyRow {
  std::string id{};
  std::string_view severity{};
  std::string_view issue_type{};
  const PageFacts* page = nullptr;
  std::int64_t priority_score = 0;
  std::string_view priority_label{};
  int indexability_rank = 5;

  [[nodiscard]] IssueSortKey view() const {
    IssueSortKey key;
    key.id = id;
    key.severity = severity;
    key.issue_type = issue_type;
    if (page != nullptr) key.normalized_url = page->normalized_url;
    key.priority_score = priority_score;
    key.page_template = page != nullptr ? page->page_template : std::string_view("other");
    key.priority_label = priority_label;
    key.indexability_rank = indexability_rank;
    return key;
  }
};

[[maybe_unused]] bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const KeyRow& a,
                                              const KeyRow& b) {
  return issues::compare_issue_list_rows(sort_key, ascending, a.view(), b.view());
}

// Severity points as the analysis's priority gives them: the score of an issue without a page
// (template "other") less five times that template's weight.
std::int64_t severity_points(std::string_view severity) {
  const analyzer::IssuePriority priority =
      analyzer::issue_priority(severity, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt);
  return priority.priority_score - 5 * priority.business_impact;
}

// Every page of the scan with its template, read in one pass.
struct ScanPages {
  std::vector<PageFacts> pages{};
  results::IdIndex by_id{};
};

Result<ScanPages> read_scan_pages(storage::Executor& db, std::string_view scan_id) {
  ScanPages scan;
  const Value params[] = {Value(scan_id)};
  std::string sql = "SELECT id, normalized_url";
  for (std::string_view column :
       {"title", "h1", "og_type", "jsonld_types", "microdata_types", "rdfa_types"}) {
    sql += ", " + std::string(column) + " IS NULL, COALESCE(" + std::string(column) + ", '')";
  }
  sql += " FROM urls WHERE scan_id = ?";
  auto read = storage::for_each_row(db, sql, params, [&](const storage::RowCursor& row) -> Result<void> {
    auto id = row.text(0);
    if (!id) return id.take_error();
    auto url = row.text(1);
    if (!url) return url.take_error();
    std::optional<std::string> texts[6];
    for (int k = 0; k < 6; ++k) {
      auto text = results::optional_text_at(row, 2 + 2 * k);
      if (!text) return text.take_error();
      texts[k] = std::move(text).value();
    }
    PageFacts facts;
    facts.page_template = analyzer::classify_page_template(
        *url, base::optional_view(texts[0]), base::optional_view(texts[1]), base::optional_view(texts[2]),
        base::optional_view(texts[3]), base::optional_view(texts[4]), base::optional_view(texts[5]));
    facts.weight = analyzer::page_template_weight(facts.page_template);
    facts.normalized_url = std::move(url).value();
    scan.by_id.add(*id, static_cast<std::uint32_t>(scan.pages.size()));
    scan.pages.push_back(std::move(facts));
    return base::ok();
  });
  if (!read) return read.take_error();
  return scan;
}

// A text that most rows repeat, copied once: the last one seen, else a lookup.
class SharedTexts {
 public:
  std::string_view get(std::string text) {
    if (last_ != nullptr && *last_ == text) return *last_;
    last_ = &*texts_.insert(std::move(text)).first;
    return *last_;
  }

 private:
  std::unordered_set<std::string> texts_;
  const std::string* last_ = nullptr;
};

// Every match's ids in memory order: the keys only, sorted.
Result<std::vector<std::string>> memory_sorted_ids(storage::Executor& db, const IssueListQuery& query,
                                                   const Filters& filters, std::string_view sort_key,
                                                   bool ascending) {
  const bool by_indexability = sort_key == "indexabilityStatus";
  std::string sql = "SELECT i.id, i.severity, i.issue_type, i.url_id IS NULL, COALESCE(i.url_id, '')";
  if (by_indexability) {
    sql += ", " + std::string(kTargetIndexabilitySql) + " IS NULL, COALESCE(" +
           std::string(kTargetIndexabilitySql) + ", ''), COALESCE(i.evidence_json, '{}')";
  }
  sql += " FROM issues i";
  if (filters.search || by_indexability) sql += " " + std::string(kIssuePageJoinSql);
  sql += filters.where;

  auto pages = read_scan_pages(db, query.scan_id);
  if (!pages) return pages.take_error();
  SharedTexts severities, types;
  std::unordered_map<std::string_view, std::int64_t> points;
  std::vector<KeyRow> rows;
  auto read =
      storage::for_each_row(db, sql, filters.values, [&](const storage::RowCursor& row) -> Result<void> {
        auto id = row.text(0);
        auto severity = row.text(1);
        auto type = row.text(2);
        auto no_page = row.i64(3);
        auto url_id = row.text(4);
        if (!id) return id.take_error();
        if (!severity) return severity.take_error();
        if (!type) return type.take_error();
        if (!no_page) return no_page.take_error();
        if (!url_id) return url_id.take_error();
        KeyRow key;
        key.id = std::move(id).value();
        key.severity = severities.get(std::move(severity).value());
        key.issue_type = types.get(std::move(type).value());
        if (*no_page == 0) {
          if (auto page = pages->by_id.find(*url_id)) key.page = &pages->pages[*page];
        }
        auto [point, added] = points.try_emplace(key.severity, 0);
        if (added) point->second = severity_points(key.severity);
        key.priority_score = point->second + 5 * (key.page != nullptr ? key.page->weight : 1);
        key.priority_label = analyzer::priority_label(key.priority_score);
        if (by_indexability) {
          auto no_target = row.i64(5);
          if (!no_target) return no_target.take_error();
          IssueRecord probe;
          if (*no_target == 0) {
            auto target = row.text(6);
            if (!target) return target.take_error();
            probe.target_indexability_status = std::move(target).value();
          } else {
            auto evidence_text = row.text(7);
            if (!evidence_text) return evidence_text.take_error();
            if (auto evidence = codecs::read_json(*evidence_text))
              probe.evidence = std::move(evidence).value();
          }
          key.indexability_rank = indexability_status_rank(issue_indexability_status(probe));
        }
        rows.push_back(std::move(key));
        return base::ok();
      });
  if (!read) return read.take_error();
  base::sort_issue_list_rows(rows, sort_key, ascending);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (KeyRow& row : rows) ids.push_back(std::move(row.id));
  return ids;
}

// The sorted ids of the last few memory-sorted lists, kept under the scan's rows stamp. A list
// filtered by triage status is never kept: a status change leaves the stamp as it is.
struct SortedIdsKey {
  results::ScanRowsStamp stamp{};
  IssueListQuery shape{};
  friend bool operator==(const SortedIdsKey&, const SortedIdsKey&) = default;
};

class KeptSortedIds {
 public:
  std::shared_ptr<const std::vector<std::string>> find(const SortedIdsKey& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->first == key)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    return nullptr;
  }
  void store(SortedIdsKey key, std::shared_ptr<const std::vector<std::string>> ids) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(std::move(key), std::move(ids));
    while (entries_.size() > kCapacity) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kCapacity = 3;
  std::mutex mutex_;
  std::list<std::pair<SortedIdsKey, std::shared_ptr<const std::vector<std::string>>>> entries_;
};

KeptSortedIds& kept_sorted_ids() {
  static auto* kept = new KeptSortedIds();
  return *kept;
}

// The ids of the page in memory order.
Result<std::vector<std::string>> memory_sorted_page(storage::Executor& db, const IssueListQuery& query,
                                                    const Filters& filters, std::string_view sort_key,
                                                    bool ascending, std::int64_t limit, std::int64_t offset) {
  std::shared_ptr<const std::vector<std::string>> sorted;
  std::optional<SortedIdsKey> key;
  if (!filters.status) {
    // What the order reads beyond the stamp's rows: the filters, the key and the direction.
    IssueListQuery shape = query;
    shape.limit.reset();
    shape.offset.reset();
    shape.issue_status.reset();
    shape.sort_by = std::string(sort_key);
    shape.sort_direction = ascending ? "asc" : "desc";
    auto stamp = results::read_scan_rows_stamp(db, query.scan_id, true);
    if (!stamp) return stamp.take_error();
    key = SortedIdsKey{std::move(stamp).value(), std::move(shape)};
    sorted = kept_sorted_ids().find(*key);
  }
  if (!sorted) {
    auto ids = memory_sorted_ids(db, query, filters, sort_key, ascending);
    if (!ids) return ids.take_error();
    sorted = std::make_shared<const std::vector<std::string>>(std::move(ids).value());
    if (key) kept_sorted_ids().store(std::move(*key), sorted);
  }
  const auto count = static_cast<std::int64_t>(sorted->size());
  const std::int64_t first = std::min(count, offset);
  const std::int64_t last = std::min(count, first + limit);
  return std::vector<std::string>(sorted->begin() + first, sorted->begin() + last);
}

Result<std::vector<std::string>> database_sorted_page(storage::Executor& db, const Filters& filters,
                                                      std::string_view sort_key, bool ascending,
                                                      std::int64_t limit, std::int64_t offset) {
  const std::string sql = "SELECT i.id FROM issues i " + std::string(kIssuePageJoinSql) + filters.where +
                          " ORDER BY " + database_sort_term(sort_key) + (ascending ? " ASC, " : " DESC, ") +
                          std::string(kSeverityTieBreak) + " LIMIT ? OFFSET ?";
  std::vector<Value> values = filters.values;
  values.emplace_back(limit);
  values.emplace_back(offset);
  auto rows = db.fetch_all(sql, values);
  if (!rows) return rows.take_error();
  return storage::column_texts(*rows, "id");
}

// The page's issues read whole, in the order of `ids`; an issue replaced since its id was read is
// left out.
Result<std::vector<IssueRecord>> read_whole_rows(storage::Executor& db, const std::vector<std::string>& ids) {
  std::vector<IssueRecord> records;
  if (ids.empty()) return records;
  std::string sql = "SELECT " + issue_row_columns_sql(true) + " FROM issues i " +
                    std::string(kIssuePageJoinSql) + " WHERE i.id IN (";
  std::vector<Value> values;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    sql += k == 0 ? "?" : ", ?";
    values.emplace_back(ids[k]);
  }
  sql += ")";
  auto rows = db.fetch_all(sql, values);
  if (!rows) return rows.take_error();
  std::unordered_map<std::string, IssueRecord> by_id;
  for (const storage::Row& row : *rows) {
    auto record = read_issue_row(row);
    if (!record) return record.take_error();
    std::string id = record->id;
    by_id.emplace(std::move(id), std::move(record).value());
  }
  for (const std::string& id : ids) {
    if (auto found = by_id.find(id); found != by_id.end()) records.push_back(std::move(found->second));
  }
  return records;
}

}  // namespace

std::span<const std::string_view> issue_type_group_members(std::string_view group) {
  const std::string_view trimmed = base::trim_white_space(group);
  if (trimmed == "http") return kHttpGroup;
  if (trimmed == "indexability") return kIndexabilityGroup;
  return {};
}

int indexability_status_rank(std::optional<std::string_view> status) {
  if (!status) return 5;
  constexpr std::array<std::string_view, 5> kOrder = {"indexable", "noindex", "canonicalized", "redirected",
                                                      "redirect_loop"};
  for (std::size_t k = 0; k < kOrder.size(); ++k) {
    if (*status == kOrder[k]) return static_cast<int>(k);
  }
  return 5;
}

std::optional<std::string_view> issue_indexability_status(const IssueRecord& record) {
  if (record.target_indexability_status) return *record.target_indexability_status;
  if (record.evidence.is_object()) {
    const auto found = record.evidence.find("indexabilityStatus");
    if (found != record.evidence.end() && found->is_string()) return found->get_ref<const std::string&>();
  }
  return std::nullopt;
}

IssueSortKey issue_sort_key(const IssueRecord& record) {
  IssueSortKey key;
  key.id = record.id;
  key.severity = record.severity;
  key.issue_type = record.issue_type;
  key.normalized_url = base::optional_view(record.normalized_url);
  key.priority_score = record.priority_score;
  key.page_template = record.page_template;
  key.priority_label = record.priority_label;
  key.indexability_rank = indexability_status_rank(issue_indexability_status(record));
  return key;
}

bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const IssueSortKey& a,
                             const IssueSortKey& b) {
  // The primary key as a signed order: negative when `a` is smaller.
  int primary = 0;
  if (sort_key == "priority" || sort_key == "priorityScore") {
    primary = a.priority_score < b.priority_score ? -1 : a.priority_score > b.priority_score ? 1 : 0;
  } else if (sort_key == "pageTemplate") {
    primary = base::compare_bytes(a.page_template, b.page_template);
  } else if (sort_key == "priorityLabel") {
    primary = label_level(a.priority_label) - label_level(b.priority_label);
  } else if (sort_key == "indexabilityStatus") {
    primary = a.indexability_rank - b.indexability_rank;
  }
  if (primary != 0) return ascending ? primary < 0 : primary > 0;
  if (const int sa = severity_rank(a.severity), sb = severity_rank(b.severity); sa != sb) return sa < sb;
  if (const int types = base::compare_bytes(a.issue_type, b.issue_type); types != 0) return types < 0;
  if (const int urls = base::compare_bytes(a.normalized_url.value_or(""), b.normalized_url.value_or(""));
      urls != 0) {
    return urls < 0;
  }
  return base::compare_bytes(a.id, b.id) < 0;
}

bool compare_issue_list_rows(std::string_view sort_key, bool ascending, const IssueRecord& a,
                             const IssueRecord& b) {
  return compare_issue_list_rows(sort_key, ascending, issue_sort_key(a), issue_sort_key(b));
}

Result<IssueListPage> query_issue_list(storage::Executor& db, const IssueListQuery& query) {
  IssueListPage page;
  page.limit = !query.limit ? 25 : std::clamp<std::int64_t>(*query.limit, 1, 1000);
  page.offset = query.offset && *query.offset > 0 ? *query.offset : 0;
  const std::string sort_key = query.sort_by.value_or("priorityScore");
  const bool ascending = query.sort_direction && *query.sort_direction == "asc";
  const Filters filters = build_filters(query);

  auto count = db.fetch_one(
      "SELECT COUNT(*) AS n FROM issues i " + std::string(kIssuePageJoinSql) + filters.where, filters.values);
  if (!count) return count.take_error();
  auto total = count->i64("n");
  if (!total) return total.take_error();
  page.total = *total;

  auto ids = sorts_in_memory(sort_key)
                 ? memory_sorted_page(db, query, filters, sort_key, ascending, page.limit, page.offset)
                 : database_sorted_page(db, filters, sort_key, ascending, page.limit, page.offset);
  if (!ids) return ids.take_error();
  auto records = read_whole_rows(db, *ids);
  if (!records) return records.take_error();
  page.items = std::move(records).value();
  return page;
}

std::string serialize_issue_list_page(const IssueListPage& page) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("items");
  out.push_back('[');
  for (std::size_t k = 0; k < page.items.size(); ++k) {
    if (k > 0) out.push_back(',');
    serialize_issue_record(out, page.items[k]);
  }
  out.push_back(']');
  codecs::write_json_i64_field(object, "total", page.total);
  codecs::write_json_i64_field(object, "limit", page.limit);
  codecs::write_json_i64_field(object, "offset", page.offset);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::issues
