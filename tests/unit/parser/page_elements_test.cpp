/*
 * Exercises four passes over a parsed page: accessibility counts, the resource list, the decision
 * whether the page needs rendering, and the source lines of DOM items. Each HTML text becomes a
 * Page, whose context goes to the pass under test; the results come back in a ParsedPage, a
 * returned list or the items themselves. A ParsedPage is also an input, so the tests fill in by
 * hand the social images, title, description and h1 instead of running the rest of the parser.
 * Most tests are tables whose label is printed on failure, while the random and bulk pages are
 * checked against a plain restatement of the rule.
 */
#include "parser/page_elements.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parser/html_document.hpp"
#include "parser/page_context.hpp"
#include "parser/source_lines.hpp"
#include "base/text_utils.hpp"

namespace veldcrawl::parser {
namespace {

// One parsed fixture page with its context.
struct Page {
  explicit Page(std::string text, DataLayers data_layers = DataLayers::all())
      : html(std::move(text)),
        document(HtmlDocument::parse(html)),
        layers(data_layers),
        context(document, html, url, "site.example", CrawlScope::host_with_www, layers) {}

  // Members are initialised in this order, whatever order the constructor lists them in. The
  // document is parsed from html, and the context is built from document, html, url and layers, so
  // context has to stay last and html ahead of document.
  std::string html;
  HtmlDocument document;
  base::Url url = *base::Url::parse("https://site.example/dir/page");
  DataLayers layers;
  PageContext context;
};

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// --- accessibility ---------------------------------------------------------------------------------

struct AccessibilityCase {
  std::string_view what;
  std::string_view body;
  // The counts default to zero, so a row that stops after its body expects nothing to be reported.
  // The order matters in the short rows: "0, 1" after the body means no unlabelled control and one
  // nameless button.
  std::uint64_t missing_labels = 0;
  std::uint64_t empty_buttons = 0;
  std::uint64_t empty_links = 0;
};

TEST(AccessibilityCounts, CountUnlabelledControlsAndNamelessButtonsAndLinks) {
  // Several rows fix limits of the rules rather than what a reader might expect: a select wrapped
  // in a label without "for" still counts as unlabelled, and type=Hidden counts although
  // type=hidden does not. Link text that looks like CSS counts as no name, but "color: red;" alone
  // is accepted as prose, whereas "position: absolute;" is not.
  const AccessibilityCase cases[] = {
      {"hidden and submit need no label", "<input type=hidden><input type=submit><input type=reset><input type=button>"},
      {"hidden in capitals is counted", "<input type=Hidden>", 1},
      {"label for names the id", "<label for=q>Find</label><input id=q>"},
      {"id without any label for", "<label>Find</label><input id=q>", 1},
      {"id not named by the label", "<label for=x>Find</label><input id=q>", 1},
      {"label for is compared untrimmed", "<label for=' q'>Find</label><input id=q>", 1},
      {"empty aria-label labels", "<input aria-label=''>"},
      {"aria-labelledby labels", "<textarea aria-labelledby=t></textarea>"},
      {"title labels", "<select title=x></select>"},
      {"wrapping label without for", "<label>Pick <select><option>a</select></label>", 1},
      {"three bare controls", "<input><select></select><textarea></textarea>", 3},
      {"button with a word", "<button>Go</button>"},
      {"button with only an image", "<button><img src=a.png alt=Go></button>", 0, 1},
      {"button with blank text", "<button> \n&nbsp; </button>", 0, 1},
      {"button named by aria-label", "<button aria-label=Go></button>"},
      {"button named by title", "<button title=''></button>"},
      {"nested buttons in svg, text deep down", "<svg><button><button><button>x</button></button></button></svg>"},
      {"link with an image child", "<a href=/x><img src=a.png alt=''></a>"},
      {"link with a span child", "<a href=/x><span></span></a>"},
      {"link with no content", "<a href=/x></a>", 0, 0, 1},
      {"link whose text is a style rule", "<a href=/x>.a { color: red }</a>", 0, 0, 1},
      {"link whose text is a style declaration", "<a href=/x>position: absolute;</a>", 0, 0, 1},
      {"links named by C++ members", "<a href=/x>QEvent::HoverEnter</a><a href=/y>vtkCommand::HoverEvent</a>"},
      {"links named by prose with a colon", "<a href=/x>Note: see below;</a><a href=/y>color: red;</a>"},
      {"link with text", "<a href=/x>About us</a>"},
      {"link named by title", "<a href=/x title=''></a>"},
      {"link named by aria-label", "<a href=/x aria-label=Home></a>"},
      {"anchor without href is no link", "<a></a>"},
  };
  for (const auto& c : cases) {
    Page page("<!doctype html><html><body>" + std::string(c.body) + "</body></html>");
    ParsedPage parsed;
    count_accessibility(page.context, parsed);
    // All three counters are compared in every row, so a row about buttons also shows that labels
    // and links were left alone.
    EXPECT_EQ(parsed.form_missing_label_count, c.missing_labels) << c.what;
    EXPECT_EQ(parsed.empty_button_count, c.empty_buttons) << c.what;
    EXPECT_EQ(parsed.empty_link_count, c.empty_links) << c.what;
  }
}

TEST(AccessibilityCounts, StayZeroWithoutTheLayer) {
  DataLayers layers = DataLayers::all();
  layers.accessibility = false;
  // With the layer on, this page would give one of each count, so the zeros below can only come
  // from the switched-off layer.
  Page page("<input><button></button><a href=/x></a>", layers);
  ParsedPage parsed;
  count_accessibility(page.context, parsed);
  EXPECT_EQ(parsed.form_missing_label_count, 0u);
  EXPECT_EQ(parsed.empty_button_count, 0u);
  EXPECT_EQ(parsed.empty_link_count, 0u);
}

TEST(AccessibilityCounts, DeeplyNestedButtonsAreCountedWithoutRescanningTheirText) {
  // Inside svg the parser nests the buttons; in plain HTML a new button start tag closes the open
  // one, and no depth would build up. Every button holds only blanks, so all 20,000 are nameless.
  // Collecting the text of each button's subtree afresh would mean about 20,000 × 20,000 / 2, or
  // 200 million, visits, which would show as a very slow run and not as a wrong count.
  std::string html = "<svg>";
  const std::size_t depth = 20000;
  for (std::size_t i = 0; i < depth; ++i) html += "<button> ";
  Page page(html);
  ParsedPage parsed;
  count_accessibility(page.context, parsed);
  EXPECT_EQ(parsed.empty_button_count, depth);
}

// --- resources -------------------------------------------------------------------------------------

using Resource = std::tuple<std::string, std::string, std::uint64_t>;  // url, type, line

// Reduces each resource to the three fields the tables spell out. The normalized URL is not among
// them, so tests that care about it check it separately.
std::vector<Resource> summarize(const std::vector<ParsedResource>& resources) {
  std::vector<Resource> out;
  for (const auto& r : resources) out.emplace_back(r.resource_url, r.resource_type, r.source_line);
  return out;
}

struct ResourceCase {
  std::string_view what;
  std::string_view html;
  std::vector<Resource> expected;
};

TEST(ResourceList, TypesEachReferenceByItsElement) {
  const ResourceCase cases[] = {
      {"link rels",
       "<link rel=stylesheet href=/a.css>\n"
       "<link rel=preload href=/f/x.woff2>\n"
       "<link rel=preload href=/path>\n"
       "<link rel=canonical href=/c.css>\n"
       "<link rel='shortcut icon' href=/favicon.ico>\n"
       "<link rel='preload stylesheet' href=/b.js>\n"
       "<link rel=amphtml href=/amp>\n"
       "<link rel=STYLESHEET href=/u.css>\n"
       "<link rel=modulepreload href=/m.mjs>\n"
       "<link rel=stylesheet>",
       {{"/a.css", "css", 1},
        {"/f/x.woff2", "font", 2},
        {"/path", "other", 3},
        {"/favicon.ico", "image", 5},
        {"/b.js", "css", 6},
        {"/amp", "amp", 7},
        {"/u.css", "css", 8},
        {"/m.mjs", "js", 9}}},
      {"anchors to documents and images only",
       "<a href=/report.pdf>r</a>\n<a href=/about>a</a>\n<a href=/pic.JPG>p</a>\n<a href='#x'>x</a>",
       {{"/report.pdf", "document", 1}, {"/pic.JPG", "image", 3}}},
      {"scripts with a source only", "<script>var a</script>\n<script src=/app.js></script>",
       {{"/app.js", "js", 2}}},
      {"image source order",
       "<img src=/a.png data-src=/b.png>\n<img data-lazy-src=/c.png data-original=/d.png>\n<img data-original=/e.png>",
       {{"/a.png", "image", 1}, {"/c.png", "image", 2}, {"/e.png", "image", 3}}},
      {"empty src is found at the start", "\n<img src='' data-src=/b.png>", {{"", "image", 1}}},
      {"source sets",
       "<img src=/a.png srcset='/a-1.png 1x, /a-2.png 2x,'>\n<picture><source srcset='/w1.webp 100w,/w2.webp  200w'></picture>",
       {{"/a.png", "image", 1},
        {"/a-1.png", "image", 1},
        {"/a-2.png", "image", 1},
        {"/w1.webp", "image", 2},
        {"/w2.webp", "image", 2}}},
      {"comma inside a source-set URL splits it", "<img srcset='/i.png?a=1,2 1x'>",
       {{"/i.png?a=1", "image", 1}, {"2", "image", 1}}},
      {"media and objects",
       "<video src=/v.mp4></video>\n<audio src=/s></audio>\n<embed src=/e.swf>\n<object data=/d.pdf></object>\n"
       "<object src=/o.png data=/o.pdf></object>\n<object src=/n.png></object>\n<track src=/t.vtt>",
       {{"/v.mp4", "other", 1},
        {"/s", "other", 2},
        {"/e.swf", "other", 3},
        {"/d.pdf", "document", 4},
        {"/o.png", "image", 5},
        {"/t.vtt", "other", 7}}},
      {"groups in their fixed order, each in document order",
       "<img src=/i.png>\n<a href=/d.pdf>d</a>\n<script src=/s.js></script>\n<link rel=stylesheet href=/c.css>\n"
       "<video src=/v.webm></video>",
       {{"/c.css", "css", 4},
        {"/s.js", "js", 3},
        {"/d.pdf", "document", 2},
        {"/v.webm", "other", 5},
        {"/i.png", "image", 1}}},
  };
  for (const auto& c : cases) {
    Page page{std::string(c.html)};
    // The empty ParsedPage carries no social images, so the list holds only what the elements
    // themselves refer to.
    EXPECT_EQ(summarize(extract_resources(page.context, ParsedPage{})), c.expected) << c.what;
  }
}

TEST(ResourceList, SameUrlTwiceGivesTwoResourcesOnTheFirstLine) {
  std::string html = "<html><head>\n\n\n\n<script src=/app.js></script>\n";
  for (int line = 6; line < 90; ++line) html += "<p>x</p>\n";
  html += "<script src=/app.js></script>\n";
  Page page(html);
  const auto resources = extract_resources(page.context, ParsedPage{});
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].source_line, 5u);
  EXPECT_EQ(resources[1].source_line, 5u);
  EXPECT_EQ(resources[0], resources[1]);
  EXPECT_EQ(resources[0].normalized_resource_url, "https://site.example/app.js");
}

TEST(ResourceList, SocialImagesFollowAnchorsAndAreLocated) {
  Page page("<a href=/x.pdf>x</a>\n<video src=/v.mp4></video>\n<meta property=og:image content='/og.png'>");
  ParsedPage parsed;
  parsed.og_image = "/og.png";
  parsed.twitter_image = "https://cdn.example/tw.png";
  EXPECT_EQ(summarize(extract_resources(page.context, parsed)),
            (std::vector<Resource>{{"/x.pdf", "document", 1},
                                   {"/og.png", "image", 3},
                                   {"https://cdn.example/tw.png", "image", 0},
                                   {"/v.mp4", "other", 2}}));
}

TEST(ResourceList, FallsBackToTheNormalizedUrlAndElseKeepsLineZero) {
  // The parser decodes "&amp;", so the value as found is not in the source; its absolute form is.
  Page page(
      "<script src='/app.js?a=1&amp;b=2'></script>\n"
      "<!-- https://site.example/app.js?a=1&b=2 -->\n"
      "<script src='/x.js?c=1&amp;d=2'></script>");
  const auto resources = extract_resources(page.context, ParsedPage{});
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0].resource_url, "/app.js?a=1&b=2");
  EXPECT_EQ(resources[0].normalized_resource_url, "https://site.example/app.js?a=1&b=2");
  EXPECT_EQ(resources[0].source_line, 2u);
  EXPECT_EQ(resources[1].resource_url, "/x.js?c=1&d=2");
  EXPECT_EQ(resources[1].source_line, 0u);
}

TEST(ResourceList, SourceLinesAreTheFirstOccurrenceOfEveryUrl) {
  // URLs that are prefixes, suffixes and substrings of each other, scattered over many lines: every
  // line must be where a plain search from the start of the text first finds the URL.
  std::mt19937 random(7);
  const std::vector<std::string> urls = {"/a.png", "/aa.png", "x/a.png", "/a.png?v=1", "a.png", "/b/a.png",
                                         "/a.pn",  "/img/logo.svg", "logo.svg", "/img/logo.svg.png"};
  std::string html = "<html><body>\n";
  for (int i = 0; i < 300; ++i) {
    const std::string& url = urls[random() % urls.size()];
    switch (random() % 3) {
      case 0: html += "<img src='" + url + "'>\n"; break;
      // Half a URL as plain text adds near misses that are not resources. It can also be another
      // URL of the list in full: half of "/a.png?v=1" is "/a.pn", so a first occurrence may lie in
      // a paragraph.
      case 1: html += "<p>" + url.substr(0, url.size() / 2) + "</p>\n"; break;
      default: html += "<img srcset='" + url + " 2x'>\n"; break;
    }
  }
  Page page(html);
  const auto resources = extract_resources(page.context, ParsedPage{});
  // About two thirds of the 300 rounds write an image, so some 200 resources are expected. The
  // bound keeps the loop below from passing on a nearly empty list.
  ASSERT_GT(resources.size(), 100u);
  const auto starts = line_start_offsets(html);
  for (const auto& r : resources) {
    const auto at = html.find(r.resource_url);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.source_line, line_of_offset(starts, at)) << r.resource_url;
  }
}

// The crawl keeps the first kMaxPageResources references of distinct normalized URLs, in list
// order; the list a page gives it is bounded group by group. Whatever a page repeats, what the
// crawl keeps of the bounded list is what it keeps of the whole one, and every group still starts
// with its first references as they came.
TEST(ResourceList, BoundedGroupsKeepWhatTheCrawlKeeps) {
  struct Reference {
    std::string value;
    std::string_view type;
  };
  // Each case builds its HTML and, separately, the full list that the page would give without any
  // bound. The two must be changed together, and the whole list must follow the group order rather
  // than the order in the HTML.
  struct Case {
    std::string_view what;
    std::string html;
    // The whole list as every reference of the page gives it, in the list's order.
    std::vector<Reference> whole;
  };
  const auto numbered = [](std::string_view stem, std::size_t n) { return std::string(stem) + std::to_string(n); };
  std::vector<Case> cases;
  {
    Case c{"images repeating 1,500 distinct ones", "", {}};
    for (std::size_t i = 0; i < 4000; ++i) {
      const std::string src = numbered("/i", i % 1500) + ".png";
      c.html += "<img src=" + src + ">";
      c.whole.push_back({src, kKindImage});
    }
    cases.push_back(std::move(c));
  }
  {
    // Every image adds three references: /one.png, one of 40 repeating names and one new name.
    // That makes 3,900 references but only 1 + 40 + 1,300 = 1,341 different ones. The source-set
    // entries are gathered apart because that group follows the complete image group.
    Case c{"one image and source sets of new and repeated entries", "", {}};
    std::vector<Reference> sets;
    for (std::size_t i = 0; i < 1300; ++i) {
      const std::string a = numbered("/s", i % 40) + ".png";
      const std::string b = numbered("/t", i) + ".png";
      c.html += "<img src=/one.png srcset=\"" + a + " 1x, " + b + " 2x\">";
      c.whole.push_back({"/one.png", kKindImage});
      sets.push_back({a, kKindImage});
      sets.push_back({b, kKindImage});
    }
    c.whole.insert(c.whole.end(), sets.begin(), sets.end());
    cases.push_back(std::move(c));
  }
  {
    Case c{"references without a crawlable URL and texts that differ for one URL", "", {}};
    std::vector<Reference> scripts;
    // Rounds take turns by i % 3: a mailto reference, a new root path, and a relative path that
    // stays the same for three turns. So i = 2, 5 and 8 all write "./j0.js#x", while i = 1 and 4
    // write "/j0.js" and "/j1.js".
    for (std::size_t i = 0; i < 2600; ++i) {
      std::string src = i % 3 == 0 ? "mailto:x" + std::to_string(i) : i % 3 == 1 ? numbered("/j", i / 3) + ".js"
                                                                                   : numbered("./j", i / 9) + ".js#x";
      c.html += "<script src=\"" + src + "\"></script>";
      scripts.push_back({src, kKindJs});
    }
    // The stylesheets stand after the scripts in the HTML but go into the whole list first, since
    // links are the first group. Of the 1,200 references the last 100 repeat names 0 to 99.
    for (std::size_t i = 0; i < 1200; ++i) {
      const std::string href = numbered("/c", i % 1100) + ".css";
      c.html += "<link rel=stylesheet href=" + href + ">";
      c.whole.push_back({href, kKindCss});
    }
    c.whole.insert(c.whole.end(), scripts.begin(), scripts.end());
    cases.push_back(std::move(c));
  }
  // Applies the crawl's rule to a list: stop at the limit, skip entries without a normalized URL,
  // and skip a URL already seen. The null test has to come before the insert, which dereferences
  // the URL. Skipped entries use up none of the limit, so later references can still be kept.
  const auto kept_by_crawl = [](const std::vector<ParsedResource>& list) {
    std::vector<ParsedResource> kept;
    std::set<std::string> seen;
    for (const ParsedResource& r : list) {
      if (kept.size() >= kMaxPageResources) break;
      if (!r.normalized_resource_url || !seen.insert(*r.normalized_resource_url).second) continue;
      kept.push_back(r);
    }
    return kept;
  };
  for (const Case& c : cases) {
    Page page(c.html);
    DroppedEntries dropped;
    const auto bounded = extract_resources(page.context, ParsedPage{}, &dropped);
    std::vector<ParsedResource> whole;
    for (const Reference& r : c.whole) whole.push_back(join_page_url(page.url, r.value, r.type));
    // A case must be big enough for the bound to drop something, or it would show nothing. The sum
    // that follows makes sure each dropped reference is counted, so none disappears silently.
    ASSERT_LT(bounded.size(), whole.size()) << c.what;
    EXPECT_EQ(bounded.size() + dropped.resources, whole.size()) << c.what;
    // The source lines (all on the page's one line) aside, the kept references are the same.
    auto located = whole;
    for (ParsedResource& r : located) r.source_line = 1;
    // The HTML of each case has no newline, so a line is either 1 or, for a URL that was not
    // located, 0. Setting it to 1 on both sides lets the comparison below cover the other fields.
    for (const ParsedResource& r : bounded) EXPECT_LE(r.source_line, 1u) << c.what << ": " << r.resource_url;
    auto kept = kept_by_crawl(bounded);
    for (ParsedResource& r : kept) r.source_line = 1;
    EXPECT_EQ(kept, kept_by_crawl(located)) << c.what;
    // The first references of the list stand as they came.
    for (std::size_t i = 0; i < kMaxPageResources; ++i) {
      ASSERT_EQ(bounded[i].resource_url, whole[i].resource_url) << c.what << " at " << i;
    }
  }
}

TEST(ResourceList, UrlFoundOnlyInsideALongerOne) {
  // "a.png" is written only as the tail of "/b/a.png", which is a resource of its own.
  Page page("<p>\n<img src=/b/a.png>");
  ParsedPage parsed;
  parsed.og_image = "a.png";
  EXPECT_EQ(summarize(extract_resources(page.context, parsed)),
            (std::vector<Resource>{{"a.png", "image", 2}, {"/b/a.png", "image", 2}}));
}

TEST(ResourceList, EmptyWithoutTheLayer) {
  DataLayers layers = DataLayers::all();
  layers.resources = false;
  Page page("<script src=/a.js></script><img src=/a.png>", layers);
  ParsedPage parsed;
  // The social image is set by hand to show that the layer switch also silences references that do
  // not come from elements.
  parsed.og_image = "/og.png";
  EXPECT_TRUE(extract_resources(page.context, parsed).empty());
}

// --- render need -----------------------------------------------------------------------------------

struct RenderCase {
  std::string_view what;
  std::string html;
  bool seo_fields = true;  // title and description present, no h1 unless said
  bool has_h1 = true;
  // No value means that rendering is not required; the test derives the expected flag from this,
  // so flag and reason cannot disagree in a row.
  std::optional<std::string_view> reason;
};

std::string scripts(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<script src=/s" + std::to_string(i) + ".js></script>";
  return out;
}

// The scripts go into the head and the only body text is the run of x, so the number of visible
// characters is exactly the argument.
std::string body_with(std::string_view before, std::size_t characters) {
  return "<html><head>" + std::string(before) + "</head><body><p>" + repeat('x', characters) + "</p></body></html>";
}

TEST(RenderNeed, FirstApplyingReasonAtItsThresholds) {
  // The spa-root limit is pinned exactly: 499 characters are too few, 500 are enough. The
  // script-heavy reason starts at 8 scripts and also needs a missing field, here the h1; its text
  // limit is only known to lie above 700 and no higher than 800. A noscript that mentions
  // JavaScript wins over a spa root when both apply.
  const RenderCase cases[] = {
      {"spa root, 400 characters", "<div id=root>" + repeat('x', 400) + "</div>", true, true,
       kRenderSpaRootLowText},
      {"spa root, 499 characters", "<div id=root>" + repeat('x', 499) + "</div>", true, true, kRenderSpaRootLowText},
      {"spa root, 500 characters", "<div id=root>" + repeat('x', 500) + "</div>", true, true, std::nullopt},
      {"spa root, 600 characters", "<div id=root>" + repeat('x', 600) + "</div>", true, true, std::nullopt},
      {"next root", "<div id=__next></div>", true, true, kRenderSpaRootLowText},
      {"app root", "<main id=app></main>", true, true, kRenderSpaRootLowText},
      {"react root attribute", "<div data-reactroot></div>", true, true, kRenderSpaRootLowText},
      {"characters, not bytes", "<div id=root>" + [] {
         // The helper repeats single chars, so this two-byte character needs its own loop. Counted
         // in bytes the text would be 600 long and pass the limit of 500; counted in characters it
         // is 300 and falls short.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xC3\xA9";  // 300 characters, 600 bytes
         return s;
       }() + "</div>",
       true, true, kRenderSpaRootLowText},
      {"8 scripts, 700 characters, no h1", body_with(scripts(8), 700), true, false,
       kRenderMissingContentScriptHeavy},
      {"7 scripts, 700 characters, no h1", body_with(scripts(7), 700), true, false, std::nullopt},
      {"8 scripts, 800 characters, no h1", body_with(scripts(8), 800), true, false, std::nullopt},
      {"8 scripts, 700 characters, all present", body_with(scripts(8), 700), true, true, std::nullopt},
      {"8 inline and JSON-LD scripts count too",
       body_with("<script type=application/ld+json>{}</script><script></script><script></script><script></script>"
                 "<script></script><script></script><script></script><script></script>",
                 10),
       false, false, kRenderMissingContentScriptHeavy},
      {"noscript asking for javascript beats the spa root",
       "<body><noscript>Please turn on JavaScript</noscript><div id=root></div>", true, true, kRenderNoscriptRequiresJs},
      {"noscript in capitals", "<body><noscript><p>JAVASCRIPT needed</p></noscript>", true, true,
       kRenderNoscriptRequiresJs},
      {"noscript about something else", "<body><noscript><img src=/pixel.gif></noscript>", true, true, std::nullopt},
      {"enable javascript in a comment, in capitals", "<!-- ENABLE JAVASCRIPT --><p>hello</p>", true, true,
       kRenderNoscriptRequiresJs},
      {"enable javascript split by markup is not found", "<p>enable <b>javascript</b></p>", true, true,
       std::nullopt},
      {"plain page", "<p>hello</p>", true, true, std::nullopt},
      // In the head a noscript holds no text: the HTML parser moves the words into the body.
      {"text of a head noscript is not its own", "<head><noscript>Turn on JavaScript</noscript></head>", true, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    Page page(c.html);
    ParsedPage parsed;
    if (c.seo_fields) {
      parsed.title = "Title";
      parsed.meta_description = "Description";
    }
    if (c.has_h1) parsed.h1 = "Heading";
    decide_render_need(page.context, parsed);
    EXPECT_EQ(parsed.render_required, c.reason.has_value()) << c.what;
    EXPECT_EQ(parsed.render_reason, c.reason ? std::optional<std::string>(*c.reason) : std::nullopt) << c.what;
  }
}

TEST(RenderNeed, NeverRequiredWithoutTheTechnicalLayer) {
  DataLayers layers = DataLayers::all();
  layers.technical = false;
  // The page meets all three conditions: the phrase in the source, a spa root with little text,
  // and nine scripts with title and h1 missing. None of them may show once the layer is off.
  Page page("<noscript>enable javascript</noscript><div id=root></div>" + scripts(9), layers);
  ParsedPage parsed;
  decide_render_need(page.context, parsed);
  EXPECT_FALSE(parsed.render_required);
  EXPECT_EQ(parsed.render_reason, std::nullopt);
}

TEST(RenderNeed, DeeplyNestedNoscriptIsExaminedOnce) {
  // Opening the body first keeps the noscripts out of the head, where their text would not be
  // their own. The word stands only at the innermost level and the phrase "enable javascript" does
  // not occur, so the reason must come from text gathered through the nesting.
  std::string html = "<body>";
  for (int i = 0; i < 20000; ++i) html += "<noscript>text ";
  html += "javascript";
  Page page(html);
  ParsedPage parsed;
  decide_render_need(page.context, parsed);
  EXPECT_EQ(parsed.render_reason, std::string(kRenderNoscriptRequiresJs));
}

// --- DOM item lines --------------------------------------------------------------------------------

DomItem item(std::string type, std::string primary = "x") {
  DomItem out;
  out.item_type = std::move(type);
  out.primary_value = std::move(primary);
  return out;
}

// Takes the items by value because placing writes the line into each one. The result keeps the
// order of the items, with 0 for an item that found no tag.
std::vector<std::uint64_t> lines_of(const std::string& html, std::vector<DomItem> items) {
  Page page(html);
  place_dom_items(page.context, items);
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.source_line);
  return out;
}

struct PlacementCase {
  std::string_view what;
  std::string html;
  std::vector<DomItem> items;
  std::vector<std::uint64_t> lines;
};

TEST(DomItemLines, EachKindFindsItsTag) {
  const PlacementCase cases[] = {
      {"commented heading is no tag", "<!-- <h1>Old</h1> -->\n<title>T</title>\n<h1>New</h1>",
       {item("title"), item("h1")}, {2, 3}},
      {"two canonicals in order", "<link rel=canonical href=/a>\n<link rel=stylesheet href=/s.css>\n<link rel=canonical href=/b>",
       {item("canonical"), item("canonical"), item("canonical")}, {1, 3, 0}},
      {"meta name before or after content",
       "<meta name=\"description\" content=d>\n<meta content=r name='robots'>\n<meta property=\"og:title\" content=t>",
       {item("meta-description"), item("meta-robots"), item("meta-og:title")}, {1, 2, 3}},
      {"meta in capitals is found through the lower-cased copy", "<META NAME=\"Description\" CONTENT=x>",
       {item("meta-description")}, {1}},
      {"unquoted meta is not found and does not hold up the next item",
       "<meta name=viewport content=w>\n<title>T</title>", {item("meta-viewport"), item("title")}, {0, 2}},
      {"every leading meta- is removed", "<meta name=\"x\">", {item("meta-meta-x")}, {1}},
      {"hreflang needs both words", "<link rel=alternate href=/a>\n<link rel=alternate hreflang=de href=/de>",
       {item("hreflang")}, {2}},
      {"amp", "<link rel=stylesheet href=/amp.css>\n<link rel=amphtml href=/amp>", {item("amp")}, {2}},
      {"json-ld kinds share the script test",
       "<script>var a</script>\n<script type=\"application/ld+json\">{}</script>\n<script type='Application/LD+JSON'></script>",
       {item("jsonld_valid"), item("jsonld_empty")}, {2, 3}},
      {"images and headings", "<h2>a</h2>\n<img src=a.png>\n<h2>b</h2>", {item("h2"), item("image"), item("h2")},
       {1, 2, 3}},
      {"link by its lower-cased value", "<a href=/Other>o</a>\n<A HREF=\"/About\">a</A>", {item("link", "/About")},
       {2}},
      {"link with an empty value takes the next anchor", "<a>x</a>\n<a href=/y>y</a>",
       {item("link", ""), item("link", "")}, {1, 2}},
      {"link whose value is written with a character reference",
       "<a href='/s?a=1&amp;b=2'>s</a>\n<a href=/t>t</a>", {item("link", "/s?a=1&b=2"), item("link", "/t")}, {0, 2}},
      {"link value found only inside a longer value", "<a href=/xa/b>1</a>\n<a href=/c>2</a>",
       {item("link", "a/b"), item("link", "/xa/b"), item("link", "/c")}, {1, 0, 2}},
      {"one cursor for all kinds", "<h1>a</h1>\n<title>t</title>\n<h1>b</h1>", {item("title"), item("h1")}, {2, 3}},
      {"closing tags are no candidates", "</title>\n<title>t</title>", {item("title")}, {2}},
      {"other kinds keep line zero", "<p>x</p>", {item("paragraph")}, {0}},
      {"tag names compared exactly", "<h10>x</h10>\n<h1>y</h1>", {item("h1")}, {2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.html, c.items), c.lines) << c.what;
  }
}

// The placing rule written out directly: every item scans the tags from the cursor.
std::vector<std::uint64_t> reference_link_lines(const std::string& html, const std::vector<DomItem>& items) {
  const auto tags = scan_html_tag_offsets(html);
  const auto starts = line_start_offsets(html);
  const std::string lower = base::ascii_lower(html);
  std::uint64_t cursor = 0;
  std::vector<std::uint64_t> out;
  for (const auto& i : items) {
    const std::string value = base::ascii_lower(i.primary_value);
    std::uint64_t line = 0;
    for (const auto& tag : tags) {
      if (tag.closing || tag.name != "a" || tag.start < cursor) continue;
      // The value may occur anywhere in the opening tag, not just in its href. Tag offsets were
      // taken from the original text, so this relies on lower-casing leaving every byte in its
      // place.
      if (lower.substr(tag.start, tag.end - tag.start).find(value) == std::string::npos) continue;
      line = line_of_offset(starts, tag.start);
      // Moved only on a hit, so a value that no anchor holds does not use up anchors that later
      // items need.
      cursor = tag.end;
      break;
    }
    out.push_back(line);
  }
  return out;
}

TEST(DomItemLines, LinksMatchTheDirectScanOnAMixedPage) {
  // Values that repeat, that only a later anchor holds, that no anchor holds, and that are
  // substrings of other anchors' values.
  std::mt19937 random(11);
  const std::vector<std::string> hrefs = {"/a", "/a/b", "/b?x=1&y=2", "/B", "/c#top", "/ab", "/a?b=a", "/zz"};
  std::string html;
  std::vector<DomItem> items;
  for (int i = 0; i < 400; ++i) {
    const std::string& href = hrefs[random() % hrefs.size()];
    std::string written = href;
    // About half of the hrefs with an ampersand are written as a character reference. An item
    // value with the plain "&" then fails to match that anchor and has to go on to a later one.
    if (const auto amp = written.find('&'); amp != std::string::npos && random() % 2 == 0) {
      written.replace(amp, 1, "&amp;");
    }
    html += "<a href=\"" + written + "\">l</a>\n";
    // The value is drawn independently of the anchor just written, and about a quarter of the
    // anchors get no item, so items and anchors run out of step and the cursor has to skip.
    if (random() % 4 != 0) items.push_back(item("link", hrefs[random() % hrefs.size()]));
  }
  items.push_back(item("link", "/never"));
  items.push_back(item("link", "/a"));
  EXPECT_EQ(lines_of(html, items), reference_link_lines(html, items));
}

TEST(DomItemLines, TenThousandUnfoundLinksKeepLineZeroWithoutHoldingUpTheRest) {
  // Ten thousand anchors written with character references, none of which a value matches, and a
  // last anchor each item's value matches only after the others: one pass, not one per item.
  std::string html;
  std::vector<DomItem> items;
  for (int i = 0; i < 10000; ++i) {
    html += "<a href=\"/p?id=" + std::to_string(i) + "&amp;s=1\">p</a>\n";
    items.push_back(item("link", "/p?id=" + std::to_string(i) + "&s=1"));
  }
  items.push_back(item("link", "&amp;s=1"));
  const auto lines = lines_of(html, items);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], 0u) << i;
  EXPECT_EQ(lines.back(), 1u);
}

}  // namespace
}  // namespace veldcrawl::parser
