// Places things found in a page back on the lines of its source: where the lines of a text begin,
// and the opening and closing tags of raw HTML with their byte offsets, found without a tree.
#pragma once

#include <cstdint>
#include <optional>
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

// A tag scan that stops where the markup grows past what one parse is given: the nodes the HTML5
// parser makes of a page grow with its start tags, their attributes and its comments, whatever
// their bytes, so those are the items counted.
struct BoundedTagScan {
  // The tags before the cut, as scan_lowered_html_tag_offsets finds them.
  std::vector<HtmlTagOffset> tags;
  // Byte offset of the start tag or comment at which the items would have passed the bound;
  // nullopt when the whole text is within it. The scan is in its ordinary state there (outside
  // every tag, comment and raw text), so a scan of the text from the cut finds the same tags.
  std::optional<std::size_t> cut;
  // The start tags among `tags`.
  std::uint64_t start_tags = 0;
};

// The tags of an ASCII-lower-cased text up to `max_items` items: each start tag counts one plus
// its attributes (at most kMaxTagAttributes, the most the parser is given), each comment (or "<!" declaration, "<?" instruction) one. A single start tag of
// more items than the bound is still taken when it comes first, so every scan advances.
[[nodiscard]] BoundedTagScan scan_lowered_html_tags_bounded(std::string_view lowered, std::uint64_t max_items);

// The index of the first tag whose start is at or after `offset` (tags.size() when none).
[[nodiscard]] std::size_t first_tag_at_or_after(const std::vector<HtmlTagOffset>& tags, std::uint64_t offset);

}  // namespace veldcrawl::crawler::parser
