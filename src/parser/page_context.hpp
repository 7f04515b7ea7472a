// What every step of the page parse reads: the parsed document, the HTML text, the page URL (and
// the document base URL the page's references resolve against), the crawl's start host and scope
// and the data layers, plus the values several steps share, each
// computed once on first use (body text, tag offsets, line starts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/url.hpp"
#include "parser/html_document.hpp"
#include "parser/parsed_page.hpp"
#include "parser/source_lines.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::parser {

// The start tags whose places in the source the steps look up (links, images, DOM items).
inline constexpr std::array<HtmlTag, 8> kSourceTagNames = {
    HtmlTag::title, HtmlTag::h1, HtmlTag::h2, HtmlTag::img, HtmlTag::link, HtmlTag::script, HtmlTag::a,
    HtmlTag::meta};

// True when two URLs name the same document: equal once their fragments are left out.
[[nodiscard]] bool is_same_document(const base::Url& a, const base::Url& b);

class PageContext {
 public:
  PageContext(const HtmlDocument& document, std::string_view html, const base::Url& page_url,
              std::string_view start_host, CrawlScope scope, const DataLayers& layers)
      : document_(document), html_(html), page_url_(page_url), start_host_(start_host), scope_(scope), layers_(layers) {
    if (const auto href = document.base_href()) {
      base_url_ = document_base_url(page_url, href);
      base_is_page_ = is_same_document(page_url, *base_url_);
    }
  }
  // With the source tags the reader recorded while the document was parsed (kSourceTagNames).
  PageContext(const HtmlDocument& document, std::string_view html, const base::Url& page_url,
              std::string_view start_host, CrawlScope scope, const DataLayers& layers,
              std::vector<HtmlSourceTag> tags)
      : PageContext(document, html, page_url, start_host, scope, layers) {
    tags_ = std::move(tags);
  }
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  [[nodiscard]] const HtmlDocument& document() const { return document_; }
  // The HTML text exactly as given.
  [[nodiscard]] std::string_view html() const { return html_; }
  [[nodiscard]] const base::Url& page_url() const { return page_url_; }
  // The document base URL, against which every reference of the page resolves: the page URL but
  // for a page whose base element names another (document_base_url).
  [[nodiscard]] const base::Url& base_url() const { return base_url_ ? *base_url_ : page_url_; }
  // True when the document base URL is the page itself, fragments aside (is_same_document): then
  // an empty href and a fragment ("#...") name this page and are no links (followable_reference).
  [[nodiscard]] bool base_is_page() const { return base_is_page_; }
  [[nodiscard]] std::string_view start_host() const { return start_host_; }
  [[nodiscard]] CrawlScope scope() const { return scope_; }
  [[nodiscard]] const DataLayers& layers() const { return layers_; }

  // The element text of the first "body" element; empty when there is none.
  [[nodiscard]] const std::string& body_text() const;
  // link_anchor_text of an element, computed once per element for all the steps that ask (for
  // the first kMaxPageLinks elements asked about, as many as the links and DOM items keep; past
  // them it is computed again each time). The reference holds until the next call.
  [[nodiscard]] const std::optional<std::string>& anchor_text(std::uint32_t element) const;
  // The start tags of kSourceTagNames in the HTML text, as the reader found them.
  [[nodiscard]] const std::vector<HtmlSourceTag>& tags() const;
  // The 1-based line of a byte offset of the HTML text.
  [[nodiscard]] std::uint64_t line_of(std::uint64_t offset) const;

 private:
  const HtmlDocument& document_;
  std::string_view html_;
  const base::Url& page_url_;
  std::optional<base::Url> base_url_;
  bool base_is_page_ = true;
  std::string_view start_host_;
  CrawlScope scope_;
  const DataLayers& layers_;
  mutable std::optional<std::string> body_text_;
  mutable std::unordered_map<std::uint32_t, std::optional<std::string>> anchor_texts_;
  // The anchor text of an element past the ones kept.
  mutable std::optional<std::string> anchor_text_;
  mutable std::optional<std::vector<HtmlSourceTag>> tags_;
  mutable std::optional<LineIndex> lines_;
};

// --- small extraction services shared by the steps ----------------------------------------------

// The tokens of a rel value: full Unicode lower case, split at Unicode white space.
[[nodiscard]] std::vector<std::string> rel_tokens(std::string_view rel);
[[nodiscard]] bool has_rel_token(std::string_view rel, std::string_view token);

// The non-empty collapsed contents of the meta elements of the document's own tree (not of a shadow
// root: HtmlDocument::in_shadow_tree) whose name (the `name` attribute, else the `property`
// attribute) equals `key` ignoring ASCII case, in creation order.
[[nodiscard]] std::vector<std::string> meta_content_by_name(const HtmlDocument& document, std::string_view key);

// The href of a link with its white space trimmed, or nothing when it leads nowhere: a
// "javascript:" reference (lower case only), or, while the document base URL is the page itself
// (`base_is_page`), an empty reference or a fragment ("#..."), which name this page. Under a base
// element that names another document the URL parser resolves "" and "#x" against that base URL
// (HTML 2.4.1, the WHATWG URL Standard's relative state), as a browser follows them: they are then
// links to the base URL, like any other reference of the page.
[[nodiscard]] std::optional<std::string_view> followable_reference(std::string_view href, bool base_is_page);

// True when a link text looks like leaked code: it holds a brace, or, compared ignoring ASCII case,
// one of ":hover", ":visited", "min-height:", "position:", ".postimageurl", "/>", "href=" and
// "src=" (a marker's colon that is half of "::", a name's scope operator, does not count), or
// "data-" with an "=". Prose with a colon ("Note: see below;") is no code.
[[nodiscard]] bool looks_like_code(std::string_view text);

// The anchor text of an element: its element text unless empty or code-like, else the first
// non-empty collapsed alt of an "img[alt]" below it, else nothing.
[[nodiscard]] std::optional<std::string> link_anchor_text(const HtmlDocument& document, std::uint32_t element);

// The value of the first of "src", "data-src", "data-lazy-src", "data-original" the element has
// (present counts, even when empty).
[[nodiscard]] std::optional<std::string_view> lazy_image_src(const HtmlDocument& document, std::uint32_t element);

// The number of characters (Unicode scalar values) of a text.
[[nodiscard]] std::uint64_t character_count(std::string_view text);

}  // namespace veldcrawl::parser
