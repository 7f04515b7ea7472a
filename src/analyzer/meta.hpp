// Title, meta description and H1 rules: missing, too short or too long texts, repeated H1s, and
// pages that share the comparison key of their title, description or first H1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct MetaRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> title;
  std::int64_t title_length = 0;
  std::optional<std::string> meta_description;
  std::int64_t meta_description_length = 0;
  std::optional<std::string> h1;
  std::int64_t h1_count = 0;
  std::optional<std::string> title_key;
  std::optional<std::string> meta_description_key;
  std::optional<std::string> h1_key;
  // Where the page's canonical leads: the canonical as the parser stored it (resolved against the
  // page's URL), or the URL the crawl's redirect from that URL ended at.
  std::optional<std::string> canonical_target;
};

// Every page of the scan, whatever its status: the per-page checks in normalized-URL order, then
// duplicate titles, descriptions and H1s.
[[nodiscard]] Result<void> run_meta_rules(storage::Executor& db, std::string_view scan_id,
                                          Findings& findings);

// The per-page checks of one row: 0 to 3 findings.
void check_meta_row(const MetaRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
