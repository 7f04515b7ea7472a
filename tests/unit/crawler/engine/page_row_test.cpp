/*
 * Checks how a fetch result and, where there is one, its parsed page become the values of a stored
 * URL row: indexability, render status, text keys, depths and the reason a page went unread. Most
 * tests walk a table of named cases, build a fetch with fetch_of, set just the signals the case
 * needs, and compare the whole result, so a changed flag fails even when the status stays right. A
 * null page means there is no HTML to judge; a separate argument tells a page that could not be
 * read from one that had none. The last tests cover the run's limits, its start URL checks and the
 * layer names.
 */
#include "crawler/page_row.hpp"

#include <gtest/gtest.h>

#include "crawler/inventory.hpp"
#include "crawler/run.hpp"
#include "parser/parse_page.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::crawler {
namespace {

// Why a page could not be read, by how its helper failed: a helper that stopped answering, or
// none started in its place, says nothing of the page's HTML, and is not reported as HTML that
// could not be parsed.
TEST(ParseFailureReason, EachHelperFailureHasTheReasonOfWhatHappened) {
  using parse_pool::HelperFailure;
  // Six failures share four reasons: the two limits have their own, crashed and unreadable both
  // count as a failed parse, stalled and not_started as a stopped parser.
  const std::pair<HelperFailure, std::string_view> cases[] = {
      {HelperFailure::time_limit, "parse_time_limit"}, {HelperFailure::memory_limit, "parse_memory_limit"},
      {HelperFailure::crashed, "parse_failed"},        {HelperFailure::unreadable, "parse_failed"},
      {HelperFailure::stalled, "parser_stopped"},      {HelperFailure::not_started, "parser_stopped"},
  };
  for (const auto& [failure, reason] : cases) {
    // The failure's name is printed because two failures can expect the same reason, which alone
    // would not tell which case broke.
    EXPECT_EQ(parse_failure_reason(failure), reason) << parse_pool::failure_name(failure);
  }
}

// A fetch without any signal: no status, headers, hops or error set, so whatever a test finds
// comes from what it adds. The URL must parse, since the value is taken unchecked; fetch.url keeps
// the text exactly as given.
FetchResult fetch_of(const std::string& url) {
  FetchResult fetch{FrontierEntry{base::Url::parse(url, nullptr).value()}};
  fetch.url = url;
  return fetch;
}

// Signals are ranked noindex, redirect loop, redirect, canonical to another URL, then indexable.
// The case with noindex, a loop and two hops ends as "noindex"; without the noindex, the same loop
// and hops end as "redirect_loop", not "redirected". A signal that loses the status still shows in
// its flag: the redirected case keeps its differing canonical.
TEST(DecideIndexability, FirstSignalWins) {
  struct Case {
    std::string name;
    std::optional<std::string> meta_robots;
    std::optional<std::string> x_robots_tag;
    std::optional<std::string> canonical;
    // When false, a null page is passed and the case's meta robots and canonical go unused. All
    // three canonical flags then stay false: without a page, a canonical is not even missing.
    bool has_page;
    bool loop;
    int hops;
    // Values by position: noindex, nofollow, canonical is the page itself, canonical missing,
    // canonical differs, status, indexable. Of these statuses only "noindex" makes the last one
    // false; a redirected, looping or canonicalized page stays true.
    Indexability expected;
  };
  // Two query parameters, so that a canonical with the same ones in the other order can be tried.
  // It counts as a different URL, as does one that adds a fragment: the comparison does not
  // normalise either away.
  const std::string url = "https://site.localhost/a?b=1&c=2";
  const std::vector<Case> cases = {
      {"no page, no signals",
       {},
       {},
       {},
       false,
       false,
       0,
       {false, false, false, false, false, "indexable", true}},
      {"page without canonical",
       {},
       {},
       {},
       true,
       false,
       0,
       {false, false, false, true, false, "indexable", true}},
      {"blank canonical is missing",
       {},
       {},
       std::string("  "),
       true,
       false,
       0,
       {false, false, false, true, false, "indexable", true}},
      {"self canonical", {}, {}, url, true, false, 0, {false, false, true, false, false, "indexable", true}},
      {"reordered query is not self",
       {},
       {},
       std::string("https://site.localhost/a?c=2&b=1"),
       true,
       false,
       0,
       {false, false, false, false, true, "canonicalized", true}},
      {"fragment is not self",
       {},
       {},
       url + "#top",
       true,
       false,
       0,
       {false, false, false, false, true, "canonicalized", true}},
      {"header colon separates tokens",
       {},
       std::string("googlebot: noindex"),
       {},
       false,
       false,
       0,
       {true, false, false, false, false, "noindex", false}},
      {"both tokens in capitals",
       std::string("NOINDEX, NOFOLLOW"),
       {},
       url,
       true,
       false,
       0,
       {true, true, true, false, false, "noindex", false}},
      {"none is neither",
       std::string("none"),
       {},
       url,
       true,
       false,
       0,
       {false, false, true, false, false, "indexable", true}},
      {"noindex beats a loop",
       std::string("noindex"),
       {},
       {},
       true,
       true,
       2,
       {true, false, false, true, false, "noindex", false}},
      {"loop", {}, {}, {}, false, true, 2, {false, false, false, false, false, "redirect_loop", true}},
      {"redirected beats canonicalized",
       {},
       {},
       std::string("https://other.localhost/"),
       true,
       false,
       1,
       {false, false, false, false, true, "redirected", true}},
  };
  for (const auto& c : cases) {
    FetchResult fetch = fetch_of(url);
    fetch.headers.x_robots_tag = c.x_robots_tag;
    fetch.redirect_loop = c.loop;
    // The hops are all alike; the cases vary just their number.
    for (int i = 0; i < c.hops; ++i) fetch.redirect_hops.push_back(RedirectHop{"https://site.localhost/r"});
    parser::ParsedPage page;
    page.meta_robots = c.meta_robots;
    page.canonical = c.canonical;
    EXPECT_EQ(decide_indexability(c.has_page ? &page : nullptr, fetch), c.expected) << c.name;
  }
}

// A booking widget whose declarative shadow root holds a robots meta and a canonical link: they
// are not the document's, so the page stays indexable, without a canonical; the same elements in
// the document's head make it noindex and canonicalized.
TEST(DecideIndexability, AShadowRootsRobotsMetaAndCanonicalAreNotThePages) {
  const std::string url = "https://site.localhost/menu";
  // One string serves both cases, so only its place in the document differs. Its canonical is
  // relative and resolves to another page than /menu, which is why the head case expects the
  // "differs" flag next to noindex, with noindex deciding the status.
  const std::string widget = "<meta name=robots content=noindex><link rel=canonical href=/other-page>";
  struct Case {
    std::string name;
    std::string html;
    Indexability expected;
  };
  const Case cases[] = {
      {"in a shadow root",
       "<body><booking-widget><template shadowrootmode=open>" + widget +
           "<h2>Choose a date</h2></template></booking-widget>",
       {false, false, false, true, false, "indexable", true}},
      {"in the head",
       "<head>" + widget + "</head><body><h2>Choose a date</h2>",
       {true, false, false, false, true, "noindex", false}},
  };
  const base::Url page_url = base::Url::parse(url, nullptr).value();
  for (const Case& c : cases) {
    const parser::ParsedPage page = parser::parse_page(
        page_url, "site.localhost", parser::CrawlScope::host_with_www, parser::DataLayers::all(), c.html);
    // The fetch carries no signals of its own, so the result rests on what the parser took from
    // the HTML.
    EXPECT_EQ(decide_indexability(&page, fetch_of(url)), c.expected) << c.name;
  }
}

// A canonical from the Link header is copied into the page before indexability is decided, so
// adopt_header_canonical must run first: decide_indexability then judges the header's URL like an
// element's. An element in the HTML is kept even when the header disagrees.
TEST(AdoptHeaderCanonical, HeaderCountsWhereTheHtmlDeclaresNone) {
  struct Case {
    std::string name;
    std::optional<std::string> element;
    std::optional<std::string> header;
    bool redirected;
    parser::DataLayers layers;
    std::optional<std::string> canonical;
    Indexability expected;
  };
  // The technical layer alone is enough for the header's canonical to be adopted; with links alone
  // the page stays without one and counts as missing.
  parser::DataLayers technical_only = parser::DataLayers::none();
  technical_only.technical = true;
  parser::DataLayers links_only = parser::DataLayers::none();
  links_only.links = true;
  const std::string url = "https://site.localhost/a";
  const Indexability self{false, false, true, false, false, "indexable", true};
  const Indexability missing{false, false, false, true, false, "indexable", true};
  const Indexability different{false, false, false, false, true, "canonicalized", true};
  const std::vector<Case> cases = {
      {"header alone, to the page itself", {}, url, false, parser::DataLayers::all(), url, self},
      {"header alone, relative, resolved", {}, std::string(" /b#top "), false, parser::DataLayers::all(),
       std::string("https://site.localhost/b"), different},
      {"header resolved against the final URL", {}, std::string("c"), true, parser::DataLayers::all(),
       std::string("https://site.localhost/moved/c"),
       {false, false, false, false, true, "redirected", true}},
      {"element holds over the header", url, std::string("https://site.localhost/b"), false,
       parser::DataLayers::all(), url, self},
      {"element differs, header is self", std::string("https://site.localhost/b"), url, false,
       parser::DataLayers::all(), std::string("https://site.localhost/b"), different},
      {"header that resolves to no page URL", {}, std::string("mailto:x@site.localhost"), false,
       parser::DataLayers::all(), {}, missing},
      {"the technical layer reads it", {}, url, false, technical_only, url, self},
      {"layers without the canonical", {}, url, false, links_only, {}, missing},
      {"neither", {}, {}, false, parser::DataLayers::all(), {}, missing},
  };
  for (const auto& c : cases) {
    FetchResult fetch = fetch_of(url);
    if (c.redirected) {
      fetch.redirect_hops.push_back(RedirectHop{url});
      // The trailing slash matters: "c" resolves to /moved/c against this URL, but would be /c
      // against the requested /a, so the case tells the two bases apart.
      fetch.final_url = "https://site.localhost/moved/";
    }
    fetch.link_canonical = c.header;
    parser::ParsedPage page;
    page.canonical = c.element;
    // An item already in the list, so the test can see that the canonical goes in front of it and
    // that the item itself survives.
    page.dom_items.push_back(parser::DomItem{"title", "title", "A", std::nullopt, std::string("head"), 3, 1});
    adopt_header_canonical(page, fetch, c.layers);
    EXPECT_EQ(page.canonical, c.canonical) << c.name;
    // The header's canonical is listed first among the URL details' items; an element's is not
    // added again.
    std::vector<parser::DomItem> items;
    // Expected only when the header's value was really adopted: no element, and a canonical
    // afterwards. A refused header, such as the mailto: one, must leave no item behind.
    if (!c.element && c.canonical) {
      items.push_back(parser::DomItem{"canonical", "canonical", *c.canonical, std::nullopt,
                                      std::string("Link header"), 0, 0});
    }
    items.push_back(page.dom_items.back());
    EXPECT_EQ(page.dom_items, items) << c.name;
    EXPECT_EQ(decide_indexability(&page, fetch), c.expected) << c.name;
  }
}

// An unread page: what only its HTML could say is unknown; what its fetch says still decides.
TEST(DecideIndexability, UnreadPageIsUnknownUnlessTheFetchDecides) {
  struct Case {
    std::string name;
    std::optional<std::string> x_robots_tag;
    bool loop;
    int hops;
    Indexability expected;
  };
  // Header noindex, a loop and a redirect need no HTML, so they give the same status as for a page
  // that was read. A nofollow sets its flag but leaves the status unknown, and an unknown page is
  // not indexable.
  const std::vector<Case> cases = {
      {"no fetch signal", {}, false, 0, {false, false, false, false, false, "unknown", false}},
      {"header nofollow alone decides nothing",
       std::string("nofollow"),
       false,
       0,
       {false, true, false, false, false, "unknown", false}},
      {"header noindex",
       std::string("noindex"),
       false,
       0,
       {true, false, false, false, false, "noindex", false}},
      {"header noindex beats a redirect",
       std::string("noindex, nofollow"),
       false,
       1,
       {true, true, false, false, false, "noindex", false}},
      {"redirected", {}, false, 1, {false, false, false, false, false, "redirected", true}},
      {"redirect loop", {}, true, 2, {false, false, false, false, false, "redirect_loop", true}},
  };
  for (const auto& c : cases) {
    FetchResult fetch = fetch_of("https://site.localhost/u");
    fetch.headers.x_robots_tag = c.x_robots_tag;
    fetch.redirect_loop = c.loop;
    for (int i = 0; i < c.hops; ++i) fetch.redirect_hops.push_back(RedirectHop{"https://site.localhost/r"});
    // The third argument marks the page as unread; a null page alone does not.
    EXPECT_EQ(decide_indexability(nullptr, fetch, true), c.expected) << c.name;
    // The same fetch of a page that was read (or had nothing to read) keeps its old values.
    Indexability read = c.expected;
    // Only an unknown status differs between the two calls. The nofollow case, for instance,
    // becomes "indexable" and true, while its nofollow flag stays set.
    if (read.indexability_status == "unknown") {
      read.indexability_status = "indexable";
      read.indexable = true;
    }
    EXPECT_EQ(decide_indexability(nullptr, fetch), read) << c.name;
  }
}

// The mode decides first: html_only is "disabled" and detect_only is "detect_only" whatever the
// fetch brought. In rendered_dom a page is queued if it needs rendering and was fetched well; a
// 404, a fetch error or no page gives "not_renderable", and a good page without the need gives
// "not_required".
TEST(InitialRenderStatus, ByModePageAndOutcome) {
  struct Case {
    std::string mode;
    bool has_page;
    bool page_needs_render;
    std::optional<std::int64_t> status;
    bool error;
    // By position: whether rendering is required, the reason, and the status. html_only reports
    // false even for a page that needs rendering, whereas detect_only keeps the finding without
    // queueing it.
    RenderStart expected;
  };
  const std::vector<Case> cases = {
      {"html_only", true, true, 200, false, {false, "needs-js", "disabled"}},
      {"html_only", false, false, {}, true, {false, std::nullopt, "disabled"}},
      {"detect_only", true, true, 200, false, {true, "needs-js", "detect_only"}},
      {"detect_only", false, false, {}, true, {false, std::nullopt, "detect_only"}},
      {"rendered_dom", true, true, 200, false, {true, "needs-js", "queued"}},
      {"rendered_dom", true, false, 204, false, {false, "needs-js", "not_required"}},
      {"rendered_dom", true, true, 404, false, {true, "needs-js", "not_renderable"}},
      {"rendered_dom", true, true, 200, true, {true, "needs-js", "not_renderable"}},
      {"rendered_dom", false, false, {}, true, {false, std::nullopt, "not_renderable"}},
  };
  for (const auto& c : cases) {
    FetchResult fetch = fetch_of("https://site.localhost/");
    fetch.status_code = c.status;
    // An error outweighs the status code: a page with 200 and an error is still not renderable.
    if (c.error) fetch.error = "error sending request for url (https://site.localhost/)";
    parser::ParsedPage page;
    page.render_required = c.page_needs_render;
    // Set for pages that need no rendering too: the reason is passed on whatever the flag says,
    // and is null just where there is no page.
    page.render_reason = "needs-js";
    EXPECT_EQ(initial_render_status(c.mode, c.has_page ? &page : nullptr, fetch), c.expected)
        << c.mode << " page=" << c.has_page << " status=" << c.status.value_or(0);
  }
}

TEST(DerivedColumns, KeysAndDepths) {
  // Keys are trimmed, lower-cased and have runs of whitespace reduced to one space. Blank text
  // gives an empty key, while absent text stays absent, so the two remain distinct.
  EXPECT_EQ(text_key(std::string("  Hello   World  ")), "hello world");
  EXPECT_EQ(text_key(std::string(" \t ")), "");
  EXPECT_EQ(text_key(std::nullopt), std::nullopt);
  // Full Unicode lower-casing: a final capital sigma becomes the final small sigma.
  EXPECT_EQ(text_key(std::string("\xce\x9f\xce\x94\xce\x9f\xce\xa3")), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  // Depth counts the non-empty path segments: a trailing slash or a doubled one adds nothing, so
  // /a/b/ and /a//b are both 2, and a file name counts as a segment.
  for (const auto& [path, depth] : std::vector<std::pair<std::string, std::int64_t>>{
           {"/", 0}, {"/a", 1}, {"/a/b/", 2}, {"/a//b", 2}, {"/a/b/c.html", 3}}) {
    EXPECT_EQ(url_depth(base::Url::parse("https://site.localhost" + path, nullptr).value()), depth) << path;
  }
}

TEST(UrlFetchedLogLine, MarksPresentAndAbsentValues) {
  CrawlRunContext context;
  context.project_id = "p";
  context.scan_id = "s";
  FetchResult fetch = fetch_of("https://site.localhost/");
  fetch.status_code = 200;
  // The quotes inside the value are there to show that they are escaped in the log line.
  fetch.content_type = "text/html; charset=\"utf-8\"";
  fetch.response_time_ms = 12;
  EXPECT_EQ(url_fetched_log_line(context, fetch),
            "url fetched project_id=p scan_id=s url=https://site.localhost/ status=Some(200) "
            "content_type=Some(\"text/html; charset=\\\"utf-8\\\"\") error=None response_time_ms=Some(12)");
}

TEST(BuildUrlRecord, WithoutAPageKeepsTheFetchAndDefaults) {
  CrawlRunContext context;
  context.scan_id = "s";
  context.render_mode = "rendered_dom";
  FetchResult fetch = fetch_of("https://site.localhost/a/b");
  // The crawl depth is unrelated to the path's: this entry is 3 deep in the crawl, while /a/b
  // gives a url_depth of 2.
  fetch.entry.depth = 3;
  fetch.entry.sitemap_source = "https://site.localhost/sitemap.xml";
  fetch.error = "error sending request for url (https://site.localhost/a/b)";
  // The record keeps the header as text, even when it is no number; parse_content_length is what
  // turns such text into a number or nothing.
  fetch.headers.content_length = "not a number";
  fetch.response_time_ms = 7;
  const storage::UrlRecord record = build_url_record(context, fetch, nullptr);
  EXPECT_EQ(record.url, "https://site.localhost/a/b");
  EXPECT_EQ(record.normalized_url, record.url);
  EXPECT_EQ(record.status_code, std::nullopt);
  EXPECT_EQ(record.content_length, "not a number");
  EXPECT_EQ(record.title, std::nullopt);
  EXPECT_EQ(record.title_key, std::nullopt);
  EXPECT_EQ(record.depth, 3);
  EXPECT_EQ(record.url_depth, 2);
  EXPECT_TRUE(record.found_in_sitemap);
  // No skip reason was given, so the missing page counts as having nothing to read and is
  // indexable, despite the fetch error.
  EXPECT_EQ(record.indexability_status, "indexable");
  EXPECT_TRUE(record.indexable);
  EXPECT_FALSE(record.canonical_is_missing);
  EXPECT_EQ(record.render_status, "not_renderable");
  EXPECT_EQ(record.redirect_final_url, std::nullopt);
  EXPECT_EQ(record.error, fetch.error);

  // A redirected fetch keeps where its chain ended.
  fetch.redirect_hops.push_back(RedirectHop{"https://site.localhost/a/b"});
  // The end of the chain is recorded once there is a hop; without one, above, the column stayed
  // null.
  fetch.final_url = "https://site.localhost/c";
  EXPECT_EQ(build_url_record(context, fetch, nullptr).redirect_final_url, "https://site.localhost/c");
  EXPECT_EQ(build_url_record(context, fetch, nullptr).redirect_chain_length, 1);
}

TEST(BuildUrlRecord, UnreadPageIsStoredUnknownWithItsReason) {
  CrawlRunContext context;
  context.scan_id = "s";
  FetchResult fetch = fetch_of("https://site.localhost/a");
  fetch.status_code = 200;
  fetch.content_type = "text/html";
  // The reason is what marks the page as unread: the same call without it would report
  // "indexable".
  const storage::UrlRecord record = build_url_record(context, fetch, nullptr, "parse_failed");
  EXPECT_EQ(record.parse_skip_reason, "parse_failed");
  EXPECT_EQ(record.indexability_status, storage::kIndexabilityUnknown);
  EXPECT_FALSE(record.indexable);
  EXPECT_EQ(record.status_code, 200);

  fetch.headers.x_robots_tag = "noindex";
  const storage::UrlRecord noindex = build_url_record(context, fetch, nullptr, "parse_time_limit");
  EXPECT_EQ(noindex.indexability_status, "noindex");
  EXPECT_TRUE(noindex.robots_noindex);
  EXPECT_FALSE(noindex.indexable);

  // A parsed page never carries a skip reason, so it is judged on what it holds.
  fetch.headers.x_robots_tag.reset();
  // The header had to be cleared first, since its noindex would outrank the self canonical set
  // here.
  parser::ParsedPage page;
  page.canonical = fetch.url;
  const storage::UrlRecord read = build_url_record(context, fetch, &page, "parse_failed");
  EXPECT_EQ(read.parse_skip_reason, std::nullopt);
  EXPECT_EQ(read.indexability_status, "indexable");
  EXPECT_TRUE(read.indexable);
}

// The whole text must be an optional sign and digits that fit a signed 64-bit integer. The
// smallest value, -9223372036854775808, is accepted; 9223372036854775808 is one above the largest
// and gives nothing, as do a trailing space and a lone sign.
TEST(ContentLength, SignedDecimalOnly) {
  EXPECT_EQ(parse_content_length(std::string_view("1234")), 1234);
  EXPECT_EQ(parse_content_length(std::string_view("+5")), 5);
  EXPECT_EQ(parse_content_length(std::string_view("-5")), -5);
  EXPECT_EQ(parse_content_length(std::string_view("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(parse_content_length(std::string_view("9223372036854775808")), std::nullopt);
  EXPECT_EQ(parse_content_length(std::string_view("12 ")), std::nullopt);
  EXPECT_EQ(parse_content_length(std::string_view("+")), std::nullopt);
  EXPECT_EQ(parse_content_length(std::nullopt), std::nullopt);
}

TEST(RunLimits, UrlLimitBatchCapAndStartChecks) {
  // The limit is at least 1, even for zero or negative settings. A second argument of 0 means no
  // further cap; otherwise the smaller one wins, so 500 with 100 gives 100 and 500 with 900 stays
  // 500.
  EXPECT_EQ(crawl_url_limit(0, 0), 1);
  EXPECT_EQ(crawl_url_limit(-3, 0), 1);
  EXPECT_EQ(crawl_url_limit(500, 100), 100);
  EXPECT_EQ(crawl_url_limit(500, 900), 500);
  EXPECT_EQ(crawl_url_limit(500, 0), 500);
  // The batch cap is held between 1 and 20.
  EXPECT_EQ(crawl_batch_cap(0), 1);
  EXPECT_EQ(crawl_batch_cap(7), 7);
  EXPECT_EQ(crawl_batch_cap(50), 20);
  EXPECT_EQ(require_start_url_host(std::nullopt).error(), "Start URL must have a host");
  EXPECT_EQ(require_crawlable_start_url(std::nullopt).error(), "Start URL is not crawlable");
}

TEST(DataLayers, NamesInTheirFixedOrder) {
  EXPECT_EQ(
      format_data_layers(parser::DataLayers::all()),
      "seo,technical,links,content,resources,structured_data,images,accessibility,security,international,"
      "social");
  // A default-constructed value has no layers on, so the two set below are the only ones named.
  parser::DataLayers some;
  some.links = true;
  some.social = true;
  EXPECT_EQ(format_data_layers(some), "links,social");
  EXPECT_EQ(format_data_layers(parser::DataLayers::none()), "");
}

}  // namespace
}  // namespace veldcrawl::crawler
