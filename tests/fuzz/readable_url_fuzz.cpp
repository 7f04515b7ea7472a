// Fuzz target for the readable form of URLs (base::readable_url) and the pieces it is drawn in
// (base::url_pieces).
//
// The input is the text. Whatever it holds, nothing crashes or overflows, the answer is the same
// twice, and the answer is the input read back part by part:
// - the scheme and "//", the port and an IPv6 host are the input's;
// - the userinfo and everything after the authority are the input with some escapes replaced by
//   the bytes they stand for: every escape of an ASCII letter, digit or "-._~", never one of other
//   ASCII, and of the rest exactly the well-formed UTF-8 sequences of escapes, read from the start
//   of each run of escapes (a byte that starts none kept and the next read afresh), whose code
//   point is shown as a letter, each kept or decoded whole; and no decoded code point, read from
//   ICU directly, is a mark drawn over the letter before it (combining class 1, an enclosing
//   mark) or has a compatibility form that holds a delimiter or a dot;
// - a host that is not ASCII letters, digits, hyphens, underscores and dots, that the URL parser
//   refuses, or that has a label UTS #46 decodes to a joiner is the input's exactly; in any other,
//   each host label is the input's, or an "xn--" label in Unicode of letters, digits and hyphens,
//   with no combining mark that any script may carry, that UTS #46 turns back into that label;
// - the pieces put together are the answer, none empty, no two delimiter pieces side by side, the
//   scheme and "//" one delimiter piece, and every segment after the authority free of the
//   delimiters it is cut at.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "base/readable_url.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "fuzz_reference.hpp"

namespace base = veldcrawl::base;
namespace rules = veldcrawl::base::readable_url_rules;

namespace {

using fuzz_reference::check;
using fuzz_reference::escape_at;

// The parts of a text as readable_url reads it: [scheme ":"] "//" authority, then the rest; a text
// without an authority is all rest.
struct Parts {
  bool authority = false;
  std::string_view head;  // the scheme and "//"
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::string_view port;  // ":" and digits, or empty
  std::string_view rest;
};

bool scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? letter : letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The authority and rest of `text` past its head of `head_size` bytes.
Parts split_after_head(std::string_view text, std::size_t head_size) {
  Parts parts;
  parts.authority = true;
  parts.head = text.substr(0, head_size);
  std::size_t end = head_size;
  while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != '\\')
    ++end;
  std::string_view authority = text.substr(head_size, end - head_size);
  parts.rest = text.substr(end);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  const std::size_t colon = authority.rfind(':');
  std::size_t digits = colon == std::string_view::npos ? authority.size() : colon + 1;
  while (digits < authority.size() && authority[digits] >= '0' && authority[digits] <= '9') ++digits;
  if (colon != std::string_view::npos && digits == authority.size()) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon);
  } else {
    parts.host = authority;
  }
  return parts;
}

Parts split(std::string_view text) {
  std::size_t scheme = 0;
  if (!text.empty() && scheme_char(text[0], true)) {
    std::size_t end = 1;
    while (end < text.size() && scheme_char(text[end], false)) ++end;
    if (end < text.size() && text[end] == ':') scheme = end + 1;
  }
  if (scheme > 0 && text.substr(scheme, 2) == "//") return split_after_head(text, scheme + 2);
  if (text.substr(0, 2) == "//") return split_after_head(text, 2);
  Parts parts;
  parts.rest = text;
  return parts;
}

bool unreserved(int byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

struct Escape {
  std::size_t at;  // in the input
  unsigned char byte;
  bool decoded;
};

// A decoded code point, read from ICU directly: no mark drawn over the letter before it, and a
// compatibility form with none of the delimiters and no dot.
void check_drawn_alone(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  check(u_getCombiningClass(c) != 1 && u_charType(c) != U_ENCLOSING_MARK);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  check(U_SUCCESS(status));
  UChar text[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(text, length, c);
  UChar form[64];
  const std::int32_t form_length = unorm2_normalize(nfkc, text, length, form, 64, &status);
  check(U_SUCCESS(status));
  for (std::int32_t i = 0; i < form_length; ++i) {
    check(std::u16string_view(u"/\\?#@:%&=.").find(form[i]) == std::u16string_view::npos);
  }
}

// Matches `out` against `in` with some escapes decoded; the escapes of `in`, each with whether it
// was decoded, in order.
std::vector<Escape> align(std::string_view in, std::string_view out) {
  std::vector<Escape> escapes;
  std::size_t o = 0;
  for (std::size_t i = 0; i < in.size();) {
    const int byte = escape_at(in, i);
    if (byte < 0) {
      check(o < out.size() && out[o] == in[i]);
      ++i;
      ++o;
    } else if (out.substr(o, 3) == in.substr(i, 3)) {
      escapes.push_back({i, static_cast<unsigned char>(byte), false});
      i += 3;
      o += 3;
    } else {
      // Decoded: the byte itself, never "%" (which stays escaped), so no kept escape reads alike.
      check(o < out.size() && static_cast<unsigned char>(out[o]) == byte);
      escapes.push_back({i, static_cast<unsigned char>(byte), true});
      i += 3;
      o += 1;
    }
  }
  check(o == out.size());
  return escapes;
}

// The decisions of the escapes in `in`, checked from the rules: for each run of escapes side by
// side, sequence by sequence from its start.
void check_decoding(std::string_view in, std::string_view out) {
  const std::vector<Escape> escapes = align(in, out);
  for (std::size_t k = 0; k < escapes.size();) {
    // The escapes of this run that follow k, up to the four a sequence can take.
    std::string bytes;
    for (std::size_t next = k; next < escapes.size() && bytes.size() < 4; ++next) {
      if (next > k && escapes[next].at != escapes[next - 1].at + 3) break;
      bytes += static_cast<char>(escapes[next].byte);
    }
    const base::Utf8Step step = base::utf8_decode_at(bytes, 0);
    if (!step.valid) {
      check(!escapes[k].decoded);
      ++k;
      continue;
    }
    const bool shown = step.code_point < 0x80 ? unreserved(static_cast<int>(step.code_point))
                                              : rules::shown_as_letter(step.code_point);
    for (std::size_t j = k; j < k + step.length; ++j) check(escapes[j].decoded == shown);
    if (shown && step.code_point >= 0x80) check_drawn_alone(step.code_point);
    k += step.length;
  }
}

const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    check(U_SUCCESS(status));
    return idna;
  }();
  return instance;
}

std::vector<std::string_view> labels(std::string_view host) {
  std::vector<std::string_view> out;
  for (std::size_t begin = 0;;) {
    const std::size_t dot = host.find('.', begin);
    out.push_back(host.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return out;
    begin = dot + 1;
  }
}

// A combining mark whose Script_Extensions are Inherited or Common, read from ICU directly.
bool any_script_mark(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) return false;
  UScriptCode scripts[64];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count = uscript_getScriptExtensions(c, scripts, 64, &status);
  check(U_SUCCESS(status));
  for (std::int32_t i = 0; i < count; ++i) {
    if (scripts[i] != USCRIPT_INHERITED && scripts[i] != USCRIPT_COMMON) return false;
  }
  return true;
}

void check_label(std::string_view in, std::string_view out) {
  if (in == out) return;
  check(in.size() >= 4 && base::ascii_iequals(in.substr(0, 4), "xn--"));
  bool ascii = true;
  for (std::size_t at = 0; at < out.size();) {
    const base::Utf8Step step = base::utf8_decode_at(out, at);
    check(step.valid);
    const char32_t c = step.code_point;
    if (c < 0x80) {
      check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    } else {
      ascii = false;
      check(rules::shown_as_letter(c));
      check(!any_script_mark(c));
    }
    at += step.length;
  }
  check(!ascii);
  char ace[1024];
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length = uidna_labelToASCII_UTF8(
      uts46(), out.data(), static_cast<std::int32_t>(out.size()), ace, sizeof ace, &info, &status);
  check(U_SUCCESS(status));
  check(base::ascii_lower(std::string_view(ace, static_cast<std::size_t>(length))) == base::ascii_lower(in));
}

bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Whether a label of punycode's characters, up to 255 of them, decodes (UTS #46) to a zero-width
// joiner or non-joiner.
bool decodes_to_joiner(std::string_view label) {
  if (label.size() < 4 || label.size() > 255 || !base::ascii_iequals(label.substr(0, 4), "xn--"))
    return false;
  for (const char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  char unicode[2048];
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length =
      uidna_labelToUnicodeUTF8(uts46(), label.data(), static_cast<std::int32_t>(label.size()), unicode,
                               sizeof unicode, &info, &status);
  if (U_FAILURE(status)) return false;
  const std::string_view decoded(unicode, static_cast<std::size_t>(length));
  return decoded.find("\xE2\x80\x8C") != std::string_view::npos ||
         decoded.find("\xE2\x80\x8D") != std::string_view::npos;
}

void check_host(std::string_view in, std::string_view out) {
  bool as_stored = in.starts_with('[') || !plain_host(in) ||
                   !base::Url::parse(std::string("http://").append(in).append("/"));
  if (!as_stored) {
    for (const std::string_view label : labels(in)) as_stored = as_stored || decodes_to_joiner(label);
  }
  if (as_stored) {
    check(in == out);
    return;
  }
  const std::vector<std::string_view> in_labels = labels(in);
  const std::vector<std::string_view> out_labels = labels(out);
  check(in_labels.size() == out_labels.size());
  for (std::size_t i = 0; i < in_labels.size(); ++i) check_label(in_labels[i], out_labels[i]);
}

// The pieces readable_url's answer is drawn in, read by the answer's own parts (a text that is no
// URL may read as one once an escape in its first characters is decoded: "%41b://h").
void check_pieces(std::string_view readable) {
  const Parts parts = split(readable);
  const std::size_t rest_begin = readable.size() - parts.rest.size();
  const std::vector<base::UrlPiece> pieces = base::url_pieces(readable);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const base::UrlPiece& piece = pieces[i];
    check(!piece.text.empty());
    check(piece.text.data() == readable.data() + joined.size());
    if (i > 0) check(piece.segment || pieces[i - 1].segment);
    const std::size_t begin = joined.size();
    joined.append(piece.text);
    if (begin < rest_begin) continue;
    for (const char c : piece.text) {
      const bool delimiter = std::string_view("/\\?#&=").find(c) != std::string_view::npos;
      check(piece.segment ? !delimiter : delimiter);
    }
  }
  check(joined == readable);
  if (parts.authority) check(!pieces.empty() && !pieces[0].segment && pieces[0].text.starts_with(parts.head));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string readable = base::readable_url(input);
  check(base::readable_url(input) == readable);

  const Parts in = split(input);
  if (!in.authority) {
    check_decoding(in.rest, readable);
    check_pieces(readable);
    return 0;
  }
  // Decoding makes no "/", "?", "#", "\", "@" or ":", nor does a Unicode label: the answer splits
  // where the input does.
  check(readable.starts_with(in.head));
  const Parts out = split_after_head(readable, in.head.size());
  check(in.userinfo.has_value() == out.userinfo.has_value());
  if (in.userinfo) check_decoding(*in.userinfo, *out.userinfo);
  check_host(in.host, out.host);
  check(in.port == out.port);
  check_decoding(in.rest, out.rest);
  check_pieces(readable);
  return 0;
}
