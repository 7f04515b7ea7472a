// The decoding tables of the single-byte encodings of the WHATWG Encoding Standard.
#pragma once

#include <array>
#include <string_view>

namespace veldcrawl::platform {

// The code points of bytes 0x80 to 0xFF in the encoding of that standard name ("windows-1251",
// "KOI8-R", ...), U+FFFD for an undefined byte; null for an encoding that is not single-byte.
[[nodiscard]] const std::array<char16_t, 128>* single_byte_upper_half(std::string_view encoding);

}  // namespace veldcrawl::platform
