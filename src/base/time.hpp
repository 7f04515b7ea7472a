// Timestamps as text: RFC 3339 in UTC for everything stored or exported, and a compact form for
// file names. All formatting goes through these functions so that every timestamp in the program
// looks the same.
#pragma once

#include <chrono>
#include <string>

namespace veldcrawl::base {

// Formats `t` as an RFC 3339 UTC timestamp, "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00".
// The fraction is left out for a whole second and otherwise has 3, 6 or 9 digits, the fewest that
// represent the sub-second part exactly.
[[nodiscard]] std::string format_rfc3339(std::chrono::system_clock::time_point t);

// The current system time, formatted by format_rfc3339.
[[nodiscard]] std::string now_rfc3339();

// Formats `t` in UTC as "YYYYMMDD-HHMMSS", for use in file names (sorts by time, no ':' in it).
[[nodiscard]] std::string format_file_stamp(std::chrono::system_clock::time_point t);

}  // namespace veldcrawl::base
