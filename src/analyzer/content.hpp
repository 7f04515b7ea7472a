// Content rules for indexable 2xx pages: thin or empty visible text, a low text-to-code ratio, a
// title equal to the H1, a long page without H2, and pages that share the hash of their text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct ContentRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::int64_t> status_code;
  std::int64_t indexable = 0;
  std::int64_t word_count = 0;
  double text_to_code_ratio = 0.0;
  std::optional<std::string> text_hash;
  std::optional<std::string> title;
  std::optional<std::string> h1;
  std::int64_t h2_count = 0;
  // Where the page's canonical leads: the canonical as the parser stored it (resolved against the
  // page's URL), or the URL the crawl's redirect from that URL ended at.
  std::optional<std::string> canonical_target;
};

[[nodiscard]] Result<void> run_content_rules(storage::Executor& db, std::string_view scan_id,
                                             Findings& findings);

// The per-page checks of one row: 0 to 4 findings (none for a page that is not eligible).
void check_content_row(const ContentRow& row, Findings& findings);

// The duplicate_content findings of all rows, group by group.
[[nodiscard]] Findings push_duplicate_content_issues(std::span<const ContentRow> rows);

// A ratio with exactly three digits after the decimal point, to the nearest thousandth.
[[nodiscard]] std::string ratio_text(double ratio);

}  // namespace veldcrawl::analyzer
