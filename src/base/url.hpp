// URL parsing and serialisation by the WHATWG URL Standard (the basic URL parser, the host parser
// with IDNA "domain to ASCII", IPv4 and IPv6 addresses, opaque hosts and paths, relative
// resolution), plus the application/x-www-form-urlencoded parser and serializer.
//
// A Url keeps its serialization (the href) and the offsets of its components inside it, so every
// accessor is a view into one string and copying a Url is one string copy. The views stay valid
// until the Url is changed or destroyed.
//
// Input is UTF-8. Bytes of an ill-formed sequence outside the host are percent-encoded as they
// are (the standard works on scalar values and would first replace them by U+FFFD); in a domain
// they make the host invalid.
//
// Failures are short lower-case texts that other parts of the system show and compare:
// "relative URL without a base", "relative URL with a cannot-be-a-base base", "empty host",
// "invalid port number", "invalid domain character", "invalid IPv4 address",
// "invalid IPv6 address", "invalid international domain name",
// "URLs more than 4 GB are not supported".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace veldcrawl::base {

class Url {
 public:
  // Parses `input` (a URL string, possibly relative) against `base`. Leading and trailing C0
  // controls and spaces are dropped and tabs and newlines removed, as the standard does.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `base` first (without a base of its own); its failure is the error.
  static Result<Url> parse(std::string_view input, std::string_view base);
  // `parse(text, nullptr)` means no base (and is not read as an empty base text).
  static Result<Url> parse(std::string_view input, std::nullptr_t) {
    return parse(input, static_cast<const Url*>(nullptr));
  }

  // The serialization ("href").
  [[nodiscard]] const std::string& href() const { return href_; }
  // The scheme in lower case, without ':'.
  [[nodiscard]] std::string_view scheme() const { return view(0, scheme_end_); }
  [[nodiscard]] std::string_view username() const;
  [[nodiscard]] std::string_view password() const;
  // True when the URL carries a user name or a password (which its serialization keeps).
  [[nodiscard]] bool has_credentials() const { return !username().empty() || !password().empty(); }
  // True when the URL has a host, which may be the empty host ("file:///x", "foo:///x").
  [[nodiscard]] bool has_host() const { return has_host_; }
  // The serialized host: a lower-case ASCII domain, dotted IPv4, bracketed IPv6 or an opaque
  // host; "" when there is none.
  [[nodiscard]] std::string_view host() const { return view(host_begin_, host_end_); }
  // The port; null when absent or equal to the scheme's default port.
  [[nodiscard]] std::optional<std::uint16_t> port() const;
  // The serialized path: "/a/b" for a list of segments, the text itself for an opaque path.
  [[nodiscard]] std::string_view pathname() const { return view(path_begin_, path_end()); }
  // True for a URL such as "mailto:x" or "data:..." whose path is one opaque text.
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_; }
  // The path segments as serialized (percent-encoded); empty for opaque paths.
  [[nodiscard]] std::vector<std::string_view> path_segments() const;
  // The query without '?'; null when there is none ("x?" has the empty query).
  [[nodiscard]] std::optional<std::string_view> query() const;
  // The fragment without '#'; null when there is none.
  [[nodiscard]] std::optional<std::string_view> fragment() const;
  // True for ftp, file, http, https, ws and wss.
  [[nodiscard]] bool is_special() const { return scheme_kind_ != 0; }
  // The default port of the scheme (80 for http and ws, 443 for https and wss, 21 for ftp).
  [[nodiscard]] std::optional<std::uint16_t> default_port() const;

  // Sets or removes the fragment; `fragment` is given without '#' and is percent-encoded with
  // the fragment percent-encode set (existing escapes are kept; tabs and newlines are dropped).
  void set_fragment(std::optional<std::string_view> fragment);
  // Sets or removes the query; `query` is given without '?'. Already-encoded text is kept as is;
  // only bytes the (special-)query percent-encode set covers are encoded, '#' among them.
  void set_query(std::optional<std::string_view> query);
  // Sets or removes the port; the scheme's default port is stored as no port. A URL that cannot
  // have a port (no host, the empty host, or the file scheme) is left unchanged.
  void set_port(std::optional<std::uint16_t> port);

  // Removes the user name and password with their "@", so that the URL names the same resource
  // without user information. A URL without them is left unchanged.
  void clear_credentials();

  // Writes the hex digits of every percent-escape of the path, the query and the fragment in
  // upper case, as RFC 3986 6.2.2.1 normalises them: "%c5%82" and "%C5%82" name one resource. Which
  // bytes are escaped stays as it is, and no other byte changes (a "%" that starts no escape
  // neither); the serialization keeps its length, so every component keeps its place.
  void uppercase_percent_escapes();

  // "host" or "host:port", the port only when present (non-default).
  [[nodiscard]] std::string origin_host_port() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  [[nodiscard]] std::string_view view(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  [[nodiscard]] std::uint32_t path_end() const {
    if (query_begin_ != kNone) return query_begin_;
    if (fragment_begin_ != kNone) return fragment_begin_;
    return static_cast<std::uint32_t>(href_.size());
  }
  [[nodiscard]] std::uint32_t query_end() const {
    return fragment_begin_ != kNone ? fragment_begin_ : static_cast<std::uint32_t>(href_.size());
  }

  // Layout of href_: scheme ":" ["//" [username [":" password] "@"] host [":" port]]
  // ["/." when a hostless path starts with "//"] path ["?" query] ["#" fragment].
  std::string href_;
  std::uint32_t scheme_end_ = 0;    // the ':' after the scheme
  std::uint32_t username_end_ = 0;  // == host_begin_ without userinfo; else ':' or '@'
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_begin_ = 0;
  std::uint32_t query_begin_ = kNone;     // the '?'
  std::uint32_t fragment_begin_ = kNone;  // the '#'
  std::uint32_t port_ = kNone;            // kNone when absent or default
  std::uint8_t scheme_kind_ = 0;          // 0 = not special; see url.cpp
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// Parses application/x-www-form-urlencoded text: pieces split at '&' (empty pieces skipped),
// name and value split at the first '=', '+' read as a space, percent-decoded, then decoded as
// UTF-8 with U+FFFD for ill-formed sequences.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Writes name=value pairs joined by '&'; ASCII letters, digits and "*-._" stand for themselves,
// a space becomes '+', every other byte becomes "%XX" with upper-case hex digits.
[[nodiscard]] std::string serialize_form_urlencoded(
    std::span<const std::pair<std::string, std::string>> pairs);

// Percent-decodes bytes: "%" followed by two hex digits becomes that byte; any other "%" stays.
[[nodiscard]] std::string percent_decode(std::string_view text);

// `text` with the hex digits of the escapes of every line that is an http or https URL in upper
// case, as Url::uppercase_percent_escapes writes them: from the path on, only a..f after a "%"
// that starts an escape, so the line of a URL serialized in another case of its escapes comes out
// as the crawl now spells it. Lines that are no such URL (an hreflang code, a mailto: address, a
// relative reference) and the scheme, user information and host stay as they are; applying it
// again changes nothing. For addresses kept from before the crawl wrote one spelling.
[[nodiscard]] std::string uppercase_web_url_escapes(std::string_view text);

}  // namespace veldcrawl::base
