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

// A header of one input line: the name before its first colon and the value after it, or the whole
// line as a name with an empty value when it has none.
template <class Header>
Header header_of_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Header{std::string(line), std::string()};
  return Header{std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
}

}  // namespace fuzz_reference
