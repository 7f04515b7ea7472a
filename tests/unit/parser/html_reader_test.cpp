#include "parser/html_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "parser/html_document.hpp"

namespace veldcrawl::parser {
namespace {

// The text the reader gives the parser for a page read in one piece.
std::string parser_text(std::string_view html, HtmlReadLimits limits) {
  HtmlReader reader(html, limits);
  const std::optional<HtmlPiece> piece = reader.next_piece();
  EXPECT_TRUE(piece && piece->last);
  return piece ? std::string(piece->text(html)) : std::string();
}

HtmlReadLimits attributes_at_most(std::size_t n) {
  HtmlReadLimits limits;
  limits.max_attributes = n;
  return limits;
}

struct TagCase {
  std::string_view what;
  std::string_view html;
  std::vector<HtmlTagOffset> tags;
};

TEST(HtmlReaderTags, FindsTagsAsTheTokenizerReadsThem) {
  const TagCase cases[] = {
      {"empty", "", {}},
      {"paragraph", "<p>Hi</p>", {{"p", 0, 3, false}, {"p", 5, 9, true}}},
      {"declarations and comments",
       "<!DOCTYPE html><!-- <a href=x> --><?xml version='1.0'?><b>",
       {{"b", 55, 58, false}}},
      {"unclosed comment ends the scan", "<i><!-- <a>", {{"i", 0, 3, false}}},
      {"a DOCTYPE ends at its first >", "<i><!doctype <a>'", {{"i", 0, 3, false}}},
      {"script content",
       "<script>if (a < b) x = '<a href=1>';</script><i>",
       {{"script", 0, 8, false}, {"script", 36, 45, true}, {"i", 45, 48, false}}},
      {"style closed in other case", "<STYLE>a{}</Style>", {{"style", 0, 7, false}, {"style", 10, 18, true}}},
      {"not closed by a longer name", "<script>x</scripts><a>", {{"script", 0, 8, false}}},
      {"capital tag", "<A HREF='/x'>", {{"a", 0, 13, false}}},
      {"digits in names", "<a1>", {{"a1", 0, 4, false}}},
      // Any character but white space, "/" and ">" goes into a tag name.
      {"names of any characters", "<1a> < a <a! x <a", {{"a!", 9, 17, false}}},
      {"quoted greater-than", "<a title='x>y' href='/z'>", {{"a", 0, 25, false}}},
      {"unclosed tag ends at the text end", "<a href='/x'", {{"a", 0, 12, false}}},
      {"self-closing", "<br/>", {{"br", 0, 5, false}}},
      {"lone closing marker", "</", {}},
      {"closing tags of ordinary elements", "<div></div >", {{"div", 0, 5, false}, {"div", 5, 12, true}}},
      // What the tree builder changes for the tokenizer.
      {"title and style are markup in svg",
       "<svg><title><a>",
       {{"svg", 0, 5, false}, {"title", 5, 12, false}, {"a", 12, 15, false}}},
      {"xmp is raw text in a select too",
       "<select><xmp><a></xmp><b>",
       {{"select", 0, 8, false}, {"xmp", 8, 13, false}, {"xmp", 16, 22, true}, {"b", 22, 25, false}}},
      {"noscript is markup with scripting off",
       "<noscript><a>",
       {{"noscript", 0, 10, false}, {"a", 10, 13, false}}},
      {"an apostrophe in an unquoted value",
       "<img alt=don't><a href=x>",
       {{"img", 0, 15, false}, {"a", 15, 25, false}}},
      {"an abrupt comment", "<!--><a>", {{"a", 5, 8, false}}},
      {"plaintext to the end", "<plaintext><a></plaintext>", {{"plaintext", 0, 11, false}}},
      {"a double-escaped script",
       "<script><!--<script></script><a></script><b>",
       {{"script", 0, 8, false}, {"script", 32, 41, true}, {"b", 41, 44, false}}},
      {"CDATA in foreign content",
       "<svg><![CDATA[<a>]]></svg><b>",
       {{"svg", 0, 5, false}, {"svg", 20, 26, true}, {"b", 26, 29, false}}},
  };
  for (const TagCase& c : cases) EXPECT_EQ(scan_html_tag_offsets(c.html), c.tags) << c.what;
}

TEST(HtmlReaderAttributes, MarkupWithinTheLimitPassesThroughWithoutACopy) {
  // Runs of names that are no attributes of a tag by the tokenizer's rules, with a limit of 3.
  const std::string texts[] = {
      "<div a b c>ok</div>",
      "<p title=\"a b c d e f\">quoted</p>",
      "<p title='a b c d e f' x>quoted</p>",
      "<!-- <div a b c d e> -->",
      "<!-- a --!> <i a b c>",
      "<script>if (a <b c d e f) {}</script>",
      "<SCRIPT>x = '<div a b c d e>'</script >",
      "<style>a <b c d e f> {}</style>",
      "<textarea><div a b c d e></textarea>",
      "<title><div a b c d e></title>",
      "<xmp><div a b c d e></xmp>",
      "<plaintext><div a b c d e></div>",
      "<!doctype html a b c d e>",
      "<? a b c d e ?>",
      "<! a b c d e>",
      "</ a b c d e>",
      "a < b c d e f > g",
      "<3 a b c d e>",
      "<svg><![CDATA[<div a b c d e>]]></svg>",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    HtmlReader reader(text, attributes_at_most(3));
    const std::optional<HtmlPiece> piece = reader.next_piece();
    ASSERT_TRUE(piece);
    EXPECT_FALSE(piece->owned);
    EXPECT_EQ(reader.dropped_attributes(), 0u);
  }
}

TEST(HtmlReaderAttributes, TagsPastTheLimitAreCutAfterTheirLastKeptAttribute) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"<div a b c d e>x</div>", 2, "<div a b>x</div>", 3},
      {"<div a=1 b=\"2 >\" c='3' d>", 3, "<div a=1 b=\"2 >\" c='3'>", 1},
      {"<br a b c/>", 1, "<br a />", 2},
      // An unquoted value takes the "/": the tag was not self-closing.
      {"<img a=x/ b c>", 1, "<img a=x/>", 2},
      // A quote inside a name is part of the name.
      {"<p a\"b c d>t", 1, "<p a\"b>t", 2},
      {"<i a= b c d>", 1, "<i a= b>", 2},
      {"<i a/b/c>", 1, "<i a>", 2},
      {"</div a b c>", 1, "</div a>", 2},
      {"<script>if(a<b c d e)</script><i a b c>", 1, "<script>if(a<b c d e)</script><i a>", 2},
      {"<style>p{}</style a b c>", 1, "<style>p{}</style a>", 2},
      {"<!--> <i a b c>", 1, "<!--> <i a>", 2},
      {"<!---> <i a b c>", 1, "<!---> <i a>", 2},
      {"<!-- x --!> <i a b c>", 1, "<!-- x --!> <i a>", 2},
      {"<textarea></textarea><i a b c>", 1, "<textarea></textarea><i a>", 2},
      {"<svg a b/><i a b>", 1, "<svg a /><i a>", 2},
      // The real end of a double-escaped script is where the tokenizer finds it.
      {"<script><!--<script a b c></script>x</script><i a b>", 1, "<script><!--<script a b c></script>x</script><i a>",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HtmlReader reader(c.text, attributes_at_most(c.max));
    const std::optional<HtmlPiece> piece = reader.next_piece();
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->text(c.text), c.expected);
    EXPECT_EQ(reader.dropped_attributes(), c.dropped);
  }
}

TEST(HtmlReaderAttributes, TheParserIsGivenTheFirstAttributesOfATag) {
  for (const std::size_t count : {kMaxTagAttributes + 5, std::size_t{200000}}) {
    SCOPED_TRACE(count);
    std::string html = "<body><a href=\"/x\"";
    for (std::size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=v";
    html += " id=last>text</a><p id=next>after</p>";
    const HtmlDocument document = HtmlDocument::parse(html);
    std::uint32_t a = kNoElement;
    std::uint32_t p = kNoElement;
    for (std::uint32_t i = 0; i < document.size(); ++i) {
      if (document.name(i) == "a") a = i;
      if (document.name(i) == "p") p = i;
    }
    ASSERT_NE(a, kNoElement);
    ASSERT_NE(p, kNoElement);
    EXPECT_EQ(document.attribute(a, "href"), "/x");
    EXPECT_EQ(document.attribute(a, "a0"), "v");
    EXPECT_EQ(document.attributes(a).size(), kMaxTagAttributes);
    EXPECT_FALSE(document.attribute(a, "id"));
    EXPECT_EQ(document.dropped_attributes(), count + 2 - kMaxTagAttributes);
    EXPECT_EQ(document.element_text(a), "text");
    EXPECT_EQ(document.attribute(p, "id"), "next");
  }
}

TEST(HtmlReaderAttributes, AHiddenEndOfScriptInTheDroppedAttributesIsNotTheEnd) {
  // The tag's dropped attributes hold "</script>" inside a quoted value: the script goes on to its
  // real end, and the link after it is a link.
  std::string html = "<body><script><!--<script";
  for (int i = 0; i < 300; ++i) html += " a" + std::to_string(i);
  html += " x='</script>'></script>--></script><a href=/after>after</a><h1>Title</h1>";
  const HtmlDocument document = HtmlDocument::parse(html);
  std::size_t links = 0;
  std::size_t headings = 0;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    links += document.name(i) == "a" ? 1 : 0;
    headings += document.name(i) == "h1" ? 1 : 0;
  }
  EXPECT_EQ(links, 1u);
  EXPECT_EQ(headings, 1u);
}

TEST(HtmlReaderFaults, TokensTheParserFailsOnAreKeptFromIt) {
  // Each page takes the parser's tree builder where its own checks fail (it aborts on them): a
  // foreign element named like a table part or select misleads its mode, and the last tag pops
  // the stack looking for an HTML element that is not there.
  struct Case {
    std::string_view html;
    std::string_view parser_text;
  };
  const Case cases[] = {
      // The reset of the insertion mode after the inner table takes the foreign select for an
      // HTML one below the cell.
      {"<table><tr><td><svg><select><foreignObject><table></table><td>",
       "<table><tr><td><svg><select><foreignObject><table></table>"},
      {"<table><tr><td><svg><select><desc><table></table><th>x",
       "<table><tr><td><svg><select><desc><table></table>x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(parser_text(c.html, HtmlReadLimits{}), c.parser_text);
    const HtmlDocument document = HtmlDocument::parse(c.html);
    EXPECT_GT(document.size(), 2u);
  }
}

TEST(HtmlReaderStandIns, TheParserIsGivenTheTokensOfTheStandardsRulesForSelectAndSvgTitle) {
  // The parser reads a select in select modes of its own and holds an SVG title as no special
  // element: it is given the page with an applet for each select, a desc for each SVG title, and
  // the end tags the standard's rules imply.
  struct Case {
    std::string_view what;
    std::string_view html;
    std::string_view parser_text;
  };
  const Case cases[] = {
      {"a select closed by its end tag", "<select><option>a</select>b", "<applet><option>a</applet>b"},
      {"a select end tag with none in scope", "<p>a</select>b", "<p>ab"},
      {"an applet end tag that would close the select", "<select>a</applet>b", "<applet>ab"},
      {"a second select closes the first", "<select><option>a<select>b", "<applet><option>a</applet>b"},
      {"an option closes the p and the option before it", "<select><option><p>a<option>b",
       "<applet><option><p>a</p></option><option>b"},
      {"a lone option before it is closed by the parser itself", "<select><option>a<option>b",
       "<applet><option>a<option>b"},
      {"an optgroup closes the option and the optgroup before it", "<select><optgroup><option>a<optgroup>b",
       "<applet><optgroup><option>a</option></optgroup><optgroup>b"},
      {"an hr closes the p, then the option", "<select><option><p>a<hr>b",
       "<applet><option><p>a</p></option><hr>b"},
      {"an input closes the select", "<select><option>a<input>b", "<applet><option>a</applet><input>b"},
      {"an input of type hidden in a table stays in the select", "<table><select><input type=hidden>",
       "<table><applet><input type=hidden>"},
      {"without a select in scope, an option is the parser's", "<div><option><p>a<option>b",
       "<div><option><p>a<option>b"},
      {"a formatting element left open in the select is opened again before the text after it",
       "<select><b class=x>a</select><div>b", "<applet><b class=x>a</applet><div><b class=x>b"},
      {"its end tag takes it off the list of active formatting elements", "<select><b>a</select></b>c",
       "<applet><b>a</applet>c"},
      {"an SVG title and its end tag", "<svg><title>t</title></svg>", "<svg><desc>t</desc></svg>"},
      {"an end tag of title closes the desc above the title too", "<svg><title><svg><desc>d</title>e",
       "<svg><desc><svg><desc>d</desc></desc>e"},
      {"a math title is the parser's", "<math><title>t</title></math>", "<math><title>t</title></math>"},
  };
  for (const Case& c : cases) EXPECT_EQ(parser_text(c.html, HtmlReadLimits{}), c.parser_text) << c.what;
}

TEST(HtmlReaderFaults, TextAroundATokenKeptFromTheParserReadsAsThePageHasIt) {
  // A DOCTYPE in the body is left out of the parser's text: what comes before it must not read
  // on into what comes after it.
  struct Case {
    std::string_view html;
    std::string_view text;
  };
  const Case cases[] = {
      {"<body><p>a<<!DOCTYPE html>/b</p>", "a</b"},
      {"<body><p>x<<!DOCTYPE html>p>y", "x<p>y"},
      {"<body><p>&am<!DOCTYPE html>p;</p>", "&amp;"},
      {"<body><p>&no<!DOCTYPE html>t;in</p>", "&not;in"},
      {"<body><p>a\r<!DOCTYPE html>\nb</p>", "a\n\nb"},
      // Nothing to keep apart: the text is given on as it was.
      {"<body><p>a<<!DOCTYPE html><i>b</i></p>", "a<b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const HtmlDocument document = HtmlDocument::parse(c.html);
    ASSERT_GT(document.size(), 3u);
    ASSERT_EQ(document.name(3), "p");
    std::string text;
    for (const std::string_view t : document.texts(3)) text += t;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(parser_text("<p>a<<!DOCTYPE html><i>b", HtmlReadLimits{}), "<p>a<<i>b");
}

// What the parser makes of a piece's text, read by a tree state of its own.
struct PieceMade {
  std::uint64_t elements = 0;
  std::uint64_t copies = 0;
};

PieceMade made_by(std::string_view text) {
  HtmlTokenizer tokenizer(text, kMaxTagAttributes);
  HtmlTreeState state(text);
  for (;;) {
    tokenizer.set_foreign(state.foreign());
    const HtmlToken& token = tokenizer.next();
    state.process(token);
    if (token.kind == HtmlTokenKind::end_of_file) break;
    if (token.kind == HtmlTokenKind::start_tag) tokenizer.set_content_state(state.content_state());
  }
  return PieceMade{state.elements_made(), state.copies_weight()};
}

std::string repeated(std::string_view unit, int times, const std::function<std::string(int)>& fill = {}) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    std::string piece(unit);
    if (fill) {
      for (std::size_t at; (at = piece.find('#')) != std::string::npos;) piece.replace(at, 1, fill(i));
    }
    out += piece;
  }
  return out;
}

// Paragraphs each leaving one more formatting element unclosed: every paragraph copies all of
// them again, 20,000 elements from 200 tags.
const std::string kMisnestedFormatting =
    "<!doctype html><body>" + repeated("<p><b x=#><a href=/#>link</a></p>", 200, [](int i) { return std::to_string(i); }) +
    "<p>end";

TEST(HtmlReaderCopies, APieceHoldsTheCopiesTheParserMakesOfIt) {
  HtmlReadLimits whole;
  whole.max_items = std::numeric_limits<std::uint64_t>::max();
  HtmlReader one(kMisnestedFormatting, whole);
  const std::optional<HtmlPiece> all = one.next_piece();
  ASSERT_TRUE(all && all->last);
  EXPECT_GT(made_by(all->text(kMisnestedFormatting)).elements, 20000u);

  HtmlReadLimits limits;
  limits.max_items = 2000;
  HtmlReader reader(kMisnestedFormatting, limits);
  std::size_t pieces = 0;
  while (const std::optional<HtmlPiece> piece = reader.next_piece()) {
    ++pieces;
    // Each element the parser makes is an item, and no token takes a piece far past the bound.
    EXPECT_LE(made_by(piece->text(kMisnestedFormatting)).elements, limits.max_items + 64) << pieces;
  }
  EXPECT_GT(pieces, 5u);
}

TEST(HtmlReaderCopies, PastTheBoundOfCopiesRepeatableFormattingElementsAreKeptFromTheParser) {
  HtmlReadLimits limits;
  limits.max_formatting_copies = 1000;
  HtmlReader reader(kMisnestedFormatting, limits);
  std::uint64_t copies = 0;
  while (const std::optional<HtmlPiece> piece = reader.next_piece()) copies += made_by(piece->text(kMisnestedFormatting)).copies;
  // The bound and the copies of the one token that passes it.
  EXPECT_LE(copies, 1000u + 200 * 2);
  EXPECT_GT(copies, 1000u);

  HtmlReader again(kMisnestedFormatting, limits);
  const std::optional<HtmlDocument> document = HtmlDocument::parse(again, nullptr);
  ASSERT_TRUE(document);
  // Every link is there, once.
  EXPECT_EQ(document->elements_named("a").size(), 200u);
  EXPECT_EQ(document->elements_named("p").size(), 201u);
}

TEST(HtmlReaderFormattingWork, PastTheWorkFormattingElementsComeWithoutTheirAttributes) {
  // Nested formatting elements of ten attributes each: the parser compares each one added with
  // every one active before it.
  const std::string html =
      "<body>" +
      repeated("<b c1 c2 c3 c4 c5 c6 c7 c8 c9 x=#>", 50, [](int i) { return std::to_string(i); }) +
      "<a href=/z class=l>z</a>";
  HtmlReadLimits limits;
  limits.max_formatting_work = 5000;
  HtmlReader reader(html, limits);
  const std::optional<HtmlDocument> document = HtmlDocument::parse(reader, nullptr);
  ASSERT_TRUE(document);
  const auto bs = document->elements_named("b");
  ASSERT_EQ(bs.size(), 50u);
  EXPECT_EQ(document->attributes(bs.front()).size(), 10u);
  EXPECT_EQ(document->attributes(bs.back()).size(), 0u);
  EXPECT_GT(reader.dropped_attributes(), 0u);
  // A link keeps its attributes.
  const auto links = document->elements_named("a");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(document->attribute(links.front(), "href"), "/z");
  // Within the work nothing is dropped.
  HtmlReader plain(html, HtmlReadLimits{});
  const std::optional<HtmlDocument> whole = HtmlDocument::parse(plain, nullptr);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->attributes(whole->elements_named("b").back()).size(), 10u);
}

TEST(HtmlReaderPieces, AnHtmlTagInALaterPieceAddsTheAttributesTheHtmlElementLacks) {
  const std::string html = "<!doctype html><html lang=en><body>" + repeated("<p>x", 40) +
                           "<html data-x=1 lang=de><body class=b><p>y";
  HtmlReadLimits limits;
  limits.max_items = 10;
  HtmlReader reader(html, limits);
  const std::optional<HtmlDocument> pieces = HtmlDocument::parse(reader, nullptr);
  ASSERT_TRUE(pieces);
  EXPECT_GT(pieces->pieces(), 2u);
  EXPECT_TRUE(pieces->exact());
  const HtmlDocument whole = HtmlDocument::parse(html);
  ASSERT_EQ(whole.pieces(), 1u);
  for (const std::uint32_t element : {0u, 2u}) {
    SCOPED_TRACE(whole.name(element));
    std::vector<std::pair<std::string, std::string>> a;
    std::vector<std::pair<std::string, std::string>> b;
    for (const HtmlAttribute& x : whole.attributes(element)) a.emplace_back(x.name, x.value);
    for (const HtmlAttribute& x : pieces->attributes(element)) b.emplace_back(x.name, x.value);
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(pieces->attribute(0, "lang"), "en");
  EXPECT_EQ(pieces->attribute(0, "data-x"), "1");
  EXPECT_EQ(pieces->attribute(2, "class"), "b");
}

TEST(HtmlReaderPieces, APieceBeginsWithThePrefixOfTheElementsOpenAtTheCut) {
  const std::string html = "<!doctype html><html lang=en><body><nav class=n><ul><li><a href=/1>1</a><li><a href=/2>2</a>"
                           "<li><a href=/3>3</a></ul></nav>";
  HtmlReadLimits limits;
  limits.max_items = 8;
  HtmlReader reader(html, limits);
  std::vector<HtmlPiece> pieces;
  while (std::optional<HtmlPiece> piece = reader.next_piece()) pieces.push_back(std::move(*piece));
  ASSERT_GT(pieces.size(), 1u);
  std::size_t covered = 0;
  for (const HtmlPiece& piece : pieces) {
    EXPECT_TRUE(piece.exact);
    // The pieces cover the page once, in order.
    EXPECT_EQ(piece.page_begin, covered);
    covered = piece.page_end;
    if (&piece == &pieces.front()) continue;
    const std::string_view text = piece.text(html);
    EXPECT_TRUE(text.starts_with("<!doctype html><html lang=en><head></head><body>")) << text;
    EXPECT_EQ(text.substr(piece.prefix_length), std::string_view(html).substr(piece.page_begin, piece.page_end - piece.page_begin));
    EXPECT_EQ(piece.page_offset(piece.prefix_length), piece.page_begin);
  }
  EXPECT_EQ(covered, html.size());
  EXPECT_TRUE(pieces.back().last);
}

// Every element of a document with its name, tree, source offset, attributes and texts, and the
// creation order, one line each.
std::string describe(const HtmlDocument& document) {
  std::string out = "pieces " + std::to_string(document.pieces()) + (document.exact() ? " exact\n" : " inexact\n");
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const HtmlElement& e = document.element(i);
    out += std::to_string(i) + " " + std::string(document.name(i)) + " parent " + std::to_string(e.parent) + " end " +
           std::to_string(e.subtree_end) + " at " + std::to_string(e.source_offset) + " region " +
           std::to_string(static_cast<int>(e.region)) + (e.has_element_child ? " +" : " -");
    for (const HtmlAttribute& a : document.attributes(i)) out += " " + std::string(a.name) + "=" + std::string(a.value);
    out += " |";
    for (const std::string_view text : document.texts(i)) out += std::string(text) + "|";
    out += "\n";
  }
  for (const std::uint32_t element : document.creation_order()) out += std::to_string(element) + " ";
  return out;
}

TEST(HtmlReaderPieces, APrefixThatLeavesOutNestedDivsMakesTheSameDocument) {
  // Pages nested in long runs of divs, read in small pieces: the pieces whose prefix leaves out
  // most of the run give the parser a short stack, and the document is the one of whole
  // prefixes, also where a later token closes into the run, replaces the body, walks the stack
  // (list items, headings, end tags that close nothing) or moves elements (formatting elements
  // misnested across divs, the adoption of a formatting element opened below the run).
  struct Case {
    std::string_view what;
    std::string html;
    std::uint64_t max_items = 24;
  };
  const std::string open = "<!doctype html><html><body>";
  const Case cases[] = {
      {"text and links below the run", open + repeated("<div>", 40) + repeated("<a href=/x>x</a> y ", 60)},
      {"end tags that close into the run and past it",
       open + repeated("<div>", 40) + repeated("<p>a</p>", 40) + repeated("</div>", 60) + "<p>after</p>"},
      {"a frameset after the run", open + repeated("<div>", 40) + repeated("<span>s</span>", 40) + "<frameset>"},
      {"list items and headings", open + repeated("<div>", 40) + repeated("<li>x<h2>y</h2><h3>z", 40) + "</h1>"},
      {"links around divs", open + repeated("<div>", 40) + repeated("<a href=/l><div>d", 60)},
      {"formatting misnested", open + repeated("<div>", 40) + repeated("<b>b<div>d</b>e</div>", 40)},
      {"tables", open + repeated("<div>", 40) + repeated("<table><tr><td>c</table>x", 30)},
      {"forms", "<form>" + repeated("<div>", 40) + repeated("</form><form><input>", 30)},
      {"past the depth bound",
       open + repeated("<div>", 700) + repeated("<p>x", 800) + repeated("</div>", 10) + "y" + repeated("<a href=/z><div>", 300),
       1400},
      {"a formatting element opened below the run and again past it, whose adoption moves the run",
       open + "<nobr><b><font><nav>" + repeated("<div>", 40) + "<nobr>x" + repeated("<p>y", 30)},
      {"two runs", open + repeated("<div>", 30) + "<section>" + repeated("<div>", 30) + repeated("<i>t</i>", 40) +
                       repeated("</div>", 40) + repeated("<i>u</i>", 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlReadLimits limits;
    limits.max_items = c.max_items;
    limits.min_left_out = 0;
    HtmlReader whole_prefixes(c.html, limits);
    const std::optional<HtmlDocument> expected = HtmlDocument::parse(whole_prefixes, nullptr);
    limits.min_left_out = 4;
    std::size_t leaving_out = 0;
    HtmlReader counting(c.html, limits);
    while (const std::optional<HtmlPiece> piece = counting.next_piece()) {
      for (const HtmlPrefixElement& e : piece->prefix_elements) {
        if (!e.left_out) continue;
        ++leaving_out;
        break;
      }
    }
    EXPECT_GT(leaving_out, 0u);
    HtmlReader reader(c.html, limits);
    const std::optional<HtmlDocument> document = HtmlDocument::parse(reader, nullptr);
    ASSERT_TRUE(expected && document);
    EXPECT_EQ(describe(*document), describe(*expected));
  }
}

}  // namespace
}  // namespace veldcrawl::parser
