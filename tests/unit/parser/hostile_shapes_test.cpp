// Page shapes that once crashed the parser or held it for a minute: an attribute name that begins
// with a NUL byte in a large page or past one parser tree's markup items, and the constructs that
// change how the rest of the page is tokenized (an SVG or MathML title or style, which are markup
// there; an xmp or style tag that the select mode ignores; an apostrophe in an unquoted attribute
// value; an abrupt empty comment) followed by a tag of 100,000 attributes or by 100,000 nested
// elements. Each page gives the record an HTML5 parser's tree gives, and the parser is only ever
// given pieces within the reader's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "parser/html_document.hpp"
#include "parser/html_reader.hpp"
#include "parser/html_tokenizer.hpp"
#include "parser/html_tree_state.hpp"
#include "parser/parse_page.hpp"

namespace veldcrawl::parser {
namespace {

constexpr std::size_t kFollowerCount = 100000;

ParsedPage parse_shape(std::string_view html) {
  static const base::Url url = *base::Url::parse("https://site.example/shape");
  return parse_page(url, "site.example", CrawlScope::host_with_www, DataLayers::all(), html);
}

// The links of a record as (target, anchor text) pairs, in order.
std::vector<std::pair<std::string, std::string>> link_pairs(const ParsedPage& page) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ParsedLink& link : page.links) {
    out.emplace_back(link.normalized_target_url.value_or(""), link.anchor_text.value_or(""));
  }
  return out;
}

// What the parser is given of a page, read again as the parser reads it: the most attributes of
// one tag, the most open elements at any point, and whether the tree builder's own checks would
// fail on a token.
struct PieceBounds {
  std::size_t pieces = 0;
  std::uint32_t most_attributes = 0;
  std::size_t most_open = 0;
  bool fault = false;
};

PieceBounds bounds_of_pieces(std::string_view page) {
  PieceBounds bounds;
  HtmlReader reader(page, HtmlReadLimits{});
  while (const std::optional<HtmlPiece> piece = reader.next_piece()) {
    ++bounds.pieces;
    const std::string_view text = piece->text(page);
    HtmlTokenizer tokenizer(text, kMaxTagAttributes);
    HtmlTreeState state(text);
    for (;;) {
      tokenizer.set_foreign(state.foreign());
      const HtmlToken& token = tokenizer.next();
      if (token.kind == HtmlTokenKind::end_of_file) break;
      // The parser's tokenizer reads (and compares) the attributes of end tags too.
      if (token.kind == HtmlTokenKind::start_tag || token.kind == HtmlTokenKind::end_tag) {
        bounds.most_attributes = std::max(bounds.most_attributes, token.attribute_count);
      }
      state.process(token);
      bounds.fault = bounds.fault || state.fault();
      if (token.kind == HtmlTokenKind::start_tag) tokenizer.set_content_state(state.content_state());
      bounds.most_open = std::max(bounds.most_open, state.open_elements().size());
    }
  }
  return bounds;
}

// The tree the parser built: its deepest element (the root at depth 1) and the most attributes
// an element holds.
struct TreeBounds {
  std::size_t depth = 0;
  std::size_t most_attributes = 0;
};

TreeBounds bounds_of_tree(const HtmlDocument& document) {
  TreeBounds bounds;
  // Pre-order: every parent comes before its children.
  std::vector<std::size_t> depth(document.size(), 1);
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const std::uint32_t parent = document.element(i).parent;
    if (parent != kNoElement) depth[i] = depth[parent] + 1;
    bounds.depth = std::max(bounds.depth, depth[i]);
    bounds.most_attributes = std::max(bounds.most_attributes, document.attributes(i).size());
  }
  return bounds;
}

// ---- An attribute name that begins with a NUL byte ----

const std::string& nul_attribute_tag() {
  static const std::string tag = std::string("<html ") + '\0' + "=\"\">";
  return tag;
}

TEST(HostileShapesNulAttribute, InTheHtmlTagOfA4MiBPage) {
  const std::string filler = "lorem ipsum dolor\n";
  const std::size_t lines = (std::size_t{4} << 20) / filler.size() + 1;
  std::string html = "<!DOCTYPE html>" + nul_attribute_tag() + "<head><title>Large</title></head><body><p>";
  html.reserve(html.size() + lines * filler.size() + 100);
  for (std::size_t i = 0; i < lines; ++i) html += filler;
  html += "</p><h1>After</h1><a href=/after>after</a>";
  ASSERT_GE(html.size(), std::size_t{4} << 20);

  const ParsedPage page = parse_shape(html);
  EXPECT_EQ(page.title, "Large");
  EXPECT_EQ(page.title_count, 1u);
  EXPECT_EQ(page.h1, "After");
  EXPECT_EQ(link_pairs(page), (std::vector<std::pair<std::string, std::string>>{{"https://site.example/after", "after"}}));
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].source_line, lines + 1);
  // Every word of the text before the link, and the heading's and the link's.
  EXPECT_EQ(page.word_count, 3 * lines + 2);
  EXPECT_EQ(page.dropped, DroppedEntries{});

  // The tag is the html element's: it carries the one attribute.
  const HtmlDocument document = HtmlDocument::parse(html);
  ASSERT_GT(document.size(), 0u);
  ASSERT_EQ(document.name(0), "html");
  ASSERT_EQ(document.attributes(0).size(), 1u);
  EXPECT_EQ(document.attributes(0)[0].value, "");
}

TEST(HostileShapesNulAttribute, InAPiecePastTheMarkupItemsOfOneTree) {
  std::string html = "<!DOCTYPE html><html><head><title>Items</title></head><body>";
  html.reserve(html.size() + kMaxParsedItems * 7 + 100);
  for (std::uint64_t i = 0; i < kMaxParsedItems; ++i) html += "<i></i>";
  html += "\n" + nul_attribute_tag() + "<h1>After</h1><a href=/after>after</a>";

  // The tag is read in a later piece than the page's first.
  HtmlReader reader(html, HtmlReadLimits{});
  const std::optional<HtmlPiece> first = reader.next_piece();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->last);
  EXPECT_LT(first->page_end, html.find('\0'));

  const ParsedPage page = parse_shape(html);
  EXPECT_EQ(page.title, "Items");
  EXPECT_EQ(page.h1, "After");
  EXPECT_EQ(page.h1_count, 1u);
  EXPECT_EQ(link_pairs(page), (std::vector<std::pair<std::string, std::string>>{{"https://site.example/after", "after"}}));
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].source_line, 2u);
  EXPECT_EQ(page.word_count, 2u);
  EXPECT_EQ(page.dropped, DroppedEntries{});
}

// ---- Constructs that change how the rest of the page is tokenized ----

struct ShapeCase {
  const char* name;
  const char* construct;
  // What ends the construct, before the heading and link that follow it.
  const char* close;
  // Whether the heading and link right after the follower are read as elements (raw text holds
  // them as text).
  bool inside_read;
  // Titles with text: the head's, and an SVG title that holds what follows it.
  std::uint64_t titles;
  // The image the construct holds, by its alt text.
  std::optional<std::string> image_alt;
  // Whether the follower is text of the construct rather than markup (no tag's attributes to drop).
  bool follower_is_text = false;
};

void PrintTo(const ShapeCase& shape, std::ostream* os) { *os << shape.name; }

enum class Follower { attributes, nested };

// Each expectation is what an HTML5 parser (html5lib) builds from the same page.
const ShapeCase kShapes[] = {
    // An HTML integration point: what follows is HTML inside the SVG title.
    {"svg_title", "<svg><title>", "", true, 2, std::nullopt},
    // A div leaves SVG and MathML content: what follows is HTML in the body.
    {"svg_style", "<svg><style>", "", true, 1, std::nullopt},
    {"math_title", "<math><title>", "", true, 1, std::nullopt},
    {"math_style", "<math><style>", "", true, 1, std::nullopt},
    // A select's content is read by the body's rules: the div, the heading and the link are an
    // option's; an xmp or a style in it is raw text up to its end tag.
    {"select_option", "<select><option>", "</select>", true, 1, std::nullopt},
    {"select_xmp", "<select><xmp>", "</xmp></select>", false, 1, std::nullopt, true},
    {"select_style", "<select><style>", "</style></select>", false, 1, std::nullopt, true},
    // The apostrophe is part of the value, which ends at the tag's ">".
    {"unquoted_apostrophe", "<img src=/i.png alt=don't>", "", true, 1, "don't"},
    // "<!-->" is a whole (empty) comment.
    {"abrupt_comment", "<!-->", "", true, 1, std::nullopt},
};

std::string shape_page(const ShapeCase& shape, Follower follower) {
  std::string html = "<!DOCTYPE html><html><head><title>Shapes</title></head><body>";
  html += shape.construct;
  if (follower == Follower::attributes) {
    html += "<div";
    for (std::size_t i = 0; i < kFollowerCount; ++i) html += " a" + std::to_string(i) + "=x";
    html += ">";
  } else {
    html.reserve(html.size() + kFollowerCount * 5 + 200);
    for (std::size_t i = 0; i < kFollowerCount; ++i) html += "<div>";
  }
  html += "<h1>Inside</h1><a href=/inside>inside</a>";
  html += shape.close;
  return html + "<h2>After</h2><a href=/after>after</a>";
}

class HostileShapes : public ::testing::TestWithParam<std::tuple<ShapeCase, Follower>> {};

TEST_P(HostileShapes, TheRecordHoldsWhatFollowsAsAnHtml5ParserReadsIt) {
  const auto& [shape, follower] = GetParam();
  const std::string html = shape_page(shape, follower);
  const ParsedPage page = parse_shape(html);

  EXPECT_EQ(page.title, "Shapes");
  EXPECT_EQ(page.title_count, shape.titles);
  std::vector<std::pair<std::string, std::string>> links;
  if (shape.inside_read) {
    EXPECT_EQ(page.h1, "Inside");
    EXPECT_EQ(page.h1_count, 1u);
    links.emplace_back("https://site.example/inside", "inside");
  } else {
    EXPECT_EQ(page.h1, std::nullopt);
    EXPECT_EQ(page.h1_count, 0u);
  }
  links.emplace_back("https://site.example/after", "after");
  EXPECT_EQ(link_pairs(page), links);
  EXPECT_EQ(page.h2_first, "After");
  EXPECT_EQ(page.h2_count, 1u);
  if (shape.image_alt) {
    ASSERT_EQ(page.images.size(), 1u);
    EXPECT_EQ(page.images[0].src, "https://site.example/i.png");
    EXPECT_EQ(page.images[0].alt, shape.image_alt);
  } else {
    EXPECT_TRUE(page.images.empty());
  }
  // The tag's attributes past the bound are counted.
  DroppedEntries dropped;
  const bool tag_follows = follower == Follower::attributes && !shape.follower_is_text;
  if (tag_follows) dropped.attributes = kFollowerCount - kMaxTagAttributes;
  EXPECT_EQ(page.dropped, dropped);
}

TEST_P(HostileShapes, EveryPieceTheParserIsGivenIsWithinTheBounds) {
  const auto& [shape, follower] = GetParam();
  const std::string html = shape_page(shape, follower);

  const PieceBounds pieces = bounds_of_pieces(html);
  EXPECT_GE(pieces.pieces, 1u);
  EXPECT_LE(pieces.most_attributes, kMaxTagAttributes);
  EXPECT_LE(pieces.most_open, 2 * kMaxOpenElements);
  EXPECT_FALSE(pieces.fault);

  // The tree the parser built from those pieces.
  const HtmlDocument document = HtmlDocument::parse(html);
  const TreeBounds tree = bounds_of_tree(document);
  EXPECT_LE(tree.depth, 2 * kMaxOpenElements);
  EXPECT_LE(tree.most_attributes, kMaxTagAttributes);
  const bool tag_follows = follower == Follower::attributes && !shape.follower_is_text;
  EXPECT_EQ(document.dropped_attributes(), tag_follows ? kFollowerCount - kMaxTagAttributes : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileShapes, ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Values(Follower::attributes, Follower::nested)),
    [](const ::testing::TestParamInfo<std::tuple<ShapeCase, Follower>>& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == Follower::attributes ? "_then_100000_attributes" : "_then_100000_divs");
    });

}  // namespace
}  // namespace veldcrawl::parser
