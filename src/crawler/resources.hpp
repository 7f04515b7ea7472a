// Classification of URLs and responses: page or resource, and which kind of resource (by the
// path's extension or by the response's Content-Type); the inventory's type names and scopes.
// The kinds and the reference record that page references become are the page parser's
// (parser/page_resources), named here too.
#pragma once

#include <optional>
#include <string_view>

#include "base/url.hpp"
#include "crawler/url_policy.hpp"
#include "parser/page_resources.hpp"

namespace veldcrawl::crawler {

using parser::classify_parsed_resource;
using parser::classify_url_extension;
using parser::join_page_url;
using parser::kKindCss;
using parser::kKindDocument;
using parser::kKindFont;
using parser::kKindImage;
using parser::kKindJs;
using parser::kKindOther;
using parser::ParsedResource;
using parser::ResourceKind;

// The kind of a fetched response: every present non-HTML content type gives a kind; an HTML
// type or no type falls back to the URL's path.
[[nodiscard]] std::optional<ResourceKind> classify_content_type(const base::Url& url,
                                                                std::optional<std::string_view> content_type);

// True when the content type is absent or its lower-cased text contains "text/html" or
// "application/xhtml".
[[nodiscard]] bool is_html_content_type(std::optional<std::string_view> content_type);

// The inventory type name of a kind: "js" gives "javascript"; "css", "image" and "document"
// stay; every other text ("font" and "other" included) gives "other".
[[nodiscard]] std::string_view resource_type_name(std::string_view kind);

// "internal" when `url_text` parses as an absolute URL inside the crawl scope, else "external".
[[nodiscard]] std::string_view classify_url_scope(std::string_view url_text, std::string_view start_host,
                                                  CrawlScope scope);

}  // namespace veldcrawl::crawler
