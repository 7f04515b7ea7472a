#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::base {
namespace {

struct HashCase {
  std::string_view input;
  std::uint64_t hash;
  std::string_view hex;
};

// Published FNV-1a 64 test values, a byte above 0x7F (must hash as unsigned) and inputs whose hash
// starts with zero digits.
constexpr HashCase kHashCases[] = {
    {"", 0xcbf29ce484222325ULL, "cbf29ce484222325"},
    {"a", 0xaf63dc4c8601ec8cULL, "af63dc4c8601ec8c"},
    {"b", 0xaf63df4c8601f1a5ULL, "af63df4c8601f1a5"},
    {"foobar", 0x85944171f73967e8ULL, "85944171f73967e8"},
    {"chongo was here!\n", 0x46810940eff5f915ULL, "46810940eff5f915"},
    {std::string_view("\0", 1), 0xaf63bd4c8601b7dfULL, "af63bd4c8601b7df"},
    {"\xFF", 0xaf64724c8602eb6eULL, "af64724c8602eb6e"},
    {"k9000", 0x00a93efcb6745273ULL, "00a93efcb6745273"},
    {"k9001", 0x00a93dfcb67450c0ULL, "00a93dfcb67450c0"},
};

TEST(Fnv1a64, MatchesKnownValues) {
  for (const HashCase& c : kHashCases) {
    EXPECT_EQ(fnv1a_64(c.input), c.hash) << c.input;
    EXPECT_EQ(fnv1a_64_hex(c.input), c.hex) << c.input;
  }
}

TEST(Fnv1a64, HexIsSixteenLowerCaseDigitsZeroPadded) {
  EXPECT_EQ(hash_hex(0), "0000000000000000");
  EXPECT_EQ(hash_hex(1), "0000000000000001");
  EXPECT_EQ(hash_hex(0xABCDEF0123456789ULL), "abcdef0123456789");
  EXPECT_EQ(hash_hex(~std::uint64_t{0}), "ffffffffffffffff");
}

TEST(Fnv1a64, IncrementalEqualsOneShotAtEverySplit) {
  const std::string text = "https://example.com/caf\xC3\xA9?q=1#top";
  const std::uint64_t whole = fnv1a_64(text);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      Fnv1a64 hasher;
      hasher.update(std::string_view(text).substr(0, i));
      hasher.update(std::string_view(text).substr(i, j - i));
      hasher.update("");
      hasher.update(std::string_view(text).substr(j));
      ASSERT_EQ(hasher.digest(), whole) << i << "," << j;
    }
  }
}

TEST(Fnv1a64, DigestDoesNotDisturbTheState) {
  Fnv1a64 hasher;
  EXPECT_EQ(hasher.digest(), kFnv1a64OffsetBasis);
  hasher.update("foo");
  EXPECT_EQ(hasher.digest(), fnv1a_64("foo"));
  hasher.update("bar");
  EXPECT_EQ(hasher.digest(), fnv1a_64("foobar"));
  hasher.reset();
  hasher.update("a");
  EXPECT_EQ(hasher.digest(), fnv1a_64("a"));
}

TEST(Fnv1a64, OrderAndLengthMatter) {
  EXPECT_NE(fnv1a_64("ab"), fnv1a_64("ba"));
  EXPECT_NE(fnv1a_64(std::string_view("a\0", 2)), fnv1a_64("a"));
}

}  // namespace
}  // namespace veldcrawl::base
