// A parsed HTML document in flat form: every element in tree pre-order (its index is its position
// in the walk), its attributes, and the text nodes below it. Built once from the HTML5 parser's
// tree with iterative walks only, so hostile pages nested arbitrarily deep cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/parser/source_lines.hpp"

// The HTML5 parser's output, owned by a document.
struct GumboInternalOutput;

namespace veldcrawl::crawler::parser {

inline constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

// The deepest nesting of open elements a document is parsed with, as browsers bound the tree they
// build (Chromium at 512). The HTML5 tree builder walks its stack of open elements for many start
// tags, so a page nested 200,000 deep would cost the square of its size; past this depth each new
// element is made a sibling of the element open at the bound instead of its child.
inline constexpr std::size_t kMaxOpenElements = 512;

// The sectioning region an element sits in: its nearest nav, main, header, footer or article
// ancestor-or-self.
enum class Region : std::uint8_t { none, nav, main, header, footer };

// Work done by a parse, in units of elements, tags, text pieces or stack entries visited: the
// measure by which the parse is kept linear in the size of the document.
struct ParseSteps {
  std::uint64_t count = 0;
};

struct HtmlAttribute {
  // As the parser delivers it: lower case for HTML attributes.
  std::string_view name;
  // Character references decoded.
  std::string_view value;
};

struct HtmlElement {
  // The local name in ASCII lower case, whatever the namespace ("title" inside an SVG image too).
  std::string_view name;
  std::uint32_t parent = kNoElement;
  // One past the last element of this element's subtree, in pre-order.
  std::uint32_t subtree_end = 0;
  std::uint32_t attributes_begin = 0;
  std::uint32_t attributes_end = 0;
  // The text nodes of this element's subtree, in tree order (script and style text included).
  std::uint32_t texts_begin = 0;
  std::uint32_t texts_end = 0;
  // Byte offset in the source of the token that created the element.
  std::size_t source_offset = 0;
  // True when one of the element's direct children is an element.
  bool has_element_child = false;
  // The region of the element itself (its own name decides first, then its ancestors').
  Region region = Region::none;
};

// The HTML text to give the HTML5 parser so that no more than `max_open` elements are ever open:
// nullopt when the text stays within the bound (nearly every page: it is then parsed as it is).
// Otherwise a copy in which, before each start tag that would open one element too many, an end tag
// closes the innermost element open, and the later end tags of the elements so closed are dropped.
// The open elements are followed on the tags of `tags` (the scan of the same text) with the HTML5
// rules that close elements implicitly (p, li, dd, dt, option, table parts, headings, a). Each
// start tag adds the open elements the tree builder may walk to `steps`.
[[nodiscard]] std::optional<std::string> depth_limited_html(std::string_view html,
                                                            const std::vector<HtmlTagOffset>& tags,
                                                            std::size_t max_open, ParseSteps* steps = nullptr);

class HtmlDocument {
 public:
  // Parses a whole document by the HTML5 algorithm (implied html, head and body, repaired nesting),
  // with at most kMaxOpenElements elements open and kMaxTagAttributes attributes a tag.
  [[nodiscard]] static HtmlDocument parse(std::string_view html);
  // The same with the tags of `html` already scanned (scan_lowered_html_tag_offsets), counting
  // the work in `steps` when given. With `copy_texts` the texts are copied out of the parser's
  // tree and the tree freed at once whatever the size of the page (see append_fragment).
  [[nodiscard]] static HtmlDocument parse(std::string_view html, const std::vector<HtmlTagOffset>& tags,
                                          ParseSteps* steps = nullptr, bool copy_texts = false);
  // Parses `html` as a fragment in a body context; its elements sit below one "html" root.
  [[nodiscard]] static HtmlDocument parse_fragment(std::string_view html);
  // The same with the tags of `html` already scanned, with at most kMaxOpenElements elements open
  // and the work counted in `steps` when given: for the pieces of a page past its parse bound.
  [[nodiscard]] static HtmlDocument parse_fragment(std::string_view html, const std::vector<HtmlTagOffset>& tags,
                                                   ParseSteps* steps, bool copy_texts = false);

  // Appends the elements and texts of `piece`, a fragment parsed from the page text that follows
  // this document's at byte `source_offset`, as the last children of this document's body (of
  // its root when the body does not end the document, as in a frameset): a page too large for
  // one parser tree is parsed piece by piece into one flat document, each piece's tree freed as
  // soon as it is flattened. The piece's own root is dropped; its source offsets are moved by
  // `source_offset`.
  void append_fragment(HtmlDocument&& piece, std::size_t source_offset);

  // The attributes past kMaxTagAttributes that the tags of the parsed text carried.
  [[nodiscard]] std::uint64_t dropped_attributes() const { return dropped_attributes_; }

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // Every element in pre-order: the root element is 0.
  [[nodiscard]] std::span<const HtmlElement> elements() const { return elements_; }
  [[nodiscard]] const HtmlElement& element(std::uint32_t index) const { return elements_[index]; }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(elements_.size()); }

  // Every element in the order the parser created them (the order of their start tags in the
  // source); selections over the whole document visit elements in this order.
  [[nodiscard]] std::span<const std::uint32_t> creation_order() const { return creation_order_; }

  [[nodiscard]] std::span<const HtmlAttribute> attributes(std::uint32_t element) const;
  // The value of attribute `name` (compared ignoring ASCII case), or nullopt when absent.
  [[nodiscard]] std::optional<std::string_view> attribute(std::uint32_t element, std::string_view name) const;
  [[nodiscard]] bool has_attribute(std::uint32_t element, std::string_view name) const {
    return attribute(element, name).has_value();
  }

  // The text nodes below the element, in tree order.
  [[nodiscard]] std::span<const std::string_view> texts(std::uint32_t element) const;
  // The element text: its text nodes joined with one space, white space collapsed.
  [[nodiscard]] std::string element_text(std::uint32_t element) const;
  // Its text nodes concatenated with nothing between them.
  [[nodiscard]] std::string raw_text(std::uint32_t element) const;

  // Work counted while parsing and by the walks over the document that the page steps make.
  void count_steps(std::uint64_t n) const {
    if (steps_) steps_->count += n;
  }

 private:
  struct Tree;
  HtmlDocument();
  // Flattens the parser's output, which the document then owns.
  static HtmlDocument build(::GumboInternalOutput* output, ParseSteps* steps, std::size_t html_size,
                            bool copy_texts);
  // Parses `html` (a document, or a fragment in a body context) bounded by depth and attributes.
  static HtmlDocument parse_bounded(std::string_view html, const std::vector<HtmlTagOffset>* tags,
                                    ParseSteps* steps, bool fragment, bool copy_texts);

  std::unique_ptr<Tree> tree_;
  // The trees of the pieces appended, which hold their texts and names.
  std::vector<std::unique_ptr<Tree>> appended_;
  std::uint32_t append_target_ = kNoElement;
  std::uint64_t dropped_attributes_ = 0;
  std::vector<HtmlElement> elements_;
  std::vector<std::uint32_t> creation_order_;
  std::vector<HtmlAttribute> attributes_;
  std::vector<std::string_view> texts_;
  ParseSteps* steps_ = nullptr;
};

}  // namespace veldcrawl::crawler::parser
