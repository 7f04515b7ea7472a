// Mobile rules: 2xx pages without a usable viewport declaration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct MobileRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> viewport_content;
};

// The 2xx pages of the scan without a viewport tag or with one the parser found invalid, by
// normalized URL; one finding each.
[[nodiscard]] Result<void> run_mobile_rules(storage::Executor& db, std::string_view scan_id,
                                            Findings& findings);

// The finding of one row: missing when the content is absent or blank, else invalid.
void check_mobile_row(const MobileRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
