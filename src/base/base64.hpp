// Base64 (RFC 4648 section 4) and unpadded base64url (RFC 4648 section 5).
//
// The decoders are strict and accept only the canonical encoding: no whitespace, no missing or
// extra padding, and the unused bits of the last character must be zero (RFC 4648 section 3.5).
// One byte string therefore has exactly one accepted text, which matters when the text is used as
// a key or compared.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::base {

// Encodes `bytes` with the standard alphabet ('+', '/') and '=' padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Decodes padded standard base64; fails on any non-canonical or malformed text, naming the offset.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// Encodes `bytes` with the URL- and file-name-safe alphabet ('-', '_') and no padding.
[[nodiscard]] std::string base64url_encode_unpadded(std::string_view bytes);

// Decodes unpadded base64url; fails on '=', on a length of 4k+1, on non-zero unused bits and on
// characters outside the alphabet, naming the offset.
[[nodiscard]] Result<std::string> base64url_decode_unpadded(std::string_view text);

}  // namespace veldcrawl::base
