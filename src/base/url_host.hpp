// The host parser of the URL parser (internal to url.cpp and its tests of hosts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::base::url_detail {

// The percent-encode sets, one bit each in the byte table below.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1u << 0,
  kFragmentSet = 1u << 1,
  kQuerySet = 1u << 2,
  kSpecialQuerySet = 1u << 3,
  kPathSet = 1u << 4,
  kUserinfoSet = 1u << 5,
  kComponentSet = 1u << 6,
  kFormSet = 1u << 7,
};

// Appends `text` to `out`, percent-encoding ("%XX", upper-case) every byte in `set`.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// Parses `input` as a host and appends its serialization to `out`. `not_special` selects the
// opaque-host rules of non-special schemes. Returns nullptr on success, else the error text
// (`out` is then left with unspecified extra bytes; the caller discards it).
const char* append_parsed_host(std::string& out, std::string_view input, bool not_special);

}  // namespace veldcrawl::base::url_detail
