#include "commands/issues/issue_list.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "analyzer/page_templates.hpp"
#include "base/optional_text.hpp"
#include "base/orderings.hpp"
#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "codecs/json_reader.hpp"
#include "commands/issues/issue_status.hpp"
#include "commands/issues/issue_type_titles.hpp"
#include "commands/results/cursor_text.hpp"
#include "commands/results/id_index.hpp"
#include "commands/results/kept_copies.hpp"
#include "commands/results/scan_stamp.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/page_reading.hpp"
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

using results::KeptCopies;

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

// The WHERE clause and its values, the same for the count and the rows; it reads the issues alone.
struct Filters {
  std::string where{};
  std::vector<Value> values{};
  bool status = false;
};

// A search text in full lower case matches an issue when one of the issue's title, description,
// recommendation and type, or its page's normalized URL, lower-cased by SQLite, is LIKE "%" + the
// text + "%" with the text's "\", "%" and "_" escaped. SQLite folds the case of ASCII letters only,
// so a row matches when one of the five holds the text, ASCII letters in either case and every other
// character as it is. It also matches, with the case of every letter folded, when the title of the
// issue's type in either interface language holds the text (the types are found beforehand, as a
// JSON array), and when the percent-decoded form of the page's normalized URL does (the scan's pages
// found beforehand, as a JSON array of their ids).
constexpr std::string_view kIssueTextsLikeSql =
    "LOWER(i.title) LIKE ? ESCAPE '\\' OR LOWER(i.description) LIKE ? ESCAPE '\\' OR "
    "LOWER(i.recommendation) LIKE ? ESCAPE '\\' OR LOWER(i.issue_type) LIKE ? ESCAPE '\\'";
// The issue's type among those whose titles hold the text: tested first, as it is the cheapest and
// decides every issue of those types without the LIKE tests.
constexpr std::string_view kTitledTypeSql = "i.issue_type IN (SELECT value FROM json_each(?))";
// The scan's pages whose normalized URL matches, read from an index of the scan's URLs alone, and
// those whose decoded URL does.
constexpr std::string_view kMatchingPagesSql =
    "SELECT id FROM urls WHERE scan_id = ? AND LOWER(normalized_url) LIKE ? ESCAPE '\\' UNION ALL "
    "SELECT value FROM json_each(?)";

// The longest search text (as its LIKE pattern, in bytes) that the trigram index serves. A longer
// one is tested against every issue of the scan, so that a pattern past SQLite's limit on LIKE
// patterns is reported, as the test reports it, also when the index would have found no issue to
// test.
constexpr std::size_t kMaxIndexedPattern = 1000;
// The trigrams a lookup asks for at most: any of a text's trigrams find every row that holds the
// text, and more of them only narrow the rows the test then reads.
constexpr std::size_t kMaxLookupTrigrams = 16;

// The lookup of the issue trigram index that finds every issue whose texts may hold `lowered` (the
// search text in full lower case): its distinct trigrams (three characters each) as quoted FTS5
// strings, all required. None when the index cannot serve the text: fewer than three characters (no
// trigram), a NUL (which ends the text the LIKE test reads), or a byte that is not UTF-8 (the
// trigrams would not be the characters the test compares). The index folds the case of every
// letter where the test folds ASCII letters only, so the rows it finds include every row the test
// accepts; the test still decides each of them.
std::optional<std::string> issue_trigram_lookup(std::string_view lowered) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < lowered.size();) {
    const base::Utf8Step step = base::utf8_decode_at(lowered, pos);
    if (!step.valid || step.code_point == 0) return std::nullopt;
    starts.push_back(pos);
    pos += step.length;
  }
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(lowered.size());
  std::vector<std::string_view> trigrams;
  for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
    const std::string_view trigram = lowered.substr(starts[k], starts[k + 3] - starts[k]);
    if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) trigrams.push_back(trigram);
  }
  // A long text asks for trigrams spread over it, the first and the last among them.
  if (trigrams.size() > kMaxLookupTrigrams) {
    std::vector<std::string_view> spread;
    for (std::size_t k = 0; k < kMaxLookupTrigrams; ++k) {
      spread.push_back(trigrams[k * (trigrams.size() - 1) / (kMaxLookupTrigrams - 1)]);
    }
    trigrams = std::move(spread);
  }
  std::string lookup;
  for (const std::string_view trigram : trigrams) {
    if (!lookup.empty()) lookup.push_back(' ');
    lookup.push_back('"');
    for (const char c : trigram) {
      if (c == '"') lookup.push_back('"');
      lookup.push_back(c);
    }
    lookup.push_back('"');
  }
  return lookup;
}

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The issue types whose title in English or in Russian, with the case of every letter folded,
// holds `lowered`, as a JSON array. The titles are few, and folded once.
std::string types_titled_with(std::string_view lowered) {
  struct Folded {
    std::string_view issue_type;
    std::string english;
    std::string russian;
  };
  static const auto* folded = [] {
    auto* all = new std::vector<Folded>();
    for (const IssueTypeTitles& titles : issue_type_titles()) {
      all->push_back({titles.issue_type, base::to_lower_full(titles.english), base::to_lower_full(titles.russian)});
    }
    return all;
  }();
  std::string json = "[";
  for (const Folded& titles : *folded) {
    if (titles.english.find(lowered) == std::string::npos && titles.russian.find(lowered) == std::string::npos)
      continue;
    if (json.size() > 1) json.push_back(',');
    append_json_string(json, titles.issue_type);
  }
  json.push_back(']');
  return json;
}

// A search that is on: its text in full lower case, its LIKE pattern, the issue types whose titles
// hold it, the scan's pages whose decoded URL holds it (read by `find_decoded_pages`) and, where the
// index serves its text, the lookup.
struct SearchPlan {
  std::string lowered{};
  std::string pattern{};
  std::string types_json{};
  std::string pages_json = "[]";
  std::optional<std::string> lookup{};
};

// The scan's pages whose normalized URL holds a percent-escape and whose percent-decoded URL, when
// it is UTF-8, holds the search text with the case of every letter folded: "/docs/%E3%81%AF" is
// found by "は", "/%D0%9F%D1%80%D0%B0" by "пра". The pages without an escape are read by the
// index's first column and never decoded.
Result<void> find_decoded_pages(storage::Executor& db, const std::string& scan_id, SearchPlan& plan) {
  std::string json = "[";
  const Value params[] = {Value(scan_id)};
  auto read = storage::for_each_row(
      db, "SELECT id, normalized_url FROM urls WHERE scan_id = ? AND instr(normalized_url, '%') > 0", params,
      [&](const storage::RowCursor& row) -> Result<void> {
        auto url = row.text(1);
        if (!url) return url.take_error();
        const std::string decoded = base::percent_decode(*url);
        if (decoded == *url || !base::is_valid_utf8(decoded)) return base::ok();
        if (base::to_lower_full(decoded).find(plan.lowered) == std::string::npos) return base::ok();
        auto id = row.text(0);
        if (!id) return id.take_error();
        if (json.size() > 1) json.push_back(',');
        append_json_string(json, *id);
        return base::ok();
      });
  if (!read) return read.take_error();
  json.push_back(']');
  plan.pages_json = std::move(json);
  return base::ok();
}

std::optional<SearchPlan> plan_search(const IssueListQuery& query) {
  if (!query.search) return std::nullopt;
  // "%" and "_" of the search match themselves, not any text. A text longer than every search
  // looks for is cut where the others cut it.
  const std::string_view text = base::bounded_search_text(*query.search);
  const std::string lowered = base::to_lower_full(text);
  if (lowered.empty()) return std::nullopt;
  SearchPlan plan;
  plan.lowered = lowered;
  plan.pattern = results::build_search_like_patterns(text)[0];
  plan.types_json = types_titled_with(lowered);
  if (plan.pattern.size() <= kMaxIndexedPattern) plan.lookup = issue_trigram_lookup(lowered);
  return plan;
}

// The five tests of a search, the page's URL through the scan's matching pages (by the page id,
// without the page join), after the type's titles.
std::string search_test_sql() {
  return "(" + std::string(kTitledTypeSql) + " OR i.url_id IN (" + std::string(kMatchingPagesSql) + ") OR " +
         std::string(kIssueTextsLikeSql) + ")";
}

void append_search_test_values(std::vector<Value>& values, const std::string& scan_id,
                               const SearchPlan& search) {
  values.emplace_back(search.types_json);
  values.emplace_back(scan_id);
  values.emplace_back(search.pattern);
  values.emplace_back(search.pages_json);
  for (int k = 0; k < 4; ++k) values.emplace_back(search.pattern);
}

// The main database's file, under which what is read from it is kept; empty for a database in
// memory, whose rows are then never kept.
Result<std::string> database_file(storage::Executor& db) {
  auto row = db.fetch_one(
      "SELECT COALESCE((SELECT file FROM pragma_database_list WHERE name = 'main'), '') AS file");
  if (!row) return row.take_error();
  return row->text("file");
}

// What one list's kept copies are kept under: the database file and the scan's rows stamp.
struct KeepBasis {
  std::string database{};
  results::ScanRowsStamp stamp{};
};

// The basis of one list, read once, when the first of its keeps asks for it and so before any row
// that one keeps; none for a database in memory.
class ListKeepBasis {
 public:
  ListKeepBasis(storage::Executor& db, const std::string& scan_id) : db_(db), scan_id_(scan_id) {}

  Result<const KeepBasis*> get() {
    if (!read_) {
      auto database = database_file(db_);
      if (!database) return database.take_error();
      if (!database->empty()) {
        auto stamp = results::read_scan_rows_stamp(db_, scan_id_, true);
        if (!stamp) return stamp.take_error();
        basis_ = KeepBasis{std::move(database).value(), std::move(stamp).value()};
      }
      read_ = true;
    }
    return basis_ ? &*basis_ : nullptr;
  }

 private:
  storage::Executor& db_;
  const std::string& scan_id_;
  bool read_ = false;
  std::optional<KeepBasis> basis_{};
};

// The issues of a scan that a search the index cannot serve finds, read with the five tests once:
// their row numbers as a JSON array, which the count and the page read through json_each. Rows
// deleted since are not found by their numbers, and a new row takes a number past the last.
struct MatchingRows {
  std::string rowids_json{};
};

// Kept under the database file, the scan, the pattern and the scan's rows stamp, which changes when
// an issue is written or its texts, type or page change, and when a page is stored or changes its
// address.
struct MatchingRowsKey {
  std::string database{};
  std::string scan_id{};
  std::string pattern{};
  results::ScanRowsStamp stamp{};
  friend bool operator==(const MatchingRowsKey&, const MatchingRowsKey&) = default;
};

// A few searches of a scan, typed one after another, at most about 8 bytes per issue each.
KeptCopies<MatchingRowsKey, MatchingRows>& kept_matching_rows() {
  static auto* kept = new KeptCopies<MatchingRowsKey, MatchingRows>(4);
  return *kept;
}

Result<std::shared_ptr<const MatchingRows>> matching_rows(storage::Executor& db, const std::string& scan_id,
                                                          const SearchPlan& search, ListKeepBasis& keep) {
  auto basis = keep.get();
  if (!basis) return basis.take_error();
  std::optional<MatchingRowsKey> key;
  if (*basis != nullptr) {
    key = MatchingRowsKey{(*basis)->database, scan_id, search.pattern, (*basis)->stamp};
    if (auto found = kept_matching_rows().find(*key)) return found;
  }
  std::vector<Value> values = {Value(scan_id)};
  append_search_test_values(values, scan_id, search);
  MatchingRows rows;
  rows.rowids_json = "[";
  // In row-number order, read through the scan's index of row numbers: another index of the scan
  // (the kept list order's) would fetch the rows all over the table.
  auto read = storage::for_each_row(
      db, "SELECT i.rowid FROM issues i WHERE i.scan_id = ? AND " + search_test_sql() + " ORDER BY i.rowid",
      values, [&](const storage::RowCursor& row) -> Result<void> {
        auto rowid = row.i64(0);
        if (!rowid) return rowid.take_error();
        if (rows.rowids_json.size() > 1) rows.rowids_json.push_back(',');
        rows.rowids_json += std::to_string(*rowid);
        return base::ok();
      });
  if (!read) return read.take_error();
  rows.rowids_json.push_back(']');
  auto shared = std::make_shared<const MatchingRows>(std::move(rows));
  if (key) kept_matching_rows().store(std::move(*key), shared);
  return shared;
}

// The search's block of the WHERE clause. Where the index serves the text, the issues it finds and
// those on the matching pages are the only ones tested; otherwise the issues that the five tests
// found (`matches`) are the rows.
void append_search_filter(Filters& filters, const IssueListQuery& query, const SearchPlan& search,
                          const MatchingRows* matches) {
  if (!search.lookup) {
    filters.where += " AND i.rowid IN (SELECT value FROM json_each(?))";
    filters.values.emplace_back(matches->rowids_json);
    return;
  }
  // The index holds the issues of every scan; the scan's issues lie between its first and last
  // rowid, and the index is read only in that range. An issue the index does not hold yet (written
  // or changed since the last fill) is read and tested like one it found; the old texts the index
  // may still hold for it until then only find a row the test decides, or none.
  filters.where +=
      " AND i.rowid IN (WITH scan_rows(first, last) AS (SELECT (SELECT MIN(rowid) FROM issues WHERE "
      "scan_id = ?), (SELECT MAX(rowid) FROM issues WHERE scan_id = ?)) "
      "SELECT rowid FROM issue_search_index WHERE issue_search_index MATCH ? AND rowid BETWEEN "
      "(SELECT first FROM scan_rows) AND (SELECT last FROM scan_rows) "
      "UNION SELECT issue_rowid FROM issue_search_pending WHERE issue_rowid BETWEEN "
      "(SELECT first FROM scan_rows) AND (SELECT last FROM scan_rows) "
      "UNION SELECT rowid FROM issues WHERE scan_id = ? AND url_id IN (" +
      std::string(kMatchingPagesSql) +
      ") UNION SELECT rowid FROM issues WHERE scan_id = ? AND issue_type IN (SELECT value FROM json_each(?)))";
  for (int k = 0; k < 2; ++k) filters.values.emplace_back(query.scan_id);
  filters.values.emplace_back(*search.lookup);
  for (int k = 0; k < 2; ++k) filters.values.emplace_back(query.scan_id);
  filters.values.emplace_back(search.pattern);
  filters.values.emplace_back(search.pages_json);
  filters.values.emplace_back(query.scan_id);
  filters.values.emplace_back(search.types_json);
  filters.where += " AND " + search_test_sql();
  append_search_test_values(filters.values, query.scan_id, search);
}

// `matches` holds the issues the search found where the index cannot serve it.
Filters build_filters(const IssueListQuery& query, const std::optional<SearchPlan>& search,
                      const MatchingRows* matches) {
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
  if (search) append_search_filter(filters, query, *search, matches);
  return filters;
}

// The page facts the memory sort needs, classified once per page. `url_rank` orders the pages'
// normalized URLs bytewise, equal URLs equal, the empty URL (as a missing page reads) 0.
struct PageFacts {
  std::string normalized_url{};
  std::string_view page_template{};
  std::int64_t weight = 1;
  std::uint32_t url_rank = 0;
};

// One matching issue's sort values: numbers that order as the texts and values
// `compare_issue_list_rows` compares, so that the sort of many rows compares integers, and the row
// number in place of the id, which the index the keys are read from does not hold: rows equal in
// everything else are put in id order only where a page is cut from them.
struct KeyRow {
  std::int64_t rowid = 0;
  // The sort key's own value as a signed order: priority score, template rank, label level or
  // indexability rank.
  std::int64_t primary = 0;
  std::uint32_t severity_rank = 0;
  std::uint32_t type_rank = 0;
  std::uint32_t url_rank = 0;
};

[[maybe_unused]] bool compare_issue_list_rows(std::string_view /*sort_key*/, bool ascending, const KeyRow& a,
                                              const KeyRow& b) {
  if (a.primary != b.primary) return ascending ? a.primary < b.primary : a.primary > b.primary;
  if (a.severity_rank != b.severity_rank) return a.severity_rank < b.severity_rank;
  if (a.type_rank != b.type_rank) return a.type_rank < b.type_rank;
  if (a.url_rank != b.url_rank) return a.url_rank < b.url_rank;
  return a.rowid < b.rowid;
}

bool same_keys(const KeyRow& a, const KeyRow& b) {
  return a.primary == b.primary && a.severity_rank == b.severity_rank && a.type_rank == b.type_rank &&
         a.url_rank == b.url_rank;
}

// Numbers for the distinct texts of a pass, in the order met, and their bytewise ranks.
class TextNumbers {
 public:
  std::uint32_t number(std::string_view text) {
    if (last_ < texts_.size() && texts_[last_] == text) return static_cast<std::uint32_t>(last_);
    auto [found, added] = numbers_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.emplace_back(text);
    last_ = found->second;
    return found->second;
  }
  [[nodiscard]] std::string_view text(std::uint32_t number) const { return texts_[number]; }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }
  // The rank of each number's text among all texts met.
  [[nodiscard]] std::vector<std::uint32_t> ranks() const {
    std::vector<std::uint32_t> order(texts_.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return base::compare_bytes(texts_[a], texts_[b]) < 0;
    });
    std::vector<std::uint32_t> rank(texts_.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
    return rank;
  }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::size_t last_ = 0;
};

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
  std::vector<std::uint32_t> order(scan.pages.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return base::compare_bytes(scan.pages[a].normalized_url, scan.pages[b].normalized_url) < 0;
  });
  std::uint32_t rank = 0;
  const std::string* previous = nullptr;
  for (const std::uint32_t k : order) {
    PageFacts& page = scan.pages[k];
    if (page.normalized_url.empty()) continue;
    if (previous == nullptr || *previous != page.normalized_url) ++rank;
    page.url_rank = rank;
    previous = &page.normalized_url;
  }
  return scan;
}

// Every match's keys in memory order, rows equal but for the id in row-number order.
Result<std::vector<KeyRow>> memory_sorted_keys(storage::Executor& db, const ScanPages& pages,
                                               const Filters& filters, std::string_view sort_key,
                                               bool ascending) {
  const bool by_indexability = sort_key == "indexabilityStatus";
  std::string sql = "SELECT i.rowid, i.severity, i.issue_type, i.url_id IS NULL, COALESCE(i.url_id, '')";
  if (by_indexability) {
    sql += ", " + std::string(kTargetIndexabilitySql) + " IS NULL, COALESCE(" +
           std::string(kTargetIndexabilitySql) + ", ''), COALESCE(i.evidence_json, '{}')";
  }
  sql += " FROM issues i";
  if (by_indexability) sql += " " + std::string(kIssuePageJoinSql);
  sql += filters.where;

  // The first pass keeps each row's numbers for its type, severity and page; the second turns
  // them into ranks once every text is known.
  struct Read {
    std::uint32_t type = 0;
    std::uint32_t severity = 0;
    const PageFacts* page = nullptr;
    int indexability_rank = 5;
  };
  TextNumbers types, severities;
  std::vector<Read> read_rows;
  std::vector<KeyRow> rows;
  auto read =
      storage::for_each_row(db, sql, filters.values, [&](const storage::RowCursor& row) -> Result<void> {
        auto rowid = row.i64(0);
        auto severity = row.text_view(1);
        auto type = row.text_view(2);
        auto no_page = row.i64(3);
        auto url_id = row.text_view(4);
        if (!rowid) return rowid.take_error();
        if (!severity) return severity.take_error();
        if (!type) return type.take_error();
        if (!no_page) return no_page.take_error();
        if (!url_id) return url_id.take_error();
        Read facts;
        facts.severity = severities.number(*severity);
        facts.type = types.number(*type);
        if (*no_page == 0) {
          if (auto page = pages.by_id.find(*url_id)) facts.page = &pages.pages[*page];
        }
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
          facts.indexability_rank = indexability_status_rank(issue_indexability_status(probe));
        }
        KeyRow key;
        key.rowid = *rowid;
        rows.push_back(key);
        read_rows.push_back(facts);
        return base::ok();
      });
  if (!read) return read.take_error();

  const std::vector<std::uint32_t> type_ranks = types.ranks();
  std::vector<std::int64_t> points(severities.size());
  std::vector<std::uint32_t> severity_ranks(points.size());
  for (std::uint32_t k = 0; k < points.size(); ++k) {
    points[k] = severity_points(severities.text(k));
    severity_ranks[k] = static_cast<std::uint32_t>(severity_rank(severities.text(k)));
  }
  // Template names rank bytewise among those of the scan's pages and "other".
  std::vector<std::string_view> templates = {"other"};
  if (sort_key == "pageTemplate") {
    for (const PageFacts& page : pages.pages) templates.push_back(page.page_template);
    std::sort(templates.begin(), templates.end(),
              [](std::string_view a, std::string_view b) { return base::compare_bytes(a, b) < 0; });
    templates.erase(std::unique(templates.begin(), templates.end()), templates.end());
  }
  const auto template_rank = [&](std::string_view name) {
    return static_cast<std::int64_t>(std::lower_bound(templates.begin(), templates.end(), name,
                                                      [](std::string_view a, std::string_view b) {
                                                        return base::compare_bytes(a, b) < 0;
                                                      }) -
                                     templates.begin());
  };
  const std::int64_t other_rank = template_rank("other");
  // The key's text is read once, not for every row.
  enum class Primary { score, page_template, label, indexability, none };
  const Primary primary = sort_key == "priority" || sort_key == "priorityScore" ? Primary::score
                          : sort_key == "pageTemplate"                          ? Primary::page_template
                          : sort_key == "priorityLabel"                         ? Primary::label
                          : by_indexability                                     ? Primary::indexability
                                                                                : Primary::none;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Read& facts = read_rows[k];
    KeyRow& key = rows[k];
    key.severity_rank = severity_ranks[facts.severity];
    key.type_rank = type_ranks[facts.type];
    key.url_rank = facts.page != nullptr ? facts.page->url_rank : 0;
    const std::int64_t score = points[facts.severity] + 5 * (facts.page != nullptr ? facts.page->weight : 1);
    switch (primary) {
      case Primary::score:
        key.primary = score;
        break;
      case Primary::page_template:
        key.primary = facts.page != nullptr ? template_rank(facts.page->page_template) : other_rank;
        break;
      case Primary::label:
        key.primary = label_level(analyzer::priority_label(score));
        break;
      case Primary::indexability:
        key.primary = facts.indexability_rank;
        break;
      case Primary::none:
        break;
    }
  }
  base::sort_issue_list_rows(rows, sort_key, ascending);
  return rows;
}

// The sorted keys of the last few memory-sorted lists, kept under the database file and the scan's
// rows stamp. A list filtered by triage status is never kept: a status change leaves the stamp as it
// is.
struct SortedKeysKey {
  std::string database{};
  results::ScanRowsStamp stamp{};
  IssueListQuery shape{};
  friend bool operator==(const SortedKeysKey&, const SortedKeysKey&) = default;
};

KeptCopies<SortedKeysKey, std::vector<KeyRow>>& kept_sorted_keys() {
  static auto* kept = new KeptCopies<SortedKeysKey, std::vector<KeyRow>>(3);
  return *kept;
}

// The pages of the last few scans listed, kept under the page part of the scan's stamp: an analysis
// replaces issues only, so the list after it classifies no page again.
struct ScanPagesKey {
  std::string database{};
  std::string scan_id{};
  results::ScanRowsStamp stamp{};
  friend bool operator==(const ScanPagesKey&, const ScanPagesKey&) = default;
};

KeptCopies<ScanPagesKey, ScanPages>& kept_scan_pages() {
  static auto* kept = new KeptCopies<ScanPagesKey, ScanPages>(2);
  return *kept;
}

// The scan's pages, from the kept copy when the list's key is given and matches.
Result<std::shared_ptr<const ScanPages>> scan_pages(storage::Executor& db, const std::string& scan_id,
                                                    const SortedKeysKey* list) {
  std::optional<ScanPagesKey> key;
  if (list != nullptr) {
    key = ScanPagesKey{list->database, scan_id, results::page_rows_part(list->stamp)};
    if (auto found = kept_scan_pages().find(*key)) return found;
  }
  auto pages = read_scan_pages(db, scan_id);
  if (!pages) return pages.take_error();
  auto shared = std::make_shared<const ScanPages>(std::move(pages).value());
  if (key) kept_scan_pages().store(std::move(*key), shared);
  return shared;
}

// The ids of the rows [first, last) of `rows`, each run of rows equal but for the id in id order;
// a row gone since its keys were read is left out.
Result<std::vector<std::string>> cut_page(storage::Executor& db, const std::string& scan_id,
                                          const std::vector<KeyRow>& rows, std::size_t first,
                                          std::size_t last) {
  if (first >= last) return std::vector<std::string>();
  std::size_t from = first, to = last;
  while (from > 0 && same_keys(rows[from - 1], rows[from])) --from;
  while (to < rows.size() && same_keys(rows[to - 1], rows[to])) ++to;
  std::unordered_map<std::int64_t, std::string> ids;
  constexpr std::size_t kChunk = 500;
  for (std::size_t start = from; start < to; start += kChunk) {
    const std::size_t end = std::min(to, start + kChunk);
    std::string sql = "SELECT rowid, id FROM issues WHERE scan_id = ? AND rowid IN (";
    std::vector<Value> values = {Value(scan_id)};
    for (std::size_t k = start; k < end; ++k) {
      sql += k == start ? "?" : ", ?";
      values.emplace_back(rows[k].rowid);
    }
    sql += ")";
    auto read = storage::for_each_row(db, sql, values, [&](const storage::RowCursor& row) -> Result<void> {
      auto rowid = row.i64(0);
      if (!rowid) return rowid.take_error();
      auto id = row.text(1);
      if (!id) return id.take_error();
      ids.emplace(*rowid, std::move(id).value());
      return base::ok();
    });
    if (!read) return read.take_error();
  }
  // Each run in id order, its gone rows after the rest.
  std::vector<std::optional<std::string>> ordered;
  ordered.reserve(to - from);
  for (std::size_t run = from; run < to;) {
    std::size_t end = run + 1;
    while (end < to && same_keys(rows[run], rows[end])) ++end;
    std::vector<std::string> found;
    for (std::size_t k = run; k < end; ++k) {
      if (auto id = ids.find(rows[k].rowid); id != ids.end()) found.push_back(std::move(id->second));
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return base::compare_bytes(a, b) < 0; });
    for (std::string& id : found) ordered.emplace_back(std::move(id));
    ordered.resize(ordered.size() + (end - run - found.size()));
    run = end;
  }
  std::vector<std::string> page;
  for (std::size_t k = first - from; k < last - from; ++k) {
    if (ordered[k]) page.push_back(std::move(*ordered[k]));
  }
  return page;
}

// The ids of the page in memory order.
Result<std::vector<std::string>> memory_sorted_page(storage::Executor& db, const IssueListQuery& query,
                                                    const Filters& filters, std::string_view sort_key,
                                                    bool ascending, std::int64_t limit, std::int64_t offset,
                                                    ListKeepBasis& keep) {
  std::shared_ptr<const std::vector<KeyRow>> sorted;
  std::optional<SortedKeysKey> key;
  const KeepBasis* basis = nullptr;
  if (!filters.status) {
    auto read = keep.get();
    if (!read) return read.take_error();
    basis = *read;
  }
  if (basis != nullptr) {
    // What the order reads beyond the stamp's rows: the filters, the key and the direction.
    IssueListQuery shape = query;
    shape.limit.reset();
    shape.offset.reset();
    shape.issue_status.reset();
    shape.sort_by = std::string(sort_key);
    shape.sort_direction = ascending ? "asc" : "desc";
    key = SortedKeysKey{basis->database, basis->stamp, std::move(shape)};
    sorted = kept_sorted_keys().find(*key);
  }
  if (!sorted) {
    auto pages = scan_pages(db, query.scan_id, key ? &*key : nullptr);
    if (!pages) return pages.take_error();
    auto keys = memory_sorted_keys(db, **pages, filters, sort_key, ascending);
    if (!keys) return keys.take_error();
    sorted = std::make_shared<const std::vector<KeyRow>>(std::move(keys).value());
    if (key) kept_sorted_keys().store(std::move(*key), sorted);
  }
  const auto count = static_cast<std::int64_t>(sorted->size());
  const std::int64_t first = std::min(count, offset);
  const std::int64_t last = std::min(count, first + limit);
  return cut_page(db, query.scan_id, *sorted, static_cast<std::size_t>(first),
                  static_cast<std::size_t>(last));
}

// Whether every issue of the scan carries its kept position (a seek on the position's index).
Result<bool> list_ranks_kept(storage::Executor& db, const std::string& scan_id) {
  auto row = db.fetch_one("SELECT EXISTS (SELECT 1 FROM issues WHERE scan_id = ? AND list_rank IS NULL) AS missing",
                          {Value(scan_id)});
  if (!row) return row.take_error();
  auto missing = row->i64("missing");
  if (!missing) return missing.take_error();
  return *missing == 0;
}

// The default order from the kept positions: the matching rows in their index's order, the page
// cut by the database.
Result<std::vector<std::string>> kept_order_page(storage::Executor& db, const Filters& filters, std::int64_t limit,
                                                 std::int64_t offset) {
  std::string sql =
      "SELECT i.id FROM issues i" + filters.where + " ORDER BY i.list_rank ASC LIMIT ? OFFSET ?";
  std::vector<Value> values = filters.values;
  values.emplace_back(limit);
  values.emplace_back(offset);
  auto rows = db.fetch_all(sql, values);
  if (!rows) return rows.take_error();
  return storage::column_texts(*rows, "id");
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
  // An empty list of a scan that was not analysed says that, not that the scan found nothing.
  auto analysed = db.fetch_optional("SELECT " VELDCRAWL_SCAN_ANALYSED " AS analysed FROM scans WHERE id = ?",
                                    {storage::Value(query.scan_id)});
  if (!analysed) return analysed.take_error();
  if (*analysed) {
    auto flag = (*analysed)->i64("analysed");
    if (!flag) return flag.take_error();
    page.scan_analysed = *flag == 1;
  }
  const std::string sort_key = query.sort_by.value_or("priorityScore");
  const bool ascending = query.sort_direction && *query.sort_direction == "asc";
  // A search the index cannot serve tests every issue of the scan once, for the count and the page
  // alike, and what it found is kept for the calls after it.
  std::optional<SearchPlan> search = plan_search(query);
  if (search) {
    if (auto found = find_decoded_pages(db, query.scan_id, *search); !found) return found.take_error();
  }
  ListKeepBasis keep(db, query.scan_id);
  std::shared_ptr<const MatchingRows> matches;
  if (search && !search->lookup) {
    auto found = matching_rows(db, query.scan_id, *search, keep);
    if (!found) return found.take_error();
    matches = std::move(found).value();
  }
  const Filters filters = build_filters(query, search, matches.get());

  // The page join matches at most one page per issue (the page id is unique) and the filters read
  // the issues alone, so the count is read without it (from an issue index alone when no search
  // asks for the texts).
  auto count = db.fetch_one("SELECT COUNT(*) AS n FROM issues i" + filters.where, filters.values);
  if (!count) return count.take_error();
  auto total = count->i64("n");
  if (!total) return total.take_error();
  page.total = *total;

  bool kept_order = false;
  if ((sort_key == "priorityScore" || sort_key == "priority") && !ascending) {
    auto kept = list_ranks_kept(db, query.scan_id);
    if (!kept) return kept.take_error();
    kept_order = *kept;
  }
  auto ids = kept_order ? kept_order_page(db, filters, page.limit, page.offset)
             : sorts_in_memory(sort_key)
                 ? memory_sorted_page(db, query, filters, sort_key, ascending, page.limit, page.offset, keep)
                 : database_sorted_page(db, filters, sort_key, ascending, page.limit, page.offset);
  if (!ids) return ids.take_error();
  auto records = read_whole_rows(db, *ids);
  if (!records) return records.take_error();
  page.items = std::move(records).value();
  return page;
}

std::int64_t list_priority_key(std::int64_t priority_score, std::string_view severity) {
  return priority_score * 4 + (3 - severity_rank(severity));
}

Result<void> keep_list_ranks(storage::DatabasePool& pool, std::string_view scan_id) {
  const Value params[] = {Value(scan_id)};
  // Each page's template weight and URL; an issue without a page of the scan is valued as on
  // "other", its URL as "".
  auto scan_pages = read_scan_pages(pool, scan_id);
  if (!scan_pages) return scan_pages.take_error();
  const std::vector<PageFacts>& pages = scan_pages->pages;
  const results::IdIndex& page_by_id = scan_pages->by_id;
  PageFacts no_page;
  no_page.page_template = "other";
  no_page.weight = analyzer::page_template_weight("other");

  // Every issue's sort values; the types as numbers of the texts met.
  struct Ranked {
    std::int64_t rowid = 0;
    std::int64_t key = 0;
    std::uint32_t type = 0;
    const PageFacts* page = nullptr;
    std::string id{};
    std::optional<std::int64_t> stored{};
  };
  std::vector<Ranked> issues;
  TextNumbers types;
  std::unordered_map<std::string, std::int64_t> points;
  auto read_issues = storage::for_each_row(
      pool, "SELECT rowid, id, severity, issue_type, url_id IS NULL, COALESCE(url_id, ''), list_rank IS NULL, "
           "COALESCE(list_rank, 0) FROM issues WHERE scan_id = ?",
      params, [&](const storage::RowCursor& row) -> Result<void> {
        auto rowid = row.i64(0);
        auto id = row.text(1);
        auto severity = row.text_view(2);
        auto type = row.text_view(3);
        auto without_page = row.i64(4);
        auto url_id = row.text_view(5);
        auto unranked = row.i64(6);
        auto stored = row.i64(7);
        if (!rowid) return rowid.take_error();
        if (!id) return id.take_error();
        if (!severity) return severity.take_error();
        if (!type) return type.take_error();
        if (!without_page) return without_page.take_error();
        if (!url_id) return url_id.take_error();
        if (!unranked) return unranked.take_error();
        if (!stored) return stored.take_error();
        auto known = points.find(std::string(*severity));
        if (known == points.end()) known = points.emplace(std::string(*severity), severity_points(*severity)).first;
        const PageFacts* page = &no_page;
        if (*without_page == 0) {
          if (auto found = page_by_id.find(*url_id)) page = &pages[*found];
        }
        Ranked ranked;
        ranked.rowid = *rowid;
        ranked.key = list_priority_key(known->second + 5 * page->weight, *severity);
        ranked.type = types.number(*type);
        ranked.page = page;
        ranked.id = std::move(id).value();
        if (*unranked == 0) ranked.stored = *stored;
        issues.push_back(std::move(ranked));
        return base::ok();
      });
  if (!read_issues) return read_issues.take_error();

  // The list's order: the key descending, then type, page URL and id, each bytewise ascending.
  const std::vector<std::uint32_t> type_ranks = types.ranks();
  std::sort(issues.begin(), issues.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.key != b.key) return a.key > b.key;
    if (a.type != b.type) return type_ranks[a.type] < type_ranks[b.type];
    // The pages' URL ranks order as their URLs bytewise; "" (no page) ranks 0, before any URL.
    if (a.page->url_rank != b.page->url_rank) return a.page->url_rank < b.page->url_rank;
    return base::compare_bytes(a.id, b.id) < 0;
  });
  // Written in one transaction that gives way to other writers every few hundred rows, so a list
  // may read between two parts. Rows that held a position are written first, in order: two rows
  // that both held one keep their relative order (it reads only their own fields and pages, and a
  // change to those cleared the position), and the positions move only down past rows gone; the
  // rows without one come last, so that the list sorts in memory until the last is written. Each
  // row is written only where it still holds what was read: a trigger that cleared its position
  // meanwhile wins, and a row written anew since has none and is not here.
  auto tx = pool.begin();
  if (!tx) return tx.take_error();
  std::size_t written = 0;
  for (const bool held : {true, false}) {
    for (std::size_t position = 0; position < issues.size(); ++position) {
      const auto rank = static_cast<std::int64_t>(position);
      const Ranked& issue = issues[position];
      if (issue.stored.has_value() != held || issue.stored == rank) continue;
      auto updated =
          tx->execute("UPDATE issues SET list_rank = ? WHERE rowid = ? AND id = ? AND list_rank IS ?",
                      {Value(rank), Value(issue.rowid), Value(issue.id), held ? Value(*issue.stored) : Value()});
      if (!updated) return updated.take_error();
      if (++written % 500 == 0) {
        if (auto given = tx->give_way(); !given) return given;
      }
    }
  }
  return tx->commit();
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
  codecs::write_json_bool_field(object, "scanAnalysed", page.scan_analysed);
  object.close();
  return out;
}

}  // namespace veldcrawl::commands::issues
