// How a page's references become the URLs a crawl keeps, and which of them lie in its scope: the
// pieces of the crawler's URL policy that the page parser needs as well (the crawler's
// `url_policy` builds on them and names them too).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace veldcrawl::parser {

enum class CrawlScope { exact_host, host_with_www, include_subdomains };

// The URL as the crawl keeps it: http or https with a host only, without user name and password,
// without fragment and without an explicit default port, the hex digits of its escapes in upper
// case (RFC 3986 6.2.2.1); none when the URL is not crawlable.
[[nodiscard]] std::optional<base::Url> canonicalize_crawl_url(const base::Url& url);

// The document base URL of a page (HTML 2.4.1): the href of its first base element that has one
// (`base_href`), parsed against the page URL, when that gives an http or https URL; the page URL
// otherwise (no base element, an href that does not parse, a base of another scheme such as data:
// or javascript:, against which no reference of the page could be crawled).
[[nodiscard]] base::Url document_base_url(const base::Url& page_url, std::optional<std::string_view> base_href);

// A page attribute value (canonical, alternate, AMP or resource reference) resolved against the
// document base URL (`document_base_url`, the page URL for most pages) in crawl form: none for an empty value, one starting with "#", "mailto:", "tel:" or
// "javascript:" (lower case only), one that does not resolve, or one that is not crawlable.
[[nodiscard]] std::optional<base::Url> resolve_page_url(const base::Url& base_url, std::string_view value);

// The URL's host in lower case (full Unicode lower-casing); none when it has no host.
[[nodiscard]] std::optional<std::string> url_host_str(const base::Url& url);

// True when the URL's host lies in `scope` around `start_host` (lower case). Ports and schemes
// play no part.
[[nodiscard]] bool is_in_crawl_scope(const base::Url& url, std::string_view start_host, CrawlScope scope);

// The same test for a host text that is already lower-cased.
[[nodiscard]] bool is_host_in_crawl_scope(std::string_view host, std::string_view start_host,
                                          CrawlScope scope);

}  // namespace veldcrawl::parser
