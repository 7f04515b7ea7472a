#include "crawler/parser/parse_page.hpp"

#include "crawler/parser/dom_items.hpp"
#include "crawler/parser/html_document.hpp"
#include "crawler/parser/links.hpp"
#include "crawler/parser/page_context.hpp"
#include "crawler/parser/page_elements.hpp"
#include "crawler/parser/page_head.hpp"
#include "crawler/parser/structured_data.hpp"
#include "crawler/text_utils.hpp"

namespace veldcrawl::crawler::parser {

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, ParseSteps* steps) {
  // The tag scan serves the depth bound of the parse and then the source lines of the steps.
  std::string lowered = ascii_lower(html);
  std::vector<HtmlTagOffset> tags = scan_lowered_html_tag_offsets(lowered);
  const HtmlDocument document = HtmlDocument::parse(html, tags, steps);
  const PageContext context(document, html, page_url, start_host, scope, layers, std::move(lowered), std::move(tags));
  ParsedPage page;
  // Head and heading values, canonical, robots, word count, social values, text metrics, language,
  // viewport and AMP URL.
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
  return page;
}

}  // namespace veldcrawl::crawler::parser
