// What the rule modules share: reading a query's rows into the module's own row type, and the
// small text tests of the rules.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyzer/rule_pass.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "storage/db.hpp"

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

// The SQL test of a `urls` row whose URL redirected: its fetch followed a chain, went round in a
// loop, or was answered with a 3xx that was not followed. Such a row holds the response the chain
// ended at (or the redirect's own body), which is the content of another URL: the findings of that
// content belong to the row of the URL that serves it, and the redirect is no page's twin.
#define VELDCRAWL_REDIRECTED_URL_ROW "(redirect_chain_length > 0 OR redirect_loop = 1 OR status_code BETWEEN 300 AND 399)"

// The status a URL of the scan answered first, for the rules that judge a URL by what it answered
// when asked (a link to it, a canonical naming it), of the `urls` row aliased `alias` (a string
// literal): the first hop of its redirect chain when its fetch followed one, as its chain rows keep
// it (its row holds the answer the chain ended at, a 200 most often), otherwise its row's status.
#define VELDCRAWL_FIRST_ANSWER_STATUS_OF(alias)                                                    \
  "CASE WHEN " alias ".redirect_chain_length > 0 THEN COALESCE((SELECT first_hop.status_code "      \
  "FROM redirect_chains first_hop WHERE first_hop.scan_id = " alias ".scan_id AND "                 \
  "first_hop.source_url_id = " alias ".id AND first_hop.hop_index = 0), " alias ".status_code) "    \
  "ELSE " alias ".status_code END"

// The twins of a group of pages that share a key: the group less each page whose canonical names
// another page of the group that names no other page of it. Such a page (the article with a
// tracking parameter, say) tells search engines that it is a copy of that page; it is no second
// page beside it. Two pages that name each other both stay.
template <typename RowType>
std::vector<const RowType*> twins_in(const std::vector<const RowType*>& group) {
  std::unordered_map<std::string_view, const RowType*> by_url;
  for (const RowType* row : group) by_url.emplace(row->normalized_url, row);
  const auto named_in_group = [&](const RowType& row) -> const RowType* {
    if (!row.canonical || *row.canonical == row.normalized_url) return nullptr;
    const auto it = by_url.find(*row.canonical);
    return it == by_url.end() ? nullptr : it->second;
  };
  std::vector<const RowType*> twins;
  for (const RowType* row : group) {
    const RowType* named = named_in_group(*row);
    if (named == nullptr || named_in_group(*named) != nullptr) twins.push_back(row);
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
