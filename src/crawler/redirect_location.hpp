// The Location of a redirect response (RFC 9110 10.2.2): the value read from the response's
// headers, resolved against the URL requested (a relative or scheme-relative reference, as the
// WHATWG URL parser resolves it) and put in the crawl's normal form, which the chain follows.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/url.hpp"
#include "crawler/url_policy.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {

// The first Location value (the header's name compared ignoring ASCII case) when every byte is a
// tab or in 0x20..0x7E, trimmed of white space; none when there is none, when that value has
// another byte (a later Location header is not read instead), or when it is blank.
[[nodiscard]] std::optional<std::string> read_location(std::span<const platform::HttpHeader> headers);

// A redirect's Location (read_location), resolved against the URL requested and normalized;
// `target` is set when the chain can follow it.
struct LocationTarget {
  std::optional<std::string> location{};
  // normalize_url of the resolved Location, serialised; none when there is no location, when it
  // does not resolve against the URL requested, or when normalize_url gives none.
  std::optional<std::string> normalized{};
  // `normalized` parsed again as an absolute URL.
  std::optional<base::Url> target{};
};

[[nodiscard]] LocationTarget resolve_location(std::span<const platform::HttpHeader> headers,
                                              const base::Url& current,
                                              const UrlParameterSettings& parameters);

}  // namespace veldcrawl::crawler
