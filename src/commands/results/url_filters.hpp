// Pieces of the scan-result filters that other views share.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace veldcrawl::commands::results {

// Four LIKE patterns for a search text trimmed of white space: "%" + the text in full Unicode lower
// case, as typed, in full upper case, and with only its first character upper-cased, + "%". "%" and
// "_" in the text are not escaped and act as wildcards.
[[nodiscard]] std::array<std::string, 4> build_search_like_patterns(std::string_view search);

// The same four patterns for a search that matches its text literally: "\\", "%" and "_" of the text
// are escaped with a backslash, for statements that compare with LIKE ? ESCAPE '\\'.
[[nodiscard]] std::array<std::string, 4> build_escaped_search_like_patterns(std::string_view search);

// A structure node key as the views look it up: trimmed of Unicode white space; nothing when nothing
// is left; "/" stays "/"; any other key gets a leading and a trailing "/" where it lacks them ("blog"
// and "/blog" both give "/blog/"). Nothing else changes: no case folding, no decoding.
[[nodiscard]] std::optional<std::string> normalize_structure_node_key(const std::optional<std::string>& key);

// An optional text as shown on screen: trimmed of Unicode white space, or the em dash U+2014 alone
// when it is absent or nothing is left.
[[nodiscard]] std::string display_value_or_dash(const std::optional<std::string>& value);

}  // namespace veldcrawl::commands::results
