// The reader of markup against the HTML5 parser itself: every element the parser makes from a
// start tag starts where the tokenizer read a start tag (at the position the parser gives it), and the
// elements the parser leaves open at the end of the file are the ones the tree state holds there. The parser
// reads the page as the reader gives it numeric character references, the names of isindex tags and the
// characters it would replace by U+FFFD (as stand-ins, whose offsets are mapped back to the page's).
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parser/html_reader.hpp"
#include "parser/html_stand_ins.hpp"
#include "parser/html_tokenizer.hpp"
#include "parser/html_tree_state.hpp"

namespace {

using namespace veldcrawl::parser;

using Key = std::tuple<std::uint32_t, int, int>;

[[noreturn]] void fail(const char* what, std::uint32_t offset) {
  std::fprintf(stderr, "%s at offset %u\n", what, offset);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  HtmlTokenizer tokenizer(html, 1u << 20);
  HtmlTreeState state(html);
  // The stand-ins the reader would give the parser (the text given differs from the page in ASCII
  // alone, so the same block serves).
  const std::optional<HtmlStandIns> stand_ins = HtmlStandIns::for_text(html);
  state.set_stand_ins_given(stand_ins.has_value());
  std::unordered_set<std::uint32_t> start_tags;
  // Where the names of isindex tags are: the reader gives the parser another name for them.
  std::vector<std::size_t> isindex_names;
  std::size_t end_of_file = size;
  for (;;) {
    tokenizer.set_foreign(state.foreign());
    const HtmlToken& token = tokenizer.next();
    if (token.kind == HtmlTokenKind::start_tag) {
      start_tags.insert(static_cast<std::uint32_t>(token.position));
      // The reader writes a NUL that begins an attribute name as U+FFFD, which the parser would
      // drop: the state reads such a name as the parser reads the reader's text.
      for (const HtmlAttributeSpan& span : *token.attributes) {
        if (span.name_end > span.name_start && html[span.name_start] == '\0') return 0;
      }
    }
    // The reader keeps a DOCTYPE past the initial mode from the parser, which ignores it (and
    // leaks it in some modes).
    if (token.kind == HtmlTokenKind::doctype && state.mode() != HtmlInsertionMode::initial &&
        state.mode() != HtmlInsertionMode::in_table_text) {
      return 0;
    }
    if ((token.kind == HtmlTokenKind::start_tag || token.kind == HtmlTokenKind::end_tag) && token.name == "isindex") {
      isindex_names.push_back(token.start + (token.kind == HtmlTokenKind::end_tag ? 2 : 1));
    }
    state.process(token);
    // A token the parser fails on (an assertion of its own): the reader keeps it from the parser.
    if (state.fault()) return 0;
    if (token.kind == HtmlTokenKind::start_tag) tokenizer.set_content_state(state.content_state());
    if (token.kind == HtmlTokenKind::end_of_file) {
      end_of_file = token.position;
      break;
    }
  }

  std::vector<Key> expected;
  for (const HtmlOpenElement& e : state.open_at_end()) {
    expected.emplace_back(e.source, static_cast<int>(e.tag), static_cast<int>(e.ns));
  }
  std::vector<Key> actual;
  // The parser is given the page as the reader gives it numeric character references (a stand-in
  // of the same length for one whose sum would wrap): changed digits in comments or raw text
  // change no element.
  std::string given(html);
  replace_wrapping_references(given);
  for (const std::size_t name : isindex_names) given.replace(name, kIsindexStandIn.size(), kIsindexStandIn);
  // Each stand-in is 4 bytes in place of 1 to 4: where the stand-ins begin in the parser's text, and
  // how much longer the text is before each. (An element the parser implies at a character's
  // token, such as a body, begins at the stand-in, which stands for the character's offset.)
  std::vector<std::pair<std::size_t, std::size_t>> grown;
  std::size_t growth = 0;
  if (stand_ins) {
    for (const HtmlReplacedCharacter& c : find_replaced_by_parser(given)) {
      grown.emplace_back(c.at + growth, growth);
      growth += 4 - c.length;
    }
    std::string with_stand_ins;
    stand_ins->give(given, with_stand_ins);
    given = std::move(with_stand_ins);
  }
  const auto page_offset = [&](std::size_t offset) {
    const auto after = std::upper_bound(grown.begin(), grown.end(), std::make_pair(offset, SIZE_MAX));
    if (after == grown.begin()) return offset;
    const auto& [at, before] = *std::prev(after);
    if (offset < at + 4) return at - before;
    // Past the stand-in: the growth before the next one.
    return offset - (after == grown.end() ? growth : after->second);
  };
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, given.data(), given.size());
  std::vector<const GumboNode*> pending{output->document};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& e = node->v.element;
      const std::size_t start = page_offset(e.start_pos.offset);
      if (e.original_tag.length > 0 && !start_tags.contains(static_cast<std::uint32_t>(start))) {
        fail("an element from a start tag the tokenizer did not read", static_cast<std::uint32_t>(start));
      }
      if (page_offset(e.end_pos.offset) == end_of_file) {
        actual.emplace_back(start, static_cast<int>(e.tag), static_cast<int>(e.tag_namespace));
      }
      children = &e.children;
    }
    if (children) {
      for (unsigned i = 0; i < children->length; ++i) pending.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  if (expected != actual) {
    for (const auto& [offset, tag, ns] : expected) std::fprintf(stderr, "state: %u %d %d\n", offset, tag, ns);
    for (const auto& [offset, tag, ns] : actual) std::fprintf(stderr, "parser: %u %d %d\n", offset, tag, ns);
    fail("the elements open at the end differ", 0);
  }
  return 0;
}
