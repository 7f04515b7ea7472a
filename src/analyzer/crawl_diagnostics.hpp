// Crawl-diagnostics rules: the URLs robots.txt kept the crawler from fetching, as one scan-level
// finding.
#pragma once

#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

[[nodiscard]] Result<void> run_crawl_diagnostics_rules(storage::Executor& db, std::string_view scan_id,
                                                       Findings& findings);

}  // namespace veldcrawl::analyzer
