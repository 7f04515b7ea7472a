#include "crawler/parser/parse_page.hpp"

#include <algorithm>
#include <optional>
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

// The page parsed into one flat document, piece by piece: each piece holds at most
// `max_parsed_items` items, so no parser tree grows past them; the first is parsed as the
// document (head and all), the later ones, cut at tag boundaries, as fragments in the body's
// context appended to it. nullopt when `stop` was requested between two pieces. `tags` receives
// the tag scan of the whole page, offsets from its start.
// Start tags the tree builder takes into the head; any other opens the body.
bool is_head_start_tag(std::string_view name) {
  static constexpr std::string_view kHead[] = {"html",     "head",  "base",   "basefont", "bgsound",  "link",
                                               "meta",     "title", "style",  "script",   "noscript", "noframes",
                                               "template"};
  return std::find(std::begin(kHead), std::end(kHead), name) != std::end(kHead);
}

// The first piece holds the head whole, so that the head's elements are read as the document's
// head and not as body content: when the bound cuts the page before the body begins, the piece
// is taken on to just after the body's start tag, or to just before the first start tag that
// opens the body by itself. A head of more than twice the bound's items is cut at the bound.
void take_the_head(std::string_view lowered, std::uint64_t max_parsed_items, BoundedTagScan& scan) {
  const auto opens_body = [](const HtmlTagOffset& tag) { return !tag.closing && !is_head_start_tag(tag.name); };
  const auto is_body_tag = [](const HtmlTagOffset& tag) { return !tag.closing && tag.name == "body"; };
  if (std::any_of(scan.tags.begin(), scan.tags.end(), opens_body)) return;
  // Twice the bound, or a few thousand items for the small bounds of tests.
  const std::uint64_t most = std::max<std::uint64_t>(max_parsed_items * 2, 4096);
  for (std::uint64_t bound = max_parsed_items * 2; bound <= most; bound *= 2) {
    BoundedTagScan wider = scan_lowered_html_tags_bounded(lowered, bound);
    const auto found = std::find_if(wider.tags.begin(), wider.tags.end(), opens_body);
    if (found == wider.tags.end()) {
      if (!wider.cut) return;  // no body at all: the bound's cut stands
      continue;
    }
    const std::size_t cut = is_body_tag(*found) ? static_cast<std::size_t>(found->end)
                                                : static_cast<std::size_t>(found->start);
    wider.tags.erase(is_body_tag(*found) ? found + 1 : found, wider.tags.end());
    wider.start_tags = static_cast<std::uint64_t>(
        std::count_if(wider.tags.begin(), wider.tags.end(), [](const HtmlTagOffset& tag) { return !tag.closing; }));
    if (cut < lowered.size()) {
      wider.cut = cut;
    } else {
      wider.cut.reset();
    }
    scan = std::move(wider);
    return;
  }
}

std::optional<HtmlDocument> parse_in_pieces(std::string_view html, std::string_view lowered,
                                            std::uint64_t max_parsed_items, ParseSteps* steps,
                                            const std::stop_token& stop, std::vector<HtmlTagOffset>& tags) {
  std::optional<HtmlDocument> document;
  std::size_t at = 0;
  do {
    if (stop.stop_requested()) return std::nullopt;
    BoundedTagScan scan = scan_lowered_html_tags_bounded(lowered.substr(at), max_parsed_items);
    if (at == 0 && scan.cut) take_the_head(lowered, max_parsed_items, scan);
    const std::size_t end = scan.cut ? at + *scan.cut : html.size();
    const std::string_view piece = html.substr(at, end - at);
    if (!document) {
      if (!scan.cut) {
        // Within the bound, as nearly every page: one parse of the text as it is.
        document = HtmlDocument::parse(piece, scan.tags, steps);
        tags = std::move(scan.tags);
        return document;
      }
      // The parser's tree of each piece is freed as soon as it is flattened.
      document = HtmlDocument::parse(piece, scan.tags, steps, /*copy_texts=*/true);
    } else {
      document->append_fragment(HtmlDocument::parse_fragment(piece, scan.tags, steps, /*copy_texts=*/true), at);
    }
    for (HtmlTagOffset& tag : scan.tags) {
      tag.start += at;
      tag.end += at;
    }
    if (tags.empty()) {
      tags = std::move(scan.tags);
    } else {
      tags.insert(tags.end(), std::make_move_iterator(scan.tags.begin()), std::make_move_iterator(scan.tags.end()));
    }
    at = end;
  } while (at < html.size());
  return document;
}

}  // namespace

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, ParseSteps* steps, std::stop_token stop) {
  return parse_page(page_url, start_host, scope, layers, html, kMaxParsedItems, steps, std::move(stop));
}

ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                      const DataLayers& layers, std::string_view html, std::uint64_t max_parsed_items,
                      ParseSteps* steps, std::stop_token stop) {
  max_parsed_items = std::max<std::uint64_t>(max_parsed_items, 1);
  ParsedPage page;
  if (stop.stop_requested()) return page;
  // The tag scan bounds each piece of the parse, by items and by depth, and then serves the source
  // lines of the steps.
  const std::string lowered = ascii_lower(html);
  std::vector<HtmlTagOffset> tags;
  const std::optional<HtmlDocument> document = parse_in_pieces(html, lowered, max_parsed_items, steps, stop, tags);
  if (!document) return page;
  page.dropped.attributes = document->dropped_attributes();
  const PageContext context(*document, html, page_url, start_host, scope, layers, lowered, std::move(tags));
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
  page.resources = extract_resources(context, page);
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

}  // namespace veldcrawl::crawler::parser
