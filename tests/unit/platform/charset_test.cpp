#include "platform/charset.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace veldcrawl::platform {
namespace {

TEST(CharsetParameter, ParsesParametersAsMimeTypesDo) {
  struct Case {
    std::string content_type;
    std::optional<std::string> charset;
  };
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
    EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
  }
}

TEST(EncodingForLabel, FollowsTheEncodingStandardsLabelTable) {
  struct Case {
    std::string label;
    std::optional<std::string_view> encoding;
  };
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
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << "'" << c.label << "'";
  }
}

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
    const std::optional<std::string_view> type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body_text(c.bytes, type), c.text) << c.name;
  }
}

}  // namespace
}  // namespace veldcrawl::platform
