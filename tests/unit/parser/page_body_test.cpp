// A page's bytes read as a browser reads them: bytes that declare no encoding read in the one
// detected from them, and that tentative decoding changed by the first meta element the parser
// meets, the page then read again in its encoding.
#include "parser/page_body.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "legacy_text.hpp"
#include "parser/parse_page.hpp"

namespace veldcrawl::parser {
namespace {

using platform::EncodingSource;

const base::Url& body_page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/forum");
  return url;
}

DecodedPage parse_body(std::string_view bytes, std::optional<std::string_view> content_type = "text/html",
                       ParseSteps* steps = nullptr) {
  return parse_page_body(body_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), bytes,
                         content_type, std::nullopt, kMaxParsedItems, steps);
}

// "Профиль участника" in windows-1251 and KOI8-R, and in UTF-8.
constexpr std::string_view kProfile1251 = "\xCF\xF0\xEE\xF4\xE8\xEB\xFC \xF3\xF7\xE0\xF1\xF2\xED\xE8\xEA\xE0";
constexpr std::string_view kProfileKoi8 = "\xF0\xD2\xCF\xC6\xC9\xCC\xD8 \xD5\xDE\xC1\xD3\xD4\xCE\xC9\xCB\xC1";
constexpr std::string_view kProfile =
    "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C "
    "\xD1\x83\xD1\x87\xD0\xB0\xD1\x81\xD1\x82\xD0\xBD\xD0\xB8\xD0\xBA\xD0\xB0";

// A head whose first 1,200 bytes are script, so that the prescan of the first 1024 finds nothing.
std::string page(std::string_view metas, std::string_view title) {
  return "<!DOCTYPE html><html><head><script>var config = '" + std::string(1200, 'x') + "';</script>" +
         std::string(metas) + "<title>" + std::string(title) + "</title></head><body><h1>" + std::string(title) +
         "</h1><a href=\"/u/olga\">olga</a></body></html>";
}

TEST(ParsePageBody, AMetaMetLateChangesTheEncodingOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::optional<std::string_view> title;
    std::string_view encoding;
    EncodingSource source;
  };
  const Case cases[] = {
      {"charset after 1,200 bytes", page("<meta charset=\"windows-1251\">", kProfile1251), "text/html", kProfile,
       "windows-1251", EncodingSource::late_meta},
      {"http-equiv after 1,200 bytes", page("<meta http-equiv=Content-Type content=\"text/html; charset=koi8-r\">", kProfileKoi8),
       std::nullopt, kProfile, "KOI8-R", EncodingSource::late_meta},
      {"a second change is ignored", page("<meta charset=windows-1251><meta charset=koi8-r>", kProfile1251),
       "text/html", kProfile, "windows-1251", EncodingSource::late_meta},
      {"the first meta names UTF-8: later ones are ignored",
       page("<meta charset=utf-8><meta charset=windows-1251>", kProfile), "text/html", kProfile, "UTF-8",
       EncodingSource::late_meta},
      {"a meta naming no encoding does not count", page("<meta charset=x-none><meta charset=windows-1251>", kProfile1251),
       "text/html", kProfile, "windows-1251", EncodingSource::late_meta},
      {"content without http-equiv does not count",
       page("<meta content=\"text/html; charset=windows-1251\">", kProfile), "text/html", kProfile, "UTF-8",
       EncodingSource::none},
      {"utf-16 is UTF-8", page("<meta charset=utf-16le>", kProfile), "text/html", kProfile, "UTF-8",
       EncodingSource::late_meta},
      {"a meta in a script is text", page("<script>document.write('<meta charset=windows-1251>')</script>", kProfile),
       "text/html", kProfile, "UTF-8", EncodingSource::none},
      {"a meta in the body counts", page("", kProfile1251) + "<meta charset=windows-1251>", "text/html", kProfile,
       "windows-1251", EncodingSource::late_meta},
      {"a meta in a shadow root is not the document's",
       page("", kProfile1251) + "<x-a><template shadowrootmode=open><meta charset=koi8-r></template></x-a>",
       "text/html", kProfile, "windows-1251", EncodingSource::detected},
      {"nor one in a shadow root in a shadow root",
       page("", kProfile1251) +
           "<x-a><template shadowrootmode=open><x-b><template shadowrootmode=closed><meta http-equiv=content-type "
           "content=\"text/html; charset=koi8-r\"></template></x-b></template></x-a>",
       "text/html", kProfile, "windows-1251", EncodingSource::detected},
      {"the header decides", page("<meta charset=koi8-r>", kProfile1251), "text/html; charset=windows-1251",
       kProfile, "windows-1251", EncodingSource::header},
      {"a byte-order mark decides", "\xEF\xBB\xBF" + page("<meta charset=windows-1251>", kProfile), "text/html",
       kProfile, "UTF-8", EncodingSource::byte_order_mark},
      {"the prescan decides", "<meta charset=koi8-r>" + page("<meta charset=windows-1251>", kProfileKoi8),
       "text/html", kProfile, "KOI8-R", EncodingSource::meta},
      {"undeclared windows-1251 is detected", page("", kProfile1251), "text/html", kProfile, "windows-1251",
       EncodingSource::detected},
      {"undeclared KOI8-R is detected", page("", kProfileKoi8), std::nullopt, kProfile, "KOI8-R",
       EncodingSource::detected},
      {"a header without a charset leaves the detection", page("", kProfile1251), "text/html; q=1", kProfile,
       "windows-1251", EncodingSource::detected},
      {"a late meta changes a detected encoding", page("<meta charset=koi8-r>", kProfileKoi8), "text/html",
       kProfile, "KOI8-R", EncodingSource::late_meta},
  };
  for (const Case& c : cases) {
    const DecodedPage decoded = parse_body(c.bytes, c.content_type);
    EXPECT_EQ(decoded.page.title, c.title) << c.name;
    EXPECT_EQ(decoded.page.h1, c.title) << c.name;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(decoded.source, c.source) << c.name;
    EXPECT_EQ(decoded.page.word_count, 3u) << c.name;
    ASSERT_EQ(decoded.page.links.size(), 1u) << c.name;
    EXPECT_EQ(decoded.page.links[0].normalized_target_url, "https://site.example/u/olga") << c.name;
    EXPECT_EQ(decoded.page.links[0].anchor_text, "olga") << c.name;
  }
}

// The page read again is the page decoded in the new encoding, parsed as any page is; one that
// needs no second reading is parsed once, as its text alone would be. The detector reads these
// KOI8-R bytes as KOI8-R; the meta element met late names windows-1251, which then decides.
TEST(ParsePageBody, OnlyAPageThatChangesItsEncodingIsParsedTwice) {
  const std::string late = page("<meta charset=windows-1251>", kProfileKoi8);
  ParseSteps twice;
  const DecodedPage changed = parse_body(late, "text/html", &twice);
  ParseSteps once;
  const std::string text = platform::decode_in_encoding("windows-1251", late);
  const ParsedPage direct =
      parse_page(body_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), text, &once);
  EXPECT_EQ(changed.encoding, "windows-1251");
  EXPECT_EQ(changed.source, EncodingSource::late_meta);
  EXPECT_EQ(changed.page.text_hash, direct.text_hash);
  EXPECT_EQ(changed.page.title, direct.title);
  EXPECT_GT(twice.count, once.count);

  const std::string plain = page("", kProfile);
  ParseSteps body_steps;
  const DecodedPage unchanged = parse_body(plain, "text/html", &body_steps);
  ParseSteps text_steps;
  const ParsedPage alone =
      parse_page(body_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), plain, &text_steps);
  EXPECT_EQ(body_steps.count, text_steps.count);
  EXPECT_EQ(unchanged.page.text_hash, alone.text_hash);
}

// The page-source view's question, answered as parse_page_body reads the same bytes.
TEST(UndeclaredPageEncoding, DetectsTheBytesThenTakesTheirFirstMeta) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view encoding;
    EncodingSource source;
  };
  const Case cases[] = {
      {"a late meta", page("<meta charset=windows-1251>", kProfile1251), "windows-1251", EncodingSource::late_meta},
      {"the first meta names UTF-8", page("<meta charset=utf-8><meta charset=koi8-r>", kProfile), "UTF-8",
       EncodingSource::late_meta},
      {"a late meta over the detection", page("<meta charset=windows-1251>", kProfileKoi8), "windows-1251",
       EncodingSource::late_meta},
      {"UTF-8 without a meta", page("", kProfile), "UTF-8", EncodingSource::none},
      {"nothing at all", "", "UTF-8", EncodingSource::none},
      {"windows-1251 without a meta", page("", kProfile1251), "windows-1251", EncodingSource::detected},
      {"a shadow root's meta",
       page("", kProfile1251) + "<my-card><template shadowrootmode=open><meta charset=koi8-r></template></my-card>",
       "windows-1251", EncodingSource::detected},
      {"KOI8-R without a meta", page("", kProfileKoi8), "KOI8-R", EncodingSource::detected},
  };
  for (const Case& c : cases) {
    const platform::HtmlEncoding found = undeclared_page_encoding(c.bytes);
    EXPECT_EQ(found.encoding, c.encoding) << c.name;
    EXPECT_EQ(found.source, c.source) << c.name;
    if (c.bytes.empty()) continue;
    const DecodedPage parsed = parse_body(c.bytes, "text/html");
    EXPECT_EQ(parsed.encoding, found.encoding) << c.name;
    EXPECT_EQ(parsed.source, found.source) << c.name;
  }
}

// A short page as the web has them: a title alone, a link, the header and footer around them.
std::string short_page(std::string_view lang, std::string_view title) {
  const std::string lang_attribute = lang.empty() ? std::string() : " lang=\"" + std::string(lang) + "\"";
  return "<!DOCTYPE html>\n<html" + lang_attribute +
         ">\n<head>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         std::string(title) +
         "</title>\n<link rel=\"stylesheet\" href=\"/assets/site.css\">\n</head>\n<body>\n<header><a "
         "href=\"/\">"
         "<img src=\"/assets/logo.png\" alt=\"\"></a></header>\n<main>\n<p><a "
         "href=\"/\">&gt;&gt;</a></p>\n</main>\n"
         "<footer><a href=\"/privacy\">*</a> <a href=\"/sitemap.xml\">xml</a></footer>\n</body>\n</html>\n";
}

// Where a short page's bytes say too little of its encoding (read without its hints, its title
// comes out wrong), its context decides as a browser's locale would: the language its root
// element names (read by the parse from the text decoded first: the page is read once more when
// that language decides another encoding), its Content-Language and the country of its host
// (known before the parse: read once).
TEST(ParsePageBody, ThePagesLanguageDecidesWhereItsBytesSayTooLittle) {
  struct Case {
    const char* name;
    std::string_view lang;
    std::string_view title;
    const char* converter;
    const char* url;
    std::optional<std::string_view> content_language;
    std::string_view encoding;
    bool twice;
  };
  const Case cases[] = {
      {"Traditional Chinese marked as such", "zh-TW", "人才招募", "Big5", "https://site.example/jobs",
       std::nullopt, "Big5", true},
      {"Korean marked as Korean", "ko", "로그인", "EUC-KR", "https://site.example/login", std::nullopt,
       "EUC-KR", true},
      {"Croatian marked as Croatian", "hr", "Đakovo", "windows-1250", "https://site.example/grad",
       std::nullopt, "windows-1250", true},
      {"Japanese served as Japanese", "", "ご予約", "Shift_JIS", "https://site.example/book", "ja",
       "Shift_JIS", false},
      {"Japanese from a Japanese host", "", "地図", "EUC-JP", "https://shop.example.jp/map", std::nullopt,
       "EUC-JP", false},
  };
  const base::Url plain_url = *base::Url::parse("https://127.0.0.1/page", nullptr);
  for (const Case& c : cases) {
    const std::string bytes = legacy_text::encoded(short_page(c.lang, c.title), c.converter);
    const std::string bare = legacy_text::encoded(short_page("", c.title), c.converter);
    const base::Url url = *base::Url::parse(c.url, nullptr);
    // Without its hints the page reads otherwise: they are what decides.
    const DecodedPage unhinted = parse_page_body(plain_url, "127.0.0.1", CrawlScope::host_with_www,
                                                 DataLayers::all(), bare, "text/html");
    EXPECT_NE(unhinted.page.title, c.title) << c.name << " reads right without its hints";
    ParseSteps steps;
    const DecodedPage decoded =
        parse_page_body(url, "site.example", CrawlScope::host_with_www, DataLayers::all(), bytes, "text/html",
                        c.content_language, kMaxParsedItems, &steps);
    EXPECT_EQ(decoded.page.title, c.title) << c.name;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(decoded.source, EncodingSource::detected) << c.name;
    // Parsed once more exactly when the document's language changed the encoding.
    ParseSteps once;
    const std::string text = platform::decode_in_encoding(c.encoding, bytes);
    const ParsedPage direct =
        parse_page(url, "site.example", CrawlScope::host_with_www, DataLayers::all(), text, &once);
    EXPECT_EQ(decoded.page.text_hash, direct.text_hash) << c.name;
    if (c.twice) {
      EXPECT_GT(steps.count, once.count) << c.name;
    } else {
      EXPECT_EQ(steps.count, once.count) << c.name;
    }
    // The page-source view asks the same question with the same hints.
    platform::EncodingHints hints;
    hints.content_language = c.content_language;
    hints.host = url.host();
    const platform::HtmlEncoding viewed = undeclared_page_encoding(bytes, hints);
    EXPECT_EQ(viewed.encoding, decoded.encoding) << c.name;
    EXPECT_EQ(viewed.source, decoded.source) << c.name;
  }
}

// The document's language weighs only where nothing else decided: a meta element met late names
// the encoding over it, a header charset or a byte-order mark before it, and UTF-8 stays UTF-8.
TEST(ParsePageBody, TheDocumentsLanguageYieldsToWhatNamesTheEncoding) {
  const std::string russian = short_page("ja", "Съешь");
  const std::string late_meta = legacy_text::encoded(
      "<html lang=\"ja\"><head><script>var x = '" + std::string(1200, 'x') +
          "';</script><meta "
          "charset=\"windows-1251\"><title>Съешь</title></head><body><h1>Съешь</h1></body></html>",
      "windows-1251");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string_view encoding;
    EncodingSource source;
  };
  const Case cases[] = {
      {"a late meta", late_meta, "text/html", "windows-1251", EncodingSource::late_meta},
      {"the header's charset", legacy_text::encoded(russian, "KOI8-R"), "text/html; charset=koi8-r", "KOI8-R",
       EncodingSource::header},
      {"UTF-8", russian, "text/html", "UTF-8", EncodingSource::none},
  };
  for (const Case& c : cases) {
    const DecodedPage decoded = parse_body(c.bytes, c.content_type);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(decoded.source, c.source) << c.name;
    EXPECT_EQ(decoded.page.title, "Съешь") << c.name;
  }
  EXPECT_EQ(undeclared_page_encoding(late_meta).source, EncodingSource::late_meta);
  EXPECT_EQ(undeclared_page_encoding(russian).encoding, "UTF-8");
}

}  // namespace
}  // namespace veldcrawl::parser
