#include "base/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/utf8.hpp"

namespace veldcrawl::base {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The position of the first non-ASCII byte at or after `pos`, or text.size(). Checks eight bytes
// at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  const std::size_t size = text.size();
  while (size - pos >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + pos, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

// The position of the first ill-formed subpart at or after `pos` (which must be a sequence
// boundary), or text.size() when the rest is well-formed.
std::size_t find_ill_formed(std::string_view text, std::size_t pos) {
  for (;;) {
    pos = skip_ascii(text, pos);
    if (pos == text.size()) return pos;
    const Utf8Step step = utf8_decode_at(text, pos);
    if (!step.valid) return pos;
    pos += step.length;
  }
}

bool is_ascii_white_space(unsigned char b) {
  return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(cp));
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

[[noreturn]] void icu_failed(const char* what, UErrorCode status) {
  std::fprintf(stderr, "veldcrawl: fatal: ICU %s failed: %s\n", what, u_errorName(status));
  std::abort();
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root-locale case map, shared by all threads: lower- and upper-casing only read it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) icu_failed("ucasemap_open", status);
    return opened;
  }();
  return map.get();
}

using CaseMapFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Appends the case mapping of `piece` (well-formed, short enough for ICU's int32_t lengths).
void append_case_mapped(std::string& out, std::string_view piece, CaseMapFunction map_function) {
  const std::size_t base = out.size();
  // Full case mapping grows UTF-8 text by at most a factor of three (U+0390 uppercases to three
  // two-byte code points), but rarely at all; start with a little room and retry with the exact
  // size ICU reports when that is not enough.
  std::size_t capacity = piece.size() + piece.size() / 8 + 16;
  for (int attempt = 0;; ++attempt) {
    out.resize(base + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = map_function(root_case_map(), out.data() + base, static_cast<int32_t>(capacity),
                                        piece.data(), static_cast<int32_t>(piece.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status)) icu_failed("case mapping", status);
    out.resize(base + static_cast<std::size_t>(length));
    return;
  }
}

enum class CaseMapping { lower, upper, fold };

std::string map_case(std::string_view text, CaseMapping mapping) {
  const bool upper = mapping == CaseMapping::upper;
  const std::size_t first_non_ascii = skip_ascii(text, 0);
  if (first_non_ascii == text.size()) {
    // Root-locale full case mapping leaves ASCII within ASCII and has no context rules for it;
    // folding maps ASCII as lower-casing does.
    std::string out(text);
    for (char& c : out) {
      if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    }
    return out;
  }

  std::string repaired;
  if (find_ill_formed(text, first_non_ascii) != text.size()) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }

  const CaseMapFunction map_function = mapping == CaseMapping::upper   ? &ucasemap_utf8ToUpper
                                       : mapping == CaseMapping::lower ? &ucasemap_utf8ToLower
                                                                       : &ucasemap_utf8FoldCase;
  // ICU counts in int32_t and the output can be three times the input, so very large texts go in
  // pieces. A piece ends after an ASCII space where there is one, so that the final-sigma context
  // (which does not reach across a space) is the same as for the whole text.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 24;
  static_assert(kMaxPiece * 3 + 16 < static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  while (!text.empty()) {
    std::string_view piece = text;
    if (piece.size() > kMaxPiece) {
      piece = truncate_bytes_at_boundary(piece, kMaxPiece);
      if (const std::size_t space = piece.rfind(' '); space != std::string_view::npos) {
        piece = piece.substr(0, space + 1);
      }
    }
    append_case_mapped(out, piece, map_function);
    text.remove_prefix(piece.size());
  }
  return out;
}

}  // namespace

bool is_unicode_white_space(char32_t code_point) {
  return is_white_space(code_point);
}

std::string_view trim_white_space(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    if (byte(begin) < 0x80) {
      if (!is_ascii_white_space(byte(begin))) break;
      ++begin;
      continue;
    }
    const Utf8Step step = utf8_decode_at(text, begin);
    if (!step.valid || !is_white_space(step.code_point)) break;
    begin += step.length;
  }

  std::size_t end = text.size();
  while (end > begin) {
    if (byte(end - 1) < 0x80) {
      if (!is_ascii_white_space(byte(end - 1))) break;
      --end;
      continue;
    }
    // Find the lead byte of the last sequence. Decoding never lets a sequence swallow a
    // non-continuation byte, so a lead byte always starts a unit of its own and decoding forward
    // from it gives the same units as decoding the whole text.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && is_continuation(byte(lead))) --lead;
    if (is_continuation(byte(lead))) break;  // stray continuation bytes: ill-formed
    const Utf8Step step = utf8_decode_at(text.substr(0, end), lead);
    if (!step.valid || lead + step.length != end || !is_white_space(step.code_point)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view text) {
  return map_case(text, CaseMapping::lower);
}

std::string to_upper_full(std::string_view text) {
  return map_case(text, CaseMapping::upper);
}

std::string to_case_folded_full(std::string_view text) {
  return map_case(text, CaseMapping::fold);
}

namespace {

// Counts the text's scalar values, a supplementary one as `supplementary_weight` units and an
// ill-formed subpart as one (as U+FFFD would count).
std::size_t count_units(std::string_view text, std::size_t supplementary_weight) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ascii_end = skip_ascii(text, pos);
    count += ascii_end - pos;
    pos = ascii_end;
    if (pos == text.size()) break;
    const Utf8Step step = utf8_decode_at(text, pos);
    count += step.valid && step.code_point > 0xFFFF ? supplementary_weight : 1;
    pos += step.length;
  }
  return count;
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
  return count_units(text, 1);
}

std::size_t utf16_unit_count(std::string_view text) {
  return count_units(text, 2);
}

std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points) {
  if (text.size() <= max_code_points) return text;  // never more code points than bytes
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size() && count < max_code_points) {
    const std::size_t ascii_end = skip_ascii(text, pos);
    if (ascii_end > pos) {
      const std::size_t take = std::min(ascii_end - pos, max_code_points - count);
      pos += take;
      count += take;
      continue;
    }
    pos += utf8_decode_at(text, pos).length;
    ++count;
  }
  return text.substr(0, pos);
}

std::string_view truncate_bytes_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Only a continuation byte right after the cut can belong to a sequence that the cut splits.
  if (!is_continuation(byte(max_bytes))) return text.substr(0, max_bytes);
  std::size_t lead = max_bytes;
  while (lead > 0 && max_bytes - lead < 3 && is_continuation(byte(lead))) --lead;
  if (is_continuation(byte(lead))) return text.substr(0, max_bytes);  // no lead byte in reach
  const Utf8Step step = utf8_decode_at(text, lead);
  if (step.valid && lead + step.length > max_bytes) return text.substr(0, lead);
  return text.substr(0, max_bytes);
}

std::string to_valid_utf8(std::string_view text) {
  std::size_t pos = find_ill_formed(text, 0);
  if (pos == text.size()) return std::string(text);

  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, pos));
  while (pos < text.size()) {
    const Utf8Step step = utf8_decode_at(text, pos);
    if (!step.valid) {
      out.append(kReplacementUtf8);
      pos += step.length;
      continue;
    }
    const std::size_t run_end = find_ill_formed(text, pos);
    out.append(text.substr(pos, run_end - pos));
    pos = run_end;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  return find_ill_formed(text, 0) == text.size();
}

}  // namespace veldcrawl::base
