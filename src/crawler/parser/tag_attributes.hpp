// Bounds the attributes one tag hands the HTML5 parser. The parser compares each new attribute of a
// tag with every earlier one (duplicates are dropped), so a tag of n attributes costs the square of
// n: one tag of 100,000 attributes (890 KB) takes minutes. Past kMaxTagAttributes the attributes
// of a tag are dropped before the parser sees them, which keeps any page linear in its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::crawler::parser {

// The most attributes of one tag that are parsed; the ones after it are dropped. Ordinary markup
// stays far below it (a richly annotated element carries a few dozen).
inline constexpr std::size_t kMaxTagAttributes = 256;

struct AttributeLimitedHtml {
  // nullopt when no tag of the text carries more than the limit (nearly every page: it is then
  // parsed as it is, without a copy); otherwise the text with each such tag cut after its last
  // kept attribute and closed as it was ("/>" or ">").
  std::optional<std::string> text;
  // The attributes dropped, over all tags.
  std::uint64_t dropped = 0;
};

// Finds the tags of `html` by the WHATWG tokenizer's rules (data, tags and their attribute values,
// comments, bogus comments and declarations, the raw text of script, style, xmp, iframe, noembed and
// noframes, the escapable raw text of title and textarea, plaintext) and keeps at most
// `max_attributes` attributes of each, start and end tags alike. One linear pass.
[[nodiscard]] AttributeLimitedHtml attribute_limited_html(std::string_view html,
                                                          std::size_t max_attributes = kMaxTagAttributes);

}  // namespace veldcrawl::crawler::parser
