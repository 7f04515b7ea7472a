/*
 * Turns the scan's settings into request headers and picks the useful parts out of response
 * headers. For requests, build_request_headers checks and groups the entries, build_secret_headers
 * flattens the groups into one list, and crawl_client_options puts that list into the client's
 * options; an error from the first step passes through unchanged. For responses,
 * capture_response_headers gathers each kept header through join_header_values, and
 * first_link_target runs a new LinkValueReader over each Link header it accepts. No state outlives
 * a call.
 */
#include "crawler/headers.hpp"

#include <utility>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/text_utils.hpp"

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

// Narrower than trim_ascii_space: CR and LF need no handling here, because first_link_target
// refuses values with such control bytes before a reader sees them.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A Link header value read as RFC 8288 Appendix B reads it, one step at a time.
class LinkValueReader {
 public:
  explicit LinkValueReader(std::string_view value) : value_(value) {}

  // The next link's target and whether it is one of `relation` about the response itself; none
  // when the value holds no further well-formed link.
  struct Link {
    // A slice of the header value, valid only while that text lives; first_link_target copies it
    // before returning.
    std::string_view target;
    bool wanted = false;
  };
  std::optional<Link> next(std::string_view relation) {
    // Set once the value ends or turns malformed, so every later call gives none as well.
    if (done_) return std::nullopt;
    skip_blanks();
    // After a comma another "<" must follow: a trailing comma, or the empty element in "<a>,,<b>",
    // ends the reading here.
    if (at_ >= value_.size() || value_[at_] != '<') return finish();
    // The first ">" closes the target, so commas and semicolons inside it do not split the link:
    // "<a,b;c>" has the target "a,b;c".
    const std::size_t close = value_.find('>', at_ + 1);
    if (close == std::string_view::npos) return finish();
    Link link{value_.substr(at_ + 1, close - at_ - 1), false};
    at_ = close + 1;
    // The first of each parameter counts.
    bool seen_rel = false;
    bool seen_anchor = false;
    bool has_relation = false;
    bool other_context = false;
    // Runs for unwanted links too, since it moves the cursor to the comma before the next link.
    // With the relation "next", the parameters rel="prev next"; rel=x match through the first rel,
    // and the second is passed over.
    read_parameters([&](std::string_view name, const std::string& parameter) {
      if (name == "rel" && !seen_rel) {
        seen_rel = true;
        has_relation = base::has_space_separated_token(parameter, relation);
      } else if (name == "anchor" && !seen_anchor) {
        seen_anchor = true;
        other_context = !parameter.empty();
      }
    });
    link.wanted = has_relation && !other_context;
    skip_blanks();
    // Anything but a comma ends the value, yet the link just read still counts: "<a> x, <b>" gives
    // "a" and then none.
    if (at_ >= value_.size() || value_[at_] != ',') {
      done_ = true;
    } else {
      ++at_;
    }
    return link;
  }

 private:
  std::optional<Link> finish() {
    done_ = true;
    return std::nullopt;
  }

  void skip_blanks() {
    while (at_ < value_.size() && is_blank(value_[at_])) ++at_;
  }

  // Appendix B.3: each parameter's name in lower case and its value, to `visit`.
  template <class Visit>
  void read_parameters(Visit&& visit) {
    std::string name;
    std::string parameter;
    while (true) {
      skip_blanks();
      // Text after a quoted value that does not start with ";" also stops the loop here, leaving
      // the cursor on it for next() to judge.
      if (at_ >= value_.size() || value_[at_] != ';') return;
      ++at_;
      skip_blanks();
      name.clear();
      while (at_ < value_.size() && !is_blank(value_[at_]) && value_[at_] != '=' && value_[at_] != ';' &&
             value_[at_] != ',') {
        name.push_back(base::ascii_lower(value_[at_]));
        ++at_;
      }
      skip_blanks();
      parameter.clear();
      if (at_ < value_.size() && value_[at_] == '=') {
        ++at_;
        skip_blanks();
        // Only a quoted value can hold ";" or ",". An unquoted one runs up to either of them, and
        // blanks before that point stay in the value.
        if (at_ < value_.size() && value_[at_] == '"') {
          read_quoted(parameter);
        } else {
          while (at_ < value_.size() && value_[at_] != ';' && value_[at_] != ',') parameter.push_back(value_[at_++]);
        }
      }
      // A parameter without "=" arrives with an empty value, so a bare "anchor" counts as an empty
      // anchor and leaves the link about the response itself.
      visit(std::string_view(name), parameter);
      skip_blanks();
      if (at_ >= value_.size() || value_[at_] == ',') return;
    }
  }

  // Appendix B.4, from the opening quote: the text with its backslash escapes undone.
  void read_quoted(std::string& out) {
    ++at_;
    // An unterminated string takes the rest of the header value, and a lone backslash at the very
    // end is dropped.
    while (at_ < value_.size()) {
      const char c = value_[at_++];
      if (c == '"') return;
      if (c == '\\') {
        if (at_ >= value_.size()) return;
        out.push_back(value_[at_++]);
      } else {
        out.push_back(c);
      }
    }
  }

  std::string_view value_;
  // Only moves forward and never passes the size of the value; each read of a character checks
  // that bound first.
  std::size_t at_ = 0;
  bool done_ = false;
};

}  // namespace

std::optional<std::string> first_link_target(std::span<const platform::HttpHeader> headers,
                                             std::string_view relation) {
  for (const auto& header : headers) {
    if (!base::ascii_iequals(header.name, "link") || !is_header_value_text(header.value)) continue;
    LinkValueReader reader(header.value);
    while (const auto link = reader.next(relation)) {
      // A link that fails either test does not end the search: the later links of this header and
      // then the later headers are still tried.
      if (link->wanted && link->target.size() <= kMaxLinkTargetBytes) return std::string(link->target);
    }
  }
  return std::nullopt;
}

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
    // Where char is signed, the byte 0xC3 would compare as -61 and fail the 0x20 test; the cast
    // keeps it at 195.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  // An empty value passes, so a caller that needs some text must test for that itself.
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
    // A replaced entry keeps its first place and the first spelling of its name: "X-A: 1", "Y: 2",
    // "x-a: 3" become "X-A: 3", "Y: 2".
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
      // The name has passed the token check by now and can be shown; the value stays out of the
      // message, as it may be a secret.
      return fail("Invalid custom header value for " + header.name + ": " +
                  std::string(kHeaderValueParseError));
    }
    insert(set.custom, header.name, header.value);
  }

  // Trimming comes before the check, so "a=1" with a trailing line break is accepted, while a line
  // break in the middle is still refused. A cookie of white space alone adds no header.
  const std::string_view cookie = trim_ascii_space(context.cookie_header);
  if (!cookie.empty()) {
    if (!is_header_value_text(cookie))
      return fail("Invalid cookie header: " + std::string(kHeaderValueParseError));
    insert(set.credentials, "Cookie", std::string(cookie));
  }

  const auto& profile = context.auth_profile;
  // Any kind other than "basic" and "bearer" adds no Authorization header and is no error.
  if (profile.kind == "basic") {
    // Base64 output is plain ASCII, so the value always passes the byte rule.
    insert(set.credentials, "Authorization",
           "Basic " + base::base64_encode(profile.username + ":" + profile.password));
  } else if (profile.kind == "bearer") {
    // Unlike the cookie, the token is not trimmed: a trailing line break makes the check below
    // fail.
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
    // Tests the untrimmed value and drops only this one; other values of the same header are still
    // joined.
    if (!is_visible_ascii_header_text(header.value)) continue;
    const std::string_view value = trim_ascii_space(header.value);
    if (value.empty()) continue;
    if (joined) {
      joined->append(", ");
      joined->append(value);
    } else {
      // Set by the first value that is kept, so an absent header and one with only blank values
      // both give none. The values " noindex ", "" and "nofollow" give "noindex, nofollow".
      joined.emplace(value);
    }
  }
  return joined;
}

CapturedHeaders capture_response_headers(std::span<const platform::HttpHeader> headers) {
  CapturedHeaders captured;
  captured.x_robots_tag = join_header_values(headers, "x-robots-tag");
  captured.last_modified = join_header_values(headers, "last-modified");
  // Kept as text: a header sent twice may give "10, 10", which parse_content_length reads as none.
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
