// The pieces of body decoding (WHATWG Encoding Standard, and the HTML standard's encoding sniffing
// for pages) behind decode_body_text and decode_html_body_text in http.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::platform {

// The value of the "charset" parameter of a Content-Type value, parsed as the WHATWG MIME Sniffing
// Standard parses parameters: names compared without case, values quoted or not, the first
// occurrence wins. Absent when there is none or its value is empty.
[[nodiscard]] std::optional<std::string> charset_parameter(std::string_view content_type);

// The encoding a label names, as the WHATWG Encoding Standard's "get an encoding" finds it (the
// label trimmed of ASCII white space, compared without case), by the standard's canonical name
// ("windows-1252", "UTF-8", "replacement", ...). Absent for a label the standard does not know.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// The encoding the HTML standard's "algorithm for extracting a character encoding from a meta
// element" finds in the value of a meta element's content attribute ("text/html; charset=koi8-r"):
// the first "charset" followed by "=" (white space around it allowed), its value quoted or up to
// white space or ";", as encoding_for_label finds it. Absent when there is none, when its quote is
// not closed or when the label names no encoding.
[[nodiscard]] std::optional<std::string_view> meta_content_charset(std::string_view content);

// The encoding the HTML standard's "prescan a byte stream to determine its encoding" finds in the
// first 1024 bytes of an HTML body: "<\0?\0x\0" and "\0<\0?\0x" at the start are UTF-16LE and
// UTF-16BE; otherwise the first meta element whose charset attribute, or whose http-equiv
// "Content-Type" with a content attribute, names an encoding (attributes read as the standard's
// "get an attribute" reads them, the first of a name counting), with comments, other tags and
// "<!", "</", "<?" constructs skipped; a UTF-16 label found there is UTF-8 and x-user-defined is
// windows-1252. Absent when none is found before the bytes (or the 1024) run out.
[[nodiscard]] std::optional<std::string_view> prescan_html_encoding(std::string_view bytes);

// What decided the encoding of a page: its byte-order mark, the charset of its Content-Type, a
// meta element found by the prescan of its first 1024 bytes, a meta element the parse met later
// (the parse then began again in its encoding), the page's bytes when nothing declared one
// (detect_undeclared_encoding), or nothing (UTF-8 bytes that declare no encoding). The last two
// are tentative: the parse may still meet a meta element that names another encoding.
enum class EncodingSource : std::uint8_t { byte_order_mark, header, meta, late_meta, detected, none };

// Whether an encoding so decided is tentative (HTML 13.2.3.1, the confidence): a meta element the
// parse meets may still change it.
[[nodiscard]] constexpr bool is_tentative(EncodingSource source) {
  return source == EncodingSource::detected || source == EncodingSource::none;
}

// "byteOrderMark", "header", "meta", "lateMeta", "detected" or "default".
[[nodiscard]] std::string_view encoding_source_name(EncodingSource source);

// The encoding a page's body is read in and what decided it.
struct HtmlEncoding {
  std::string_view encoding = "UTF-8";
  EncodingSource source = EncodingSource::none;
};

// The encoding a page's byte-order mark, header charset or prescanned meta element declares
// (the HTML standard's encoding sniffing up to its detection step); source none, with UTF-8, when
// none of them does. Reads at most the first 1024 bytes, so that a crawl may ask it of every page
// as it arrives.
[[nodiscard]] HtmlEncoding sniff_html_encoding(std::string_view bytes, std::optional<std::string_view> content_type);

// A page's body decoded to UTF-8 text, with the encoding read and what decided it.
struct HtmlBodyDecoding {
  std::string text;
  std::string_view encoding = "UTF-8";
  EncodingSource source = EncodingSource::none;
};

// decode_html_body_text (http.hpp) with the encoding it used and why: sniff_html_encoding, then
// detect_undeclared_encoding (encoding_detection.hpp) from the bytes alone where nothing is
// declared (a page's parse gives the detection its hints, parser::parse_page_body).
[[nodiscard]] HtmlBodyDecoding decode_html_body(std::string_view bytes, std::optional<std::string_view> content_type);

// `bytes` decoded in an encoding already decided (without the byte-order mark when that decided).
[[nodiscard]] HtmlBodyDecoding decode_html_body_as(std::string_view bytes, HtmlEncoding found);

// `bytes` decoded from `encoding` (a name encoding_for_label gives), without a byte-order mark's
// check; malformed sequences become U+FFFD.
[[nodiscard]] std::string decode_in_encoding(std::string_view encoding, std::string_view bytes);

// The encoding a meta element met while parsing changes a tentative encoding to, as the HTML
// standard's tree builder reads it: the charset attribute when it names an encoding, else the
// content attribute's (meta_content_charset) when http-equiv is "Content-Type" in any case; a
// UTF-16 encoding is UTF-8 and x-user-defined is windows-1252 ("change the encoding"). Absent when
// the element names none.
[[nodiscard]] std::optional<std::string_view> meta_element_encoding(std::optional<std::string_view> charset,
                                                                    std::optional<std::string_view> http_equiv,
                                                                    std::optional<std::string_view> content);

}  // namespace veldcrawl::platform
