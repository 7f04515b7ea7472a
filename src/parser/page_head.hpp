// The head and content values of a page: title, description and headings with their counts and
// lengths, canonical and AMP URLs, robots, social values, language, viewport, body text metrics and
// the two content hashes. Each part runs only when its data layer is collected.
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::parser {

// Everything of the above except the hashes, in the parse order: title, description and headings
// (seo); canonical (seo or technical); robots (technical) and the h3..h6 counts (seo); word count
// (content); social values (social); text metrics (content); html_lang (international); viewport
// (accessibility); amp_url (resources or structured_data).
void extract_head_values(const PageContext& context, ParsedPage& page);

// content_hash and text_hash (content).
void extract_content_hashes(const PageContext& context, ParsedPage& page);

// The words of a text: maximal runs of non-white-space characters holding at least one letter or
// digit (ASCII, or a character with the Unicode Alphabetic property or a numeric category).
[[nodiscard]] std::uint64_t count_words(std::string_view text);

}  // namespace veldcrawl::parser
