// The encoding of a page that declares none (the HTML standard's encoding sniffing after the
// prescan, 13.2.3.2: "frequency analysis or other algorithms", then the default a user agent picks
// for its audience, the table of 13.2.3.3), read from the bytes and what the page's context says
// of its language.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/charset.hpp"

namespace veldcrawl::platform {

// What a page's context says of its language. Each is a hint: it chooses among the readings the
// bytes allow, and never makes a reading the bytes refuse.
struct EncodingHints {
  // The lang attribute of the document's root element (a BCP 47 language tag).
  std::optional<std::string_view> html_lang{};
  // The Content-Language header of the response, taken when it names one language.
  std::optional<std::string_view> content_language{};
  // The host of the page's URL: a country's top-level domain names the country, whose most likely
  // language (CLDR's likely subtags) is the hint.
  std::optional<std::string_view> host{};
};

// The detection over one page's bytes: the byte-statistics detector (uchardet) runs once, and each
// decision reads the bytes in the encodings it weighs. `bytes` must outlive the object.
//
// A decision keeps UTF-8 bytes UTF-8 (a last character cut by the end of a kept prefix allowed).
// Otherwise the detector reads the bytes from the byte before the first one above ASCII, up to
// 256 KiB, and the decision weighs readings of the first 64 KiB of those: a reading fits a language when its
// words are made of the letters that language uses (CLDR's exemplar characters, through ICU), with no symbol
// inside a word, no lower-case letter followed by a capital one, no word of two or more letters none of them
// ASCII in a Latin alphabet, no ASCII letter in a word of another script, and no undecodable byte (a
// twentieth of the words may miss, for the names a long page quotes):
// - A hint of a language windows-1252 serves (an html lang of "fr", a ".de" host) takes
//   windows-1252 when its reading fits; a hint of another language takes the detector's answer
//   when that encoding serves the language and its reading fits it, else the detector's answer of
//   another script whose reading fits that encoding's own languages (a template's lang does not
//   turn a Chinese page Japanese), else the HTML standard's default encoding of the language
//   (13.2.3.3), else another encoding of the language whose reading fits. With a hint of Chinese
//   or Japanese every Han character fits. The html lang is weighed first, then the
//   Content-Language, then the host.
// - Without a deciding hint, a single-byte Latin answer of the detector other than windows-1252 is
//   taken only when it is clearly stronger: its reading fits the languages of that encoding and
//   windows-1252's does not fit windows-1252's languages, or ICU's detector (ucsdet, with its own
//   n-gram statistics) rates that encoding's family at least as high as windows-1252's, or, for an
//   encoding ICU has no statistics of, the language ICU finds in the windows-1252 reading lacks
//   letters that reading has. Otherwise windows-1252, as browsers default.
// - Any other answer of the detector stands (Cyrillic, Greek, Chinese, Japanese, Korean, ...).
// - When the detector answers windows-1252 or nothing and windows-1252's reading does not fit,
//   the Cyrillic, Chinese, Japanese, Korean and other Latin encodings whose readings fit are
//   ranked by ICU's confidence, then in the order of kSearchOrder; none fitting leaves the
//   detector's answer, or windows-1252.
// The encoding is an Encoding Standard encoding a page may have without a byte-order mark (never
// UTF-16, UTF-32, replacement or x-user-defined); its source is detected (none for UTF-8).
class UndeclaredEncoding {
 public:
  explicit UndeclaredEncoding(std::string_view bytes);
  ~UndeclaredEncoding();
  UndeclaredEncoding(const UndeclaredEncoding&) = delete;
  UndeclaredEncoding& operator=(const UndeclaredEncoding&) = delete;

  [[nodiscard]] HtmlEncoding decide(const EncodingHints& hints) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// UndeclaredEncoding(bytes).decide(hints).
[[nodiscard]] HtmlEncoding detect_undeclared_encoding(std::string_view bytes,
                                                      const EncodingHints& hints = {});

// The language a hint names as the detection reads it: the CLDR locale whose exemplar characters
// its readings are held to ("ru", "zh", "zh_Hant", "nb", ...), the HTML standard's default encoding
// of that language (13.2.3.3; windows-1252 for the other languages written in the Latin script),
// and whether that default is windows-1252. Absent for a tag that names no known language, or a
// language of another script that the table leaves out.
struct HintLanguage {
  std::string locale;
  std::string_view default_encoding;
  bool western = false;
};
[[nodiscard]] std::optional<HintLanguage> hint_language_of_tag(std::string_view tag);
// The same for a host: its top-level domain as a region ("ru", "uk" as "GB"), the region's most
// likely language. Absent for an IP address, a name without a country domain, or a region of no
// known language.
[[nodiscard]] std::optional<HintLanguage> hint_language_of_host(std::string_view host);

}  // namespace veldcrawl::platform
