// Indexability rules for 2xx pages: pages kept out of the index, pages with a page-level nofollow
// (meta robots or X-Robots-Tag), and pages that redirect or declare a different canonical.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct IndexabilityRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> meta_robots;
  std::optional<std::string> x_robots_tag;
  std::int64_t indexable = 1;
  std::string indexability_status;
};

// The 2xx pages of the scan that are not indexable, carry "nofollow" somewhere in their robots
// texts or have the status "redirected" or "canonicalized", by normalized URL.
[[nodiscard]] Result<void> run_indexability_rules(storage::Executor& db, std::string_view scan_id,
                                                  Findings& findings);

// The checks of one row: noindex, nofollow and the status finding, each at most once, in order.
void check_indexability_row(const IndexabilityRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
