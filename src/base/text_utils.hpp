// Small text operations shared by the page parser, the crawl loop, the JavaScript error capture and
// the analysis. White space is every character with the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace veldcrawl::base {

// The text split at runs of white space, empty pieces dropped, joined with single spaces.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// Appends collapse_whitespace(text) to `out`, putting one space before it when `out` is not empty
// and the collapsed text is not: joining several texts this way equals collapsing their join.
void append_collapsed(std::string& out, std::string_view text);

// collapse_whitespace, then at most `max_characters` characters (never splitting one).
[[nodiscard]] std::string collapse_and_truncate(std::string_view text, std::size_t max_characters);

// Compares two optional texts after collapsing; an empty result counts as absent.
[[nodiscard]] bool collapsed_texts_equal(std::optional<std::string_view> a,
                                         std::optional<std::string_view> b);

// True when `token` is one of the pieces of a robots directive list (split at TAB, LF, FF, CR,
// space, ",", ":" and ";", each piece trimmed), compared ignoring ASCII case.
[[nodiscard]] bool has_directive_token(std::optional<std::string_view> text, std::string_view token);

// True when `token` is one of the pieces of `list` split at ASCII white space (TAB, LF, FF, CR,
// space), compared ignoring ASCII case: a rel attribute's or a Link header's relation types.
[[nodiscard]] bool has_space_separated_token(std::string_view list, std::string_view token);


// True when `text` contains `lower_needle` (given in lower case) ignoring ASCII case.
[[nodiscard]] bool contains_ascii_ci(std::string_view text, std::string_view lower_needle);

// Texts hashed as views, so that an unordered container of strings (with std::equal_to<>) is
// looked up by a view without a copy.
struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace veldcrawl::base
