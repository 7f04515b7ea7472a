#include "base/time.hpp"

#include <charconv>
#include <cstdint>

namespace veldcrawl::base {
namespace {

using std::chrono::floor;
using std::chrono::nanoseconds;

struct CivilTime {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  unsigned hour;
  unsigned minute;
  unsigned second;
  std::uint32_t nanosecond;  // 0..999'999'999
};

// Proleptic Gregorian date of a day count relative to 1970-01-01 (H. Hinnant's civil_from_days,
// which works on 400-year eras so that it is exact for negative counts too).
void civil_from_days(std::int64_t days, CivilTime& out) {
  days += 719468;  // shift the epoch to 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(days - era * 146097);                 // [0, 146096]
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::uint32_t mp = (5 * doy + 2) / 153;                                     // [0, 11], March first
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2 ? 1 : 0);
}

CivilTime to_civil(std::chrono::system_clock::time_point t) {
  // Floor, not truncate: one nanosecond before the epoch is 1969-12-31T23:59:59.999999999.
  const std::int64_t ns = floor<nanoseconds>(t.time_since_epoch()).count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  constexpr std::int64_t kSecondsPerDay = 86'400;
  std::int64_t seconds = ns / kNanosPerSecond;
  std::int64_t fraction = ns % kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  CivilTime civil{};
  civil_from_days(days, civil);
  const auto sod = static_cast<std::uint32_t>(second_of_day);
  civil.hour = sod / 3600;
  civil.minute = sod / 60 % 60;
  civil.second = sod % 60;
  civil.nanosecond = static_cast<std::uint32_t>(fraction);
  return civil;
}

// Writes `value` as exactly `width` decimal digits and returns the position after them.
char* put_digits(char* p, std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// Writes the year with four digits; years outside 0000..9999 (not representable in RFC 3339, and
// out of reach of the standard library's nanosecond clock) get a sign and as many digits as needed.
char* put_year(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) return put_digits(p, static_cast<std::uint32_t>(year), 4);
  return std::to_chars(p, p + 24, year).ptr;
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  const CivilTime c = to_civil(t);
  char buffer[64];
  char* p = put_year(buffer, c.year);
  *p++ = '-';
  p = put_digits(p, c.month, 2);
  *p++ = '-';
  p = put_digits(p, c.day, 2);
  *p++ = 'T';
  p = put_digits(p, c.hour, 2);
  *p++ = ':';
  p = put_digits(p, c.minute, 2);
  *p++ = ':';
  p = put_digits(p, c.second, 2);
  if (c.nanosecond != 0) {
    *p++ = '.';
    if (c.nanosecond % 1'000'000 == 0) {
      p = put_digits(p, c.nanosecond / 1'000'000, 3);
    } else if (c.nanosecond % 1'000 == 0) {
      p = put_digits(p, c.nanosecond / 1'000, 6);
    } else {
      p = put_digits(p, c.nanosecond, 9);
    }
  }
  for (const char ch : {'+', '0', '0', ':', '0', '0'}) *p++ = ch;
  return std::string(buffer, p);
}

std::string now_rfc3339() {
  return format_rfc3339(std::chrono::system_clock::now());
}

std::string format_file_stamp(std::chrono::system_clock::time_point t) {
  const CivilTime c = to_civil(t);
  char buffer[48];
  char* p = put_year(buffer, c.year);
  p = put_digits(p, c.month, 2);
  p = put_digits(p, c.day, 2);
  *p++ = '-';
  p = put_digits(p, c.hour, 2);
  p = put_digits(p, c.minute, 2);
  p = put_digits(p, c.second, 2);
  return std::string(buffer, p);
}

}  // namespace veldcrawl::base
