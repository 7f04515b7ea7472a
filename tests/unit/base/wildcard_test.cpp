/*
 * Runs wildcard_match over a table of pattern and text pairs, each checked once against the whole
 * text and once with WildcardEnd::any_prefix, then over a long pattern that would punish
 * backtracking.
 */
#include "base/wildcard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldcrawl::base {
namespace {

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool whole;   // matches the whole text
  bool prefix;  // matches some start of the text
};

constexpr WildcardCase kCases[] = {
    {"", "", true, true},
    {"", "abc", false, true},
    {"abc", "abc", true, true},
    {"ab", "abc", false, true},
    {"abcd", "abc", false, false},
    {"*", "", true, true},
    {"*", "anything", true, true},
    {"a*c", "abbbc", true, true},
    {"a*c", "abbbcd", false, true},
    {"a*c*", "abbbcd", true, true},
    {"*.pdf", "/x/y.pdf", true, true},
    {"*.pdf", "/x/y.pdfx", false, true},
    {"*.pdf", "/x/y.txt", false, false},
    {"a**b", "ab", true, true},
    {"*a*b", "xxaxxbxx", false, true},
    {"A", "a", false, false},  // byte-wise, case-sensitive
};

TEST(WildcardMatch, Table) {
  for (const WildcardCase& c : kCases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.whole) << c.pattern << " / " << c.text;
    EXPECT_EQ(wildcard_match(c.pattern, c.text, WildcardEnd::any_prefix), c.prefix)
        << c.pattern << " / " << c.text;
  }
}

TEST(WildcardMatch, ManyStarsStayFast) {
  std::string pattern;
  // A hundred "*a" pairs give each star thousands of places to stop, so a matcher that tried every
  // split would not finish on 50000 letters. The "b" appended below occurs nowhere in the text,
  // which rules out an early success.
  for (int i = 0; i < 100; ++i) pattern += "*a";
  const std::string text(50000, 'a');
  EXPECT_TRUE(wildcard_match(pattern, text));
  EXPECT_FALSE(wildcard_match(pattern + "b", text));
  EXPECT_FALSE(wildcard_match(pattern + "b", text, WildcardEnd::any_prefix));
}

}  // namespace
}  // namespace veldcrawl::base
