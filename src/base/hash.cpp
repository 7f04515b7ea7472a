#include "base/hash.hpp"

namespace veldcrawl::base {

void Fnv1a64::update(std::string_view bytes) {
  std::uint64_t h = state_;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv1a64Prime;
  }
  state_ = h;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  Fnv1a64 hasher;
  hasher.update(bytes);
  return hasher.digest();
}

std::string hash_hex(std::uint64_t hash) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 16; i-- > 0; hash >>= 4) text[i] = kDigits[hash & 0x0F];
  return text;
}

std::string fnv1a_64_hex(std::string_view bytes) {
  return hash_hex(fnv1a_64(bytes));
}

}  // namespace veldcrawl::base
