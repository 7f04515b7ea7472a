// Page templates and issue priority: the template a page probably uses, guessed from its URL path
// and a few stored page fields, and the priority of an issue from its severity and that template.
// Pure functions; the callers pass the values of one `urls` row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/orderings.hpp"

namespace veldcrawl::analyzer {

// "homepage", "category", "product", "service", "blog", "article" or "other".
[[nodiscard]] std::string_view classify_page_template(
    std::string_view url, std::optional<std::string_view> title, std::optional<std::string_view> h1,
    std::optional<std::string_view> og_type, std::optional<std::string_view> jsonld_types,
    std::optional<std::string_view> microdata_types, std::optional<std::string_view> rdfa_types);

// The sort position of a template text (0 for "homepage" to 5 for "article", 6 for anything else).
[[nodiscard]] inline int parse_page_template(std::string_view text) {
  return base::page_template_position(text);
}

// The weight of a template, which the system calls the page's business impact (1 to 5).
[[nodiscard]] std::int64_t page_template_weight(std::string_view page_template);

// "urgent" (90..100), "high" (65..89), "medium" (40..64) or "low".
[[nodiscard]] std::string_view priority_label(std::int64_t score);

struct IssuePriority {
  std::string page_template;
  std::string priority_label;
  std::int64_t business_impact = 1;
  std::int64_t priority_score = 0;
};

// Severity points ("critical" 70, "warning" 45, "notice" 20, any other text 10) plus five times the
// weight of the page's template ("other" without a URL).
[[nodiscard]] IssuePriority issue_priority(std::string_view severity, std::optional<std::string_view> url,
                                           std::optional<std::string_view> title,
                                           std::optional<std::string_view> h1,
                                           std::optional<std::string_view> og_type,
                                           std::optional<std::string_view> jsonld_types,
                                           std::optional<std::string_view> microdata_types,
                                           std::optional<std::string_view> rdfa_types);

}  // namespace veldcrawl::analyzer
