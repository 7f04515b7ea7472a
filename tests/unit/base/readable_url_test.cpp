#include "base/readable_url.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veldcrawl::base {
namespace {

namespace rules = readable_url_rules;

struct UrlCase {
  std::string what;
  std::string stored;
  std::string readable;
  std::string drawn;  // empty where the case does not say
};

// How url_pieces draws a readable URL, each segment between U+2068 and U+2069 as the shared table
// writes it.
std::string drawn(std::string_view readable) {
  std::string text;
  for (const UrlPiece& piece : url_pieces(readable)) {
    if (piece.segment) text += "\u2068";
    text += piece.text;
    if (piece.segment) text += "\u2069";
  }
  return text;
}

// The cases the interface's readableUrl.ts keeps too.
std::vector<UrlCase> shared_cases() {
  std::ifstream file(VELDCRAWL_FIXTURES "/readable_urls.json", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  std::vector<UrlCase> cases;
  for (const nlohmann::json& c : table.at("cases")) {
    cases.push_back({c.at("what").get<std::string>(), c.at("stored").get<std::string>(),
                     c.at("readable").get<std::string>(), c.value("drawn", std::string())});
  }
  return cases;
}

TEST(ReadableUrl, KeepsTheCasesSharedWithTheInterface) {
  const std::vector<UrlCase> cases = shared_cases();
  ASSERT_GE(cases.size(), 20u);
  std::size_t drawn_cases = 0;
  for (const UrlCase& c : cases) {
    EXPECT_EQ(readable_url(c.stored), c.readable) << c.what;
    if (c.drawn.empty()) continue;
    ++drawn_cases;
    EXPECT_EQ(drawn(readable_url(c.stored)), c.drawn) << c.what;
  }
  EXPECT_GE(drawn_cases, 5u);
}

struct Case {
  std::string_view stored;
  std::string_view readable;
};

TEST(ReadableUrl, DecodesEscapesOnlyWhereTheyFormWellFormedUtf8) {
  constexpr Case kCases[] = {
      {"/%CE%B1", "/\xCE\xB1"},
      {"/%ce%b1", "/\xCE\xB1"},                    // lowercase hex decodes alike
      {"/%CE", "/%CE"},                            // cut at the end
      {"/%CEx%B1", "/%CEx%B1"},                    // a sequence is escapes side by side only
      {"/%CE%CE%B1", "/%CE\xCE\xB1"},              // a bad lead is kept, the next read afresh
      {"/%B1%CE%B1", "/%B1\xCE\xB1"},              // a stray continuation byte
      {"/%C0%AF", "/%C0%AF"},                      // overlong "/"
      {"/%E0%80%AF", "/%E0%80%AF"},                // overlong in three bytes
      {"/%ED%A0%80", "/%ED%A0%80"},                // a surrogate
      {"/%F4%90%80%80", "/%F4%90%80%80"},          // past U+10FFFF
      {"/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},      // four bytes
      {"/%E2%80%AE%CE%B1", "/%E2%80%AE\xCE\xB1"},  // a kept sequence is kept whole
      {"/%e2%80%ae", "/%e2%80%ae"},                // and as it was written
      {"/%4", "/%4"},                              // no escape
      {"/%%CE%B1", "/%\xCE\xB1"},                  // a bare "%" before one
      {"/\xFF%CE%B1\xCE", "/\xFF\xCE\xB1\xCE"},    // bytes that are no escape stay as they are
      {"/%41%7a%30%2D%2E%5F%7E", "/Az0-._~"},      // unreserved ASCII
      {"/%2F%3F%23%40%3A%25%26%3D%2B%20%00%7F", "/%2F%3F%23%40%3A%25%26%3D%2B%20%00%7F"},
      {"/%C2%85%C2%A0%E2%80%8B%EF%BB%BF", "/%C2%85%C2%A0%E2%80%8B%EF%BB%BF"},  // NEL, NBSP, ZWSP, BOM
      {"/%EE%80%80%CD%B8", "/%EE%80%80%CD%B8"},                          // private use, unassigned U+0378
      {"/%E3%85%A4%EF%BF%BD%E3%80%82", "/%E3%85%A4%EF%BF%BD%E3%80%82"},  // Hangul filler, U+FFFD, U+3002
      {"/%E2%89%A0", "/%E2%89%A0"},                                      // "≠": its skeleton holds "="
      {"/%E2%84%80", "/%E2%84%80"},                                      // "℀": NFKC "a/c"
      {"/%EF%BC%BC%E2%88%96", "/%EF%BC%BC%E2%88%96"},  // full-width and set-minus backslashes
      {"mailto:%CE%B1@x", "mailto:\xCE\xB1@x"},        // no authority: read as a path
      {"?q=%CE%B1#%CE%B2", "?q=\xCE\xB1#\xCE\xB2"},
  };
  for (const Case& c : kCases) EXPECT_EQ(readable_url(c.stored), c.readable) << c.stored;
}

TEST(ReadableUrl, ReadsTheAuthorityPartByPart) {
  constexpr Case kCases[] = {
      // The userinfo decodes as a path does, up to the last "@".
      {"https://%CE%B1:p%40ss@xn--mnchen-3ya.de/", "https://\xCE\xB1:p%40ss@m\xC3\xBCnchen.de/"},
      {"https://a@b%CE%B1@host/", "https://a@b\xCE\xB1@host/"},
      // The port stays, and so does the host part that only looks like a port.
      {"https://xn--mnchen-3ya.de:8080/%CE%B1", "https://m\xC3\xBCnchen.de:8080/\xCE\xB1"},
      {"https://xn--mnchen-3ya.de:/", "https://m\xC3\xBCnchen.de:/"},
      {"https://xn--mnchen-3ya:x/", "https://xn--mnchen-3ya:x/"},
      // An IPv6 literal is never a host name.
      {"http://[::1]:8080/%CE%B1", "http://[::1]:8080/\xCE\xB1"},
      {"http://[xn--mnchen-3ya]/", "http://[xn--mnchen-3ya]/"},
      // The host is not decoded.
      {"https://%CE%B1.example/", "https://%CE%B1.example/"},
      // "//" without a scheme, and the four characters that end an authority.
      {"//xn--mnchen-3ya.de", "//m\xC3\xBCnchen.de"},
      {"https://xn--mnchen-3ya.de?%CE%B1", "https://m\xC3\xBCnchen.de?\xCE\xB1"},
      {"https://xn--mnchen-3ya.de#%CE%B1", "https://m\xC3\xBCnchen.de#\xCE\xB1"},
      {"https://xn--mnchen-3ya.de\\%CE%B1", "https://m\xC3\xBCnchen.de\\\xCE\xB1"},
      // Not an authority: a scheme must start with a letter and "//" must follow its colon.
      {"1http://xn--mnchen-3ya.de/%CE%B1", "1http://xn--mnchen-3ya.de/\xCE\xB1"},
      {"https:/xn--mnchen-3ya.de/", "https:/xn--mnchen-3ya.de/"},
  };
  for (const Case& c : kCases) EXPECT_EQ(readable_url(c.stored), c.readable) << c.stored;
}

TEST(ReadableUrl, ShowsAPunycodeLabelOnlyWhenItCannotPassForAnother) {
  constexpr Case kCases[] = {
      // Labels that do not decode under UTS #46: bad punycode, an ACE label that is not the
      // encoding of its own decoding, "xn--" alone.
      {"https://xn--abc.example/", "https://xn--abc.example/"},
      {"https://xn--zzzzzzzzzzzz.example/", "https://xn--zzzzzzzzzzzz.example/"},
      {"https://xn--a-ecp.example/", "https://xn--a-ecp.example/"},
      {"https://xn--.example/", "https://xn--.example/"},
      // It decodes to "xn--¶abc-kmnchen", itself an ACE label.
      {"https://xn--xn--abc-kmnchen-2ya.example/", "https://xn--xn--abc-kmnchen-2ya.example/"},
      // UTS #46 would map the full-width "ａ" to "a" and decode "münchen", which is not this label.
      {"https://xn--mnchen-3y\xEF\xBD\x81.de/", "https://xn--mnchen-3y\xEF\xBD\x81.de/"},
      // Each label is judged alone.
      {"https://xn--80ak6aa92e.xn--p1ai/", "https://xn--80ak6aa92e.\xD1\x80\xD1\x84/"},
      {"https://XN--MNCHEN-3YA.DE/", "https://m\xC3\xBCnchen.DE/"},
      // Letters UTS #46 allows in a label but that read as delimiters: "a∕b", "a1⁄2b" (what
      // "a½b" maps to), "ab≠c".
      {"https://xn--ab-6bv.example/", "https://xn--ab-6bv.example/"},
      {"https://xn--a12b-1g7a.example/", "https://xn--a12b-1g7a.example/"},
      {"https://xn--abc-fl2a.example/", "https://xn--abc-fl2a.example/"},
      // Mixed scripts: Latin "pple" with a Cyrillic "а".
      {"https://xn--pple-43d.example/", "https://xn--pple-43d.example/"},
      // One script whose skeleton is ASCII ("ɑpple" reads as "apple"), and one whose is not.
      {"https://xn--pple-p5b.example/", "https://xn--pple-p5b.example/"},
      {"https://xn--d1aqf.example/", "https://\xD0\xB4\xD0\xBE\xD0\xBC.example/"},
      {"https://xn--bcher-kva.example/",
       "https://b\xC3\xBC"
       "cher.example/"},
  };
  for (const Case& c : kCases) EXPECT_EQ(readable_url(c.stored), c.readable) << c.stored;
}

TEST(ReadableUrl, ReturnsTextWithoutEscapesOrPunycodeAsItIs) {
  for (const std::string_view text :
       {std::string_view(""), std::string_view("https://example.com/a/b?c=d#e"),
        std::string_view("plain words"), std::string_view("https://x-n--a.example/\xCE\xB1"),
        std::string_view("\xFF\xFE")}) {
    EXPECT_EQ(readable_url(text), text);
  }
}

TEST(ReadableUrlRules, DelimiterLookalikesByNfkcAndSkeleton) {
  struct CodePoint {
    char32_t code_point;
    bool lookalike;
  };
  constexpr CodePoint kCodePoints[] = {
      {0xFF0F, true},   // full-width solidus: its NFKC form is "/" (its skeleton is itself)
      {0x2215, true},   // division slash: its skeleton is "/"
      {0x2044, true},   // fraction slash: its skeleton is "/"
      {0xFE60, true},   // small ampersand: its NFKC form is "&"
      {0xFF1F, true},   // full-width question mark
      {0xFF03, true},   // full-width number sign
      {0xFF20, true},   // full-width commercial at
      {0xFF1A, true},   // full-width colon
      {0x0589, true},   // Armenian full stop: its skeleton is ":"
      {0xFF05, true},   // full-width percent sign
      {0xFF1D, true},   // full-width equals sign
      {0x2216, true},   // set minus: its skeleton is "\"
      {0x2260, true},   // not equal to: its skeleton holds "="
      {0x2100, true},   // account of: NFKC "a/c"
      {0x00BD, true},   // one half: NFKC "1⁄2", whose skeleton is "1/2" (neither alone holds "/")
      {0x03B1, false},  // α
      {0x00FC, false},  // ü
      {0x2019, false},  // right single quotation mark: its skeleton is "'"
      {0x2024, true},   // one dot leader: its NFKC form is "."
      {0x2025, true},   // two dot leader: NFKC ".."
      {0x2026, true},   // horizontal ellipsis: NFKC "..."
      {0xFE52, true},   // small full stop: NFKC "."
      {0x0660, true},   // Arabic-Indic digit zero: its skeleton is "."
      {0xA4F8, true},   // Lisu letter tone mya ti: its skeleton is "."
      {0x2488, true},   // digit one full stop: NFKC "1."
      {0x0669, false},  // Arabic-Indic digit nine
      {'/', false},     // ASCII is no look-alike of itself
      {0xD800, false},  // a surrogate is no code point UTF-8 carries
      {0x110000, false},
  };
  for (const CodePoint& c : kCodePoints) {
    EXPECT_EQ(rules::delimiter_lookalike(c.code_point), c.lookalike)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(ReadableUrlRules, ShownAsLetter) {
  struct CodePoint {
    char32_t code_point;
    bool shown;
  };
  constexpr CodePoint kCodePoints[] = {
      {'a', true},
      {'Z', true},
      {'7', true},
      {'-', true},
      {'.', true},
      {'_', true},
      {'~', true},
      {'/', false},
      {'%', false},
      {' ', false},
      {'+', false},
      {0x00, false},
      {0x7F, false},
      {0x03B1, true},
      {0x4E2D, true},
      {0x1F600, true},
      {0x0301, true},
      {0x0085, false},
      {0x00A0, false},
      {0x200B, false},
      {0x200D, false},
      {0x202E, false},
      {0xFEFF, false},
      {0x2028, false},
      {0x3000, false},
      {0xE000, false},
      {0x10FFFD, false},
      {0x0378, false},
      {0x034F, false},
      {0x115F, false},
      {0x1160, false},
      {0x2800, false},
      {0x3164, false},
      {0xFFA0, false},
      {0xFFFD, false},
      {0x3002, false},
      {0xFF0E, false},
      {0xFF61, false},
      {0xFF0F, false},
      {0xDFFF, false},
      // Marks drawn over the letter before them stay escaped; other combining marks read.
      {0x0334, false},
      {0x0338, false},
      {0x20D2, false},
      {0x20D3, false},
      {0x20E5, false},
      {0x20E6, false},
      {0x1CD4, false},
      {0x20DD, false},
      {0x20E0, false},
      {0x0489, false},
      {0x0308, true},
      {0x0327, true},
      {0x05B4, true},
      {0x064E, true},
      {0x093F, true},
  };
  for (const CodePoint& c : kCodePoints) {
    EXPECT_EQ(rules::shown_as_letter(c.code_point), c.shown)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
    // The table that remembers the answers gives the same one again.
    EXPECT_EQ(rules::shown_as_letter(c.code_point), c.shown)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(ReadableUrlRules, OverlayAndAnyScriptMarks) {
  struct CodePoint {
    char32_t code_point;
    bool overlay;
    bool any_script_mark;
  };
  constexpr CodePoint kCodePoints[] = {
      {0x0334, true, true},    // combining tilde overlay: canonical combining class 1
      {0x0338, true, true},    // combining long solidus overlay
      {0x20D2, true, true},    // combining long vertical line overlay
      {0x20E5, true, true},    // combining reverse solidus overlay
      {0x20E0, true, true},    // combining enclosing circle backslash: an enclosing mark
      {0x0488, true, false},   // combining Cyrillic hundred thousands sign: enclosing, Cyrillic
      {0x16AF0, true, false},  // Bassa Vah combining high tone: class 1 of its own script
      {0x0301, false, true},   // combining acute accent: Inherited
      {0x064E, false, false},  // Arabic fatha: its Script_Extensions are Arabic and Syriac
      {0x093F, false, false},  // Devanagari vowel sign I: a spacing mark of its script
      {0x0041, false, false},  // ASCII
      {0x00E9, false, false},  // a precomposed letter is no mark
      {0xD800, false, false}, {0x110000, false, false},
  };
  for (const CodePoint& c : kCodePoints) {
    EXPECT_EQ(rules::overlay_mark(c.code_point), c.overlay)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(rules::any_script_mark(c.code_point), c.any_script_mark)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
    if (c.overlay) EXPECT_FALSE(rules::shown_as_letter(c.code_point));
  }
}

TEST(ReadableUrl, DrawsAHostInUnicodeOnlyWhereTheUrlParserAcceptsIt) {
  constexpr Case kCases[] = {
      // Labels UTS #46 refuses as they decode: a Kelvin sign, a capital sharp s and a dotted
      // capital I (each mapped to another letter), a leading combining mark; the valid labels
      // beside them stay as stored too.
      {"https://xn--elvin-r74b.example/", "https://xn--elvin-r74b.example/"},
      {"https://xn--strae-301b.example/", "https://xn--strae-301b.example/"},
      {"https://xn--stanbul-ifb.example/", "https://xn--stanbul-ifb.example/"},
      {"https://xn--abc-jdc.example/", "https://xn--abc-jdc.example/"},
      {"https://xn--mnchen-3ya.xn--elvin-r74b.de/", "https://xn--mnchen-3ya.xn--elvin-r74b.de/"},
      // "e" and a combining acute accent: not NFC, which a label must be ("é" is xn--9ca).
      {"https://xn--e-xbb.xn--mnchen-3ya.de/", "https://xn--e-xbb.xn--mnchen-3ya.de/"},
      {"https://xn--9ca.example/", "https://\xC3\xA9.example/"},
      // The bidi rule over a domain with a right-to-left label: a label that starts with a digit
      // or ends with a hyphen breaks it; an ASCII label of letters keeps it.
      {"https://xn--4dbrk0ce.1abc/", "https://xn--4dbrk0ce.1abc/"},
      {"https://xn--4dbrk0ce.abc-/", "https://xn--4dbrk0ce.abc-/"},
      {"https://xn--4dbrk0ce.abc/", "https://\xD7\x99\xD7\xA9\xD7\xA8\xD7\x90\xD7\x9C.abc/"},
      // European and Arabic-Indic digits in one right-to-left label.
      {"https://xn--1-zhc05b.example/", "https://xn--1-zhc05b.example/"},
      // A last label that is a number (decimal or hexadecimal) would make an IPv4 address.
      {"https://xn--mnchen-3ya.123/", "https://xn--mnchen-3ya.123/"},
      {"https://xn--mnchen-3ya.0x1F./", "https://xn--mnchen-3ya.0x1F./"},
      {"https://xn--mnchen-3ya.de.123./", "https://xn--mnchen-3ya.de.123./"},
      // Empty labels and hyphens in the third and fourth place are what URLs let pass.
      {"https://xn--mnchen-3ya..de/",
       "https://m\xC3\xBC"
       "nchen..de/"},
      {"https://ab--c.xn--mnchen-3ya/",
       "https://ab--c.m\xC3\xBC"
       "nchen/"},
      // An underscore is a host character the parser keeps.
      {"https://my_site.xn--mnchen-3ya/",
       "https://my_site.m\xC3\xBC"
       "nchen/"},
      // A host of other characters is drawn as stored, whatever its labels.
      {"https://xn--mnchen-3ya.d\xC3\xA9/", "https://xn--mnchen-3ya.d\xC3\xA9/"},
      {"https://xn--mnchen-3ya%2Ede/", "https://xn--mnchen-3ya%2Ede/"},
      // A joiner, wherever it stands, keeps the whole host as stored.
      {"https://xn--mnchen-3ya.xn--mgbn2ecje63gr19l/", "https://xn--mnchen-3ya.xn--mgbn2ecje63gr19l/"},
      // A combining mark that any script may carry keeps its label punycode ("ма́ма"); a mark of
      // the label's own script does not (Devanagari "हिन्दी").
      {"https://xn--lsa91db9bc.example/", "https://xn--lsa91db9bc.example/"},
      {"https://xn--mnchen-3ya.xn--lsa91db9bc/",
       "https://m\xC3\xBC"
       "nchen.xn--lsa91db9bc/"},
      {"https://xn--j2bd4cyah0f.example/",
       "https://\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80.example/"},
  };
  for (const Case& c : kCases) EXPECT_EQ(readable_url(c.stored), c.readable) << c.stored;
}

TEST(ReadableUrl, CutsADrawnUrlIntoSegmentsBetweenItsDelimiters) {
  struct PiecesCase {
    std::string_view readable;
    std::vector<UrlPiece> pieces;
  };
  const PiecesCase kCases[] = {
      {"", {}},
      {"https://a.example/",
       {{"https://", false}, {"a", true}, {".", false}, {"example", true}, {"/", false}}},
      // Delimiters side by side make one piece; the query and fragment split at "&", "=", "#".
      {"http://h//x?a=&b=1#f/g",
       {{"http://", false},
        {"h", true},
        {"//", false},
        {"x", true},
        {"?", false},
        {"a", true},
        {"=&", false},
        {"b", true},
        {"=", false},
        {"1", true},
        {"#", false},
        {"f", true},
        {"/", false},
        {"g", true}}},
      // The user info at ":" and "@", an IPv6 literal whole, the port.
      {"ftp://u:p@[::1]:21/x",
       {{"ftp://", false},
        {"u", true},
        {":", false},
        {"p", true},
        {"@", false},
        {"[::1]", true},
        {":", false},
        {"21", true},
        {"/", false},
        {"x", true}}},
      // An empty port leaves its colon alone; what only looks like a port stays in the host.
      {"//h:/", {{"//", false}, {"h", true}, {":/", false}}},
      {"//h:x", {{"//", false}, {"h:x", true}}},
      // No authority: the whole text is cut as a path is; a backslash is a delimiter.
      {"a/b\\c", {{"a", true}, {"/", false}, {"b", true}, {"\\", false}, {"c", true}}},
      {"mailto:x@y", {{"mailto:x@y", true}}},
      // A dot in the path is no delimiter.
      {"/a.b/", {{"/", false}, {"a.b", true}, {"/", false}}},
  };
  for (const PiecesCase& c : kCases) {
    const std::vector<UrlPiece> pieces = url_pieces(c.readable);
    ASSERT_EQ(pieces.size(), c.pieces.size()) << c.readable;
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].text, c.pieces[i].text) << c.readable << " piece " << i;
      EXPECT_EQ(pieces[i].segment, c.pieces[i].segment) << c.readable << " piece " << i;
      joined += pieces[i].text;
    }
    EXPECT_EQ(joined, c.readable);
  }
}

TEST(ReadableUrlRules, AsciiSkeletons) {
  struct CodePoint {
    char32_t code_point;
    bool ascii;
  };
  constexpr CodePoint kCodePoints[] = {
      {'a', true},     {0x0430, true},  // Cyrillic а
      {0x0251, true},                   // Latin alpha ɑ
      {0x04CF, true},                   // Cyrillic palochka ӏ
      {0x212A, true},                   // Kelvin sign, canonically K
      {0x00FC, false},                  // ü: a combining diaeresis remains
      {0x03BB, false},                  // λ
      {0x0434, false},                  // Cyrillic д
  };
  for (const CodePoint& c : kCodePoints) {
    EXPECT_EQ(rules::ascii_skeleton(c.code_point), c.ascii)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
}

// One shared spoof checker, IDNA instance and table of answers serve every thread at once.
TEST(ReadableUrl, GivesTheSameAnswersFromManyThreadsAtOnce) {
  std::vector<UrlCase> cases = shared_cases();
  // The Cyrillic block, which no other test reads whole, so that the threads fill the table of
  // answers side by side. Its code points are all assigned letters and marks: each is shown
  // unless it looks like a delimiter or is an enclosing mark (tests the table does not answer).
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char32_t c = 0x0400; c < 0x0500; ++c) {
    const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    std::string stored = "/";
    for (const char b : bytes) {
      stored += '%';
      stored += kHex[static_cast<unsigned char>(b) >> 4];
      stored += kHex[static_cast<unsigned char>(b) & 0xF];
    }
    const bool kept = rules::delimiter_lookalike(c) || rules::overlay_mark(c);
    const std::string readable = kept ? stored : "/" + std::string(bytes, 2);
    cases.push_back({stored, stored, readable, {}});
  }
  std::vector<std::vector<std::string>> answers(4);
  std::vector<std::thread> threads;
  for (std::vector<std::string>& mine : answers) {
    threads.emplace_back([&cases, &mine] {
      for (const UrlCase& c : cases) mine.push_back(readable_url(c.stored));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& mine : answers) {
    ASSERT_EQ(mine.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(mine[i], cases[i].readable) << cases[i].what;
  }
}

}  // namespace
}  // namespace veldcrawl::base
