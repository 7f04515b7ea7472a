// The outgoing links of a page and the images it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {

// One `a` element of the page at `page_url` as a link, its href resolved against `base_url` (the
// document base URL), or nothing for an href that starts with "javascript:" or, while the base URL
// is the page itself (fragments aside), one that is empty or starts with "#" (followable_reference).
// `source_line` is 0.
[[nodiscard]] std::optional<ParsedLink> extract_page_link(const HtmlDocument& document, std::uint32_t element,
                                                          const base::Url& page_url,
                                                          const base::Url& base_url,
                                                          std::string_view start_host, CrawlScope scope);

// The region that holds an element: its nearest nav, main, header, footer or article ancestor
// ("main" for article), or "unknown".
[[nodiscard]] std::string_view link_placement(const HtmlDocument& document, std::uint32_t element);

// The href values (zero or one) of a plain start tag's text, read as the HTML tokenizer reads its
// attributes; nullopt when the text is not one complete tag of printable ASCII without character
// references, which only a fragment parse reads right.
[[nodiscard]] std::optional<std::vector<std::string>> plain_tag_hrefs(std::string_view tag_text);

// Every "a[href]" link in creation order, with its source line (always built, whatever the layers):
// the first kMaxPageLinks of them; the rest are counted in `dropped` when given.
[[nodiscard]] std::vector<ParsedLink> extract_links(const PageContext& context, DroppedEntries* dropped = nullptr);

// One image element, or nothing without a source attribute.
[[nodiscard]] std::optional<ParsedImage> extract_page_image(const HtmlDocument& document, std::uint32_t element,
                                                            const base::Url& base_url);

// The resolved source of an image: the serialised absolute URL when the value resolves against the
// document base URL (any scheme, fragment kept, user name and password dropped as the crawl drops them from
// every URL it keeps, and for http and https the hex digits of its escapes in upper case, as the crawl
// writes them), else the value as written.
[[nodiscard]] std::string resolve_image_src(const base::Url& base_url, std::string_view value);

// The page's images (layer "images"; empty otherwise), in creation order: the first
// kMaxPageImages; the rest are counted in `dropped` when given.
[[nodiscard]] std::vector<ParsedImage> extract_images(const PageContext& context, DroppedEntries* dropped = nullptr);

}  // namespace veldcrawl::parser
