/*
 * Pins down the text helpers on small literals: white space collapsing, truncation, comparison of
 * collapsed texts, directive lookup and case-insensitive search. The cases centre on the edges,
 * namely missing or empty text, non-ASCII spaces, and limits counted in characters instead of
 * bytes.
 */
#include "base/text_utils.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::base {
namespace {

TEST(TextUtils, CollapseWhitespaceSplitsAtEveryUnicodeSpace) {
  EXPECT_EQ(collapse_whitespace("  a\t\tb\r\n c\u00a0\u00a0d\u3000e\u2028f  "), "a b c d e f");
  EXPECT_EQ(collapse_whitespace(" \n\t "), "");
  EXPECT_EQ(collapse_whitespace(""), "");
  EXPECT_EQ(collapse_whitespace("a\u200bb"), "a\u200bb") << "zero-width space is no white space";
  // `out` carries over between the two calls: blanks alone must add nothing, and the next append
  // must put a single space between x and y.
  std::string out = "x";
  append_collapsed(out, "  ");
  EXPECT_EQ(out, "x");
  append_collapsed(out, " y  z ");
  EXPECT_EQ(out, "x y z");
}

TEST(TextUtils, CollapseAndTruncateCountsCharacters) {
  const std::string long_text(301, 'a');
  EXPECT_EQ(collapse_and_truncate(long_text, 300), std::string(300, 'a'));
  // Each é takes two bytes, so a limit of 2 keeps four bytes; a byte limit would keep one letter.
  EXPECT_EQ(collapse_and_truncate("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  // Collapsing comes before the cut: `ab cd` cut at 3 keeps its space, whereas cutting first and
  // collapsing afterwards would give `ab`.
  EXPECT_EQ(collapse_and_truncate("ab  cd", 3), "ab ") << "the cut may leave a trailing space";
  EXPECT_EQ(collapse_and_truncate("ab", 5), "ab");
}

TEST(TextUtils, CollapsedTextsEqual) {
  // A missing text counts as equal to a blank one.
  EXPECT_TRUE(collapsed_texts_equal(std::nullopt, std::string_view("   ")));
  EXPECT_TRUE(collapsed_texts_equal(std::nullopt, std::nullopt));
  EXPECT_TRUE(collapsed_texts_equal(std::string_view("a\n b"), std::string_view("a   b")));
  EXPECT_FALSE(collapsed_texts_equal(std::string_view("A"), std::string_view("a")));
  EXPECT_FALSE(collapsed_texts_equal(std::nullopt, std::string_view("a")));
}

TEST(TextUtils, DirectiveTokens) {
  struct Case {
    std::optional<std::string_view> text;
    bool found;
  };
  // The token must match as a whole, ignoring case: `noindexed` fails, while a colon, semicolon,
  // comma or no-break space beside it still leaves it a token.
  const Case cases[] = {
      {"NOINDEX, follow", true},          {"googlebot: noindex", true},   {"max-snippet:-1; noindex", true},
      {"noindexed", false},               {"no-index", false},            {std::nullopt, false},
      {"", false},                        {"index,\u00a0noindex\u00a0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_directive_token(c.text, "noindex"), c.found) << c.text.value_or("(none)");
}

TEST(TextUtils, ContainsIgnoringAsciiCase) {
  EXPECT_TRUE(contains_ascii_ci("Please ENABLE JavaScript now", "enable javascript"));
  EXPECT_TRUE(contains_ascii_ci("<A HREF=x>", "href"));
  EXPECT_FALSE(contains_ascii_ci("enable java script", "enable javascript"));
  EXPECT_FALSE(contains_ascii_ci("hre", "href"));
  EXPECT_TRUE(contains_ascii_ci("anything", ""));
  EXPECT_TRUE(contains_ascii_ci("javascript", "javascript")) << "the needle at the very start and end";
}

}  // namespace
}  // namespace veldcrawl::base
