// Places things found in a page back on the lines of its source: where the lines of a text begin,
// and the opening and closing tags of raw HTML with their byte offsets, found without a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::crawler::parser {

struct HtmlTagOffset {
  // ASCII lower case.
  std::string name;
  // Byte offset of the tag's "<".
  std::uint64_t start = 0;
  // Just after the tag's closing ">", or the text length when the tag is not closed.
  std::uint64_t end = 0;
  bool closing = false;

  friend bool operator==(const HtmlTagOffset&, const HtmlTagOffset&) = default;
};

// The byte offsets where the lines of `text` begin: 0, then after every LF and every CR that is
// not followed by LF.
[[nodiscard]] std::vector<std::uint64_t> line_start_offsets(std::string_view text);

// The 1-based line of byte offset `offset`.
[[nodiscard]] std::uint64_t line_of_offset(const std::vector<std::uint64_t>& line_starts, std::uint64_t offset);

// The tags of `text` in source order. Comments, "<!" declarations and "<?" instructions are
// skipped; the content of script, style, title, textarea, xmp, iframe, noembed and noframes
// yields no tags, but their own closing tags are recorded.
[[nodiscard]] std::vector<HtmlTagOffset> scan_html_tag_offsets(std::string_view text);
// The same scan over a text that is already ASCII-lower-cased (offsets are the same).
[[nodiscard]] std::vector<HtmlTagOffset> scan_lowered_html_tag_offsets(std::string_view lowered);

// The index of the first tag whose start is at or after `offset` (tags.size() when none).
[[nodiscard]] std::size_t first_tag_at_or_after(const std::vector<HtmlTagOffset>& tags, std::uint64_t offset);

}  // namespace veldcrawl::crawler::parser
