// The few steps that the fuzz targets' direct readings share: written plainly, apart from the code
// under test, so that a reading never leans on what it checks.
#pragma once

#include <cstddef>
#include <cstdlib>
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

}  // namespace fuzz_reference
