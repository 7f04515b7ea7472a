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
};

// The cases the interface's readableUrl.ts keeps too.
std::vector<UrlCase> shared_cases() {
  std::ifstream file(VELDCRAWL_FIXTURES "/readable_urls.json", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  std::vector<UrlCase> cases;
  for (const nlohmann::json& c : table.at("cases")) {
    cases.push_back({c.at("what").get<std::string>(), c.at("stored").get<std::string>(),
                     c.at("readable").get<std::string>()});
  }
  return cases;
}

TEST(ReadableUrl, KeepsTheCasesSharedWithTheInterface) {
  const std::vector<UrlCase> cases = shared_cases();
  ASSERT_GE(cases.size(), 20u);
  for (const UrlCase& c : cases) EXPECT_EQ(readable_url(c.stored), c.readable) << c.what;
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
      {0x2024, false},  // one dot leader: "." is no delimiter here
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
      {'a', true},     {'Z', true},     {'7', true},       {'-', true},     {'.', true},     {'_', true},
      {'~', true},     {'/', false},    {'%', false},      {' ', false},    {'+', false},    {0x00, false},
      {0x7F, false},   {0x03B1, true},  {0x4E2D, true},    {0x1F600, true}, {0x0301, true},  {0x0085, false},
      {0x00A0, false}, {0x200B, false}, {0x200D, false},   {0x202E, false}, {0xFEFF, false}, {0x2028, false},
      {0x3000, false}, {0xE000, false}, {0x10FFFD, false}, {0x0378, false}, {0x034F, false}, {0x115F, false},
      {0x1160, false}, {0x2800, false}, {0x3164, false},   {0xFFA0, false}, {0xFFFD, false}, {0x3002, false},
      {0xFF0E, false}, {0xFF61, false}, {0xFF0F, false},   {0xDFFF, false},
  };
  for (const CodePoint& c : kCodePoints) {
    EXPECT_EQ(rules::shown_as_letter(c.code_point), c.shown)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
    // The table that remembers the answers gives the same one again.
    EXPECT_EQ(rules::shown_as_letter(c.code_point), c.shown)
        << std::hex << static_cast<std::uint32_t>(c.code_point);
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
  // unless it looks like a delimiter (a test the table does not answer).
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char32_t c = 0x0400; c < 0x0500; ++c) {
    const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    std::string stored = "/";
    for (const char b : bytes) {
      stored += '%';
      stored += kHex[static_cast<unsigned char>(b) >> 4];
      stored += kHex[static_cast<unsigned char>(b) & 0xF];
    }
    const std::string readable = rules::delimiter_lookalike(c) ? stored : "/" + std::string(bytes, 2);
    cases.push_back({stored, stored, readable});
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
