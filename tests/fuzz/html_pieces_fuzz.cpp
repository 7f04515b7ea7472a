// A page parsed in pieces against the same page parsed whole: with the item bound lowered so that
// nearly every input is cut many times, a document whose pieces all continued the page's tree
// (HtmlDocument::exact) holds the same elements, attributes and texts, in the same order, as the
// document of one piece. Every piece is given to the HTML5 parser, which must not fail on any.
// The first byte sets the bound. The pieces read with prefixes that leave out runs of nested divs
// (from a run of one on) hold exactly what the pieces read with whole prefixes hold, exact or not.
// The stand-ins the parser is given for the characters it would replace by U+FFFD are all written
// back: no name, value or text of a document holds one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "parser/html_document.hpp"
#include "parser/html_stand_ins.hpp"

namespace {

using namespace veldcrawl::parser;

HtmlDocument parse_with(std::string_view page, std::uint64_t max_items, std::size_t min_left_out = 0) {
  HtmlReadLimits limits;
  limits.max_items = max_items;
  limits.min_left_out = min_left_out;
  HtmlReader reader(page, limits);
  return *HtmlDocument::parse(reader, nullptr);
}

[[noreturn]] void differ(const char* what, std::uint32_t index, const HtmlDocument& whole,
                         const HtmlDocument& pieces) {
  std::fprintf(stderr, "%s at %u (whole %u elements, pieces %u elements in %u pieces)\n", what, index, whole.size(),
               pieces.size(), pieces.pieces());
  const auto dump = [](const char* label, const HtmlDocument& d) {
    for (std::uint32_t i = 0; i < d.size() && i < 200; ++i) {
      const HtmlElement& e = d.element(i);
      std::fprintf(stderr, "%s %u %.*s parent=%d end=%u src=%u texts=%u-%u attrs=%zu region=%d child=%d\n", label, i,
                   static_cast<int>(d.name(i).size()), d.name(i).data(), static_cast<int>(e.parent), e.subtree_end,
                   e.source_offset, e.texts_begin, e.texts_end, d.attributes(i).size(), static_cast<int>(e.region),
                   e.has_element_child ? 1 : 0);
    }
  };
  dump("whole ", whole);
  dump("pieces", pieces);
  std::abort();
}

// The same elements, tree, attributes, texts and order.
void expect_same(const HtmlDocument& whole, const HtmlDocument& pieces) {
  if (whole.size() != pieces.size()) differ("the element counts differ", 0, whole, pieces);
  for (std::uint32_t i = 0; i < whole.size(); ++i) {
    const HtmlElement& a = whole.element(i);
    const HtmlElement& b = pieces.element(i);
    if (whole.name(i) != pieces.name(i)) differ("the names differ", i, whole, pieces);
    if (a.parent != b.parent || a.subtree_end != b.subtree_end) differ("the tree differs", i, whole, pieces);
    if (a.source_offset != b.source_offset) differ("the source offsets differ", i, whole, pieces);
    if (a.region != b.region || a.has_element_child != b.has_element_child) {
      differ("the region or children differ", i, whole, pieces);
    }
    if (a.in_shadow_tree != b.in_shadow_tree) differ("the shadow trees differ", i, whole, pieces);
    const auto as = whole.attributes(i);
    const auto bs = pieces.attributes(i);
    if (as.size() != bs.size()) differ("the attribute counts differ", i, whole, pieces);
    for (std::size_t k = 0; k < as.size(); ++k) {
      if (as[k].name != bs[k].name || as[k].value != bs[k].value) differ("the attributes differ", i, whole, pieces);
    }
    const auto at = whole.texts(i);
    const auto bt = pieces.texts(i);
    if (at.size() != bt.size()) differ("the text counts differ", i, whole, pieces);
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (at[k] != bt[k]) differ("the texts differ", i, whole, pieces);
    }
  }
  const auto ao = whole.creation_order();
  const auto bo = pieces.creation_order();
  for (std::size_t k = 0; k < ao.size(); ++k) {
    if (ao[k] != bo[k]) differ("the creation orders differ", static_cast<std::uint32_t>(k), whole, pieces);
  }
}

// No stand-in of the page's is left in the document.
void expect_written_back(const HtmlDocument& document, const std::optional<HtmlStandIns>& stand_ins) {
  if (!stand_ins) return;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    bool left = stand_ins->holds_stand_in(document.name(i));
    for (const HtmlAttribute& a : document.attributes(i)) {
      left = left || stand_ins->holds_stand_in(a.name) || stand_ins->holds_stand_in(a.value);
    }
    for (const std::string_view text : document.texts(i)) left = left || stand_ins->holds_stand_in(text);
    if (left) differ("a stand-in is left", i, document, document);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint64_t bound = 2 + data[0] % 48;
  // Pages reach the parser as UTF-8 (the body's charset decoded).
  const std::string page = veldcrawl::base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const HtmlDocument whole = parse_with(page, std::numeric_limits<std::uint64_t>::max());
  if (whole.pieces() != 1) std::abort();
  const HtmlDocument pieces = parse_with(page, bound);
  const HtmlDocument leaving_out = parse_with(page, bound, 1);
  if (leaving_out.pieces() != pieces.pieces() || leaving_out.exact() != pieces.exact()) {
    differ("the pieces leaving out divs differ", 0, pieces, leaving_out);
  }
  expect_same(pieces, leaving_out);
  const std::optional<HtmlStandIns> stand_ins = HtmlStandIns::for_text(page);
  expect_written_back(whole, stand_ins);
  expect_written_back(pieces, stand_ins);
  if (!pieces.exact()) return 0;
  expect_same(whole, pieces);
  return 0;
}
