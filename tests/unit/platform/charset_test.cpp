/*
 * Checks how bytes from the web become UTF-8 text, from the smallest step to the whole page. A
 * label found in a Content-Type header or a meta element goes through the label table to an
 * encoding name, and that name picks the decoder. For a page the byte-order mark is asked first,
 * then the header, then a meta element in the first 1024 bytes, and last the bytes themselves. The
 * page tests share constants that hold one text both in a legacy encoding and in UTF-8, and small
 * builders that wrap such text in markup. Checks use EXPECT, so a failing row does not hide the
 * rows after it.
 */
#include "platform/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "legacy_text.hpp"
#include "platform/encoding_detection.hpp"
#include "platform/http.hpp"

namespace veldcrawl::platform {
namespace {

// The parameter comes back as written, with its case kept and no check that it names an encoding:
// "KOI8-R" stays "KOI8-R". Turning it into an encoding is the work of encoding_for_label, tested
// next.
TEST(CharsetParameter, ParsesParametersAsMimeTypesDo) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
  // The first charset with a value wins, so "charset=; charset=big5" gives "big5" while
  // "charset=koi8-r; charset=big5" gives "koi8-r". Inside quotes a semicolon does not end the
  // value, which keeps the charset in foo="a;charset=koi8-r" from being taken for a parameter. A
  // backslash in quotes is dropped and the character after it kept; text between the closing quote
  // and the next semicolon is ignored.
  const std::vector<Case> cases{
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=KOI8-R", "KOI8-R"},
      {"text/html; CharSet = x", std::nullopt},  // the name is "charset " with the space
      {"text/html; CHARSET=windows-1251  ", "windows-1251"},
      {"text/html; charset=\"iso-8859-2\"", "iso-8859-2"},
      {"text/html; charset=\"shift\\_jis\"; x=1", "shift_jis"},
      {"text/html; charset=\"utf-8\"garbage; b=2", "utf-8"},
      {"text/html; format=flowed; charset=latin1", "latin1"},
      {"text/html; foo=\"a;charset=koi8-r\"; charset=big5", "big5"},
      {"text/html; charset=koi8-r; charset=big5", "koi8-r"},
      {"text/html; charset=; charset=big5", "big5"},
      {"text/html; charset", std::nullopt},
      {"text/html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so an empty string returned where no charset is present would fail
    // too: nullopt equals only nullopt.
    EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
  }
}

// The answer is the standard's own spelling of the encoding name, whatever the case of the label.
// Other tests compare against these exact spellings, as in "Shift_JIS" and "gb18030".
TEST(EncodingForLabel, FollowsTheEncodingStandardsLabelTable) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
  // White space around a label is stripped and case is ignored, but the rest must match whole:
  // "iso-8859-1x" names nothing although it begins with a known label. Several labels lead to a
  // larger encoding than the one they name, as "latin1" and "ascii" do to windows-1252. An unknown
  // label such as "utf-7" gives nullopt, which lets a caller go on to its next source, whereas
  // "iso-2022-kr" gives the name "replacement", which is an answer.
  const std::vector<Case> cases{
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {" \tunicode-1-1-utf-8\n", "UTF-8"},
      {"iso-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"cp1251", "windows-1251"},
      {"x-cp1250", "windows-1250"},
      {"windows-1258", "windows-1258"},
      {"tis-620", "windows-874"},
      {"iso_8859-2:1987", "ISO-8859-2"},
      {"iso-8859-16", "ISO-8859-16"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"koi", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"cp866", "IBM866"},
      {"mac", "macintosh"},
      {"sjis", "Shift_JIS"},
      {"windows-31j", "Shift_JIS"},
      {"x-euc-jp", "EUC-JP"},
      {"csiso2022jp", "ISO-2022-JP"},
      {"gb2312", "GBK"},
      {"gb18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"x-user-defined", "x-user-defined"},
      {"utf-7", std::nullopt},
      {"iso-8859-1x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes around the label in the message make an empty label and surrounding white space
    // visible.
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << "'" << c.label << "'";
  }
}

// This is the decoding for bodies of every type, so a charset comes only from a byte-order mark or
// the header. The expected texts are written as UTF-8 bytes, which makes the exact number of
// replacement characters part of the check.
TEST(DecodeBodyText, DecodesByBomThenCharsetThenUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no type is UTF-8", "h\xC3\xA9", std::nullopt, "h\xC3\xA9"},
      {"no charset is UTF-8", "h\xC3\xA9", "text/html", "h\xC3\xA9"},
      {"unknown label is UTF-8", "h\xC3\xA9", "text/html; charset=utf-7", "h\xC3\xA9"},
      {"malformed UTF-8",
       "a\xFF"
       "b\xE2\x82"
       "c\xED\xA0\x80",
       "text/html; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-8 BOM is removed", "\xEF\xBB\xBFok", std::nullopt, "ok"},
      {"UTF-8 BOM wins over charset", "\xEF\xBB\xBF\xD0\x96", "text/html; charset=windows-1251", "\xD0\x96"},
      {"UTF-16LE BOM wins", std::string("\xFF\xFE\x48\x00\xE9\x00\xAC\x20", 8), "text/html; charset=utf-8",
       "H\xC3\xA9\xE2\x82\xAC"},
      {"UTF-16BE BOM wins", std::string("\xFE\xFF\x00\x48\x00\xE9\x20\xAC", 8), std::nullopt,
       "H\xC3\xA9\xE2\x82\xAC"},
      {"utf-16 label is little-endian", std::string("\x48\x00\xE9\x00", 4), "text/html; charset=utf-16",
       "H\xC3\xA9"},
      {"UTF-16 odd byte and lone surrogate", std::string("\x48\x00\x00\xD8\x49\x00\x4A", 7),
       "text/html; charset=utf-16le", "H\xEF\xBF\xBDI\xEF\xBF\xBD"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "text/html; charset=windows-1251",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/html; charset=\"KOI8-R\"",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"ibm866", "\x8F\xE0\xA8\xA2\xA5\xE2", "text/html; charset=cp866",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"latin1 decodes as windows-1252", "\x80\xE9\x9F", "text/html; charset=iso-8859-1",
       "\xE2\x82\xAC\xC3\xA9\xC5\xB8"},
      {"windows-1252 undefined bytes are C1 controls", "\x81\x8D\x8F\x90\x9D",
       "text/html; charset=windows-1252", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"us-ascii high bytes are windows-1252", "\x93q\x94", "text/plain; charset=us-ascii",
       "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"iso-8859-2", "\xA3\xF3\x64\xBC", "text/html; charset=latin2", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
      {"iso-8859-15", "\xA4uro", "text/html; charset=iso-8859-15", "\xE2\x82\xACuro"},
      {"windows-1253", "\xC5\xEB\xEB\xDC\xE4\xE1", "text/html; charset=windows-1253",
       "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
      {"windows-1253 unmapped byte",
       "a\xAA"
       "b",
       "text/html; charset=windows-1253",
       "a\xEF\xBF\xBD"
       "b"},
      {"windows-1250 undefined C1 byte", "\x81", "text/html; charset=windows-1250", "\xC2\x81"},
      {"iso-8859-3 unmapped byte", "\xA5", "text/html; charset=iso-8859-3", "\xEF\xBF\xBD"},
      {"koi8-u is KOI8-RU", "\xAE\xBE", "text/html; charset=koi8-u", "\xD1\x9E\xD0\x8E"},
      {"iso-8859-8-i", "\xE0", "text/html; charset=logical", "\xD7\x90"},
      {"macintosh", "caf\x8E", "text/html; charset=macintosh", "caf\xC3\xA9"},
      {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", "text/html; charset=shift_jis",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC", "text/html; charset=euc-jp",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"iso-2022-jp", "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42", "text/html; charset=iso-2022-jp",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"gb2312 decodes as gb18030", "\xD6\xD0\xCE\xC4", "text/html; charset=gb2312",
       "\xE4\xB8\xAD\xE6\x96\x87"},
      {"gbk lone 0x80 is the euro sign",
       "a\x80"
       "b",
       "text/html; charset=gbk",
       "a\xE2\x82\xAC"
       "b"},
      {"gb18030 four-byte sequence", "\x81\x30\x81\x30", "text/html; charset=gb18030", "\xC2\x80"},
      {"big5", "\xA4\xA4\xA4\xE5", "text/html; charset=big5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", "text/html; charset=euc-kr",
       "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"shift_jis truncated pair", "a\x93", "text/html; charset=shift_jis", "a\xEF\xBF\xBD"},
      // ICU's converter is IBM's code page 943, which swaps three controls and maps five other
      // single bytes to U+001A; the standard keeps the controls and 0x80 and refuses the others.
      {"shift_jis single bytes",
       "\x1A\x1C\x7F\x80\xA0\xFD\xFE\xFF\x81\x80"
       "a",
       "text/html; charset=shift_jis",
       "\x1A\x1C\x7F\xC2\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xB7"
       "a"},
      {"replacement label", "anything at all", "text/html; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"replacement label, empty body", "", "text/html; charset=iso-2022-kr", ""},
      {"x-user-defined", "a\x80\xFF", "text/html; charset=x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
  };
  for (const Case& c : cases) {
    // The case owns a string and the function takes a view, so the view is made here, over a
    // string that lives as long as the table. A missing type must stay nullopt and not become an
    // empty one.
    const std::optional<std::string_view> type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body_text(c.bytes, type), c.text) << c.name;
  }
}

TEST(MetaContentCharset, ExtractsTheCharsetOfAContentAttribute) {
  struct Case {
    std::string content;
    std::optional<std::string_view> encoding;
  };
  // The search goes on past a "charset" that no equals sign follows: in "charsetcharset=latin1"
  // the first is followed by a c, so the second one counts. An unquoted value ends at white space
  // or a semicolon, a quoted one only at its own quote, and a quote left open gives nothing.
  // UTF-16LE is returned as it is here; the change to UTF-8 belongs to the prescan and to
  // meta_element_encoding.
  const std::vector<Case> cases{
      {"text/html; charset=EUC-KR", "EUC-KR"},
      {"text/html;charset=windows-1251;x=y", "windows-1251"},
      {"text/html; CHARSET = 'shift_jis' ", "Shift_JIS"},
      {"text/html; charset=\"koi8-r\"", "KOI8-R"},
      {"text/html; charset=\"koi8-r", std::nullopt},  // the quote never closes
      {"text/html; charset='", std::nullopt},
      {"text/html; charset=", std::nullopt},  // nothing after "="
      {"text/html; charset", std::nullopt},
      {"charsetcharset=latin1", "windows-1252"},       // the first "charset" has no "="
      {"text/html; charset x; charset=big5", "Big5"},  // nor has this one
      {"text/html; charset=utf-7", std::nullopt},      // a label with no encoding
      {"text/html; charset=utf-16", "UTF-16LE"},       // the prescan reads it as UTF-8
      {"text/html; charset=gbk\tgarbage", "GBK"},
      {"text/html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta_content_charset(c.content), c.encoding) << "'" << c.content << "'";
  }
}

// The prescan works on raw bytes before any parsing, so it has its own small rules for comments,
// tags and attributes. The rows check that it neither finds a meta where there is none, as inside
// a comment or another tag's attribute, nor loses its place after skipping one.
TEST(PrescanHtmlEncoding, ReadsMetaElementsAsTheHtmlStandardsPrescanDoes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> encoding;
  };
  // It is longer than the 1024 bytes the prescan looks at, so whatever follows it is out of reach.
  // The row across the limit is tighter: 1010 spaces leave 14 bytes, which is exactly "<meta
  // charset=", and the label falls outside.
  const std::string filler(1100, 'x');
  const std::vector<Case> cases{
      {"meta charset", "<meta charset=\"windows-1251\">", "windows-1251"},
      {"unquoted, upper case", "<!DOCTYPE html><HTML><HEAD><META CHARSET=SHIFT_JIS>", "Shift_JIS"},
      {"single quotes, spaces around =", "<meta charset = 'euc-kr' >", "EUC-KR"},
      {"slash after meta", "<meta/charset=koi8-r />", "KOI8-R"},
      {"an unquoted value runs to white space or >", "<meta charset=koi8-r/>", std::nullopt},
      {"http-equiv then content", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-KR\">",
       "EUC-KR"},
      {"content then http-equiv", "<meta content='text/html; charset=windows-1251' http-equiv=content-type>",
       "windows-1251"},
      {"content without http-equiv", "<meta content=\"text/html; charset=koi8-r\"><p>", std::nullopt},
      {"http-equiv of another kind", "<meta http-equiv=refresh content=\"0; charset=koi8-r\">", std::nullopt},
      {"charset wins over content", "<meta http-equiv=content-type content=\"charset=big5\" charset=gbk>",
       "GBK"},
      {"content does not undo charset", "<meta charset=gbk http-equiv=content-type content=\"charset=big5\">",
       "GBK"},
      // The standard's step for a charset attribute sets the charset whatever content gave before,
      // and needs no pragma: so a content attribute first, without http-equiv, does not stop it.
      {"charset after content without http-equiv",
       "<meta content=\"text/html; charset=koi8-r\" charset=\"windows-1251\">", "windows-1251"},
      {"unknown charset after content", "<meta http-equiv=content-type content=\"charset=big5\" charset=x-none>",
       std::nullopt},
      {"first of a name counts", "<meta charset=koi8-r charset=big5>", "KOI8-R"},
      {"unknown label, the next meta counts", "<meta charset=utf-7><meta charset=latin1>", "windows-1252"},
      {"unknown label only", "<meta charset=no-such-encoding>", std::nullopt},
      {"utf-16 is UTF-8", "<meta charset=utf-16be>", "UTF-8"},
      {"x-user-defined is windows-1252", "<meta charset=x-user-defined>", "windows-1252"},
      {"replacement label", "<meta charset=iso-2022-kr>", "replacement"},
      {"meta in a comment", "<!-- <meta charset=koi8-r> --><p>", std::nullopt},
      {"after a comment", "<!-- x --><meta charset=koi8-r>", "KOI8-R"},
      {"shortest comment", "<!--><meta charset=koi8-r>-->", "KOI8-R"},
      {"comment never closed", "<!-- <meta charset=koi8-r>", std::nullopt},
      {"meta in another tag's attribute", "<a title=\"<meta charset=koi8-r>\">x</a>", std::nullopt},
      {"meta after another tag's attributes", "<a title=\"x>y\" href=/><meta charset=koi8-r>", "KOI8-R"},
      {"metadata is another tag", "<metadata charset=koi8-r>", std::nullopt},
      {"end tag skipped", "</meta charset=koi8-r><meta charset=big5>", "Big5"},
      {"processing instruction skipped", "<?php echo '<meta charset=koi8-r>'; ?>", std::nullopt},
      {"bogus comment ends at >", "<! x ><meta charset=koi8-r>", "KOI8-R"},
      {"meta cut short", "<meta charset=koi8-r", std::nullopt},
      {"quoted value cut short", "<meta charset=\"koi8-r", std::nullopt},
      {"meta in the first 1024 bytes", "<meta charset=koi8-r>" + filler, "KOI8-R"},
      {"meta past 1024 bytes", "<p>" + filler + "<meta charset=koi8-r>", std::nullopt},
      {"meta across the 1024th byte", std::string(1010, ' ') + "<meta charset=koi8-r>", std::nullopt},
      {"UTF-16LE XML declaration", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE"},
      {"UTF-16BE XML declaration", std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE"},
      {"no meta", "<html><head><title>t</title></head></html>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // The result is a name from the label table, or nullopt when no meta element counts.
    // "replacement" is a found encoding and must not be mistaken for the second.
    EXPECT_EQ(prescan_html_encoding(c.bytes), c.encoding) << c.name;
  }
}

// Pages in the encodings their meta elements name, each with its text in UTF-8.
constexpr std::string_view kRussian1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
// The same text as kRussian1251, character for character. The tests rely on that: a page built
// from one must decode to the page built from the other.
constexpr std::string_view kRussian =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";
// In EUC-KR each Korean syllable here takes two bytes with the high bit set, and the space between
// the words stays a plain ASCII byte.
constexpr std::string_view kKoreanEucKr = "\xC7\xD1\xB1\xB9\xBE\xEE \xB9\xAE\xBC\xAD";
constexpr std::string_view kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x84\x9C";
// Some second bytes here are ASCII characters: 96 followed by { is one character, and so are 83
// with y, 81 with [ and 83 with W. A decoder that took ASCII bytes on their own would break the
// text.
constexpr std::string_view kJapaneseShiftJis = "\x93\xFA\x96{\x8C\xEA\x82\xCC\x83y\x81[\x83W";
constexpr std::string_view kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8";

// The head and the tags are ASCII in the calls of these tests, so they have the same bytes in the
// encodings used. Only the title differs between the input and the expected page, and a meta
// element stays in the text as written, even once the text is UTF-8.
std::string html_page(std::string_view head, std::string_view title) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "<title>" + std::string(title) +
         "</title></head></html>";
}

// Unlike decode_body_text, this decoding also believes meta elements, and it looks at the bytes
// when nothing is declared.
TEST(DecodeHtmlBodyText, DecodesByBomThenCharsetThenMetaThenUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  const std::string ru_meta = "<meta charset=\"windows-1251\">";
  const std::string ko_meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-KR\">";
  const std::string ja_meta = "<meta charset=Shift_JIS>";
  // The expected pages leave the mark out, so these rows also check that it is removed from the
  // text.
  const std::string utf8_bom = "\xEF\xBB\xBF";
  // Put before the meta element, its 1100 characters of content push that element past the 1024
  // bytes of the prescan. The page still comes out right, but only because its bytes are detected
  // as windows-1251.
  const std::string long_description = "<meta name=description content=\"" + std::string(1100, 'x') + "\">";
  // In the rows where two declarations disagree, the text fits the one that must win, so taking
  // the other would garble it. With a windows-1251 header over a koi8-r meta, for instance, the
  // first title byte CF must give the capital letter П; read as KOI8-R it would be a small о. A
  // label that names no encoding does not count as a declaration, in the header or in the meta.
  const std::vector<Case> cases{
      {"windows-1251 by meta", html_page(ru_meta, kRussian1251), "text/html", html_page(ru_meta, kRussian)},
      {"EUC-KR by http-equiv", html_page(ko_meta, kKoreanEucKr), "text/html", html_page(ko_meta, kKorean)},
      {"Shift_JIS by meta", html_page(ja_meta, kJapaneseShiftJis), "text/html",
       html_page(ja_meta, kJapanese)},
      {"meta without a Content-Type", html_page(ja_meta, kJapaneseShiftJis), std::nullopt,
       html_page(ja_meta, kJapanese)},
      {"header charset over meta", html_page("<meta charset=koi8-r>", kRussian1251),
       "text/html; charset=windows-1251", html_page("<meta charset=koi8-r>", kRussian)},
      {"header UTF-8 over meta", html_page(ru_meta, kRussian), "text/html; charset=utf-8",
       html_page(ru_meta, kRussian)},
      {"unknown header label, meta counts", html_page(ru_meta, kRussian1251), "text/html; charset=x-unknown",
       html_page(ru_meta, kRussian)},
      {"UTF-8 BOM over meta", utf8_bom + html_page(ru_meta, kRussian), "text/html",
       html_page(ru_meta, kRussian)},
      {"UTF-8 BOM over header and meta", utf8_bom + html_page(ru_meta, kRussian), "text/html; charset=koi8-r",
       html_page(ru_meta, kRussian)},
      {"meta past 1024 bytes: the bytes are detected", html_page(long_description + ru_meta, kRussian1251),
       "text/html", html_page(long_description + ru_meta, kRussian)},
      {"meta in a comment", html_page("<!-- " + ru_meta + " -->", kRussian), "text/html",
       html_page("<!-- " + ru_meta + " -->", kRussian)},
      {"unknown meta label is UTF-8", html_page("<meta charset=x-unknown>", kRussian), "text/html",
       html_page("<meta charset=x-unknown>", kRussian)},
      {"utf-16 meta label is UTF-8", html_page("<meta charset=utf-16>", kJapanese), "text/html",
       html_page("<meta charset=utf-16>", kJapanese)},
      {"no meta is UTF-8", html_page("", kJapanese), "text/html", html_page("", kJapanese)},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_html_body_text(c.bytes, type), c.text) << c.name;
  }
}

// What decided a page's encoding, beside the text: the same order as decode_html_body_text.
TEST(DecodeHtmlBody, SaysWhichEncodingItUsedAndWhy) {
  // The source is compared by its name, so these rows pin the strings of encoding_source_name as
  // well as the choice itself.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string_view encoding;
    std::string_view source;
  };
  const std::string ru_meta = "<meta charset=\"windows-1251\">";
  // The header row names KOI8-R for a title written in windows-1251: a declared encoding is used
  // even when the text does not fit it. The last two rows declare nothing and differ only in the
  // title's bytes, valid UTF-8 in one and not in the other, which is what separates "default" from
  // "detected".
  const std::vector<Case> cases{
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + html_page(ru_meta, kRussian), "text/html; charset=koi8-r", "UTF-8",
       "byteOrderMark"},
      {"UTF-16LE byte-order mark", std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "UTF-16LE", "byteOrderMark"},
      {"UTF-16BE byte-order mark", std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "UTF-16BE", "byteOrderMark"},
      {"header", html_page(ru_meta, kRussian1251), "text/html; charset=KOI8-R", "KOI8-R", "header"},
      {"meta", html_page(ru_meta, kRussian1251), "text/html", "windows-1251", "meta"},
      {"an unknown header label leaves the meta", html_page(ru_meta, kRussian1251), "text/html; charset=x-no",
       "windows-1251", "meta"},
      {"nothing, UTF-8", html_page("", kRussian), "text/html", "UTF-8", "default"},
      {"nothing, windows-1251", html_page("", kRussian1251), "text/html", "windows-1251", "detected"},
  };
  for (const Case& c : cases) {
    const HtmlBodyDecoding decoded = decode_html_body(c.bytes, c.content_type);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.name;
    EXPECT_EQ(encoding_source_name(decoded.source), c.source) << c.name;
    // Both entry points must give the same text, so that a caller who needs only the text may use
    // the shorter one.
    EXPECT_EQ(decoded.text, decode_html_body_text(c.bytes, c.content_type)) << c.name;
    // The sniffing before the detection reads the declarations alone.
    const HtmlEncoding sniffed = sniff_html_encoding(c.bytes, c.content_type);
    // Detection is the one step sniff_html_encoding leaves out. A page decided by its bytes must
    // therefore come back from it with no source, while in the other rows it must agree with the
    // full decoding on both encoding and source.
    if (decoded.source == EncodingSource::detected) {
      EXPECT_EQ(sniffed.source, EncodingSource::none) << c.name;
    } else {
      EXPECT_EQ(sniffed.encoding, decoded.encoding) << c.name;
      EXPECT_EQ(sniffed.source, decoded.source) << c.name;
    }
  }
  // None of the rows above ends with this source, so its name is checked directly.
  EXPECT_EQ(encoding_source_name(EncodingSource::late_meta), "lateMeta");
  // Here the encoding is already settled: the caller names it and no declaration is looked for. A
  // lead byte with nothing after it, as CF in the next line, still becomes one U+FFFD.
  EXPECT_EQ(decode_in_encoding("windows-1251", kRussian1251), kRussian);
  EXPECT_EQ(decode_in_encoding("UTF-8", "\xCF"), "\xEF\xBF\xBD");
}

// A meta element met while parsing, as the tree builder reads it to change a tentative encoding.
TEST(MetaElementEncoding, ReadsCharsetThenAPragmaWithContent) {
  using Text = std::optional<std::string_view>;
  // Each attribute is optional because a missing one and an empty one are different things to the
  // parser.
  struct Case {
    Text charset;
    Text http_equiv;
    Text content;
    Text encoding;
  };
  const std::vector<Case> cases{
      {"windows-1251", std::nullopt, std::nullopt, "windows-1251"},
      {" KOI8-R ", std::nullopt, std::nullopt, "KOI8-R"},
      {"x-none", "Content-Type", "text/html; charset=koi8-r", "KOI8-R"},  // charset names none: the pragma
      {"gbk", "content-type", "text/html; charset=big5", "GBK"},
      {std::nullopt, "CONTENT-TYPE", "text/html; charset=euc-kr", "EUC-KR"},
      {std::nullopt, std::nullopt, "text/html; charset=euc-kr", std::nullopt},  // no pragma
      {std::nullopt, "refresh", "0; charset=euc-kr", std::nullopt},
      {std::nullopt, "content-type", std::nullopt, std::nullopt},
      {"utf-16be", std::nullopt, std::nullopt, "UTF-8"},
      {std::nullopt, "content-type", "charset=utf-16", "UTF-8"},
      {"x-user-defined", std::nullopt, std::nullopt, "windows-1252"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta_element_encoding(c.charset, c.http_equiv, c.content), c.encoding)
        << c.charset.value_or("-") << " " << c.http_equiv.value_or("-") << " " << c.content.value_or("-");
  }
}

using legacy_text::encoded;

// A small page of a forum's help, in the languages of the test below.
std::string help_page(std::string_view text) {
  // The cut is made by code points because a cut by bytes could split a UTF-8 character, and the
  // page could then not come back whole from its legacy encoding.
  const std::string_view title = base::truncate_code_points(text, 30);
  return "<!DOCTYPE html><html><head><title>" + std::string(title) + "</title></head><body><h1>" +
         std::string(title) + "</h1><p>" + std::string(text) + "</p><a href=\"/help\">Help</a></body></html>";
}

// Pages that name no encoding, each written in a legacy encoding of its language, are read in
// it, as browsers read them; their text comes back whole.
TEST(DetectUndeclaredEncoding, ReadsPagesThatNameNoEncodingInTheOneTheyAreWrittenIn) {
  // This text is written in four encodings below, so it keeps to letters and ASCII punctuation
  // that all four have. A dash or an angle quote that one of them lacks would be lost in the
  // conversion and fail the comparison of the whole page.
  const std::string russian =
      "Часто задаваемые вопросы. Как зарегистрироваться на форуме? Нажмите кнопку регистрации вверху страницы, "
      "заполните короткую анкету и подтвердите адрес электронной почты. Как изменить пароль? Откройте профиль, "
      "перейдите в настройки и дважды введите новый пароль.";
  const std::string japanese =
      "よくある質問。会員登録は無料です。パスワードを忘れた場合は、ログイン画面の下にあるリンクから再設定してください。"
      "お問い合わせは平日の午前九時から午後六時まで受け付けています。";
  const std::string chinese =
      "常见问题。注册会员是免费的。如果您忘记了密码，请点击登录页面下方的链接重新设置。客服中心的工作时间为周一至周五上午九"
      "点到下午六点。";
  const std::string traditional =
      "常見問題。註冊會員是免費的。如果您忘記了密碼，請點擊登入頁面下方的連結重新設定。客服中心的服務時間為週一至週五上午九"
      "點到下午六點。";
  const std::string korean =
      "자주 묻는 질문입니다. 회원 가입은 무료입니다. 비밀번호를 잊어버린 경우 로그인 화면 아래의 링크를 눌러 다시 "
      "설정하십시오. 고객 센터는 평일 오전 아홉 시부터 오후 여섯 시까지 운영합니다.";
  const std::string greek =
      "Συχνές ερωτήσεις. Η εγγραφή στο φόρουμ είναι δωρεάν. Αν ξεχάσατε τον κωδικό σας, πατήστε τον σύνδεσμο "
      "κάτω από τη φόρμα σύνδεσης και ορίστε έναν νέο.";
  // The two Polish encodings share many bytes, so the text needs letters that tell them apart: ś
  // is B6 in ISO-8859-2 but 9C in windows-1250.
  const std::string polish =
      "Najczęściej zadawane pytania. Rejestracja na forum jest bezpłatna. Jeśli zapomniałeś hasła, kliknij łącze "
      "pod formularzem logowania i ustaw nowe. Biuro obsługi klienta działa od poniedziałku do piątku.";
  const std::string german =
      "Häufig gestellte Fragen. Die Anmeldung im Forum ist kostenlos. Wenn Sie Ihr Passwort vergessen haben, "
      "klicken Sie auf den Link unter dem Anmeldeformular und wählen Sie ein neues.";
  const std::string hebrew =
      "שאלות נפוצות. ההרשמה לפורום היא בחינם. אם שכחתם את הסיסמה, לחצו על הקישור שמתחת לטופס הכניסה ובחרו "
      "סיסמה חדשה.";
  const std::string arabic =
      "الأسئلة الشائعة. التسجيل في المنتدى مجاني. إذا نسيت كلمة المرور، انقر على الرابط أسفل نموذج تسجيل "
      "الدخول واختر كلمة مرور جديدة.";
  // An English manual page with one accented name, as many a tool's documentation is.
  const std::string english =
      "Thanks to Stéphane Bidoul for the Windows port and to Daniel Veillard for the release notes; see the "
      "change log for the details of each version.";
  // Two names are needed: the converter's, which writes the bytes, and the standard's, which the
  // detection must answer with.
  struct Case {
    std::string_view text;
    const char* converter;
    std::string_view encoding;
  };
  // The names differ on purpose in some rows. Text written as GBK is expected as gb18030, which
  // contains it, and ISO-8859-1 as windows-1252, as the label table has it. The English row is the
  // hardest: its one accented letter lies in the first 30 characters, so it stands in the title,
  // the heading and the paragraph, three high bytes in all.
  const std::vector<Case> cases{
      {russian, "windows-1251", "windows-1251"},
      {russian, "KOI8-R", "KOI8-R"},
      {russian, "ibm-866", "IBM866"},
      {russian, "ISO-8859-5", "ISO-8859-5"},
      {japanese, "Shift_JIS", "Shift_JIS"},
      {japanese, "EUC-JP", "EUC-JP"},
      {chinese, "GBK", "gb18030"},
      {traditional, "Big5", "Big5"},
      {korean, "EUC-KR", "EUC-KR"},
      {greek, "ISO-8859-7", "ISO-8859-7"},
      {polish, "ISO-8859-2", "ISO-8859-2"},
      {polish, "windows-1250", "windows-1250"},
      {german, "windows-1252", "windows-1252"},
      {hebrew, "windows-1255", "windows-1255"},
      {arabic, "windows-1256", "windows-1256"},
      {english, "ISO-8859-1", "windows-1252"},
  };
  for (const Case& c : cases) {
    const std::string page = help_page(c.text);
    const std::string bytes = encoded(page, c.converter);
    const HtmlEncoding found = detect_undeclared_encoding(bytes);
    EXPECT_EQ(found.encoding, c.encoding) << c.converter;
    EXPECT_EQ(found.source, EncodingSource::detected) << c.converter;
    // A right name is not enough: the whole page must come back, markup included, when only
    // "text/html" is known of it.
    EXPECT_EQ(decode_html_body_text(bytes, "text/html"), page) << c.converter;
    // Behind two kilobytes of markup.
    const std::string later = "<!-- " + std::string(2000, '-') + " -->" + bytes;
    // The comment puts 2009 ASCII bytes in front of the page. A detector that looked only at a
    // short stretch from the start would find plain ASCII there and answer UTF-8.
    EXPECT_EQ(detect_undeclared_encoding(later).encoding, c.encoding) << c.converter;
  }
  // A byte-order mark in the middle of a page (an included file's) is not the page's: the text
  // after it decides.
  const std::string included = "<p>\xEF\xBB\xBF" + encoded(help_page(russian), "windows-1251");
  // The mark stands at the fourth byte, after "<p>". It is valid UTF-8 by itself, yet the
  // windows-1251 bytes after it are not, and they must decide.
  EXPECT_EQ(detect_undeclared_encoding(included).encoding, "windows-1251");
}

// UTF-8 stays UTF-8, a cut last character included; what the detector cannot tell is
// windows-1252, and no page is read in an encoding it may only have with a byte-order mark.
TEST(DetectUndeclaredEncoding, KeepsUtf8AndFallsBackToWindows1252) {
  // The source is part of the expectation because UTF-8 can come about in two ways: as the answer
  // when nothing had to be detected, or as the detector's own finding.
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view encoding;
    EncodingSource source;
  };
  const std::string utf8 = help_page("Поиск по форуму: последние сообщения участников");
  // A cut at the end is forgiven only if the last bytes could begin a real character: D0 lacks one
  // byte, E2 80 one and F0 9F 98 one, and all three keep the source none. C0 can begin no
  // character, so that page goes to the detector, which still finds UTF-8. The same happens with a
  // single E9 between two good copies of the page.
  const std::vector<Case> cases{
      {"nothing", "", "UTF-8", EncodingSource::none},
      {"ASCII", "<p>plain</p>", "UTF-8", EncodingSource::none},
      {"UTF-8", utf8, "UTF-8", EncodingSource::none},
      {"UTF-8 cut in its last character", utf8 + "\xD0", "UTF-8", EncodingSource::none},
      {"UTF-8 cut in a three-byte character", utf8 + "\xE2\x80", "UTF-8", EncodingSource::none},
      {"UTF-8 cut in a four-byte character", utf8 + "\xF0\x9F\x98", "UTF-8", EncodingSource::none},
      {"an overlong lead at the end is no cut", utf8 + "\xC0", "UTF-8", EncodingSource::detected},
      {"UTF-8 with one stray byte", utf8 + "caf\xE9" + utf8, "UTF-8", EncodingSource::detected},
      {"no statistics to tell", "\x80\x81\x82\x83", "windows-1252", EncodingSource::detected},
      // A page's own sniffing reads these two bytes at its start as a byte-order mark first.
      {"windows-1252 text after a UTF-16 mark",
       "\xFF\xFE<p>Caf\xE9 cr\xE8me br\xFBl\xE9"
       "e</p>",
       "windows-1252", EncodingSource::detected},
  };
  for (const Case& c : cases) {
    const HtmlEncoding found = detect_undeclared_encoding(c.bytes);
    EXPECT_EQ(found.encoding, c.encoding) << c.name;
    EXPECT_EQ(found.source, c.source) << c.name;
  }
  // Bytes that begin as a UTF-16 mark does are never read as UTF-16, whatever the detector's
  // statistics make of them (three bytes read as letters of some legacy encoding).
  for (const std::string_view bytes : {std::string_view("\xFF\xFE\xFD"), std::string_view("\xFE\xFF\xFD")}) {
    const HtmlEncoding found = detect_undeclared_encoding(bytes);
    EXPECT_NE(found.encoding, "UTF-16LE");
    EXPECT_NE(found.encoding, "UTF-16BE");
    // Looking the name up as a label must give the name back, which shows that it is spelled as in
    // the label table, whichever encoding the statistics settle on.
    EXPECT_EQ(encoding_for_label(found.encoding), found.encoding);
    EXPECT_EQ(found.source, EncodingSource::detected);
  }
  EXPECT_EQ(encoding_source_name(EncodingSource::detected), "detected");
  // Declared encodings are never second-guessed.
  const std::string russian = encoded(help_page("Часто задаваемые вопросы о регистрации на форуме"), "KOI8-R");
  // The bytes are KOI8-R and would be told as such, but the header says windows-1251 and that
  // stands. The next line does the same with a meta element: KOI8-U is kept although the text was
  // written as KOI8-R.
  EXPECT_EQ(decode_html_body(russian, "text/html; charset=windows-1251").encoding, "windows-1251");
  EXPECT_EQ(decode_html_body("<meta charset=koi8-u>" + russian, "text/html").encoding, "KOI8-U");
}

// The same bytes go through both decodings, and the meta element may matter in only one of them.
TEST(DecodeBodyText, LeavesMetaElementsToPages) {
  // A sitemap or robots.txt is not read for meta elements: without a charset it stays UTF-8.
  const std::string bytes = html_page("<meta charset=\"windows-1251\">", kRussian1251);
  // The title's windows-1251 bytes are not valid UTF-8, so the expected text is the page with
  // those bytes replaced and the rest untouched.
  EXPECT_EQ(decode_body_text(bytes, "text/html"), base::to_valid_utf8(bytes));
  // Without this line the test would still pass if the page decoding ignored the meta element too.
  EXPECT_NE(decode_body_text(bytes, "text/html"), decode_html_body_text(bytes, "text/html"));
}

}  // namespace
}  // namespace veldcrawl::platform
