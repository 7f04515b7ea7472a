// The attribute cap against the page read without it. The reader keeps the first attributes of a
// tag and drops the rest before the HTML5 parser sees them; nothing else may change. With a cap
// of one to four attributes (the first byte sets it) against the reader's own 256:
// - when no tag passes the cap, the two documents are the same, element for element;
// - otherwise they have the same elements, tree, source offsets and texts, and each element's
//   attributes are the first ones of its uncapped attributes (for html and body, whose later
//   start tags add the attributes they lack, some of the names: a later tag's value may stand in
//   for one the cap dropped).
// Pages where a dropped attribute steers the tree builder are left out: a formatting element
// past the cap (the builder compares formatting elements' attributes), an input (type=hidden),
// a font (color, face and size end foreign content), an annotation-xml (encoding) and a template
// (shadowrootmode makes it a declarative shadow root, whose contents are the document's).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "parser/html_document.hpp"
#include "parser/html_tokenizer.hpp"
#include "parser/html_tree_state.hpp"

namespace {

using namespace veldcrawl::parser;

constexpr std::size_t kFullCap = 256;

struct Read {
  HtmlDocument document;
  std::uint64_t dropped = 0;
};

Read read_with(std::string_view page, std::size_t max_attributes) {
  HtmlReadLimits limits;
  limits.max_items = std::numeric_limits<std::uint64_t>::max();
  limits.max_attributes = max_attributes;
  HtmlReader reader(page, limits);
  Read out{*HtmlDocument::parse(reader, nullptr), 0};
  out.dropped = reader.dropped_attributes();
  return out;
}

constexpr std::string_view kSteeringNames[] = {"a",  "b",    "big",   "code",           "em",      "font",
                                               "i",  "nobr", "s",     "small",          "strike",  "strong",
                                               "tt", "u",    "input", "annotation-xml", "template"};

// Whether a tag past `cap` attributes has attributes that the tree builder reads. The tags are
// those the reader itself read (it gives the parser other tokens than the page's in places, such
// as a select's), each one's attributes counted on its own text.
bool steered_past(std::string_view page, std::size_t cap) {
  HtmlReadLimits limits;
  limits.max_items = std::numeric_limits<std::uint64_t>::max();
  HtmlReader reader(page, limits);
  reader.record_all_tags();
  (void)HtmlDocument::parse(reader, nullptr);
  for (const HtmlTagOffset& tag : reader.all_tags()) {
    if (tag.closing) continue;
    bool steering = false;
    for (const std::string_view name : kSteeringNames) steering = steering || tag.name == name;
    if (!steering) continue;
    HtmlTokenizer alone(page.substr(tag.start, tag.end - tag.start), kFullCap);
    const HtmlToken& token = alone.next();
    if (token.kind == HtmlTokenKind::start_tag && token.attribute_count > cap) return true;
  }
  // Whatever follows a token the parser fails on is the reader's to keep from the parser.
  HtmlTokenizer tokenizer(page, kFullCap);
  HtmlTreeState state(page);
  for (;;) {
    tokenizer.set_foreign(state.foreign());
    const HtmlToken& token = tokenizer.next();
    if (token.kind == HtmlTokenKind::end_of_file) return false;
    state.process(token);
    if (state.fault()) return true;
    if (token.kind == HtmlTokenKind::start_tag) tokenizer.set_content_state(state.content_state());
  }
}

[[noreturn]] void differ(const char* what, std::uint32_t index, const HtmlDocument& full,
                         const HtmlDocument& capped) {
  std::fprintf(stderr, "%s at element %u (uncapped %u elements, capped %u)\n", what, index, full.size(),
               capped.size());
  const auto dump = [](const char* label, const HtmlDocument& d) {
    for (std::uint32_t i = 0; i < d.size() && i < 200; ++i) {
      const HtmlElement& e = d.element(i);
      std::fprintf(stderr, "%s %u %.*s parent=%d end=%u src=%u attrs:", label, i,
                   static_cast<int>(d.name(i).size()), d.name(i).data(), static_cast<int>(e.parent),
                   e.subtree_end, e.source_offset);
      for (const HtmlAttribute& a : d.attributes(i)) {
        std::fprintf(stderr, " %.*s", static_cast<int>(a.name.size()), a.name.data());
      }
      std::fprintf(stderr, "\n");
    }
  };
  dump("uncapped", full);
  dump("capped  ", capped);
  std::abort();
}

bool has_name(std::span<const HtmlAttribute> attributes, std::string_view name) {
  for (const HtmlAttribute& a : attributes) {
    if (a.name == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cap = 1 + data[0] % 4;
  // Pages reach the parser as UTF-8 (the body's charset decoded).
  const std::string page =
      veldcrawl::base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const Read full = read_with(page, kFullCap);
  const Read capped = read_with(page, cap);
  const bool any_capped = capped.dropped > full.dropped;
  if (any_capped && steered_past(page, cap)) return 0;

  const HtmlDocument& a = full.document;
  const HtmlDocument& b = capped.document;
  if (a.size() != b.size()) differ("the element counts differ", 0, a, b);
  for (std::uint32_t i = 0; i < a.size(); ++i) {
    const HtmlElement& x = a.element(i);
    const HtmlElement& y = b.element(i);
    if (a.name(i) != b.name(i)) differ("the names differ", i, a, b);
    if (x.parent != y.parent || x.subtree_end != y.subtree_end) differ("the tree differs", i, a, b);
    if (x.source_offset != y.source_offset) differ("the source offsets differ", i, a, b);
    if (x.region != y.region || x.has_element_child != y.has_element_child)
      differ("the regions differ", i, a, b);
    if (x.in_shadow_tree != y.in_shadow_tree) differ("the shadow trees differ", i, a, b);
    const auto xt = a.texts(i);
    const auto yt = b.texts(i);
    if (xt.size() != yt.size()) differ("the text counts differ", i, a, b);
    for (std::size_t k = 0; k < xt.size(); ++k) {
      if (xt[k] != yt[k]) differ("the texts differ", i, a, b);
    }
    const auto xa = a.attributes(i);
    const auto ya = b.attributes(i);
    if (!any_capped && xa.size() != ya.size())
      differ("the attribute counts differ with nothing capped", i, a, b);
    if (ya.size() > xa.size()) differ("the capped element has more attributes", i, a, b);
    const bool merges = a.name(i) == "html" || a.name(i) == "body";
    for (std::size_t k = 0; k < ya.size(); ++k) {
      const bool same =
          merges ? has_name(xa, ya[k].name) : xa[k].name == ya[k].name && xa[k].value == ya[k].value;
      if (!same) differ("the capped attributes are not the uncapped ones", i, a, b);
    }
  }
  return 0;
}
