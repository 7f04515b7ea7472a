/*
 * Sorts references by the extension of their path and builds the record kept for each. A lookup
 * cuts query and fragment off the text, takes what follows the last dot and searches a fixed
 * table. The classifier and the record builder are independent: the builder stores the type its
 * caller passes in.
 */
#include "parser/page_resources.hpp"

#include <array>

#include "base/unicode.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {
namespace {

struct ExtensionKind {
  std::string_view extension;
  ResourceKind kind;
};

// Keys must be lower case, since the lookup compares them with lower-cased text.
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

}  // namespace

std::optional<ResourceKind> classify_url_extension(std::string_view text) {
  const std::size_t cut = text.find_first_of("?#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  text = base::trim_white_space(text);
  // The last dot may sit in a directory: "/v1.2/list" gives "2/list", which matches no entry,
  // while "/a/Photo.JPG?v=1.2" is cut to "/a/Photo.JPG" and gives an image.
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

ParsedResource join_page_url(const base::Url& page_url, std::string_view value,
                             std::string_view resource_type) {
  ParsedResource resource;
  resource.resource_url = std::string(value);
  resource.resource_type = std::string(resource_type);
  // A value that does not resolve, such as "#top", still yields a record, with no normalized URL.
  if (auto resolved = resolve_page_url(page_url, value)) resource.normalized_resource_url = resolved->href();
  return resource;
}

}  // namespace veldcrawl::parser
