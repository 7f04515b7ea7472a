#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace veldcrawl::base {
namespace {

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  char32_t code_point;  // U+FFFD for ill-formed cases
  std::size_t length;   // sequence length, or the maximal subpart length when ill-formed
  bool valid;
};

// The edges of every row of Unicode Table 3-7 and the ill-formed sequences just outside them.
constexpr DecodeCase kDecodeCases[] = {
    {"nul", std::string_view("\x00", 1), 0x00, 1, true},
    {"ascii_max", "\x7F", 0x7F, 1, true},
    {"two_byte_min", "\xC2\x80", 0x80, 2, true},
    {"two_byte_max", "\xDF\xBF", 0x7FF, 2, true},
    {"e0_min", "\xE0\xA0\x80", 0x800, 3, true},
    {"e1_ec", "\xE2\x82\xAC", 0x20AC, 3, true},
    {"ed_below_surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
    {"ee_after_surrogates", "\xEE\x80\x80", 0xE000, 3, true},
    {"three_byte_max", "\xEF\xBF\xBF", 0xFFFF, 3, true},
    {"f0_min", "\xF0\x90\x80\x80", 0x10000, 4, true},
    {"f1_f3", "\xF3\xA0\x80\x81", 0xE0001, 4, true},
    {"f4_max", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},

    {"lone_continuation_low", "\x80", kReplacementCharacter, 1, false},
    {"lone_continuation_high", "\xBF\x80", kReplacementCharacter, 1, false},
    {"overlong_c0", "\xC0\x80", kReplacementCharacter, 1, false},
    {"overlong_c1", "\xC1\xBF", kReplacementCharacter, 1, false},
    {"lead_f5", "\xF5\x80\x80\x80", kReplacementCharacter, 1, false},
    {"lead_ff", "\xFF", kReplacementCharacter, 1, false},
    {"overlong_e0", "\xE0\x9F\xBF", kReplacementCharacter, 1, false},
    {"surrogate_high", "\xED\xA0\x80", kReplacementCharacter, 1, false},
    {"surrogate_low", "\xED\xBF\xBF", kReplacementCharacter, 1, false},
    {"overlong_f0", "\xF0\x8F\xBF\xBF", kReplacementCharacter, 1, false},
    {"above_max_f4", "\xF4\x90\x80\x80", kReplacementCharacter, 1, false},
    {"two_byte_bad_trail", "\xC2\x41", kReplacementCharacter, 1, false},
    {"two_byte_truncated", "\xC2", kReplacementCharacter, 1, false},
    {"three_byte_truncated", "\xE2\x82", kReplacementCharacter, 2, false},
    {"three_byte_bad_third", "\xE2\x82\x41", kReplacementCharacter, 2, false},
    {"three_byte_lead_then_lead", "\xE2\xE2\x82\xAC", kReplacementCharacter, 1, false},
    {"four_byte_truncated_after_two", "\xF0\x90", kReplacementCharacter, 2, false},
    {"four_byte_truncated_after_three", "\xF1\x80\x80", kReplacementCharacter, 3, false},
    {"four_byte_bad_fourth", "\xF1\x80\x80\x41", kReplacementCharacter, 3, false},
    {"four_byte_bad_fourth_lead", "\xF4\x8F\xBF\xC0", kReplacementCharacter, 3, false},
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, DecodesAtStart) {
  const DecodeCase& c = GetParam();
  const Utf8Step step = utf8_decode_at(c.bytes, 0);
  EXPECT_EQ(step.valid, c.valid);
  EXPECT_EQ(step.length, c.length);
  EXPECT_EQ(static_cast<std::uint32_t>(step.code_point), static_cast<std::uint32_t>(c.code_point));
}

TEST_P(Utf8DecodeTest, DecodesAtOffsetInsideLongerText) {
  const DecodeCase& c = GetParam();
  const std::string text = "ab" + std::string(c.bytes);
  const Utf8Step step = utf8_decode_at(text, 2);
  EXPECT_EQ(step.valid, c.valid);
  EXPECT_EQ(step.length, c.length);
  EXPECT_EQ(static_cast<std::uint32_t>(step.code_point), static_cast<std::uint32_t>(c.code_point));
}

INSTANTIATE_TEST_SUITE_P(Table37, Utf8DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(Utf8Decode, StopsAtTheEndOfTheViewNotTheBuffer) {
  // The bytes after the view are a valid continuation; the decoder must not look at them.
  const std::string buffer = "\xE2\x82\xAC";
  const std::string_view two(buffer.data(), 2);
  const Utf8Step step = utf8_decode_at(two, 0);
  EXPECT_FALSE(step.valid);
  EXPECT_EQ(step.length, 2u);

  const std::string_view one(buffer.data(), 1);
  EXPECT_EQ(utf8_decode_at(one, 0).length, 1u);
}

TEST(Utf8Decode, ReplacementCountsFollowTheUnicodeExample) {
  // Unicode 3.9, Table 3-8: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64 decodes to
  // a, FFFD, FFFD, FFFD, b, FFFD, c, FFFD, FFFD, d.
  const std::string_view text = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  std::u32string decoded;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_decode_at(text, pos);
    ASSERT_GE(step.length, 1u);
    decoded.push_back(step.code_point);
    pos += step.length;
  }
  EXPECT_EQ(decoded, U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

TEST(Utf8Append, RoundTripsEveryScalarValue) {
  std::string out;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    out.clear();
    utf8_append(out, cp);
    const std::size_t expected_length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), expected_length) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    const Utf8Step step = utf8_decode_at(out, 0);
    ASSERT_TRUE(step.valid) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(step.length, expected_length);
    ASSERT_EQ(static_cast<std::uint32_t>(step.code_point), static_cast<std::uint32_t>(cp));
  }
}

TEST(Utf8Append, AppendsToExistingText) {
  std::string out = "x";
  utf8_append(out, U'€');
  utf8_append(out, U'😀');
  EXPECT_EQ(out, "x\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace veldcrawl::base
