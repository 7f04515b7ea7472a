// The 42 label/value lines the URL details show beside a page's elements: its stored response
// headers, indexability, robots and canonical state, sitemap, redirects, depths, content and
// heading metrics, social and structured-data summaries, viewport, accessibility counts, resource
// sizes, link counts, rendering, JavaScript errors, the fetch error and the creation time.
//
// Stored values are only formatted, in English: an absent text is "—", the parts of a composed
// value are joined with " · ", flags inside composed values are "yes"/"no".
#pragma once

#include <string>
#include <vector>

#include "commands/results/url_row.hpp"

namespace veldcrawl::commands::results {

struct UrlCheck {
  std::string label;
  std::string value;
  bool operator==(const UrlCheck&) const = default;
};

inline constexpr std::size_t kUrlCheckCount = 42;

// The 42 lines of a row, always the same labels in the same order.
[[nodiscard]] std::vector<UrlCheck> build_url_checks(const UrlTableRow& row);

}  // namespace veldcrawl::commands::results
