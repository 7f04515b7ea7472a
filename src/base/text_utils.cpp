#include "base/text_utils.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::base {
namespace {

bool ascii_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

void append_collapsed(std::string& out, std::string_view text) {
  // Pieces are copied whole; the separator is written only before a piece that follows another.
  bool need_space = !out.empty();
  std::size_t i = 0;
  std::size_t piece_start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (piece_start == std::string_view::npos) return;
    if (need_space) out.push_back(' ');
    out.append(text.substr(piece_start, end - piece_start));
    need_space = true;
    piece_start = std::string_view::npos;
  };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    bool space;
    if (byte < 0x80) {
      space = ascii_space(byte);
    } else {
      const base::Utf8Step step = base::utf8_decode_at(text, i);
      length = step.length;
      space = step.valid && base::is_unicode_white_space(step.code_point);
    }
    if (space) {
      flush(i);
    } else if (piece_start == std::string_view::npos) {
      piece_start = i;
    }
    i += length;
  }
  flush(text.size());
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_collapsed(out, text);
  return out;
}

std::string collapse_and_truncate(std::string_view text, std::size_t max_characters) {
  std::string collapsed = collapse_whitespace(text);
  const std::string_view cut = base::truncate_code_points(collapsed, max_characters);
  collapsed.resize(cut.size());
  return collapsed;
}

bool collapsed_texts_equal(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  std::optional<std::string> left;
  std::optional<std::string> right;
  if (a) {
    left = collapse_whitespace(*a);
    if (left->empty()) left.reset();
  }
  if (b) {
    right = collapse_whitespace(*b);
    if (right->empty()) right.reset();
  }
  return left == right;
}

bool has_directive_token(std::optional<std::string_view> text, std::string_view token) {
  const std::string_view source = text.value_or(std::string_view{});
  std::size_t start = 0;
  for (std::size_t i = 0; i <= source.size(); ++i) {
    const bool end = i == source.size();
    const char c = end ? '\0' : source[i];
    if (end || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == ':' ||
        c == ';') {
      if (ascii_iequals(base::trim_white_space(source.substr(start, i - start)), token)) return true;
      start = i + 1;
    }
  }
  return false;
}

bool has_space_separated_token(std::string_view list, std::string_view token) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && space(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !space(list[end])) ++end;
    if (end > at && ascii_iequals(list.substr(at, end - at), token)) return true;
    at = end;
  }
  return false;
}

// ASCII-case-insensitive search for a lower-case ASCII needle. For an ASCII needle this equals
// searching the text's full Unicode lower case: no non-ASCII character lowers to a run of ASCII
// letters that could complete it (the Kelvin sign gives "k", absent from the needle, and a dotted
// capital I gives "i" followed by a combining dot).
bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.empty()) return true;
  if (text.size() < lower_needle.size()) return false;
  // Look for a rare letter of the needle first ("j" of "javascript"), then compare the whole.
  std::size_t anchor = lower_needle.find_first_of("jqxzkvw");
  if (anchor == std::string_view::npos) anchor = 0;
  const char want = lower_needle[anchor];
  const std::size_t last = text.size() - lower_needle.size() + anchor;
  for (std::size_t i = anchor; i <= last; ++i) {
    if ((text[i] | 0x20) != want) continue;
    if (ascii_iequals(text.substr(i - anchor, lower_needle.size()), lower_needle)) return true;
  }
  return false;
}

}  // namespace veldcrawl::base
