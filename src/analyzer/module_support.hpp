// What the rule modules share: reading a query's rows into the module's own row type, and the
// small text tests of the rules.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyzer/rule_pass.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "storage/db.hpp"
#include "storage/redirected_rows.hpp"

namespace veldcrawl::analyzer::detail {

// Reads columns of one row by name with the schema's types. A column that cannot be read as its
// type gives a default value and keeps the first such error (which names the column) for finish().
class RowReader {
 public:
  explicit RowReader(const storage::Row& row) : row_(row) {}

  std::string text(std::string_view column) { return take(row_.text(column), std::string()); }
  std::optional<std::string> opt_text(std::string_view column) {
    return take(row_.opt_text(column), std::optional<std::string>());
  }
  std::int64_t i64(std::string_view column) { return take(row_.i64(column), std::int64_t{0}); }
  std::optional<std::int64_t> opt_i64(std::string_view column) {
    return take(row_.opt_i64(column), std::optional<std::int64_t>());
  }
  double f64(std::string_view column) { return take(row_.f64(column), 0.0); }

  // The decoded value, or the first column error.
  template <typename T>
  Result<T> finish(T value) {
    if (error_) return std::move(*error_);
    return value;
  }

 private:
  template <typename T>
  T take(Result<T> result, T fallback) {
    if (result.ok()) return std::move(result).value();
    if (!error_) error_ = result.take_error();
    return fallback;
  }

  const storage::Row& row_;
  std::optional<Error> error_;
};

// Runs `sql` with the scan id as its one parameter and decodes every row with `decode`
// (RowReader& -> T), reading rows as they arrive so that only the decoded rows are held.
template <typename T, typename Decode>
Result<std::vector<T>> read_rows(storage::Executor& db, std::string_view sql, std::string_view scan_id,
                                 Decode&& decode) {
  std::vector<T> rows;
  const storage::Value params[] = {storage::Value(scan_id)};
  auto done = db.for_each_row(sql, params, [&](const storage::Row& row) -> Result<void> {
    RowReader reader(row);
    T decoded = decode(reader);
    auto checked = reader.finish(std::move(decoded));
    if (!checked.ok()) return checked.take_error();
    rows.push_back(std::move(checked).value());
    return base::ok();
  });
  if (!done.ok()) return done.take_error();
  return rows;
}

// True when the text is absent or empty after trimming Unicode white space.
[[nodiscard]] inline bool is_blank(const std::optional<std::string>& text) {
  return !text || base::trim_white_space(*text).empty();
}
[[nodiscard]] inline bool is_blank(std::string_view text) {
  return base::trim_white_space(text).empty();
}

// The rows grouped by the key `key_of` gives them (std::nullopt leaves a row out), groups in the
// order of their first row and rows within a group in input order; the keys are compared byte for
// byte. For the modules that report pages sharing a stored key.
template <typename RowType, typename KeyOf>
std::vector<std::vector<const RowType*>> group_rows_by_key(std::span<const RowType> rows, KeyOf&& key_of) {
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::vector<const RowType*>> groups;
  for (const RowType& row : rows) {
    const std::optional<std::string_view> key = key_of(row);
    if (!key) continue;
    const auto [it, inserted] = group_of.emplace(*key, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(&row);
  }
  return groups;
}

// VELDCRAWL_REDIRECTED_URL_ROW, the SQL test of a `urls` row whose URL redirected, comes from
// storage/redirected_rows.hpp, which the link counts share.

// The status a URL of the scan answered first, for the rules that judge a URL by what it answered
// when asked (a link to it, a canonical naming it), of the `urls` row aliased `alias` (a string
// literal): the first hop of its redirect chain when its fetch followed one, as its chain rows keep
// it (its row holds the answer the chain ended at, a 200 most often), otherwise its row's status.
#define VELDCRAWL_FIRST_ANSWER_STATUS_OF(alias)                                                    \
  "CASE WHEN " alias ".redirect_chain_length > 0 THEN COALESCE((SELECT first_hop.status_code "      \
  "FROM redirect_chains first_hop WHERE first_hop.scan_id = " alias ".scan_id AND "                 \
  "first_hop.source_url_id = " alias ".id AND first_hop.hop_index = 0), " alias ".status_code) "    \
  "ELSE " alias ".status_code END"

// Where the canonical of the `urls` row aliased `alias` leads: the canonical as stored, or, when the
// crawl fetched that URL and followed its redirect, the URL the chain ended at. Only a canonical
// that names another URL is looked up (through the (scan, normalized URL) index).
#define VELDCRAWL_CANONICAL_TARGET_OF(alias)                                                       \
  "CASE WHEN " alias ".canonical IS NULL OR " alias ".canonical = " alias ".normalized_url THEN "   \
  alias ".canonical ELSE COALESCE((SELECT redirected.redirect_final_url FROM urls redirected "     \
  "WHERE redirected.scan_id = " alias ".scan_id AND redirected.normalized_url = " alias              \
  ".canonical AND redirected.redirect_chain_length > 0), " alias ".canonical) END"

// The most canonicals followed from one page before it is given up as having no end.
inline constexpr std::size_t kMaxCanonicalSteps = 10;

// A module's rows by normalized URL, built once per module run: the pages a canonical can lead
// through.
template <typename RowType>
using PagesByUrl = std::unordered_map<std::string_view, const RowType*>;

template <typename RowType>
PagesByUrl<RowType> pages_by_url(std::span<const RowType> rows) {
  PagesByUrl<RowType> pages;
  pages.reserve(rows.size());
  for (const RowType& row : rows) pages.emplace(row.normalized_url, &row);
  return pages;
}

// Where the canonicals from `page` end among the pages `in_group` takes: each page's
// `canonical_target` (its canonical, through the redirect the crawl followed from it) is followed
// from page to page through `pages`, until a page names itself or none, or names a URL that is
// none of the pages; the end is the last page of the group on that way (`page` itself when no other
// is on it). Null when the way goes round in a loop or is longer than kMaxCanonicalSteps.
template <typename RowType, typename InGroup>
const RowType* canonical_end_in_group(const RowType* page, const PagesByUrl<RowType>& pages, InGroup&& in_group) {
  std::array<const RowType*, kMaxCanonicalSteps + 1> seen{};
  std::size_t steps = 0;
  seen[0] = page;
  const RowType* at = page;
  const RowType* end = page;
  for (;;) {
    if (!at->canonical_target || *at->canonical_target == at->normalized_url) return end;
    const auto next = pages.find(*at->canonical_target);
    if (next == pages.end()) return end;
    const auto walked = seen.begin() + static_cast<std::ptrdiff_t>(steps) + 1;
    if (std::find(seen.begin(), walked, next->second) != walked) return nullptr;
    if (steps == kMaxCanonicalSteps) return nullptr;
    at = next->second;
    seen[++steps] = at;
    if (in_group(at)) end = at;
  }
}

// The twins of a group of pages that share a key. Each page's canonicals are followed to where they
// end (canonical_end_in_group): the pages that end at another page of the group are variants of it
// (the article with a tracking parameter, whose canonical names the article, or leads to it through
// a redirect or through other canonicals): they tell search engines that they are copies of that
// page, not second pages beside it, and are left out. The page they end at stays, once, with every
// page that ends at itself; pages whose canonicals go round in a loop (two that name each other) all
// stay. `pages` holds the rows the canonicals may lead through, the group's among them.
template <typename RowType>
std::vector<const RowType*> twins_in(const std::vector<const RowType*>& group, const PagesByUrl<RowType>& pages) {
  const bool any_named = std::any_of(group.begin(), group.end(), [](const RowType* row) {
    return row->canonical_target && *row->canonical_target != row->normalized_url;
  });
  if (!any_named) return group;
  const std::unordered_set<const RowType*> members(group.begin(), group.end());
  const auto in_group = [&](const RowType* row) { return members.contains(row); };
  std::vector<const RowType*> twins;
  for (const RowType* row : group) {
    const RowType* end = canonical_end_in_group(row, pages, in_group);
    if (end == nullptr || end == row) twins.push_back(row);
  }
  return twins;
}

// Appends the findings a module gathered to the pass's list, in their order.
inline void append_findings(Findings& findings, Findings&& found) {
  findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
}

// Runs `raise` (which hands a module's findings one by one to the sink it is given) and appends
// what it raised to `findings`: all of it, or nothing when it fails.
template <typename Raise>
Result<void> append_raised(Findings& findings, Raise&& raise) {
  Findings found;
  auto raised = raise([&](IssueFinding&& finding) { found.push_back(std::move(finding)); });
  if (!raised.ok()) return raised;
  append_findings(findings, std::move(found));
  return base::ok();
}

// Hands what `check` (a row check that appends to a list) raises for each row to `raise` as it
// goes, so that a module's findings are never all held at once.
template <typename RowType, typename Check>
void raise_row_by_row(std::span<const RowType> rows, Check&& check, FindingSink raise) {
  Findings one;
  for (const RowType& row : rows) {
    check(row, one);
    for (IssueFinding& finding : one) raise(std::move(finding));
    one.clear();
  }
}

}  // namespace veldcrawl::analyzer::detail
