#include "parser/page_urls.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"

namespace veldcrawl::parser {
namespace {

std::string_view strip_www(std::string_view host) {
  return host.starts_with("www.") ? host.substr(4) : host;
}

}  // namespace

std::optional<base::Url> canonicalize_crawl_url(const base::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url.has_host()) return std::nullopt;
  base::Url out = url;
  // A user name or password names no other page: the crawl keeps, stores and requests the URL
  // without them, so that a page linked with and without them is one page, and no request carries
  // credentials a page wrote (an HTTP client would send them as Basic authentication).
  out.clear_credentials();
  if (out.fragment()) out.set_fragment(std::nullopt);
  // A default port is never stored by the parser; this keeps the rule for values built otherwise.
  if (const auto port = out.port(); port && port == out.default_port()) out.set_port(std::nullopt);
  // RFC 3986 6.2.2.1: the case of an escape's hex digits names no other resource, and servers
  // answer "%c5%82" and "%C5%82" alike. One spelling, upper case, so that a page linked both ways
  // is one page and every comparison of addresses (frontier, rows, canonical, hreflang, link
  // targets) sees the same text on both sides. The escaped bytes stay the parser's.
  out.uppercase_percent_escapes();
  return out;
}

base::Url document_base_url(const base::Url& page_url, std::optional<std::string_view> base_href) {
  if (!base_href) return page_url;
  auto parsed = base::Url::parse(*base_href, &page_url);
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https")) return page_url;
  return std::move(*parsed);
}

std::optional<base::Url> resolve_page_url(const base::Url& base_url, std::string_view value) {
  const std::string_view v = base::trim_white_space(value);
  if (v.empty() || v.front() == '#') return std::nullopt;
  if (v.starts_with("mailto:") || v.starts_with("tel:") || v.starts_with("javascript:")) return std::nullopt;
  auto resolved = base::Url::parse(v, &base_url);
  if (!resolved.ok()) return std::nullopt;
  return canonicalize_crawl_url(*resolved);
}

std::optional<std::string> url_host_str(const base::Url& url) {
  if (!url.has_host()) return std::nullopt;
  return base::to_lower_full(url.host());
}

bool is_host_in_crawl_scope(std::string_view host, std::string_view start_host, CrawlScope scope) {
  switch (scope) {
    case CrawlScope::exact_host:
      return host == start_host;
    case CrawlScope::host_with_www:
      return strip_www(host) == strip_www(start_host);
    case CrawlScope::include_subdomains: {
      const std::string_view bare_start = strip_www(start_host);
      if (strip_www(host) == bare_start) return true;
      return host.size() > bare_start.size() && host.ends_with(bare_start) &&
             host[host.size() - bare_start.size() - 1] == '.';
    }
  }
  return false;
}

bool is_in_crawl_scope(const base::Url& url, std::string_view start_host, CrawlScope scope) {
  if (!url.has_host()) return false;
  const std::string_view host = url.host();
  // Special-scheme hosts come out of the parser in lower-case ASCII; only others need mapping.
  const bool plain = std::none_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return is_host_in_crawl_scope(host, start_host, scope);
  return is_host_in_crawl_scope(base::to_lower_full(host), start_host, scope);
}

}  // namespace veldcrawl::parser
