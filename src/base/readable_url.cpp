// The readable form of a URL: escapes decoded and punycode labels shown in Unicode where the text
// cannot be read as another address, judged by ICU's normalizer, confusable skeletons (UTS #39),
// spoof checker and UTS #46.
#include "base/readable_url.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ascii.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::base {
namespace {

// The ICU objects every call shares, opened once. ICU documents all three as safe to use from
// several threads at once through a const pointer: the NFKC instance is a process-wide singleton,
// an opened UTS #46 instance is immutable, and a spoof checker's checking and skeleton functions
// (those that take it as const) are thread safe once it is set up. A missing one makes every
// character a look-alike and every label stay punycode.
struct Icu {
  const UNormalizer2* nfkc = nullptr;
  const USpoofChecker* spoof = nullptr;
  const UIDNA* idna = nullptr;
};

const Icu& icu() {
  static const Icu instance = [] {
    Icu opened;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    if (U_SUCCESS(status)) opened.nfkc = nfkc;

    status = U_ZERO_ERROR;
    USpoofChecker* spoof = uspoof_open(&status);
    // The restriction level alone: the scripts one label may mix under the highly restrictive
    // level. The skeletons do not depend on the checks chosen.
    uspoof_setChecks(spoof, USPOOF_RESTRICTION_LEVEL, &status);
    uspoof_setRestrictionLevel(spoof, USPOOF_HIGHLY_RESTRICTIVE);
    if (U_SUCCESS(status)) {
      opened.spoof = spoof;
    } else {
      uspoof_close(spoof);
    }

    // The URL parser's options (url_host.cpp): the punycode it writes is what is read back here.
    status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    if (U_SUCCESS(status)) opened.idna = idna;
    return opened;
  }();
  return instance;
}

// ----- the character tests ---------------------------------------------------------------------

bool is_delimiter(char16_t c) {
  switch (c) {
    case u'/':
    case u'\\':
    case u'?':
    case u'#':
    case u'@':
    case u':':
    case u'%':
    case u'&':
    case u'=':
    case u'.':
      return true;
    default:
      return false;
  }
}

bool holds_delimiter(const char16_t* text, std::int32_t length) {
  for (std::int32_t i = 0; i < length; ++i) {
    if (is_delimiter(text[i])) return true;
  }
  return false;
}

// A code point's NFKC form or skeleton: a few code units (the longest NFKC expansion is 18, the
// longest confusable mapping shorter); a longer result is reported as not fitting.
constexpr std::int32_t kFormCapacity = 64;
using Form = std::array<char16_t, kFormCapacity>;

std::int32_t nfkc_form(const char16_t* text, std::int32_t length, Form& out) {
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written = unorm2_normalize(icu().nfkc, text, length, out.data(), kFormCapacity, &status);
  return U_SUCCESS(status) ? written : -1;
}

std::int32_t skeleton_form(const char16_t* text, std::int32_t length, Form& out) {
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written =
      uspoof_getSkeleton(icu().spoof, 0, text, length, out.data(), kFormCapacity, &status);
  return U_SUCCESS(status) ? written : -1;
}

bool is_scalar_value(char32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The look-alike test itself, without the table below; a form ICU cannot give counts as a look-alike.
bool compute_delimiter_lookalike(char32_t code_point) {
  if (icu().nfkc == nullptr || icu().spoof == nullptr) return true;
  char16_t text[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(text, length, static_cast<UChar32>(code_point));
  Form nfkc;
  const std::int32_t nfkc_length = nfkc_form(text, length, nfkc);
  if (nfkc_length < 0 || holds_delimiter(nfkc.data(), nfkc_length)) return true;
  Form skeleton;
  const std::int32_t skeleton_length = skeleton_form(text, length, skeleton);
  if (skeleton_length < 0 || holds_delimiter(skeleton.data(), skeleton_length)) return true;
  const std::int32_t nfkc_skeleton_length = skeleton_form(nfkc.data(), nfkc_length, skeleton);
  return nfkc_skeleton_length < 0 || holds_delimiter(skeleton.data(), nfkc_skeleton_length);
}

// Marks drawn over the character before them: canonical combining class 1 (Overlay: the long
// solidus overlay U+0338 strikes a letter into a slash, the reverse solidus overlay U+20E5 into a
// backslash) and the enclosing marks (U+20E0 puts a circle and a backslash around it).
bool overlays(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  return u_getCombiningClass(c) == 1 || u_charType(c) == U_ENCLOSING_MARK;
}

// Invisible or misleading once drawn: controls, format characters, separators and spaces,
// surrogates, private use, unassigned code points, overlaying marks; then the letters that draw as
// blank (Hangul fillers, the combining grapheme joiner, the blank Braille pattern), the
// replacement character, and the ideographic, full-width and half-width full stops that IDNA reads
// as label separators.
bool hidden(char32_t code_point) {
  if (overlays(code_point)) return true;
  switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      break;
  }
  switch (code_point) {
    case 0x034F:
    case 0x115F:
    case 0x1160:
    case 0x2800:
    case 0x3164:
    case 0xFFA0:
    case 0xFFFD:
    case 0x3002:
    case 0xFF0E:
    case 0xFF61:
      return true;
    default:
      return false;
  }
}

bool unreserved_ascii(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Whether each code point is shown as a letter, two bits each (0 not yet known, 1 shown, 2 not): a
// fixed table of 272 KiB, filled as code points are met, so that a code point costs ICU's
// normalizer and skeletons once per process. Filling is idempotent: threads that meet the same
// code point first at once both compute it and agree.
constexpr std::size_t kPerWord = 16;
constexpr std::size_t kWords = (0x110000 + kPerWord - 1) / kPerWord;
std::array<std::atomic<std::uint32_t>, kWords> g_shown_table{};

bool cached_shown_as_letter(char32_t code_point) {
  std::atomic<std::uint32_t>& word = g_shown_table[code_point / kPerWord];
  const unsigned shift = static_cast<unsigned>(code_point % kPerWord) * 2;
  const std::uint32_t known = (word.load(std::memory_order_relaxed) >> shift) & 3u;
  if (known != 0) return known == 1;
  const bool shown = !hidden(code_point) && !compute_delimiter_lookalike(code_point);
  word.fetch_or((shown ? 1u : 2u) << shift, std::memory_order_relaxed);
  return shown;
}

bool letter_or_label_ascii(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// ----- escapes ---------------------------------------------------------------------------------

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of the escape at text[at], or -1 when no "%XX" starts there.
int escape_at(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || text[at] != '%') return -1;
  const int high = hex_nibble(text[at + 1]);
  const int low = hex_nibble(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// `text` with its escapes decoded where the rules allow, appended to `out`: at each escape, the
// well-formed UTF-8 sequence that the following escapes spell, decoded when its code point is
// shown as a letter and kept as written otherwise; an escape that starts no well-formed sequence
// is kept and the next one is looked at afresh.
void append_decoded(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t percent = text.find('%', at);
    if (percent == std::string_view::npos) break;
    out.append(text.substr(at, percent - at));
    at = percent;
    if (escape_at(text, at) < 0) {
      out += '%';
      ++at;
      continue;
    }
    // Up to four bytes of consecutive escapes: the longest UTF-8 sequence.
    char bytes[4];
    std::size_t count = 0;
    for (std::size_t next = at; count < 4; next += 3) {
      const int byte = escape_at(text, next);
      if (byte < 0) break;
      bytes[count++] = static_cast<char>(byte);
    }
    const Utf8Step step = utf8_decode_at(std::string_view(bytes, count), 0);
    if (!step.valid) {
      out.append(text.substr(at, 3));
      at += 3;
      continue;
    }
    const std::size_t escapes = step.length * 3;
    if (readable_url_rules::shown_as_letter(step.code_point)) {
      out.append(bytes, step.length);
    } else {
      out.append(text.substr(at, escapes));
    }
    at += escapes;
  }
  out.append(text.substr(at));
}

// ----- hosts -----------------------------------------------------------------------------------

bool starts_with_punycode_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool holds_punycode_prefix(std::string_view text) {
  for (std::size_t dash = text.find("--"); dash != std::string_view::npos; dash = text.find("--", dash + 1)) {
    if (dash >= 2 && ascii_lower(text[dash - 2]) == 'x' && ascii_lower(text[dash - 1]) == 'n') return true;
  }
  return false;
}

// Errors that UTS #46 raises only for CheckHyphens or VerifyDnsLength, both off for URLs, as the
// URL parser ignores them (url_host.cpp).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// A label is at most 63 bytes in DNS; longer ones are read too, up to this many bytes.
constexpr std::size_t kMaxLabel = 255;

// A host name of ASCII letters, digits, hyphens, underscores and dots alone: the only hosts whose
// labels may read in Unicode. The URL parser writes every host it accepts so, and any other text
// (escapes, raw letters, a forbidden character) would be read by it differently from how it reads.
bool plain_ascii_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!letter_or_label_ascii(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  }
  return true;
}

// The Unicode form of one "xn--" label as UTS #46 decodes it with the URL parser's options, or
// empty when it does not decode so: a label of other characters than punycode's ASCII letters,
// digits and hyphens, longer than kMaxLabel, with an error that URLs do not ignore, or one that
// decodes to another "xn--" label (UTS #46 validity, which ICU reports among the hyphen errors
// URLs ignore).
std::string decoded_label(std::string_view label) {
  const Icu& objects = icu();
  if (objects.idna == nullptr || label.size() > kMaxLabel) return {};
  // UTS #46 would map anything else (full-width letters, compatibility characters) before
  // decoding, and the label shown would not be this one.
  for (const char c : label) {
    if (!letter_or_label_ascii(static_cast<unsigned char>(c))) return {};
  }
  char unicode[kMaxLabel * 4 + 4];
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length =
      uidna_labelToUnicodeUTF8(objects.idna, label.data(), static_cast<std::int32_t>(label.size()), unicode,
                               static_cast<std::int32_t>(sizeof unicode), &info, &status);
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length <= 0) return {};
  const std::string_view decoded(unicode, static_cast<std::size_t>(length));
  if (starts_with_punycode_prefix(decoded)) return {};
  return std::string(decoded);
}

// Whether a decoded label holds a zero-width joiner or non-joiner. Where UTS #46 lets one stand
// (CONTEXTJ of RFC 5892) is not judged here: a host with one is drawn as it is stored.
bool holds_joiner(std::string_view decoded) {
  return decoded.find("\xE2\x80\x8C") != std::string_view::npos ||
         decoded.find("\xE2\x80\x8D") != std::string_view::npos;
}

// Whether a decoded label reads in Unicode (see readable_url).
bool readable_label(std::string_view decoded) {
  const Icu& objects = icu();
  if (objects.spoof == nullptr) return false;
  bool all_ascii = true;
  for (std::size_t at = 0; at < decoded.size();) {
    const Utf8Step step = utf8_decode_at(decoded, at);
    if (!step.valid) return false;
    if (step.code_point < 0x80) {
      if (!letter_or_label_ascii(step.code_point)) return false;
    } else {
      all_ascii = false;
      if (!readable_url_rules::shown_as_letter(step.code_point) ||
          readable_url_rules::any_script_mark(step.code_point)) {
        return false;
      }
    }
    at += step.length;
  }
  if (all_ascii) return false;

  const auto length = static_cast<std::int32_t>(decoded.size());
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t failed = uspoof_check2UTF8(objects.spoof, decoded.data(), length, nullptr, &status);
  if (U_FAILURE(status) || failed != 0) return false;

  // Its skeleton must hold something other than ASCII, or the label could pass for an ASCII one.
  char skeleton[4096];
  status = U_ZERO_ERROR;
  const std::int32_t skeleton_length =
      uspoof_getSkeletonUTF8(objects.spoof, 0, decoded.data(), length, skeleton,
                             static_cast<std::int32_t>(sizeof skeleton), &status);
  if (U_FAILURE(status)) return false;
  for (std::int32_t i = 0; i < skeleton_length; ++i) {
    if (static_cast<unsigned char>(skeleton[i]) >= 0x80) return true;
  }
  return false;
}

std::vector<std::string_view> host_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  for (std::size_t begin = 0;;) {
    const std::size_t dot = host.find('.', begin);
    labels.push_back(host.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
    if (dot == std::string_view::npos) return labels;
    begin = dot + 1;
  }
}

// The readable form of a host that holds an "xn--" label (see readable_url).
std::string judged_host(std::string_view host) {
  if (!plain_ascii_host(host) || !Url::parse(std::string("http://").append(host).append("/"))) {
    return std::string(host);
  }
  const std::vector<std::string_view> labels = host_labels(host);
  std::vector<std::string> decoded(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!starts_with_punycode_prefix(labels[i])) continue;
    decoded[i] = decoded_label(labels[i]);
    if (holds_joiner(decoded[i])) return std::string(host);
  }
  std::string shown;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) shown += '.';
    const bool unicode = !decoded[i].empty() && readable_label(decoded[i]);
    shown.append(unicode ? std::string_view(decoded[i]) : labels[i]);
  }
  return shown;
}

// Judged hosts by their stored form, one table a thread, emptied when it grows past its bound: the
// URLs of one document mostly share a few hosts, each of which costs a parse of the host and ICU's
// decoding and spoof checks once.
constexpr std::size_t kJudgedHostsKept = 4096;

void append_host(std::string& out, std::string_view host) {
  if (host.starts_with('[') || !holds_punycode_prefix(host)) {
    out.append(host);
    return;
  }
  thread_local std::unordered_map<std::string, std::string> judged;
  const std::string key(host);
  auto found = judged.find(key);
  if (found == judged.end()) {
    if (judged.size() >= kJudgedHostsKept) judged.clear();
    found = judged.emplace(key, judged_host(host)).first;
  }
  out.append(found->second);
}

// The authority: userinfo up to the last "@" decoded as a path is, the host's labels, the port
// (":" and digits at the end) as it is.
// An authority's user info (before the last '@', absent when it has none), host and port (the
// digits after the host's last ':', with that ':'; empty when none).
struct AuthorityParts {
  std::optional<std::string_view> user_info;
  std::string_view host;
  std::string_view port;
};

AuthorityParts split_authority(std::string_view authority) {
  AuthorityParts parts;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  parts.host = authority;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos &&
      authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon);
  }
  return parts;
}

void append_authority(std::string& out, std::string_view authority) {
  const AuthorityParts parts = split_authority(authority);
  if (parts.user_info) {
    append_decoded(out, *parts.user_info);
    out += '@';
  }
  append_host(out, parts.host);
  out.append(parts.port);
}

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the "//" of an authority starts: after a scheme ("a+b.c-d:"), or at the start; npos when
// the text has no authority.
std::size_t authority_marker(std::string_view url) {
  if (!url.empty() && ascii_letter(url[0])) {
    std::size_t end = 1;
    while (end < url.size() && (ascii_letter(url[end]) || (url[end] >= '0' && url[end] <= '9') ||
                                url[end] == '+' || url[end] == '.' || url[end] == '-')) {
      ++end;
    }
    if (end < url.size() && url[end] == ':' && url.substr(end + 1).starts_with("//")) return end + 1;
  }
  return url.starts_with("//") ? 0 : std::string_view::npos;
}

}  // namespace

namespace readable_url_rules {

bool delimiter_lookalike(char32_t code_point) {
  if (code_point < 0x80 || !is_scalar_value(code_point)) return false;
  return compute_delimiter_lookalike(code_point);
}

bool shown_as_letter(char32_t code_point) {
  if (code_point < 0x80) return unreserved_ascii(code_point);
  if (!is_scalar_value(code_point)) return false;
  return cached_shown_as_letter(code_point);
}

bool overlay_mark(char32_t code_point) {
  return code_point >= 0x80 && is_scalar_value(code_point) && overlays(code_point);
}

bool any_script_mark(char32_t code_point) {
  if (!is_scalar_value(code_point)) return false;
  const auto c = static_cast<UChar32>(code_point);
  if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) return false;
  UScriptCode scripts[64];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count = uscript_getScriptExtensions(c, scripts, 64, &status);
  if (U_FAILURE(status)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (scripts[i] != USCRIPT_INHERITED && scripts[i] != USCRIPT_COMMON) return false;
  }
  return true;
}

bool ascii_skeleton(char32_t code_point) {
  if (code_point < 0x80) return true;
  if (!is_scalar_value(code_point) || icu().spoof == nullptr) return false;
  char16_t text[2];
  std::int32_t length = 0;
  U16_APPEND_UNSAFE(text, length, static_cast<UChar32>(code_point));
  Form skeleton;
  const std::int32_t skeleton_length = skeleton_form(text, length, skeleton);
  if (skeleton_length < 0) return false;
  for (std::int32_t i = 0; i < skeleton_length; ++i) {
    if (skeleton[static_cast<std::size_t>(i)] >= 0x80) return false;
  }
  return true;
}

}  // namespace readable_url_rules

std::string readable_url(std::string_view url) {
  if (url.find('%') == std::string_view::npos && !holds_punycode_prefix(url)) return std::string(url);
  std::string out;
  out.reserve(url.size());
  const std::size_t marker = authority_marker(url);
  if (marker == std::string_view::npos) {
    append_decoded(out, url);
    return out;
  }
  const std::size_t authority_begin = marker + 2;
  std::size_t authority_end = url.find_first_of("/?#\\", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  out.append(url.substr(0, authority_begin));
  append_authority(out, url.substr(authority_begin, authority_end - authority_begin));
  append_decoded(out, url.substr(authority_end));
  return out;
}

namespace {

// The pieces of a drawn URL, each a view into the one text, in order; delimiters side by side make
// one piece, and nothing is empty.
class PieceList {
 public:
  explicit PieceList(std::vector<UrlPiece>& pieces) : pieces_(pieces) {}

  void delimiter(std::string_view text) {
    if (text.empty()) return;
    if (!pieces_.empty() && !pieces_.back().segment) {
      pieces_.back().text =
          std::string_view(pieces_.back().text.data(), pieces_.back().text.size() + text.size());
    } else {
      pieces_.push_back({text, false});
    }
  }

  void segment(std::string_view text) {
    if (!text.empty()) pieces_.push_back({text, true});
  }

  // `text` cut at each of the `delimiters`: the runs between them are segments.
  void split(std::string_view text, std::string_view delimiters) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find_first_of(delimiters, at);
      if (end == std::string_view::npos) break;
      segment(text.substr(at, end - at));
      delimiter(text.substr(end, 1));
      at = end + 1;
    }
    segment(text.substr(std::min(at, text.size())));
  }

 private:
  std::vector<UrlPiece>& pieces_;
};

// What separates the segments of a path, a query and a fragment.
constexpr std::string_view kPathDelimiters = "/\\?#&=";

}  // namespace

std::vector<UrlPiece> url_pieces(std::string_view readable) {
  std::vector<UrlPiece> pieces;
  PieceList list(pieces);
  const std::size_t marker = authority_marker(readable);
  if (marker == std::string_view::npos) {
    list.split(readable, kPathDelimiters);
    return pieces;
  }
  const std::size_t authority_begin = marker + 2;
  std::size_t authority_end = readable.find_first_of("/?#\\", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = readable.size();
  list.delimiter(readable.substr(0, authority_begin));
  const AuthorityParts parts =
      split_authority(readable.substr(authority_begin, authority_end - authority_begin));
  if (parts.user_info) {
    list.split(*parts.user_info, ":@");
    // The '@' itself, a view into the same text as every piece.
    list.delimiter(std::string_view(parts.user_info->data() + parts.user_info->size(), 1));
  }
  if (parts.host.starts_with('[')) {
    list.segment(parts.host);
  } else {
    list.split(parts.host, ".");
  }
  if (!parts.port.empty()) {
    list.delimiter(parts.port.substr(0, 1));
    list.segment(parts.port.substr(1));
  }
  list.split(readable.substr(authority_end), kPathDelimiters);
  return pieces;
}

}  // namespace veldcrawl::base
