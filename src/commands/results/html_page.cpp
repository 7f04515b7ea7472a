#include "commands/results/html_page.hpp"

#include "storage/db.hpp"

namespace veldcrawl::commands::results {
namespace {

std::string column_prefix(std::optional<std::string_view> alias) {
  return alias ? std::string(*alias) + "." : std::string();
}

}  // namespace

std::string html_page_predicate_sql(std::optional<std::string_view> alias) {
  const std::string p = column_prefix(alias);
  const std::string content_type = p + "content_type";
  const std::string address = "LOWER(COALESCE(" + p + "normalized_url, " + p + "url, ''))";
  std::string tests;
  for (std::string_view extension : storage::html_resource_extensions()) {
    if (!tests.empty()) tests += " OR ";
    const std::string x(extension);
    tests += "(" + address + " LIKE '%." + x + "' OR " + address + " LIKE '%." + x + "?%' OR " + address +
             " LIKE '%." + x + "#%')";
  }
  return "((" + content_type + " IS NULL OR LOWER(" + content_type + ") LIKE 'text/html%' OR LOWER(" +
         content_type + ") LIKE 'application/xhtml%') AND NOT (" + tests + "))";
}

std::string html_page_call_sql(std::optional<std::string_view> alias) {
  const std::string p = column_prefix(alias);
  return "is_html_page(" + p + "content_type, " + p + "normalized_url, " + p + "url)";
}

}  // namespace veldcrawl::commands::results
