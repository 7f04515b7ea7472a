#include "crawler/headers.hpp"

#include <utility>

#include "base/ascii.hpp"
#include "base/base64.hpp"

namespace veldcrawl::crawler {
namespace {

constexpr std::string_view kHeaderValueParseError = "failed to parse header value";

// ASCII white space as trimmed from header values (RFC 9110 optional white space plus CR/LF).
std::string_view trim_ascii_space(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_header_name_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum =
        (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (alnum) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_header_value_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool is_visible_ascii_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

Result<RequestHeaderSet> build_request_headers(const CrawlRunContext& context) {
  RequestHeaderSet set;
  // Names compare without regard to case; a later entry of the same name replaces the value.
  const auto insert = [](std::vector<platform::HttpHeader>& headers, std::string name, std::string value) {
    for (auto& header : headers) {
      if (base::ascii_iequals(header.name, name)) {
        header.value = std::move(value);
        return;
      }
    }
    headers.push_back({std::move(name), std::move(value)});
  };

  for (const auto& header : context.custom_headers) {
    if (!is_header_name_token(header.name))
      return fail("Invalid custom header name: invalid HTTP header name");
    if (!is_header_value_text(header.value)) {
      return fail("Invalid custom header value for " + header.name + ": " +
                  std::string(kHeaderValueParseError));
    }
    insert(set.custom, header.name, header.value);
  }

  const std::string_view cookie = trim_ascii_space(context.cookie_header);
  if (!cookie.empty()) {
    if (!is_header_value_text(cookie))
      return fail("Invalid cookie header: " + std::string(kHeaderValueParseError));
    insert(set.credentials, "Cookie", std::string(cookie));
  }

  const auto& profile = context.auth_profile;
  if (profile.kind == "basic") {
    // Base64 output is plain ASCII, so the value always passes the byte rule.
    insert(set.credentials, "Authorization",
           "Basic " + base::base64_encode(profile.username + ":" + profile.password));
  } else if (profile.kind == "bearer") {
    std::string value = "Bearer " + profile.bearer_token;
    if (!is_header_value_text(value))
      return fail("Invalid bearer auth header: " + std::string(kHeaderValueParseError));
    insert(set.credentials, "Authorization", std::move(value));
  }
  return set;
}

Result<std::vector<platform::HttpHeader>> build_secret_headers(const CrawlRunContext& context) {
  auto headers = build_request_headers(context);
  if (!headers) return headers.take_error();
  // A custom header often carries an API key or a gate's pass: it stays on the crawl's own hosts
  // with the cookie and the authorization.
  std::vector<platform::HttpHeader> all = std::move(headers->custom);
  for (auto& header : headers->credentials) all.push_back(std::move(header));
  return all;
}

Result<platform::HttpClientOptions> crawl_client_options(const CrawlRunContext& context,
                                                         const CrawlApp& app) {
  auto headers = build_secret_headers(context);
  if (!headers) return headers.take_error();
  platform::HttpClientOptions options;
  options.user_agent = context.user_agent;
  options.credential_headers = std::move(*headers);
  options.connect_timeout = app.connect_timeout;
  options.request_timeout = app.request_timeout;
  return options;
}

std::optional<std::string> join_header_values(std::span<const platform::HttpHeader> headers,
                                              std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& header : headers) {
    if (!base::ascii_iequals(header.name, name)) continue;
    if (!is_visible_ascii_header_text(header.value)) continue;
    const std::string_view value = trim_ascii_space(header.value);
    if (value.empty()) continue;
    if (joined) {
      joined->append(", ");
      joined->append(value);
    } else {
      joined.emplace(value);
    }
  }
  return joined;
}

CapturedHeaders capture_response_headers(std::span<const platform::HttpHeader> headers) {
  CapturedHeaders captured;
  captured.x_robots_tag = join_header_values(headers, "x-robots-tag");
  captured.last_modified = join_header_values(headers, "last-modified");
  captured.content_length = join_header_values(headers, "content-length");
  captured.content_encoding = join_header_values(headers, "content-encoding");
  captured.server = join_header_values(headers, "server");
  captured.cache_control = join_header_values(headers, "cache-control");
  captured.strict_transport_security = join_header_values(headers, "strict-transport-security");
  captured.content_security_policy = join_header_values(headers, "content-security-policy");
  captured.x_content_type_options = join_header_values(headers, "x-content-type-options");
  captured.referrer_policy = join_header_values(headers, "referrer-policy");
  return captured;
}

}  // namespace veldcrawl::crawler
