// Image rules: images without an alt attribute, and images whose alt is empty although their
// source does not look decorative.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct ImageRow {
  std::string id;
  std::string source_url_id;
  std::string page_url;
  std::string src;
  std::optional<std::string> alt;
  bool alt_present = false;
};

// Every image of the scan that has no alt or a blank one, by page and DOM order.
[[nodiscard]] Result<void> run_image_rules(storage::Executor& db, std::string_view scan_id,
                                           Findings& findings);

// The checks of one image: at most one finding.
void check_image_row(const ImageRow& row, Findings& findings);

}  // namespace veldcrawl::analyzer
