// Accessibility rules: 2xx pages with form controls without a label, buttons without text or links
// without text, from the counts the page parser stored, pointing to the first empty link.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

[[nodiscard]] Result<void> run_accessibility_rules(storage::Executor& db, std::string_view scan_id,
                                                   Findings& findings);

// Appends one notice when `count` is 1 or more: evidence url, count and field (the type key) and
// then `extra_fields`; the description is the type's sentence, the URL and the count.
void push_accessibility_issue(Findings& findings, std::string_view url_id, std::string_view normalized_url,
                              std::int64_t count, std::string_view issue_key, std::string_view sentence,
                              std::span<const EvidenceField> extra_fields);

}  // namespace veldcrawl::analyzer
