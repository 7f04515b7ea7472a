// A fetched page's bytes read as a browser reads them: decoded (platform::decode_html_body, which
// detects the encoding of bytes that declare none) and, when nothing declared their encoding
// before the parse, decoded and parsed once more in the encoding of a meta element that the parser
// meets later (the HTML standard's "change the encoding while parsing").
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/url.hpp"
#include "parser/html_document.hpp"
#include "parser/page_urls.hpp"
#include "parser/parsed_page.hpp"
#include "platform/charset.hpp"

namespace veldcrawl::parser {

// The encoding that the first meta element of `document` to name one, in the order the parser met
// them (platform::meta_element_encoding), names; absent when none names one (a later one is not
// looked at: the first decides).
[[nodiscard]] std::optional<std::string_view> first_meta_encoding(const HtmlDocument& document);

// The encoding a page whose bytes declare none (no byte-order mark, header charset or meta element
// of the first 1024 bytes) is read in, and what decided it, as parse_page_body reads it: the
// encoding detected from the bytes (platform::detect_undeclared_encoding: UTF-8, source none, for
// UTF-8 bytes), changed by the first meta element that the parser meets in the text so decoded
// when it names another (source late_meta). For the views of a page's bytes that show its text
// without parsing it (the page-source view).
[[nodiscard]] platform::HtmlEncoding undeclared_page_encoding(std::string_view bytes);

struct DecodedPage {
  ParsedPage page{};
  // What the page's text was decoded from, and what decided it.
  std::string_view encoding = "UTF-8";
  platform::EncodingSource source = platform::EncodingSource::none;
};

// parse_page of the text of `bytes`: a byte-order mark, the charset of `content_type` or a meta
// element of the first 1024 bytes decides the encoding; without one the bytes are read in the
// encoding detected from them (UTF-8 when they are UTF-8), and when the first meta element the
// parser meets names another encoding the bytes are decoded in that one and parsed again, once
// (source late_meta). A page that needs no second reading is parsed once.
[[nodiscard]] DecodedPage parse_page_body(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                                          const DataLayers& layers, std::string_view bytes,
                                          std::optional<std::string_view> content_type,
                                          std::uint64_t max_parsed_items = kMaxParsedItems,
                                          ParseSteps* steps = nullptr, std::stop_token stop = {});

}  // namespace veldcrawl::parser
