// The characters of a page as the HTML standard reads them: the controls and the noncharacters,
// which preprocessing the input stream makes parse errors and nothing more (HTML 13.2.3.5), and
// which a numeric character reference keeps (13.2.5.80), are the page's own characters in every
// text, attribute value and name; only ill-formed bytes are U+FFFD. (The HTML5 parser's decoder
// replaces them: the reader gives it stand-ins, html_stand_ins.hpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/text_utils.hpp"
#include "base/utf8.hpp"
#include "parser/html_document.hpp"
#include "parser/html_reader.hpp"
#include "parser/html_stand_ins.hpp"
#include "parser/page_body.hpp"
#include "parser/parse_page.hpp"
#include "utf8_sequences.hpp"

namespace veldcrawl::parser {
namespace {

const base::Url& characters_page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/page");
  return url;
}

// The page with `x` in a title (RCDATA), a heading (text), a double-quoted and a single-quoted
// attribute value, an unquoted href and the link's text, and a script (raw text).
std::string page_holding(std::string_view x) {
  const std::string s(x);
  return "<!doctype html><html><head><title>a" + s + "b</title><meta name=description content=\"a" + s +
         "b\"></head><body><h1>a" + s + "b</h1><a href=/p/a" + s + "b>a" + s + "b</a><img src=/i.png alt='a" +
         s + "b'><script>var s = 'a" + s + "b';</script></body></html>";
}

// Each field of the page as the standard reads it when its characters are `x`.
void expect_read_as(const ParsedPage& page, std::string_view x) {
  const std::string text = "a" + std::string(x) + "b";
  const std::string collapsed = base::collapse_whitespace(text);
  EXPECT_EQ(page.title, collapsed);
  EXPECT_EQ(page.meta_description, collapsed);
  EXPECT_EQ(page.h1, collapsed);
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].target_url, "/p/" + text);
  EXPECT_EQ(page.links[0].anchor_text, collapsed);
  ASSERT_EQ(page.images.size(), 1u);
  EXPECT_EQ(page.images[0].alt, collapsed);
  const std::string body = base::collapse_whitespace(text + " " + text + " var s = '" + text + "';");
  EXPECT_EQ(page.text_hash, base::fnv1a_64_hex(body));
}

TEST(InputCharacters, APageServedAsUtf8IsReadAsTheDecoderAndTheStandardReadIt) {
  for (const test::Utf8Sequence& sequence : test::kUtf8Sequences) {
    SCOPED_TRACE(sequence.what);
    const DecodedPage decoded =
        parse_page_body(characters_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                        page_holding(sequence.bytes), "text/html; charset=utf-8");
    EXPECT_EQ(decoded.encoding, "UTF-8");
    expect_read_as(decoded.page, sequence.reads);
  }
}

TEST(InputCharacters, NumericReferencesKeepTheControlsAndNoncharacters) {
  // 13.2.5.80: NUL, a surrogate and a number past U+10FFFF are U+FFFD, 0x80 to 0x9F go through the
  // windows-1252 table (0x81 is in none of its entries), and every other number is its character.
  struct Case {
    std::string_view reference;
    std::string_view reads;
  };
  const Case cases[] = {
      {"&#xFDD0;", "\xEF\xB7\x90"},
      {"&#xFFFE;", "\xEF\xBF\xBE"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#1;", "\x01"},
      {"&#x7F;", "\x7F"},
      {"&#x81;", "\xC2\x81"},
      {"&#x80;", "\xE2\x82\xAC"},
      {"&#x9F;", "\xC5\xB8"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#64976;", "\xEF\xB7\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // A reference is decoded in text, RCDATA and attribute values; in a script it is the text it is.
    const std::string html = page_holding(c.reference);
    const ParsedPage page =
        parse_page(characters_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), html);
    const std::string text = "a" + std::string(c.reads) + "b";
    const std::string collapsed = base::collapse_whitespace(text);
    EXPECT_EQ(page.title, collapsed);
    EXPECT_EQ(page.h1, collapsed);
    EXPECT_EQ(page.meta_description, collapsed);
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].anchor_text, collapsed);
    ASSERT_EQ(page.images.size(), 1u);
    EXPECT_EQ(page.images[0].alt, collapsed);
  }
}

TEST(InputCharacters, NamesKeepTheirCharactersAndTheTreeIsTheStandards) {
  // A noncharacter and a control in an element's name and an attribute's name; in foreign content
  // an end tag that names no open element closes none (13.2.6.5); and formatting elements whose
  // attributes differ only in such characters are not of a kind (13.2.6.4.7, the "Noah's Ark"
  // clause: at most three of a kind stay in the list of active formatting elements).
  const HtmlDocument document = HtmlDocument::parse(
      "<x-\xEF\xB7\x90 d\x01=\"v\">t</x-\xEF\xB7\x90><svg><g\x02>in</g\x03>out</svg>"
      "<p><b c=\x04><b c=\x04><b c=\x04><b c=\x05><b c=\x04></p>x");
  const auto custom = document.elements_named("x-\xEF\xB7\x90");
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(document.attribute(custom[0], "d\x01"), "v");
  EXPECT_EQ(document.element_text(custom[0]), "t");
  // The end tag names no open element: the g stays open, the text after it in the g too.
  const auto g = document.elements_named("g\x02");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(document.element_text(g[0]), "inout");
  // The paragraph's end reopens the formatting elements still active: of the four with c=\x04 the
  // earliest left the list, so three of them come again, and the one with c=\x05.
  std::vector<std::string> reopened;
  const auto bs = document.elements_named("b");
  for (const std::uint32_t b : bs) {
    if (document.is_copy(b)) reopened.emplace_back(document.attribute(b, "c").value_or(""));
  }
  EXPECT_EQ(reopened, (std::vector<std::string>{"\x04", "\x04", "\x05", "\x04"}));
}

TEST(InputCharacters, AnElementImpliedAtSuchACharacterTakesItsPlace) {
  // Text in the head implies the body where it begins (13.2.6.4.4, "anything else"), a control or
  // a noncharacter as any other character: at the stand-in, which stands for its offset.
  for (const std::string_view c : {"x", "\x12", "\xEF\xB7\x90", "\xF4\x8F\xBF\xBF", "\xC2\x9F"}) {
    SCOPED_TRACE(c);
    const std::string html = "<html>\r\n<head>" + std::string(c) + "\n<title>t</title></head><p>p</p>";
    const HtmlDocument document = HtmlDocument::parse(html);
    const auto body = document.elements_named("body");
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(document.element(body[0]).source_offset, html.find(c));
    const auto p = document.elements_named("p");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(document.element(p[0]).source_offset, html.find("<p>"));
    EXPECT_EQ(document.element_text(body[0]), base::collapse_whitespace(std::string(c) + "\nt p"));
  }
}

TEST(InputCharacters, StandInsAreTakenFromABlockThePageDoesNotHold) {
  // Planes 15 and 16 hold 1024 blocks of stand-ins; a page that holds a character of each block
  // leaves none, and the parser's U+FFFD stays (as it was before stand-ins), but with one block
  // free the page reads as the standard has it, its private-use characters kept.
  std::string held;
  for (char32_t block = 0; block < 1024; ++block)
    base::utf8_append(held, 0xF0000 + block * 128 + (block % 126));
  const std::string noncharacter = "\xEF\xB7\xA8";
  const auto title_of = [](const std::string& page) {
    return parse_page(characters_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                      page)
        .title.value_or("");
  };
  EXPECT_FALSE(HtmlStandIns::for_text(held + noncharacter).has_value());
  EXPECT_EQ(title_of("<title>" + held + noncharacter + "</title>"), held + "\xEF\xBF\xBD");
  // The last block free: a character of it that is no stand-in, the noncharacter U+10FFFE (one of
  // the last two code points of each block, which no character has for a stand-in), does not take
  // it.
  std::string all_but_last;
  for (char32_t block = 0; block < 1023; ++block) base::utf8_append(all_but_last, 0xF0000 + block * 128);
  base::utf8_append(all_but_last, 0x10FFFE);
  const std::optional<HtmlStandIns> last = HtmlStandIns::for_text(all_but_last + noncharacter);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->stand_in(0xFDE8), 0x10FF80u + 60 + 0x18);
  EXPECT_EQ(title_of("<title>" + all_but_last + noncharacter + "</title>"), all_but_last + noncharacter);
  // A page without such characters needs none.
  EXPECT_FALSE(HtmlStandIns::for_text("<p>plain \xEF\xBF\xBD text</p>").has_value());
}

TEST(InputCharacters, EveryCharacterTheParserReplacesHasAStandInOfItsOwn) {
  // 126 characters, each with a distinct stand-in that reads back as it.
  const std::optional<HtmlStandIns> stand_ins = HtmlStandIns::for_text("\x01");
  ASSERT_TRUE(stand_ins.has_value());
  std::vector<char32_t> replaced;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (replaced_by_parser(c)) replaced.push_back(c);
  }
  ASSERT_EQ(replaced.size(), HtmlStandIns::kCount);
  std::vector<char32_t> given;
  std::string text;
  for (const char32_t c : replaced) {
    given.push_back(stand_ins->stand_in(c));
    base::utf8_append(text, c);
  }
  std::sort(given.begin(), given.end());
  EXPECT_EQ(std::adjacent_find(given.begin(), given.end()), given.end());
  std::string out;
  stand_ins->give(text, out);
  EXPECT_EQ(find_replaced_by_parser(out).size(), 0u);
  EXPECT_TRUE(stand_ins->holds_stand_in(out));
  std::string back;
  stand_ins->give_back(out, back);
  EXPECT_EQ(back, text);
  // White space, NUL and CR are the tokenizer's own, and no stand-in.
  for (const char32_t c : {U'\0', U'\t', U'\n', U'\f', U'\r', U' ', U'\uFFFD', U'\uFDCF', U'\uFDF0'}) {
    EXPECT_FALSE(replaced_by_parser(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(InputCharacters, APageReadInPiecesKeepsItsCharactersAndPlaces) {
  // Stand-ins move the offsets of the parser's text: the places of the elements, the prefix of
  // each piece and the links' source lines stay the page's.
  std::string html = "<!doctype html><html><body d\x01=1>";
  for (int i = 0; i < 12; ++i) {
    html += "<p>\x01\xEF\xB7\x90 " + std::to_string(i) + "</p>\n<a href=\"/l" + std::to_string(i) +
            "\xC2\x85\">\xF4\x8F\xBF\xBF" + std::to_string(i) + "</a>\n";
  }
  // A later body tag adds the attributes the body lacks, in whichever piece it comes.
  html += "<body d\x01=2 e\x02=3>";
  const ParsedPage whole =
      parse_page(characters_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), html);
  ASSERT_EQ(whole.links.size(), 12u);
  for (std::size_t i = 0; i < whole.links.size(); ++i) {
    EXPECT_EQ(whole.links[i].target_url, "/l" + std::to_string(i) + "\xC2\x85");
    EXPECT_EQ(whole.links[i].anchor_text, "\xF4\x8F\xBF\xBF" + std::to_string(i));
    EXPECT_EQ(whole.links[i].source_line, 2 * i + 2);
  }
  const HtmlDocument document = HtmlDocument::parse(html);
  const auto attributes_of = [](const HtmlDocument& d, std::uint32_t element) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const HtmlAttribute& a : d.attributes(element)) out.emplace_back(a.name, a.value);
    return out;
  };
  const auto body = document.elements_named("body");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(attributes_of(document, body[0]),
            (std::vector<std::pair<std::string, std::string>>{{"d\x01", "1"}, {"e\x02", "3"}}));
  for (const std::uint64_t max_items : {3u, 4u, 7u}) {
    SCOPED_TRACE(max_items);
    HtmlReadLimits limits;
    limits.max_items = max_items;
    HtmlReader reader(html, limits);
    const std::optional<HtmlDocument> pieces = HtmlDocument::parse(reader, nullptr);
    ASSERT_TRUE(pieces);
    EXPECT_GT(pieces->pieces(), 1u);
    EXPECT_TRUE(pieces->exact());
    ASSERT_EQ(pieces->size(), document.size());
    for (std::uint32_t i = 0; i < document.size(); ++i) {
      EXPECT_EQ(pieces->name(i), document.name(i));
      EXPECT_EQ(pieces->element(i).source_offset, document.element(i).source_offset);
      EXPECT_EQ(pieces->element_text(i), document.element_text(i));
      EXPECT_EQ(attributes_of(*pieces, i), attributes_of(document, i));
    }
    const ParsedPage read = parse_page(characters_page_url(), "site.example", CrawlScope::host_with_www,
                                       DataLayers::all(), html, max_items);
    EXPECT_EQ(read.links, whole.links);
    EXPECT_EQ(read.text_hash, whole.text_hash);
  }
}

}  // namespace
}  // namespace veldcrawl::parser
