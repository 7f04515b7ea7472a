#include "crawler/parser/parse_page.hpp"

#include <algorithm>
#include <utility>

#include "crawler/parser/dom_items.hpp"
#include "crawler/parser/html_document.hpp"
#include "crawler/parser/links.hpp"
#include "crawler/parser/page_context.hpp"
#include "crawler/parser/page_elements.hpp"
#include "crawler/parser/page_head.hpp"
#include "crawler/parser/structured_data.hpp"
#include "crawler/text_utils.hpp"

namespace veldcrawl::crawler::parser {
namespace {

// Counts the entries of the page's lists in its text from `from` on, the part past the parse
// bound: a piece of at most `piece_items` items at a time, each parsed as a fragment and freed
// before the next.
void count_past_bound(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, std::string_view lowered, std::size_t from,
                      std::uint64_t piece_items, ParsedPage& page, ParseSteps* steps) {
  std::size_t at = from;
  while (at < html.size()) {
    BoundedTagScan scan = scan_lowered_html_tags_bounded(lowered.substr(at), piece_items);
    const std::size_t end = scan.cut ? at + *scan.cut : html.size();
    page.dropped.elements += scan.start_tags;
    const std::string_view piece = html.substr(at, end - at);
    const HtmlDocument document = HtmlDocument::parse_fragment(piece, scan.tags, steps);
    PageContext context(document, piece, page_url, start_host, scope, layers, lowered.substr(at, end - at),
                        std::move(scan.tags));
    context.count_only();
    (void)extract_dom_items(context, &page.dropped);
    (void)extract_links(context, &page.dropped);
    (void)extract_images(context, &page.dropped);
    (void)extract_hreflang_links(context, &page.dropped);
    at = end;
  }
}

}  // namespace

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, ParseSteps* steps, std::stop_token stop) {
  return parse_page(page_url, start_host, scope, layers, html, kMaxParsedItems, steps, std::move(stop));
}

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, std::uint64_t max_parsed_items,
                      ParseSteps* steps, [[maybe_unused]] std::stop_token stop) {
  max_parsed_items = std::max<std::uint64_t>(max_parsed_items, 1);
  // The tag scan bounds the parse, by items and by depth, and then serves the source lines of the
  // steps.
  const std::string lowered = ascii_lower(html);
  BoundedTagScan scan = scan_lowered_html_tags_bounded(lowered, max_parsed_items);
  const std::optional<std::size_t> cut = scan.cut;
  ParsedPage page;
  {
    const HtmlDocument document = HtmlDocument::parse(html.substr(0, cut.value_or(html.size())), scan.tags, steps);
    const PageContext context(document, html, page_url, start_host, scope, layers, lowered, std::move(scan.tags));
    // Head and heading values, canonical, robots, word count, social values, text metrics,
    // language, viewport and AMP URL.
    extract_head_values(context, page);
    summarize_structured_data(context, page);
    count_accessibility(context, page);
    // The resources read og_image and twitter_image; the render need reads title, h1 and description.
    page.resources = extract_resources(context, page);
    decide_render_need(context, page);
    page.dom_items = extract_dom_items(context, &page.dropped);
    place_dom_items(context, page.dom_items);
    page.links = extract_links(context, &page.dropped);
    extract_content_hashes(context, page);
    page.images = extract_images(context, &page.dropped);
    page.hreflang_links = extract_hreflang_links(context, &page.dropped);
  }
  // The tree of the elements before the bound is freed by now.
  if (cut) {
    count_past_bound(page_url, start_host, scope, layers, html, lowered, *cut, std::max<std::uint64_t>(max_parsed_items / 4, 1),
                     page, steps);
  }
  return page;
}

}  // namespace veldcrawl::crawler::parser
