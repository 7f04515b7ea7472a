#include "commands/results/url_filters.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace veldcrawl::commands::results {
namespace {

struct PatternCase {
  const char* search;
  std::array<std::string, 4> patterns;
};

TEST(SearchLikePatterns, LowerTypedUpperAndCapitalisedInThatOrder) {
  const PatternCase cases[] = {
      {"shoes", {"%shoes%", "%shoes%", "%SHOES%", "%Shoes%"}},
      {"  Red Shoes\t", {"%red shoes%", "%Red Shoes%", "%RED SHOES%", "%Red Shoes%"}},
      // Full case mapping: one character may become two; only the first character is capitalised.
      {"straße", {"%straße%", "%straße%", "%STRASSE%", "%Straße%"}},
      {"ßig", {"%ßig%", "%ßig%", "%SSIG%", "%SSig%"}},
      {"Ёлка", {"%ёлка%", "%Ёлка%", "%ЁЛКА%", "%Ёлка%"}},
      // Wildcards are not escaped.
      {"50%_off", {"%50%_off%", "%50%_off%", "%50%_OFF%", "%50%_off%"}},
      // Unicode white space is trimmed too; an empty text gives four "%%".
      {"\u3000 \u00a0", {"%%", "%%", "%%", "%%"}},
      {"", {"%%", "%%", "%%", "%%"}},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(build_search_like_patterns(c.search), c.patterns) << c.search;
  }
}

}  // namespace
}  // namespace veldcrawl::commands::results
