// A fetched page's bytes read as a browser reads them: decoded in the encoding their byte-order
// mark, header charset or meta element of the first 1024 bytes declares, or, when none does, in the
// one detected from them and the page's context (platform::UndeclaredEncoding); such a tentative
// encoding is changed by a meta element that the parser meets later (the HTML standard's "change
// the encoding while parsing"), or else by the page's own language, which its root element names,
// weighed as one more hint of the detection: the bytes are then decoded and parsed once more.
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
#include "platform/encoding_detection.hpp"

namespace veldcrawl::parser {

struct TentativeEncoding;

// The encoding that the first meta element of `document` to name one, in the order the parser met
// them (platform::meta_element_encoding), names; absent when none names one (a later one is not
// looked at: the first decides).
[[nodiscard]] std::optional<std::string_view> first_meta_encoding(const HtmlDocument& document);

// The language the document's root element names: the first html element's lang attribute, with
// its white space collapsed, as the record's html_lang reads it; absent when blank.
[[nodiscard]] std::optional<std::string> document_language(const HtmlDocument& document);

// The tentative encoding of a parsed document (TentativeEncoding, parse_page.hpp) weighed again
// after its tree is built: `named` is the encoding its first meta element names (first_meta_encoding),
// and `change` that one when it is another than the one in use; with no such meta element, when the
// encoding in use came from `detection` and the document names its language
// (document_language), the detection decides again with that language as the page's html lang,
// and `change` is its answer when that is another encoding.
void weigh_tentative_encoding(const HtmlDocument& document, TentativeEncoding& tentative);

// The encoding a page whose bytes declare none (no byte-order mark, header charset or meta element
// of the first 1024 bytes) is read in, and what decided it, as parse_page_body reads it with the
// same hints (the Content-Language and the host of the page's URL; `hints.html_lang` is ignored):
// the encoding detected from the bytes and the hints (UTF-8, source none, for UTF-8 bytes), parsed,
// then weighed again (weigh_tentative_encoding): the encoding of the first meta element that the
// parser meets (source late_meta), or the detection's answer with the document's language (source
// detected). For the views of a page's bytes that show its text without parsing it (the
// page-source view).
[[nodiscard]] platform::HtmlEncoding undeclared_page_encoding(std::string_view bytes,
                                                              const platform::EncodingHints& hints = {});

struct DecodedPage {
  ParsedPage page{};
  // What the page's text was decoded from, and what decided it.
  std::string_view encoding = "UTF-8";
  platform::EncodingSource source = platform::EncodingSource::none;
};

// parse_page of the text of `bytes`: a byte-order mark, the charset of `content_type` or a meta
// element of the first 1024 bytes decides the encoding; without one the bytes are read in the
// encoding detected from them and their hints (`content_language`, the value of the response's
// Content-Language header, and the host of `page_url`; UTF-8 when they are UTF-8), and when the
// first meta element the parser meets names another encoding (source late_meta), or the detection
// decides another with the document's language (source detected), the bytes are decoded in that
// one and parsed again, once. A page that needs no second reading is parsed once.
[[nodiscard]] DecodedPage parse_page_body(const base::Url& page_url, std::string_view start_host,
                                          CrawlScope scope, const DataLayers& layers, std::string_view bytes,
                                          std::optional<std::string_view> content_type,
                                          std::optional<std::string_view> content_language = std::nullopt,
                                          std::uint64_t max_parsed_items = kMaxParsedItems,
                                          ParseSteps* steps = nullptr, std::stop_token stop = {});

}  // namespace veldcrawl::parser
