// The one JSON reader of the program: strict RFC 8259.
//
// - No comments, no trailing commas, no leading zeros, no raw control characters in strings,
//   escapes checked (a lone UTF-16 surrogate is refused), input must be valid UTF-8, only white
//   space after the value.
// - A number written without fraction and exponent stays an integer: signed 64-bit when it fits,
//   unsigned 64-bit up to 18446744073709551615; a larger one is refused. Every other number is a
//   double; one too large for a double is refused, one too small becomes zero.
// - Nesting is limited (128 levels by default), so hostile input cannot exhaust the stack.
// - Keys that occur twice in one object are refused when asked (texts the program stored itself);
//   otherwise the last value wins and keeps the first key's place.
// - Errors read "<what> at line L column C": lines count from 1, columns count characters from 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::codecs {

// How strictly to read.
struct JsonReadOptions {
  // Refuse an object that holds one key twice, naming the key.
  bool refuse_duplicate_keys = false;
  // The deepest nesting of arrays and objects accepted.
  std::size_t max_depth = 128;
};

// Where one value stands in the text: byte offsets of its first character and one past its last,
// and the spans of its members or elements in the order they appear.
struct JsonSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<JsonSpan> children;
};

// Line and column (both counted from 1; columns count characters) of a byte offset in `text`.
struct TextPosition {
  std::size_t line;
  std::size_t column;
};
[[nodiscard]] TextPosition text_position(std::string_view text, std::size_t offset);
// " at line L column C" for a byte offset in `text`.
[[nodiscard]] std::string position_suffix(std::string_view text, std::size_t offset);

// Reads one JSON value from `text`.
[[nodiscard]] Result<Json> read_json(std::string_view text, const JsonReadOptions& options = {});
// Reads one JSON value and records where each value stands, for errors that point into the text.
[[nodiscard]] Result<Json> read_json_with_spans(std::string_view text, const JsonReadOptions& options,
                                                JsonSpan& spans);

}  // namespace veldcrawl::codecs
