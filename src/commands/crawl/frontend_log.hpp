// The interface's own lines in the crawl log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldcrawl::commands::crawl {

// The longest message logged whole, in bytes of UTF-8.
inline constexpr std::size_t kFrontendLogLimit = 2000;

// "frontend " and the message; a longer message is cut at the last character boundary within the
// limit and marked "... [truncated]".
[[nodiscard]] std::string frontend_log_text(std::string_view message);

// Logs the interface's message; never fails.
void write_crawl_log(std::string_view message);

}  // namespace veldcrawl::commands::crawl
