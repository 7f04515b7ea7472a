/*
 * Sorts responses and URLs into the kinds, type names and scopes the crawl uses. Content types are
 * lower-cased and matched by prefix or substring, so letter case and parameters such as a charset
 * make no difference. No state is kept, and input that matches nothing gets a fallback value, not
 * an error.
 */
#include "crawler/resources.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.hpp"

namespace veldcrawl::crawler {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<ResourceKind> classify_content_type(const base::Url& url,
                                                  std::optional<std::string_view> content_type) {
  if (!content_type) return classify_url_extension(url.pathname());
  const std::string type = base::to_lower_full(*content_type);
  if (contains(type, "text/html") || contains(type, "application/xhtml"))
    return classify_url_extension(url.pathname());
  if (type.starts_with("image/")) return kKindImage;
  if (contains(type, "text/css")) return kKindCss;
  if (type.starts_with("font/") || contains(type, "application/font")) return kKindFont;
  if (contains(type, "javascript") || contains(type, "ecmascript")) return kKindJs;
  // Parts are enough for the long office names:
  // "application/vnd.openxmlformats-officedocument.wordprocessingml.document" matches through
  // "officedocument".
  static constexpr std::array<std::string_view, 6> kDocumentParts = {
      "pdf", "msword", "officedocument", "spreadsheet", "presentation", "text/csv"};
  if (std::any_of(kDocumentParts.begin(), kDocumentParts.end(),
                  [&](std::string_view part) { return contains(type, part); })) {
    return kKindDocument;
  }
  // A present type that matches nothing above, such as "application/json", still gives a kind; the
  // URL's extension is not consulted.
  return kKindOther;
}

bool is_html_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  const std::string type = base::to_lower_full(*content_type);
  // These are the substrings that send classify_content_type to the URL's path, so the two tests
  // have to change together.
  return contains(type, "text/html") || contains(type, "application/xhtml");
}

std::string_view resource_type_name(std::string_view kind) {
  if (kind == "js") return "javascript";
  if (kind == "css") return "css";
  if (kind == "image") return "image";
  if (kind == "document") return "document";
  return "other";
}

std::string_view classify_url_scope(std::string_view url_text, std::string_view start_host,
                                    CrawlScope scope) {
  // No base URL is given, so a relative address such as "/style.css" does not parse and counts as
  // external.
  auto parsed = base::Url::parse(url_text);
  if (!parsed.ok()) return "external";
  return is_in_crawl_scope(*parsed, start_host, scope) ? "internal" : "external";
}

}  // namespace veldcrawl::crawler
