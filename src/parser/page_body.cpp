#include "parser/page_body.hpp"

#include <string>
#include <utility>

#include "base/text_utils.hpp"
#include "parser/parse_page.hpp"

namespace veldcrawl::parser {

std::optional<std::string_view> first_meta_encoding(const HtmlDocument& document) {
  for (const std::uint32_t meta : document.elements_named("meta")) {
    // A shadow root's meta elements are not the document's.
    if (document.in_shadow_tree(meta)) continue;
    const std::optional<std::string_view> named = platform::meta_element_encoding(
        document.attribute(meta, "charset"), document.attribute(meta, "http-equiv"), document.attribute(meta, "content"));
    if (named) return named;
  }
  return std::nullopt;
}

std::optional<std::string> document_language(const HtmlDocument& document) {
  for (const std::uint32_t html : document.elements_named("html")) {
    const std::optional<std::string_view> lang = document.attribute(html, "lang");
    if (!lang) continue;
    // The first html element with a lang decides, as the record's html_lang reads it.
    std::string collapsed = base::collapse_whitespace(*lang);
    if (collapsed.empty()) return std::nullopt;
    return collapsed;
  }
  return std::nullopt;
}

void weigh_tentative_encoding(const HtmlDocument& document, TentativeEncoding& tentative) {
  tentative.named = first_meta_encoding(document);
  if (tentative.named) {
    if (*tentative.named != tentative.in_use) tentative.change = tentative.named;
    return;
  }
  if (tentative.detection == nullptr) return;
  const std::optional<std::string> language = document_language(document);
  if (!language) return;
  platform::EncodingHints hints = tentative.hints;
  hints.html_lang = *language;
  const std::string_view encoding = tentative.detection->decide(hints).encoding;
  if (encoding != tentative.in_use) tentative.change = encoding;
}

platform::HtmlEncoding undeclared_page_encoding(std::string_view bytes,
                                                const platform::EncodingHints& hints) {
  const platform::UndeclaredEncoding detection(bytes);
  platform::EncodingHints without_lang = hints;
  without_lang.html_lang.reset();
  const platform::HtmlEncoding detected = detection.decide(without_lang);
  const std::string text = platform::decode_in_encoding(detected.encoding, bytes);
  TentativeEncoding tentative{detected.encoding, &detection, without_lang};
  weigh_tentative_encoding(HtmlDocument::parse(text), tentative);
  if (tentative.named) return {*tentative.named, platform::EncodingSource::late_meta};
  if (tentative.change) return {*tentative.change, platform::EncodingSource::detected};
  return detected;
}

DecodedPage parse_page_body(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                            const DataLayers& layers, std::string_view bytes,
                            std::optional<std::string_view> content_type,
                            std::optional<std::string_view> content_language, std::uint64_t max_parsed_items,
                            ParseSteps* steps, std::stop_token stop) {
  DecodedPage decoded;
  const platform::HtmlEncoding declared = platform::sniff_html_encoding(bytes, content_type);
  if (declared.source != platform::EncodingSource::none) {
    const platform::HtmlBodyDecoding decoding = platform::decode_html_body_as(bytes, declared);
    decoded.encoding = decoding.encoding;
    decoded.source = decoding.source;
    decoded.page = parse_page(page_url, start_host, scope, layers, decoding.text, max_parsed_items, steps, stop);
    return decoded;
  }
  const platform::UndeclaredEncoding detection(bytes);
  platform::EncodingHints hints;
  hints.content_language = content_language;
  if (page_url.has_host()) hints.host = page_url.host();
  const platform::HtmlEncoding detected = detection.decide(hints);
  std::string text = platform::decode_in_encoding(detected.encoding, bytes);
  decoded.encoding = detected.encoding;
  decoded.source = detected.source;
  TentativeEncoding tentative{detected.encoding, &detection, hints};
  decoded.page =
      parse_page(page_url, start_host, scope, layers, text, max_parsed_items, steps, stop, &tentative);
  // A meta element that names the encoding already in use decides it too.
  if (tentative.named) decoded.source = platform::EncodingSource::late_meta;
  if (!tentative.change) return decoded;
  // The second reading is certain of its encoding: no meta element or hint changes it again.
  text = platform::decode_in_encoding(*tentative.change, bytes);
  decoded.encoding = *tentative.change;
  decoded.page = parse_page(page_url, start_host, scope, layers, text, max_parsed_items, steps, stop);
  return decoded;
}

}  // namespace veldcrawl::parser
