#include "base/orderings.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace veldcrawl::base {

int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    const int c = std::memcmp(a.data(), b.data(), common);  // memcmp compares unsigned bytes
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int page_template_position(std::string_view template_name) {
  static constexpr std::array<std::string_view, 6> kKnown = {"homepage", "category", "product",
                                                             "service",  "blog",     "article"};
  for (std::size_t i = 0; i < kKnown.size(); ++i) {
    if (template_name == kKnown[i]) return static_cast<int>(i);
  }
  return 6;
}

int compare_page_template_keys(std::int64_t issue_count_a, std::int64_t total_urls_a, std::string_view template_a,
                               std::int64_t issue_count_b, std::int64_t total_urls_b, std::string_view template_b) {
  if (issue_count_a != issue_count_b) return issue_count_a > issue_count_b ? -1 : 1;
  if (total_urls_a != total_urls_b) return total_urls_a > total_urls_b ? -1 : 1;
  const int pa = page_template_position(template_a);
  const int pb = page_template_position(template_b);
  if (pa != pb) return pa < pb ? -1 : 1;
  return compare_bytes(template_a, template_b);
}

namespace {

template <typename Pair>
bool query_pair_before(const Pair& a, const Pair& b) {
  const int by_name = compare_bytes(a.first, b.first);
  if (by_name != 0) return by_name < 0;
  return compare_bytes(a.second, b.second) < 0;
}

template <typename Pair>
void sort_pairs(std::span<Pair> pairs) {
  if (pairs.size() < 2) return;
  if (pairs.size() <= 20) {
    // Insertion sort: stable (an element moves only past strictly greater ones), no allocation.
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (!query_pair_before(pairs[i], pairs[i - 1])) continue;
      Pair moving = std::move(pairs[i]);
      std::size_t j = i;
      while (j > 0 && query_pair_before(moving, pairs[j - 1])) {
        pairs[j] = std::move(pairs[j - 1]);
        --j;
      }
      pairs[j] = std::move(moving);
    }
    return;
  }
  std::stable_sort(pairs.begin(), pairs.end(), query_pair_before<Pair>);
}

}  // namespace

void sort_query_pairs(std::vector<QueryPair>& pairs) { sort_pairs(std::span<QueryPair>(pairs)); }

void sort_query_pairs(std::span<QueryPairView> pairs) { sort_pairs(pairs); }

void sort_text_values(std::vector<std::string>& values) {
  if (values.size() < 2) return;
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return compare_bytes(a, b) < 0; });
}

}  // namespace veldcrawl::base
