// The page as a set of elements: accessibility counts, the resource list with source lines, the
// render-need decision, and the source lines of the DOM items.
#pragma once

#include <vector>

#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"
#include "parser/page_resources.hpp"

namespace veldcrawl::parser {

// form_missing_label_count, empty_button_count and empty_link_count (layer "accessibility").
void count_accessibility(const PageContext& context, ParsedPage& page);

// The resources of the page with their source lines (layer "resources"; empty otherwise). Reads
// og_image and twitter_image of `page`. Each group of the list is bounded (kMaxPageResources):
// the references it did not keep are counted in `dropped`.
[[nodiscard]] std::vector<ParsedResource> extract_resources(const PageContext& context, const ParsedPage& page,
                                                            DroppedEntries* dropped = nullptr);

// render_required and render_reason (layer "technical"). Reads title, h1 and meta_description.
void decide_render_need(const PageContext& context, ParsedPage& page);

// Gives every DOM item the line of its start tag, in one forward pass over the tags.
void place_dom_items(const PageContext& context, std::vector<DomItem>& items);

}  // namespace veldcrawl::parser
