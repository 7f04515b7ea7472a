// The individual elements of a page that the URL details show: title, headings, SEO, social and
// viewport meta tags, canonical, alternate and AMP links, links, images and JSON-LD blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::parser {

// An item, or nothing when the primary value is empty after trimming; empty secondary and meta
// values become absent. `source_line` is 0.
[[nodiscard]] std::optional<DomItem> make_dom_item(std::string item_type, std::string label, std::string primary_value,
                                                   std::optional<std::string> secondary_value,
                                                   std::optional<std::string> meta_value, std::uint64_t dom_order);

// One walk over the document in pre-order; items carry their element's dom order and line 0.
// At most kMaxPageDomItems items are kept; the rest are counted in `dropped` when given.
[[nodiscard]] std::vector<DomItem> extract_dom_items(const PageContext& context, DroppedEntries* dropped = nullptr);

}  // namespace veldcrawl::parser
