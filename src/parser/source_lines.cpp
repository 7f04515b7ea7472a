/*
 * Converts byte offsets into line numbers, either from a full list of line starts or through
 * LineIndex, which stores one count per block and counts the rest on demand. Both treat LF, CRLF
 * and a lone CR as one line end.
 */
#include "parser/source_lines.hpp"

#include <algorithm>
#include <cstring>

namespace veldcrawl::parser {

std::vector<std::uint64_t> line_start_offsets(std::string_view text) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // For "a\r\nb\rc" the starts are 0, 3 and 5: the CR of the CRLF is skipped and its LF counts.
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) starts.push_back(i + 1);
  }
  return starts;
}

std::uint64_t line_of_offset(const std::vector<std::uint64_t>& line_starts, std::uint64_t offset) {
  return static_cast<std::uint64_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                    line_starts.begin());
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  lines_before_block_.reserve(text.size() / kBlock + 1);
  std::uint64_t lines = 0;
  // The <= gives the end offset a block of its own when the length is a multiple of kBlock, so
  // `line_of` can look it up.
  for (std::size_t begin = 0; begin <= text.size(); begin += kBlock) {
    lines_before_block_.push_back(static_cast<std::uint32_t>(lines));
    lines += starts_in(begin, std::min(text.size(), begin + kBlock));
  }
}

// The line starts just after a byte of [begin, end): every LF, and every CR not followed by LF.
std::uint64_t LineIndex::starts_in(std::size_t begin, std::size_t end) const {
  const char* const data = text_.data();
  std::uint64_t count = 0;
  for (std::size_t i = begin; i < end; ++i) count += data[i] == '\n' ? 1u : 0u;
  for (const char* at = static_cast<const char*>(std::memchr(data + begin, '\r', end - begin)); at != nullptr;) {
    const auto i = static_cast<std::size_t>(at - data);
    // Looks past `end` into the whole text, so a CRLF split between two blocks is counted once.
    if (i + 1 == text_.size() || data[i + 1] != '\n') ++count;
    at = i + 1 < end ? static_cast<const char*>(std::memchr(data + i + 1, '\r', end - i - 1)) : nullptr;
  }
  return count;
}

std::uint64_t LineIndex::line_of(std::uint64_t offset) const {
  const auto at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
  // A line starts at `at` when the byte before it ends one: count the starts after bytes < at.
  if (at >= last_offset_ && at - last_offset_ < kBlock) {
    last_line_ += starts_in(last_offset_, at);
  } else {
    const std::size_t block = at / kBlock;
    last_line_ = 1 + lines_before_block_[block] + starts_in(block * kBlock, at);
  }
  last_offset_ = at;
  return last_line_;
}

std::size_t first_tag_at_or_after(std::span<const HtmlSourceTag> tags, std::uint64_t offset) {
  return static_cast<std::size_t>(
      std::lower_bound(tags.begin(), tags.end(), offset,
                       [](const HtmlSourceTag& tag, std::uint64_t value) { return tag.start < value; }) -
      tags.begin());
}

}  // namespace veldcrawl::parser
