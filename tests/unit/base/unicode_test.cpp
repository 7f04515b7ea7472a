#include "base/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace veldcrawl::base {
namespace {

constexpr std::string_view kFffd = "\uFFFD";

// Unicode 3.9, Table 3-8: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
constexpr std::string_view kUnicodeExample = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";

struct TextCase {
  std::string_view input;
  std::string_view expected;
};

// ---------------------------------------------------------------------------------------------
// trim_white_space

constexpr TextCase kTrimCases[] = {
    {"", ""},
    {"abc", "abc"},
    {"  \t\n\v\f\r abc \r\n", "abc"},
    {" a b ", "a b"},
    {"   ", ""},
    {"\xC2\xA0x\xC2\xA0", "x"},                      // U+00A0 no-break space
    {"\xE2\x80\x83x\xE3\x80\x80", "x"},              // U+2003 em space, U+3000
    {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},      // NEL, line and paragraph separators
    {"\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+1680, U+202F, U+205F
    {"\xE2\x80\x80\xE2\x80\x8Ax", "x"},              // U+2000..U+200A
    {" \xC2\xA0\xE3\x80\x80 ", ""},
    {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
    {"\xEF\xBB\xBFx\xEF\xBB\xBF", "\xEF\xBB\xBFx\xEF\xBB\xBF"},  // nor is U+FEFF
    {"\x1Cx\x1F", "\x1Cx\x1F"},                                  // nor are the ASCII separators
    {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
    {" \xE2\x82\xAC", "\xE2\x82\xAC"},
    // Ill-formed subparts are not space, even when they are a piece of a space character.
    {"\xC2 x", "\xC2 x"},
    {"x \xC2", "x \xC2"},
    {"\xA0x\xA0", "\xA0x\xA0"},
    {" \xE3\x80x", "\xE3\x80x"},
    {"x\xE2\xE2\x80\x83", "x\xE2"},      // ill-formed E2, then a real U+2003
    {"x\xE2\x80\xC2\x85", "x\xE2\x80"},  // truncated E2 80, then a real U+0085
    {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},
    {"\xC2\xA0\xA0", "\xA0"},
    {"\xED\xA0\x80 ", "\xED\xA0\x80"},  // an encoded surrogate is ill-formed
};

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  for (const TextCase& c : kTrimCases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheInput) {
  const std::string text = "\xE3\x80\x80  body \xC2\xA0";
  const std::string_view trimmed = trim_white_space(text);
  EXPECT_EQ(trimmed, "body");
  EXPECT_EQ(trimmed.data(), text.data() + 5);
}

// ---------------------------------------------------------------------------------------------
// Reference behaviour, decoded front to back one unit at a time, for the property tests below.

struct Unit {
  std::size_t begin;
  std::size_t length;
  bool valid;
  char32_t code_point;
};

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_decode_at(text, pos);
    units.push_back({pos, step.length, step.valid, step.code_point});
    pos += step.length;
  }
  return units;
}

std::string_view reference_trim(std::string_view text) {
  const std::vector<Unit> units = units_of(text);
  const auto space = [](const Unit& u) {
    return u.valid && u_isUWhiteSpace(static_cast<UChar32>(u.code_point));
  };
  std::size_t first = 0;
  while (first < units.size() && space(units[first])) ++first;
  std::size_t last = units.size();
  while (last > first && space(units[last - 1])) --last;
  if (first == last) return text.substr(0, 0);
  const std::size_t begin = units[first].begin;
  const std::size_t end = units[last - 1].begin + units[last - 1].length;
  return text.substr(begin, end - begin);
}

std::size_t reference_boundary_cut(std::string_view text, const std::vector<Unit>& units,
                                   std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  for (const Unit& u : units) {
    if (u.valid && u.begin < max_bytes && max_bytes < u.begin + u.length) return u.begin;
  }
  return max_bytes;
}

// Every string of up to four pieces from a set that mixes ASCII runs long enough for word-sized
// scanning, white space, well-formed multi-byte characters and ill-formed fragments.
std::vector<std::string> mixed_texts() {
  const std::vector<std::string> pieces = {
      " ",    "abcdefghij", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8B", "\xF0\x9F\x98\x80",
      "\xC2", "\xE2\x80",   "\x80",     "\xF0\x9F\x98", "\xED\xA0\x80", "\xCE\xA3",
  };
  std::vector<std::string> texts = {""};
  std::size_t level_begin = 0;
  for (int depth = 0; depth < 4; ++depth) {
    const std::size_t level_end = texts.size();
    for (std::size_t i = level_begin; i < level_end; ++i) {
      for (const std::string& piece : pieces) texts.push_back(texts[i] + piece);
    }
    level_begin = level_end;
  }
  return texts;
}

TEST(TrimWhiteSpace, AgreesWithFrontToBackDecodingOnMixedText) {
  for (const std::string& text : mixed_texts()) {
    const std::string_view got = trim_white_space(text);
    const std::string_view want = reference_trim(text);
    ASSERT_EQ(got, want) << testing::PrintToString(text);
    if (!want.empty()) {
      ASSERT_EQ(got.data(), want.data());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Case mapping

struct CaseCase {
  std::string_view input;
  std::string_view lower;
  std::string_view upper;
};

constexpr CaseCase kCaseCases[] = {
    {"", "", ""},
    {"Hello, World! 123", "hello, world! 123", "HELLO, WORLD! 123"},
    {"@[`{ AZ az", "@[`{ az az", "@[`{ AZ AZ"},  // the neighbours of the letter ranges stay
    {"Straße", "straße", "STRASSE"},
    {"İstanbul", "i\u0307stanbul", "İSTANBUL"},  // root locale, not Turkish
    {"I", "i", "I"},
    {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // final sigma ς (U+03C2)
    {"ΟΔΟΣ ΣΑΣ.", "οδος σας.", "ΟΔΟΣ ΣΑΣ."},
    {"Σ", "σ", "Σ"},                             // a lone sigma is not final
    {"abﬁ", "abﬁ", "ABFI"},                      // U+FB01 ligature fi
    {"ŉ", "ŉ", "ʼN"},                            // U+0149 -> U+02BC N
    {"\u0390", "\u0390", "\u0399\u0308\u0301"},  // one code point -> three
    {"\u01C5", "\u01C6", "\u01C4"},              // title-case digraph Dž
    {"\U00010400", "\U00010428", "\U00010400"},  // Deseret, outside the BMP
    {"café", "café", "CAFÉ"},
    // Ill-formed parts become U+FFFD first.
    {"A\xFF\xC3", "a\uFFFD\uFFFD", "A\uFFFD\uFFFD"},
    {"Straße\xC0", "straße\uFFFD", "STRASSE\uFFFD"},
    {"\xE2\x82", "\uFFFD", "\uFFFD"},
    {"Σ\x80", "σ\uFFFD", "Σ\uFFFD"},
};

TEST(CaseMapping, FullMappingInTheRootLocale) {
  for (const CaseCase& c : kCaseCases) {
    EXPECT_EQ(to_lower_full(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper_full(c.input), c.upper) << c.input;
  }
}

TEST(CaseMapping, FullFoldingWithTheDefaultMappings) {
  const TextCase cases[] = {
      {"", ""},
      {"Hello, World! 123 @[`{", "hello, world! 123 @[`{"},
      {"Straße", "strasse"},
      {"STRASSE", "strasse"},
      {"ẞ", "ss"},                       // U+1E9E capital sharp s
      {"İstanbul", "i\u0307stanbul"},    // the default mapping, not the Turkic one
      {"ΟΔΟΣ οδος", "οδοσ οδοσ"},        // both sigmas fold to σ, final or not
      {"ﬁ", "fi"},                       // U+FB01 ligature fi
      {"\u212A \u017F", "k s"},          // Kelvin sign, long s
      {"\u0390", "\u03B9\u0308\u0301"},  // one code point -> three
      {"\u01C5", "\u01C6"},              // title-case digraph Dž
      {"\U00010400", "\U00010428"},      // Deseret, outside the BMP
      {"МОСКВА Москва", "москва москва"},
      {"A\xFF\xC3", "a\uFFFD\uFFFD"},  // ill-formed parts become U+FFFD first
  };
  for (const TextCase& c : cases) EXPECT_EQ(to_case_folded_full(c.input), c.expected) << c.input;
}

TEST(CaseMapping, OutputLongerThanInputIsComplete) {
  std::string dotted_capital_i;
  std::string dotted_small_i;
  std::string iota;
  std::string iota_upper;
  for (int i = 0; i < 1000; ++i) {
    dotted_capital_i += "İ";  // 2 bytes -> 3 bytes
    dotted_small_i += "i\u0307";
    iota += "\u0390";  // 2 bytes -> 6 bytes
    iota_upper += "\u0399\u0308\u0301";
  }
  EXPECT_EQ(to_lower_full(dotted_capital_i), dotted_small_i);
  EXPECT_EQ(to_upper_full(iota), iota_upper);
}

TEST(CaseMapping, VeryLongTextMapsLikeItsParts) {
  // Larger than fits in one ICU call's buffer; the sigma rule must hold at every word.
  const std::string word = "ΟΔΟΣ ";
  const std::string lower_word = "οδος ";
  constexpr std::size_t kWords = (std::size_t{20} << 20) / 9;
  std::string text;
  std::string expected;
  text.reserve(kWords * word.size());
  expected.reserve(kWords * lower_word.size());
  for (std::size_t i = 0; i < kWords; ++i) {
    text += word;
    expected += lower_word;
  }
  const std::string lower = to_lower_full(text);
  ASSERT_EQ(lower.size(), expected.size());
  EXPECT_TRUE(lower == expected);  // not EXPECT_EQ: a failure would print 20 MiB
}

// ---------------------------------------------------------------------------------------------
// Counting

struct CountCase {
  std::string_view input;
  std::size_t code_points;
  std::size_t utf16_units;
};

constexpr CountCase kCountCases[] = {
    {"", 0, 0},
    {"abc", 3, 3},
    {"abcdefghijklmnopqrstuvwxyz0123456789", 36, 36},
    {"caf\xC3\xA9", 4, 4},
    {"\xE2\x82\xAC", 1, 1},
    {"\xF0\x9F\x98\x80", 1, 2},
    {"a😀bcdefghijk😀", 13, 15},
    {"a\xFFz", 3, 3},
    {"\xE2\x82", 1, 1},                  // one truncated sequence is one unit
    {"\xF0\x9F\x98", 1, 1},              // a truncated supplementary character is one U+FFFD
    {"\xE0\x80", 2, 2},                  // E0 80 is two ill-formed subparts
    {"\xF4\x90\x80\x80", 4, 4},          // above U+10FFFF: four
    {"\xED\xA0\x80\xED\xB0\x80", 6, 6},  // an encoded surrogate pair: six
    {kUnicodeExample, 10, 10},
};

TEST(Counting, CountsCodePointsAndUtf16Units) {
  for (const CountCase& c : kCountCases) {
    EXPECT_EQ(code_point_count(c.input), c.code_points) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(utf16_unit_count(c.input), c.utf16_units) << testing::PrintToString(std::string(c.input));
  }
}

TEST(Counting, AgreesWithTheRepairedText) {
  for (const std::string& text : mixed_texts()) {
    const std::string repaired = to_valid_utf8(text);
    ASSERT_EQ(code_point_count(text), units_of(text).size());
    ASSERT_EQ(code_point_count(text), code_point_count(repaired));
    ASSERT_EQ(utf16_unit_count(text), utf16_unit_count(repaired));
  }
}

TEST(Counting, Utf16CountMatchesIcuConversion) {
  // UTF-16 length as ICU computes it for well-formed text.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBFz";
  std::size_t units = 0;
  for (const Unit& u : units_of(text)) units += U16_LENGTH(u.code_point);
  EXPECT_EQ(utf16_unit_count(text), units);
  EXPECT_EQ(units, 8u);
}

// ---------------------------------------------------------------------------------------------
// Truncation

struct TruncateCase {
  std::string_view input;
  std::size_t limit;
  std::string_view expected;
};

constexpr TruncateCase kCodePointCases[] = {
    {"abc", 0, ""},
    {"abc", 2, "ab"},
    {"abc", 3, "abc"},
    {"abc", 100, "abc"},
    {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
    {"h\xC3\xA9llo", 1, "h"},
    {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
    {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    {"abcdefghijklmnop", 10, "abcdefghij"},
    {"abcdefghij€x", 11, "abcdefghij€"},
    {"a\xE2\x82z", 2, "a\xE2\x82"},  // an ill-formed subpart is one unit, kept whole
    {"a\xE0\x80z", 2, "a\xE0"},      // ...but E0 80 is two units
    {"\x80\x80\x80", 2, "\x80\x80"},
};

TEST(TruncateCodePoints, KeepsWholeUnits) {
  for (const TruncateCase& c : kCodePointCases) {
    EXPECT_EQ(truncate_code_points(c.input, c.limit), c.expected) << c.input << " / " << c.limit;
  }
}

TEST(TruncateCodePoints, AgreesWithFrontToBackDecodingOnMixedText) {
  for (const std::string& text : mixed_texts()) {
    const std::vector<Unit> units = units_of(text);
    for (std::size_t n = 0; n <= units.size() + 1; ++n) {
      const std::size_t want = n >= units.size() ? text.size() : units[n].begin;
      const std::string_view got = truncate_code_points(text, n);
      ASSERT_EQ(got.size(), want) << testing::PrintToString(text) << " / " << n;
      ASSERT_EQ(code_point_count(got), std::min(n, units.size()));
    }
  }
}

constexpr TruncateCase kByteCases[] = {
    {"abc", 2, "ab"},
    {"abc", 0, ""},
    {"abc", 9, "abc"},
    {"a\xE2\x82\xAC", 2, "a"},
    {"a\xE2\x82\xAC", 3, "a"},
    {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
    {"a€z", 4, "a€"},
    {"\xF0\x9F\x98\x80", 3, ""},
    {"\xF0\x9F\x98\x80", 1, ""},
    {"x\xF0\x9F\x98\x80y", 4, "x"},
    {"\xC3\xA9", 1, ""},
    // Ill-formed bytes are not a sequence, so the cut may fall between them.
    {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},
    {"\xE2\x82x", 1, "\xE2"},
    {"\xE2\x82\xE2\x82\xAC", 3, "\xE2\x82"},
    {"\xF0\x80\x80\x80\x80", 2, "\xF0\x80"},
};

TEST(TruncateBytesAtBoundary, NeverEndsInsideAWellFormedSequence) {
  for (const TruncateCase& c : kByteCases) {
    EXPECT_EQ(truncate_bytes_at_boundary(c.input, c.limit), c.expected)
        << testing::PrintToString(std::string(c.input)) << " / " << c.limit;
  }
}

TEST(TruncateBytesAtBoundary, AgreesWithFrontToBackDecodingOnMixedText) {
  for (const std::string& text : mixed_texts()) {
    const std::vector<Unit> units = units_of(text);
    for (std::size_t n = 0; n <= text.size() + 1; ++n) {
      ASSERT_EQ(truncate_bytes_at_boundary(text, n).size(), reference_boundary_cut(text, units, n))
          << testing::PrintToString(text) << " / " << n;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Validation and repair

constexpr TextCase kRepairCases[] = {
    {"", ""},
    {"plain ascii text", "plain ascii text"},
    {"café € 😀", "café € 😀"},
    {kUnicodeExample, "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    {"\xFF", "\uFFFD"},
    {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong '/'
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
    {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"abc\xF0\x9F\x98", "abc\uFFFD"},  // truncated at the end
    {"\xE2\x82xyz", "\uFFFDxyz"},
    {"abcdefghijklmnop\x80qrstuvwxyz0123456789", "abcdefghijklmnop\uFFFDqrstuvwxyz0123456789"},
    {"\uFFFD", "\uFFFD"},  // U+FFFD itself is well-formed
    {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
};

TEST(ToValidUtf8, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  for (const TextCase& c : kRepairCases) {
    const std::string repaired = to_valid_utf8(c.input);
    EXPECT_EQ(repaired, c.expected) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(std::string(c.input));
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

TEST(ToValidUtf8, MatchesUnitByUnitReplacementOnMixedText) {
  for (const std::string& text : mixed_texts()) {
    std::string want;
    bool valid = true;
    for (const Unit& u : units_of(text)) {
      if (u.valid) {
        want.append(text, u.begin, u.length);
      } else {
        want.append(kFffd);
        valid = false;
      }
    }
    ASSERT_EQ(to_valid_utf8(text), want) << testing::PrintToString(text);
    ASSERT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
  }
}

TEST(IsValidUtf8, FindsAnErrorAnywhereInALongText) {
  std::string text(1000, 'a');
  EXPECT_TRUE(is_valid_utf8(text));
  for (const std::size_t pos :
       {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{500}, std::size_t{999}}) {
    std::string broken = text;
    broken[pos] = '\x80';
    EXPECT_FALSE(is_valid_utf8(broken)) << pos;
    broken[pos] = '\xC3';  // a lead byte whose continuation is missing
    EXPECT_FALSE(is_valid_utf8(broken)) << pos;
  }
}

}  // namespace
}  // namespace veldcrawl::base
