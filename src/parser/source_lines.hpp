// Places things found in a page back on the lines of its source.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parser/html_reader.hpp"

namespace veldcrawl::parser {

// The byte offsets where the lines of `text` begin: 0, then after every LF and every CR that is
// not followed by LF.
[[nodiscard]] std::vector<std::uint64_t> line_start_offsets(std::string_view text);

// The 1-based line of byte offset `offset`.
[[nodiscard]] std::uint64_t line_of_offset(const std::vector<std::uint64_t>& line_starts, std::uint64_t offset);

// The lines of a text by the same rule, in a few bytes per kilobyte whatever the text holds: the
// line count at the start of each block, and a count within the block for each question. The
// steps ask for the lines of offsets mostly in increasing order, so that a question within a block
// of the one before counts only the bytes between the two.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // The 1-based line of byte offset `offset`.
  [[nodiscard]] std::uint64_t line_of(std::uint64_t offset) const;

 private:
  static constexpr std::size_t kBlock = 1024;
  [[nodiscard]] std::uint64_t starts_in(std::size_t begin, std::size_t end) const;
  std::string_view text_;
  std::vector<std::uint32_t> lines_before_block_;
  // The last question's offset (within the text) and its answer.
  mutable std::size_t last_offset_ = 0;
  mutable std::uint64_t last_line_ = 1;
};

// The index of the first tag whose start is at or after `offset` (tags.size() when none).
[[nodiscard]] std::size_t first_tag_at_or_after(std::span<const HtmlSourceTag> tags, std::uint64_t offset);

}  // namespace veldcrawl::parser
