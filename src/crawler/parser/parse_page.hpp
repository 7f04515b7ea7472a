// One fetched HTML page turned into its ParsedPage.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "base/url.hpp"
#include "crawler/parser/html_document.hpp"
#include "crawler/parser/parsed_page.hpp"
#include "crawler/url_policy.hpp"

namespace veldcrawl::crawler::parser {

// Parses `html` once and runs every extraction step its data layers ask for. Pure; cannot fail.
// `page_url` is the base of every relative reference; `start_host` and `scope` classify links.
// `steps`, when given, counts the work of the parse (see ParseSteps). `stop` asks a parse whose
// result nobody waits for any more (its crawl was cancelled or paused) to end early; the record
// it then gives is incomplete and is thrown away.
[[nodiscard]] ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                    const DataLayers& layers, std::string_view html, ParseSteps* steps = nullptr,
                                    std::stop_token stop = {});
// The same with another bound than kMaxParsedItems on the markup items the document tree is
// built for; the entries of the page's lists past it are counted in `ParsedPage::dropped`.
[[nodiscard]] ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                    const DataLayers& layers, std::string_view html, std::uint64_t max_parsed_items,
                                    ParseSteps* steps = nullptr, std::stop_token stop = {});

}  // namespace veldcrawl::crawler::parser
