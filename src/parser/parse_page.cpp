#include "parser/parse_page.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "parser/dom_items.hpp"
#include "parser/html_document.hpp"
#include "parser/links.hpp"
#include "parser/page_body.hpp"
#include "parser/page_context.hpp"
#include "parser/page_elements.hpp"
#include "parser/page_head.hpp"
#include "parser/structured_data.hpp"

namespace veldcrawl::parser {

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, ParseSteps* steps, std::stop_token stop) {
  return parse_page(page_url, start_host, scope, layers, html, kMaxParsedItems, steps, std::move(stop));
}

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, std::uint64_t max_parsed_items,
                      ParseSteps* steps, std::stop_token stop, TentativeEncoding* tentative) {
  ParsedPage page;
  if (stop.stop_requested()) return page;
  // The reader bounds each piece of the parse, by items, depth and attributes, and records the
  // start tags whose source lines the steps look up.
  HtmlReadLimits limits;
  limits.max_items = std::max<std::uint64_t>(max_parsed_items, 1);
  HtmlReader reader(html, limits);
  reader.record_tags(kSourceTagNames);
  const std::optional<HtmlDocument> document = HtmlDocument::parse(reader, steps, stop);
  if (!document) return page;
  if (tentative) {
    weigh_tentative_encoding(*document, *tentative);
    if (tentative->change) return page;
  }
  page.dropped.attributes = document->dropped_attributes();
  const PageContext context(*document, html, page_url, start_host, scope, layers, std::move(reader.tags()));
  // Each step is one pass over the document; a stop requested between two ends the parse there.
  const auto stopped = [&] { return stop.stop_requested(); };
  // Head and heading values, canonical, robots, word count, social values, text metrics,
  // language, viewport and AMP URL.
  extract_head_values(context, page);
  if (stopped()) return page;
  summarize_structured_data(context, page);
  count_accessibility(context, page);
  if (stopped()) return page;
  // The resources read og_image and twitter_image; the render need reads title, h1 and description.
  page.resources = extract_resources(context, page, &page.dropped);
  decide_render_need(context, page);
  if (stopped()) return page;
  page.dom_items = extract_dom_items(context, &page.dropped);
  place_dom_items(context, page.dom_items);
  if (stopped()) return page;
  page.links = extract_links(context, &page.dropped);
  extract_content_hashes(context, page);
  if (stopped()) return page;
  page.images = extract_images(context, &page.dropped);
  page.hreflang_links = extract_hreflang_links(context, &page.dropped);
  return page;
}

}  // namespace veldcrawl::parser
