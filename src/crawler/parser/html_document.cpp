#include "crawler/parser/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "crawler/parser/tag_attributes.hpp"
#include "crawler/text_utils.hpp"

namespace veldcrawl::crawler::parser {
namespace {

GumboOptions parse_options() {
  GumboOptions options = kGumboDefaultOptions;
  // The parse errors are not used; recording them costs memory on broken pages.
  options.max_errors = 0;
  return options;
}

std::span<GumboNode*> children_of(GumboNode* node) {
  GumboVector* vector = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) {
    vector = &node->v.document.children;
  } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
    vector = &node->v.element.children;
  }
  if (!vector || vector->length == 0) return {};
  return {reinterpret_cast<GumboNode**>(vector->data), vector->length};
}

// The parser frees its tree recursively. Before handing it back, hang every node directly below
// the document node, so that freeing never goes deeper than two levels.
void destroy_output(GumboOutput* output) {
  if (!output) return;
  // Breadth-first: the list of every node is also the queue of nodes still to visit.
  std::vector<GumboNode*> all;
  for (GumboNode* child : children_of(output->document)) all.push_back(child);
  for (std::size_t i = 0; i < all.size(); ++i) {
    GumboNode* node = all[i];
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    for (GumboNode* child : children_of(node)) all.push_back(child);
    node->v.element.children.length = 0;
  }
  GumboVector& top = output->document->v.document.children;
  // The default allocator is malloc and free; the new vector must come from the same.
  auto* data = static_cast<void**>(std::malloc(std::max<std::size_t>(all.size(), 1) * sizeof(void*)));
  if (!data) std::abort();
  std::copy(all.begin(), all.end(), reinterpret_cast<GumboNode**>(data));
  std::free(top.data);
  top.data = data;
  top.length = static_cast<unsigned int>(all.size());
  top.capacity = static_cast<unsigned int>(std::max<std::size_t>(all.size(), 1));
  const GumboOptions options = parse_options();
  gumbo_destroy_output(&options, output);
}

}  // namespace


namespace {

Region region_of(std::string_view name) {
  if (name == "nav") return Region::nav;
  if (name == "main" || name == "article") return Region::main;
  if (name == "header") return Region::header;
  if (name == "footer") return Region::footer;
  return Region::none;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Start tags that never open an element (void elements) or open none of their own (the implied
// html, head and body merge into the ones already there).
bool opens_no_element(std::string_view name) {
  return one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                       "input", "keygen", "link", "menuitem", "meta", "param", "source", "track", "wbr", "html",
                       "head", "body", "frameset"});
}

// Elements that end the scopes the implicit closes look in.
bool is_scope_boundary(std::string_view name) {
  return one_of(name, {"table", "td", "th", "caption", "template", "object", "marquee", "applet", "button",
                       "select", "svg", "math", "ol", "ul", "dl"});
}

// Start tags that close an open p element.
bool closes_p(std::string_view name) {
  return one_of(name, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                       "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav",
                       "ol", "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing",
                       "form", "table", "hr", "xmp", "plaintext", "li", "dd", "dt"});
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// The open elements as the tree builder keeps them, approximately, with the elements that an
// inserted end tag has already closed for the parser kept in place ("virtual") until their own
// end tags come, so that those tags can be dropped rather than close an element further out.
class OpenElements {
 public:
  struct Entry {
    std::string_view name;
    std::vector<std::uint32_t>* same_name;
    bool real;
    bool boundary;
  };

  [[nodiscard]] std::size_t real_depth() const { return real_.size(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const Entry& at(std::size_t position) const { return entries_[position]; }
  [[nodiscard]] std::size_t real_top() const { return real_.back(); }

  // The position of the innermost open element named `name`, or npos.
  [[nodiscard]] std::size_t innermost(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end() || it->second.empty()) return npos;
    return it->second.back();
  }
  // The innermost `name` when no scope boundary is open inside it.
  [[nodiscard]] std::size_t in_scope(std::string_view name) const {
    const std::size_t position = innermost(name);
    if (position == npos) return npos;
    if (!boundaries_.empty() && boundaries_.back() > position) return npos;
    return position;
  }
  // The open SVG and MathML elements, whose children close themselves with "/>".
  [[nodiscard]] std::size_t foreign() const { return foreign_; }
  [[nodiscard]] bool current_is(std::string_view name) const {
    return !entries_.empty() && entries_.back().name == name;
  }

  void push(std::string_view name) {
    std::vector<std::uint32_t>& same = by_name_[name];
    const auto position = static_cast<std::uint32_t>(entries_.size());
    same.push_back(position);
    const bool boundary = is_scope_boundary(name);
    if (boundary) boundaries_.push_back(position);
    if (name == "svg" || name == "math") ++foreign_;
    real_.push_back(position);
    entries_.push_back(Entry{name, &same, true, boundary});
  }
  // The innermost real element becomes virtual: the parser was told to close it.
  void close_real_top() {
    entries_[real_.back()].real = false;
    real_.pop_back();
  }
  // Removes the entries from `position` up.
  void pop_to(std::size_t position) {
    while (entries_.size() > position) {
      const Entry& entry = entries_.back();
      entry.same_name->pop_back();
      if (entry.real) real_.pop_back();
      if (entry.boundary) boundaries_.pop_back();
      if (entry.name == "svg" || entry.name == "math") --foreign_;
      entries_.pop_back();
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> real_;
  std::vector<std::uint32_t> boundaries_;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_name_;
  std::size_t foreign_ = 0;
};

// The implicit closes of the HTML5 tree builder for a start tag named `name`, applied to `open`.
void close_implied(OpenElements& open, std::string_view name) {
  const auto pop_at = [&](std::size_t position) {
    if (position != OpenElements::npos) open.pop_to(position);
  };
  if (closes_p(name)) pop_at(open.in_scope("p"));
  if (name == "li") pop_at(open.in_scope("li"));
  if (name == "dd" || name == "dt") {
    pop_at(open.in_scope("dd"));
    pop_at(open.in_scope("dt"));
  }
  if (is_heading(name) && open.size() > 0 && is_heading(open.at(open.size() - 1).name)) pop_at(open.size() - 1);
  if (name == "option" || name == "optgroup") {
    if (open.current_is("option")) pop_at(open.size() - 1);
    if (name == "optgroup" && open.current_is("optgroup")) pop_at(open.size() - 1);
  }
  if (one_of(name, {"a", "nobr", "button"})) pop_at(open.innermost(name));
  if (one_of(name, {"td", "th", "tr", "thead", "tbody", "tfoot"})) {
    const std::size_t table = open.innermost("table");
    const auto pop_cell_part = [&](std::string_view part) {
      const std::size_t position = open.innermost(part);
      if (position != OpenElements::npos && (table == OpenElements::npos || position > table)) open.pop_to(position);
    };
    pop_cell_part("td");
    pop_cell_part("th");
    if (name != "td" && name != "th") pop_cell_part("tr");
    if (name == "thead" || name == "tbody" || name == "tfoot") {
      pop_cell_part("thead");
      pop_cell_part("tbody");
      pop_cell_part("tfoot");
    }
  }
  if (one_of(name, {"rb", "rt", "rp", "rtc"})) {
    while (open.size() > 0 && one_of(open.at(open.size() - 1).name, {"rb", "rt", "rp"})) open.pop_to(open.size() - 1);
  }
}

bool ends_self_closing(std::string_view tag_text) {
  return tag_text.size() >= 2 && tag_text.ends_with("/>");
}

}  // namespace

std::optional<std::string> depth_limited_html(std::string_view html, const std::vector<HtmlTagOffset>& tags,
                                              std::size_t max_open, ParseSteps* steps) {
  OpenElements open;
  std::optional<std::string> out;
  std::size_t copied = 0;  // bytes of `html` copied into `out` so far
  const auto start_copy = [&](std::size_t upto) {
    if (!out) {
      out.emplace();
      out->reserve(html.size() + html.size() / 8);
    }
    out->append(html.substr(copied, upto - copied));
    copied = upto;
  };
  const auto close_tag = [&](std::string_view name) {
    out->append("</");
    out->append(name);
    out->push_back('>');
  };
  for (const HtmlTagOffset& tag : tags) {
    const std::string_view name = tag.name;
    const auto start = static_cast<std::size_t>(tag.start);
    const auto end = static_cast<std::size_t>(tag.end);
    if (steps) steps->count += 1 + open.real_depth();
    if (!tag.closing) {
      if (opens_no_element(name)) continue;
      if (open.foreign() > 0 && ends_self_closing(html.substr(start, end - start))) continue;
      // A form inside a form is dropped by the parser.
      if (name == "form" && open.innermost("form") != OpenElements::npos) continue;
      close_implied(open, name);
      if (open.real_depth() >= max_open) {
        start_copy(start);
        close_tag(open.at(open.real_top()).name);
        open.close_real_top();
      }
      open.push(name);
      continue;
    }
    const std::size_t position = open.innermost(name);
    if (position == OpenElements::npos) continue;
    const bool real = open.at(position).real;
    if (!real) {
      // The parser has closed this element already: its end tag would close one further out.
      // Real elements open inside it are closed one by one instead.
      start_copy(start);
      copied = end;
      for (std::size_t i = open.size(); i-- > position + 1;) {
        if (open.at(i).real) close_tag(open.at(i).name);
      }
    }
    open.pop_to(position);
  }
  if (out) out->append(html.substr(copied));
  return out;
}

// What the document keeps of the parser's output. For a large page its texts are copied into
// chunks, so that the parser's tree (several times the size of the page) is freed as soon as it is
// flattened; a smaller page keeps the tree, which saves the copy.
struct HtmlDocument::Tree {
  // Texts of pages from this size up are copied.
  static constexpr std::size_t kCopiedFrom = 4u * 1024u * 1024u;
  bool copy = false;
  GumboOutput* output = nullptr;
  // Lower-cased names of elements the parser does not know.
  std::deque<std::string> names;
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t chunk_used = 0;
  std::size_t chunk_size = 0;

  std::string_view keep(const char* data, std::size_t length) {
    if (!copy) return {data, length};
    static constexpr std::size_t kChunk = 256 * 1024;
    if (length > chunk_size - chunk_used) {
      chunk_size = std::max(kChunk, length);
      chunks.push_back(std::make_unique<char[]>(chunk_size));
      chunk_used = 0;
    }
    char* at = chunks.back().get() + chunk_used;
    std::memcpy(at, data, length);
    chunk_used += length;
    return {at, length};
  }
  std::string_view keep(const char* text) { return keep(text, std::strlen(text)); }

  void free_output() {
    destroy_output(output);
    output = nullptr;
  }
  ~Tree() { free_output(); }
};

HtmlDocument::HtmlDocument() : tree_(std::make_unique<Tree>()) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

namespace {

std::string_view element_name(const GumboElement& element, std::deque<std::string>& names) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  names.push_back(std::move(name));
  return names.back();
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view html) {
  const std::vector<HtmlTagOffset> tags = scan_html_tag_offsets(html);
  return parse_bounded(html, &tags, nullptr, false, false);
}

HtmlDocument HtmlDocument::parse(std::string_view html, const std::vector<HtmlTagOffset>& tags, ParseSteps* steps,
                                 bool copy_texts) {
  return parse_bounded(html, &tags, steps, false, copy_texts);
}

HtmlDocument HtmlDocument::parse_fragment(std::string_view html) {
  return parse_bounded(html, nullptr, nullptr, true, false);
}

HtmlDocument HtmlDocument::parse_fragment(std::string_view html, const std::vector<HtmlTagOffset>& tags,
                                          ParseSteps* steps, bool copy_texts) {
  return parse_bounded(html, &tags, steps, true, copy_texts);
}

HtmlDocument HtmlDocument::parse_bounded(std::string_view html, const std::vector<HtmlTagOffset>* tags,
                                         ParseSteps* steps, bool fragment, bool copy_texts) {
  GumboOptions options = parse_options();
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  // The depth bound reads the tags of the text as given; the attribute bound then reads the text
  // the parser is to be given (the depth bound inserts and drops end tags only).
  std::optional<std::string> limited;
  if (tags) limited = depth_limited_html(html, *tags, kMaxOpenElements, steps);
  std::string_view text = limited ? std::string_view(*limited) : html;
  AttributeLimitedHtml attributes = attribute_limited_html(text);
  if (attributes.text) text = *attributes.text;
  HtmlDocument document =
      build(gumbo_parse_with_options(&options, text.data(), text.size()), steps, text.size(), copy_texts);
  document.dropped_attributes_ = attributes.dropped;
  return document;
}

HtmlDocument HtmlDocument::build(GumboOutput* output, ParseSteps* steps, std::size_t html_size, bool copy_texts) {
  if (!output) std::abort();
  HtmlDocument document;
  document.tree_->copy = copy_texts || html_size >= Tree::kCopiedFrom;
  document.steps_ = steps;
  document.tree_->output = output;
  GumboNode* root = output->root;
  if (!root) return document;

  // Iterative pre-order walk: each frame is a node and the index of its next child.
  struct Frame {
    GumboNode* node;
    std::uint32_t element;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  const auto enter = [&](GumboNode* node, std::uint32_t parent) {
    const GumboElement& source = node->v.element;
    HtmlElement element;
    element.name = element_name(source, document.tree_->names);
    element.parent = parent;
    element.source_offset = source.start_pos.offset;
    element.attributes_begin = static_cast<std::uint32_t>(document.attributes_.size());
    for (unsigned int i = 0; i < source.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(source.attributes.data[i]);
      document.attributes_.push_back(
          HtmlAttribute{document.tree_->keep(attribute->name), document.tree_->keep(attribute->value)});
    }
    element.attributes_end = static_cast<std::uint32_t>(document.attributes_.size());
    element.texts_begin = static_cast<std::uint32_t>(document.texts_.size());
    element.region = region_of(element.name);
    if (element.region == Region::none && parent != kNoElement) element.region = document.elements_[parent].region;
    const auto index = static_cast<std::uint32_t>(document.elements_.size());
    document.elements_.push_back(element);
    if (parent != kNoElement) document.elements_[parent].has_element_child = true;
    stack.push_back(Frame{node, index, 0});
  };
  enter(root, kNoElement);
  while (!stack.empty()) {
    document.count_steps(1);
    Frame& frame = stack.back();
    const std::span<GumboNode*> children = children_of(frame.node);
    if (frame.next_child == children.size()) {
      HtmlElement& element = document.elements_[frame.element];
      element.subtree_end = static_cast<std::uint32_t>(document.elements_.size());
      element.texts_end = static_cast<std::uint32_t>(document.texts_.size());
      stack.pop_back();
      continue;
    }
    GumboNode* child = children[frame.next_child++];
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        enter(child, frame.element);  // may reallocate the stack; `frame` is not used after this
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        document.texts_.push_back(document.tree_->keep(child->v.text.text));
        break;
      default:
        break;
    }
  }

  document.creation_order_.resize(document.elements_.size());
  for (std::uint32_t i = 0; i < document.creation_order_.size(); ++i) document.creation_order_[i] = i;
  const auto by_source = [&](std::uint32_t a, std::uint32_t b) {
    return document.elements_[a].source_offset < document.elements_[b].source_offset;
  };
  if (!std::is_sorted(document.creation_order_.begin(), document.creation_order_.end(), by_source)) {
    std::stable_sort(document.creation_order_.begin(), document.creation_order_.end(), by_source);
  }
  if (document.tree_->copy) document.tree_->free_output();
  return document;
}

void HtmlDocument::append_fragment(HtmlDocument&& piece, std::size_t source_offset) {
  dropped_attributes_ += piece.dropped_attributes_;
  if (elements_.empty() || piece.elements_.empty()) return;
  if (append_target_ == kNoElement) {
    // The first body, the one whose text is the page's body text, when its subtree and its texts
    // end the document (the HTML5 parser puts what follows the body's end tag inside it).
    append_target_ = 0;
    for (std::uint32_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].name != "body") continue;
      if (elements_[i].subtree_end == elements_.size() && elements_[i].texts_end == texts_.size()) append_target_ = i;
      break;
    }
  }
  const std::uint32_t target = append_target_;
  const auto element_base = static_cast<std::uint32_t>(elements_.size() - 1);  // the piece's root is dropped
  const auto attribute_base = static_cast<std::uint32_t>(attributes_.size());
  const auto text_base = static_cast<std::uint32_t>(texts_.size());
  const Region target_region = elements_[target].region;
  attributes_.insert(attributes_.end(), piece.attributes_.begin(), piece.attributes_.end());
  texts_.insert(texts_.end(), piece.texts_.begin(), piece.texts_.end());
  elements_.reserve(elements_.size() + piece.elements_.size() - 1);
  for (std::size_t i = 1; i < piece.elements_.size(); ++i) {
    HtmlElement element = piece.elements_[i];
    element.parent = element.parent == 0 ? target : element.parent + element_base;
    element.subtree_end += element_base;
    element.attributes_begin += attribute_base;
    element.attributes_end += attribute_base;
    element.texts_begin += text_base;
    element.texts_end += text_base;
    element.source_offset += source_offset;
    // A region none found no sectioning ancestor inside the piece: the target's is its nearest.
    if (element.region == Region::none) element.region = target_region;
    elements_.push_back(element);
  }
  if (piece.elements_.size() > 1) elements_[target].has_element_child = true;
  for (std::uint32_t at = target; at != kNoElement; at = elements_[at].parent) {
    elements_[at].subtree_end = static_cast<std::uint32_t>(elements_.size());
    elements_[at].texts_end = static_cast<std::uint32_t>(texts_.size());
  }
  creation_order_.reserve(elements_.size());
  for (const std::uint32_t index : piece.creation_order_) {
    if (index != 0) creation_order_.push_back(index + element_base);
  }
  appended_.push_back(std::move(piece.tree_));
}

std::span<const HtmlAttribute> HtmlDocument::attributes(std::uint32_t element) const {
  const HtmlElement& e = elements_[element];
  return std::span<const HtmlAttribute>(attributes_).subspan(e.attributes_begin, e.attributes_end - e.attributes_begin);
}

std::optional<std::string_view> HtmlDocument::attribute(std::uint32_t element, std::string_view name) const {
  // The parser lower-cases HTML attribute names, so an exact match is the usual hit; foreign
  // (SVG, MathML) names keep their case and are matched ignoring it.
  for (const HtmlAttribute& attribute : attributes(element)) {
    if (attribute.name.size() == name.size() &&
        (attribute.name == name || ascii_iequals(attribute.name, name))) {
      return attribute.value;
    }
  }
  return std::nullopt;
}

std::span<const std::string_view> HtmlDocument::texts(std::uint32_t element) const {
  const HtmlElement& e = elements_[element];
  return std::span<const std::string_view>(texts_).subspan(e.texts_begin, e.texts_end - e.texts_begin);
}

std::string HtmlDocument::element_text(std::uint32_t element) const {
  std::string out;
  const std::span<const std::string_view> pieces = texts(element);
  count_steps(pieces.size());
  for (const std::string_view text : pieces) append_collapsed(out, text);
  return out;
}

std::string HtmlDocument::raw_text(std::uint32_t element) const {
  std::string out;
  const std::span<const std::string_view> pieces = texts(element);
  count_steps(pieces.size());
  for (const std::string_view text : pieces) out.append(text);
  return out;
}

}  // namespace veldcrawl::crawler::parser
