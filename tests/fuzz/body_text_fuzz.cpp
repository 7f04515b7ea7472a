// Fuzz target for the body decoder every fetched page goes through (WHATWG Encoding Standard).
//
// The first byte chooses the Content-Type: 0 none, 1 the input up to its first NUL (the rest is
// the body), 2 and 3 "text/html; charset=" with a label from the table below chosen by the second
// byte. Whatever the input, the text is valid UTF-8 and the same twice; a UTF-8 byte-order mark
// wins over the label and is dropped; read as UTF-8 (no label, or a label the standard does not
// know), valid UTF-8 comes back unchanged and anything else as its repair; in an ASCII-compatible
// encoding ASCII bytes are themselves, and a single-byte encoding gives one code point per byte.
// Any valid UTF-8 text, encoded as UTF-16 behind its byte-order mark or under a UTF-16 label,
// decodes back to itself whatever the label says.
//
// The same body read as a page (decode_html_body_text) is the body read under the label its
// byte-order mark, its header charset or else its meta prescan names, and when none does, under
// the one detected from the bytes. The prescan reads the first 1024 bytes only and names an
// encoding by its own name, never x-user-defined, and UTF-16 only for the XML declaration's UTF-16
// bytes at the start; a meta element put in front of the body with a known label (the second
// byte's) decides, and one put in front inside a comment leaves the answer to the rest of the
// 1024 bytes. The detection (detect_undeclared_encoding) answers the same twice, UTF-8 with source
// none exactly for UTF-8 bytes (a last character cut short allowed), and otherwise a canonical
// name that is never UTF-16, replacement or x-user-defined, with source detected.
//
// The detection with hints (the last byte chooses a Content-Language, a host and whether the
// Content-Language is instead the body's first line, any bytes at all): the same answer twice, and
// the same from one detection asked with several hints in turn; UTF-8 bytes UTF-8 whatever the
// hints; otherwise a canonical name, never UTF-16, replacement or x-user-defined, with source
// detected. The language a tag names (the body's first line read as one) is absent or a CLDR
// locale with a canonical default encoding.
//
// The same body read by the parse (parser::parse_page_body, with those hints): when a byte-order
// mark, the header or the prescan decides, its record is that of the decoded text, in that
// encoding; when none does, the encoding and what decided it are undeclared_page_encoding's with
// the same hints (the detection, weighed again with the document's own lang, or the first meta
// element met while parsing the text so decoded: a canonical name, never UTF-16 or
// x-user-defined), and the record is that of the bytes decoded in it. A meta element with a known
// label put in front of the body behind a comment longer than the prescan's 1024 bytes decides so.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "parser/page_body.hpp"
#include "parser/parse_page.hpp"
#include "parser/parsed_page_json.hpp"
#include "platform/charset.hpp"
#include "platform/encoding_detection.hpp"
#include "platform/http.hpp"

using veldcrawl::platform::decode_body_text;
using veldcrawl::platform::decode_html_body_text;
using veldcrawl::platform::encoding_for_label;
using veldcrawl::platform::prescan_html_encoding;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

enum class Kind { utf8, single_byte, ascii_multi_byte, other };

struct LabelCase {
  std::string_view label;
  Kind kind;
};

// A label of every kind of decoder, written as pages write them, and a few the standard does not
// know (read as UTF-8).
constexpr LabelCase kLabels[] = {
    {"utf-8", Kind::utf8},
    {" UTF8 ", Kind::utf8},
    {"windows-1252", Kind::single_byte},
    {"ISO-8859-1", Kind::single_byte},
    {"iso-8859-2", Kind::single_byte},
    {"iso-8859-8-i", Kind::single_byte},
    {"koi8-r", Kind::single_byte},
    {"ibm866", Kind::single_byte},
    {"windows-1251", Kind::single_byte},
    {"macintosh", Kind::single_byte},
    {"x-user-defined", Kind::single_byte},
    {"gbk", Kind::ascii_multi_byte},
    {"gb18030", Kind::ascii_multi_byte},
    {"big5", Kind::ascii_multi_byte},
    {"euc-jp", Kind::ascii_multi_byte},
    {"shift_jis", Kind::ascii_multi_byte},
    {"euc-kr", Kind::ascii_multi_byte},
    {"iso-2022-jp", Kind::other},
    {"utf-16le", Kind::other},
    {"utf-16be", Kind::other},
    {"utf-16", Kind::other},
    {"iso-2022-kr", Kind::other},
    {"\"utf-8\"", Kind::utf8},
    {"no-such-charset", Kind::utf8},
    {"", Kind::utf8},
};
constexpr std::size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k)
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(value);
    i += length;
  }
  return out;
}

// Valid UTF-8 text as UTF-16 code units, written out as bytes in the given order.
std::string utf16_bytes(std::string_view text, bool big_endian) {
  std::string out;
  const auto unit = [&](char32_t value) {
    const auto high = static_cast<char>((value >> 8) & 0xFF);
    const auto low = static_cast<char>(value & 0xFF);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  };
  for (const char32_t c : code_points(text)) {
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

bool starts_with_byte_order_mark(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

bool is_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The bytes the prescan reads.
constexpr std::size_t kPrescanLength = 1024;

bool starts_with_utf16_xml_declaration(std::string_view bytes) {
  return bytes.starts_with(std::string_view("<\0?\0x\0", 6)) ||
         bytes.starts_with(std::string_view("\0<\0?\0x", 6));
}

// What the prescan answers for a meta element naming `label`.
std::optional<std::string_view> meta_answer(std::string_view label) {
  const std::optional<std::string_view> encoding = encoding_for_label(label);
  if (encoding == "UTF-16LE" || encoding == "UTF-16BE") return "UTF-8";
  if (encoding == "x-user-defined") return "windows-1252";
  return encoding;
}

namespace platform = veldcrawl::platform;

void check_page_decoding(std::string_view body, const std::optional<std::string>& content_type,
                         std::string_view label) {
  const std::optional<std::string_view> type =
      content_type ? std::optional<std::string_view>(*content_type) : std::nullopt;
  const std::string page = decode_html_body_text(body, type);
  check(veldcrawl::base::is_valid_utf8(page));
  check(decode_html_body_text(body, type) == page);

  const std::optional<std::string_view> found = prescan_html_encoding(body);
  check(prescan_html_encoding(body) == found);
  check(prescan_html_encoding(body.substr(0, kPrescanLength)) == found);
  if (found) {
    check(encoding_for_label(*found) == found);
    check(*found != "x-user-defined");
    if (*found == "UTF-16LE" || *found == "UTF-16BE") check(starts_with_utf16_xml_declaration(body));
  }
  if (body.size() >= kPrescanLength) {
    const std::string longer = std::string(body.substr(0, kPrescanLength)) + "<meta charset=koi8-r>";
    check(prescan_html_encoding(longer) == found);
  }

  // The label that decides: the byte-order mark's, the header's, else the prescan's or UTF-8.
  std::optional<std::string_view> header;
  if (content_type) {
    if (const auto parameter = veldcrawl::platform::charset_parameter(*content_type)) {
      header = encoding_for_label(*parameter);
    }
  }
  if (starts_with_byte_order_mark(body) || header) {
    check(page == decode_body_text(body, type));
  } else {
    const platform::HtmlEncoding detected = platform::detect_undeclared_encoding(body);
    const platform::HtmlEncoding again = platform::detect_undeclared_encoding(body);
    check(detected.encoding == again.encoding && detected.source == again.source);
    check(encoding_for_label(detected.encoding) == detected.encoding);
    check(detected.encoding != "UTF-16LE" && detected.encoding != "UTF-16BE" && detected.encoding != "replacement" &&
          detected.encoding != "x-user-defined");
    if (detected.source == platform::EncodingSource::none) {
      check(detected.encoding == "UTF-8");
    } else {
      check(detected.source == platform::EncodingSource::detected && !veldcrawl::base::is_valid_utf8(body));
    }
    if (veldcrawl::base::is_valid_utf8(body)) check(detected.source == platform::EncodingSource::none);
    const std::string named = "text/html; charset=" + std::string(found.value_or(detected.encoding));
    check(page == decode_body_text(body, named));
  }

  // A meta element in front decides when its label is known; inside a comment it counts for nothing.
  if (label.find('"') == std::string_view::npos) {
    const std::string meta = "<meta charset=\"" + std::string(label) + "\">";
    if (const std::optional<std::string_view> answer = meta_answer(label)) {
      check(prescan_html_encoding(meta + std::string(body)) == answer);
    }
    const std::string comment = "<!--" + meta + "-->";
    if (!starts_with_utf16_xml_declaration(body)) {
      check(prescan_html_encoding(comment + std::string(body)) ==
            prescan_html_encoding(body.substr(0, kPrescanLength - comment.size())));
    }
  }
}

// The hints of a page's context: its Content-Language (or the body's first line, any bytes, when
// `first_line`) and the URL it came from, whose host is one more hint.
struct HintCase {
  std::optional<std::string_view> content_language;
  std::string_view url;
  bool first_line = false;
};

constexpr HintCase kHints[] = {
    {std::nullopt, "https://site.example/page"}, {"ru", "https://site.example/page"},
    {"ja", "https://shop.example.jp/page"},      {"zh-TW", "https://127.0.0.1/page"},
    {"en, fr", "https://www.example.de/page"},   {std::nullopt, "https://www.example.cn/page"},
    {"pl", "https://example.ru/page"},           {std::nullopt, "https://example.kr/page", true},
};
constexpr std::size_t kHintCount = sizeof kHints / sizeof kHints[0];

// The Content-Language a case gives `body`.
std::optional<std::string_view> content_language_of(const HintCase& hint, std::string_view body) {
  if (!hint.first_line) return hint.content_language;
  return body.substr(0, std::min(body.find('\n'), std::size_t{64}));
}

void check_hinted_detection(std::string_view body, const HintCase& hint) {
  const veldcrawl::base::Url url = *veldcrawl::base::Url::parse(hint.url);
  platform::EncodingHints hints;
  hints.content_language = content_language_of(hint, body);
  hints.host = url.host();
  const platform::HtmlEncoding found = platform::detect_undeclared_encoding(body, hints);
  const platform::HtmlEncoding again = platform::detect_undeclared_encoding(body, hints);
  check(found.encoding == again.encoding && found.source == again.source);
  if (veldcrawl::base::is_valid_utf8(body)) check(found.encoding == "UTF-8");
  if (found.source == platform::EncodingSource::none) {
    check(found.encoding == "UTF-8");
  } else {
    check(found.source == platform::EncodingSource::detected);
    check(encoding_for_label(found.encoding) == found.encoding);
    check(found.encoding != "UTF-16LE" && found.encoding != "UTF-16BE" && found.encoding != "replacement" &&
          found.encoding != "x-user-defined");
  }
  // One detection asked in turn: without hints, with these, with the page's lang as well.
  const platform::UndeclaredEncoding detection(body);
  const platform::HtmlEncoding bare = detection.decide({});
  const platform::HtmlEncoding hinted = detection.decide(hints);
  platform::EncodingHints with_lang = hints;
  with_lang.html_lang = hints.content_language;
  const platform::HtmlEncoding lang = detection.decide(with_lang);
  check(bare.encoding == platform::detect_undeclared_encoding(body).encoding);
  check(hinted.encoding == found.encoding && hinted.source == found.source);
  check(lang.encoding == platform::detect_undeclared_encoding(body, with_lang).encoding);
  if (const std::optional<std::string_view> tag = hints.content_language) {
    if (const std::optional<platform::HintLanguage> language = platform::hint_language_of_tag(*tag)) {
      check(!language->locale.empty());
      check(encoding_for_label(language->default_encoding) == language->default_encoding);
      check(language->western == (language->default_encoding == "windows-1252"));
    }
  }
}

namespace parser = veldcrawl::parser;

const veldcrawl::base::Url& page_url() {
  static const veldcrawl::base::Url url = *veldcrawl::base::Url::parse("https://site.example/page");
  return url;
}

std::string record(const parser::ParsedPage& page) { return veldcrawl::codecs::write_json(parser::parsed_page_to_json(page)); }

parser::ParsedPage parse_text(std::string_view text) {
  return parser::parse_page(page_url(), "site.example", parser::CrawlScope::host_with_www,
                            parser::DataLayers::all(), text);
}

parser::DecodedPage parse_bytes(std::string_view bytes, std::optional<std::string_view> type) {
  return parser::parse_page_body(page_url(), "site.example", parser::CrawlScope::host_with_www,
                                 parser::DataLayers::all(), bytes, type);
}

void check_parse_decoding(std::string_view body, std::optional<std::string_view> type, std::string_view label,
                          const HintCase& hint) {
  const veldcrawl::base::Url url = *veldcrawl::base::Url::parse(hint.url);
  const std::optional<std::string_view> content_language = content_language_of(hint, body);
  const parser::DecodedPage decoded =
      parser::parse_page_body(url, "site.example", parser::CrawlScope::host_with_www,
                              parser::DataLayers::all(), body, type, content_language);
  const platform::HtmlEncoding sniffed = platform::sniff_html_encoding(body, type);
  const auto text_record = [&](std::string_view text) {
    return record(parser::parse_page(url, "site.example", parser::CrawlScope::host_with_www,
                                     parser::DataLayers::all(), text));
  };
  if (sniffed.source != platform::EncodingSource::none) {
    check(decoded.encoding == sniffed.encoding && decoded.source == sniffed.source);
    check(record(decoded.page) == text_record(platform::decode_html_body_text(body, type)));
  } else {
    platform::EncodingHints hints;
    hints.content_language = content_language;
    hints.host = url.host();
    const platform::HtmlEncoding read = parser::undeclared_page_encoding(body, hints);
    check(encoding_for_label(read.encoding) == read.encoding);
    check(read.encoding != "UTF-16LE" && read.encoding != "UTF-16BE" && read.encoding != "x-user-defined");
    check(decoded.encoding == read.encoding && decoded.source == read.source);
    if (read.source == platform::EncodingSource::none) check(read.encoding == "UTF-8");
    check(record(decoded.page) == text_record(platform::decode_in_encoding(read.encoding, body)));
  }

  // A meta element past the prescan's reach, the first the parser meets, decides.
  if (label.find('"') != std::string_view::npos || starts_with_byte_order_mark(body)) return;
  const std::optional<std::string_view> answer = meta_answer(label);
  if (!answer) return;
  const std::string late_page =
      "<!--" + std::string(kPrescanLength, '-') + "--><meta charset=\"" + std::string(label) + "\">" + std::string(body);
  const parser::DecodedPage changed = parse_bytes(late_page, "text/html");
  check(changed.encoding == *answer && changed.source == platform::EncodingSource::late_meta);
  check(record(changed.page) == record(parse_text(platform::decode_in_encoding(*answer, late_page))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned mode = data[0] % 4;
  std::optional<std::string> content_type;
  std::optional<Kind> kind;
  std::string_view body = input.substr(1);
  if (mode == 1) {
    const std::size_t nul = body.find('\0');
    if (nul != std::string_view::npos) {
      content_type = std::string(body.substr(0, nul));
      body = body.substr(nul + 1);
    }
  } else if (mode >= 2) {
    const LabelCase& label = kLabels[data[1] % kLabelCount];
    content_type = "text/html; charset=" + std::string(label.label);
    kind = label.kind;
    body = input.substr(2);
  } else {
    kind = Kind::utf8;
  }
  const auto decode = [&](std::string_view bytes) {
    return decode_body_text(bytes,
                            content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
  };

  const std::string text = decode(body);
  check(veldcrawl::base::is_valid_utf8(text));
  check(decode(body) == text);

  // The encoding the label names, by the same rules the decoder states.
  std::string_view encoding = "UTF-8";
  if (content_type) {
    if (const auto label = veldcrawl::platform::charset_parameter(*content_type)) {
      encoding = veldcrawl::platform::encoding_for_label(*label).value_or("UTF-8");
    }
  }
  if (kind == Kind::utf8) check(encoding == "UTF-8");

  if (body.starts_with("\xEF\xBB\xBF")) {
    check(text == veldcrawl::base::to_valid_utf8(body.substr(3)));
  } else if (!starts_with_byte_order_mark(body)) {
    if (encoding == "UTF-8") {
      check(text == veldcrawl::base::to_valid_utf8(body));
      if (veldcrawl::base::is_valid_utf8(body)) check(text == body);
    }
    if ((kind == Kind::single_byte || kind == Kind::ascii_multi_byte || encoding == "UTF-8") &&
        is_ascii(body)) {
      check(text == body);
    }
    if (kind == Kind::single_byte) check(veldcrawl::base::code_point_count(text) == body.size());
  }

  // Valid text through UTF-16, behind its byte-order mark (which wins over any label) and, when
  // the label names UTF-16, without one.
  const std::string valid = veldcrawl::base::to_valid_utf8(body);
  for (const bool big_endian : {false, true}) {
    const std::string units = utf16_bytes(valid, big_endian);
    const std::string marked = (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + units;
    check(decode(marked) == valid);
    const std::string_view named = big_endian ? "UTF-16BE" : "UTF-16LE";
    if (encoding == named && !starts_with_byte_order_mark(units)) check(decode(units) == valid);
  }

  check_page_decoding(body, content_type, kLabels[data[1] % kLabelCount].label);
  const HintCase& hint = kHints[data[size - 1] % kHintCount];
  check_hinted_detection(body, hint);
  check_parse_decoding(body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt,
                       kLabels[data[1] % kLabelCount].label, hint);
  return 0;
}
