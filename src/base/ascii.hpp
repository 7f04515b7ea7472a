// ASCII letter case: the folding that protocol texts (schemes, header names, directives) use.
// Bytes other than 'A' to 'Z' are left as they are, so UTF-8 text passes through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldcrawl::base {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when `a` and `b` are equal ignoring ASCII letter case.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace veldcrawl::base
