/*
 * Checks which elements of a page become items, with which values, and which number each gets from
 * the walk over the document. The kinds of item are covered by tables: a row holds an HTML
 * snippet, the data layers switched on and the exact list expected, which check_cases compares
 * with what items_of extracts, order included. Elements are numbered from 0 in document order
 * whether or not they give an item, so a tag added to a snippet shifts the expected numbers after
 * it. The last test calls make_dom_item directly for its rules on blank values.
 */
#include "parser/dom_items.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "parser/html_document.hpp"
#include "parser/page_context.hpp"
#include "parser/parsed_page.hpp"

namespace veldcrawl::parser {

// Readable failures for item lists.
void PrintTo(const DomItem& item, std::ostream* out) {
  // An absent value prints as none without quotes and an empty one as two quotes, so the two can
  // be told apart in a failure. gtest finds PrintTo through the namespace of DomItem, so it has to
  // stay outside the unnamed namespace.
  const auto text = [](const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : std::string("none");
  };
  *out << "{" << item.item_type << " | " << item.label << " | \"" << item.primary_value << "\" | "
       << text(item.secondary_value) << " | " << text(item.meta_value) << " | order " << item.dom_order
       << " | line " << item.source_line << "}";
}

namespace {

// Expected items are written as type, label, primary value, secondary value, meta value, order and
// source line. kHead and kBody stand in the meta place, and the source line is 0 in every item
// expected here.
const std::optional<std::string> kNone = std::nullopt;
const std::optional<std::string> kHead = "head";
const std::optional<std::string> kBody = "body";

// The page URL matters to the rows: relative references resolve against /dir/, so 'i.png' becomes
// /dir/i.png. The document, the URL and the context end on return, so the items must own their
// values.
std::vector<DomItem> items_of(std::string_view html, const DataLayers& layers = DataLayers::all()) {
  const HtmlDocument doc = HtmlDocument::parse(html);
  const base::Url url = *base::Url::parse("https://site.example/dir/page");
  const PageContext ctx(doc, html, url, "site.example", CrawlScope::host_with_www, layers);
  return extract_dom_items(ctx);
}

// Takes a pointer to a member of DataLayers and switches just that layer on. Sets of two are made
// from the result by setting a second member.
DataLayers only(bool DataLayers::*layer) {
  DataLayers layers = DataLayers::none();
  layers.*layer = true;
  return layers;
}

struct ItemCase {
  std::string_view what;
  std::string html;
  DataLayers layers;
  std::vector<DomItem> expected;
};

template <std::size_t N>
void check_cases(const ItemCase (&cases)[N]) {
  // EXPECT_EQ lets the remaining rows run after one has failed, and the row's description tells
  // which one it was.
  for (const ItemCase& c : cases) EXPECT_EQ(items_of(c.html, c.layers), c.expected) << c.what;
}

// --- walk numbering -------------------------------------------------------------------------------

TEST(DomItemWalk, MinimalPageNumbersEveryElementInPreOrder) {
  const std::string html =
      "<html><head><title>  Hello \n  big   world </title></head><body><h1>Main</h1></body></html>";
  // html is 0, head 1, title 2, body 3 and h1 4, so the items carry 2 and 4. White space is
  // trimmed at the ends of the title and collapsed to single spaces inside it.
  const std::vector<DomItem> expected = {
      {"title", "title", "Hello big world", kNone, kHead, 2, 0},
      {"h1", "H1", "Main", kNone, kBody, 4, 0},
  };
  EXPECT_EQ(items_of(html, only(&DataLayers::seo)), expected);
}

TEST(DomItemWalk, ElementsWithoutItemsStillTakeANumber) {
  // html 0, head 1, body 2, div 3, p 4, span 5, h2 6, svg 7, title 8, a 9, img 10.
  const std::string html =
      "<body><div><p><span>x</span></p></div><h2>Two</h2><svg><title>Icon</title></svg>"
      "<a href='/next'>Next</a><img src='/i.png' alt='Pic'></body>";
  const std::vector<DomItem> items = items_of(html);
  // The snippet has no html or head tag, but the parser adds both and they take 0 and 1. The title
  // inside the svg is an item like a page title and says head although it stands in the body. A
  // link holds the href as written and then the resolved target; an image holds the resolved
  // source and then the alt text.
  const std::vector<DomItem> expected = {
      {"h2", "H2", "Two", kNone, kBody, 6, 0},
      {"title", "title", "Icon", kNone, kHead, 8, 0},
      {"link", "a", "/next", "https://site.example/next", "Next", 9, 0},
      {"image", "img", "https://site.example/i.png", "Pic", kNone, 10, 0},
  };
  EXPECT_EQ(items, expected);

  // The numbers are the document's own element indexes.
  const HtmlDocument doc = HtmlDocument::parse(html);
  for (const DomItem& item : items) {
    ASSERT_LT(item.dom_order, doc.size());
    const std::string_view name = doc.name(static_cast<std::uint32_t>(item.dom_order));
    // For title, a and img the label is the element name itself; the heading's label is H2 in
    // capitals and needs a condition of its own.
    EXPECT_TRUE(name == item.label || (item.item_type == "h2" && name == "h2")) << name;
  }
}

TEST(DomItemWalk, EveryLayerOffGivesNoItems) {
  const std::string html =
      "<head><title>T</title><meta name='description' content='D'><meta name='robots' content='noindex'>"
      "<meta name='viewport' content='width=device-width'><meta property='og:title' content='O'>"
      "<link rel='canonical' href='/c'><link rel='alternate' hreflang='de' href='/de'>"
      "<link rel='amphtml' href='/amp'><script type='application/ld+json'>{}</script></head>"
      "<body><h1>H</h1><h2>S</h2><a href='/x'>X</a><img src='/i.png'></body>";
  // The empty list means something only because the same page gives 13 items with every layer on:
  // five from the title and meta tags, three head links, a JSON-LD block, two headings, a link and
  // an image.
  EXPECT_TRUE(items_of(html, DataLayers::none()).empty());
  EXPECT_EQ(items_of(html).size(), 13u);
}

// --- titles, headings and meta tags ---------------------------------------------------------------

TEST(DomItemKinds, TitlesHeadingsAndMetaTags) {
  DataLayers seo_and_social = only(&DataLayers::social);
  seo_and_social.seo = true;
  // In a head row the first tag is number 2, after html and head; in a body row the parser adds
  // the head, so the first element is 3. A meta key is trimmed and lower-cased before it is looked
  // up, and its content is collapsed. name is taken before property with no falling back: with
  // both set and social alone, description is chosen, needs seo and gives nothing. The empty h1 in
  // the last row gives no item.
  const ItemCase cases[] = {
      {"blank title, blank description and links to fragments give nothing",
       "<head><title> \n </title><meta name='description' content='   '><meta name='description'></head>"
       "<body><a href='#top'>Top</a><a href=' javascript:go()'>Go</a><a href='  "
       "'>Blank</a><a>None</a></body>",
       DataLayers::all(),
       {}},
      {"open graph key in capitals is lower-cased",
       "<head><meta property='og:TITLE' content=' The   title '></head>",
       only(&DataLayers::social),
       {{"meta-og:title", "meta og:title", "The title", kNone, kHead, 2, 0}}},
      {"a key outside the table gives nothing",
       "<head><meta name='keywords' content='a, b'></head>",
       DataLayers::all(),
       {}},
      {"name decides over property: social alone gives nothing",
       "<head><meta name='description' property='og:description' content='D'></head>",
       only(&DataLayers::social),
       {}},
      {"name decides over property: seo gives the description",
       "<head><meta name='description' property='og:description' content='D'></head>",
       seo_and_social,
       {{"meta-description", "meta description", "D", kNone, kHead, 2, 0}}},
      {"padded key in capitals with its layer",
       "<head><meta name=' Robots ' content='noindex, nofollow'></head>",
       only(&DataLayers::technical),
       {{"meta-robots", "meta robots", "noindex, nofollow", kNone, kHead, 2, 0}}},
      {"robots needs the technical layer",
       "<head><meta name='robots' content='noindex'></head>",
       only(&DataLayers::seo),
       {}},
      {"crawler-specific robots and viewport",
       "<head><meta name='googlebot' content='noarchive'><meta name='viewport' "
       "content='width=device-width'></head>",
       DataLayers::all(),
       {{"meta-googlebot", "meta googlebot", "noarchive", kNone, kHead, 2, 0},
        {"meta-viewport", "meta viewport", "width=device-width", kNone, kHead, 3, 0}}},
      {"twitter keys",
       "<head><meta name='twitter:card' content='summary'></head>",
       only(&DataLayers::social),
       {{"meta-twitter:card", "meta twitter:card", "summary", kNone, kHead, 2, 0}}},
      {"headings need seo", "<body><h1>A</h1><h2>B</h2></body>", only(&DataLayers::technical), {}},
      {"heading text is the collapsed element text",
       "<body><h2> Part <em>one</em>\n two </h2><h1></h1></body>",
       only(&DataLayers::seo),
       {{"h2", "H2", "Part one two", kNone, kBody, 3, 0}}},
  };
  check_cases(cases);
}

// --- head links -----------------------------------------------------------------------------------

TEST(DomItemKinds, CanonicalAlternateAndAmpLinks) {
  DataLayers international_and_seo = only(&DataLayers::international);
  international_and_seo.seo = true;
  // The words of rel are compared without regard to case. A tag that is both is a canonical when
  // seo or technical is on, and otherwise an alternate. A canonical's primary value is the
  // resolved URL without its fragment, or the href if it does not resolve. An hreflang item keeps
  // the href with its spaces as primary, and the resolved URL is secondary and may be absent.
  // Without hreflang the label is "alternate"; a blank one leaves "hreflang " with nothing after
  // the space.
  const ItemCase cases[] = {
      {"canonical target is resolved for the crawl",
       "<head><link rel='canonical' href=' /c#part '></head>",
       only(&DataLayers::technical),
       {{"canonical", "canonical", "https://site.example/c", kNone, kHead, 2, 0}}},
      {"canonical that does not resolve keeps its href",
       "<head><link rel='canonical' href='mailto:x@site.example'></head>",
       only(&DataLayers::seo),
       {{"canonical", "canonical", "mailto:x@site.example", kNone, kHead, 2, 0}}},
      {"canonical needs seo or technical",
       "<head><link rel='canonical' href='/c'></head>",
       only(&DataLayers::international),
       {}},
      {"rel holding canonical and alternate: canonical when its layer is collected",
       "<head><link rel='Canonical ALTERNATE' hreflang='en' href='/en'></head>",
       international_and_seo,
       {{"canonical", "canonical", "https://site.example/en", kNone, kHead, 2, 0}}},
      {"rel holding canonical and alternate: hreflang otherwise",
       "<head><link rel='Canonical ALTERNATE' hreflang='en' href='/en'></head>",
       only(&DataLayers::international),
       {{"hreflang", "hreflang en", "/en", "https://site.example/en", kHead, 2, 0}}},
      {"alternate without hreflang, with a blank one, and with an href that does not resolve",
       "<head><link rel='alternate' href='/feed'><link rel='alternate' hreflang='  ' href='/x'>"
       "<link rel='alternate' hreflang=' de   AT ' href='http://[broken'></head>",
       only(&DataLayers::international),
       {{"hreflang", "alternate", "/feed", "https://site.example/feed", kHead, 2, 0},
        {"hreflang", "hreflang ", "/x", "https://site.example/x", kHead, 3, 0},
        {"hreflang", "hreflang de AT", "http://[broken", kNone, kHead, 4, 0}}},
      {"alternate href is kept as written",
       "<head><link rel='alternate' hreflang='fr' href=' /fr/ '></head>",
       only(&DataLayers::international),
       {{"hreflang", "hreflang fr", " /fr/ ", "https://site.example/fr/", kHead, 2, 0}}},
      {"a blank href gives no item",
       "<head><link rel='alternate' hreflang='fr' href='  '></head>",
       only(&DataLayers::international),
       {}},
      {"amp with resources",
       "<head><link rel='amphtml' href='amp/'></head>",
       only(&DataLayers::resources),
       {{"amp", "amphtml", "https://site.example/dir/amp/", kNone, kHead, 2, 0}}},
      {"amp with structured data",
       "<head><link rel='amphtml' href='/amp'></head>",
       only(&DataLayers::structured_data),
       {{"amp", "amphtml", "https://site.example/amp", kNone, kHead, 2, 0}}},
      {"amp needs one of its layers",
       "<head><link rel='amphtml' href='/amp'></head>",
       only(&DataLayers::seo),
       {}},
      {"links without rel or href give nothing",
       "<head><link href='/c'><link rel='canonical'></head>",
       DataLayers::all(),
       {}},
      {"other rel values give nothing",
       "<head><link rel='stylesheet' href='/s.css'></head>",
       DataLayers::all(),
       {}},
  };
  check_cases(cases);
}

// --- links and images -----------------------------------------------------------------------------

TEST(DomItemKinds, LinksAndImages) {
  // A link's target drops the fragment, so ' /a b?q=1#f ' leads to /a%20b?q=1, while an image
  // keeps it. A link without text takes the alt of the image inside it. For the image source, src
  // goes before data-src and data-lazy-src before data-original; an empty src still counts and
  // resolves to the page, but srcset does not count. The javascript: check minds the case: in
  // capitals the href is an item without a target, in lower case it gives none.
  const ItemCase cases[] = {
      {"href kept as written, normalized target from the trimmed href",
       "<body><a href=' /a b?q=1#f '>Go <b>there</b></a></body>",
       only(&DataLayers::links),
       {{"link", "a", " /a b?q=1#f ", "https://site.example/a%20b?q=1", "Go there", 3, 0}}},
      {"a javascript scheme in capitals is an item without a target",
       "<body><a href='JAVASCRIPT:go()'>Run</a></body>",
       only(&DataLayers::links),
       {{"link", "a", "JAVASCRIPT:go()", kNone, "Run", 3, 0}}},
      {"mail links and links without text",
       "<body><a href='mailto:a@site.example'></a></body>",
       only(&DataLayers::links),
       {{"link", "a", "mailto:a@site.example", kNone, kNone, 3, 0}}},
      {"anchor text from an image alt; the image itself needs its layer",
       "<body><a href='https://other.example/p'><img data-src='/p.png' alt=' Pic '></a></body>",
       only(&DataLayers::links),
       {{"link", "a", "https://other.example/p", "https://other.example/p", "Pic", 3, 0}}},
      {"links need their layer", "<body><a href='/x'>X</a></body>", only(&DataLayers::seo), {}},
      {"an empty src resolves to the page URL",
       "<body><img src=''></body>",
       only(&DataLayers::images),
       {{"image", "img", "https://site.example/dir/page", kNone, kNone, 3, 0}}},
      {"lazy source, blank alt",
       "<body><img data-lazy-src='i.png' data-original='o.png' alt='   '></body>",
       only(&DataLayers::resources),
       {{"image", "img", "https://site.example/dir/i.png", kNone, kNone, 3, 0}}},
      {"src wins and keeps its fragment, alt collapsed",
       "<body><img src='/a.png#x' data-src='/b.png' alt=' Two \n words '></body>",
       only(&DataLayers::images),
       {{"image", "img", "https://site.example/a.png#x", "Two words", kNone, 3, 0}}},
      {"a source that does not resolve is kept",
       "<body><img src='http://[bad'></body>",
       only(&DataLayers::images),
       {{"image", "img", "http://[bad", kNone, kNone, 3, 0}}},
      {"an image without a source attribute gives nothing",
       "<body><img srcset='a.png 2x' alt='A'></body>",
       DataLayers::all(),
       {}},
      {"images need resources or images", "<body><img src='/i.png'></body>", only(&DataLayers::links), {}},
  };
  check_cases(cases);
}

// An "a" whose href is a fragment or empty names the page itself only while the document base URL
// is the page; under a base element naming another document it is a link item to that URL. An
// empty href is no item either way: the item's value is the href as written.
TEST(DomItemKinds, FragmentLinksUnderABaseElement) {
  // The base tag takes number 2, so the body is 3 and the link 4. A relative base is resolved
  // against the page first: 'page#x' becomes /dir/page#x, which is the page itself once the
  // fragment is set aside, so '#top' gives nothing. With base / the same '#top' leads to the home
  // page and is an item.
  const ItemCase cases[] = {
      {"base on the home page: a fragment is a link item to it",
       "<head><base href=/></head><body><a href='#top'>Top</a></body>",
       only(&DataLayers::links),
       {{"link", "a", "#top", "https://site.example/", "Top", 4, 0}}},
      {"base on another host: an item to the base URL without the fragments",
       "<head><base href='https://other.example/a/#b'></head><body><a href=' #top '>Top</a></body>",
       only(&DataLayers::links),
       {{"link", "a", " #top ", "https://other.example/a/", "Top", 4, 0}}},
      {"base on the home page: an empty or blank href is no item",
       "<head><base href=/></head><body><a href=''>E</a><a href='  '>B</a></body>",
       DataLayers::all(),
       {}},
      {"base on the home page: javascript is no item",
       "<head><base href=/></head><body><a href='javascript:go()'>Go</a></body>",
       DataLayers::all(),
       {}},
      {"base equal to the page with a fragment: the page itself",
       "<head><base href='page#x'></head><body><a href='#top'>Top</a></body>",
       DataLayers::all(),
       {}},
      {"no base: the page itself", "<body><a href='#top'>Top</a></body>", DataLayers::all(), {}},
  };
  check_cases(cases);
}

// --- JSON-LD blocks -------------------------------------------------------------------------------

TEST(DomItemKinds, JsonLdBlocksAreNumberedAndJudged) {
  const std::string html =
      "<head><script type='application/ld+json'>  \n </script>"
      "<script type='application/ld+json'>{</script>"
      "<script type=' Application/LD+JSON '>{\"a\":1}</script>"
      "<script type='application/ld+json'>{\"@type\":[\"b\",\"A\"],\"x\":{\"@type\":\"A\"}}</script>"
      "<script>{\"@type\":\"NotJsonLd\"}</script></head>";
  // Blocks are numbered from 1, and an empty or broken one takes its number too, so the valid ones
  // are 3 and 4; the last script has no type and is not counted. The lone brace is column 1 and
  // the input ends at column 2. Block 3 has no @type, so its value repeats the label. Block 4
  // holds b, A and a nested A, which become "A, b", sorted and without the repeat. The meta JSON
  // has its keys in alphabetical order.
  const std::vector<DomItem> expected = {
      {"jsonld_empty", "Empty JSON-LD block", "Empty JSON-LD block", "Block #1",
       R"({"blockIndex":1,"status":"empty"})", 2, 0},
      {"jsonld_error", "JSON-LD syntax error", "EOF while parsing an object at line 1 column 2", "Block #2",
       R"({"blockIndex":2,"error":"EOF while parsing an object at line 1 column 2","errorColumn":2,"errorLine":1,"status":"parse_error"})",
       3, 0},
      {"jsonld_valid", "Valid JSON-LD block", "Valid JSON-LD block", "Block #3",
       R"({"blockIndex":3,"status":"valid"})", 4, 0},
      {"jsonld_valid", "Valid JSON-LD block", "A, b", "Block #4", R"({"blockIndex":4,"status":"valid"})", 5,
       0},
  };
  EXPECT_EQ(items_of(html, only(&DataLayers::structured_data)), expected);
  EXPECT_TRUE(items_of(html, only(&DataLayers::seo)).empty());
}

TEST(DomItemKinds, JsonLdErrorColumnCountsBytes) {
  // The error stands at the second string: byte 17 of the line, character 16.
  const std::string html =
      "<body><p>x</p><script type='application/ld+json'>\n{\"name\":\"Caf\xC3\xA9\" \"x\"}</script></body>";
  const std::string message = "expected `,` or `}` at line 2 column 17";
  const std::vector<DomItem> expected = {
      {"jsonld_error", "JSON-LD syntax error", message, "Block #1",
       R"({"blockIndex":1,"error":")" + message +
           R"(","errorColumn":17,"errorLine":2,"status":"parse_error"})",
       4, 0},
  };
  EXPECT_EQ(items_of(html, only(&DataLayers::structured_data)), expected);
}

TEST(DomItemKinds, JsonLdScriptYieldsNothingElse) {
  // A JSON-LD script is never judged as anything else, and other kinds are not JSON-LD.
  const std::string html = "<body><script type='application/ld+json'>{\"@type\":\"T\"}</script></body>";
  // Only one layer is off, so the empty list shows that no other layer picks the script up.
  DataLayers everything_but = DataLayers::all();
  everything_but.structured_data = false;
  EXPECT_TRUE(items_of(html, everything_but).empty());
  const std::vector<DomItem> items = items_of(html);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].item_type, "jsonld_valid");
  EXPECT_EQ(items[0].primary_value, "T");
  EXPECT_EQ(items[0].dom_order, 3u);
}

// --- make_dom_item --------------------------------------------------------------------------------

TEST(MakeDomItem, BlankPrimaryGivesNothingAndBlankExtrasBecomeAbsent) {
  struct Case {
    std::string_view what;
    std::string primary;
    std::optional<std::string> secondary;
    std::optional<std::string> meta;
    std::optional<DomItem> expected;
  };
  // Blank takes in Unicode spaces: C2 A0 is the no-break space and E3 80 80 the ideographic one. A
  // blank primary value drops the whole item whatever the extras hold, while a blank extra only
  // becomes absent. Nothing is trimmed: " p " and " s " come back with their spaces, so a caller
  // that wants collapsed text has to collapse it first.
  const Case cases[] = {
      {"empty primary", "", "s", "m", std::nullopt},
      {"white-space primary, Unicode spaces included", " \t\xC2\xA0\xE3\x80\x80\n", "s", "m", std::nullopt},
      {"blank extras", "p", " ", "\xC2\xA0", DomItem{"t", "l", "p", kNone, kNone, 7, 0}},
      {"values kept as given", " p ", " s ", "m", DomItem{"t", "l", " p ", " s ", "m", 7, 0}},
      {"absent extras", "p", kNone, kNone, DomItem{"t", "l", "p", kNone, kNone, 7, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(make_dom_item("t", "l", c.primary, c.secondary, c.meta, 7), c.expected) << c.what;
}

}  // namespace
}  // namespace veldcrawl::parser
