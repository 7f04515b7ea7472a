/*
 * Turns a redirect's Location header into a URL to follow, in steps that each need the one before.
 * When a step fails, the fields already filled stay set, so a caller can still see how far the
 * value got.
 */
#include "crawler/redirect_location.hpp"

#include <string_view>
#include <utility>

#include "base/unicode.hpp"
#include "crawler/headers.hpp"

namespace veldcrawl::crawler {

std::optional<std::string> read_location(std::span<const platform::HttpHeader> headers) {
  const auto value = platform::first_header_value(headers, "location");
  if (!value || !is_visible_ascii_header_text(*value)) return std::nullopt;
  std::string_view trimmed = base::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

LocationTarget resolve_location(std::span<const platform::HttpHeader> headers, const base::Url& current,
                                const UrlParameterSettings& parameters) {
  LocationTarget out;
  out.location = read_location(headers);
  if (!out.location) return out;
  auto resolved = base::Url::parse(*out.location, &current);
  if (!resolved) return out;
  auto normalized = normalize_url(*resolved, parameters);
  if (!normalized) return out;
  out.normalized = normalized->href();
  // Parsing the serialised form, not reusing the resolved URL, makes the target agree with the
  // normalized text.
  auto reparsed = base::Url::parse(*out.normalized, nullptr);
  if (reparsed) out.target = std::move(*reparsed);
  return out;
}

}  // namespace veldcrawl::crawler
