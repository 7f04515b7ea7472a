// Sitemap rules: listed URLs that are non-canonical, redirect or fail, and indexable pages near
// the start of the crawl that no sitemap lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct SitemapRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::int64_t> status_code;
  bool indexable = false;
  bool found_in_sitemap = false;
  bool canonical_is_different = false;
  std::int64_t redirect_chain_length = 0;
  std::int64_t depth = 0;
};

// Every URL row of the scan, by normalized URL.
[[nodiscard]] Result<void> run_sitemap_rules(storage::Executor& db, std::string_view scan_id,
                                             Findings& findings);

// The checks of one row: up to two findings for a listed URL, at most one for an unlisted one.
void check_sitemap_row(const SitemapRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
