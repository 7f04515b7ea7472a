#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veldcrawl::base {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct Vector {
  std::string_view bytes;
  std::string_view padded;
  std::string_view unpadded_url;
};

// RFC 4648 section 10, plus bytes that encode to the two characters where the alphabets differ.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    {"\xFF", "/w==", "_w"},
    {"\xFF\xFE", "//4=", "__4"},
    {std::string_view("\x00\x00\x00\x00", 4), "AAAAAA==", "AAAAAA"},
};

TEST(Base64, EncodesRfcVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(base64_encode(v.bytes), v.padded);
    EXPECT_EQ(base64url_encode_unpadded(v.bytes), v.unpadded_url);
  }
}

TEST(Base64, DecodesRfcVectors) {
  for (const Vector& v : kVectors) {
    const Result<std::string> standard = base64_decode(v.padded);
    ASSERT_TRUE(standard.ok()) << v.padded << ": " << standard.error();
    EXPECT_EQ(*standard, v.bytes);
    const Result<std::string> url = base64url_decode_unpadded(v.unpadded_url);
    ASSERT_TRUE(url.ok()) << v.unpadded_url << ": " << url.error();
    EXPECT_EQ(*url, v.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t length = 0; length <= 70; ++length) {
    // Start at different offsets so each byte value lands in every position of a group.
    for (std::size_t start = 0; start + length <= all.size(); start += 37) {
      const std::string bytes = all.substr(start, length);
      const Result<std::string> standard = base64_decode(base64_encode(bytes));
      ASSERT_TRUE(standard.ok()) << standard.error();
      ASSERT_EQ(*standard, bytes);
      const Result<std::string> url = base64url_decode_unpadded(base64url_encode_unpadded(bytes));
      ASSERT_TRUE(url.ok()) << url.error();
      ASSERT_EQ(*url, bytes);
    }
  }
  const Result<std::string> whole = base64_decode(base64_encode(all));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, all);
}

TEST(Base64, EncodedLengthMatchesRfc) {
  for (std::size_t n = 0; n < 20; ++n) {
    const std::string bytes(n, 'x');
    EXPECT_EQ(base64_encode(bytes).size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64url_encode_unpadded(bytes).size(), (n * 8 + 5) / 6);
  }
}

struct Rejection {
  std::string_view text;
  std::string_view error;
};

constexpr Rejection kStandardRejections[] = {
    {"Zg=", "invalid base64 length 3: must be a multiple of 4"},
    {"Zm9vYg", "invalid base64 length 6: must be a multiple of 4"},
    {"Zm9vY g=", "invalid base64 character at offset 5"},
    {"Zm9v\nYmF", "invalid base64 character at offset 4"},
    {"Zm9v*mFy", "invalid base64 character at offset 4"},
    {"Zm9vYmF-", "invalid base64 character at offset 7"},
    {"_m9vYmFy", "invalid base64 character at offset 0"},
    {"Zm9vYm\xC3\xA9", "invalid base64 character at offset 6"},
    {std::string_view("Zm\0v", 4), "invalid base64 character at offset 2"},
    {"Zg=a", "misplaced base64 padding '=' at offset 2"},
    {"Z===", "misplaced base64 padding '=' at offset 1"},
    {"====", "misplaced base64 padding '=' at offset 0"},
    {"Zg==Zg==", "misplaced base64 padding '=' at offset 2"},
    {"Zm8=Zm9v", "misplaced base64 padding '=' at offset 3"},
    {"Z*==", "invalid base64 character at offset 1"},
    // Unused bits must be zero: "Zh==" would also decode to "f" if they were ignored.
    {"Zh==", "non-canonical base64: unused bits of the character at offset 1 are not zero"},
    {"Zm9=", "non-canonical base64: unused bits of the character at offset 2 are not zero"},
    {"Zm9vYh==", "non-canonical base64: unused bits of the character at offset 5 are not zero"},
};

TEST(Base64Decode, RejectsMalformedTextNamingTheOffset) {
  for (const Rejection& r : kStandardRejections) {
    const Result<std::string> decoded = base64_decode(r.text);
    ASSERT_FALSE(decoded.ok()) << r.text;
    EXPECT_EQ(decoded.error(), r.error) << r.text;
  }
}

TEST(Base64Decode, RejectsTheUrlAlphabet) {
  // One byte string, one accepted text: '-' and '_' belong to base64url only.
  EXPECT_FALSE(base64_decode("-_-_").ok());
  EXPECT_FALSE(base64_decode("__4=").ok());
}

constexpr Rejection kUrlRejections[] = {
    {"Z", "invalid base64url length 1: 4k+1 characters cannot encode whole bytes"},
    {"Zm9vY", "invalid base64url length 5: 4k+1 characters cannot encode whole bytes"},
    {"Zg==", "unexpected '=' at offset 2 in unpadded base64url"},
    {"Zm8=", "unexpected '=' at offset 3 in unpadded base64url"},
    {"Zm9v+/", "invalid base64url character at offset 4"},
    {"ab/d", "invalid base64url character at offset 2"},
    {"Zm9 vg", "invalid base64url character at offset 3"},
    {"Zm9v\xFFz", "invalid base64url character at offset 4"},
    {"Zh", "non-canonical base64url: unused bits of the character at offset 1 are not zero"},
    {"Zm9", "non-canonical base64url: unused bits of the character at offset 2 are not zero"},
};

TEST(Base64UrlDecode, RejectsMalformedTextNamingTheOffset) {
  for (const Rejection& r : kUrlRejections) {
    const Result<std::string> decoded = base64url_decode_unpadded(r.text);
    ASSERT_FALSE(decoded.ok()) << r.text;
    EXPECT_EQ(decoded.error(), r.error) << r.text;
  }
}

// Over every final group with padding, a text decodes exactly when it is the encoding of what it
// decodes to: the unused bits are checked, and nothing else is.
TEST(Base64Decode, AcceptsExactlyTheCanonicalFinalGroups) {
  int accepted_one_byte = 0;
  int accepted_two_bytes = 0;
  for (const char a : kStandardAlphabet) {
    for (const char b : kStandardAlphabet) {
      const std::string one = std::string("Zm9v") + a + b + "==";
      if (const Result<std::string> decoded = base64_decode(one); decoded.ok()) {
        ++accepted_one_byte;
        EXPECT_EQ(base64_encode(*decoded), one);
      }
      const std::string two = std::string("Zm9v") + 'Q' + a + b + "=";
      if (const Result<std::string> decoded = base64_decode(two); decoded.ok()) {
        ++accepted_two_bytes;
        EXPECT_EQ(base64_encode(*decoded), two);
      }
    }
  }
  EXPECT_EQ(accepted_one_byte, 256);       // every value of the one byte, once
  EXPECT_EQ(accepted_two_bytes, 64 * 16);  // the last character needs its low two bits clear
}

TEST(Base64UrlDecode, AcceptsExactlyTheCanonicalFinalGroups) {
  int accepted_one_byte = 0;
  int accepted_two_bytes = 0;
  for (const char a : kUrlAlphabet) {
    for (const char b : kUrlAlphabet) {
      const std::string one = std::string("Zm9v") + a + b;
      if (const Result<std::string> decoded = base64url_decode_unpadded(one); decoded.ok()) {
        ++accepted_one_byte;
        EXPECT_EQ(base64url_encode_unpadded(*decoded), one);
      }
      const std::string two = std::string("Zm9v") + '_' + a + b;
      if (const Result<std::string> decoded = base64url_decode_unpadded(two); decoded.ok()) {
        ++accepted_two_bytes;
        EXPECT_EQ(base64url_encode_unpadded(*decoded), two);
      }
    }
  }
  EXPECT_EQ(accepted_one_byte, 256);
  EXPECT_EQ(accepted_two_bytes, 64 * 16);
}

TEST(Base64Decode, EveryAlphabetCharacterDecodesInEveryGroupPosition) {
  for (std::size_t position = 0; position < 4; ++position) {
    for (std::size_t value = 0; value < 64; ++value) {
      std::string text = "AAAA";
      text[position] = kStandardAlphabet[value];
      const Result<std::string> decoded = base64_decode(text);
      ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
      ASSERT_EQ(decoded->size(), 3u);
      const auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>((*decoded)[i]));
      };
      const unsigned bits = byte(0) << 16 | byte(1) << 8 | byte(2);
      EXPECT_EQ(bits, value << (6 * (3 - position))) << text;

      text[position] = kUrlAlphabet[value];
      const Result<std::string> url = base64url_decode_unpadded(text);
      ASSERT_TRUE(url.ok()) << text << ": " << url.error();
      EXPECT_EQ(*url, *decoded);
    }
  }
}

}  // namespace
}  // namespace veldcrawl::base
