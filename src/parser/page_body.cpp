#include "parser/page_body.hpp"

#include <string>
#include <utility>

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

platform::HtmlEncoding undeclared_page_encoding(std::string_view bytes) {
  const platform::HtmlEncoding detected = platform::detect_undeclared_encoding(bytes);
  const std::string text = platform::decode_in_encoding(detected.encoding, bytes);
  if (const std::optional<std::string_view> named = first_meta_encoding(HtmlDocument::parse(text))) {
    return {*named, platform::EncodingSource::late_meta};
  }
  return detected;
}

DecodedPage parse_page_body(const base::Url& page_url, std::string_view start_host, CrawlScope scope,
                            const DataLayers& layers, std::string_view bytes,
                            std::optional<std::string_view> content_type, std::uint64_t max_parsed_items,
                            ParseSteps* steps, std::stop_token stop) {
  platform::HtmlBodyDecoding decoding = platform::decode_html_body(bytes, content_type);
  DecodedPage decoded;
  decoded.encoding = decoding.encoding;
  decoded.source = decoding.source;
  if (!platform::is_tentative(decoding.source)) {
    decoded.page = parse_page(page_url, start_host, scope, layers, decoding.text, max_parsed_items, steps, stop);
    return decoded;
  }
  TentativeEncoding tentative{decoding.encoding};
  decoded.page =
      parse_page(page_url, start_host, scope, layers, decoding.text, max_parsed_items, steps, stop, &tentative);
  // A meta element that names the encoding already in use decides it too.
  if (tentative.named) decoded.source = platform::EncodingSource::late_meta;
  if (!tentative.change) return decoded;
  // The second reading is certain of its encoding: no meta element changes it again.
  decoding.text = platform::decode_in_encoding(*tentative.change, bytes);
  decoded.encoding = *tentative.change;
  decoded.source = platform::EncodingSource::late_meta;
  decoded.page = parse_page(page_url, start_host, scope, layers, decoding.text, max_parsed_items, steps, stop);
  return decoded;
}

}  // namespace veldcrawl::parser
