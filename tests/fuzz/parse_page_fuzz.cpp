// Fuzz target for the page parser.
//
// Whatever the bytes, parsing must not crash, leak, overflow or recurse itself to death; with no
// data layer collected the record holds nothing but its links; with every layer it is deterministic, DOM items come
// in ascending DOM order, every source line lies inside the text, and a resource placed on a line
// is the first occurrence of its URL there; parsed in pieces of a few items, DOM items still come
// in ascending DOM order and every source line lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.hpp"
#include "parser/parse_page.hpp"
#include "parser/source_lines.hpp"

namespace parser = veldcrawl::parser;
using veldcrawl::parser::CrawlScope;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_empty(const parser::ParsedPage& page) {
  check(!page.title && page.title_count == 0 && !page.meta_description && !page.h1 && !page.canonical);
  check(page.word_count == 0 && page.text_length == 0 && page.html_length == 0 && !page.content_hash);
  check(page.jsonld_count == 0 && page.form_missing_label_count == 0 && page.empty_link_count == 0);
  check(!page.render_required && !page.render_reason);
  // Links are the one list every crawl needs, so they are built whatever the layers.
  check(page.resources.empty() && page.dom_items.empty() && page.images.empty() && page.hreflang_links.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  static const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/dir/page?q=1");

  const parser::ParsedPage bare =
      parser::parse_page(page_url, "site.example", CrawlScope::host_with_www, parser::DataLayers::none(), html);
  check_empty(bare);

  const parser::ParsedPage page =
      parser::parse_page(page_url, "site.example", CrawlScope::host_with_www, parser::DataLayers::all(), html);
  const auto starts = parser::line_start_offsets(html);
  const std::uint64_t lines = starts.size();

  check(page.render_required == page.render_reason.has_value());
  for (std::size_t i = 0; i < page.dom_items.size(); ++i) {
    const auto& item = page.dom_items[i];
    check(item.source_line <= lines);
    check(!item.item_type.empty());
    if (i > 0) check(page.dom_items[i - 1].dom_order < item.dom_order);
  }
  for (const auto& link : page.links) check(link.source_line <= lines);
  for (const auto& resource : page.resources) {
    check(resource.source_line <= lines);
    const auto at = html.find(resource.resource_url);
    if (at != std::string_view::npos) {
      check(resource.source_line == parser::line_of_offset(starts, at));
    } else if (!resource.normalized_resource_url) {
      check(resource.source_line == 0);
    }
  }

  // Parsed in pieces of a few items each, as a page past the bound of one tree is: the same
  // invariants hold of the one document the pieces make.
  const parser::ParsedPage pieces = parser::parse_page(page_url, "site.example", CrawlScope::host_with_www,
                                                       parser::DataLayers::all(), html, std::uint64_t{16});
  check(pieces.html_length == page.html_length && pieces.content_hash == page.content_hash);
  for (std::size_t i = 0; i < pieces.dom_items.size(); ++i) {
    check(pieces.dom_items[i].source_line <= lines);
    if (i > 0) check(pieces.dom_items[i - 1].dom_order < pieces.dom_items[i].dom_order);
  }
  for (const auto& link : pieces.links) check(link.source_line <= lines);

  const parser::ParsedPage again =
      parser::parse_page(page_url, "site.example", CrawlScope::host_with_www, parser::DataLayers::all(), html);
  check(bare.links == page.links);
  check(again.resources == page.resources);
  check(again.dom_items == page.dom_items);
  check(again.links == page.links);
  check(again.images == page.images);
  check(again.hreflang_links == page.hreflang_links);
  check(again.title == page.title && again.text_hash == page.text_hash && again.render_reason == page.render_reason);
  return 0;
}
