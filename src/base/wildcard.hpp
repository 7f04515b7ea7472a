// Wildcard patterns in which "*" matches any run of bytes and every other byte only itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace veldcrawl::base {

// Whether the pattern has to cover the whole text, or only some start of it.
enum class WildcardEnd { whole_text, any_prefix };

// Greedy, with one backtrack point, the last "*" seen: a later "*" can take over everything an
// earlier one could, so earlier ones are never revisited, and the cost stays within the pattern's
// length times the text's however many "*" the pattern holds (a backtracking matcher tries every
// split of the text among the stars, exponential in their number).
[[nodiscard]] inline bool wildcard_match(std::string_view pattern, std::string_view text,
                                         WildcardEnd end = WildcardEnd::whole_text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p == pattern.size() && end == WildcardEnd::any_prefix) {
      return true;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace veldcrawl::base
