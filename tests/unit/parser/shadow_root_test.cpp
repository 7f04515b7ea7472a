// Declarative shadow roots (HTML 13.2.6.4.4, a start tag "template"): a template whose
// shadowrootmode is open or closed, started where its current node can take a shadow root and has
// none yet, holds that host's shadow root, which the page reads as the host's content where the
// template stands; every other template stays inert (HTML 4.12.3).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "codecs/json_writer.hpp"
#include "parser/html_document.hpp"
#include "parser/html_reader.hpp"
#include "parser/parse_page.hpp"
#include "parser/parsed_page_json.hpp"

namespace veldcrawl::parser {
namespace {

const base::Url& shadow_page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/page");
  return url;
}

ParsedPage parse_shadow_page(std::string_view html, std::uint64_t max_items = kMaxParsedItems) {
  return parse_page(shadow_page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), html,
                    max_items);
}

std::vector<std::string> link_paths(const ParsedPage& page) {
  std::vector<std::string> out;
  for (const ParsedLink& link : page.links) out.push_back(link.target_url);
  return out;
}

// The record as JSON, without what the page's bytes alone decide (its hash).
std::string record_without_bytes(const ParsedPage& page) {
  codecs::Json json = parsed_page_to_json(page);
  json.erase("content_hash");
  return codecs::write_json(json);
}

TEST(DeclarativeShadowRoot, OnlyATemplateOfAValidModeOnAHostThatCanTakeOneIsContent) {
  // Each page holds the link /in in the template it tries; `content` says whether the page's
  // record has it.
  struct Case {
    std::string_view what;
    std::string page;
    bool content;
  };
  const std::string in = "<a href=/in>in</a>";
  const auto on = [&](std::string_view host, std::string_view mode) {
    return "<" + std::string(host) + "><template shadowrootmode=\"" + std::string(mode) + "\">" + in +
           "</template></" + std::string(host) + ">";
  };
  const Case cases[] = {
      {"open, on a custom element", on("my-card", "open"), true},
      {"closed", on("my-card", "closed"), true},
      {"open ignoring ASCII case", on("my-card", "OPEN"), true},
      {"closed ignoring ASCII case", on("my-card", "Closed"), true},
      {"the mode with a character reference", on("my-card", "&#111;pen"), true},
      {"a mode that is neither", on("my-card", "opened"), false},
      {"an empty mode", on("my-card", ""), false},
      {"a mode with a space after it", on("my-card", "open "), false},
      {"no mode", "<my-card><template>" + in + "</template></my-card>", false},
      {"the mode in another attribute", "<my-card><template shadowroot=open>" + in + "</template></my-card>",
       false},
      {"on a div", on("div", "open"), true},
      {"on a span", on("span", "open"), true},
      {"on a section", on("section", "open"), true},
      {"on an article", on("article", "open"), true},
      {"on a blockquote", on("blockquote", "open"), true},
      {"on a footer", on("footer", "open"), true},
      {"on an h3", on("h3", "open"), true},
      {"on a main, which the parser is given as a dir", "<p>x" + on("main", "open"), true},
      {"on a main the parser holds as one", on("main", "open"), true},
      {"on a p", on("p", "open"), true},
      {"on a custom element whose name holds a letter past ASCII", on("x-\xC3\xA9", "open"), true},
      {"on a custom element written in capitals", on("MY-CARD", "open"), true},
      {"on the body", "<body><template shadowrootmode=open>" + in + "</template><p>light</p>", true},
      {"on a body its text implies", "light<template shadowrootmode=open>" + in + "</template>", true},
      {"on a custom element placed before a table",
       "<table><my-el><template shadowrootmode=open>" + in + "</template></my-el><tr><td>c</td></tr></table>",
       true},
      {"on a div in a table cell", "<table><tr><td><div>" + on("x-y", "open") + "</div></td></tr></table>",
       true},
      {"on a list", on("ul", "open"), false},
      {"on a link", on("a", "open"), false},
      {"on a name without a hyphen", on("x", "open"), false},
      {"on a reserved name", on("font-face", "open"), false},
      {"on a name holding a character no custom element name has", on("x-\xC3\x97", "open"), false},
      {"on search, which the parser is given as a dir", on("search", "open"), false},
      {"on a dialog, which the parser is given as a main", on("dialog", "open"), false},
      {"on a table", "<table><template shadowrootmode=open>" + in + "</template><tr><td>c</td></tr></table>",
       false},
      {"on a table row",
       "<table><tr><template shadowrootmode=open>" + in + "</template><td>c</td></tr></table>", false},
      {"on a select", "<select><template shadowrootmode=open>" + in + "</template></select>", false},
      {"on a foreign element",
       "<svg><foreignObject><template shadowrootmode=open>" + in + "</template></svg>", false},
      {"in the head", "<head><template shadowrootmode=open>" + in + "</template></head>", false},
      {"after the head", "<head></head><template shadowrootmode=open>" + in + "</template><body>", false},
      {"directly in a shadow root's template",
       "<x-a><template shadowrootmode=open><template shadowrootmode=open>" + in +
           "</template></template></x-a>",
       false},
      {"in a plain template", "<template><div>" + on("x-b", "open") + "</div></template>", false},
      {"in a shadow root in a plain template", "<template>" + on("x-a", "open") + "</template>", false},
      {"in a shadow root", "<x-a><template shadowrootmode=open>" + on("x-b", "open") + "</template></x-a>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.page);
    const ParsedPage page = parse_shadow_page(c.page);
    if (c.content) {
      ASSERT_EQ(link_paths(page), std::vector<std::string>{"/in"});
      EXPECT_EQ(page.links[0].anchor_text, "in");
    } else {
      EXPECT_TRUE(page.links.empty());
    }
  }
}

TEST(DeclarativeShadowRoot, AHostTakesOneShadowRootTheFirst) {
  // A second declarative template on a host that has a shadow root is an ordinary template, and
  // so is a third; the next host takes its own.
  const ParsedPage page = parse_shadow_page(
      "<div><template shadowrootmode=open><h2>First</h2></template><template "
      "shadowrootmode=closed><h2>Second</h2>"
      "</template><template shadowrootmode=open><h2>Third</h2></template></div>"
      "<div><template shadowrootmode=open><h2>Next</h2></template></div>");
  EXPECT_EQ(page.h2_count, 2u);
  EXPECT_EQ(page.h2_first, "First");
  EXPECT_EQ(page.h2_second, "Next");
  EXPECT_EQ(page.word_count, 2u);
}

TEST(DeclarativeShadowRoot, EveryStepReadsTheShadowRootAsTheHostsOwnContent) {
  // The page with its shadow roots, and the same page with the template tags written over in
  // spaces: the contents as the hosts' own children, on the same lines. Every field of the
  // record is the same, but for the hash of the bytes.
  const std::string shadow =
      "<!doctype html><html lang=en><head><title>Cards</title></head><body>\n"
      "<header><site-logo><template shadowrootmode=\"open\"><style>:host{display:block}</style>\n"
      "<a href=\"/\"><img src=\"/logo.png\" alt=\"Home\"></a></template></site-logo></header>\n"
      "<main><product-card>light before<template shadowrootmode=\"closed\">\n"
      "<h1>Blue kettle</h1><h2>Details</h2><p>Holds two litres of water.</p>\n"
      "<link rel=\"stylesheet\" href=\"/card.css\"><script src=\"/card.js\"></script>\n"
      "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"Kettle\"}</script>\n"
      "<div itemscope itemtype=\"https://schema.org/Offer\"><span itemprop=price>20</span></div>\n"
      "<x-price><template shadowrootmode=\"open\"><a href=\"/buy\">Buy now</a><img "
      "src=\"/buy.png\"></template>"
      "</x-price>\n"
      "<a href=\"/reviews\">Reviews</a><button></button></template>light after</product-card></main>\n"
      "<footer><a href=\"/contact\">Contact</a></footer></body></html>\n";
  std::string flat = shadow;
  for (const std::string_view tag :
       {std::string_view("<template shadowrootmode=\"open\">"),
        std::string_view("<template shadowrootmode=\"closed\">"), std::string_view("</template>")}) {
    for (std::size_t at = flat.find(tag); at != std::string::npos; at = flat.find(tag, at)) {
      flat.replace(at, tag.size(), std::string(tag.size(), ' '));
    }
  }
  ASSERT_EQ(flat.find("template"), std::string::npos);
  const ParsedPage page = parse_shadow_page(shadow);
  EXPECT_EQ(record_without_bytes(page), record_without_bytes(parse_shadow_page(flat)));
  // What the shadow roots hold is there.
  EXPECT_EQ(page.h1, "Blue kettle");
  EXPECT_EQ(page.h2_first, "Details");
  EXPECT_EQ(link_paths(page), (std::vector<std::string>{"/", "/buy", "/reviews", "/contact"}));
  EXPECT_EQ(page.images.size(), 2u);
  EXPECT_EQ(page.jsonld_count, 1u);
  EXPECT_EQ(page.microdata_count, 1u);
  EXPECT_EQ(page.empty_button_count, 1u);
  EXPECT_NE(std::find_if(page.resources.begin(), page.resources.end(),
                         [](const ParsedResource& r) { return r.resource_url.ends_with("/card.css"); }),
            page.resources.end());
}

TEST(DeclarativeShadowRoot, LinksArePlacedInTheComposedTree) {
  // The nearest nav, main, header, footer or article of a link in a shadow root: among the
  // shadow root's own elements first, then the host and its ancestors.
  struct Case {
    std::string_view what;
    std::string page;
    std::string_view placement;
  };
  const Case cases[] = {
      {"the host's ancestor",
       "<nav><x-menu><template shadowrootmode=open><a href=/l>l</a></template></x-menu></nav>", "nav"},
      {"the host itself", "<footer><template shadowrootmode=open><a href=/l>l</a></template></footer>",
       "footer"},
      {"the shadow root's own element first",
       "<header><x-bar><template shadowrootmode=open><main><a "
       "href=/l>l</a></main></template></x-bar></header>",
       "main"},
      {"an article in the shadow root",
       "<nav><x-a><template shadowrootmode=open><article><a href=/l>l</a></article>"
       "</template></x-a></nav>",
       "main"},
      {"through a nested shadow root",
       "<footer><x-a><template shadowrootmode=open><x-b><template shadowrootmode=open><a "
       "href=/l>l</a></template>"
       "</x-b></template></x-a></footer>",
       "footer"},
      {"none",
       "<aside><x-a><template shadowrootmode=open><section><a "
       "href=/l>l</a></section></template></x-a></aside>",
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedPage page = parse_shadow_page(c.page);
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].placement, c.placement);
  }
}

TEST(DeclarativeShadowRoot, TheHostsOwnChildrenStayWhereTheyAre) {
  // The shadow root's text comes where its template stands among the host's children; the
  // host's own children before and after it (not slotted) are read as before.
  const ParsedPage page = parse_shadow_page(
      "<h1><x-title>Light<template shadowrootmode=open>Shadow "
      "<slot></slot></template><b>more</b></x-title></h1>");
  EXPECT_EQ(page.h1, "Light Shadow more");
  EXPECT_EQ(page.word_count, 3u);
}

TEST(DeclarativeShadowRoot, TheAdoptionAgencyLeavesTheShadowRootWithItsHost) {
  // The end tag of a link around a div moves the div's children into a copy of the link
  // (HTML 13.2.6.4.7); the shadow root is the div's, before that copy, not the copy's.
  const ParsedPage page = parse_shadow_page(
      "<a href=/out><div><template shadowrootmode=open><h1>Title</h1><a "
      "href=/in>in</a></template>text</a>after</div>");
  EXPECT_EQ(link_paths(page), (std::vector<std::string>{"/out", "/in", "/out"}));
  EXPECT_EQ(page.links[1].anchor_text, "in");
  EXPECT_EQ(page.links[2].anchor_text, "text");
  EXPECT_FALSE(page.links[2].has_child_elements);
  EXPECT_EQ(page.h1, "Title");
  // Twice over: the end tag of the formatting element outside the copy moves the div's children
  // into a copy of its own.
  const ParsedPage twice = parse_shadow_page(
      "<i><b><div><template shadowrootmode=open><a href=/in>in</a></template>x</b>y</i>z</div>");
  ASSERT_EQ(twice.links.size(), 1u);
  EXPECT_EQ(twice.links[0].anchor_text, "in");
  EXPECT_EQ(twice.word_count, 4u);
}

TEST(DeclarativeShadowRoot, ABaseElementInAShadowRootIsNoDocumentBase) {
  // The document base URL is that of the first base element of the document's descendants (HTML
  // 2.4.1), which a shadow root's are not.
  const ParsedPage page = parse_shadow_page(
      "<x-a><template shadowrootmode=open><base href=/shadow/><a href=x>x</a></template></x-a><base "
      "href=/doc/>"
      "<a href=y>y</a>");
  ASSERT_EQ(page.links.size(), 2u);
  EXPECT_EQ(page.links[0].normalized_target_url, "https://site.example/doc/x");
  EXPECT_EQ(page.links[1].normalized_target_url, "https://site.example/doc/y");
}

TEST(DeclarativeShadowRoot, ItsHeadingAndLinkTakeTheirOwnSourceLines) {
  // A plain template's heading and link come first in the source: they are of no element of the
  // document and take no line, where the shadow root's own are found on theirs.
  const std::string html =
      "<title>T</title>\n"
      "<template><h1>Inert</h1>\n"
      "<a href=/in>inert</a></template>\n"
      "<my-card>\n"
      "<template shadowrootmode=\"open\">\n"
      "<h1>Title</h1>\n"
      "<p>Some words</p>\n"
      "<a href=\"/in\">In</a></template></my-card>\n";
  const ParsedPage page = parse_shadow_page(html);
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].source_line, 8u);
  const auto h1 = std::find_if(page.dom_items.begin(), page.dom_items.end(),
                               [](const DomItem& item) { return item.item_type == "h1"; });
  ASSERT_NE(h1, page.dom_items.end());
  EXPECT_EQ(h1->primary_value, "Title");
  EXPECT_EQ(h1->source_line, 6u);
}

TEST(DeclarativeShadowRoot, TheTagsOfAShadowRootAreNotMarkedAsATemplatesContents) {
  const std::string html =
      "<template><a href=/t>t</a></template><x-a><template shadowrootmode=open><a href=/s>s</a>"
      "<template><b>i</b></template></template></x-a>";
  std::vector<std::pair<std::string, bool>> marked;
  for (const HtmlTagOffset& tag : scan_html_tag_offsets(html)) {
    marked.emplace_back((tag.closing ? "/" : "") + tag.name, tag.in_template);
  }
  const std::vector<std::pair<std::string, bool>> expected{
      {"template", false}, {"a", true},         {"/a", true},         {"/template", true}, {"x-a", false},
      {"template", false}, {"a", false},        {"/a", false},        {"template", false}, {"b", true},
      {"/b", true},        {"/template", true}, {"/template", false}, {"/x-a", false}};
  EXPECT_EQ(marked, expected);
}

TEST(DeclarativeShadowRoot, AFragmentTakesNoShadowRoot) {
  // A fragment parse (innerHTML) does not allow declarative shadow roots.
  const HtmlDocument fragment =
      HtmlDocument::parse_fragment("<x-a><template shadowrootmode=open><a href=/s>s</a></template></x-a>");
  EXPECT_TRUE(fragment.elements_named("a").empty());
  EXPECT_EQ(fragment.elements_named("template").size(), 1u);
}

TEST(DeclarativeShadowRoot, TheDocumentHoldsNoTemplateOfAShadowRoot) {
  const HtmlDocument document = HtmlDocument::parse(
      "<x-a>l<template shadowrootmode=open><p>s</p></template><template><p>i</p></template></x-a>");
  // The plain template is held, without its contents; the shadow root's paragraph is the host's
  // child, between the host's text and the plain template.
  const auto templates = document.elements_named("template");
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(document.element(templates[0]).subtree_end, templates[0] + 1);
  const auto paragraphs = document.elements_named("p");
  ASSERT_EQ(paragraphs.size(), 1u);
  const auto hosts = document.elements_named("x-a");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(document.element(paragraphs[0]).parent, hosts[0]);
  EXPECT_LT(paragraphs[0], templates[0]);
  EXPECT_EQ(document.element_text(hosts[0]), "l s");
}

TEST(DeclarativeShadowRoot, TheDocumentKnowsWhichElementsAreInAShadowTree) {
  // A shadow root's elements, a nested one's included, are in a shadow tree; the host, its light
  // children and what follows the host are the document's own.
  const HtmlDocument document = HtmlDocument::parse(
      "<x-a><template shadowrootmode=open><p>s</p><x-b><template shadowrootmode=open><i>n</i></template>"
      "<b>l</b></x-b></template><u>light</u></x-a><s>after</s>");
  std::vector<std::pair<std::string, bool>> flagged;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    flagged.emplace_back(std::string(document.name(i)), document.in_shadow_tree(i));
  }
  const std::vector<std::pair<std::string, bool>> expected{
      {"html", false}, {"head", false}, {"body", false}, {"x-a", false}, {"p", true},
      {"x-b", true},   {"i", true},     {"b", true},     {"u", false},   {"s", false}};
  EXPECT_EQ(flagged, expected);
}

TEST(DeclarativeShadowRoot, ItsHeadElementsAreNotTheDocuments) {
  // Each element is the page's in the head, and not the page's in a shadow root, nor in a shadow
  // root nested in one (the document's title, metadata and links are of its own tree: HTML 3.1.3
  // and 4.2): the field and the DOM item it gives in the head are absent there. The shadow root's
  // heading and words stay the page's.
  struct Case {
    std::string_view what;
    std::string_view element;
    std::string_view item_type;  // the DOM item the element gives in the head
    bool (*has_value)(const ParsedPage&);
  };
  const Case cases[] = {
      {"a title", "<title>Book a table</title>", "title",
       [](const ParsedPage& p) { return p.title.has_value() || p.title_count > 0 || p.title_length > 0; }},
      {"a robots meta", "<meta name=robots content=noindex>", "meta-robots",
       [](const ParsedPage& p) { return p.meta_robots.has_value(); }},
      {"a description", "<meta name=description content=\"Reserve online.\">", "meta-description",
       [](const ParsedPage& p) { return p.meta_description.has_value() || p.meta_description_count > 0; }},
      {"a viewport", "<meta name=viewport content=\"width=device-width, initial-scale=1\">", "meta-viewport",
       [](const ParsedPage& p) { return p.viewport_content.has_value() || p.viewport_valid; }},
      {"an Open Graph title", "<meta property=og:title content=Widget>", "meta-og:title",
       [](const ParsedPage& p) { return p.og_title.has_value(); }},
      {"an Open Graph image", "<meta property=og:image content=/share.png>", "meta-og:image",
       [](const ParsedPage& p) {
         return p.og_image.has_value() ||
                std::any_of(p.resources.begin(), p.resources.end(),
                            [](const ParsedResource& r) { return r.resource_url == "/share.png"; });
       }},
      {"a Twitter card", "<meta name=twitter:card content=summary>", "meta-twitter:card",
       [](const ParsedPage& p) { return p.twitter_card.has_value(); }},
      {"a canonical link", "<link rel=canonical href=/other-page>", "canonical",
       [](const ParsedPage& p) { return p.canonical.has_value(); }},
      {"an AMP link", "<link rel=amphtml href=/amp>", "amp",
       [](const ParsedPage& p) { return p.amp_url.has_value(); }},
      {"an alternate-language link", "<link rel=alternate hreflang=de href=/de>", "hreflang",
       [](const ParsedPage& p) { return !p.hreflang_links.empty(); }},
  };
  const auto has_item = [](const ParsedPage& page, std::string_view type) {
    return std::any_of(page.dom_items.begin(), page.dom_items.end(),
                       [&](const DomItem& item) { return item.item_type == type; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string element(c.element);
    const ParsedPage head = parse_shadow_page("<head>" + element + "</head><body><h2>Choose a date</h2>");
    ASSERT_TRUE(c.has_value(head));
    ASSERT_TRUE(has_item(head, c.item_type));
    const std::string pages[] = {
        "<body><booking-widget><template shadowrootmode=open>" + element +
            "<h2>Choose a date</h2></template></booking-widget>",
        "<body><x-a><template shadowrootmode=open><x-b><template shadowrootmode=closed>" + element +
            "</template></x-b><h2>Choose a date</h2></template></x-a>",
    };
    for (const std::string& html : pages) {
      SCOPED_TRACE(html);
      const ParsedPage page = parse_shadow_page(html);
      EXPECT_FALSE(c.has_value(page));
      EXPECT_FALSE(has_item(page, c.item_type));
      EXPECT_EQ(page.h2_first, "Choose a date");
      EXPECT_TRUE(has_item(page, "h2"));
    }
  }
}

TEST(DeclarativeShadowRoot, TheDocumentsHeadElementsStandBesideAShadowRootsOwn) {
  // A booking widget whose shadow root holds a title, a robots meta, a description and a canonical
  // link on a page that has its own: the page's values are its own, each the first and only one.
  const ParsedPage page = parse_shadow_page(
      "<head><title>Dinner at Olga's</title><meta name=description content=\"Seasonal menu.\">"
      "<link rel=canonical href=/dinner></head><body><booking-widget><template shadowrootmode=open>"
      "<title>Book a table</title><meta name=robots content=noindex><meta name=description content=Reserve>"
      "<link rel=canonical href=/other-page><h2>Choose a date</h2></template></booking-widget>"
      "<title>Late title</title><meta name=robots content=\"index, follow\">");
  EXPECT_EQ(page.title, "Dinner at Olga's");
  // A title in the document's body is still the document's.
  EXPECT_EQ(page.title_count, 2u);
  EXPECT_EQ(page.meta_description, "Seasonal menu.");
  EXPECT_EQ(page.meta_description_count, 1u);
  EXPECT_EQ(page.meta_robots, "index, follow");
  EXPECT_EQ(page.canonical, "https://site.example/dinner");
  EXPECT_EQ(page.h2_first, "Choose a date");
}

TEST(DeclarativeShadowRoot, TheDocumentsHeadItemsTakeTheLinesOfItsOwnTags) {
  // The shadow root's title and robots meta come first in the source; the document's own, after
  // it in the body, are placed on their own lines, not on the shadow root's.
  const std::string html =
      "<body>\n"
      "<x-a><template shadowrootmode=open>\n"
      "<title>Widget</title><meta name=\"robots\" content=\"noindex\">\n"
      "<h2>Inside</h2></template></x-a>\n"
      "<title>Page</title>\n"
      "<meta name=\"robots\" content=\"nofollow\">\n";
  const ParsedPage page = parse_shadow_page(html);
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> items;
  for (const DomItem& item : page.dom_items)
    items.emplace_back(item.item_type, item.primary_value, item.source_line);
  const std::vector<std::tuple<std::string, std::string, std::uint64_t>> expected{
      {"h2", "Inside", 4}, {"title", "Page", 5}, {"meta-robots", "nofollow", 6}};
  EXPECT_EQ(items, expected);
}

// ---- Pages read in pieces ----

// Every element of a document with its tree, source offset, region, attributes and texts, and the
// creation order.
std::string shadow_describe(const HtmlDocument& document) {
  std::string out;
  for (std::uint32_t i = 0; i < document.size(); ++i) {
    const HtmlElement& e = document.element(i);
    out += std::to_string(i) + " " + std::string(document.name(i)) + " parent " + std::to_string(e.parent) +
           " end " + std::to_string(e.subtree_end) + " at " + std::to_string(e.source_offset) + " region " +
           std::to_string(static_cast<int>(e.region)) + (e.has_element_child ? " +" : " -") +
           (e.in_shadow_tree ? " shadow" : "");
    for (const HtmlAttribute& a : document.attributes(i))
      out += " " + std::string(a.name) + "=" + std::string(a.value);
    out += " |";
    for (const std::string_view text : document.texts(i)) out += std::string(text) + "|";
    out += "\n";
  }
  for (const std::uint32_t element : document.creation_order()) out += std::to_string(element) + " ";
  return out;
}

TEST(DeclarativeShadowRoot, APageReadInPiecesContinuesItsShadowRoots) {
  // Pieces cut inside a shadow root, inside a nested one, after a host's shadow root closed (a
  // later template on that host stays inert), on a body that is a host, and in a table cell: the
  // document is the one read whole, and so is the record.
  const std::string body = "<!doctype html><html><body>";
  const std::string cases[] = {
      body +
          "<p>a</p><x-a><template shadowrootmode=open><p>x</p><h1>y</h1><a href=/z>z</a><p>w</p></template>"
          "<p>light</p></x-a><p>b</p>",
      body +
          "<x-a><template shadowrootmode=open><p>1</p><x-b><template shadowrootmode=open><p>2</p><h2>3</h2>"
          "<a href=/4>4</a></template><p>5</p></x-b><p>6</p></template><p>7</p></x-a>",
      body +
          "<div><template shadowrootmode=open><h2>one</h2></template><p>a</p><p>b</p><p>c</p><p>d</p>"
          "<template shadowrootmode=open><h2>two</h2><a href=/two>t</a></template><p>e</p></div>"
          "<div><p>f</p><template shadowrootmode=open><h2>three</h2></template></div>",
      body +
          "<template shadowrootmode=open><h1>h</h1><p>s</p></template><p>a</p><p>b</p><p>c</p>"
          "<template shadowrootmode=open><h1>no</h1></template><p>d</p>",
      body +
          "<table><tr><td><x-c><template shadowrootmode=open><p>c</p><a href=/c>c</a><p>d</p></template>"
          "<p>e</p></x-c></td></tr></table><p>f</p>",
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html);
    const HtmlDocument whole = HtmlDocument::parse(html);
    const ParsedPage record = parse_shadow_page(html);
    for (const std::uint64_t max_items : {2u, 3u, 4u, 5u, 7u, 11u}) {
      SCOPED_TRACE(max_items);
      HtmlReadLimits limits;
      limits.max_items = max_items;
      HtmlReader reader(html, limits);
      const std::optional<HtmlDocument> pieces = HtmlDocument::parse(reader, nullptr);
      ASSERT_TRUE(pieces);
      EXPECT_GT(pieces->pieces(), 1u);
      EXPECT_TRUE(pieces->exact());
      EXPECT_EQ(shadow_describe(*pieces), shadow_describe(whole));
      EXPECT_EQ(record_without_bytes(parse_shadow_page(html, max_items)), record_without_bytes(record));
    }
  }
}

TEST(DeclarativeShadowRoot, APiecesPrefixOpensAShadowRootAgainAndSaysAClosedOneIsTaken) {
  const std::string html =
      "<!doctype html><html><body><x-a><template shadowrootmode=open><p>1</p><p>2</p></template><p>3</p>"
      "<template shadowrootmode=open><p>4</p></template><p>5</p></x-a>";
  HtmlReadLimits limits;
  limits.max_items = 2;
  HtmlReader reader(html, limits);
  bool reopened = false;
  bool taken = false;
  const std::size_t closed = html.find("</template>");
  while (const std::optional<HtmlPiece> piece = reader.next_piece()) {
    const std::string_view prefix = piece->text(html).substr(0, piece->prefix_length);
    const auto& elements = piece->prefix_elements;
    const bool open_root = std::any_of(elements.begin(), elements.end(),
                                       [](const HtmlPrefixElement& e) { return e.shadow_root; });
    if (open_root) {
      reopened = true;
      EXPECT_NE(prefix.find("<x-a><template shadowrootmode=open>"), std::string_view::npos) << prefix;
    } else if (piece->page_begin > closed && prefix.find("<x-a>") != std::string_view::npos) {
      // After the host's shadow root closed: an empty one in its place, so that the second
      // template stays an ordinary one when the piece is read.
      taken = true;
      EXPECT_NE(prefix.find("<x-a><template shadowrootmode=open></template>"), std::string_view::npos)
          << prefix;
    }
  }
  EXPECT_TRUE(reopened);
  EXPECT_TRUE(taken);
  const ParsedPage page = parse_shadow_page(html, 2);
  EXPECT_EQ(page.word_count, 4u);
}

}  // namespace
}  // namespace veldcrawl::parser
