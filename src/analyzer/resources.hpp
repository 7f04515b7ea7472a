// Resource rules: references of the scan's pages to scripts, style sheets, images and other files
// that failed to load or that are large. One finding per reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct ResourceRow {
  std::string source_url_id;
  std::string source_url;
  std::optional<std::string> normalized_resource_url;
  std::string resource_type;
  std::optional<std::int64_t> status_code;
  std::optional<std::int64_t> content_length;
  std::optional<std::string> error;
  std::int64_t source_line = 0;
};

// The broken or large references of the scan, by page and position in the page.
[[nodiscard]] Result<void> run_resource_rules(storage::Executor& db, std::string_view scan_id,
                                              Findings& findings);

// The same findings handed to `raise` one by one as the rows arrive, or the first failing query's
// error; the findings handed before an error stand.
[[nodiscard]] Result<void> raise_resource_findings(storage::Executor& db, std::string_view scan_id,
                                                   FindingSink raise);
// The finding of one selected reference: broken by its type when broken, else large.
void push_resource_issue(const ResourceRow& row, FindingSink raise);

}  // namespace veldcrawl::analyzer
