#include "crawler/parser/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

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

struct HtmlDocument::Tree {
  GumboOutput* output = nullptr;
  // Lower-cased names of elements the parser does not know.
  std::deque<std::string> names;
  ~Tree() { destroy_output(output); }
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
  const GumboOptions options = parse_options();
  return build(gumbo_parse_with_options(&options, html.data(), html.size()));
}

HtmlDocument HtmlDocument::parse_fragment(std::string_view html) {
  GumboOptions options = parse_options();
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  return build(gumbo_parse_with_options(&options, html.data(), html.size()));
}

HtmlDocument HtmlDocument::build(GumboOutput* output) {
  if (!output) std::abort();
  HtmlDocument document;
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
      document.attributes_.push_back(HtmlAttribute{attribute->name, attribute->value});
    }
    element.attributes_end = static_cast<std::uint32_t>(document.attributes_.size());
    element.texts_begin = static_cast<std::uint32_t>(document.texts_.size());
    const auto index = static_cast<std::uint32_t>(document.elements_.size());
    document.elements_.push_back(element);
    if (parent != kNoElement) document.elements_[parent].has_element_child = true;
    stack.push_back(Frame{node, index, 0});
  };
  enter(root, kNoElement);
  while (!stack.empty()) {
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
        document.texts_.emplace_back(child->v.text.text, std::strlen(child->v.text.text));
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
  return document;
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
  for (const std::string_view text : texts(element)) append_collapsed(out, text);
  return out;
}

std::string HtmlDocument::raw_text(std::uint32_t element) const {
  std::string out;
  for (const std::string_view text : texts(element)) out.append(text);
  return out;
}

}  // namespace veldcrawl::crawler::parser
