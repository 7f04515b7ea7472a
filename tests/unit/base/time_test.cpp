/*
 * Tests the conversion of clock times to RFC 3339 text and to compact file stamps. Fixed tables
 * cover fractions, leap days and times before 1970, and sweeps compare the RFC 3339 output with
 * the C library's calendar. The file stamp is in turn checked against the RFC 3339 text, so an
 * error in the latter can show up in both groups. Nearly all inputs pass through `at`, which turns
 * Unix seconds plus a nanosecond offset into a clock time.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace veldcrawl::base {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// `extra` may be negative: `at(0, nanoseconds{-1})` is the last nanosecond of 1969. The sum is in
// nanoseconds, so with a 64-bit count `unix_seconds` must stay within about 9.22 billion either
// way.
system_clock::time_point at(std::int64_t unix_seconds, nanoseconds extra = nanoseconds{0}) {
  return system_clock::time_point{
      std::chrono::duration_cast<system_clock::duration>(seconds{unix_seconds} + extra)};
}

constexpr std::int64_t k20261215T031721 = 1797304641;

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct FormatCase {
  const char* name;
  std::int64_t unix_seconds;
  std::int64_t extra_nanoseconds;
  const char* expected;
};

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 120 ms gives `.120`, 120,010
// µs gives `.120010` and 1,500 ns gives `.000001500`.
constexpr FormatCase kFormatCases[] = {
    {"whole_second", k20261215T031721, 0, "2026-12-15T03:17:21+00:00"},
    {"milliseconds_keep_trailing_zero", k20261215T031721, 120'000'000, "2026-12-15T03:17:21.120+00:00"},
    {"quarter_second", k20261215T031721, 250'000'000, "2026-12-15T03:17:21.250+00:00"},
    {"one_millisecond", k20261215T031721, 1'000'000, "2026-12-15T03:17:21.001+00:00"},
    {"microseconds", k20261215T031721, 7'000, "2026-12-15T03:17:21.000007+00:00"},
    {"microseconds_with_milliseconds", k20261215T031721, 120'010'000, "2026-12-15T03:17:21.120010+00:00"},
    {"nanoseconds", k20261215T031721, 1'500, "2026-12-15T03:17:21.000001500+00:00"},
    {"one_nanosecond", k20261215T031721, 1, "2026-12-15T03:17:21.000000001+00:00"},
    {"last_nanosecond", k20261215T031721, 999'999'999, "2026-12-15T03:17:21.999999999+00:00"},
    {"epoch", 0, 0, "1970-01-01T00:00:00+00:00"},
    {"leap_day_2000", 951868799, 0, "2000-02-29T23:59:59+00:00"},
    {"after_leap_day_2000", 951868800, 0, "2000-03-01T00:00:00+00:00"},
    {"no_leap_day_2100", 4107499200 + 86400, 0, "2100-03-01T12:00:00+00:00"},
    {"no_leap_day_1900", -2203891200 - 1, 0, "1900-02-28T23:59:59+00:00"},
    {"leap_day_1968", -58060800, 0, "1968-02-29T00:00:00+00:00"},
    // Before 1970 the sub-second part counts forward from the earlier second.
    {"one_second_before_epoch", -1, 0, "1969-12-31T23:59:59+00:00"},
    {"one_nanosecond_before_epoch", 0, -1, "1969-12-31T23:59:59.999999999+00:00"},
    {"one_millisecond_before_epoch", 0, -1'000'000, "1969-12-31T23:59:59.999+00:00"},
    {"one_and_a_half_seconds_before_epoch", -1, -500'000'000, "1969-12-31T23:59:58.500+00:00"},
    {"seven_microseconds_before_epoch", 0, -7'000, "1969-12-31T23:59:59.999993+00:00"},
    {"one_day_before_epoch_exactly", -86400, 0, "1969-12-31T00:00:00+00:00"},
};

// The empty fixture only carries the parameter type; the instantiation below supplies the rows,
// one test for each.
class FormatRfc3339Test : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRfc3339Test, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format_rfc3339(at(c.unix_seconds, nanoseconds{c.extra_nanoseconds})), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatRfc3339Test, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(FormatRfc3339, ClockLimitsFormatExactly) {
  // The expected texts hold only for a signed 64-bit nanosecond count. The minimum is
  // -9223372036.854775808 s, which floors to second -9223372037 plus .145224192.
  if constexpr (std::is_same_v<system_clock::duration, nanoseconds> &&
                std::is_same_v<system_clock::rep, std::int64_t>) {
    EXPECT_EQ(format_rfc3339(system_clock::time_point::min()), "1677-09-21T00:12:43.145224192+00:00");
    EXPECT_EQ(format_rfc3339(system_clock::time_point::max()), "2262-04-11T23:47:16.854775807+00:00");
  } else {
    GTEST_SKIP() << "system_clock is not a 64-bit nanosecond clock here";
  }
}

// The C library's gmtime_r, as an independent reference for the calendar arithmetic.
std::string reference_rfc3339_seconds(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // An error comes back as text that matches no timestamp, so the caller's comparison fails.
  if (gmtime_r(&t, &tm) == nullptr) return "gmtime_r failed";
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return std::string(buffer, n);
}

TEST(FormatRfc3339, EveryDayOfTheClockRangeMatchesGmtime) {
  // Each day from 1678 to 2261 at a time of day that moves through the whole day.
  const std::int64_t first_day = -106'700;
  // A 64-bit nanosecond clock reaches about 106,751 days from the epoch; 106,700 leaves room for
  // the added time of day.
  const std::int64_t last_day = 106'700;
  for (std::int64_t day = first_day; day <= last_day; ++day) {
    // Day 1 lands at 02:11:59, as 7,919 s is added. For negative days the remainder is negative
    // too, so the instant falls before that day's midnight.
    const std::int64_t unix_seconds = day * 86'400 + (day * 7'919) % 86'400;
    // `ASSERT_EQ` stops at the first mismatch; otherwise a broken calendar could print over
    // 200,000 failures.
    ASSERT_EQ(format_rfc3339(at(unix_seconds)), reference_rfc3339_seconds(unix_seconds)) << unix_seconds;
  }
}

TEST(FormatRfc3339, SecondsAroundDayAndYearBoundariesMatchGmtime) {
  // Among these are 1 March of 1700, 1900 and 2100, years divisible by 100 without a leap day, and
  // of 2000, which has one.
  const std::int64_t boundaries[] = {0,         951868800,  -2203891200, -58060800,
                                     946684800, 4107542400, -8515238400};
  for (const std::int64_t boundary : boundaries) {
    for (std::int64_t delta = -3; delta <= 3; ++delta) {
      EXPECT_EQ(format_rfc3339(at(boundary + delta)), reference_rfc3339_seconds(boundary + delta));
    }
  }
}

TEST(FormatRfc3339, AcceptsCoarserDurations) {
  // The cast gives a time point counted in microseconds, a coarser unit than nanoseconds, and the
  // quarter second must survive it.
  const auto t = std::chrono::time_point_cast<microseconds>(at(k20261215T031721)) + microseconds{250'000};
  EXPECT_EQ(format_rfc3339(t), "2026-12-15T03:17:21.250+00:00");
  EXPECT_EQ(format_rfc3339(at(0) + days{1} + milliseconds{5}), "1970-01-02T00:00:00.005+00:00");
}

TEST(NowRfc3339, LiesBetweenClockReadingsTakenAroundIt) {
  // The two readings must enclose the call, so the order of these three statements matters.
  const auto before = std::chrono::floor<seconds>(system_clock::now());
  const std::string now = now_rfc3339();
  const auto after = std::chrono::floor<seconds>(system_clock::now());
  // 19 characters of date and time plus 6 of offset make 25. This must be asserted first, since
  // `now.size() - 6` would wrap around on a shorter text.
  ASSERT_GE(now.size(), 25u);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  // Up to the seconds, the text is fixed-width, so it orders like the times.
  const std::string whole_seconds = now.substr(0, 19);
  EXPECT_GE(whole_seconds, format_rfc3339(before).substr(0, 19));
  EXPECT_LE(whole_seconds, format_rfc3339(after).substr(0, 19));
}

struct StampCase {
  const char* name;
  std::int64_t unix_seconds;
  std::int64_t extra_nanoseconds;
  const char* expected;
};

// Fractions are cut towards the past, never rounded: .999999999 stays in second 21, and one
// nanosecond before the epoch belongs to 1969.
constexpr StampCase kStampCases[] = {
    {"example", k20261215T031721, 0, "20261215-031721"},
    {"fraction_dropped", k20261215T031721, 999'999'999, "20261215-031721"},
    {"epoch", 0, 0, "19700101-000000"},
    {"before_epoch_floors", 0, -1, "19691231-235959"},
    {"leap_day", 951868799, 0, "20000229-235959"},
};

class FormatFileStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(FormatFileStampTest, Formats) {
  const StampCase& c = GetParam();
  EXPECT_EQ(format_file_stamp(at(c.unix_seconds, nanoseconds{c.extra_nanoseconds})), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatFileStampTest, ::testing::ValuesIn(kStampCases),
                         [](const ::testing::TestParamInfo<StampCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(FormatFileStamp, AgreesWithRfc3339Fields) {
  // The range runs from 1811 to 2128. The step is 1,428 days and 21:33:09, so the time of day
  // shifts along with the date.
  for (std::int64_t s = -5'000'000'000; s <= 5'000'000'000; s += 123'456'789) {
    const std::string full = format_rfc3339(at(s));
    // The offsets skip the separators of `2026-12-15T03:17:21`, which gives `20261215-031721`.
    const std::string expected = full.substr(0, 4) + full.substr(5, 2) + full.substr(8, 2) + "-" +
                                 full.substr(11, 2) + full.substr(14, 2) + full.substr(17, 2);
    EXPECT_EQ(format_file_stamp(at(s)), expected);
  }
}

}  // namespace
}  // namespace veldcrawl::base
