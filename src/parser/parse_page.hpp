// One fetched HTML page turned into its ParsedPage.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/url.hpp"
#include "parser/html_document.hpp"
#include "parser/page_urls.hpp"
#include "parser/parsed_page.hpp"
#include "platform/encoding_detection.hpp"

namespace veldcrawl::parser {

// Parses `html` and runs every extraction step its data layers ask for. Pure; cannot fail.
// `page_url` is the base of every relative reference; `start_host` and `scope` classify links.
// `steps`, when given, counts the work of the parse (see ParseSteps). A page of more than
// kMaxParsedItems markup items is parsed in pieces of at most that many, so that the HTML5 parser's
// tree stays bounded whatever the page; every value of the record still comes from the whole page.
// `stop` is checked between the pieces and between the steps: a parse whose stop is requested
// returns at the next check with an incomplete record, which the caller discards.
[[nodiscard]] ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                    const DataLayers& layers, std::string_view html, ParseSteps* steps = nullptr,
                                    std::stop_token stop = {});
// A parse of text whose encoding is still tentative (nothing declared it before the parse):
// `in_use` is the encoding the text was decoded from, `detection` and `hints` what it was
// detected with (null when it was not detected). parse_page weighs it again once the document is
// built (weigh_tentative_encoding, page_body.hpp): `named` is the encoding that the first meta
// element the parser meets names, and `change` the encoding to read the bytes in instead (that
// one, or the detection's answer with the document's language); with a change it returns right
// after building the document, with an empty record: the text is to be decoded again in that
// encoding and parsed once more.
struct TentativeEncoding {
  std::string_view in_use = "UTF-8";
  const platform::UndeclaredEncoding* detection = nullptr;
  platform::EncodingHints hints{};
  std::optional<std::string_view> named{};
  std::optional<std::string_view> change{};
};

// The same with another bound than kMaxParsedItems on the markup items of one piece.
[[nodiscard]] ParsedPage parse_page(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                    const DataLayers& layers, std::string_view html, std::uint64_t max_parsed_items,
                                    ParseSteps* steps = nullptr, std::stop_token stop = {},
                                    TentativeEncoding* tentative = nullptr);

}  // namespace veldcrawl::parser
