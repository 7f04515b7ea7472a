// The few steps that the fuzz targets' direct readings share: written plainly, apart from the code
// under test, so that a reading never leans on what it checks.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz_reference {

// Ends the run as a finding when a property does not hold.
inline void check(bool condition) {
  if (!condition) std::abort();
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a "%" and two hex digits at `at` of `text` stand for, or -1 when none stand there.
inline int escape_at(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || text[at] != '%' || hex_value(text[at + 1]) < 0 || hex_value(text[at + 2]) < 0)
    return -1;
  return hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]);
}

// Percent-decode (WHATWG URL standard 1.3): each "%" and two hex digits is that byte, any other byte
// itself.
inline std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const int byte = escape_at(text, at);
    if (byte < 0) {
      out.push_back(text[at]);
    } else {
      out.push_back(static_cast<char>(byte));
      at += 2;
    }
  }
  return out;
}

// A header of one input line: the name before its first colon and the value after it, or the whole
// line as a name with an empty value when it has none.
template <class Header>
Header header_of_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Header{std::string(line), std::string()};
  return Header{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
}

}  // namespace fuzz_reference
