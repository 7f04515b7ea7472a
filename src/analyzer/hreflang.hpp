// Hreflang rules: codes that do not look like language or region codes, targets that do not
// answer 2xx or declare a different canonical, annotations without a return annotation, and a page
// language that differs from the page's own self-referencing annotation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analyzer/rule_pass.hpp"

namespace veldcrawl::analyzer {

struct HreflangRow {
  std::string source_url_id;
  std::string source_url;
  std::optional<std::string> source_html_lang;
  std::string hreflang;
  std::optional<std::string> normalized_href;
  std::optional<std::int64_t> target_status_code;
  bool target_canonical_different = false;
  // The target is a page of the scan whose parse failed: what it declares is unknown.
  bool target_unread = false;
};

// Every annotation of the scan, by source page and hreflang value.
[[nodiscard]] Result<void> run_hreflang_module(storage::Executor& db, std::string_view scan_id,
                                               Findings& findings);

// The checks of all annotations of a scan; the return-tag check looks at the other pages' rows.
void run_hreflang_rules(std::span<const HreflangRow> rows, Findings& findings);

// "x-default" (ASCII case ignored), or one or two "-"-separated pieces of 2 or 3 bytes each, after
// trimming; letters, digits and case play no part.
[[nodiscard]] bool is_valid_hreflang_code(std::string_view code);

// The text before its first "-", or the whole text.
[[nodiscard]] std::string_view primary_language_subtag(std::string_view code);

}  // namespace veldcrawl::analyzer
