#include "base/search_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.hpp"
#include "base/readable_url.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::base {
namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether `text` holds `key` (lower-case ASCII) with the case of its ASCII letters ignored, which
// is what LIKE '%key%' found (SQLite folds ASCII letters alone).
bool holds_ascii_folded(std::string_view text, std::string_view key) {
  if (key.empty()) return true;
  if (key.size() > text.size()) return false;
  const char first = key.front();
  const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last = text.size() - key.size();
  for (std::size_t at = 0; at <= last; ++at) {
    const char c = text[at];
    if (c != first && c != first_upper) continue;
    std::size_t k = 1;
    while (k < key.size() && ascii_lower(text[at + k]) == key[k]) ++k;
    if (k == key.size()) return true;
  }
  return false;
}

[[noreturn]] void normalization_failed(const char* what, UErrorCode status) {
  std::fprintf(stderr, "veldcrawl: fatal: ICU %s failed: %s\n", what, u_errorName(status));
  std::abort();
}

const icu::Normalizer2& normalizer(bool compose) {
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) normalization_failed("Normalizer2::getNFCInstance", status);
    return instance;
  }();
  static const icu::Normalizer2* const nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) normalization_failed("Normalizer2::getNFDInstance", status);
    return instance;
  }();
  return compose ? *nfc : *nfd;
}

// `text` (well-formed UTF-8) in the normalizer's form; the text itself when it is in it already.
std::string normalized(const icu::Normalizer2& form, std::string text) {
  // SQLite keeps a value under 2^31 bytes; ICU counts in int32_t.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (form.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  icu::StringByteSink<std::string> sink(&out);
  form.normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) normalization_failed("normalizeUTF8", status);
  return out;
}

// Whether the text holds U+0345 COMBINING GREEK YPOGEGRAMMENI or a letter whose decomposition
// holds it (all in Greek Extended, U+1F80 to U+1FFC): folding turns it into a letter of combining
// class 0, so only the canonical order folds canonically equivalent texts alike.
bool holds_ypogegrammeni(std::string_view text) {
  return text.find("\xCD\x85") != std::string_view::npos || text.find("\xE1\xBE") != std::string_view::npos ||
         text.find("\xE1\xBF") != std::string_view::npos;
}

}  // namespace

std::string_view bounded_search_text(std::string_view typed) {
  return trim_white_space(truncate_code_points(trim_white_space(typed), kSearchTextMaxCharacters));
}

std::string search_fold(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  if (holds_ypogegrammeni(text)) {
    repaired = normalized(normalizer(false), std::string(text));
    text = repaired;
  }
  return normalized(normalizer(true), to_case_folded_full(text));
}

std::optional<SearchKey> search_key(std::string_view typed) {
  const std::string_view text = bounded_search_text(typed);
  if (text.empty()) return std::nullopt;
  SearchKey key = folded_search_key(search_fold(text));
  if (key.folded.empty()) return std::nullopt;
  return key;
}

SearchKey folded_search_key(std::string_view folded) {
  return SearchKey{std::string(folded), is_ascii(folded)};
}

bool text_needs_folding(std::string_view text) {
  return !is_ascii(text);
}

bool address_needs_folding(std::string_view url) {
  if (url.find('%') != std::string_view::npos || !is_ascii(url)) return true;
  return holds_ascii_folded(url, "xn--");
}

namespace {

// Whether a character outside ASCII has a folded form that holds ASCII ("ß" folds to "ss", the
// Kelvin sign to "k", U+037E GREEK QUESTION MARK is ";" in NFC), two bits each (0 not yet known,
// 1 holds ASCII, 2 does not): a fixed table of 272 KiB filled as characters are met, so that each
// costs ICU once per process. Threads that meet one first at once both compute it and agree.
// Folding keeps every other character outside ASCII and every ASCII one ASCII (NFC only joins a
// letter and a mark into a letter outside ASCII), so a text without such characters holds an ASCII
// key folded exactly where its ASCII letters hold it in any case.
constexpr std::size_t kFoldEntriesPerWord = 16;
std::array<std::atomic<std::uint32_t>, (0x110000 + kFoldEntriesPerWord - 1) / kFoldEntriesPerWord>
    g_folds_into_ascii{};

bool folds_into_ascii(char32_t code_point) {
  std::atomic<std::uint32_t>& word = g_folds_into_ascii[code_point / kFoldEntriesPerWord];
  const unsigned shift = static_cast<unsigned>(code_point % kFoldEntriesPerWord) * 2;
  const std::uint32_t known = (word.load(std::memory_order_relaxed) >> shift) & 3u;
  if (known != 0) return known == 1;
  std::string character;
  icu::UnicodeString(static_cast<UChar32>(code_point)).toUTF8String(character);
  const std::string folded = search_fold(character);
  const bool ascii = std::any_of(folded.begin(), folded.end(),
                                 [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
  word.fetch_or((ascii ? 1u : 2u) << shift, std::memory_order_relaxed);
  return ascii;
}

// Whether a character of the text (ill-formed parts are U+FFFD, which folds to itself) is one of
// those.
bool may_fold_into_ascii(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = utf8_decode_at(text, at);
    at += step.length;
    if (step.valid && folds_into_ascii(step.code_point)) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The same for the readable form of an address, which also gains ASCII where an escape stands for
// an ASCII byte and where a punycode label is drawn in its letters.
bool address_may_fold_into_ascii(std::string_view url) {
  if (holds_ascii_folded(url, "xn--")) return true;
  std::string decoded;
  decoded.reserve(url.size());
  for (std::size_t at = 0; at < url.size(); ++at) {
    const int high = url[at] == '%' && at + 2 < url.size() ? hex_value(url[at + 1]) : -1;
    const int low = high >= 0 ? hex_value(url[at + 2]) : -1;
    if (low < 0) {
      decoded.push_back(url[at]);
      continue;
    }
    if (high < 8) return true;
    decoded.push_back(static_cast<char>(high * 16 + low));
    at += 2;
  }
  return may_fold_into_ascii(decoded);
}

// A text a search compares, with its folded form (the readable form's, for an address) worked out
// once, when a key first needs it.
class Compared {
 public:
  Compared(std::string_view text, bool address)
      : text_(text),
        address_(address),
        needs_folding_(address ? address_needs_folding(text) : text_needs_folding(text)) {}

  bool needs_folding() const { return needs_folding_; }

  bool holds(const SearchKey& key) {
    if (key.ascii) {
      if (holds_ascii_folded(text_, key.folded)) return true;
      if (!needs_folding_) return false;
      // Where folding gives no ASCII, the letters as stored decided.
      if (!may_gain_ascii_)
        may_gain_ascii_ = address_ ? address_may_fold_into_ascii(text_) : may_fold_into_ascii(text_);
      if (!*may_gain_ascii_) return false;
    }
    if (!needs_folding_) return false;
    if (!folded_) folded_ = search_fold(address_ ? readable_url(text_) : std::string(text_));
    return folded_->find(key.folded) != std::string::npos;
  }

 private:
  std::string_view text_;
  bool address_;
  bool needs_folding_;
  std::optional<bool> may_gain_ascii_;
  std::optional<std::string> folded_;
};

}  // namespace

bool text_holds_search(const SearchKey& key, std::string_view text) {
  return Compared(text, false).holds(key);
}

bool address_holds_search(const SearchKey& key, std::string_view url) {
  return Compared(url, true).holds(key);
}

bool folding_finds_every_key(std::span<const SearchKey> keys, std::optional<std::string_view> url,
                             std::optional<std::string_view> text) {
  if (keys.empty()) return false;
  std::optional<Compared> address, other;
  if (url) address.emplace(*url, true);
  if (text) other.emplace(*text, false);
  if (!(address && address->needs_folding()) && !(other && other->needs_folding())) return false;
  for (const SearchKey& key : keys) {
    if (key.folded.empty()) return false;
    if (!(address && address->holds(key)) && !(other && other->holds(key))) return false;
  }
  return true;
}

}  // namespace veldcrawl::base
