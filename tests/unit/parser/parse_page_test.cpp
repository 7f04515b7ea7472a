#include "parser/parse_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>

#include "parser/parsed_page_json.hpp"
#include "parser/source_lines.hpp"
#include "parser/html_reader.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::parser {
namespace {

const base::Url& page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/guide");
  return url;
}

ParsedPage parse(std::string_view html, const DataLayers& layers = DataLayers::all()) {
  return parse_page(page_url(), "site.example", CrawlScope::host_with_www, layers, html);
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELDCRAWL_FIXTURES) + "/parser/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr std::string_view kRichPage =
    R"(<html lang="en"><head><title>T</title><meta name="description" content="D">)"
    R"(<meta name="robots" content="noindex"><link rel="canonical" href="/c"><link rel="amphtml" href="/amp">)"
    R"(<meta property="og:image" content="/og.png"><link rel="alternate" hreflang="de" href="/de">)"
    R"(<script type="application/ld+json">{"@type":"Thing"}</script></head>)"
    R"(<body><h1>H</h1><a href="/next">Next</a><img src="/i.png" alt="i"><button></button></body></html>)";

// A page nested `depth` deep where every level holds a heading, a link and an image, so that each
// step that reads ancestors, subtrees or element texts has work at every level.
std::string nested_page(std::size_t depth) {
  std::string html = "<html><head><title>Deep</title></head><body><nav>";
  for (std::size_t i = 0; i < depth; ++i) {
    html += "<div><h2>level</h2><a href=\"/l" + std::to_string(i) + "\">link <img alt=x src=/i.png></a>";
  }
  for (std::size_t i = 0; i < depth; ++i) html += "</div>";
  return html + "</nav></body></html>";
}

TEST(ParsePage, WorkGrowsLinearlyWithNesting) {
  ParseSteps shallow;
  ParseSteps deep;
  const ParsedPage small = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                      nested_page(1000), &shallow);
  const ParsedPage large = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                      nested_page(10000), &deep);
  ASSERT_EQ(small.links.size(), 1000u);
  ASSERT_EQ(large.links.size(), 10000u);
  EXPECT_EQ(large.links.back().placement, "nav");
  EXPECT_EQ(large.h2_count, 10000u);
  ASSERT_GT(shallow.count, 0u);
  // Ten times the nesting is ten times the work (a walk of the open elements per tag would make it
  // a hundred). It comes out somewhat above ten: the open elements the tree builder walks grow up
  // to their bound over the first 512 levels, a larger share of the smaller page.
  const double ratio = static_cast<double>(deep.count) / static_cast<double>(shallow.count);
  EXPECT_GT(ratio, 8.0) << shallow.count << " " << deep.count;
  EXPECT_LT(ratio, 15.0) << shallow.count << " " << deep.count;
}

TEST(ParsePage, ListsStopAtTheirBoundsAndCountTheRest) {
  std::string html = "<html><head><title>Many</title>";
  for (std::size_t i = 0; i < kMaxPageHreflangLinks + 3; ++i) {
    html += "<link rel=alternate hreflang=x" + std::to_string(i) + " href=/h" + std::to_string(i) + ">";
  }
  html += "</head><body>";
  for (std::size_t i = 0; i < kMaxPageImages + 5; ++i) html += "<img src=/i" + std::to_string(i) + ".png>";
  html += "</body></html>";
  const ParsedPage page = parse(html);
  ASSERT_EQ(page.images.size(), kMaxPageImages);
  EXPECT_EQ(page.images.back().src, "https://site.example/i" + std::to_string(kMaxPageImages - 1) + ".png");
  EXPECT_EQ(page.dropped.images, 5u);
  ASSERT_EQ(page.hreflang_links.size(), kMaxPageHreflangLinks);
  EXPECT_EQ(page.dropped.hreflang_links, 3u);
  // Every image and hreflang link is a DOM item too, with the title: all within their bound.
  EXPECT_EQ(page.dom_items.size(), 1 + kMaxPageImages + 5 + kMaxPageHreflangLinks + 3);
  EXPECT_EQ(page.dropped.dom_items, 0u);
  EXPECT_EQ(page.dropped.links, 0u);

  // With every layer off only the links are kept: none is dropped here.
  EXPECT_EQ(parse(html, DataLayers::none()).dropped, DroppedEntries{});
}

TEST(ParsePage, WithEveryLayerOffOnlyTheLinksAreBuilt) {
  const ParsedPage page = parse(kRichPage, DataLayers::none());
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].normalized_target_url, "https://site.example/next");
  EXPECT_EQ(page.links[0].link_type, kLinkInternal);
  EXPECT_FALSE(page.title || page.meta_description || page.h1 || page.canonical || page.meta_robots || page.og_image ||
               page.html_lang || page.amp_url || page.content_hash || page.render_reason || page.jsonld_types);
  EXPECT_EQ(page.title_count + page.h1_count + page.word_count + page.html_length + page.jsonld_count +
                page.empty_button_count,
            0u);
  EXPECT_TRUE(page.resources.empty());
  EXPECT_TRUE(page.dom_items.empty());
  EXPECT_TRUE(page.images.empty());
  EXPECT_TRUE(page.hreflang_links.empty());
  EXPECT_FALSE(page.render_required);
}

TEST(ParsePage, TechnicalWithoutSeoFillsCanonicalAndRobotsOnly) {
  DataLayers layers;
  layers.technical = true;
  const ParsedPage page = parse(kRichPage, layers);
  EXPECT_EQ(page.canonical, "https://site.example/c");
  EXPECT_EQ(page.meta_robots, "noindex");
  EXPECT_FALSE(page.title);
  EXPECT_FALSE(page.meta_description);
  EXPECT_FALSE(page.h1);
  EXPECT_EQ(page.h1_count, 0u);
}

TEST(ParsePage, StructuredDataWithoutResourcesStillFindsTheAmpUrl) {
  DataLayers layers;
  layers.structured_data = true;
  const ParsedPage page = parse(kRichPage, layers);
  EXPECT_EQ(page.amp_url, "https://site.example/amp");
  EXPECT_TRUE(page.resources.empty());
  EXPECT_EQ(page.jsonld_count, 1u);
  EXPECT_EQ(page.jsonld_types, "Thing");
}

TEST(ParsePage, EmptyHtml) {
  const ParsedPage page = parse("");
  EXPECT_EQ(page.content_hash, "cbf29ce484222325");
  EXPECT_FALSE(page.text_hash);
  EXPECT_EQ(page.html_length, 0u);
  EXPECT_EQ(page.text_to_code_ratio, 0.0);
  EXPECT_TRUE(page.links.empty());
}

TEST(ParsePage, AFixturePageEndToEnd) {
  const std::string html = fixture("article.html");
  ASSERT_FALSE(html.empty());
  const ParsedPage page = parse(html);
  EXPECT_EQ(page.title, "Crawling guide");
  EXPECT_EQ(page.h1, "Hello World");
  EXPECT_EQ(page.h1_length, 11u);
  EXPECT_EQ(page.canonical, "https://site.example/guide");
  EXPECT_EQ(page.html_lang, "en");
  EXPECT_TRUE(page.viewport_valid);
  EXPECT_EQ(page.jsonld_types, "Article, Person, WebSite");
  EXPECT_EQ(page.og_image, "/img/cover.png");

  // Links: #top and javascript: give none; the rest in source order with their lines.
  ASSERT_EQ(page.links.size(), 6u);
  EXPECT_EQ(page.links[0].placement, kPlacementNav);
  EXPECT_EQ(page.links[0].source_line, 17u);
  EXPECT_EQ(page.links[2].link_type, kLinkExternal);
  EXPECT_TRUE(page.links[2].nofollow);
  EXPECT_EQ(page.links[2].rel, "NoFollow external");
  EXPECT_EQ(page.links[2].placement, kPlacementMain) << "an article counts as main";
  EXPECT_EQ(page.links[4].link_type, kLinkNonHttp);
  EXPECT_EQ(page.links[5].placement, kPlacementFooter);
  EXPECT_EQ(page.links[5].source_line, 29u) << "the second /guide link takes its own line";

  ASSERT_EQ(page.images.size(), 1u);
  EXPECT_EQ(page.images[0].src, "https://site.example/img/figure.png");
  EXPECT_EQ(page.images[0].alt, "A figure");
  ASSERT_EQ(page.hreflang_links.size(), 1u);
  EXPECT_EQ(page.hreflang_links[0].normalized_href, "https://site.example/de/guide");

  bool pdf = false;
  for (const ParsedResource& resource : page.resources) {
    if (resource.resource_url == "/docs/manual.pdf") {
      pdf = true;
      EXPECT_EQ(resource.resource_type, "document");
      EXPECT_EQ(resource.source_line, 23u);
    }
    if (resource.resource_url == "/css/site.css") {
      EXPECT_EQ(resource.source_line, 12u);
    }
  }
  EXPECT_TRUE(pdf);
  ASSERT_FALSE(page.dom_items.empty());
  EXPECT_EQ(page.dom_items[0].item_type, "title");
  EXPECT_EQ(page.dom_items[0].source_line, 5u);
}

// The parser runs with scripting off, as a crawler sees a page: noscript content is markup, so its
// images are images and resources, and its words count.
TEST(ParsePage, NoscriptContentIsParsedAsMarkup) {
  const ParsedPage page = parse(
      "<html><head><title>T</title></head><body><noscript><img src=\"/pixel.gif\" alt=\"p\">"
      "Please enable JavaScript</noscript><p>Hello world</p></body></html>");
  ASSERT_EQ(page.images.size(), 1u);
  EXPECT_EQ(page.images[0].src, "https://site.example/pixel.gif");
  bool pixel = false;
  for (const ParsedResource& resource : page.resources) pixel = pixel || resource.resource_url == "/pixel.gif";
  EXPECT_TRUE(pixel);
  EXPECT_EQ(page.word_count, 5u) << "Please enable JavaScript Hello world";
  EXPECT_EQ(page.render_reason, std::string(kRenderNoscriptRequiresJs));
}

TEST(ParsePage, APageNested100000DeepParses) {
  std::string html = "<body>";
  for (int i = 0; i < 100000; ++i) html += "<span>";
  html += "<a href=\"/deep\">deep</a><img src=\"/d.png\"><h1>Deep</h1>";
  const ParsedPage page = parse(html);
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].anchor_text, "deep");
  EXPECT_EQ(page.h1, "Deep");
  EXPECT_EQ(page.images.size(), 1u);
}

TEST(ParsePage, JsonFormNamesEveryField) {
  const codecs::Json json = parsed_page_to_json(parse(kRichPage));
  for (const char* key : {"title", "h1", "word_count", "content_hash", "canonical", "render_reason", "links", "images",
                          "hreflang_links", "resources", "dom_items"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["title"], "T");
  EXPECT_EQ(json["links"][0]["target_url"], "/next");
  EXPECT_EQ(json["images"][0]["alt_present"], true);
  EXPECT_TRUE(json["render_reason"].is_null());
}

}  // namespace
}  // namespace veldcrawl::parser

namespace veldcrawl::parser {
namespace {

// A page with every kind of list entry, repeated: internal, external and non-HTTP links, links
// leading nowhere, an href written with character references, lazy images, headings, hreflang
// links, meta tags, JSON-LD and comments; halfway, elements nested past the depth bound around a
// link. Wherever a parse bound cuts it, no entry is split between the two sides.
std::string mixed_page(std::size_t rounds) {
  std::string html =
      "<!doctype html><html lang=en><head><title>Mixed</title><meta name=description content=D>"
      "<link rel=alternate hreflang=de href=/de></head><body><h1>Top</h1>";
  for (std::size_t i = 0; i < rounds; ++i) {
    const std::string n = std::to_string(i);
    html += "<h2>Part " + n + "</h2><!-- note " + n + " -->";
    html += "<p><a href=/in" + n + ">in</a> <a href='https://other.example/x" + n +
            "' rel=nofollow>out</a> <a href='mailto:a@b.example'>mail</a> <a href='#top'>top</a> "
            "<a href='&#47;&#47;other.example/e" + n + "'>encoded</a> <a>no href</a></p>";
    html += "<img data-src=/lazy" + n + ".png alt=x><img src=/i" + n + ".png><img alt=none>";
    html += "<link rel=alternate hreflang=x" + n + " href=/h" + n + "><meta property=og:title content=T" + n + ">";
    html += "<script type=application/ld+json>{\"@type\":\"Thing\"}</script>";
    if (i == rounds / 2) {
      for (int d = 0; d < 600; ++d) html += "<div>";
      html += "<a href=/deep>deep</a>";
      for (int d = 0; d < 600; ++d) html += "</div>";
    }
  }
  return html + "</body></html>";
}

ParsedPage parse_bounded(std::string_view html, std::uint64_t max_items) {
  return parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(), html, max_items);
}

std::uint64_t links_of_type(const std::vector<ParsedLink>& links, std::string_view type) {
  return static_cast<std::uint64_t>(
      std::count_if(links.begin(), links.end(), [&](const ParsedLink& link) { return link.link_type == type; }));
}

// How many pieces the page is parsed in with `bound` items a piece.
std::size_t pieces_at(std::string_view html, std::uint64_t bound) {
  HtmlReadLimits limits;
  limits.max_items = bound;
  HtmlReader reader(html, limits);
  std::size_t pieces = 0;
  while (reader.next_piece()) ++pieces;
  return pieces;
}

// The smallest bound the whole page is within.
std::uint64_t items_of(const std::string& html) {
  std::uint64_t low = 1;
  std::uint64_t high = 1u << 24;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (pieces_at(html, mid) > 1) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

TEST(ParsePageBound, PastTheBoundThePageIsStillReadWhole) {
  const std::string html = mixed_page(40);
  const ParsedPage whole = parse(html);
  ASSERT_EQ(whole.dropped, DroppedEntries{});
  ASSERT_EQ(whole.links.size(), 40u * 4 + 1);
  ASSERT_EQ(whole.images.size(), 80u);
  const std::uint64_t items = items_of(html);
  const nlohmann::json expected = parsed_page_to_json(whole);
  for (const std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{9}, std::uint64_t{57}, std::uint64_t{400},
                                    std::uint64_t{1500}, items / 2, items - 1}) {
    SCOPED_TRACE(bound);
    ASSERT_GT(pieces_at(html, bound), 1u);
    const ParsedPage page = parse_bounded(html, bound);
    // Every value and every list entry, source lines and DOM order included, as the parse of the
    // page in one piece finds them; nothing is dropped.
    EXPECT_EQ(page.dropped, DroppedEntries{});
    const nlohmann::json json = parsed_page_to_json(page);
    for (const auto& [key, value] : expected.items()) {
      if (!value.is_array()) {
        EXPECT_EQ(json[key], value) << key;
        continue;
      }
      ASSERT_EQ(json[key].size(), value.size()) << key;
      for (std::size_t i = 0; i < value.size(); ++i) EXPECT_EQ(json[key][i].dump(), value[i].dump()) << key << " " << i;
    }
    EXPECT_EQ(page.links, whole.links);
    EXPECT_EQ(links_of_type(page.links, kLinkExternal), links_of_type(whole.links, kLinkExternal));
  }
}

TEST(ParsePageBound, APageWithinTheBoundIsParsedAsItIs) {
  const std::string html = mixed_page(25);
  const std::uint64_t items = items_of(html);
  const ParsedPage whole = parse(html);
  const ParsedPage at_bound = parse_bounded(html, items);
  EXPECT_EQ(parsed_page_to_json(at_bound).dump(), parsed_page_to_json(whole).dump());
  EXPECT_EQ(at_bound.dropped, DroppedEntries{});
  // One item fewer and the page's last start tag is parsed as a piece of its own, into the same
  // record.
  const ParsedPage cut = parse_bounded(html, items - 1);
  EXPECT_EQ(cut.dropped, DroppedEntries{});
  EXPECT_EQ(parsed_page_to_json(cut).dump(), parsed_page_to_json(whole).dump());
}

TEST(ParsePageBound, TheWorkPastTheBoundStaysLinear) {
  // Ten times the page past the same bound is ten times the work: each piece is parsed once, with
  // the nesting in it bounded as in a whole page.
  const auto page = [](std::size_t depth) {
    std::string html = "<html><body>";
    for (std::size_t i = 0; i < depth; ++i) html += "<div><a href=/x>x</a>";
    return html + "</body></html>";
  };
  ParseSteps shallow;
  ParseSteps deep;
  const std::string small_html = page(4000);
  const std::string large_html = page(40000);
  const ParsedPage small = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                      small_html, 8000, &shallow);
  const ParsedPage large = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                      large_html, 8000, &deep);
  EXPECT_EQ(small.links.size(), 4000u);
  EXPECT_EQ(large.links.size(), 40000u);
  EXPECT_EQ(large.dropped, DroppedEntries{});
  const double ratio = static_cast<double>(deep.count) / static_cast<double>(shallow.count);
  // Pieces parsed with all that came before them, or overlapping, would make it grow with the
  // square of the page.
  EXPECT_GT(ratio, 6.0) << shallow.count << " " << deep.count;
  EXPECT_LT(ratio, 15.0) << shallow.count << " " << deep.count;
}

// `count` elements of `element` (each n items) between a first link and two last ones.
std::string links_around(std::size_t count, std::string_view element) {
  std::string html = "<html><head><title>Spans</title></head><body><a href=\"/first\">first</a>\n";
  html.reserve(count * (element.size() + 1) + 200);
  for (std::size_t i = 0; i < count; ++i) html += element;
  return html + "\n<a href=\"/next-1\">one</a><a href=\"/next-2\">two</a></body></html>";
}

TEST(ParsePagePieces, LinksAfterManyElementsAreAllKept) {
  struct Case {
    std::size_t spans;
    std::uint64_t bound;
  };
  // 160,000 spans of two items each are 3.8 MB past the bound of one tree; the smaller case shows
  // the same with a smaller bound.
  for (const Case c : {Case{160000, kMaxParsedItems}, Case{16000, 30000}}) {
    SCOPED_TRACE(c.spans);
    const std::string html = links_around(c.spans, "<span class=\"s\">w</span>");
    ASSERT_GT(pieces_at(html, c.bound), 1u);
    const ParsedPage page = parse_bounded(html, c.bound);
    ASSERT_EQ(page.links.size(), 3u);
    EXPECT_EQ(page.dropped, DroppedEntries{});
    const std::string targets[] = {"https://site.example/first", "https://site.example/next-1",
                                   "https://site.example/next-2"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(page.links[i].normalized_target_url, targets[i]);
      EXPECT_EQ(page.links[i].link_type, kLinkInternal);
    }
    EXPECT_EQ(page.links[0].source_line, 1u);
    EXPECT_EQ(page.links[1].source_line, 3u);
    EXPECT_EQ(page.links[2].anchor_text, "two");
    EXPECT_EQ(page.links[2].source_line, 3u);
    // The words of every span and of the three links.
    EXPECT_EQ(page.word_count, c.spans + 3);
    EXPECT_EQ(page.title, "Spans");
  }
}

TEST(ParsePagePieces, AHeadingAndALinkPastTheBoundAreRead) {
  struct Case {
    std::size_t elements;
    std::uint64_t bound;
  };
  // The page of 299,995 elements before the heading, with the bound of 300,000 items, shown with
  // a hundredth of both.
  for (const Case c : {Case{2995, 3000}, Case{29995, 30000}}) {
    SCOPED_TRACE(c.elements);
    std::string html = "<html><head><title>Empty</title></head><body>";
    for (std::size_t i = 0; i < c.elements; ++i) html += "<i></i>";
    html += "\n<h1>END</h1><a href=\"/after\">after</a></body></html>";
    ASSERT_GT(pieces_at(html, c.bound), 1u);
    const ParsedPage page = parse_bounded(html, c.bound);
    EXPECT_EQ(page.h1, "END");
    EXPECT_EQ(page.h1_count, 1u);
    ASSERT_EQ(page.links.size(), 1u);
    EXPECT_EQ(page.links[0].normalized_target_url, "https://site.example/after");
    EXPECT_EQ(page.links[0].source_line, 2u);
    const auto h1_item = std::find_if(page.dom_items.begin(), page.dom_items.end(),
                                      [](const DomItem& item) { return item.item_type == "h1"; });
    ASSERT_NE(h1_item, page.dom_items.end());
    EXPECT_EQ(h1_item->primary_value, "END");
    EXPECT_EQ(h1_item->source_line, 2u);
    EXPECT_EQ(page.word_count, 2u);
  }
}

TEST(ParsePagePieces, TextHeadingsAndListsComeFromTheWholePage) {
  // The same content twice: with a run of empty elements between its groups, which takes the page
  // past the bound many times over, and with one such element. Empty elements add no text node,
  // so the body texts are the same, and so must be every value read from them.
  const auto page_with = [](std::size_t filler) {
    std::string html = "<html><head><title>Groups</title></head><body>";
    for (std::size_t g = 0; g < 24; ++g) {
      const std::string n = std::to_string(g);
      html += "<h2>Group " + n + "</h2><p>alpha beta " + n + "</p><h3>sub</h3>";
      html += "<a href=/g" + n + ">group " + n + "</a><img src=/g" + n + ".png alt=g" + n + ">";
      html += "<meta property=og:title content=late" + n + ">";
      html += "<script type=application/ld+json>{\"@type\":\"Thing\"}</script>";
      for (std::size_t i = 0; i < filler; ++i) html += "<b></b>";
    }
    return html + "</body></html>";
  };
  const std::string small_html = page_with(1);
  const std::string large_html = page_with(400);
  ASSERT_EQ(pieces_at(small_html, 2000), 1u);
  const ParsedPage small = parse_bounded(small_html, 2000);
  const ParsedPage large = parse_bounded(large_html, 2000);
  // Eight words a group, and the JSON-LD script's text, which the body text holds too.
  ASSERT_EQ(small.word_count, 24u * 9);
  EXPECT_EQ(large.word_count, small.word_count);
  EXPECT_EQ(large.text_length, small.text_length);
  ASSERT_TRUE(small.text_hash);
  EXPECT_EQ(large.text_hash, small.text_hash);
  EXPECT_NE(large.content_hash, small.content_hash);
  EXPECT_EQ(large.h2_count, 24u);
  EXPECT_EQ(large.h2_third, small.h2_third);
  EXPECT_EQ(large.h3_count, 24u);
  EXPECT_EQ(large.og_title, "late0");
  EXPECT_EQ(large.jsonld_count, small.jsonld_count);
  EXPECT_EQ(large.title, "Groups");
  EXPECT_EQ(large.images, small.images);
  ASSERT_EQ(large.links.size(), 24u);
  for (std::size_t i = 0; i < large.links.size(); ++i) {
    EXPECT_EQ(large.links[i].normalized_target_url, small.links[i].normalized_target_url);
    EXPECT_EQ(large.links[i].anchor_text, small.links[i].anchor_text);
  }
  ASSERT_EQ(large.dom_items.size(), small.dom_items.size());
  for (std::size_t i = 0; i < large.dom_items.size(); ++i) {
    EXPECT_EQ(large.dom_items[i].item_type, small.dom_items[i].item_type);
    EXPECT_EQ(large.dom_items[i].primary_value, small.dom_items[i].primary_value);
  }
  EXPECT_EQ(large.dropped, DroppedEntries{});
}

TEST(ParsePagePieces, AnHrefEarlyInATagOf200000AttributesIsStillALink) {
  std::string html = "<html><body><a href=\"/kept\" title=t";
  html.reserve(200000 * 9);
  for (std::size_t i = 0; i < 200000; ++i) html += " a" + std::to_string(i) + "=x";
  html += ">link</a><a href=/second>second</a></body></html>";
  const ParsedPage page = parse(html);
  ASSERT_EQ(page.links.size(), 2u);
  EXPECT_EQ(page.links[0].normalized_target_url, "https://site.example/kept");
  EXPECT_EQ(page.links[0].anchor_text, "link");
  EXPECT_EQ(page.links[0].source_line, 1u);
  EXPECT_EQ(page.links[1].normalized_target_url, "https://site.example/second");
  // href and title kept, then the first of the others up to the bound of a tag.
  EXPECT_EQ(page.dropped.attributes, 200000u + 2 - kMaxTagAttributes);
  EXPECT_EQ(page.word_count, 2u);
}

TEST(ParsePagePieces, AStopRequestedBeforeTheParseParsesNothing) {
  std::stop_source source;
  source.request_stop();
  ParseSteps steps;
  const ParsedPage page = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                     kRichPage, &steps, source.get_token());
  EXPECT_EQ(steps.count, 0u);
  EXPECT_TRUE(page.links.empty());
  EXPECT_FALSE(page.title);
  // Not requested, the same call reads the page.
  const ParsedPage read = parse_page(page_url(), "site.example", CrawlScope::host_with_www, DataLayers::all(),
                                     kRichPage, &steps, std::stop_source().get_token());
  EXPECT_EQ(read.title, "T");
  EXPECT_GT(steps.count, 0u);
}

}  // namespace
}  // namespace veldcrawl::parser
