// Unicode text helpers for UTF-8 strings: white-space trimming, full case mapping, counting and
// boundary-safe truncation, and repair of ill-formed input.
//
// Ill-formed UTF-8 is never an error here. Every function treats an ill-formed subpart as one
// unit, the way to_valid_utf8 replaces it by one U+FFFD (Unicode 3.9, maximal subparts), so that
// counts and boundaries agree with what the repaired text would show.
//
// These run on every crawled page: ASCII text is handled without ICU and without extra copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldcrawl::base {

// `text` without leading and trailing code points that have the Unicode White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+2000..U+200A, U+2028, U+3000, ...; not U+200B or
// U+FEFF). An ill-formed subpart counts as non-space and stops the trimming.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True for a code point with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// Full lower-case mapping in the root locale (Unicode 3.13): "İ" becomes "i̇", a final capital
// sigma becomes "ς". Ill-formed parts are replaced by U+FFFD first.
[[nodiscard]] std::string to_lower_full(std::string_view text);

// Full upper-case mapping in the root locale: "ß" becomes "SS". Ill-formed parts are replaced by
// U+FFFD first.
[[nodiscard]] std::string to_upper_full(std::string_view text);

// Full case folding with the default mappings (Unicode 3.13, CaseFolding.txt statuses C and F, not
// the Turkic ones): "Straße" and "STRASSE" both become "strasse", "İ" becomes "i̇". Ill-formed parts
// are replaced by U+FFFD first.
[[nodiscard]] std::string to_case_folded_full(std::string_view text);

// The number of code points; an ill-formed subpart counts as one.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// The number of UTF-16 code units the text takes (two for a supplementary code point); an
// ill-formed subpart counts as one, the length of U+FFFD.
[[nodiscard]] std::size_t utf16_unit_count(std::string_view text);

// The longest prefix of `text` with at most `max_code_points` code points (ill-formed subparts
// count as one and are never split).
[[nodiscard]] std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// well-formed multi-byte sequence.
[[nodiscard]] std::string_view truncate_bytes_at_boundary(std::string_view text, std::size_t max_bytes);

// `text` with every ill-formed subpart replaced by one U+FFFD; well-formed text comes back as is.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// True when `text` is well-formed UTF-8 (Unicode Table 3-7: no overlongs, surrogates or values
// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace veldcrawl::base
