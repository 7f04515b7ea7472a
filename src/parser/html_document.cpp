#include "parser/html_document.hpp"

#include <gumbo.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text_utils.hpp"

namespace veldcrawl::parser {
namespace {

// The parser's names of the tags it knows, measured once.
const std::array<std::string_view, 256>& known_names() {
  static_assert(GUMBO_TAG_LAST < 256);
  static const std::array<std::string_view, 256> names = [] {
    std::array<std::string_view, 256> out{};
    for (int tag = 0; tag < GUMBO_TAG_LAST; ++tag) out[tag] = gumbo_normalized_tagname(static_cast<GumboTag>(tag));
    return out;
  }();
  return names;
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

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// An HTML template element, whose children in the parser's tree are its contents.
bool holds_template_contents(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEMPLATE && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

Region region_of(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_NAV: return Region::nav;
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_ARTICLE: return Region::main;
    case GUMBO_TAG_HEADER: return Region::header;
    case GUMBO_TAG_FOOTER: return Region::footer;
    default: return Region::none;
  }
}

// Whether `tag`, the text at an element's start tag, begins the start tag of `name`.
bool names_tag(std::string_view tag, std::string_view name) {
  if (tag.size() < name.size() + 2 || tag[0] != '<' || !base::ascii_iequals(tag.substr(1, name.size()), name)) {
    return false;
  }
  const char after = tag[name.size() + 1];
  return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\f' ||
         after == '\r';
}

// The parser's marks of the copies it makes of formatting elements (re-opened, or the adoption
// agency's).
constexpr unsigned kCopyFlags = GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

// The tags the parser knows are named by their number; other names are kept once each.
constexpr std::uint16_t kFirstUnknownName = 256;
// Past this many distinct unknown names an element of yet another is named "".
constexpr std::uint16_t kNoName = 0xFFFF;

}  // namespace

// The memory of the parser's trees: taken in large chunks and given back all at once when a tree
// is flattened, so that neither building nor freeing a tree of hundreds of thousands of nodes
// costs a call to the allocator for each. What the parser frees on the way (the old storage of a
// grown vector or text) stays until then. The chunks serve the next piece's tree again, so that
// the pieces of a large page do not each fault in fresh memory.
class HtmlDocument::Arena {
 public:
  // `cleared`: every allocation is zeroed. The parser's document node is allocated without being
  // cleared, and a fragment parse never sets its quirks mode, which its table rules then read:
  // with cleared memory every fragment is read in no-quirks mode, as the HTML standard has it.
  explicit Arena(bool cleared) : cleared_(cleared) {}

  static void* allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->take(size); }
  static void deallocate(void* /*arena*/, void* /*pointer*/) {}

  // Everything taken is free again (the tree built in it is gone); the chunks are kept.
  void reset() {
    blocks_.clear();
    current_ = 0;
    chunk_used_ = 0;
    by_address_.clear();
  }

  // The place of a small allocation (one taken from a chunk) in the order of the allocations since
  // the last reset: the parser allocates each node when it makes it, so that the ranks of its
  // nodes are the order in which it made them.
  [[nodiscard]] std::uint64_t rank(const void* pointer) {
    if (by_address_.empty()) {
      for (std::size_t i = 0; i <= current_ && i < chunks_.size(); ++i) by_address_.emplace_back(chunks_[i].data, i);
      std::sort(by_address_.begin(), by_address_.end());
    }
    const char* at = static_cast<const char*>(pointer);
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), at,
                               [](const char* p, const std::pair<const char*, std::size_t>& c) { return p < c.first; });
    if (it == by_address_.begin()) return 0;
    --it;
    return (static_cast<std::uint64_t>(it->second) << 32) | static_cast<std::uint64_t>(at - it->first);
  }
  // Everything taken is free again, and the memory given back.
  void release() {
    reset();
    chunks_.clear();
    chunks_.shrink_to_fit();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kAlign = 16;

  // A chunk is mapped from the system and unmapped when given back, so that its memory leaves the
  // process then (the allocator could keep it for the process's later use).
  struct Chunk {
    explicit Chunk(std::size_t size) : size(size) {
      void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      data = static_cast<char*>(mapped);
    }
    Chunk(Chunk&& other) noexcept : data(std::exchange(other.data, nullptr)), size(other.size) {}
    Chunk& operator=(Chunk&&) = delete;
    ~Chunk() {
      if (data) ::munmap(data, size);
    }
    char* data;
    std::size_t size;
  };

  void* take(std::size_t size) {
    size = std::max<std::size_t>((size + kAlign - 1) & ~(kAlign - 1), kAlign);
    char* at = nullptr;
    if (size > kChunk / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      at = blocks_.back().get();
    } else {
      if (chunks_.empty() || chunk_used_ + size > kChunk) {
        if (!chunks_.empty()) ++current_;
        if (current_ == chunks_.size()) chunks_.emplace_back(kChunk);
        chunk_used_ = 0;
      }
      at = chunks_[current_].data + chunk_used_;
      chunk_used_ += size;
    }
    if (cleared_) std::memset(at, 0, size);
    return at;
  }

  bool cleared_;
  std::vector<Chunk> chunks_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  // The chunk being filled, and how much of it is taken.
  std::size_t current_ = 0;
  std::size_t chunk_used_ = 0;
  // The chunks in use by address, with their order (made when a rank is asked for).
  std::vector<std::pair<const char*, std::size_t>> by_address_;
};

namespace {

GumboOptions parse_options(HtmlDocument::Arena& arena, bool fragment) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlDocument::Arena::allocate;
  options.deallocator = &HtmlDocument::Arena::deallocate;
  options.userdata = &arena;
  // The parse errors are not used; recording them costs memory on broken pages.
  options.max_errors = 0;
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  return options;
}

}  // namespace

// The document's own copies of the names and attribute values (the texts go to the document's
// text bytes), so that each parser tree is freed as soon as it is flattened.
struct HtmlDocument::Store {
  std::deque<std::string> unknown_names;
  std::unordered_map<std::string, std::uint16_t> unknown_ids;
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t chunk_used = 0;
  std::size_t chunk_size = 0;
  // The stand-ins of the piece being flattened, whose characters its names and values get back.
  const HtmlStandIns* stand_ins = nullptr;
  std::string given_back;

  // The parser's text with the characters its stand-ins stand for, when it holds any.
  std::string_view restored(std::string_view text) {
    if (!stand_ins || !stand_ins->holds_stand_in(text)) return text;
    given_back.clear();
    stand_ins->give_back(text, given_back);
    return given_back;
  }

  std::string_view keep(const char* data, std::size_t length) {
    if (length == 0) return {};
    if (stand_ins) {
      const std::string_view text = restored(std::string_view(data, length));
      data = text.data();
      length = text.size();
    }
    static constexpr std::size_t kChunk = 256 * 1024;
    if (chunks.empty() || length > chunk_size - chunk_used) {
      chunk_size = std::max(kChunk, length);
      chunks.push_back(std::make_unique_for_overwrite<char[]>(chunk_size));
      chunk_used = 0;
    }
    char* at = chunks.back().get() + chunk_used;
    std::memcpy(at, data, length);
    chunk_used += length;
    return {at, length};
  }
  std::string_view keep(const char* text) { return text ? keep(text, std::strlen(text)) : std::string_view{}; }

  // An attribute's qualified name, as the DOM names it: the parser gives a foreign element's
  // namespaced attributes (the "adjust foreign attributes" table of the HTML standard, 13.2.6.3)
  // their local name and namespace, so "xlink:href" comes as "href" in the XLink namespace,
  // which no selector of a plain attribute name may match.
  std::string_view keep_name(const GumboAttribute& attribute) {
    std::string_view prefix;
    switch (attribute.attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK: prefix = "xlink:"; break;
      case GUMBO_ATTR_NAMESPACE_XML: prefix = "xml:"; break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        // "xmlns" itself is in the XMLNS namespace with no prefix.
        if (std::strcmp(attribute.name, "xmlns") != 0) prefix = "xmlns:";
        break;
      case GUMBO_ATTR_NAMESPACE_NONE: break;
    }
    if (prefix.empty()) return keep(attribute.name);
    std::string qualified(prefix);
    qualified += attribute.name;
    return keep(qualified.data(), qualified.size());
  }

  std::uint16_t name_id(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return static_cast<std::uint16_t>(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return unknown_id(
        std::string(restored(std::string_view(piece.data ? piece.data : "", piece.data ? piece.length : 0))));
  }

  // The id of an unknown name.
  std::uint16_t unknown_id(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const auto it = unknown_ids.find(name); it != unknown_ids.end()) return it->second;
    if (unknown_names.size() >= kNoName - kFirstUnknownName) return kNoName;
    const auto id = static_cast<std::uint16_t>(kFirstUnknownName + unknown_names.size());
    unknown_names.push_back(name);
    unknown_ids.emplace(std::move(name), id);
    return id;
  }
};

HtmlDocument::HtmlDocument() : known_names_(known_names().data()), store_(std::make_unique<Store>()) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

std::string_view HtmlDocument::unknown_name(std::uint16_t id) const {
  if (id == kNoName) return {};
  return store_->unknown_names[id - kFirstUnknownName];
}

HtmlDocument HtmlDocument::parse(std::string_view html) {
  return parse_one(html, false);
}

HtmlDocument HtmlDocument::parse_fragment(std::string_view html) {
  return parse_one(html, true);
}

HtmlDocument HtmlDocument::parse_one(std::string_view html, bool fragment) {
  HtmlReader reader(html, HtmlReadLimits{}, fragment);
  HtmlDocument document;
  Arena arena(fragment);
  while (std::optional<HtmlPiece> piece = reader.next_piece()) {
    document.add_piece(*piece, html, reader.shadow_roots(), fragment, arena);
  }
  document.dropped_attributes_ = reader.dropped_attributes();
  return document;
}

std::optional<HtmlDocument> HtmlDocument::parse(HtmlReader& reader, ParseSteps* steps, const std::stop_token& stop) {
  HtmlDocument document;
  document.steps_ = steps;
  const std::string_view page = reader.page();
  std::uint64_t reader_steps = 0;
  Arena arena(false);
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    std::optional<HtmlPiece> piece = reader.next_piece();
    // A piece whose prefix leaves out divs the document does not hold where the prefix has them
    // (an earlier place read as a new start) is read again with them.
    if (piece && !document.holds_left_out(*piece)) piece = reader.read_again_whole();
    if (steps) {
      steps->count += reader.steps() - reader_steps;
      reader_steps = reader.steps();
    }
    if (!piece) break;
    document.add_piece(*piece, page, reader.shadow_roots(), false, arena);
  }
  document.dropped_attributes_ = reader.dropped_attributes();
  return document;
}

// One piece's tree flattened onto the document. The first piece's elements are all new; a later
// piece begins with a prefix whose elements stand for the document's open elements (the right
// spine of its tree), and what the piece adds below them is appended.
struct HtmlDocument::Merge {
  HtmlDocument& document;
  const HtmlPiece& piece;
  std::string_view text;
  // The page the piece is of.
  std::string_view page;
  // Where the page's declarative shadow roots begin (HtmlReader::shadow_roots).
  std::span<const std::uint32_t> shadow_roots;
  // The document elements the prefix's elements stand for; the prefix elements past
  // `mapped_count` found none and are added as new elements.
  std::vector<std::uint32_t> spine;
  std::size_t mapped_count = 0;
  std::vector<bool> mapped_seen;

  struct Frame {
    GumboNode* node;
    // The document element the node's children go below: its own, or for a shadow root's
    // template its host's.
    std::uint32_t element;
    std::size_t next_child;
    // The index of the prefix element the node stands for, or npos for a new element.
    std::size_t prefix_index;
    // A mapped node saw a new child: a mapped child after it would sit before it in the page.
    bool added_child;
    // The node's children are the document's (not a template's contents).
    bool walks_children;
    // The child before which the shadow root moved into it was looked for (npos: none yet).
    std::size_t looked_ahead;
    // The node is in a shadow root (or is a shadow root's template).
    bool in_shadow;
  };
  std::vector<Frame> stack;

  void inexact() { document.exact_ = false; }

  // The copies of formatting elements the piece added (the parser's re-opened and adopted ones).
  struct Copy {
    GumboNode* node;
    std::uint32_t made;  // its entry in document.copies_
  };
  std::vector<Copy> copies;

  // A copy of a formatting element the parser made, or one the reader gave it a start tag for.
  bool is_copy(const GumboNode* node) const {
    if ((node->parse_flags & kCopyFlags) != 0) return true;
    return !piece.reopened.empty() &&
           std::binary_search(piece.reopened.begin(), piece.reopened.end(), node->v.element.start_pos.offset);
  }

  // When each copy was made: the parser makes a copy on a later token than the start tag it
  // copies, so it comes in the creation order after the elements made before that token (HTML
  // 13.2.4.3, reconstructing the active formatting elements; 13.2.6.4.7, the adoption agency
  // algorithm). A copy is dated by the element the parser made next, of a start tag or implied
  // (the parser's order of making them is the order of their memory in the arena).
  void date_copies(GumboNode* root, Arena& arena) {
    if (copies.empty()) return;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> made;  // (rank, page offset) of the others
    std::vector<GumboNode*> todo{root};
    while (!todo.empty()) {
      GumboNode* node = todo.back();
      todo.pop_back();
      if (!is_element(node)) continue;
      if (!is_copy(node)) made.emplace_back(arena.rank(node), source_of(node));
      for (GumboNode* child : children_of(node)) todo.push_back(child);
    }
    document.count_steps(made.size());
    std::sort(made.begin(), made.end());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked;  // (rank, entry)
    ranked.reserve(copies.size());
    for (const Copy& copy : copies) ranked.emplace_back(arena.rank(copy.node), copy.made);
    std::sort(ranked.begin(), ranked.end());
    const auto end = static_cast<std::uint32_t>(piece.page_end);
    for (const auto& [rank, entry] : ranked) {
      const auto next = std::upper_bound(made.begin(), made.end(), std::make_pair(rank, std::uint32_t{0xFFFFFFFF}));
      CopyMade& m = document.copies_[entry];
      m.created_at = next == made.end() ? end : next->second;
      m.order = document.copies_dated_++;
    }
  }

  // The segment of the piece the last element came from: the elements come mostly in the
  // order of the text.
  std::size_t segment_hint = 0;

  std::uint32_t source_of(const GumboNode* node) {
    return static_cast<std::uint32_t>(piece.page_offset(node->v.element.start_pos.offset, segment_hint));
  }

  void find_spine() {
    spine = document.spine_of(piece);
    mapped_count = spine.size();
    // The prefix's elements inside an open template are of its contents, which the document does
    // not hold (but a shadow root's).
    const HtmlPrefixElement* last = mapped_count > 0 ? &piece.prefix_elements[mapped_count - 1] : nullptr;
    const bool in_template =
        last && last->tag == HtmlTag::template_ && last->ns == HtmlNamespace::html && !last->shadow_root;
    if (mapped_count < piece.prefix_elements.size() && !in_template) inexact();
    mapped_seen.assign(mapped_count, false);
  }

  // Appends a new element for the parser's `node` below `parent`.
  std::uint32_t add_element(GumboNode* node, std::uint32_t parent) {
    auto& elements = document.elements_;
    const GumboElement& source = node->v.element;
    HtmlElement element;
    element.name_id = document.store_->name_id(source);
    element.parent = parent;
    element.source_offset = source_of(node);
    GumboTag tag = source.tag;
    if (tag == GUMBO_TAG_DIR && source.tag_namespace == GUMBO_NAMESPACE_HTML) {
      // The reader gives the parser main and search elements as dir elements.
      const std::string_view spelled = page.substr(element.source_offset, 8);
      if (names_tag(spelled, "main")) {
        tag = GUMBO_TAG_MAIN;
        element.name_id = static_cast<std::uint16_t>(GUMBO_TAG_MAIN);
      } else if (names_tag(spelled, "search")) {
        element.name_id = document.store_->unknown_id("search");
      }
    } else if (tag == GUMBO_TAG_MAIN && source.tag_namespace == GUMBO_NAMESPACE_HTML &&
               names_tag(page.substr(element.source_offset, 8), "dialog")) {
      // And dialog elements as main elements: a dialog is no region of its own.
      tag = GUMBO_TAG_UNKNOWN;
      element.name_id = document.store_->unknown_id("dialog");
    } else if (tag == GUMBO_TAG_APPLET && source.tag_namespace == GUMBO_NAMESPACE_HTML &&
               names_tag(page.substr(element.source_offset, 8), "select")) {
      // And select elements as applet elements.
      tag = GUMBO_TAG_SELECT;
      element.name_id = static_cast<std::uint16_t>(GUMBO_TAG_SELECT);
    } else if (tag == GUMBO_TAG_DESC && source.tag_namespace == GUMBO_NAMESPACE_SVG &&
               names_tag(page.substr(element.source_offset, 7), "title")) {
      // And SVG title elements as desc elements.
      element.name_id = static_cast<std::uint16_t>(GUMBO_TAG_TITLE);
    } else if (tag == GUMBO_TAG_UNKNOWN &&
               names_tag(std::string_view(source.original_tag.data, source.original_tag.length),
                         kIsindexStandIn) &&
               names_tag(page.substr(element.source_offset, kIsindexStandIn.size() + 2), "isindex")) {
      // The reader gives the parser isindex elements by another name.
      element.name_id = static_cast<std::uint16_t>(GUMBO_TAG_ISINDEX);
    }
    element.in_shadow_tree = !stack.empty() && stack.back().in_shadow;
    element.attributes_begin = static_cast<std::uint32_t>(document.attributes_.size());
    // The document base URL is the first HTML base element's with an href (HTML 2.4.1), of the
    // document's descendants (not of a shadow root's); the elements come in tree order.
    bool base_href = document.base_element_ == kNoElement && tag == GUMBO_TAG_BASE &&
                     source.tag_namespace == GUMBO_NAMESPACE_HTML &&
                     (stack.empty() || !stack.back().in_shadow);
    for (unsigned int i = 0; i < source.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(source.attributes.data[i]);
      document.attributes_.push_back(
          HtmlAttribute{document.store_->keep_name(*attribute), document.store_->keep(attribute->value)});
      if (base_href && attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE &&
          std::strcmp(attribute->name, "href") == 0) {
        document.base_element_ = static_cast<std::uint32_t>(elements.size());
        base_href = false;
      }
    }
    element.texts_begin = static_cast<std::uint32_t>(document.texts_.size());
    const auto index = static_cast<std::uint32_t>(elements.size());
    elements.push_back(element);
    HtmlElement& added = elements.back();
    added.region = region_of(tag);
    if (parent != kNoElement) {
      if (added.region == Region::none) added.region = elements[parent].region;
      elements[parent].has_element_child = true;
    }
    return index;
  }

  // Whether the text child at `index` belongs to the text node before it. The HTML parser adds
  // characters to the text node right before the place it inserts them when there is one (HTML
  // 13.2.6.1, "insert a character"), so that no two text nodes it makes are siblings; the parser
  // makes a node of its own for the text it places before a table (foster parenting), which then
  // joins the text before the table.
  static bool joins_text_before(std::span<GumboNode*> children, std::size_t index) {
    if (index == 0) return false;
    const GumboNodeType before = children[index - 1]->type;
    return before == GUMBO_NODE_TEXT || before == GUMBO_NODE_WHITESPACE || before == GUMBO_NODE_CDATA;
  }

  // Whether a node below a prefix-only element holds anything of the piece's own text.
  bool holds_content(GumboNode* node) const {
    std::vector<GumboNode*> todo{node};
    while (!todo.empty()) {
      GumboNode* at = todo.back();
      todo.pop_back();
      if (!is_element(at)) {
        if (at->type == GUMBO_NODE_TEXT || at->type == GUMBO_NODE_CDATA || at->type == GUMBO_NODE_WHITESPACE ||
            at->type == GUMBO_NODE_COMMENT) {
          if (at->v.text.start_pos.offset >= piece.prefix_length) return true;
        }
        continue;
      }
      if (at->v.element.start_pos.offset >= piece.prefix_length) return true;
      for (GumboNode* child : children_of(at)) todo.push_back(child);
    }
    return false;
  }

  // The prefix element a child of a mapped node stands for, or npos. The elements the prefix
  // leaves out stand between the two in the document.
  std::size_t prefix_match(const Frame& parent, const GumboNode* node) const {
    std::size_t index = parent.prefix_index + 1;
    while (index < piece.prefix_elements.size() && piece.prefix_elements[index].left_out) ++index;
    if (index >= piece.prefix_elements.size() || (index < mapped_count && mapped_seen[index])) {
      return std::string_view::npos;
    }
    const HtmlPrefixElement& wanted = piece.prefix_elements[index];
    const GumboElement& e = node->v.element;
    const auto ns = static_cast<HtmlNamespace>(e.tag_namespace);
    if (ns != wanted.ns) return std::string_view::npos;
    if (wanted.tag != HtmlTag::unknown ? html_tag_name(wanted.tag) != gumbo_normalized_tagname(e.tag)
                                       : e.tag != GUMBO_TAG_UNKNOWN) {
      return std::string_view::npos;
    }
    if (wanted.piece_offset != std::string_view::npos && wanted.piece_offset != e.start_pos.offset) {
      return std::string_view::npos;
    }
    return index;
  }

  // A later html or body start tag adds the attributes the element lacks: the parser of the
  // piece adds them to the element the prefix opened again, which stands for one the document
  // holds; they join it when the last piece is in.
  void merge_attributes(GumboNode* node, std::uint32_t element) {
    const GumboElement& source = node->v.element;
    if (source.tag_namespace != GUMBO_NAMESPACE_HTML || (source.tag != GUMBO_TAG_HTML && source.tag != GUMBO_TAG_BODY)) {
      return;
    }
    const auto known = [&](std::string_view name) {
      for (const HtmlAttribute& a : document.attributes(element)) {
        if (a.name == name) return true;
      }
      for (const auto& [at, a] : document.added_attributes_) {
        if (at == element && a.name == name) return true;
      }
      return false;
    };
    for (unsigned int i = 0; i < source.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(source.attributes.data[i]);
      // The names kept have the characters of their stand-ins back.
      std::string name(attribute->name);
      if (document.store_->stand_ins) name = std::string(document.store_->restored(name));
      if (known(name)) continue;
      document.added_attributes_.emplace_back(element,
                                              HtmlAttribute{document.store_->keep(name.data(), name.size()),
                                                            document.store_->keep(attribute->value)});
    }
  }

  void enter(GumboNode* node, std::uint32_t element, std::size_t prefix_index) {
    if (prefix_index != std::string_view::npos) merge_attributes(node, element);
    // A template's contents are not the document's (HTML 4.12.3), but for a declarative shadow
    // root's, which are its host's (HTML 13.2.6.4.4): the template is kept without them, whether
    // the piece opened it or its prefix opened it again.
    const bool shadow_root = is_shadow_root(node);
    const bool walks = !holds_template_contents(node) || shadow_root;
    const bool in_shadow = shadow_root || (!stack.empty() && stack.back().in_shadow);
    stack.push_back(Frame{node, element, 0, prefix_index, false, walks, std::string_view::npos, in_shadow});
  }

  // Whether the parser's template `node` is a declarative shadow root of the page.
  bool is_shadow_root(const GumboNode* node) {
    if (shadow_roots.empty() || !holds_template_contents(node)) return false;
    return std::binary_search(shadow_roots.begin(), shadow_roots.end(), source_of(node));
  }

  static bool adoption_copy(const GumboNode* node) {
    return (node->parse_flags & GUMBO_INSERTION_ADOPTION_AGENCY_CLONED) != 0;
  }

  // The shadow root that the adoption agency moved from its host into `copy` or the copies below
  // it, or null. The adoption agency moves the children of its furthest block into a copy of the
  // formatting element that it then appends to the block (HTML 13.2.6.4.7); a shadow root stays
  // with its host, but the parser's template is a child like the others. (A copy is a formatting
  // element, which takes no shadow root: a shadow root below one came there so.)
  GumboNode* moved_shadow_root(GumboNode* copy) {
    std::vector<GumboNode*> todo{copy};
    while (!todo.empty()) {
      GumboNode* at = todo.back();
      todo.pop_back();
      const std::span<GumboNode*> children = children_of(at);
      document.count_steps(children.size());
      for (GumboNode* child : children) {
        if (is_shadow_root(child)) return child;
        if (is_element(child) && adoption_copy(child)) todo.push_back(child);
      }
    }
    return nullptr;
  }

  void run(GumboNode* root) {
    const bool continued = !piece.prefix_elements.empty();
    // A piece that ends before the page's first element makes its root at its end.
    if (!continued && !piece.last && root->v.element.start_pos.offset >= text.size()) return;
    if (continued) {
      find_spine();
      if (mapped_count == 0) {
        // Nothing of the prefix was found: the piece's nodes go below the document's root.
        enter(root, 0, std::string_view::npos);
      } else {
        mapped_seen[0] = true;
        enter(root, spine[0], 0);
      }
    } else {
      enter(root, add_element(root, kNoElement), std::string_view::npos);
    }
    auto& elements = document.elements_;
    while (!stack.empty()) {
      document.count_steps(1);
      Frame& frame = stack.back();
      const std::span<GumboNode*> children =
          frame.walks_children ? children_of(frame.node) : std::span<GumboNode*>();
      if (frame.next_child == children.size()) {
        const auto close = [&](std::uint32_t at) {
          HtmlElement& element = elements[at];
          element.subtree_end = static_cast<std::uint32_t>(elements.size());
          element.texts_end = static_cast<std::uint32_t>(document.texts_.size());
        };
        close(frame.element);
        // The elements the prefix left out above this one hold what it holds (nothing else of
        // the piece goes into them: the piece keeps this one open to its end).
        if (frame.prefix_index != std::string_view::npos) {
          for (std::size_t i = frame.prefix_index; i-- > 0 && piece.prefix_elements[i].left_out;) close(spine[i]);
        }
        stack.pop_back();
        continue;
      }
      GumboNode* child = children[frame.next_child];
      const bool mapped = frame.prefix_index != std::string_view::npos;
      if (!shadow_roots.empty() && is_element(child) && adoption_copy(child) && !adoption_copy(frame.node) &&
          frame.looked_ahead != frame.next_child) {
        // The shadow root the adoption agency moved into the copy goes where it was, below its
        // host, before the copy.
        frame.looked_ahead = frame.next_child;
        if (GumboNode* moved = moved_shadow_root(child)) {
          if (mapped) frame.added_child = true;
          enter(moved, frame.element, std::string_view::npos);
          continue;
        }
      }
      ++frame.next_child;
      switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const std::size_t offset = child->v.element.start_pos.offset;
          // The end of a piece that is not the page's end makes what the parser adds there (a
          // body, when the piece ends in the head): the next piece makes what the page holds.
          if (!piece.last && offset >= text.size()) continue;
          const bool copy = is_copy(child);
          if (continued && mapped && offset < piece.prefix_length && !copy) {
            const std::size_t index = prefix_match(frame, child);
            if (index == std::string_view::npos) {
              // An element of the prefix alone (the head, or what restores a form pointer).
              if (holds_content(child)) inexact();
              continue;
            }
            if (index < mapped_count) {
              if (frame.added_child) inexact();
              mapped_seen[index] = true;
              enter(child, spine[index], index);  // `frame` is not used after this
              break;
            }
            // An open element the document did not show where the previous piece ended: it is
            // added, and what the prefix opens inside it with it.
          }
          if (mapped) frame.added_child = true;
          if (is_shadow_root(child)) {
            // The shadow root's elements and texts are its host's children, where its template
            // stands; one the adoption agency moved into a copy went there already.
            if (!adoption_copy(frame.node)) enter(child, frame.element, std::string_view::npos);
            break;
          }
          const std::uint32_t parent = frame.element;
          const std::uint32_t added = add_element(child, parent);
          if (copy) {
            copies.push_back(Copy{child, static_cast<std::uint32_t>(document.copies_.size())});
            document.copies_.push_back(CopyMade{added, 0, 0});
          }
          enter(child, added, std::string_view::npos);
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          if (mapped) frame.added_child = true;
          document.keep_text(child->v.text.text, joins_text_before(children, frame.next_child - 1));
          break;
        default:
          break;
      }
    }
  }
};

std::vector<std::uint32_t> HtmlDocument::spine_of(const HtmlPiece& piece) const {
  std::vector<std::uint32_t> spine;
  if (elements_.empty()) return spine;
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = static_cast<std::uint32_t>(elements_.size() - 1); at != kNoElement; at = elements_[at].parent) {
    chain.push_back(at);
  }
  std::reverse(chain.begin(), chain.end());
  const auto& wanted = piece.prefix_elements;
  std::size_t held_at = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].shadow_root) {
      // No element of the document: the shadow root's children are its host's.
      if (spine.empty()) break;
      spine.push_back(spine.back());
      continue;
    }
    if (held_at >= chain.size()) break;
    const std::uint32_t at = chain[held_at];
    const HtmlElement& e = elements_[at];
    const std::string_view known = html_tag_name(wanted[i].tag);
    const std::string_view held = name(at);
    // The parser's dir elements are main, search and dir elements of the page, its main
    // elements main and dialog elements, its applet elements applet and select elements, its SVG
    // desc elements desc and title elements.
    const bool renamed =
        (wanted[i].tag == HtmlTag::dir && (held == "main" || held == "search")) ||
        (wanted[i].tag == HtmlTag::main && held == "dialog") ||
        (wanted[i].tag == HtmlTag::applet && held == "select") ||
        (wanted[i].tag == HtmlTag::desc && wanted[i].ns == HtmlNamespace::svg && held == "title");
    if (e.source_offset != wanted[i].source || (!known.empty() && held != known && !renamed)) break;
    spine.push_back(at);
    ++held_at;
  }
  return spine;
}

bool HtmlDocument::holds_left_out(const HtmlPiece& piece) const {
  const auto& wanted = piece.prefix_elements;
  std::size_t last = wanted.size();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].left_out) last = i;
  }
  // The prefix's elements up to the one kept after the left-out run must stand for the document's.
  return last == wanted.size() || spine_of(piece).size() > last + 1;
}

void HtmlDocument::add_piece(const HtmlPiece& piece, std::string_view page,
                             std::span<const std::uint32_t> shadow_roots, bool fragment, Arena& arena) {
  const std::string_view text = piece.text(page);
  store_->stand_ins = piece.stand_ins ? &*piece.stand_ins : nullptr;
  const GumboOptions options = parse_options(arena, fragment);
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!output) std::abort();
  ++pieces_;
  if (!piece.exact) exact_ = false;
  if (output->root) {
    Merge merge{*this, piece, text, page, shadow_roots, {}, 0, {}, {}, {}, 0};
    merge.run(output->root);
    merge.date_copies(output->root, arena);
  }
  store_->stand_ins = nullptr;
  // The tree goes with its arena's memory, which the next piece's tree takes again (the last
  // piece's is given back).
  if (!piece.last) {
    arena.reset();
    return;
  }
  arena.release();
  join_added_attributes();
  sort_creation_order();
}

void HtmlDocument::sort_creation_order() {
  // The elements of start tags and the implied ones by source offset, and in pre-order among
  // equal ones: a stable sort, made in place.
  creation_order_.resize(elements_.size());
  std::uint32_t placed = 0;
  std::size_t next_copy = 0;
  for (std::uint32_t i = 0; i < elements_.size(); ++i) {
    if (next_copy < copies_.size() && copies_[next_copy].element == i) {
      ++next_copy;
      continue;
    }
    creation_order_[placed++] = i;
  }
  const auto by_source = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t x = elements_[a].source_offset;
    const std::uint32_t y = elements_[b].source_offset;
    return x < y || (x == y && a < b);
  };
  const auto made = creation_order_.begin() + placed;
  if (!std::is_sorted(creation_order_.begin(), made, by_source)) std::sort(creation_order_.begin(), made, by_source);
  if (copies_.empty()) return;
  // The copies go in where they were made: before the first element made after them.
  std::vector<std::uint32_t> dated(copies_.size());
  for (std::uint32_t i = 0; i < dated.size(); ++i) dated[i] = i;
  std::sort(dated.begin(), dated.end(), [&](std::uint32_t a, std::uint32_t b) {
    return copies_[a].created_at != copies_[b].created_at ? copies_[a].created_at < copies_[b].created_at
                                                          : copies_[a].order < copies_[b].order;
  });
  std::size_t out = creation_order_.size();
  std::size_t from = placed;
  for (std::size_t j = dated.size(); j-- > 0;) {
    const CopyMade& copy = copies_[dated[j]];
    while (from > 0 && elements_[creation_order_[from - 1]].source_offset >= copy.created_at) {
      creation_order_[--out] = creation_order_[--from];
    }
    creation_order_[--out] = copy.element;
  }
}

const HtmlDocument::CopyMade* HtmlDocument::copy_made(std::uint32_t element) const {
  const auto it = std::lower_bound(copies_.begin(), copies_.end(), element,
                                   [](const CopyMade& c, std::uint32_t e) { return c.element < e; });
  return it != copies_.end() && it->element == element ? &*it : nullptr;
}

bool HtmlDocument::created_before(std::uint32_t a, std::uint32_t b) const {
  const auto key = [&](std::uint32_t e) {
    if (const CopyMade* copy = copies_.empty() ? nullptr : copy_made(e)) {
      return std::tuple<std::uint32_t, int, std::uint32_t>(copy->created_at, 0, copy->order);
    }
    return std::tuple<std::uint32_t, int, std::uint32_t>(elements_[e].source_offset, 1, e);
  };
  return key(a) < key(b);
}

void HtmlDocument::join_added_attributes() {
  if (added_attributes_.empty()) return;
  std::stable_sort(added_attributes_.begin(), added_attributes_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  base::PodVector<HtmlAttribute> joined;
  joined.reserve(attributes_.size() + added_attributes_.size());
  auto added = added_attributes_.begin();
  for (std::uint32_t i = 0; i < elements_.size(); ++i) {
    const std::span<const HtmlAttribute> own = attributes(i);
    elements_[i].attributes_begin = static_cast<std::uint32_t>(joined.size());
    joined.append(own);
    for (; added != added_attributes_.end() && added->first == i; ++added) joined.push_back(added->second);
  }
  attributes_ = std::move(joined);
  added_attributes_.clear();
}

std::span<const std::uint32_t> HtmlDocument::elements_named(std::string_view name) const {
  std::size_t id = 0;
  if (const GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned int>(name.size()));
      tag != GUMBO_TAG_UNKNOWN) {
    id = static_cast<std::size_t>(tag);
    // The parser's lookup ignores case; the names asked for are lower case, as the names kept.
    if (known_names_[id] != name) return {};
  } else if (const auto it = store_->unknown_ids.find(std::string(name)); it != store_->unknown_ids.end()) {
    id = it->second;
  } else {
    return {};
  }
  if (name_counts_.empty()) {
    // The nameless elements (past the most distinct names) are counted last.
    const std::size_t ids = kFirstUnknownName + store_->unknown_names.size() + 1;
    name_counts_.assign(ids, 0);
    by_name_.resize(ids);
    for (const HtmlElement& e : elements_) ++name_counts_[e.name_id == kNoName ? ids - 1 : e.name_id];
    count_steps(elements_.size());
  }
  if (name_counts_[id] == 0) return {};
  std::optional<std::vector<std::uint32_t>>& named = by_name_[id];
  if (!named) {
    // The elements of the names asked for, each name's in one walk: the names a page's steps ask
    // for are a few of those it has, and the elements of a large page mostly of other names.
    named.emplace();
    named->reserve(name_counts_[id]);
    for (const std::uint32_t element : creation_order_) {
      if (elements_[element].name_id == id) named->push_back(element);
    }
    count_steps(elements_.size());
  }
  return *named;
}

std::span<const HtmlAttribute> HtmlDocument::attributes(std::uint32_t element) const {
  const std::uint32_t begin = elements_[element].attributes_begin;
  const std::uint32_t end = element + 1 < elements_.size() ? elements_[element + 1].attributes_begin
                                                           : static_cast<std::uint32_t>(attributes_.size());
  return std::span<const HtmlAttribute>(attributes_).subspan(begin, end - begin);
}

std::optional<std::string_view> HtmlDocument::attribute(std::uint32_t element, std::string_view name) const {
  // The parser lower-cases HTML attribute names, so an exact match is the usual hit; foreign
  // (SVG, MathML) names keep their case and are matched ignoring it.
  for (const HtmlAttribute& attribute : attributes(element)) {
    if (attribute.name.size() == name.size() && (attribute.name == name || base::ascii_iequals(attribute.name, name))) {
      return attribute.value;
    }
  }
  return std::nullopt;
}

void HtmlDocument::keep_text(const char* parsed, bool join) {
  std::string_view kept = parsed ? std::string_view(parsed) : std::string_view();
  if (store_->stand_ins) kept = store_->restored(kept);
  const char* text = kept.data();
  const std::size_t length = kept.size();
  if (join && !texts_.empty() && texts_.back().begin + texts_.back().length == text_bytes_.size()) {
    texts_.back().length += static_cast<std::uint32_t>(length);
    text_bytes_.append(std::span<const char>(text, length));
    return;
  }
  texts_.push_back(HtmlTextRef{static_cast<std::uint32_t>(text_bytes_.size()), static_cast<std::uint32_t>(length)});
  text_bytes_.append(std::span<const char>(text, length));
}

HtmlTexts HtmlDocument::texts(std::uint32_t element) const {
  const HtmlElement& e = elements_[element];
  return HtmlTexts(text_bytes_.data(), std::span<const HtmlTextRef>(texts_).subspan(e.texts_begin, e.texts_end - e.texts_begin));
}

std::string HtmlDocument::element_text(std::uint32_t element) const {
  std::string out;
  const HtmlTexts pieces = texts(element);
  count_steps(pieces.size());
  for (const std::string_view text : pieces) base::append_collapsed(out, text);
  return out;
}

std::string HtmlDocument::raw_text(std::uint32_t element) const {
  std::string out;
  const HtmlTexts pieces = texts(element);
  count_steps(pieces.size());
  for (const std::string_view text : pieces) out.append(text);
  return out;
}

}  // namespace veldcrawl::parser
