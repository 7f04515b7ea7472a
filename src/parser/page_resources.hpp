// The resources a page references: their kinds (by the path's extension) and the reference record
// the parser makes of each. The crawler's `resources` builds its classification of responses on
// these and names them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace veldcrawl::parser {

// A resource kind: one of the static texts below. An absent kind means "looks like a page".
using ResourceKind = std::string_view;

inline constexpr ResourceKind kKindImage = "image";
inline constexpr ResourceKind kKindJs = "js";
inline constexpr ResourceKind kKindCss = "css";
inline constexpr ResourceKind kKindFont = "font";
inline constexpr ResourceKind kKindDocument = "document";
inline constexpr ResourceKind kKindOther = "other";

// The kind named by the final extension of a URL path or URL text (cut at the first "?" or "#",
// trimmed, lower-cased): none when the text has no "." or the part after the last "." is not a
// known extension.
[[nodiscard]] std::optional<ResourceKind> classify_url_extension(std::string_view text);

// The kind of a reference found in a page: by the path when the text parses as an absolute URL,
// else by the raw text.
[[nodiscard]] std::optional<ResourceKind> classify_parsed_resource(std::string_view url_text);

// One resource reference of a page.
struct ParsedResource {
  std::string resource_url;                                 // the value as found, untrimmed
  std::string resource_type;                                // the kind text decided by the page parser
  std::optional<std::string> normalized_resource_url = {};  // resolve_page_url of the value
  std::uint64_t source_line = 0;                            // 1-based; 0 until it is located

  friend bool operator==(const ParsedResource&, const ParsedResource&) = default;
};

// The reference `value` of type `resource_type` on the page `page_url`, with its crawl form
// (resolve_page_url) as the normalized URL and source line 0.
[[nodiscard]] ParsedResource join_page_url(const base::Url& page_url, std::string_view value,
                                           std::string_view resource_type);

}  // namespace veldcrawl::parser
