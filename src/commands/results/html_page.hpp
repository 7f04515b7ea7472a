// The HTML-page rule of the scan results: which `urls` rows of a scan are HTML documents rather
// than stored resources (images, style sheets, scripts, documents, fonts, media, archives).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::commands::results {

// The rule as one SQL boolean expression without placeholders: the content type is NULL or begins
// (in lower case) with text/html or application/xhtml, and the lower-cased address
// (normalized_url, else url, else '') matches none of the 108 LIKE tests of the 36 resource
// extensions (%.X, %.X?% and %.X#%). With an alias every column is qualified with it.
[[nodiscard]] std::string html_page_predicate_sql(std::optional<std::string_view> alias = std::nullopt);

// The same rule through the SQL function is_html_page that every connection has, one call per
// row instead of 108 LIKE tests; the aggregates of the scan results use this form.
[[nodiscard]] std::string html_page_call_sql(std::optional<std::string_view> alias = std::nullopt);

}  // namespace veldcrawl::commands::results
