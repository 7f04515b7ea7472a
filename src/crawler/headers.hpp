// Request and response headers of a crawl: the header set built from the scan's settings (custom
// headers, Cookie and Authorization, all of them for the crawl's own hosts only) and the ten
// response headers kept of every final page response.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crawler/run_context.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {

// The crawl's request headers, every one of them a secret of the settings: `custom` in list order,
// then `credentials` (Cookie, Authorization). A request carries them only when sends_credentials
// allows it for its URL: a host in the crawl scope, and never plain http when the start URL is https.
struct RequestHeaderSet {
  std::vector<platform::HttpHeader> custom{};
  std::vector<platform::HttpHeader> credentials{};
};

// True for an RFC 9110 token (letters, digits and !#$%&'*+-.^_`|~), the form of a header name.
[[nodiscard]] bool is_header_name_token(std::string_view name);
// True when every byte is a tab or at least 0x20 and not 0x7F (bytes from 0x80 are allowed).
[[nodiscard]] bool is_header_value_text(std::string_view value);

// The header set of the settings, or the first unusable entry's message.
[[nodiscard]] Result<RequestHeaderSet> build_request_headers(const CrawlRunContext& context);

// The whole header set of the settings in sending order: the custom headers, then Cookie and
// Authorization; or build_request_headers's message.
[[nodiscard]] Result<std::vector<platform::HttpHeader>> build_secret_headers(const CrawlRunContext& context);

// The HTTP client options of a crawl: the scan's user agent, the run's time-outs, no header for
// every request, and the whole header set (custom headers first) as the client's credential
// headers; or build_request_headers's message.
[[nodiscard]] Result<platform::HttpClientOptions> crawl_client_options(const CrawlRunContext& context,
                                                                       const CrawlApp& app);

// The ten response headers kept of a page, each the joined values of its header.
struct CapturedHeaders {
  std::optional<std::string> x_robots_tag{};
  std::optional<std::string> last_modified{};
  std::optional<std::string> content_length{};
  std::optional<std::string> content_encoding{};
  std::optional<std::string> server{};
  std::optional<std::string> cache_control{};
  std::optional<std::string> strict_transport_security{};
  std::optional<std::string> content_security_policy{};
  std::optional<std::string> x_content_type_options{};
  std::optional<std::string> referrer_policy{};

  friend bool operator==(const CapturedHeaders&, const CapturedHeaders&) = default;
};

// Every value of header `name` (ASCII case-insensitive) whose bytes are all tab or 0x20..0x7E,
// trimmed, empty ones dropped, joined with ", "; none when nothing is left.
[[nodiscard]] std::optional<std::string> join_header_values(std::span<const platform::HttpHeader> headers,
                                                            std::string_view name);
[[nodiscard]] CapturedHeaders capture_response_headers(std::span<const platform::HttpHeader> headers);

// The longest Link target read: a longer one is dropped, so that one header cannot fill a page's row.
inline constexpr std::size_t kMaxLinkTargetBytes = 8192;

// The target, as written between "<" and ">", of the first link of the Link headers (RFC 8288)
// whose relation types hold `relation` (given in lower case; the types compare ignoring ASCII
// case) and whose context is the response itself (no anchor parameter, or an empty one). Each
// header is read by the RFC's parsing algorithm (Appendix B: several links a header, quoted
// strings with their escapes, parameter names in any case, the first "rel" and the first "anchor"
// of a link count, a malformed rest of a header is ignored); a header with a control byte is
// skipped, as is a target longer than kMaxLinkTargetBytes. One pass over the headers.
[[nodiscard]] std::optional<std::string> first_link_target(std::span<const platform::HttpHeader> headers,
                                                           std::string_view relation);

// True when every byte is a tab or in 0x20..0x7E (the visible-ASCII rule of kept header values).
[[nodiscard]] bool is_visible_ascii_header_text(std::string_view value);

}  // namespace veldcrawl::crawler
