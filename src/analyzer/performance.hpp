// Page-weight rules: 2xx pages whose resources exceed a byte budget, with the page's largest
// resource named as the place to start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct PerformanceRow {
  std::string id;
  std::string normalized_url;
  std::int64_t resource_total_size = 0;
  std::int64_t js_total_size = 0;
  std::int64_t css_total_size = 0;
  std::int64_t image_total_size = 0;
  // The page's largest resource (a missing length counting as 0, the first in the page among
  // equals); all absent when the page has no resources.
  std::optional<std::string> top_resource_url;
  std::optional<std::string> top_resource_type;
  std::optional<std::int64_t> top_resource_size;
  std::int64_t source_line = 0;
};

// The heavy 2xx pages of the scan, heaviest total first; one finding each.
[[nodiscard]] Result<void> run_performance_rules(storage::Executor& db, std::string_view scan_id,
                                                 Findings& findings);

// The heavy_page_resources finding of one row.
void push_heavy_page_issue(const PerformanceRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
