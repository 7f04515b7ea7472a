// What the DevTools fuzz targets share of their direct readings: the frames a browser sends and
// the test of whether a message answers a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/json_reader.hpp"

namespace devtools_reference {

// A frame as the browser sends it (RFC 6455 section 5.2): final, unmasked, the shortest length
// form.
inline std::string browser_frame(unsigned opcode, std::string_view payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
  }
  out += payload;
  return out;
}

// Whether `message` is an object whose "id" is the whole number `id`.
inline bool answers(const veldcrawl::codecs::Json& message, std::int64_t id) {
  if (!message.is_object() || !message.contains("id")) return false;
  const veldcrawl::codecs::Json& found = message["id"];
  if (found.is_number_unsigned()) return found.get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  return found.is_number_integer() && found.get<std::int64_t>() == id;
}

}  // namespace devtools_reference
