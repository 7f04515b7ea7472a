// Structured-data rules: pages with empty JSON-LD blocks or blocks that are not valid JSON, one
// finding per page, its evidence pointing at the page's first problem block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct JsonLdIssueRow {
  std::string id;
  std::string normalized_url;
  std::int64_t jsonld_count = 0;
  std::int64_t jsonld_parse_errors = 0;
  std::int64_t jsonld_empty_blocks = 0;
  // Of the page's first DOM item of the problem kind (by source line, then DOM order).
  std::optional<std::string> jsonld_issue_primary;
  std::optional<std::string> jsonld_issue_meta;
  std::optional<std::int64_t> jsonld_issue_source_line;
};

// The pages of the scan that count empty or broken JSON-LD blocks, by normalized URL.
[[nodiscard]] Result<void> run_structured_data_rules(storage::Executor& db, std::string_view scan_id,
                                                     Findings& findings);

// The finding of one row: empty_jsonld_block when the page has an empty block, else invalid_jsonld.
void push_jsonld_issue(const JsonLdIssueRow& row, Findings& findings);

// One evidence member with an owned value.
struct OwnedEvidenceField {
  std::string_view key;
  std::string value;
};

// The evidence of the problem block: block index, error text, error line and column, script line
// and the page line of the error, each only when known.
[[nodiscard]] std::vector<OwnedEvidenceField> jsonld_issue_evidence(const std::optional<std::string>& primary,
                                                                    const std::optional<std::string>& meta,
                                                                    std::optional<std::int64_t> source_line);

}  // namespace veldcrawl::analyzer
