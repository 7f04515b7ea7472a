#include "commands/results/url_filters.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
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

TEST(SearchLikePatterns, EscapedFormMatchesWildcardsAndBackslashLiterally) {
  const PatternCase cases[] = {
      {"a_c", {"%a\\_c%", "%a\\_c%", "%A\\_C%", "%A\\_c%"}},
      {" 50%\\x ", {"%50\\%\\\\x%", "%50\\%\\\\x%", "%50\\%\\\\X%", "%50\\%\\\\x%"}},
      {"plain", {"%plain%", "%plain%", "%PLAIN%", "%Plain%"}},
      {"", {"%%", "%%", "%%", "%%"}},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(build_escaped_search_like_patterns(c.search), c.patterns) << c.search;
  }
}

TEST(StructureNodeKey, TrimmedAndSlashedAtBothEndsOnly) {
  const struct {
    std::optional<std::string> key;
    std::optional<std::string> normalized;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"/", "/"},
      {"  /  ", "/"},
      {"blog", "/blog/"},
      {"/blog", "/blog/"},
      {"blog/", "/blog/"},
      {" /blog/ ", "/blog/"},
      // Inner slashes, letter case and escapes stay as typed.
      {"Shop/Shoes", "/Shop/Shoes/"},
      {"a%20b", "/a%20b/"},
      {"//", "//"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_structure_node_key(c.key), c.normalized) << c.key.value_or("(none)");
  }
}

TEST(DisplayValueOrDash, TrimmedTextOrTheEmDash) {
  const struct {
    std::optional<std::string> value;
    std::string shown;
  } cases[] = {
      {std::nullopt, "\u2014"}, {"", "\u2014"},  {"   ", "\u2014"},           {"\u00a0\n", "\u2014"},
      {" a ", "a"},             {"indexable", "indexable"}, {"two words ", "two words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_value_or_dash(c.value), c.shown) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace veldcrawl::commands::results
