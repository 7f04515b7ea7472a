#include "base/search_text.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"

namespace veldcrawl::base {
namespace {

SearchKey key_of(std::string_view typed) {
  const std::optional<SearchKey> key = search_key(typed);
  EXPECT_TRUE(key.has_value()) << typed;
  return key.value_or(SearchKey{});
}

std::string nfd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFDInstance(status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out;
  form->normalize(
          icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
          status)
      .toUTF8String(out);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

TEST(SearchFold, CaseFoldedThenComposed) {
  const struct {
    std::string_view text;
    std::string_view folded;
  } cases[] = {
      {"", ""},
      {"Item Listing G3 | Site", "item listing g3 | site"},
      {"50%_OFF\\", "50%_off\\"},
      {"HAUPTSTRASSE", "hauptstrasse"},
      {"Hauptstraße", "hauptstrasse"},
      {"МОСКВА", "москва"},
      {"/Москва", "/москва"},
      {"Страница номер 7", "страница номер 7"},
      // Precomposed and decomposed letters fold to one form (NFC).
      {"café", "café"},
      {"CAFE\u0301", "café"},
      {"/cafe\u0301", "/café"},
      // Folding gives a letter and a mark that NFC joins again: the capital J with caron folds to
      // "ǰ" (U+01F0), "İ" to "i" and a dot above that no precomposed letter holds.
      {"J\u030C", "\u01F0"},
      {"İ", "i\u0307"},
      // U+0345 folds to a letter of its own; the canonical order decides where it goes, so the two
      // spellings of one text fold alike.
      {"\u03B1\u0345\u0301", "\u03AC\u03B9"},
      {"\u03B1\u0301\u0345", "\u03AC\u03B9"},
      {"\u1FB4", "\u03AC\u03B9"},
      // Ill-formed parts are one U+FFFD each.
      {"A\xFF\xC3", "a\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_fold(c.text), c.folded) << c.text;
}

// The folding is canonical: a character and its canonical decomposition fold alike, for every
// character that has one (the Hangul syllables, the letters with marks, the Greek letters with
// ypogegrammeni, the CJK compatibility ideographs).
TEST(SearchFold, EveryCanonicalDecompositionFoldsAsItsCharacter) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFDInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  int checked = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    icu::UnicodeString decomposition;
    if (!form->getDecomposition(c, decomposition)) continue;
    std::string character, decomposed;
    icu::UnicodeString(c).toUTF8String(character);
    decomposition.toUTF8String(decomposed);
    ASSERT_EQ(search_fold(character), search_fold(decomposed)) << "U+" << std::hex << c;
    ++checked;
  }
  EXPECT_GT(checked, 13000);
}

TEST(SearchFold, AgreesWithTheFoldOfTheCanonicalDecomposition) {
  // The definition itself (Unicode 3.13, D145, in NFC) on texts that mix the cases above.
  for (std::string_view text : {"ᾼ\u0301 Ἄιδης ᾳ\u0345", "Ǆemal ǅ ǆ", "ΐΰ ẞİ", "Ḱ\u0323 ḱ\u0323 Ǩ"}) {
    EXPECT_EQ(search_fold(text), search_fold(nfd(to_case_folded_full(nfd(text))))) << text;
  }
}

TEST(BoundedSearchText, TrimmedAndCutAtTheLimit) {
  EXPECT_EQ(bounded_search_text("  Blog \t"), "Blog");
  EXPECT_EQ(bounded_search_text("\u3000\u00a0"), "");
  const std::string cyrillic_letter = "ж";
  std::string long_text;
  for (std::size_t k = 0; k < 20000; ++k) long_text += cyrillic_letter;
  const std::string_view cut = bounded_search_text(long_text);
  EXPECT_EQ(cut.size(), kSearchTextMaxCharacters * cyrillic_letter.size());
  EXPECT_EQ(code_point_count(cut), kSearchTextMaxCharacters);
  // A text at the limit stays whole; a cut that ends in white space is trimmed again.
  const std::string at_limit(kSearchTextMaxCharacters, 'a');
  EXPECT_EQ(bounded_search_text(" " + at_limit + " "), at_limit);
  EXPECT_EQ(bounded_search_text(std::string(kSearchTextMaxCharacters - 1, 'a') + "  b"),
            std::string(kSearchTextMaxCharacters - 1, 'a'));
}

TEST(SearchKey, FoldedWithItsAsciiFlagOrNone) {
  EXPECT_EQ(search_key(""), std::nullopt);
  EXPECT_EQ(search_key(" \t\u2003"), std::nullopt);
  const SearchKey ascii = key_of("  Blog Post ");
  EXPECT_EQ(ascii.folded, "blog post");
  EXPECT_TRUE(ascii.ascii);
  // A text outside ASCII whose folding is ASCII compares as ASCII.
  const SearchKey sharp_s = key_of("STRAßE");
  EXPECT_EQ(sharp_s.folded, "strasse");
  EXPECT_TRUE(sharp_s.ascii);
  const SearchKey cyrillic = key_of("МОСКВА");
  EXPECT_EQ(cyrillic.folded, "москва");
  EXPECT_FALSE(cyrillic.ascii);
  EXPECT_EQ(folded_search_key("москва").folded, "москва");
  EXPECT_FALSE(folded_search_key("москва").ascii);
  EXPECT_TRUE(folded_search_key("a%b").ascii);
}

TEST(TextHoldsSearch, FoldedOnBothSides) {
  const struct {
    std::string_view search;
    std::string_view text;
    bool holds;
  } cases[] = {
      {"HAUPTSTRASSE", "Hauptstraße", true},
      {"hauptstraße", "HAUPTSTRASSE", true},
      {"strasse", "Hauptstraße 5", true},
      {"СТРАНИЦА", "Страница номер 12", true},
      {"страница номер", "СТРАНИЦА НОМЕР 12", true},
      {"café", "Cafe\u0301 de Flore", true},
      {"CAFE\u0301", "café", true},
      {"cafe", "café", false},
      {"é", "Cafe", false},
      // ASCII letters in any case, as LIKE found them; "%", "_" and "\" are letters like others.
      {"item LISTING", "Item listing g3", true},
      {"50%", "Save 50% now", true},
      {"50%", "Save 500 now", false},
      {"a_b", "a_b", true},
      {"a_b", "axb", false},
      {"a\\b", "a\\b", true},
      // An ASCII search still finds the ASCII letters before a mark that composes with them.
      {"cafe", "Cafe\u0301", true},
      {"ss", "Straße", true},
      {"missing", "", false},
      {"longer than the text", "longer", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_holds_search(key_of(c.search), c.text), c.holds) << c.search << " in " << c.text;
  }
}

TEST(AddressHoldsSearch, TheReadableFormFoldedOrTheStoredFormInAscii) {
  const struct {
    std::string_view search;
    std::string_view url;
    bool holds;
  } cases[] = {
      {"МОСКВА", "https://site.example/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", true},
      {"/москва", "https://site.example/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", true},
      {"/МОСКВА", "https://site.example/%d0%bc%d0%be%d1%81%d0%ba%d0%b2%d0%b0", true},
      {"café", "https://site.example/cafe%CC%81", true},
      {"/CAFÉ", "https://site.example/cafe%CC%81", true},
      {"straße", "https://site.example/STRASSE", true},
      // Escape fragments are no letters: "é" is C3 A9, and neither path holds it.
      {"é", "https://site.example/colors/c3/a9-series", false},
      {"é", "https://site.example/colors/%C3/%A9", false},
      // A delimiter's look-alike stays escaped when drawn, so its letters are not searched.
      {"admin／login", "https://site.example/admin%EF%BC%8Flogin", false},
      // What an ASCII search found in the stored form it still finds: the escape as typed, in any
      // case, and the punycode label.
      {"%d0%9c", "https://site.example/%D0%9C%D0%BE", true},
      {"/%D0%9C%D0%BE", "https://site.example/%D0%9C%D0%BE", true},
      {"xn--80aswg", "https://xn--80aswg.xn--p1ai/", true},
      // A punycode host drawn in its letters is found by them.
      {"САЙТ.РФ", "https://xn--80aswg.xn--p1ai/", true},
      {"site.example/blog", "https://SITE.example/Blog/", true},
      {"москва", "https://site.example/moskva", false},
      {"%", "https://site.example/50%25off", true},
      {"_", "https://site.example/a-b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_holds_search(key_of(c.search), c.url), c.holds) << c.search << " in " << c.url;
  }
}

TEST(FoldingFindsEveryKey, OnlyWhereTheStoredTextsNeedFolding) {
  const auto keys = [](std::vector<std::string_view> terms) {
    std::vector<SearchKey> out;
    for (std::string_view term : terms) out.push_back(folded_search_key(search_fold(term)));
    return out;
  };
  const std::string moscow = "https://site.example/shop/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0";
  const struct {
    std::vector<std::string_view> terms;
    std::optional<std::string_view> url;
    std::optional<std::string_view> title;
    bool found;
  } cases[] = {
      {{"МОСКВА"}, moscow, std::nullopt, true},
      // Each term in either text, in any order.
      {{"москва", "shop"}, moscow, std::nullopt, true},
      {{"hauptstrasse", "berlin"}, "https://site.example/street", "Berlin, Hauptstraße 5", true},
      {{"москва", "paris"}, moscow, "Shop", false},
      // Pages whose texts need no folding are left to the index, whatever they hold.
      {{"street"}, "https://site.example/street", "Hauptstrasse", false},
      {{"site"}, "https://site.example/", std::nullopt, false},
      // No term, or an empty one, finds nothing.
      {{}, moscow, std::nullopt, false},
      {{"москва", ""}, moscow, std::nullopt, false},
      {{"москва"}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folding_finds_every_key(keys(c.terms), c.url, c.title), c.found)
        << c.url.value_or("(none)") << " / " << c.title.value_or("(none)");
  }
}

TEST(NeedsFolding, BeyondAsciiEscapesAndPunycode) {
  EXPECT_FALSE(text_needs_folding("Item listing g3 | Site %D0"));
  EXPECT_TRUE(text_needs_folding("Straße"));
  EXPECT_FALSE(address_needs_folding("https://site.example/blog/"));
  EXPECT_TRUE(address_needs_folding("https://site.example/50%25"));
  EXPECT_TRUE(address_needs_folding("https://XN--80aswg.xn--p1ai/"));
  EXPECT_TRUE(address_needs_folding("https://site.example/москва"));
}

}  // namespace
}  // namespace veldcrawl::base
