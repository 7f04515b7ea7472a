// One fetched HTML page turned into its ParsedPage.
#pragma once

#include <string_view>

#include "base/url.hpp"
#include "crawler/parser/html_document.hpp"
#include "crawler/parser/parsed_page.hpp"
#include "crawler/url_policy.hpp"

namespace veldcrawl::crawler::parser {

// Parses `html` once and runs every extraction step its data layers ask for. Pure; cannot fail.
// `page_url` is the base of every relative reference; `start_host` and `scope` classify links.
// `steps`, when given, counts the work of the parse (see ParseSteps).
[[nodiscard]] ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                    const DataLayers& layers, std::string_view html, ParseSteps* steps = nullptr);

}  // namespace veldcrawl::crawler::parser
