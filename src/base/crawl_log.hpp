// The crawl log: Logs/crawl.log below the application root, one line per entry:
//   <RFC 3339 UTC time stamp> <message with every CR and LF replaced by one space>\n
// A URL's user name and password never reach the log, whoever logs the URL: the user information
// of every URL in a message ("scheme://user:password@host...") is written as "***".
// Appended with one write per entry (O_APPEND), so concurrent writers never interleave inside a
// line; no levels, no rotation, no buffering. Logging never fails for its caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::base {

// The log file's path: application root, "Logs", "crawl.log".
[[nodiscard]] Result<std::filesystem::path> crawl_log_path();

// Appends one entry to the file `file_name` in the log folder (the log passes "crawl.log"),
// creating the folder and the file when missing. Errors are the operating system's texts.
[[nodiscard]] Result<void> append_crawl_log_line(std::string_view file_name, std::string_view message);

// Appends one entry to the crawl log. When that fails, one line goes to the error output:
// "failed to write crawl log: <error>; original message: <message as given, user information
// redacted>".
void crawl_log(std::string message);

// The entry line for `message` at time stamp `stamp`: user information redacted, line breaks
// replaced, "\n" at the end.
[[nodiscard]] std::string crawl_log_entry(std::string_view stamp, std::string_view message);

}  // namespace veldcrawl::base
