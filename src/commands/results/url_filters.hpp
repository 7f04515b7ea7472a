// Pieces of the scan-result filters that other views share.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace veldcrawl::commands::results {

// Four LIKE patterns for a search text trimmed of white space: "%" + the text in full Unicode lower
// case, as typed, in full upper case, and with only its first character upper-cased, + "%". "%" and
// "_" in the text are not escaped and act as wildcards.
[[nodiscard]] std::array<std::string, 4> build_search_like_patterns(std::string_view search);

}  // namespace veldcrawl::commands::results
