// The fixed row orderings shared by the scan results, URL normalisation, the page parser, the
// resource views, internal linking and the issue list.
//
// Two comparison rules hold everywhere: integers compare as signed 64-bit values, and texts
// compare in byte order (the UTF-8 bytes as unsigned values, a proper prefix first; no case
// folding, no locale). Every sort is stable, so elements that compare equal keep the order in
// which the caller built the list, and a list of 0 or 1 elements is left untouched.
//
// The record sorts are templates over the caller's record types, which these helpers read by
// member name only:
//   segment order        `issue_count`, `total_urls` (signed 64-bit), `segment` (text)
//   page-template order  `issue_count`, `total_urls`, `template_name` (text)
//   URL detail items     `dom_order` (signed 64-bit)
//   donor order          `score` (signed 64-bit), `url` (text)
// The issue list is ordered by the issue list's own `compare_issue_list_rows(sort_key,
// ascending, a, b)`, found next to the row type by argument-dependent lookup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldcrawl::base {

// The order of two texts: negative, zero or positive, in byte order.
[[nodiscard]] int compare_bytes(std::string_view a, std::string_view b);

// The position of a page-template text: "homepage" 0, "category" 1, "product" 2, "service" 3,
// "blog" 4, "article" 5, and 6 for "other" and any other text.
[[nodiscard]] int page_template_position(std::string_view template_name);

// Page-template order as a comparison: negative when `a` goes first, zero when equal, positive
// when `b` goes first. Most issues first, then most URLs, then the template position, then the
// template text in byte order.
[[nodiscard]] int compare_page_template_keys(std::int64_t issue_count_a, std::int64_t total_urls_a,
                                             std::string_view template_a, std::int64_t issue_count_b,
                                             std::int64_t total_urls_b, std::string_view template_b);

// One decoded query pair: name and value.
using QueryPair = std::pair<std::string, std::string>;

// Orders decoded query pairs by name, then value, both in byte order; stable. Lists of up to 20
// pairs are ordered by insertion in place without allocating.
void sort_query_pairs(std::vector<QueryPair>& pairs);

// The same order over pairs of views into a query that needs no decoding.
using QueryPairView = std::pair<std::string_view, std::string_view>;
void sort_query_pairs(std::span<QueryPairView> pairs);

// Orders texts ascending in byte order; equal texts stay adjacent.
void sort_text_values(std::vector<std::string>& values);

namespace detail {

template <typename Row>
[[nodiscard]] bool segment_before(const Row& a, const Row& b) {
  const std::int64_t ia = a.issue_count, ib = b.issue_count;
  if (ia != ib) return ia > ib;
  const std::int64_t ta = a.total_urls, tb = b.total_urls;
  if (ta != tb) return ta > tb;
  return compare_bytes(a.segment, b.segment) < 0;
}

}  // namespace detail

// Segment order for the scan summary's segment entries: most issues first, then most URLs,
// then the label ascending in byte order.
template <typename Row>
void sort_summary_segments(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), detail::segment_before<Row>);
}

// Segment order for the rows of the URL segment list (the same keys as above).
template <typename Row>
void sort_url_segments(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), detail::segment_before<Row>);
}

// Page-template order of two page-template entries (see compare_page_template_keys).
template <typename Row>
[[nodiscard]] int compare_page_template_rows(const Row& a, const Row& b) {
  return compare_page_template_keys(a.issue_count, a.total_urls, a.template_name, b.issue_count, b.total_urls,
                                    b.template_name);
}

// Orders page-template entries with compare_page_template_rows.
template <typename Row>
void sort_page_template_rows(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return compare_page_template_rows(a, b) < 0; });
}

// Orders URL detail items by `dom_order` ascending; equal positions keep their insertion order.
template <typename Item>
void sort_url_detail_items(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const std::int64_t da = a.dom_order, db = b.dom_order;
    return da < db;
  });
}

// Donor order: highest score first, then the URL ascending in byte order.
template <typename Candidate>
void sort_donor_candidates(std::vector<Candidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const std::int64_t sa = a.score, sb = b.score;
    if (sa != sb) return sa > sb;
    return compare_bytes(a.url, b.url) < 0;
  });
}

// Issue-list order: `compare_issue_list_rows(sort_key, ascending, a, b)` taken as a strict
// less-than test; rows it never separates keep their input order.
template <typename Row>
void sort_issue_list_rows(std::vector<Row>& rows, std::string_view sort_key, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return static_cast<bool>(compare_issue_list_rows(sort_key, ascending, a, b));
  });
}

}  // namespace veldcrawl::base
