#include "commands/results/url_filters.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::commands::results {

namespace {

std::string escape_like_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::array<std::string, 4> like_patterns(std::string_view search, bool escaped) {
  const std::string_view text = base::trim_white_space(search);
  std::string capitalised;
  if (!text.empty()) {
    const base::Utf8Step first = base::utf8_decode_at(text, 0);
    capitalised = base::to_upper_full(text.substr(0, first.length));
    capitalised.append(text.substr(first.length));
  }
  const auto wrap = [escaped](std::string_view variant) {
    return "%" + (escaped ? escape_like_text(variant) : std::string(variant)) + "%";
  };
  return {wrap(base::to_lower_full(text)), wrap(text), wrap(base::to_upper_full(text)), wrap(capitalised)};
}

}  // namespace

std::array<std::string, 4> build_search_like_patterns(std::string_view search) {
  return like_patterns(search, false);
}

std::array<std::string, 4> build_escaped_search_like_patterns(std::string_view search) {
  return like_patterns(search, true);
}

std::optional<std::string> normalize_structure_node_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const std::string_view text = base::trim_white_space(*key);
  if (text.empty()) return std::nullopt;
  if (text == "/") return std::string("/");
  std::string normalized;
  normalized.reserve(text.size() + 2);
  if (text.front() != '/') normalized.push_back('/');
  normalized.append(text);
  if (text.back() != '/') normalized.push_back('/');
  return normalized;
}

std::string display_value_or_dash(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view text = base::trim_white_space(*value);
    if (!text.empty()) return std::string(text);
  }
  return "\u2014";
}

}  // namespace veldcrawl::commands::results
