// FNV-1a, 64-bit: a fast non-cryptographic hash for cache keys and change detection. Not for
// anything an adversary controls where collisions matter (it is trivially collidable).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::base {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// Incremental FNV-1a 64: feeding the bytes in any number of pieces gives the same digest as
// hashing them at once.
class Fnv1a64 {
 public:
  // Hashes `bytes` after everything given so far.
  void update(std::string_view bytes);
  // The hash of all bytes given so far (the offset basis when none were given).
  [[nodiscard]] std::uint64_t digest() const { return state_; }
  // Starts over, as if newly constructed.
  void reset() { state_ = kFnv1a64OffsetBasis; }

 private:
  std::uint64_t state_ = kFnv1a64OffsetBasis;
};

// The FNV-1a 64 hash of `bytes`.
[[nodiscard]] std::uint64_t fnv1a_64(std::string_view bytes);

// fnv1a_64 as 16 lower-case hex digits, zero-padded.
[[nodiscard]] std::string fnv1a_64_hex(std::string_view bytes);

// Formats a 64-bit hash as 16 lower-case hex digits, zero-padded (for digests built with Fnv1a64).
[[nodiscard]] std::string hash_hex(std::uint64_t hash);

}  // namespace veldcrawl::base
