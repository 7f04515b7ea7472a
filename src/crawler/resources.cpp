#include "crawler/resources.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.hpp"

namespace veldcrawl::crawler {
namespace {

struct ExtensionKind {
  std::string_view extension;
  ResourceKind kind;
};

constexpr std::array<ExtensionKind, 38> kExtensions = {{
    {"js", kKindJs},         {"mjs", kKindJs},       {"css", kKindCss},       {"jpg", kKindImage},
    {"jpeg", kKindImage},    {"png", kKindImage},    {"gif", kKindImage},     {"webp", kKindImage},
    {"avif", kKindImage},    {"svg", kKindImage},    {"bmp", kKindImage},     {"ico", kKindImage},
    {"pdf", kKindDocument},  {"doc", kKindDocument}, {"docx", kKindDocument}, {"xls", kKindDocument},
    {"xlsx", kKindDocument}, {"ppt", kKindDocument}, {"pptx", kKindDocument}, {"csv", kKindDocument},
    {"rtf", kKindDocument},  {"txt", kKindDocument}, {"woff", kKindFont},     {"woff2", kKindFont},
    {"ttf", kKindFont},      {"otf", kKindFont},     {"eot", kKindFont},      {"mp4", kKindOther},
    {"webm", kKindOther},    {"mov", kKindOther},    {"mp3", kKindOther},     {"wav", kKindOther},
    {"ogg", kKindOther},     {"zip", kKindOther},    {"rar", kKindOther},     {"7z", kKindOther},
    {"json", kKindOther},    {"xml", kKindOther},
}};

// The longest source text that full lower-casing can turn into a known extension: five letters,
// each at most three bytes before mapping (U+212A KELVIN SIGN lower-cases to "k").
constexpr std::size_t kLongestExtensionSource = 15;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<ResourceKind> classify_url_extension(std::string_view text) {
  const std::size_t cut = text.find_first_of("?#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  text = base::trim_white_space(text);
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view raw = text.substr(dot + 1);
  if (raw.empty() || raw.size() > kLongestExtensionSource) return std::nullopt;
  const std::string extension = base::to_lower_full(raw);
  for (const auto& entry : kExtensions) {
    if (entry.extension == extension) return entry.kind;
  }
  return std::nullopt;
}

std::optional<ResourceKind> classify_parsed_resource(std::string_view url_text) {
  auto parsed = base::Url::parse(url_text);
  if (parsed.ok()) return classify_url_extension(parsed->pathname());
  return classify_url_extension(url_text);
}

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
  static constexpr std::array<std::string_view, 6> kDocumentParts = {
      "pdf", "msword", "officedocument", "spreadsheet", "presentation", "text/csv"};
  if (std::any_of(kDocumentParts.begin(), kDocumentParts.end(),
                  [&](std::string_view part) { return contains(type, part); })) {
    return kKindDocument;
  }
  return kKindOther;
}

bool is_html_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  const std::string type = base::to_lower_full(*content_type);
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
  auto parsed = base::Url::parse(url_text);
  if (!parsed.ok()) return "external";
  return is_in_crawl_scope(*parsed, start_host, scope) ? "internal" : "external";
}

ParsedResource join_page_url(const base::Url& page_url, std::string_view value,
                             std::string_view resource_type) {
  ParsedResource resource;
  resource.resource_url = std::string(value);
  resource.resource_type = std::string(resource_type);
  if (auto resolved = resolve_page_url(page_url, value)) resource.normalized_resource_url = resolved->href();
  return resource;
}

}  // namespace veldcrawl::crawler
