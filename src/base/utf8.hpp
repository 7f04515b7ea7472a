// UTF-8 decoding of one scalar value at a time, shared by the JSON reader and writer and the
// Unicode helpers.
//
// Well-formed sequences follow the Unicode Standard, Table 3-7. An ill-formed sequence is reported
// with the length of its maximal subpart (Unicode 3.9, "U+FFFD Substitution of Maximal Subparts"),
// which is also what the WHATWG Encoding Standard's UTF-8 decoder replaces by one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::base {

// One decoded step: the scalar value and the number of bytes it took. When `valid` is false,
// `length` bytes (at least one) form one ill-formed subpart and `code_point` is U+FFFD.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the sequence that starts at `text[pos]`; `pos` must be inside `text`.
[[nodiscard]] inline Utf8Step utf8_decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }

  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) return {kReplacementCharacter, i - pos, false};
    const unsigned char b = byte(i);
    if (b < lo || b > hi) return {kReplacementCharacter, i - pos, false};
    cp = (cp << 6) | (b & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true};
}

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF are not scalar
// values and must not be passed).
inline void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace veldcrawl::base
