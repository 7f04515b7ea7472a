// HTTP status rules: pages whose fetch failed (network error, time-out) or that answered with a
// 3xx, 4xx or 5xx status. A stored fetch error decides before the status code. A URL whose
// redirects loop is the redirect rules' finding alone (scans stored before loops were kept
// apart from errors hold the redirect limit's error text on such rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct StatusRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::int64_t> status_code;
  std::optional<std::string> error;
  bool redirect_loop = false;
};

// Every page of the scan by normalized URL; at most one finding each.
[[nodiscard]] Result<Findings> run_status_rules(storage::Executor& db, std::string_view scan_id);

// The checks of one row.
void check_status_row(const StatusRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
