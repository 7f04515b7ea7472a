// Canonical rules for indexable 2xx pages: a missing or differing canonical URL, and a canonical
// target that was crawled with a redirect, an error status or a fetch error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct CanonicalRow {
  std::string id;
  std::string normalized_url;
  std::optional<std::string> canonical;
  // Of the scan's row whose normalized URL is the stored canonical text; absent when none is. The
  // status is the one that URL answered first: its redirect's first hop when it redirected.
  std::optional<std::int64_t> canonical_target_status_code;
  std::optional<std::string> canonical_target_error;
};

// The indexable 2xx pages of the scan joined to their canonical target, by normalized URL.
[[nodiscard]] Result<void> run_canonical_rules(storage::Executor& db, std::string_view scan_id,
                                               Findings& findings);

// The checks of one row: a missing canonical alone, or a mismatch and one target finding.
void check_canonical_row(const CanonicalRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
