#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace veldcrawl::base {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_decode_table(const char (&alphabet)[65]) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr DecodeTable kStandardTable = make_decode_table(kStandardAlphabet);
constexpr DecodeTable kUrlTable = make_decode_table(kUrlAlphabet);

std::string encode(std::string_view bytes, const char (&alphabet)[65], bool pad) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  const std::size_t full = bytes.size() / 3 * 3;
  const std::size_t rest = bytes.size() - full;
  std::string out;
  out.resize(bytes.size() / 3 * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1)));
  char* p = out.data();
  for (std::size_t i = 0; i < full; i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    *p++ = alphabet[v >> 18];
    *p++ = alphabet[(v >> 12) & 0x3F];
    *p++ = alphabet[(v >> 6) & 0x3F];
    *p++ = alphabet[v & 0x3F];
  }
  if (rest == 1) {
    const std::uint32_t v = byte(full) << 16;
    *p++ = alphabet[v >> 18];
    *p++ = alphabet[(v >> 12) & 0x3F];
    if (pad) {
      *p++ = '=';
      *p++ = '=';
    }
  } else if (rest == 2) {
    const std::uint32_t v = byte(full) << 16 | byte(full + 1) << 8;
    *p++ = alphabet[v >> 18];
    *p++ = alphabet[(v >> 12) & 0x3F];
    *p++ = alphabet[(v >> 6) & 0x3F];
    if (pad) *p++ = '=';
  }
  return out;
}

// The error for the character at `offset`, which is not in the alphabet.
Error bad_character(std::string_view text, std::size_t offset, std::string_view name) {
  if (text[offset] == '=') {
    if (name == "base64url") {
      return fail("unexpected '=' at offset " + std::to_string(offset) + " in unpadded base64url");
    }
    return fail("misplaced base64 padding '=' at offset " + std::to_string(offset));
  }
  return fail("invalid " + std::string(name) + " character at offset " + std::to_string(offset));
}

// Decodes the first `size` characters of `text`, which hold no padding, into bytes: groups of four
// characters, then a tail of two or three characters (the callers reject a tail of one). Errors
// name the offset of the first bad character.
Result<std::string> decode_unpadded(std::string_view text, std::size_t size, const DecodeTable& table,
                                    std::string_view name) {
  const auto value = [&](std::size_t i) { return table[static_cast<unsigned char>(text[i])]; };
  const std::size_t full = size / 4 * 4;
  const std::size_t rest = size - full;
  std::string out;
  out.resize(full / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  char* p = out.data();
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint8_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if (((a | b | c | d) & 0xC0) != 0) {  // only kInvalid has the high bits set
      for (std::size_t k = i;; ++k) {
        if (value(k) == kInvalid) return bad_character(text, k, name);
      }
    }
    const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    *p++ = static_cast<char>(v >> 16);
    *p++ = static_cast<char>((v >> 8) & 0xFF);
    *p++ = static_cast<char>(v & 0xFF);
  }
  if (rest == 0) return out;

  std::uint32_t v = 0;
  for (std::size_t k = full; k < size; ++k) {
    const std::uint8_t x = value(k);
    if (x == kInvalid) return bad_character(text, k, name);
    v = v << 6 | x;
  }
  const std::size_t last = size - 1;
  if (rest == 2) {
    // 12 bits carry one byte; the low four bits of the last character are unused.
    if ((v & 0x0F) != 0) {
      return fail("non-canonical " + std::string(name) + ": unused bits of the character at offset " +
                  std::to_string(last) + " are not zero");
    }
    *p++ = static_cast<char>(v >> 4);
  } else {
    // 18 bits carry two bytes; the low two bits of the last character are unused.
    if ((v & 0x03) != 0) {
      return fail("non-canonical " + std::string(name) + ": unused bits of the character at offset " +
                  std::to_string(last) + " are not zero");
    }
    *p++ = static_cast<char>(v >> 10);
    *p++ = static_cast<char>((v >> 2) & 0xFF);
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, kStandardAlphabet, true);
}

std::string base64url_encode_unpadded(std::string_view bytes) {
  return encode(bytes, kUrlAlphabet, false);
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail("invalid base64 length " + std::to_string(text.size()) + ": must be a multiple of 4");
  }
  // Padding is one '=' after three characters of the last group or two after two; any other '='
  // is left in the data part and reported there as misplaced.
  std::size_t data_size = text.size();
  if (data_size > 0 && text[data_size - 1] == '=') {
    --data_size;
    if (text[data_size - 1] == '=') --data_size;
  }
  return decode_unpadded(text, data_size, kStandardTable, "base64");
}

Result<std::string> base64url_decode_unpadded(std::string_view text) {
  if (text.size() % 4 == 1) {
    return fail("invalid base64url length " + std::to_string(text.size()) +
                ": 4k+1 characters cannot encode whole bytes");
  }
  return decode_unpadded(text, text.size(), kUrlTable, "base64url");
}

}  // namespace veldcrawl::base
