// Redirect rules: redirect loops, chains of more than one hop, temporary hops and chains that end
// on an error status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct RedirectRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> redirect_final_url;
  std::int64_t redirect_chain_length = 0;
  bool redirect_loop = false;
  std::int64_t temporary_redirect_count = 0;
  std::optional<std::int64_t> final_status_code;
};

[[nodiscard]] Result<void> run_redirect_rules(storage::Executor& db, std::string_view scan_id,
                                              Findings& findings);

// The checks of one row: a loop alone, or chain, temporary hops and final error in this order.
void check_redirect_row(const RedirectRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
