/*
 * Tests what `extract_head_values` and `extract_content_hashes` write into a `ParsedPage`, plus
 * the free function `count_words`. Apart from the `count_words` cases, the tests go through
 * `parse_head`, which parses an HTML string, runs both steps on one fresh page and returns it by
 * value, so tests share no mutable state. Case tables (`LinkCase`, `LanguageCase`, `ViewportCase`,
 * `WordCase`) drive parameterised suites where one rule needs many inputs. The last groups switch
 * data layers on and off to pin which layer fills which field, then try a very deep page.
 */
#include "parser/page_head.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "parser/html_document.hpp"
#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::parser {
namespace {

// Runs the head step and the hash step on one page at https://site.example/dir/page.
ParsedPage parse_head(std::string_view html, const DataLayers& layers = DataLayers::all()) {
  // The document and the URL are named locals declared before the context, so they outlive it
  // whichever way it holds them.
  const HtmlDocument doc = HtmlDocument::parse(html);
  // Dereferenced without a check because the literal is known to parse. The directory in its path
  // matters to the link cases: `other` resolves to `/dir/other`, while `../x` resolves to `/x`.
  const base::Url url = *base::Url::parse("https://site.example/dir/page");
  const PageContext ctx(doc, html, url, "site.example", CrawlScope::host_with_www, layers);
  ParsedPage page;
  // Both steps write into the same record, so one call lets a test look at head values, text
  // metrics and hashes together.
  extract_head_values(ctx, page);
  extract_content_hashes(ctx, page);
  return page;
}

// Equals a field only when that field holds no value. A field holding an empty string would
// differ, so these checks tell absent from blank.
const std::optional<std::string> kNone = std::nullopt;

// --- title, description and headings -------------------------------------------------------------

TEST(PageHeadTitle, BlankTitlesAreSkippedAndNotCounted) {
  // The first title holds only a space, a tab and a newline, so it gives neither value nor count.
  // The second has seven characters between its tags, and the expected length of 4 is that of the
  // trimmed text.
  const ParsedPage page = parse_head("<title> \t\n </title><title>  Word </title>");
  EXPECT_EQ(page.title, "Word");
  EXPECT_EQ(page.title_count, 1u);
  EXPECT_EQ(page.title_length, 4u);
}

TEST(PageHeadTitle, LengthCountsCharactersNotBytes) {
  // Five precomposed accented letters: ten bytes of UTF-8.
  const ParsedPage page = parse_head("<title>\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xA0\xC3\xB4</title>");
  // ASSERT rather than EXPECT: the next line dereferences the optional, so the test has to stop
  // here if it is empty.
  ASSERT_TRUE(page.title);
  EXPECT_EQ(page.title->size(), 10u);
  EXPECT_EQ(page.title_length, 5u);
}

// The title inside the svg element comes first in the source, so it supplies the value and the
// length 4, and the long one only raises the count to 2. The second parse has the long title
// alone, which is what shows that its 5000 characters come back uncut.
TEST(PageHeadTitle, SvgTitleCountsAndLongTitleIsKeptWhole) {
  const std::string long_title(5000, 'x');
  const ParsedPage page =
      parse_head("<body><svg><title>Icon</title></svg><title>" + long_title + "</title></body>");
  EXPECT_EQ(page.title, "Icon");
  EXPECT_EQ(page.title_count, 2u);
  EXPECT_EQ(page.title_length, 4u);

  const ParsedPage only_long = parse_head("<title>" + long_title + "</title>");
  EXPECT_EQ(only_long.title, long_title);
  EXPECT_EQ(only_long.title_length, 5000u);
}

// With nothing found, texts are absent while counts and lengths are plain zeros, so a reader of
// the record tests the text, not the length, for presence.
TEST(PageHeadTitle, NoTitleGivesAbsentAndZero) {
  const ParsedPage page = parse_head("<p>no head values</p>");
  EXPECT_EQ(page.title, kNone);
  EXPECT_EQ(page.title_count, 0u);
  EXPECT_EQ(page.title_length, 0u);
  EXPECT_EQ(page.meta_description, kNone);
  EXPECT_EQ(page.meta_description_count, 0u);
  EXPECT_EQ(page.meta_description_length, 0u);
}

// Of the four tags, the first has blank content and the third has no content attribute, so neither
// counts. The second supplies the value, and the fourth brings the count to 2, which shows that
// `property` is accepted as well as `name`. The length is 4 + 1 + 4 = 9 characters, taken after
// the character reference is decoded and the three inner spaces are collapsed.
TEST(PageHeadDescription, FirstNonBlankCollapsedContentWithCountOfNonBlankOnes) {
  const ParsedPage page = parse_head(
      R"(<meta name="description" content="   "><meta name="Description" content="  Caf&eacute;   menu ">)"
      R"(<meta name="description"><meta property="description" content="third">)");
  EXPECT_EQ(page.meta_description, "Caf\xC3\xA9 menu");
  EXPECT_EQ(page.meta_description_length, 9u);
  EXPECT_EQ(page.meta_description_count, 2u);
}

// The source has no space between the two words; it comes from joining the text nodes. That is why
// the length is 5 + 1 + 5 = 11.
TEST(PageHeadHeadings, TextNodesAreJoinedWithASpace) {
  const ParsedPage page = parse_head("<h1>Hello<b>World</b></h1>");
  EXPECT_EQ(page.h1, "Hello World");
  EXPECT_EQ(page.h1_length, 11u);
  EXPECT_EQ(page.h1_count, 1u);
}

// A blank h1 takes no slot, so `Second` lands in `h1` and `h1_second` stays absent. From h3 down
// elements are counted whatever they hold: the empty h3, h4 and h5 count, and so does the h6 with
// just an image in it.
TEST(PageHeadHeadings, EmptyH1IsPassedOverButEmptyLowerHeadingsCount) {
  const ParsedPage page = parse_head(
      "<h1> </h1><h1>Second</h1><h3></h3><h3>x</h3><h4></h4><h5>a</h5><h5>b</h5><h5></h5>"
      "<h6><img></h6>");
  EXPECT_EQ(page.h1, "Second");
  EXPECT_EQ(page.h1_second, kNone);
  EXPECT_EQ(page.h1_count, 1u);
  EXPECT_EQ(page.h1_length, 6u);
  EXPECT_EQ(page.h3_count, 2u);
  EXPECT_EQ(page.h4_count, 1u);
  EXPECT_EQ(page.h5_count, 3u);
  EXPECT_EQ(page.h6_count, 1u);
}

TEST(PageHeadHeadings, NoH1GivesAbsentAndZero) {
  const ParsedPage page = parse_head("<h2>Only a sub heading</h2>");
  EXPECT_EQ(page.h1, kNone);
  EXPECT_EQ(page.h1_second, kNone);
  EXPECT_EQ(page.h1_count, 0u);
  EXPECT_EQ(page.h1_length, 0u);
}

// The h2 elements follow the h1 rule: the empty one is neither stored nor counted, so five
// elements give a count of 4. `Delta` is counted although the three text fields are already taken.
// Lengths are measured on the collapsed text in characters: `Be ta` has 5, and the Cyrillic
// heading has 2 although it takes four bytes.
TEST(PageHeadHeadings, H1LengthIsTheFirstOnesAndH2KeepsThreeWithTheirLengths) {
  const ParsedPage page = parse_head(
      "<h1>One</h1><h1>Second one</h1><h1>third</h1>"
      "<h2>Alpha</h2><h2></h2><h2>  Be  ta </h2><h2>\xD0\x93\xD0\xB0</h2><h2>Delta</h2>");
  EXPECT_EQ(page.h1, "One");
  EXPECT_EQ(page.h1_second, "Second one");
  EXPECT_EQ(page.h1_count, 3u);
  EXPECT_EQ(page.h1_length, 3u);
  EXPECT_EQ(page.h2_first, "Alpha");
  EXPECT_EQ(page.h2_second, "Be ta");
  EXPECT_EQ(page.h2_third, "\xD0\x93\xD0\xB0");
  EXPECT_EQ(page.h2_first_length, 5u);
  EXPECT_EQ(page.h2_second_length, 5u);
  EXPECT_EQ(page.h2_third_length, 2u);
  EXPECT_EQ(page.h2_count, 4u);
}

// The count tells how many headings were found; an unused slot shows as an absent text with length
// 0.
TEST(PageHeadHeadings, FewerThanThreeH2LeaveTheRestAbsent) {
  const ParsedPage page = parse_head("<h2>Only</h2>");
  EXPECT_EQ(page.h2_first, "Only");
  EXPECT_EQ(page.h2_second, kNone);
  EXPECT_EQ(page.h2_third, kNone);
  EXPECT_EQ(page.h2_second_length, 0u);
  EXPECT_EQ(page.h2_third_length, 0u);
  EXPECT_EQ(page.h2_count, 1u);
}

// --- canonical and AMP URL --------------------------------------------------------------------------

struct LinkCase {
  // Also the suffix of the generated test name, so it must be unique within its suite and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* html;
  // `std::nullopt` means that no link on the page qualifies.
  std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it just binds the suite to its parameter type. `PageHeadAmp` is a separate
// class over the same struct, so the two suites can each have an instantiation called `Cases`.
class PageHeadCanonical : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PageHeadCanonical, FirstResolvingCanonicalWins) {
  EXPECT_EQ(parse_head(GetParam().html).canonical, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageHeadCanonical,
    ::testing::Values(
        LinkCase{"relative", R"(<link rel="canonical" href="other?a=1">)", "https://site.example/dir/other?a=1"},
        LinkCase{"hash_then_relative", R"(<link rel="canonical" href="#"><link rel="canonical" href="../x">)",
                 "https://site.example/x"},
        LinkCase{"fragment_dropped", R"(<link rel="canonical" href="/a#top">)", "https://site.example/a"},
        LinkCase{"default_port_dropped", R"(<link rel="canonical" href="https://site.example:443/b">)",
                 "https://site.example/b"},
        LinkCase{"capital_token_beside_another", R"(<link rel="alternate CANONICAL" href="/c">)",
                 "https://site.example/c"},
        LinkCase{"white_space_separated_tokens", "<link rel=\"\tnext\ncanonical \" href=\"/d\">",
                 "https://site.example/d"},
        LinkCase{"prefix_token_is_not_canonical", R"(<link rel="canonicalx" href="/e">)", std::nullopt},
        LinkCase{"no_href_then_next", R"(<link rel="canonical"><link rel="canonical" href="/f">)",
                 "https://site.example/f"},
        LinkCase{"empty_href_then_next", R"(<link rel="canonical" href=""><link rel="canonical" href="/g">)",
                 "https://site.example/g"},
        LinkCase{"mailto_passed_over", R"(<link rel="canonical" href="mailto:a@b.example">)", std::nullopt},
        LinkCase{"not_http_passed_over", R"(<link rel="canonical" href="ftp://site.example/h">)", std::nullopt},
        LinkCase{"other_rel_ignored", R"(<link rel="alternate" href="/i"><link href="/j">)", std::nullopt},
        LinkCase{"link_in_body_counts", R"(<body><p>x</p><link rel="canonical" href="/k"></body>)",
                 "https://site.example/k"},
        LinkCase{"other_host_kept", R"(<link rel="canonical" href="http://OTHER.example/l">)",
                 "http://other.example/l"}),
    [](const ::testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

class PageHeadAmp : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PageHeadAmp, FirstResolvingAmphtmlWins) { EXPECT_EQ(parse_head(GetParam().html).amp_url, GetParam().expected); }

// The same selection rules as for canonical links, with the other token: `#x` or a missing `href`
// moves on to the next link, and `amphtml-x` does not match because tokens are compared whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageHeadAmp,
    ::testing::Values(
        LinkCase{"relative", R"(<link rel="amphtml" href="amp/page">)", "https://site.example/dir/amp/page"},
        LinkCase{"capital_token", R"(<link rel="AmpHtml" href="/amp">)", "https://site.example/amp"},
        LinkCase{"unresolvable_then_next", R"(<link rel="amphtml" href="#x"><link rel="amphtml" href="/amp2">)",
                 "https://site.example/amp2"},
        LinkCase{"no_href_then_next", R"(<link rel="amphtml"><link rel="amphtml" href="/amp3">)",
                 "https://site.example/amp3"},
        LinkCase{"canonical_is_not_amp", R"(<link rel="canonical" href="/c">)", std::nullopt},
        LinkCase{"prefix_is_not_amp", R"(<link rel="amphtml-x" href="/a">)", std::nullopt}),
    [](const ::testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

// --- robots, social values, language, viewport -----------------------------------------------------

TEST(PageHeadRobots, NameIgnoresCaseAndBlankContentIsSkipped) {
  // The first non-blank tag wins outright: the later `all` is not merged in. Inner white space is
  // collapsed, but the case of the content stays as written.
  const ParsedPage page = parse_head(
      R"(<meta name="ROBOTS" content="  "><meta name="Robots" content="NOINDEX,  nofollow"><meta name="robots" content="all">)");
  EXPECT_EQ(page.meta_robots, "NOINDEX, nofollow");
}

TEST(PageHeadRobots, OtherNamesAreNotRobots) {
  EXPECT_EQ(parse_head(R"(<meta name="googlebot" content="noindex">)").meta_robots, kNone);
}

// Image and URL values are not resolved against the page address, unlike the canonical link, so
// `/relative/url` stays relative. White space is still collapsed and blank values are skipped, as
// the two `og:title` tags show. For a repeated key such as `twitter:card` the first value stays.
TEST(PageHeadSocial, ValuesAreTakenAsFoundUnderPropertyOrName) {
  const ParsedPage page = parse_head(
      R"(<meta property="og:title" content=" "><meta property="og:title" content="OG  title">)"
      R"(<meta property="og:description" content="Desc"><meta property="og:image" content="img/a.png">)"
      R"(<meta property="og:type" content="article"><meta property="og:url" content="/relative/url">)"
      R"(<meta property="OG:SITE_NAME" content="Site"><meta name="twitter:title" content="TT">)"
      R"(<meta name="twitter:description" content="TD"><meta name="twitter:image" content="t.png">)"
      R"(<meta name="twitter:card" content="summary"><meta name="twitter:card" content="later">)");
  EXPECT_EQ(page.og_title, "OG title");
  EXPECT_EQ(page.og_description, "Desc");
  EXPECT_EQ(page.og_image, "img/a.png");
  EXPECT_EQ(page.og_type, "article");
  EXPECT_EQ(page.og_url, "/relative/url");
  EXPECT_EQ(page.og_site_name, "Site");
  EXPECT_EQ(page.twitter_title, "TT");
  EXPECT_EQ(page.twitter_description, "TD");
  EXPECT_EQ(page.twitter_image, "t.png");
  EXPECT_EQ(page.twitter_card, "summary");
}

// Each key stands alone: an `og:image` does not fill in for a missing `twitter:image`.
TEST(PageHeadSocial, MissingValuesStayAbsent) {
  const ParsedPage page = parse_head(R"(<meta property="og:image" content="a.png">)");
  EXPECT_EQ(page.og_image, "a.png");
  EXPECT_EQ(page.og_title, kNone);
  EXPECT_EQ(page.twitter_image, kNone);
  EXPECT_EQ(page.twitter_card, kNone);
}

struct LanguageCase {
  const char* name;
  const char* html;
  // The trimmed `lang` of the root element, or `std::nullopt` where it is blank or missing.
  std::optional<std::string> expected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PageHeadLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(PageHeadLanguage, CollapsedLangOfTheRoot) {
  EXPECT_EQ(parse_head(GetParam().html).html_lang, GetParam().expected);
}

// The `missing` case puts a `lang` on a paragraph to show that just the root element is consulted,
// with no fallback to a descendant.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageHeadLanguage,
    ::testing::Values(LanguageCase{"plain", R"(<html lang="en-GB"><p>x)", "en-GB"},
                      LanguageCase{"spaces_around", "<html lang=\"  de \n\"><p>x", "de"},
                      LanguageCase{"blank", R"(<html lang="  "><p>x)", std::nullopt},
                      LanguageCase{"missing", R"(<html><p lang="fr">x)", std::nullopt},
                      LanguageCase{"no_html_tag", R"(<p>x)", std::nullopt}),
    [](const ::testing::TestParamInfo<LanguageCase>& param) { return std::string(param.param.name); });

struct ViewportCase {
  const char* name;
  const char* html;
  // Kept apart from `valid` because content that fails the check is still recorded as written.
  std::optional<std::string> content;
  bool valid;
};

void PrintTo(const ViewportCase& c, std::ostream* os) { *os << c.name; }

class PageHeadViewport : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(PageHeadViewport, BothMarkersMustBePresent) {
  const ParsedPage page = parse_head(GetParam().html);
  EXPECT_EQ(page.viewport_content, GetParam().content);
  EXPECT_EQ(page.viewport_valid, GetParam().valid);
}

// Valid means that the content contains both `width=device-width` and `initial-scale`, in either
// order and ignoring case. It is a plain text match: spaces around the equals sign break it, and
// the scale number is not looked at, so `initial-scale=2` passes. The last case has both markers
// in a description tag, which must not be taken for a viewport.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageHeadViewport,
    ::testing::Values(
        ViewportCase{"usual", R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
                     "width=device-width, initial-scale=1", true},
        ViewportCase{"other_order", R"(<meta name="viewport" content="initial-scale=1,width=device-width">)",
                     "initial-scale=1,width=device-width", true},
        ViewportCase{"capitals", R"(<meta name="viewport" content="WIDTH=DEVICE-WIDTH, Initial-Scale=1">)",
                     "WIDTH=DEVICE-WIDTH, Initial-Scale=1", true},
        ViewportCase{"spaces_around_equals", R"(<meta name="viewport" content="width = device-width, initial-scale=1">)",
                     "width = device-width, initial-scale=1", false},
        ViewportCase{"width_only", R"(<meta name="viewport" content="width=device-width">)", "width=device-width",
                     false},
        ViewportCase{"blank_then_next",
                     R"(<meta name="viewport" content=" "><meta name="viewport" content="initial-scale=2, width=device-width">)",
                     "initial-scale=2, width=device-width", true},
        ViewportCase{"missing", R"(<meta name="description" content="width=device-width initial-scale">)",
                     std::nullopt, false}),
    [](const ::testing::TestParamInfo<ViewportCase>& param) { return std::string(param.param.name); });

// --- words ---------------------------------------------------------------------------------------------

struct WordCase {
  const char* name;
  std::string text;
  std::uint64_t words;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class CountWords : public ::testing::TestWithParam<WordCase> {};

// Calls `count_words` directly on plain text, with no HTML parsing in between.
TEST_P(CountWords, RunsWithALetterOrDigit) { EXPECT_EQ(count_words(GetParam().text), GetParam().words); }

// Text is split at white space, Unicode spaces included, and a run counts once if it holds at
// least one letter or number: `var a=1; Hi` gives `var`, `a=1;` and `Hi`, so 3. A zero-width space
// does not split, and an ill-formed byte neither splits nor counts. Some literals are written in
// two parts because a hex escape takes in all hex digits that follow, so a `b` straight after
// `\xA0` would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountWords,
    ::testing::Values(
        WordCase{"empty", "", 0}, WordCase{"only_spaces", " \t\n ", 0},
        WordCase{"punctuation_runs_are_not_words", "word -- second 2024 \xE2\x86\x92", 3},
        WordCase{"bars_and_dashes", "| \xE2\x80\x94 - ... \xE2\x86\x92", 0},
        WordCase{"hyphenated_and_mixed", "well-known x1 1999", 3}, WordCase{"code_like", "var a=1; Hi", 3},
        WordCase{"leading_and_trailing_space", "  one two  ", 2},
        WordCase{"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", 2},
        WordCase{"cjk_run_is_one_word", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1},
        WordCase{"arabic_indic_digit_nd", "\xD9\xA3", 1}, WordCase{"vulgar_fraction_no", "\xC2\xBD", 1},
        WordCase{"roman_numeral_nl", "\xE2\x85\xAB", 1},
        WordCase{"combining_mark_alone_is_not_a_word", "\xCC\x81", 0},
        WordCase{"no_break_space_separates", "a\xC2\xA0" "b", 2},
        WordCase{"ideographic_space_separates", "a\xE3\x80\x80" "b", 2},
        WordCase{"zero_width_space_does_not_separate", "a\xE2\x80\x8B" "b", 1},
        WordCase{"zero_width_space_alone", "\xE2\x80\x8B", 0},
        WordCase{"ill_formed_byte_alone", "\xFF", 0},
        WordCase{"ill_formed_byte_inside_a_word", "a\xFF" "b c", 2},
        WordCase{"emoji_is_not_a_word", "\xF0\x9F\x98\x80 ok", 1}),
    [](const ::testing::TestParamInfo<WordCase>& param) { return std::string(param.param.name); });

// The script text has 8 characters and `Hi` has 2; with the joining space that is 11. The words
// are `var`, `a=1;` and `Hi`.
TEST(PageHeadBodyText, ScriptCodeInTheBodyCounts) {
  const ParsedPage page = parse_head("<body><script>var a=1;</script>Hi</body>");
  EXPECT_EQ(page.text_length, 11u);
  EXPECT_EQ(page.word_count, 3u);
}

// `One two` alone gives 7 characters and 2 words; the three title words are left out of both.
TEST(PageHeadBodyText, HeadTextIsNotBodyText) {
  const ParsedPage page = parse_head("<head><title>Title words here</title></head><body>One two</body>");
  EXPECT_EQ(page.word_count, 2u);
  EXPECT_EQ(page.text_length, 7u);
}

// --- text metrics and hashes ---------------------------------------------------------------------------

TEST(PageHeadMetrics, EmptyHtmlGivesZerosAndTheOffsetBasis) {
  const ParsedPage page = parse_head("");
  EXPECT_EQ(page.html_length, 0u);
  EXPECT_EQ(page.text_length, 0u);
  EXPECT_EQ(page.word_count, 0u);
  // The ratio has to be set to zero for an empty page: 0 divided by 0 would give NaN, which does
  // not compare equal to 0.0.
  EXPECT_EQ(page.text_to_code_ratio, 0.0);
  // FNV-1a starts from this value and changes it once per byte, so hashing no bytes returns it as
  // it is. The text hash is absent instead when there is no body text.
  EXPECT_EQ(page.content_hash, "cbf29ce484222325");
  EXPECT_EQ(page.text_hash, kNone);
}

TEST(PageHeadMetrics, EmptyBodyHasNoTextHashButAContentHash) {
  const ParsedPage page = parse_head("<html><body>  </body></html>");
  EXPECT_EQ(page.word_count, 0u);
  EXPECT_EQ(page.text_length, 0u);
  EXPECT_EQ(page.text_hash, kNone);
  ASSERT_TRUE(page.content_hash);
  EXPECT_EQ(page.content_hash->size(), 16u);
  EXPECT_NE(page.content_hash, "cbf29ce484222325");
  // 6 + 6 for the opening tags, 2 spaces, 7 + 7 for the closing tags. The spaces count here
  // although they collapse to an empty body text.
  EXPECT_EQ(page.html_length, 28u);
  EXPECT_EQ(page.text_to_code_ratio, 0.0);
}

TEST(PageHeadMetrics, LengthsCountCharactersAndRatioIsUnscaled) {
  // 11 characters (12 bytes) of HTML; the body text is two characters (3 bytes).
  const ParsedPage page = parse_head("<p>\xC3\xA9" "a</p>  ");
  // The two trailing spaces are part of the HTML length but not of the body text.
  EXPECT_EQ(page.html_length, 11u);
  EXPECT_EQ(page.text_length, 2u);
  // A fraction of about 0.18, not a percentage.
  EXPECT_DOUBLE_EQ(page.text_to_code_ratio, 2.0 / 11.0);
}

TEST(PageHeadHashes, KnownDigestsWithLeadingZerosKept) {
  // The HTML text and the body text are both "a" and "baa"; FNV-1a 64 of "baa" starts with two
  // zero digits.
  const ParsedPage a = parse_head("a");
  EXPECT_EQ(a.content_hash, "af63dc4c8601ec8c");
  EXPECT_EQ(a.text_hash, "af63dc4c8601ec8c");
  const ParsedPage baa = parse_head("baa");
  // Digests are fixed at 16 hex digits; printed without padding, this one would be two characters
  // short.
  EXPECT_EQ(baa.content_hash, "0039231913392937");
  EXPECT_EQ(baa.text_hash, "0039231913392937");
}

TEST(PageHeadHashes, TextHashFollowsTheCollapsedBodyTextOnly) {
  // Different markup, same body text: the content hashes differ, the text hashes agree.
  const ParsedPage first = parse_head("<title>One</title><body><p>Same   text</p></body>");
  const ParsedPage second = parse_head("<body><div>Same</div>\n<b>text</b></body>");
  // Guards the dereferences in the next two checks.
  ASSERT_TRUE(first.text_hash && second.text_hash && first.content_hash && second.content_hash);
  EXPECT_EQ(*first.text_hash, *second.text_hash);
  EXPECT_NE(*first.content_hash, *second.content_hash);
  // Bare text without markup reduces to the same `Same text`, so neither the tags nor the original
  // spacing reach the text hash.
  EXPECT_EQ(first.text_hash, parse_head("Same text").text_hash);
}

// --- data layers ------------------------------------------------------------------------------------------

constexpr std::string_view kFullPage =
    R"(<html lang="en"><head><title>T</title><meta name="description" content="D">)"
    R"(<meta name="robots" content="noindex"><meta name="viewport" content="width=device-width, initial-scale=1">)"
    R"(<meta property="og:title" content="O"><link rel="canonical" href="/c"><link rel="amphtml" href="/amp">)"
    R"(</head><body><h1>H</h1><h2>S</h2><h3>x</h3><p>Body words</p></body></html>)";

// The page holds a usable value for the fields checked here, so an absent one is due to the layers
// and not to the input. Even `html_length` stays 0, though the HTML is not empty.
TEST(PageHeadLayers, NothingIsFilledWithEveryLayerOff) {
  const ParsedPage page = parse_head(kFullPage, DataLayers::none());
  EXPECT_EQ(page.title, kNone);
  EXPECT_EQ(page.title_count, 0u);
  EXPECT_EQ(page.meta_description, kNone);
  EXPECT_EQ(page.h1, kNone);
  EXPECT_EQ(page.h1_count, 0u);
  EXPECT_EQ(page.h2_first, kNone);
  EXPECT_EQ(page.h2_count, 0u);
  EXPECT_EQ(page.h3_count, 0u);
  EXPECT_EQ(page.canonical, kNone);
  EXPECT_EQ(page.meta_robots, kNone);
  EXPECT_EQ(page.word_count, 0u);
  EXPECT_EQ(page.text_length, 0u);
  EXPECT_EQ(page.html_length, 0u);
  EXPECT_EQ(page.text_to_code_ratio, 0.0);
  EXPECT_EQ(page.content_hash, kNone);
  EXPECT_EQ(page.text_hash, kNone);
  EXPECT_EQ(page.og_title, kNone);
  EXPECT_EQ(page.html_lang, kNone);
  EXPECT_EQ(page.viewport_content, kNone);
  EXPECT_FALSE(page.viewport_valid);
  EXPECT_EQ(page.amp_url, kNone);
}

TEST(PageHeadLayers, TechnicalAloneFillsCanonicalAndRobotsOnly) {
  // The layer tests start from a default-constructed `DataLayers` and rely on its layers being off
  // until set.
  DataLayers layers;
  layers.technical = true;
  const ParsedPage page = parse_head(kFullPage, layers);
  EXPECT_EQ(page.canonical, "https://site.example/c");
  EXPECT_EQ(page.meta_robots, "noindex");
  EXPECT_EQ(page.title, kNone);
  EXPECT_EQ(page.meta_description, kNone);
  EXPECT_EQ(page.h1, kNone);
  EXPECT_EQ(page.h2_first, kNone);
  EXPECT_EQ(page.h3_count, 0u);
  EXPECT_EQ(page.amp_url, kNone);
}

TEST(PageHeadLayers, SeoAloneFillsHeadValuesAndCanonicalButNotRobots) {
  DataLayers layers;
  layers.seo = true;
  const ParsedPage page = parse_head(kFullPage, layers);
  EXPECT_EQ(page.title, "T");
  EXPECT_EQ(page.meta_description, "D");
  EXPECT_EQ(page.h1, "H");
  EXPECT_EQ(page.h2_first, "S");
  EXPECT_EQ(page.h3_count, 1u);
  // The canonical URL is filled by either the technical or the seo layer, whereas the robots value
  // needs the technical one.
  EXPECT_EQ(page.canonical, "https://site.example/c");
  EXPECT_EQ(page.meta_robots, kNone);
  EXPECT_EQ(page.word_count, 0u);
  EXPECT_EQ(page.content_hash, kNone);
}

// Each block builds its own `DataLayers`, so a layer switched on in one cannot leak into the next.
TEST(PageHeadLayers, EachRemainingLayerFillsItsOwnFields) {
  {
    DataLayers layers;
    layers.content = true;
    const ParsedPage page = parse_head(kFullPage, layers);
    EXPECT_EQ(page.word_count, 5u);  // H S x Body words; the head's title is not body text
    EXPECT_GT(page.html_length, 0u);
    EXPECT_TRUE(page.content_hash);
    EXPECT_TRUE(page.text_hash);
    EXPECT_EQ(page.title, kNone);
    EXPECT_EQ(page.og_title, kNone);
  }
  {
    DataLayers layers;
    layers.social = true;
    const ParsedPage page = parse_head(kFullPage, layers);
    EXPECT_EQ(page.og_title, "O");
    EXPECT_EQ(page.word_count, 0u);
    EXPECT_EQ(page.html_lang, kNone);
  }
  {
    DataLayers layers;
    layers.international = true;
    const ParsedPage page = parse_head(kFullPage, layers);
    EXPECT_EQ(page.html_lang, "en");
    EXPECT_EQ(page.viewport_content, kNone);
  }
  {
    DataLayers layers;
    layers.accessibility = true;
    const ParsedPage page = parse_head(kFullPage, layers);
    EXPECT_EQ(page.viewport_content, "width=device-width, initial-scale=1");
    EXPECT_TRUE(page.viewport_valid);
    EXPECT_EQ(page.html_lang, kNone);
  }
}

TEST(PageHeadLayers, AmpUrlNeedsResourcesOrStructuredData) {
  DataLayers structured;
  structured.structured_data = true;
  EXPECT_EQ(parse_head(kFullPage, structured).amp_url, "https://site.example/amp");
  DataLayers resources;
  resources.resources = true;
  EXPECT_EQ(parse_head(kFullPage, resources).amp_url, "https://site.example/amp");
  // Everything but the two layers in question is on, which rules out that some third layer also
  // fills the AMP URL.
  DataLayers others = DataLayers::all();
  others.resources = false;
  others.structured_data = false;
  EXPECT_EQ(parse_head(kFullPage, others).amp_url, kNone);
}

// --- hostile sizes ----------------------------------------------------------------------------------------

TEST(PageHeadHostile, DeepNestingAndManyLinksAreHandled) {
  // The spans are left open, so the heading text sits 100,000 elements deep and reading it has to
  // cope with that depth.
  std::string html = "<title>Deep</title><body><h1>";
  for (int i = 0; i < 100000; ++i) html += "<span>";
  html += "deep word";
  // These links sit ahead of the canonical one, so finding it means going past 10,000 that do not
  // qualify. They hold no text, so the word count stays at 2.
  for (int i = 0; i < 10000; ++i) html += "<link rel=\"alternate\" href=\"/x\">";
  html += "<link rel=\"canonical\" href=\"/last\"></h1></body>";
  const ParsedPage page = parse_head(html);
  EXPECT_EQ(page.h1, "deep word");
  EXPECT_EQ(page.word_count, 2u);
  EXPECT_EQ(page.canonical, "https://site.example/last");
  // `html_length` counts characters; it equals the byte size here because the page is pure ASCII.
  EXPECT_EQ(page.html_length, html.size());
}

}  // namespace
}  // namespace veldcrawl::parser
