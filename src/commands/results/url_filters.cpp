#include "commands/results/url_filters.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::commands::results {

std::array<std::string, 4> build_search_like_patterns(std::string_view search) {
  const std::string_view text = base::trim_white_space(search);
  std::string capitalised;
  if (!text.empty()) {
    const base::Utf8Step first = base::utf8_decode_at(text, 0);
    capitalised = base::to_upper_full(text.substr(0, first.length));
    capitalised.append(text.substr(first.length));
  }
  const auto wrap = [](std::string_view variant) { return "%" + std::string(variant) + "%"; };
  return {wrap(base::to_lower_full(text)), wrap(text), wrap(base::to_upper_full(text)), wrap(capitalised)};
}

}  // namespace veldcrawl::commands::results
