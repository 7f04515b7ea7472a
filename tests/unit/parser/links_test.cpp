#include "parser/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/dom_items.hpp"
#include "parser/html_document.hpp"
#include "parser/page_context.hpp"

namespace veldcrawl::parser {
namespace {

const base::Url& page_url() {
  static const base::Url url = *base::Url::parse("https://site.example/dir/page");
  return url;
}

std::vector<ParsedLink> links_of(const std::string& html, DataLayers layers = DataLayers::all()) {
  const HtmlDocument doc = HtmlDocument::parse(html);
  const PageContext ctx(doc, html, page_url(), "site.example", CrawlScope::host_with_www, layers);
  return extract_links(ctx);
}

std::vector<std::uint64_t> lines_of(const std::vector<ParsedLink>& links) {
  std::vector<std::uint64_t> out;
  for (const ParsedLink& link : links) out.push_back(link.source_line);
  return out;
}

std::vector<std::string> targets_of(const std::vector<ParsedLink>& links) {
  std::vector<std::string> out;
  for (const ParsedLink& link : links) out.push_back(link.target_url);
  return out;
}

// The first "a" element of a document.
std::uint32_t first_a(const HtmlDocument& doc) {
  for (const std::uint32_t e : doc.creation_order()) {
    if (doc.name(e) == "a") return e;
  }
  ADD_FAILURE() << "no a element";
  return 0;
}

// ---- href, link type and normalized target ---------------------------------------------------

struct TargetCase {
  std::string_view what;
  std::string href_attribute;  // the attribute as written in the start tag
  std::string target;
  std::string_view type;
  std::optional<std::string> normalized;
};

TEST(ExtractPageLink, ClassifiesAndNormalizesTargets) {
  const TargetCase cases[] = {
      {"relative path padded with spaces", R"(href="  next.html  ")", "  next.html  ", kLinkInternal,
       "https://site.example/dir/next.html"},
      {"root-relative", R"(href="/a/b")", "/a/b", kLinkInternal, "https://site.example/a/b"},
      {"fragment dropped from the normalized target", R"(href="/p?q=1#part")", "/p?q=1#part", kLinkInternal,
       "https://site.example/p?q=1"},
      {"default port dropped", R"(href="http://site.example:80/x")", "http://site.example:80/x", kLinkInternal,
       "http://site.example/x"},
      {"other port kept", R"(href="https://site.example:8443/")", "https://site.example:8443/", kLinkInternal,
       "https://site.example:8443/"},
      {"www host is in scope", R"(href="https://WWW.Site.Example/")", "https://WWW.Site.Example/", kLinkInternal,
       "https://www.site.example/"},
      {"other host", R"(href="https://other.example/x")", "https://other.example/x", kLinkExternal,
       "https://other.example/x"},
      {"subdomain outside host_with_www", R"(href="https://blog.site.example/")", "https://blog.site.example/",
       kLinkExternal, "https://blog.site.example/"},
      {"scheme-relative", R"(href="//cdn.example/y")", "//cdn.example/y", kLinkExternal, "https://cdn.example/y"},
      {"character references decoded", R"(href="/s?a=1&amp;b=2")", "/s?a=1&b=2", kLinkInternal,
       "https://site.example/s?a=1&b=2"},
      {"unquoted value", "href=/u", "/u", kLinkInternal, "https://site.example/u"},
      {"mailto", R"(href="mailto:me@site.example")", "mailto:me@site.example", kLinkNonHttp, std::nullopt},
      {"tel", R"(href="tel:+100")", "tel:+100", kLinkNonHttp, std::nullopt},
      {"javascript in other letter case", R"x(href="JavaScript:go()")x", "JavaScript:go()", kLinkNonHttp,
       std::nullopt},
      {"data", R"(href="data:text/plain,x")", "data:text/plain,x", kLinkNonHttp, std::nullopt},
      {"ftp", R"(href="ftp://site.example/f")", "ftp://site.example/f", kLinkNonHttp, std::nullopt},
      {"unclosed IPv6 bracket", R"(href="http://[::1/x")", "http://[::1/x", kLinkInvalid, std::nullopt},
      {"bad port", R"(href=" http://site.example:99999/ ")", " http://site.example:99999/ ", kLinkInvalid,
       std::nullopt},
  };
  for (const TargetCase& c : cases) {
    const std::string html = "<a " + c.href_attribute + ">x</a>";
    const HtmlDocument doc = HtmlDocument::parse(html);
    const auto link = extract_page_link(doc, first_a(doc), page_url(), page_url(), "site.example",
                                        CrawlScope::host_with_www);
    ASSERT_TRUE(link) << c.what;
    EXPECT_EQ(link->target_url, c.target) << c.what;
    EXPECT_EQ(link->link_type, c.type) << c.what;
    EXPECT_EQ(link->normalized_target_url, c.normalized) << c.what;
    EXPECT_EQ(link->source_line, 0u) << c.what;
  }
}

TEST(ExtractPageLink, YieldsNoLinkForEmptyFragmentAndScriptHrefs) {
  const std::string_view cases[] = {
      R"(<a href="">x</a>)",
      R"(<a href="   ">x</a>)",
      "<a href=\"\xC2\xA0\xE2\x80\x83\">x</a>",  // Unicode white space only
      R"(<a href="#a">x</a>)",
      R"(<a href="  #top ">x</a>)",
      "<a href=\"\xC2\xA0#top\">x</a>",
      R"(<a href="javascript:x">x</a>)",
      R"x(<a href=" javascript:void(0)">x</a>)x",
      R"(<a name="anchor">x</a>)",
  };
  for (const std::string_view html : cases) {
    const HtmlDocument doc = HtmlDocument::parse(html);
    EXPECT_FALSE(extract_page_link(doc, first_a(doc), page_url(), page_url(), "site.example",
                                   CrawlScope::host_with_www))
        << html;
  }
}

TEST(ExtractPageLink, ScopeDecidesInternalOrExternal) {
  const HtmlDocument doc = HtmlDocument::parse(R"(<a href="https://www.site.example/">x</a>)");
  const auto a = first_a(doc);
  EXPECT_EQ(
      extract_page_link(doc, a, page_url(), page_url(), "site.example", CrawlScope::exact_host)->link_type,
      kLinkExternal);
  EXPECT_EQ(
      extract_page_link(doc, a, page_url(), page_url(), "site.example", CrawlScope::host_with_www)->link_type,
      kLinkInternal);
  const HtmlDocument sub = HtmlDocument::parse(R"(<a href="https://blog.site.example/">x</a>)");
  EXPECT_EQ(extract_page_link(sub, first_a(sub), page_url(), page_url(), "site.example",
                              CrawlScope::include_subdomains)
                ->link_type,
            kLinkInternal);
}

// ---- rel and nofollow ------------------------------------------------------------------------

struct RelCase {
  std::string_view what;
  std::string rel_attribute;
  std::optional<std::string> rel;
  bool nofollow;
};

TEST(ExtractPageLink, CollapsesRelAndFindsNofollow) {
  const RelCase cases[] = {
      {"mixed case and double spaces", R"(rel="  NoFollow  noopener ")", "NoFollow noopener", true},
      {"tabs and line breaks", "rel=\"ugc\t\nnofollow\"", "ugc nofollow", true},
      {"no rel attribute", "", std::nullopt, false},
      {"blank rel", R"(rel="   ")", "", false},
      {"empty rel", R"(rel="")", "", false},
      {"nofollow inside a longer token", R"(rel="nofollowed no-follow")", "nofollowed no-follow", false},
      {"other tokens only", R"(rel="sponsored noopener")", "sponsored noopener", false},
  };
  for (const RelCase& c : cases) {
    const std::string html = "<a href=\"/x\" " + c.rel_attribute + ">x</a>";
    const HtmlDocument doc = HtmlDocument::parse(html);
    const auto link = extract_page_link(doc, first_a(doc), page_url(), page_url(), "site.example",
                                        CrawlScope::host_with_www);
    ASSERT_TRUE(link) << c.what;
    EXPECT_EQ(link->rel, c.rel) << c.what;
    EXPECT_EQ(link->nofollow, c.nofollow) << c.what;
  }
}

// ---- anchor text and child elements ------------------------------------------------------------

struct AnchorCase {
  std::string_view what;
  std::string html;
  std::optional<std::string> anchor;
  bool has_child_elements;
};

TEST(ExtractPageLink, ChoosesAnchorTextAndSeesChildElements) {
  const AnchorCase cases[] = {
      {"plain text collapsed", "<a href=/x>  Read\n  more </a>", "Read more", false},
      {"text and comment children are not elements", "<a href=/x>one<!-- note -->two</a>", "one two", false},
      {"text of nested elements", "<a href=/x><span>Big</span> deal</a>", "Big deal", true},
      {"image alt padded with spaces", R"(<a href=/x><img src="l.png" alt="  Site   logo "></a>)", "Site logo",
       true},
      {"style rule leaks into the text: alt wins",
       R"(<a href=/x><style>.b:hover{color:red}</style><img alt="Shop"></a>)", "Shop", true},
      {"code-like text without an image", R"(<a href=/x>a { color: red }</a>)", std::nullopt, false},
      {"C++ member with Hover after the scope", "<a href=/x>QEvent::HoverEnter</a>", "QEvent::HoverEnter", false},
      {"C++ member with Position before the scope", "<a href=/x><code>ON_3dmViewPosition::Read</code></a>",
       "ON_3dmViewPosition::Read", true},
      {"C++ member named HoverEvent", "<a href=/x>vtkCommand::HoverEvent</a>", "vtkCommand::HoverEvent", false},
      {"a pseudo-class is a marker of code", "<a href=/x>Styling a:hover links</a>", std::nullopt, false},
      {"a visited pseudo-class", "<a href=/x>a:visited</a>", std::nullopt, false},
      {"min-height declaration", "<a href=/x>min-height:0</a>", std::nullopt, false},
      {"a class name of the markers", "<a href=/x>.postImageUrl</a>", std::nullopt, false},
      {"a data attribute with a value", "<a href=/x>data-id=7</a>", std::nullopt, false},
      {"a src attribute", "<a href=/x>src=x.png</a>", std::nullopt, false},
      {"a note is prose", "<a href=/x>Note: see below;</a>", "Note: see below;", false},
      {"a warning is prose", "<a href=/x>Warning: do not use;</a>", "Warning: do not use;", false},
      {"a colour named in prose", "<a href=/x>color: red;</a>", "color: red;", false},
      {"a scope operator after Position", "<a href=/x>Widget::position::x</a>", "Widget::position::x", false},
      {"a scope operator before hover", "<a href=/x>State::hover</a>", "State::hover", false},
      {"a lone colon after a scope operator", "<a href=/x>a::b :hover</a>", std::nullopt, false},
      {"style rule with a pseudo-class", "<a href=/x>a:hover{color:red}</a>", std::nullopt, false},
      {"style declaration", "<a href=/x>position: absolute;</a>", std::nullopt, false},
      {"style declaration: alt wins", R"(<a href=/x>min-height: 10px;<img alt="Shop"></a>)", "Shop", true},
      {"markup fragment", R"(<a href=/x>&lt;img src="x.png"&gt;</a>)", std::nullopt, false},
      {"first non-empty alt", R"(<a href=/x><img alt="  "><img alt="Second"></a>)", "Second", true},
      {"no text at all", "<a href=/x></a>", std::nullopt, false},
  };
  for (const AnchorCase& c : cases) {
    const HtmlDocument doc = HtmlDocument::parse(c.html);
    const auto link = extract_page_link(doc, first_a(doc), page_url(), page_url(), "site.example",
                                        CrawlScope::host_with_www);
    ASSERT_TRUE(link) << c.what;
    EXPECT_EQ(link->anchor_text, c.anchor) << c.what;
    EXPECT_EQ(link->has_child_elements, c.has_child_elements) << c.what;
  }
}

// ---- placement -------------------------------------------------------------------------------

struct PlacementCase {
  std::string_view what;
  std::string html;
  std::string_view placement;
};

TEST(LinkPlacement, NearestRegionAncestorDecides) {
  const PlacementCase cases[] = {
      {"article inside nav", "<nav><ul><li><article><a href=/x>x</a></article></li></ul></nav>", kPlacementMain},
      {"nav inside article", "<article><nav><a href=/x>x</a></nav></article>", kPlacementNav},
      {"main", "<main><div><p><a href=/x>x</a></p></div></main>", kPlacementMain},
      {"header", "<header><a href=/x>x</a></header>", kPlacementHeader},
      {"footer inside main", "<main><footer><a href=/x>x</a></footer></main>", kPlacementFooter},
      {"header inside footer", "<footer><header><b><a href=/x>x</a></b></header></footer>", kPlacementHeader},
      {"aside and section only", "<aside><section><a href=/x>x</a></section></aside>", kPlacementUnknown},
      {"no region", "<div><a href=/x>x</a></div>", kPlacementUnknown},
  };
  for (const PlacementCase& c : cases) {
    const HtmlDocument doc = HtmlDocument::parse(c.html);
    EXPECT_EQ(link_placement(doc, first_a(doc)), c.placement) << c.what;
    const auto links = links_of(c.html);
    ASSERT_EQ(links.size(), 1u) << c.what;
    EXPECT_EQ(links[0].placement, c.placement) << c.what;
  }
}

TEST(LinkPlacement, DeeplyNestedLinkIsPlacedWithoutRecursion) {
  std::string html = "<nav>";
  for (int i = 0; i < 20000; ++i) html += "<div>";
  html += "<a href=/deep>x</a>";
  const auto links = links_of(html);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].placement, kPlacementNav);
}

// ---- link list -------------------------------------------------------------------------------

TEST(ExtractLinks, ListsLinksInSourceOrderSkippingNonLinks) {
  const std::string html =
      "<html><head><title>T</title></head><body>\n"
      "<a href=\"/one\">One</a> <a name=\"n\">no href</a> <a href=\"#top\">top</a>\n"
      "<a href=\"javascript:void(0)\">js</a> <a href=\"\">empty</a>\n"
      "<a href=\"mailto:a@b.example\">mail</a> <a href=\"/one\">One again</a>\n"
      "</body></html>";
  const auto links = links_of(html);
  EXPECT_EQ(targets_of(links), (std::vector<std::string>{"/one", "mailto:a@b.example", "/one"}));
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{2, 4, 4}));
  EXPECT_EQ(links[2].anchor_text, "One again");
}

TEST(ExtractLinks, AnXlinkHrefIsNoHref) {
  // "a[href]" names an href in no namespace: SVG's xlink:href is an attribute of the XLink
  // namespace, while SVG 2's plain href on an svg "a" is an href.
  const std::string html =
      "<p><a href=\"/before\">b</a></p>\n"
      "<svg><a xlink:href=\"/xlink\">x</a><a href=\"/svg2\">s</a>"
      "<a xlink:href=\"/both-xlink\" href=\"/both\">both</a></svg>\n"
      "<a href=\"/after\">a</a>";
  const auto links = links_of(html);
  EXPECT_EQ(targets_of(links), (std::vector<std::string>{"/before", "/svg2", "/both", "/after"}));
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{1, 2, 2, 3}));
  // The attribute keeps its qualified name in the document.
  const HtmlDocument doc = HtmlDocument::parse(html);
  const auto svg_links = doc.elements_named("a");
  ASSERT_GE(svg_links.size(), 2u);
  EXPECT_EQ(doc.attribute(svg_links[1], "xlink:href"), "/xlink");
  EXPECT_FALSE(doc.attribute(svg_links[1], "href"));
}

TEST(ExtractLinks, BuiltWithEveryDataLayerOff) {
  const auto links = links_of("<p><a href=/x>x</a></p>", DataLayers::none());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].normalized_target_url, "https://site.example/x");
  EXPECT_EQ(links[0].source_line, 1u);
}

TEST(ExtractLinks, PageWithoutLinksGivesEmptyList) {
  EXPECT_TRUE(links_of("").empty());
  EXPECT_TRUE(links_of("<p>no links <a>here</a></p>").empty());
}

// An empty href and a fragment resolve against the document base URL: they name the page itself
// only while that base is the page (fragments aside); under a base element naming another
// document they are links to it, as a browser follows them.
TEST(ExtractLinks, EmptyAndFragmentHrefsAreLinksToAnotherBase) {
  struct Link {
    std::string target;
    std::string_view type;
    std::string normalized;
  };
  struct Case {
    std::string_view what;
    std::string head;  // the page's head, with or without a base element
    std::string href_attribute;
    std::optional<Link> link;  // none: the page itself, no link
  };
  const std::string_view home = "https://site.example/";
  const Case cases[] = {
      {"base on the home page, fragment", "<base href=/>", R"(href="#top")",
       Link{"#top", kLinkInternal, std::string(home)}},
      {"base on the home page, empty", "<base href=/>", R"(href="")",
       Link{"", kLinkInternal, std::string(home)}},
      {"base on the home page, blank", "<base href=/>", R"(href="   ")",
       Link{"   ", kLinkInternal, std::string(home)}},
      {"base on the home page, padded fragment", "<base href=/>", "href=\"\xC2\xA0#top \"",
       Link{"\xC2\xA0#top ", kLinkInternal, std::string(home)}},
      {"base on the home page, javascript", "<base href=/>", R"x(href="javascript:go()")x", std::nullopt},
      {"base with a fragment of its own", "<base href='/#intro'>", R"(href="#top")",
       Link{"#top", kLinkInternal, std::string(home)}},
      {"base on the page's path with another query", "<base href='?q=2'>", R"(href="#top")",
       Link{"#top", kLinkInternal, "https://site.example/dir/page?q=2"}},
      {"base in a folder, fragment with a query-like text", "<base href=/sub/>", R"(href="#a?b=1")",
       Link{"#a?b=1", kLinkInternal, "https://site.example/sub/"}},
      {"base on another host", "<base href='https://other.example/a/'>", R"(href="#top")",
       Link{"#top", kLinkExternal, "https://other.example/a/"}},
      {"base on another host, empty", "<base href='https://other.example/a/'>", R"(href="")",
       Link{"", kLinkExternal, "https://other.example/a/"}},
      {"base equal to the page, fragment", "<base href=/dir/page>", R"(href="#top")", std::nullopt},
      {"base equal to the page, empty", "<base href=page>", R"(href="")", std::nullopt},
      {"base equal to the page, blank", "<base href=page>", R"(href="  ")", std::nullopt},
      {"base equal to the page with a fragment", "<base href='/dir/page#part'>", R"(href="#top")",
       std::nullopt},
      {"base equal to the page with a fragment, empty", "<base href='page#part'>", R"(href="")",
       std::nullopt},
      {"base equal to the page as spelled otherwise", "<base href='HTTPS://Site.Example:443/dir/page'>",
       R"(href="#top")", std::nullopt},
      {"no base, fragment", "", R"(href="#top")", std::nullopt},
      {"no base, empty", "", R"(href="")", std::nullopt},
      {"a base that is not used (data:)", "<base href='data:text/html,x'>", R"(href="#top")", std::nullopt},
      {"a base without href", "<base target=_top>", R"(href="")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string html = "<html><head>" + c.head + "</head><body>\n<a " + c.href_attribute +
                             ">x</a> <a href=https://site.example/after>after</a></body></html>";
    const std::vector<ParsedLink> links = links_of(html);
    std::vector<std::string> expected_targets;
    if (c.link) expected_targets.push_back(c.link->target);
    expected_targets.emplace_back("https://site.example/after");
    ASSERT_EQ(targets_of(links), expected_targets);
    EXPECT_EQ(links.back().normalized_target_url, "https://site.example/after");
    if (c.link) {
      EXPECT_EQ(links[0].link_type, c.link->type);
      EXPECT_EQ(links[0].normalized_target_url, c.link->normalized);
      EXPECT_EQ(links[0].source_line, 2u);
      EXPECT_EQ(links[0].anchor_text, "x");
    }
    // The one-element reading, given the page and its document base URL, agrees.
    const HtmlDocument doc = HtmlDocument::parse(html);
    const base::Url base_url = document_base_url(page_url(), doc.base_href());
    const auto link =
        extract_page_link(doc, first_a(doc), page_url(), base_url, "site.example", CrawlScope::host_with_www);
    ASSERT_EQ(link.has_value(), c.link.has_value());
    if (link) EXPECT_EQ(link->normalized_target_url, c.link->normalized);
  }
}

// Past the bounds of the links and of the DOM items, a fragment or an empty href counts as the list
// would have kept it: a link to the document base URL under a base element naming another page
// (an empty href no DOM item, its value being blank), nothing while the base is the page itself.
TEST(ExtractLinks, PastTheBoundFragmentsCountAsTheListKeepsThem) {
  struct Case {
    std::string_view base;
    std::uint64_t links;
    std::uint64_t internal_links;
    std::uint64_t external_links;
    std::uint64_t dom_items;
  };
  const Case cases[] = {
      // "#top", "", "  " and the external link; "#top" and the external link as DOM items.
      {"/", 4, 3, 1, 2},
      // The page itself, with a fragment: only the external link.
      {"page#part", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    std::string html = "<html><head><base href=\"" + std::string(c.base) + "\"></head><body>";
    for (std::size_t i = 0; i < kMaxPageLinks; ++i) html += "<a href=/l>x</a>";
    html +=
        "<a href=\"#top\">t</a><a href=\"\">e</a><a href=\"  \">b</a><a href=\"javascript:go()\">j</a>"
        "<a href=\"https://other.example/\">o</a></body></html>";
    const HtmlDocument doc = HtmlDocument::parse(html);
    const DataLayers layers = DataLayers::all();
    const PageContext ctx(doc, html, page_url(), "site.example", CrawlScope::host_with_www, layers);
    DroppedEntries dropped;
    const std::vector<ParsedLink> links = extract_links(ctx, &dropped);
    ASSERT_EQ(links.size(), kMaxPageLinks);
    EXPECT_EQ(links.back().normalized_target_url, "https://site.example/l");
    ASSERT_EQ(extract_dom_items(ctx, &dropped).size(), kMaxPageDomItems);
    EXPECT_EQ(dropped.links, c.links);
    EXPECT_EQ(dropped.internal_links, c.internal_links);
    EXPECT_EQ(dropped.external_links, c.external_links);
    EXPECT_EQ(dropped.dom_items, c.dom_items);
  }
}

// The page URL that the crawl parses against may carry a fragment of its own: it is the page
// all the same.
TEST(ExtractLinks, ThePageUrlsOwnFragmentDoesNotMakeTheBaseAnotherPage) {
  const base::Url page = *base::Url::parse("https://site.example/dir/page#from");
  const std::string html = "<base href=/dir/page><a href=#top>x</a><a href=''>y</a>";
  const HtmlDocument doc = HtmlDocument::parse(html);
  const DataLayers layers = DataLayers::all();
  const PageContext ctx(doc, html, page, "site.example", CrawlScope::host_with_www, layers);
  EXPECT_TRUE(ctx.base_is_page());
  EXPECT_TRUE(extract_links(ctx).empty());
  EXPECT_TRUE(is_same_document(page, *base::Url::parse("https://site.example/dir/page")));
  EXPECT_FALSE(is_same_document(page, *base::Url::parse("https://site.example/dir/page?")));
  EXPECT_FALSE(is_same_document(page, *base::Url::parse("https://site.example/dir/page/")));
}

// ---- source lines ----------------------------------------------------------------------------

std::string lines(std::initializer_list<std::pair<int, std::string>> placed, int total) {
  std::vector<std::string> rows(static_cast<std::size_t>(total));
  for (const auto& [line, text] : placed) rows[static_cast<std::size_t>(line - 1)] = text;
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

TEST(LinkSourceLines, RepeatedTargetsTakeSuccessiveOccurrences) {
  const std::string html = lines({{10, "<a href=\"/same\">a</a>"}, {40, "<a href=\"/same\">b</a>"}}, 45);
  const auto links = links_of(html);
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{10, 40}));
  EXPECT_EQ(links[0].anchor_text, "a");
  EXPECT_EQ(links[1].anchor_text, "b");
}

struct LineCase {
  std::string_view what;
  std::string html;
  std::vector<std::uint64_t> lines;
};

TEST(LinkSourceLines, MatchesTheTagThatProducedEachLink) {
  const LineCase cases[] = {
      {"character references in the tag", "<p>\n<a href=\"/s?a=1&amp;b=2\">x</a>", {2}},
      {"numeric reference spelling the whole target", "\n\n<a href=\"&#x2F;x\">x</a>", {3}},
      {"capital letters and an unquoted value", "\n<A HREF=/u>x</A>", {2}},
      {"first of two href attributes", "\n<a href=\"/first\" href=\"/second\">x</a>", {2}},
      {"target text in another attribute first",
       "<a title=\"/x\" href=\"/z\">z</a>\n<a href=\"/x\">x</a>", {1, 2}},
      {"a tag inside a comment and a script is not a tag",
       "<!-- <a href=\"/x\"> -->\n<script>var s = '<a href=\"/x\">';</script>\n<a href=\"/x\">x</a>", {3}},
      {"line break inside the value (CR LF)", "\r\n<a href=\"/a\r\nb\">x</a>", {2}},
      {"lone CR line breaks", "\r\r<a href=\"/cr\">x</a>", {3}},
      {"NUL inside the value", std::string("\n<a href=\"/a") + '\0' + "b\">x</a>", {2}},
      {"invalid UTF-8 inside the value", "\n<a href=\"/a\xFF" "b\">x</a>", {2}},
      {"padded href keeps its padding and matches", "\n\n<a href=\"  /pad  \">x</a>", {3}},
      {"greater-than sign inside a quoted value", "\n<a title=\"a>b\" href=\"/gt\">x</a>", {2}},
      {"several links on one line", "<a href=/1>1</a><a href=/2>2</a>\n<a href=/3>3</a>", {1, 1, 2}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(lines_of(links_of(c.html)), c.lines) << c.what;
  }
}

TEST(LinkSourceLines, ALinkReopenedAfterASelectGetsLineZeroLikeTheParsersCopies) {
  // The link left open in the option is opened again for the text after the select (HTML
  // 13.2.6.4.7): that copy has no tag of its own and must not take the later link's.
  const std::string html =
      "<body>\n"
      "<select><option><a href=\"/r\">one</option></select>\n"
      "two\n"
      "<a href=\"/r\">three</a>\n";
  const auto links = links_of(html);
  ASSERT_EQ(targets_of(links), (std::vector<std::string>{"/r", "/r", "/r"}));
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{2, 0, 4}));
  EXPECT_EQ(links[1].anchor_text, "two");
  EXPECT_EQ(links[2].anchor_text, "three");
}

TEST(LinkSourceLines, ReCreatedLinkGetsLineZeroAndDoesNotDisturbTheNext) {
  // The "a" is still open when the second paragraph starts, so the parser re-creates it there
  // without a start tag of its own.
  const std::string html =
      "<body>\n"
      "<p><a href=\"/r\">one\n"
      "<p>two</a>\n"
      "<a href=\"/next\">next</a>\n"
      "<a href=\"/r\">again</a>\n";
  const auto links = links_of(html);
  ASSERT_EQ(targets_of(links), (std::vector<std::string>{"/r", "/r", "/next", "/r"}));
  // The copy has no tag of its own: it must not take the tag of the later "/r" link.
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{2, 0, 4, 5}));
  EXPECT_EQ(links[1].anchor_text, "two");

  const std::string alone =
      "<body>\n"
      "<p><a href=\"/r\">one\n"
      "<p>two</a>\n"
      "<a href=\"/next\">next</a>\n"
      "<a href=\"/last\">last</a>\n";
  const auto placed = links_of(alone);
  ASSERT_EQ(targets_of(placed), (std::vector<std::string>{"/r", "/r", "/next", "/last"}));
  EXPECT_EQ(lines_of(placed), (std::vector<std::uint64_t>{2, 0, 4, 5}));

  // A block inside an open "a": the parser closes the "a" before the block and re-opens a copy in it.
  const std::string block = "<a href=\"/x\"><div>in block</a>\n<a href=\"/x\">later</a>";
  const auto moved = links_of(block);
  ASSERT_EQ(targets_of(moved), (std::vector<std::string>{"/x", "/x", "/x"}));
  EXPECT_EQ(moved[1].anchor_text, "in block");
  EXPECT_EQ(lines_of(moved), (std::vector<std::uint64_t>{1, 0, 2}));
}

TEST(LinkSourceLines, LinksInsideForeignTitlesHaveTheirTags) {
  // In an SVG image title is markup, not text: its links are read from their own tags.
  const std::string html =
      "<a href=\"/early\">e</a>\n"                                        // 1
      "<svg><title><a href=\"/inside\">h</a></title></svg>\n"             // 2
      "<a href=\"/dup\">d1</a>\n"                                          // 3
      "<math><mi><a href=\"/inside2\">h</a></mi></math>\n"               // 4
      "<a href=\"/dup\">d2</a>\n"                                          // 5
      "<svg><title><a href=\"/early\">h</a></title></svg>\n"              // 6
      "<a href=\"/end\">end</a>\n";                                       // 7
  const auto links = links_of(html);
  ASSERT_EQ(targets_of(links),
            (std::vector<std::string>{"/early", "/inside", "/dup", "/inside2", "/dup", "/early", "/end"}));
  EXPECT_EQ(lines_of(links), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(LinkSourceLines, LinksWithoutTagsDoNotMoveTheCursor) {
  // The parser's copies of a misnested link have no tag of their own; the links after them are
  // still placed, repeated targets included.
  std::string html;
  std::vector<std::uint64_t> expected;
  for (int i = 0; i < 3000; ++i) {
    html += "<a href=\"/m/" + std::to_string(i) + "\"><div>m</a></div>\n";
    expected.push_back(static_cast<std::uint64_t>(2 * i + 1));
    expected.push_back(0);
    html += "<a href=\"/p/" + std::to_string(i % 50) + "\">p</a>\n";
    expected.push_back(static_cast<std::uint64_t>(2 * i + 2));
  }
  const auto links = links_of(html);
  ASSERT_EQ(links.size(), expected.size());
  EXPECT_EQ(lines_of(links), expected);
}

}  // namespace
}  // namespace veldcrawl::parser

namespace veldcrawl::parser {
namespace {

// The quick reading of plain tags must agree with the fragment parse wherever it answers.
TEST(PlainTagHrefs, AgreesWithTheFragmentParse) {
  const std::string_view pieces[] = {"href", "HREF", "=", "\"", "'", " ", "/", "x", "a b", "title", "=x", "\n"};
  std::uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  std::size_t answered = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string tag = "<a ";
    const std::size_t count = 1 + next() % 8;
    for (std::size_t i = 0; i < count; ++i) tag += pieces[next() % std::size(pieces)];
    tag += ">";
    const auto quick = plain_tag_hrefs(tag);
    if (!quick) continue;
    ++answered;
    const HtmlDocument fragment = HtmlDocument::parse_fragment(tag);
    std::vector<std::string> parsed;
    for (std::uint32_t e = 0; e < fragment.size(); ++e) {
      if (fragment.name(e) != "a") continue;
      if (const auto href = fragment.attribute(e, "href")) parsed.emplace_back(*href);
    }
    ASSERT_EQ(*quick, parsed) << tag;
  }
  EXPECT_GT(answered, 1000u) << "the quick path should answer most plain tags";
  EXPECT_FALSE(plain_tag_hrefs("<a href=\"x&amp;y\">"));
  EXPECT_FALSE(plain_tag_hrefs("<a href=x"));
  EXPECT_FALSE(plain_tag_hrefs("<a href='x>'"));
  EXPECT_EQ(plain_tag_hrefs("<A HREF=/x TITLE='a b'>"), std::vector<std::string>{"/x"});
  EXPECT_EQ(plain_tag_hrefs("<a href=/x href=/y>"), std::vector<std::string>{"/x"}) << "the first of a repeated name";
}

TEST(DocumentBaseUrl, TheBaseHrefAgainstThePageUrlWhenItIsHttp) {
  const base::Url page = *base::Url::parse("https://example.com/dir/page.html?x=1");
  struct Case {
    std::optional<std::string_view> href;
    std::string_view base;
  };
  const Case cases[] = {
      {std::nullopt, "https://example.com/dir/page.html?x=1"},
      {"/dir/sub/", "https://example.com/dir/sub/"},
      {"../up/", "https://example.com/up/"},
      {"  sub/#f  ", "https://example.com/dir/sub/#f"},
      {"", "https://example.com/dir/page.html?x=1"},
      {"http://other.example:8080/b/", "http://other.example:8080/b/"},
      // Not used: a base that does not parse, or one of another scheme.
      {"http://[::1", "https://example.com/dir/page.html?x=1"},
      {"data:text/html,x", "https://example.com/dir/page.html?x=1"},
      {"javascript:void(0)", "https://example.com/dir/page.html?x=1"},
      {"file:///etc/", "https://example.com/dir/page.html?x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href.value_or("(none)"));
    EXPECT_EQ(document_base_url(page, c.href).href(), c.base);
  }
  // References resolve against it.
  EXPECT_EQ(resolve_page_url(document_base_url(page, "/dir/sub/"), "x")->href(), "https://example.com/dir/sub/x");
}

}  // namespace
}  // namespace veldcrawl::parser
