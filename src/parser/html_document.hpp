// A parsed HTML document in flat form: every element in tree pre-order (its index is its position
// in the walk), its attributes, and the text nodes below it. A template element's contents are a
// fragment of their own, no part of the document (HTML 4.12.3, "template contents"): the document
// holds the template element without them. The HTML5 parser is given the page by
// the reader (html_reader.hpp), which bounds every tree it builds, piece by piece; each piece's tree
// is flattened into the one document with iterative walks only and freed before the next is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/pod_vector.hpp"
#include "parser/html_reader.hpp"

namespace veldcrawl::parser {

inline constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

// The sectioning region an element sits in: its nearest nav, main, header, footer or article
// ancestor-or-self.
enum class Region : std::uint8_t { none, nav, main, header, footer };

// Work done by a parse, in units of tokens, elements, text pieces or stack entries visited: the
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

// A text node of the document: a range of the document's text bytes.
struct HtmlTextRef {
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
};

// Text nodes in tree order, each read as a view of the document's text bytes.
class HtmlTexts {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    iterator(const char* bytes, const HtmlTextRef* at) : bytes_(bytes), at_(at) {}
    std::string_view operator*() const { return {bytes_ + at_->begin, at_->length}; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const char* bytes_ = nullptr;
    const HtmlTextRef* at_ = nullptr;
  };

  HtmlTexts(const char* bytes, std::span<const HtmlTextRef> refs) : bytes_(bytes), refs_(refs) {}
  [[nodiscard]] std::size_t size() const { return refs_.size(); }
  [[nodiscard]] bool empty() const { return refs_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const { return {bytes_ + refs_[i].begin, refs_[i].length}; }
  [[nodiscard]] iterator begin() const { return {bytes_, refs_.data()}; }
  [[nodiscard]] iterator end() const { return {bytes_, refs_.data() + refs_.size()}; }

 private:
  const char* bytes_;
  std::span<const HtmlTextRef> refs_;
};

// 28 bytes: a page of the fetch limit made of the smallest elements holds some 17 million.
struct HtmlElement {
  std::uint32_t parent = kNoElement;
  // One past the last element of this element's subtree, in pre-order.
  std::uint32_t subtree_end = 0;
  // Its attributes run to the next element's attributes_begin.
  std::uint32_t attributes_begin = 0;
  // The text nodes of this element's subtree, in tree order (script and style text included).
  std::uint32_t texts_begin = 0;
  std::uint32_t texts_end = 0;
  // Byte offset in the source of the token that created the element.
  std::uint32_t source_offset = 0;
  // The element's name (HtmlDocument::name).
  std::uint16_t name_id = 0;
  // True when one of the element's direct children is an element.
  bool has_element_child : 1 = false;
  // The element is in a declarative shadow root (at any depth of nesting): of the composed tree the
  // page shows, but not of the document's own tree, whose head elements alone are the page's.
  bool in_shadow_tree : 1 = false;
  // The region of the element itself (its own name decides first, then its ancestors').
  Region region = Region::none;
};
static_assert(sizeof(HtmlElement) == 28);

class HtmlDocument {
 public:
  // Parses a whole document by the HTML5 algorithm (implied html, head and body, repaired nesting)
  // within the reader's default bounds.
  [[nodiscard]] static HtmlDocument parse(std::string_view html);
  // Parses the page `reader` reads (the reader's page), piece by piece, counting the work in
  // `steps` when given; nullopt when `stop` was requested between two pieces.
  [[nodiscard]] static std::optional<HtmlDocument> parse(HtmlReader& reader, ParseSteps* steps,
                                                         const std::stop_token& stop = {});
  // Parses `html` as a fragment in a body context, within the same bounds of depth and attributes
  // (in one piece); its elements sit below one "html" root.
  [[nodiscard]] static HtmlDocument parse_fragment(std::string_view html);

  // The attributes past the limit that the tags of the page carried.
  [[nodiscard]] std::uint64_t dropped_attributes() const { return dropped_attributes_; }
  // How many pieces the page was parsed in, and whether each piece after the first continued the
  // page's tree as the parser would have built it in one (its prefix restored the parser's state
  // and its elements were found in the document).
  [[nodiscard]] std::uint32_t pieces() const { return pieces_; }
  [[nodiscard]] bool exact() const { return exact_; }

  // The memory of the parser's trees (one piece's at a time).
  class Arena;

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // Every element in pre-order: the root element is 0.
  [[nodiscard]] std::span<const HtmlElement> elements() const { return elements_; }
  [[nodiscard]] const HtmlElement& element(std::uint32_t index) const { return elements_[index]; }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(elements_.size()); }
  // Whether the element is in a shadow root rather than in the document's own tree (HTML 13.2.6.4.4,
  // declarative shadow roots, whose contents the document reads as their hosts' children): its
  // title, meta and link elements are not the document's (the title is the first title element
  // "in the document", and the document's metadata is of its own tree, which the shadow trees of
  // its elements are not part of).
  [[nodiscard]] bool in_shadow_tree(std::uint32_t element) const { return elements_[element].in_shadow_tree; }
  // The local name in ASCII lower case, whatever the namespace ("title" inside an SVG image too).
  [[nodiscard]] std::string_view name(std::uint32_t element) const {
    const std::uint16_t id = elements_[element].name_id;
    return id < kUnknownNames ? known_names_[id] : unknown_name(id);
  }

  // Every element in the order the parser created them (the order of their start tags in the
  // source); selections over the whole document visit elements in this order.
  [[nodiscard]] std::span<const std::uint32_t> creation_order() const { return creation_order_; }
  // Whether the parser created `a` before `b`.
  [[nodiscard]] bool created_before(std::uint32_t a, std::uint32_t b) const;
  // Whether the parser made the element as a copy of a formatting element (one it re-opened, or
  // one of the adoption agency's): it has no start tag of its own, and its source offset is the
  // start tag's of the element it copies.
  [[nodiscard]] bool is_copy(std::uint32_t element) const { return copy_made(element) != nullptr; }
  // The elements named `name` (ASCII lower case), in creation order; the elements of a name are
  // found on the first call for it.
  [[nodiscard]] std::span<const std::uint32_t> elements_named(std::string_view name) const;

  [[nodiscard]] std::span<const HtmlAttribute> attributes(std::uint32_t element) const;
  // The value of attribute `name` (compared ignoring ASCII case), or nullopt when absent.
  [[nodiscard]] std::optional<std::string_view> attribute(std::uint32_t element, std::string_view name) const;
  [[nodiscard]] bool has_attribute(std::uint32_t element, std::string_view name) const {
    return attribute(element, name).has_value();
  }

  // The text nodes below the element, in tree order.
  [[nodiscard]] HtmlTexts texts(std::uint32_t element) const;
  // The element text: its text nodes joined with one space, white space collapsed.
  [[nodiscard]] std::string element_text(std::uint32_t element) const;
  // Its text nodes concatenated with nothing between them.
  [[nodiscard]] std::string raw_text(std::uint32_t element) const;

  // The href of the document's first HTML base element (in tree order) that has one, as the
  // document base URL is read from it; nullopt when there is none.
  [[nodiscard]] std::optional<std::string_view> base_href() const {
    return base_element_ == kNoElement ? std::nullopt : attribute(base_element_, "href");
  }

  // Work counted while parsing and by the walks over the document that the page steps make.
  void count_steps(std::uint64_t n) const {
    if (steps_) steps_->count += n;
  }

 private:
  struct Store;
  struct Merge;
  HtmlDocument();
  static HtmlDocument parse_one(std::string_view html, bool fragment);
  // Adds the parser's tree of one piece of `page`, built in `arena`, to the document.
  void add_piece(const HtmlPiece& piece, std::string_view page, std::span<const std::uint32_t> shadow_roots,
                 bool fragment, Arena& arena);
  // Gives the html and body elements the attributes later pieces added to them.
  void join_added_attributes();
  // A copy of a formatting element, and when the parser made it: before the element whose source
  // offset is `created_at`, after the copies of a lower `order`.
  struct CopyMade {
    std::uint32_t element;
    std::uint32_t created_at;
    std::uint32_t order;
  };
  [[nodiscard]] const CopyMade* copy_made(std::uint32_t element) const;
  void sort_creation_order();
  // Appends a text node of the parser's (NUL-terminated) text, or with `join` adds the text to the
  // last text node.
  void keep_text(const char* text, bool join = false);
  // The document elements the prefix elements of `piece` stand for, outermost first: the right
  // spine of the document's tree, as far as it matches them.
  [[nodiscard]] std::vector<std::uint32_t> spine_of(const HtmlPiece& piece) const;
  // Whether the document holds the elements a piece's prefix leaves out, and the one after them.
  [[nodiscard]] bool holds_left_out(const HtmlPiece& piece) const;

  // Names below kUnknownNames are the HTML5 parser's tags, named by `known_names_`.
  static constexpr std::uint16_t kUnknownNames = 256;
  [[nodiscard]] std::string_view unknown_name(std::uint16_t id) const;
  const std::string_view* known_names_ = nullptr;
  std::unique_ptr<Store> store_;
  std::uint64_t dropped_attributes_ = 0;
  std::uint32_t pieces_ = 0;
  bool exact_ = true;
  // The first HTML base element with an href, kNoElement when none.
  std::uint32_t base_element_ = kNoElement;
  // The arrays of a large page take hundreds of megabytes: they grow in place.
  base::PodVector<HtmlElement> elements_;
  base::PodVector<std::uint32_t> creation_order_;
  // The copies of formatting elements, in element order.
  base::PodVector<CopyMade> copies_;
  std::uint32_t copies_dated_ = 0;
  base::PodVector<HtmlAttribute> attributes_;
  std::vector<std::pair<std::uint32_t, HtmlAttribute>> added_attributes_;
  // The text nodes, each a range of `text_bytes_` (eight bytes a node, not a view's sixteen).
  base::PodVector<HtmlTextRef> texts_;
  base::PodVector<char> text_bytes_;
  // The number of elements of each name id, and the elements of each name id asked for, in
  // creation order.
  mutable std::vector<std::uint32_t> name_counts_;
  mutable std::vector<std::optional<std::vector<std::uint32_t>>> by_name_;
  ParseSteps* steps_ = nullptr;
};

}  // namespace veldcrawl::parser
