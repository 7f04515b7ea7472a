#include "parser/html_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "parser/page_context.hpp"
#include "parser/selector.hpp"

namespace veldcrawl::parser {
namespace {

std::vector<std::string> names(const HtmlDocument& document, const std::vector<std::uint32_t>& elements) {
  std::vector<std::string> out;
  for (const std::uint32_t e : elements) out.emplace_back(document.name(e));
  return out;
}

// The page read in pieces of at most `max_items` items.
std::optional<HtmlDocument> parse_in_pieces(std::string_view html, std::uint64_t max_items) {
  HtmlReadLimits limits;
  limits.max_items = max_items;
  HtmlReader reader(html, limits);
  return HtmlDocument::parse(reader, nullptr);
}

TEST(HtmlDocument, NumbersElementsInPreOrderWithImpliedOnes) {
  const HtmlDocument document = HtmlDocument::parse("<title> A  page </title><h1>Hello<b>World</b></h1>");
  ASSERT_EQ(document.size(), 6u);
  const std::vector<std::string> expected{"html", "head", "title", "body", "h1", "b"};
  for (std::uint32_t i = 0; i < document.size(); ++i) EXPECT_EQ(document.name(i), expected[i]) << i;
  EXPECT_EQ(document.element(4).parent, 3u);
  EXPECT_EQ(document.element(3).subtree_end, 6u);
  EXPECT_EQ(document.element_text(4), "Hello World");
  EXPECT_EQ(document.element_text(2), "A page");
  EXPECT_EQ(document.raw_text(4), "HelloWorld");
  EXPECT_TRUE(document.element(4).has_element_child);
  EXPECT_FALSE(document.element(5).has_element_child);
}

TEST(HtmlDocument, ReadsAttributesDecodedAndIgnoringNameCase) {
  const HtmlDocument document = HtmlDocument::parse(R"(<a HREF="/x?a=1&amp;b=2" data-x="">t</a>)");
  const std::uint32_t a = 3;
  ASSERT_EQ(document.name(a), "a");
  EXPECT_EQ(document.attribute(a, "href"), "/x?a=1&b=2");
  EXPECT_EQ(document.attribute(a, "HREF"), "/x?a=1&b=2");
  EXPECT_EQ(document.attribute(a, "data-x"), "");
  EXPECT_FALSE(document.attribute(a, "rel"));
}

TEST(HtmlDocument, ARepeatedAttributeWithoutAValueIsDroppedAndNothingElse) {
  // Read as the HTML standard has it: the first of two same-named attributes counts, and the
  // attribute after a repeated valueless one keeps its own name.
  struct Case {
    std::string_view html;
    std::vector<std::pair<std::string, std::string>> attributes;  // of the page's first element in the body
  };
  const Case cases[] = {
      {"<a download download href=/x>x</a>", {{"download", ""}, {"href", "/x"}}},
      {"<a b B b c=1 href=/y>", {{"b", ""}, {"c", "1"}, {"href", "/y"}}},
      {"<img alt alt=second src=/i.png>", {{"alt", ""}, {"src", "/i.png"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const HtmlDocument document = HtmlDocument::parse(c.html);
    ASSERT_EQ(document.size(), 4u);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const HtmlAttribute& a : document.attributes(3)) attributes.emplace_back(a.name, a.value);
    EXPECT_EQ(attributes, c.attributes);
  }
  // A "/" before the dropped attribute does not come to close the tag.
  const HtmlDocument svg = HtmlDocument::parse("<svg><l '/'><l>");
  ASSERT_EQ(svg.size(), 6u);
  EXPECT_EQ(svg.element(5).parent, 4u);
}

TEST(HtmlDocument, ANulThatBeginsAnAttributeNameIsReadAsTheReplacementCharacter) {
  using namespace std::string_literals;
  const HtmlDocument document = HtmlDocument::parse("<a \0href=\"/x\">x</a><img \0src=\"/i.png\" alt=a>"s);
  ASSERT_EQ(document.size(), 5u);
  EXPECT_FALSE(document.attribute(3, "href"));
  EXPECT_EQ(document.attribute(3, "\xEF\xBF\xBDhref"), "/x");
  EXPECT_FALSE(document.attribute(4, "src"));
  EXPECT_EQ(document.attribute(4, "alt"), "a");
  const HtmlDocument html = HtmlDocument::parse("<html \0=\"\">"s);
  ASSERT_EQ(document.attributes(0).size(), 0u);
  ASSERT_EQ(html.attributes(0).size(), 1u);
  EXPECT_EQ(html.attributes(0)[0].name, "\xEF\xBF\xBD");
}

TEST(HtmlDocument, ScriptAndStyleTextCountsAsText) {
  const HtmlDocument document = HtmlDocument::parse("<body><script>var a=1;</script>Hi</body>");
  EXPECT_EQ(document.element_text(2), "var a=1; Hi");
}

TEST(HtmlDocument, NamesUnknownAndForeignElementsInLowerCase) {
  const HtmlDocument document = HtmlDocument::parse("<My-Widget></My-Widget><svg><title>Icon</title></svg>");
  std::vector<std::string> all;
  for (std::uint32_t i = 0; i < document.size(); ++i) all.emplace_back(document.name(i));
  EXPECT_EQ(all, (std::vector<std::string>{"html", "head", "body", "my-widget", "svg", "title"}));

  // An empty end tag right before a tag makes no token and leaves the tag's name as it is.
  const HtmlDocument after_empty_end_tag = HtmlDocument::parse("</><x-card data-a=1>c</x-card>");
  ASSERT_EQ(after_empty_end_tag.size(), 4u);
  EXPECT_EQ(after_empty_end_tag.name(3), "x-card");
}

TEST(HtmlDocument, IsindexIsAnUnknownElementOfThePagesNameAndPlace) {
  // No form, rules, label, prompt text or input: the element with its attributes, where the page
  // has it, in HTML and in SVG alike; an element the page names as the parser's stand-in keeps
  // that name.
  const std::string page = "<p>a<ISINDEX prompt=\"Find:\" action=/s>b</isindex>c<isinde->d</isinde->"
                           "<svg><isindex>s</isindex></svg>";
  for (const std::uint64_t max_items : {std::uint64_t{2}, kMaxParsedItems}) {
    SCOPED_TRACE(max_items);
    const std::optional<HtmlDocument> document = parse_in_pieces(page, max_items);
    ASSERT_TRUE(document);
    std::vector<std::string> all;
    for (std::uint32_t i = 0; i < document->size(); ++i) all.emplace_back(document->name(i));
    EXPECT_EQ(all, (std::vector<std::string>{"html", "head", "body", "p", "isindex", "isinde-", "svg", "isindex"}));
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(document->element_text(3), "a b c d s");
    EXPECT_EQ(document->element_text(4), "b");
    EXPECT_EQ(document->element(4).source_offset, page.find("<ISINDEX"));
    EXPECT_EQ(document->element(7).source_offset, page.find("<isindex>"));
    EXPECT_EQ(document->element(7).parent, 6u);
    const auto attributes = document->attributes(4);
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].name, "prompt");
    EXPECT_EQ(attributes[0].value, "Find:");
    EXPECT_EQ(document->elements_named("isindex").size(), 2u);
    EXPECT_TRUE(document->elements_named("form").empty());
    EXPECT_TRUE(document->elements_named("input").empty());
  }
}

TEST(HtmlDocument, TextEndingAFormStaysInTheForm) {
  struct Case {
    const char* html;
    // The text of the form, and of its parent.
    const char* form;
    const char* parent;
  };
  const Case cases[] = {
      {"<h1>One<form>Two</form>Three</h1>", "Two", "One Two Three"},
      {"<form>t</form>d", "t", "t d"},
      {"<p><form>x</form>y", "x", "x y"},
      {"<table><tr><td><form>c</form>e</td></tr></table>", "c", "c e"},
      {"<body><form>r</body></form>s", "r", "r s"},
      // The form closes below another element: the text after it goes on in that element.
      {"<form>a<b>b</form>c</b>", "a bc", "a bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const HtmlDocument document = HtmlDocument::parse(c.html);
    const auto forms = document.elements_named("form");
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(document.element_text(forms[0]), c.form);
    EXPECT_EQ(document.element_text(document.element(forms[0]).parent), c.parent);
  }
}

TEST(HtmlDocument, CreationOrderFollowsTheSourceForFosterParentedContent) {
  // The parser moves the <p> in front of the table; its start tag still comes after the table's.
  const HtmlDocument document = HtmlDocument::parse("<table><tr><td>x</td></tr><p>moved</p></table>");
  std::vector<std::string> pre_order;
  for (std::uint32_t i = 0; i < document.size(); ++i) pre_order.emplace_back(document.name(i));
  ASSERT_EQ(pre_order[3], "p") << "the p was foster-parented before the table";
  const auto selector = Selector::parse("p, table");
  ASSERT_TRUE(selector);
  EXPECT_EQ(names(document, select_all(document, *selector)), (std::vector<std::string>{"table", "p"}));
}

TEST(HtmlDocument, DeepNestingNeitherOverflowsTheStackNorLosesElements) {
  constexpr int kDepth = 100000;
  std::string html;
  for (int i = 0; i < kDepth; ++i) html += "<span>";
  html += "deep";
  const HtmlDocument document = HtmlDocument::parse(html);
  ASSERT_EQ(document.size(), static_cast<std::uint32_t>(kDepth + 3));
  EXPECT_EQ(document.name(document.size() - 1), "span");
  EXPECT_EQ(document.element_text(0), "deep");
}

TEST(HtmlDocument, FragmentsParseInABodyContext) {
  const HtmlDocument fragment = HtmlDocument::parse_fragment(R"(<a href='/z' title="x>y">)");
  ASSERT_EQ(fragment.size(), 2u);
  EXPECT_EQ(fragment.name(1), "a");
  EXPECT_EQ(fragment.attribute(1, "href"), "/z");
}

TEST(HtmlDocument, ATemplateIsKeptWithoutItsContentsWholeAndInPieces) {
  // A template's contents are a fragment of their own (HTML 4.12.3): the document holds the
  // template element with no element or text below it, in the head, in a table, nested, and where
  // a piece is cut inside the template.
  const std::string html =
      "<head><template><title>B</title><meta name=robots content=noindex></template></head>"
      "<body><p>a</p><table><template id=row><tr><td><a href=/x>{{n}}</a><img src=/i.png></td></tr></template></table>"
      "<template><template><h1>deep</h1></template><p>w</p></template><p>b</p>";
  for (const std::uint64_t items : {std::uint64_t{300000}, std::uint64_t{3}}) {
    SCOPED_TRACE(items);
    const std::optional<HtmlDocument> document = parse_in_pieces(html, items);
    ASSERT_TRUE(document);
    const auto templates = document->elements_named("template");
    ASSERT_EQ(templates.size(), 3u);
    for (const std::uint32_t t : templates) {
      EXPECT_EQ(document->element(t).subtree_end, t + 1);
      EXPECT_TRUE(document->texts(t).empty());
      EXPECT_FALSE(document->element(t).has_element_child);
    }
    EXPECT_EQ(document->attribute(templates[1], "id"), "row");
    for (const std::string_view name : {"title", "meta", "tr", "td", "a", "img", "h1"}) {
      EXPECT_TRUE(document->elements_named(name).empty()) << name;
    }
    ASSERT_EQ(document->elements_named("body").size(), 1u);
    EXPECT_EQ(document->element_text(document->elements_named("body").front()), "a b");
    if (items == 3) EXPECT_GT(document->pieces(), 3u);
  }
  // A piece that begins inside a template continues the page's tree: the prefix's elements inside
  // it are of the contents, which the document does not hold.
  const std::string body = "<body><p>a</p><template><p>x</p><p>y</p><p>z</p></template><p>b</p>";
  const std::optional<HtmlDocument> pieces = parse_in_pieces(body, 3);
  ASSERT_TRUE(pieces);
  EXPECT_GT(pieces->pieces(), 3u);
  EXPECT_TRUE(pieces->exact());
  EXPECT_EQ(pieces->size(), HtmlDocument::parse(body).size());
}

TEST(HtmlDocument, TheBaseHrefIsTheFirstHtmlBaseElementsThatHasOne) {
  struct Case {
    std::string_view html;
    std::optional<std::string_view> href;
  };
  const Case cases[] = {
      {"<a href=x>", std::nullopt},
      {"<base target=_top><base href=/one/><base href=/two/>", "/one/"},
      {"<body><p><base href=' /in body/ '>", " /in body/ "},
      {"<base href>", ""},
      {"<template><base href=/t/></template><svg><base href=/svg/></svg>", std::nullopt},
      {"<template><base href=/t/></template><base href=/after/>", "/after/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(HtmlDocument::parse(c.html).base_href(), c.href);
  }
}

TEST(HtmlDocument, EmptyAndNonHtmlInputStillGiveADocument) {
  EXPECT_EQ(HtmlDocument::parse("").size(), 3u);
  const HtmlDocument text = HtmlDocument::parse("just some text\x01\x02 < > &");
  // Control characters are parse errors and nothing more (HTML 13.2.3.5): they come back as
  // themselves, as a browser reads them.
  EXPECT_EQ(text.element_text(2), "just some text\x01\x02 < > &");
}

TEST(Selectors, ParseTheFormsThePageParserUses) {
  struct Case {
    std::string_view selector;
    bool parses;
  };
  const Case cases[] = {
      {"a[href]", true},
      {"link[rel][href]", true},
      {"input, select, textarea", true},
      {"#root, #__next, #app, [data-reactroot]", true},
      {R"(script[type="application/ld+json"])", true},
      {"script[type='application/ld+json']", true},
      {"[itemscope], [itemtype]", true},
      {"*", true},
      {"div p", false},
      {"a > b", false},
      {"a:hover", false},
      {"a[href^=x]", false},
      {"a[", false},
      {"", false},
      {"a,", false},
      {"[x=\"unclosed]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Selector::parse(c.selector).has_value(), c.parses) << c.selector;
}

TEST(Selectors, MatchNamesIdsAndAttributes) {
  const HtmlDocument document = HtmlDocument::parse(
      R"(<div id="root"></div><div id="Root"></div><script type="Application/LD+JSON"></script>)"
      R"(<script type=" application/ld+json"></script><a href="">x</a><a name="n"></a><svg><a href="#s"></a></svg>)");
  EXPECT_EQ(count_selector_matches(document, "#root"), 1u) << "ids are case-sensitive";
  EXPECT_EQ(count_selector_matches(document, R"(script[type="application/ld+json"])"), 1u)
      << "type values ignore case but are not trimmed";
  EXPECT_EQ(count_selector_matches(document, "a[href]"), 2u) << "an svg a counts by its local name";
  EXPECT_EQ(count_selector_matches(document, "A[HREF]"), 2u);
  EXPECT_EQ(count_selector_matches(document, "div, a"), 5u);
  EXPECT_EQ(count_selector_matches(document, "[id=Root]"), 1u);
  EXPECT_EQ(count_selector_matches(document, "div p"), 0u) << "an unparsable selector counts nothing";
}

TEST(Selectors, CountNestedHeadingsEachAndCollectNonEmptyTexts) {
  const HtmlDocument document = HtmlDocument::parse("<h3>a<h3>b</h3></h3><h3></h3><h2> x </h2><h2> </h2>");
  EXPECT_EQ(count_selector_matches(document, "h3"), 3u);
  EXPECT_EQ(collect_element_texts(document, "h2"), std::vector<std::string>{"x"});
  EXPECT_TRUE(collect_element_texts(document, "h2 >").empty());
}

TEST(PageServices, MetaContentByName) {
  const HtmlDocument document = HtmlDocument::parse(
      R"(<meta name="DESCRIPTION" content=" first  one "><meta property="description" content="second">)"
      R"(<meta name="description" property="og:x" content="third"><meta name=" description" content="no">)"
      R"(<meta name="description" content="  "><meta name="keywords" property="description" content="no">)");
  EXPECT_EQ(meta_content_by_name(document, "description"),
            (std::vector<std::string>{"first one", "second", "third"}));
}

TEST(PageServices, AnchorTextSkipsCodeAndFallsBackToImageAlt) {
  struct Case {
    std::string_view html;
    std::optional<std::string> anchor;
  };
  const Case cases[] = {
      {"<a href=x> Read  more </a>", "Read more"},
      {"<a href=x><img alt='  Logo   text '></a>", "Logo text"},
      {"<a href=x>.btn:hover{color:red}<img alt='Alt'></a>", "Alt"},
      {"<a href=x>a { b }</a>", std::nullopt},
      {"<a href=x><img alt=' '><img alt='second'></a>", "second"},
      {"<a href=x>data-id=5</a>", std::nullopt},
      {"<a href=x>data only</a>", "data only"},
      {"<a href=x></a>", std::nullopt},
  };
  for (const Case& c : cases) {
    const HtmlDocument document = HtmlDocument::parse(c.html);
    EXPECT_EQ(link_anchor_text(document, 3), c.anchor) << c.html;
  }
}

std::size_t deepest(const HtmlDocument& document) {
  std::vector<std::size_t> depth(document.size(), 0);
  std::size_t most = 0;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const std::uint32_t parent = document.element(i).parent;
    depth[i] = parent == kNoElement ? 1 : depth[parent] + 1;
    most = std::max(most, depth[i]);
  }
  return most;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HtmlDocumentDepth, NestingPastTheBoundMakesSiblingsAndKeepsEveryElement) {
  const std::string html = "<body>" + repeated("<div>", 3000) + "<a href=/deep>deep</a>" +
                           repeated("</div>", 3000) + "<p id=after>after</p>";
  const HtmlDocument document = HtmlDocument::parse(html);
  EXPECT_LE(deepest(document), kMaxOpenElements + 3);
  std::size_t divs = 0;
  std::optional<std::uint32_t> link;
  std::optional<std::uint32_t> after;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    if (document.name(i) == "div") ++divs;
    if (document.name(i) == "a") link = i;
    if (document.name(i) == "p") after = i;
  }
  EXPECT_EQ(divs, 3000u);
  ASSERT_TRUE(link);
  EXPECT_EQ(document.attribute(*link, "href"), "/deep");
  // The end tags of the elements closed at the bound do not close the elements further out: the
  // paragraph after the nest is a child of the body, as without the bound.
  ASSERT_TRUE(after);
  EXPECT_EQ(document.name(document.element(*after).parent), "body");
}

TEST(HtmlDocumentDepth, AFragmentIsParsedWithTheSameBound) {
  // A fragment that begins inside a nest: its stray end tags first, then nesting past the bound.
  const std::string html = repeated("</div>", 20) + repeated("<div>", 3000) + "<a href=/deep>deep</a>" +
                           repeated("</div>", 3000) + "<p>after</p>";
  const HtmlDocument document = HtmlDocument::parse_fragment(html);
  EXPECT_LE(deepest(document), kMaxOpenElements + 2);
  EXPECT_EQ(document.name(0), "html");
  std::size_t divs = 0;
  std::optional<std::uint32_t> after;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    if (document.name(i) == "div") ++divs;
    if (document.name(i) == "p") after = i;
  }
  EXPECT_EQ(divs, 3000u);
  ASSERT_TRUE(after);
  EXPECT_EQ(document.element(*after).parent, 0u);
}

// Whether the reader gives the parser the page as it is (one piece that is a view of it).
bool parsed_as_it_is(std::string_view html, HtmlReadLimits limits = {}) {
  HtmlReader reader(html, limits);
  const std::optional<HtmlPiece> piece = reader.next_piece();
  return piece && piece->last && !piece->owned;
}

TEST(HtmlDocumentDepth, PagesWithinTheBoundAreParsedAsTheyAre) {
  // Elements the parser closes by itself never add up to the bound, however many there are.
  const std::string cases[] = {
      "<body>" + repeated("<p>para", 2000),
      "<ul>" + repeated("<li>item", 2000) + "</ul>",
      "<dl>" + repeated("<dt>term<dd>value", 1000) + "</dl>",
      "<datalist>" + repeated("<option>o", 2000) + "</datalist>",
      "<table>" + repeated("<tr><td>a<td>b<th>c", 1000) + "</table>",
      "<body>" + repeated("<a href=/x>x", 2000),
      "<body>" + repeated("<h2>h<h3>i", 1000),
      "<svg>" + repeated("<path d='M0 0'/>", 2000) + "</svg>",
      "<body>" + repeated("<br><img src=x><input><hr>", 1000),
      "<body>" + repeated("<div><span>x</span></div>", 2000),
      "<form>" + repeated("<form><input>", 1000),
      "<body>" + repeated("<div>", 500) + repeated("</div>", 500),
  };
  for (const std::string& html : cases) EXPECT_TRUE(parsed_as_it_is(html)) << html.substr(0, 40);
}

TEST(HtmlDocumentDepth, ASelectOfUnclosedOptionsHoldsThemSideBySide) {
  // Each option start tag closes the option before it, and the p and list item left open in it.
  const std::string html = "<select>" + repeated("<option>o<p>p<li>i", 2000) + "</select><h1>after</h1>";
  const HtmlDocument document = HtmlDocument::parse(html);
  std::optional<std::uint32_t> select;
  std::size_t options = 0;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    if (document.name(i) == "select") select = i;
    if (document.name(i) != "option") continue;
    ++options;
    ASSERT_TRUE(select);
    EXPECT_EQ(document.element(i).parent, *select);
  }
  EXPECT_EQ(options, 2000u);
  EXPECT_EQ(document.name(document.element(*select).parent), "body");
  EXPECT_EQ(document.element_text(document.element(*select).parent).substr(0, 12), "o p i o p i ");
}

TEST(HtmlDocumentDepth, TheBoundCountsOpenElementsNotTags) {
  // html, body and ten divs: twelve open elements.
  const std::string html = repeated("<div>", 10) + "x" + repeated("</div>", 10);
  HtmlReadLimits limits;
  limits.max_open = 13;
  EXPECT_TRUE(parsed_as_it_is(html, limits));
  limits.max_open = 6;
  EXPECT_FALSE(parsed_as_it_is(html, limits));
  HtmlReader reader(html, limits);
  const std::optional<HtmlDocument> document = HtmlDocument::parse(reader, nullptr);
  ASSERT_TRUE(document);
  EXPECT_LE(deepest(*document), 6u);
  EXPECT_EQ(document->element_text(0), "x");
  std::size_t divs = 0;
  for (std::uint32_t i = 0; i < document->size(); ++i) divs += document->name(i) == "div" ? 1 : 0;
  EXPECT_EQ(divs, 10u);
}

TEST(HtmlDocumentDepth, EachElementClosedAtTheBoundDropsOneLaterEndTag) {
  // Six open elements at most: html, body and four divs. The fifth to tenth divs each close the
  // one before them (six equal closings, kept as one entry); of the end tags that follow, the
  // first closes the tenth, the next six are dropped one each, and only the later ones close the
  // divs further out.
  struct Case {
    std::size_t end_tags;
    // The div the paragraph after the end tags is a child of (1 to 3), or 0 for the body.
    std::size_t parent_div;
  };
  const Case cases[] = {{1, 3}, {2, 3}, {6, 3}, {7, 3}, {8, 2}, {9, 1}, {10, 0}, {14, 0}};
  for (const Case& c : cases) {
    const std::string html = "<body>" + repeated("<div>", 10) + repeated("</div>", c.end_tags) + "<p>after</p>";
    HtmlReadLimits limits;
    limits.max_open = 6;
    HtmlReader reader(html, limits);
    const std::optional<HtmlDocument> document = HtmlDocument::parse(reader, nullptr);
    ASSERT_TRUE(document);
    std::vector<std::uint32_t> divs;
    std::optional<std::uint32_t> after;
    for (std::uint32_t i = 0; i < document->size(); ++i) {
      if (document->name(i) == "div") divs.push_back(i);
      if (document->name(i) == "p") after = i;
    }
    ASSERT_EQ(divs.size(), 10u);
    ASSERT_TRUE(after);
    const std::uint32_t parent = document->element(*after).parent;
    if (c.parent_div == 0) {
      EXPECT_EQ(document->name(parent), "body") << c.end_tags;
    } else {
      EXPECT_EQ(parent, divs[c.parent_div - 1]) << c.end_tags;
    }
  }
}

TEST(PageServices, RelTokensAndLazyImageSources) {
  EXPECT_EQ(rel_tokens("  Shortcut\u00a0ICON  "), (std::vector<std::string>{"shortcut", "icon"}));
  EXPECT_TRUE(has_rel_token("Alternate stylesheet", "alternate"));
  EXPECT_FALSE(has_rel_token("canonicalx", "canonical"));
  const HtmlDocument document =
      HtmlDocument::parse("<img src='' data-src='/a.png'><img data-original='/o.png' data-lazy-src='/l.png'><img srcset='x'>");
  EXPECT_EQ(lazy_image_src(document, 3), "");
  EXPECT_EQ(lazy_image_src(document, 4), "/l.png");
  EXPECT_FALSE(lazy_image_src(document, 5));
}

}  // namespace
}  // namespace veldcrawl::parser
