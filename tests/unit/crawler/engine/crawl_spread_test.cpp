// How a crawl spreads through the fixture site: link depths, redirect chain rows and targets,
// skipped links by reason, sitemaps read once per scan (gzipped ones too, unreadable ones counted), the canonical policies, the page's child
// rows kept whole per fetch, the robots.txt preflight's redirects and the live checkpoint's link
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine_test_support.hpp"

namespace veldcrawl::crawler {
namespace {

using fixtures::Page;
using testing::expect_ok;
using namespace std::chrono_literals;

// A page whose head holds `head` and whose body links to `links` in order (raw anchor markup
// when a link starts with "<").
std::string page(const std::string& title, const std::vector<std::string>& links,
                 const std::string& head = {}) {
  // Nothing is escaped, so titles, heads and links reach the crawler byte for byte. That lets a
  // test pass raw markup or a broken URL, but a stray quote in a link would end its href early.
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><title>" + title + "</title>" + head + "</head><body>";
  // A plain link serves as both href and anchor text. An entry starting with "<" goes in
  // untouched, which is how tests add a rel attribute or a run of img tags without a second
  // parameter.
  for (const auto& link : links)
    html += link.starts_with("<") ? link : "<a href=\"" + link + "\">" + link + "</a>";
  return html + "</body></html>";
}

// One row of crawl_diagnostics. The samples stay the stored JSON array text, so comparisons are
// exact strings: the order of the URLs counts, and there is no space after a comma.
struct Diagnostic {
  std::int64_t count = 0;
  std::string samples;
};

// Serves small sites from the fixture server, runs scans against them and reads the outcome back
// from the database. The helpers filter by the context's scan id because several tests run more
// than one scan in the same database.
class CrawlSpreadTest : public testing::SiteCrawlTest {
 protected:
  // Keyed by reason. A reason that skipped nothing has no entry, so at() throws for it. Tests that
  // expect absence, or want a readable failure, ask contains() first.
  std::map<std::string, Diagnostic> diagnostics(const CrawlRunContext& context) {
    std::map<std::string, Diagnostic> out;
    for (const auto& row : expect_ok(
             pool().fetch_all("SELECT reason, count, sample_urls FROM crawl_diagnostics WHERE scan_id = ?",
                              {context.scan_id}))) {
      out[expect_ok(row.text("reason"))] = {expect_ok(row.i64("count")), expect_ok(row.text("sample_urls"))};
    }
    return out;
  }
  // normalized URL -> depth of the scan's page rows.
  std::map<std::string, std::int64_t> page_depths(const CrawlRunContext& context) {
    std::map<std::string, std::int64_t> out;
    for (const auto& row : expect_ok(pool().fetch_all(
             "SELECT normalized_url, depth FROM urls WHERE scan_id = ?", {context.scan_id}))) {
      out[expect_ok(row.text("normalized_url"))] = expect_ok(row.i64("depth"));
    }
    return out;
  }
  // The table name is joined into the SQL because a placeholder can't stand for an identifier. If
  // the page has no urls row in this scan, the subselect yields NULL, the comparison matches
  // nothing and the result is 0. A 0 therefore doesn't prove that the page exists without rows.
  std::int64_t rows_of(const std::string& table, const CrawlRunContext& context,
                       const std::string& page_url) {
    return scalar("SELECT COUNT(*) AS v FROM " + table +
                      " WHERE source_url_id = (SELECT id FROM urls WHERE normalized_url = '" + page_url +
                      "' AND scan_id = ?)",
                  context.scan_id);
  }
  // Puts one page back in the queue of a finished scan and runs the scan again.
  void refetch(const CrawlRunContext& context, const std::string& page_url) {
    // The update succeeds even when no frontier row matches. The URL must be the normalized one
    // and already known to the scan, or nothing is fetched again.
    expect_ok(
        pool().execute("UPDATE crawl_frontier SET state = 'queued' WHERE scan_id = ? AND normalized_url = ?",
                       {context.scan_id, page_url}));
    // The earlier run left the scan in a final status, so it is set back to running before the
    // same context is run again. The scan id stays the same, which lets tests compare the rows
    // before and after.
    expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
    expect_ok(run(context));
  }
};

// Walks a small link graph with a depth limit of 4. The whole depth map is compared, so an extra
// page fails the test just as a missing one does.
TEST_F(CrawlSpreadTest, EveryReachablePageHasOneRowAtItsLinkDepth) {
  server_.route("site.localhost", "/", Page::html(page("Home", {"/a", "/b", "/a"})));
  server_.route("site.localhost", "/a", Page::html(page("A", {"/", "/c", "/b"})));
  server_.route("site.localhost", "/b", Page::html(page("B", {"/c"})));
  // "d" has no leading slash: from /c it resolves to /d, which puts relative links on the path to
  // depth 3.
  server_.route("site.localhost", "/c", Page::html(page("C", {"d"})));
  server_.route("site.localhost", "/d", Page::html(page("D", {"/e"})));
  server_.route("site.localhost", "/e", Page::html(page("E", {"/beyond"})));
  // Nothing links to /island, so it must stay out of the expected map although the server would
  // answer for it.
  server_.route("site.localhost", "/island", Page::html(page("Island", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  // /e sits at depth 4 and is still crawled. Its link /beyond would be depth 5, so it is refused
  // and ends up as the depth_limit sample.
  settings.crawl_depth = 4;
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  const std::map<std::string, std::int64_t> expected = {{url("/"), 0},  {url("/a"), 1}, {url("/b"), 1},
                                                        {url("/c"), 2}, {url("/d"), 3}, {url("/e"), 4}};
  EXPECT_EQ(page_depths(context), expected);
  // url("") is the bare origin, so cutting its length off a full URL leaves the path the server
  // logs. Each page must have been requested exactly once, however many links point to it.
  for (const auto& [target, depth] : expected)
    EXPECT_EQ(server_.count("site.localhost", target.substr(url("").size())), 1u) << target;
  const auto skipped = diagnostics(context);
  EXPECT_EQ(skipped.at("depth_limit").count, 1);
  EXPECT_EQ(skipped.at("depth_limit").samples, "[\"" + url("/beyond") + "\"]");
  // "/a" twice on the home page, "/" and "/b" from "/a", "/c" from "/b".
  EXPECT_EQ(skipped.at("duplicate").count, 4);
  // Six are the pages in the expected map. The refused /beyond and the unlinked /island don't
  // count.
  EXPECT_EQ(scalar("SELECT total_discovered AS v FROM scans WHERE id = ?", context.scan_id), 6);
}

// Covers a chain of three redirects, a loop and a redirect into a folder, then changes the answer
// of /r1 twice to see what a new fetch does to the stored chain.
TEST_F(CrawlSpreadTest, RedirectChainRowsTheTargetAndTheFinalUrlAsTheParseBase) {
  server_.route("site.localhost", "/", Page::html(page("Home", {"/r1", "/loop1", "/moved"})));
  server_.route("site.localhost", "/r1", Page::redirect(301, "/r2"));
  server_.route("site.localhost", "/r2", Page::redirect(302, "/r3"));
  server_.route("site.localhost", "/r3", Page::redirect(307, "/final"));
  server_.route("site.localhost", "/final", Page::html(page("Final", {})));
  server_.route("site.localhost", "/loop1", Page::redirect(301, "/loop2"));
  server_.route("site.localhost", "/loop2", Page::redirect(301, "/loop1"));
  // A relative link of the page a redirect lands on resolves against where it landed.
  server_.route("site.localhost", "/moved", Page::redirect(301, "/new/"));
  server_.route("site.localhost", "/new/", Page::html(page("New", {"child"})));
  server_.route("site.localhost", "/new/child", Page::html(page("Child", {})));
  const CrawlRunContext context = scan(testing::crawl_settings());
  expect_ok(run(context));

  const auto chain = expect_ok(pool().fetch_all(
      "SELECT * FROM redirect_chains WHERE scan_id = ? AND source_url = ? ORDER BY hop_index",
      {context.scan_id, url("/r1")}));
  // Four URLs are involved but only three rows are stored: one for each redirect answer, none for
  // the page at the end. ASSERT stops here on another size, because the loop below indexes hops
  // and statuses by row.
  ASSERT_EQ(chain.size(), 3u);
  const std::vector<std::string> hops = {"/r1", "/r2", "/r3"};
  const std::vector<std::int64_t> statuses = {301, 302, 307};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(expect_ok(chain[i].i64("hop_index")), static_cast<std::int64_t>(i));
    EXPECT_EQ(expect_ok(chain[i].text("hop_url")), url(hops[i]));
    EXPECT_EQ(expect_ok(chain[i].opt_i64("status_code")), statuses[i]);
    EXPECT_EQ(expect_ok(chain[i].i64("is_loop")), 0);
    // The rows of a chain share one timestamp and belong to the URL that was first requested. The
    // urls row of /r1 owns the hops at /r2 and /r3 too.
    EXPECT_EQ(expect_ok(chain[i].text("created_at")), expect_ok(chain[0].text("created_at")));
    EXPECT_EQ(expect_ok(chain[i].text("source_url_id")), expect_ok(url_row(context, url("/r1")).text("id")));
  }
  EXPECT_EQ(expect_ok(chain[2].opt_text("normalized_location")), url("/final"));
  // /r1 is at depth 1 and the target of its chain is queued one deeper, whatever the number of
  // hops: three redirects still give 2, not 4.
  EXPECT_EQ(page_depths(context).at(url("/final")), 2);

  const auto loop =
      expect_ok(pool().fetch_all("SELECT is_loop FROM redirect_chains WHERE scan_id = ? AND source_url = ?",
                                 {context.scan_id, url("/loop1")}));
  // The chain stops when /loop2 points back to /loop1, so two rows exist, and both carry the loop
  // flag, not just the one that closes it.
  ASSERT_EQ(loop.size(), 2u);
  for (const auto& hop : loop) EXPECT_EQ(expect_ok(hop.i64("is_loop")), 1);

  // /moved, at depth 1, is parsed as the page it lands on and offers the child at depth 2. /new/
  // is itself crawled at depth 2, so its own offer would have been 3.
  EXPECT_EQ(page_depths(context).at(url("/new/child")), 2);
  // Resolved against the requested URL /moved, "child" would have become /child. No request for it
  // shows that the final URL was the base.
  EXPECT_EQ(server_.count("site.localhost", "/child"), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ? AND normalized_target_url = '" +
                       url("/new/child") + "'",
                   context.scan_id),
            2);  // from /moved and from /new/, both parsed at /new/

  // A fetch with another chain replaces the rows; one without a redirect keeps them.
  server_.route("site.localhost", "/r1", Page::redirect(301, "/final"));
  // The new chain has a single hop, so the count falls from 3 to 1. Had the old rows been kept
  // beside the new one, it would be 4.
  refetch(context, url("/r1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM redirect_chains WHERE scan_id = ? AND source_url = '" +
                       url("/r1") + "'",
                   context.scan_id),
            1);
  server_.route("site.localhost", "/r1", Page::html(page("Now a page", {})));
  refetch(context, url("/r1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM redirect_chains WHERE scan_id = ? AND source_url = '" +
                       url("/r1") + "'",
                   context.scan_id),
            1);
}

// A redirect that leaves the crawl's scope ends on another site's page: the row keeps what that
// answer said (status, title, headers), but its links are none of the site's. They are neither
// stored as the row's links, so no page of the site gains an inlink from it, nor offered to the
// frontier, even those that point back into the site. A chain that leaves and comes back lands on
// a page of the site, whose links are the site's.
TEST_F(CrawlSpreadTest, APageReachedByARedirectOutOfScopeOffersAndStoresNoLinks) {
  server_.route("site.localhost", "/", Page::html(page("Home", {"/go", "/about", "/bounce"})));
  server_.route("site.localhost", "/about", Page::html(page("About", {"/"})));
  server_.route("site.localhost", "/go", Page::redirect(301, server_.url("other.localhost", "/partner")));
  // The foreign page links to one site URL found nowhere else, one the home page links to as well,
  // and one of its own. Its canonical points into the site too, so each way of leaking a URL has
  // its own witness.
  server_.route("other.localhost", "/partner",
                Page::html(page("Partner", {url("/hidden"), url("/about"), "/their-own"},
                                "<link rel=\"canonical\" href=\"" + url("/hidden-canonical") + "\">")));
  server_.route("site.localhost", "/hidden", Page::html(page("Hidden", {})));
  server_.route("site.localhost", "/hidden-canonical", Page::html(page("Hidden canonical", {})));
  server_.route("site.localhost", "/bounce", Page::redirect(302, server_.url("other.localhost", "/hop")));
  server_.route("other.localhost", "/hop", Page::redirect(302, url("/landing")));
  server_.route("site.localhost", "/landing", Page::html(page("Landing", {"/from-landing"})));
  server_.route("site.localhost", "/from-landing", Page::html(page("From landing", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  // Even the policy that offers canonical targets offers none of the foreign page's.
  settings.canonicalized_url_policy = "enqueueCanonical";
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  const auto depths = page_depths(context);
  // Both URLs are known only from the foreign page, so any trace shows a leak. The three checks
  // cover the page row, the request and the queue, as a URL could be queued without being fetched.
  for (const auto* target : {"/hidden", "/hidden-canonical"}) {
    EXPECT_FALSE(depths.contains(url(target))) << target;
    EXPECT_EQ(server_.count("site.localhost", target), 0u) << target;
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND normalized_url = '" +
                         url(target) + "'",
                     context.scan_id),
              0)
        << target;
  }
  // The one request is the end of the redirect from /go. A second would mean that the foreign page
  // had also been crawled in its own right.
  EXPECT_EQ(server_.count("other.localhost", "/partner"), 1u);
  EXPECT_EQ(server_.count("other.localhost", "/their-own"), 0u);

  // The redirected row holds the answer it ended on, without its links.
  const storage::Row go = url_row(context, url("/go"));
  EXPECT_EQ(expect_ok(go.opt_i64("status_code")), 200);
  EXPECT_EQ(expect_ok(go.opt_text("title")), "Partner");
  // The canonical is recorded as part of the answer even though the target was not offered, as the
  // checks above show.
  EXPECT_EQ(expect_ok(go.opt_text("canonical")), url("/hidden-canonical"));
  EXPECT_EQ(expect_ok(go.opt_text("redirect_final_url")), server_.url("other.localhost", "/partner"));
  EXPECT_EQ(expect_ok(go.text("indexability_status")), "redirected");
  EXPECT_EQ(rows_of("links", context, url("/go")), 0);
  EXPECT_EQ(expect_ok(go.i64("outlinks_count")), 0);
  EXPECT_EQ(expect_ok(go.i64("internal_outlinks_count")), 0);
  // The redirect target itself is refused as another host's page.
  EXPECT_EQ(diagnostics(context).at("external_host").samples,
            "[\"" + server_.url("other.localhost", "/partner") + "\"]");

  // /about keeps the home page's link alone.
  EXPECT_EQ(expect_ok(url_row(context, url("/about")).i64("inlinks_count")), 1);
  // Home contributes the only stored link. If the foreign page's link to /about had been stored
  // under /go, this would be 2.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ? AND normalized_target_url = '" +
                       url("/about") + "'",
                   context.scan_id),
            1);

  // Back in scope, the landing page's links are the site's.
  EXPECT_EQ(depths.at(url("/landing")), 2);
  EXPECT_EQ(depths.at(url("/from-landing")), 2);
  EXPECT_EQ(rows_of("links", context, url("/bounce")), 1);
}

// A page of the site that starts to redirect out of scope loses the links its earlier fetch stored.
TEST_F(CrawlSpreadTest, APageThatNowRedirectsOutOfScopeLosesItsEarlierLinks) {
  server_.route("site.localhost", "/", Page::html(page("Home", {"/moving"})));
  server_.route("site.localhost", "/moving", Page::html(page("Moving", {"/", "/a", "/b"})));
  server_.route("site.localhost", "/a", Page::html(page("A", {})));
  server_.route("site.localhost", "/b", Page::html(page("B", {})));
  server_.route("other.localhost", "/new-home", Page::html(page("New home", {url("/"), url("/a")})));
  const CrawlRunContext context = scan(testing::crawl_settings());
  expect_ok(run(context));
  // Checked first so that the 0 after the second fetch can only mean that the rows were removed,
  // not that they were never stored.
  ASSERT_EQ(rows_of("links", context, url("/moving")), 3);

  server_.route("site.localhost", "/moving", Page::redirect(301, server_.url("other.localhost", "/new-home")));
  refetch(context, url("/moving"));
  EXPECT_EQ(expect_ok(url_row(context, url("/moving")).opt_text("title")), "New home");
  EXPECT_EQ(rows_of("links", context, url("/moving")), 0);
  // Only /moving linked to /a. The new target links to it as well, but that link isn't stored. /a
  // itself wasn't queued again, so its inlink count must follow the link rows and not wait for its
  // own fetch.
  EXPECT_EQ(expect_ok(url_row(context, url("/a")).i64("inlinks_count")), 0);
}

TEST_F(CrawlSpreadTest, SkippedLinksAreCountedUnderTheirReasons) {
  // /private/open matches both rules. The longer Allow pattern wins although the Disallow comes
  // first, so that page is crawled while /private/secret is not.
  server_.route("site.localhost", "/robots.txt",
                Page::text("User-agent: *\nDisallow: /private/\nAllow: /private/open\n", "text/plain"));
  // Nine links, chosen so that each skip reason is met once. The IPv6 address lacks its closing
  // bracket, which makes that URL invalid.
  server_.route(
      "site.localhost", "/",
      Page::html(page("Home", {"mailto:team@site.localhost", "http://[::1/x", "#top", "javascript:x",
                               "/files/report.pdf", "<a href=\"/nofollowed\" rel=\"nofollow\">nf</a>",
                               "/private/secret", "/private/open", "http://elsewhere.localhost/"})));
  for (const auto* target : {"/nofollowed", "/private/open", "/private/secret"})
    server_.route("site.localhost", target, Page::html(page("P", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.respect_robots_txt = true;
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  struct Case {
    std::string reason;
    std::int64_t count;
    std::string samples;
  };
  const std::vector<Case> cases = {
      {"non_http_scheme", 1, "[\"mailto:team@site.localhost\"]"},
      {"invalid_url", 1, "[\"http://[::1/x\"]"},
      {"asset_url_skipped", 1, "[\"" + url("/files/report.pdf") + "\"]"},
      {"robots_disallowed", 1, "[\"" + url("/private/secret") + "\"]"},
      {"external_host", 1, "[\"http://elsewhere.localhost/\"]"},
  };
  const auto skipped = diagnostics(context);
  for (const auto& c : cases) {
    ASSERT_TRUE(skipped.contains(c.reason)) << c.reason;
    EXPECT_EQ(skipped.at(c.reason).count, c.count) << c.reason;
    EXPECT_EQ(skipped.at(c.reason).samples, c.samples) << c.reason;
  }
  // With the sizes equal, no further reason may appear. In particular the nofollow link, the
  // fragment and the javascript link leave no diagnostic.
  EXPECT_EQ(skipped.size(), cases.size());

  // "#top" and "javascript:x" are no links at all; the PDF link is a link row, never crawled as a
  // page (the resource audit may still probe it as a file).
  EXPECT_EQ(rows_of("links", context, url("/")), 7);
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ? AND target_url LIKE '%report.pdf'",
                   context.scan_id),
            1);
  EXPECT_EQ(server_.count("site.localhost", "/private/secret"), 0u);
  const auto depths = page_depths(context);
  EXPECT_FALSE(depths.contains(url("/files/report.pdf")));
  // Under these settings rel="nofollow" doesn't stop the crawl from following a link.
  EXPECT_TRUE(depths.contains(url("/nofollowed")));
  EXPECT_TRUE(depths.contains(url("/private/open")));
}

TEST_F(CrawlSpreadTest, SitemapsAreReadOncePerScanInTheirOrder) {
  const std::string sitemap_a = url("/maps/a.xml");
  const std::string sitemap_b = url("/maps/b.xml");
  server_.route(
      "site.localhost", "/robots.txt",
      Page::text("User-agent: *\nDisallow:\nSitemap: " + sitemap_a + "\nSitemap: " + sitemap_b + "\n",
                 "text/plain"));
  // The root name alone makes the difference between a list of pages and an index of further
  // sitemaps; the entries are wrapped the same way in both.
  const auto urlset = [](const std::vector<std::string>& locs, const std::string& root = "urlset") {
    std::string xml =
        "<?xml version=\"1.0\"?><" + root + " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const auto& loc : locs) xml += "<url><loc>" + loc + "</loc></url>";
    return xml + "</" + root + ">";
  };
  server_.route(
      "site.localhost", "/maps/a.xml",
      Page::text(urlset({url("/listed"), url("/files/price-list.pdf"), url("/")}), "application/xml"));
  // The index names a.xml again, which robots.txt has already listed. That entry must not lead to
  // a second read.
  server_.route(
      "site.localhost", "/maps/b.xml",
      Page::text(urlset({url("/maps/nested.xml"), url("/maps/a.xml")}, "sitemapindex"), "application/xml"));
  server_.route("site.localhost", "/maps/nested.xml", Page::text(urlset({url("/deep")}), "application/xml"));
  server_.route("site.localhost", "/", Page::html(page("Home", {})));
  server_.route("site.localhost", "/listed", Page::html(page("Listed", {})));
  server_.route("site.localhost", "/deep", Page::html(page("Deep", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.use_sitemap = true;
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  std::vector<std::string> documents;
  for (const auto& request : server_.requests()) {
    if (request.target.ends_with(".xml")) documents.push_back(request.target);
  }
  // An exact list checks order and repetition at once: the robots.txt entries first, in their
  // order, then the sitemap found through the index, and a.xml only once.
  EXPECT_EQ(documents, (std::vector<std::string>{"/maps/a.xml", "/maps/b.xml", "/maps/nested.xml"}));
  // The origin's default sitemap isn't tried when robots.txt names sitemaps.
  EXPECT_EQ(server_.count("site.localhost", "/sitemap.xml"), 0u);
  const auto listed = url_row(context, url("/listed"));
  EXPECT_EQ(expect_ok(listed.i64("found_in_sitemap")), 1);
  // No page links to /listed, so its depth comes from the sitemap alone: such a URL enters at 1.
  EXPECT_EQ(expect_ok(listed.i64("depth")), 1);
  EXPECT_EQ(expect_ok(listed.opt_text("sitemap_source")), sitemap_a);
  // The source is the document that holds the entry, not the index that led to it.
  EXPECT_EQ(expect_ok(url_row(context, url("/deep")).opt_text("sitemap_source")), url("/maps/nested.xml"));
  // The start URL, queued before the sitemaps were read, is listed in the first one.
  const auto home = url_row(context, url("/"));
  EXPECT_EQ(expect_ok(home.i64("found_in_sitemap")), 1);
  EXPECT_EQ(expect_ok(home.opt_text("sitemap_source")), sitemap_a);
  EXPECT_EQ(expect_ok(home.i64("depth")), 0);
  // The PDF listed in a.xml goes to the resource inventory and not to the page queue. It is
  // counted once under sitemap_resource below.
  auto file = expect_ok(pool().fetch_one(
      "SELECT discovery_source, resource_type FROM resource_inventory WHERE scan_id = ?", {context.scan_id}));
  EXPECT_EQ(expect_ok(file.text("discovery_source")), "sitemap");
  EXPECT_EQ(expect_ok(file.text("resource_type")), "document");
  const auto skipped = diagnostics(context);
  EXPECT_EQ(skipped.at("sitemap_resource").count, 1);
  EXPECT_EQ(skipped.at("duplicate").count, 1);  // the start URL, already queued
  EXPECT_TRUE(scan_text(context, "sitemap_discovered_at").has_value());

  // The scan run again reads no sitemap.
  server_.clear_log();
  refetch(context, url("/deep"));
  EXPECT_EQ(server_.count("site.localhost", "/maps/a.xml"), 0u);
  EXPECT_EQ(server_.count("site.localhost", "/deep"), 1u);

  // Without Sitemap lines only the origin's /sitemap.xml is read.
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow:\n", "text/plain"));
  server_.route("site.localhost", "/sitemap.xml", Page::text(urlset({url("/deep")}), "application/xml"));
  server_.clear_log();
  // A new scan reads sitemaps afresh: once per scan doesn't mean once per site.
  const CrawlRunContext fallback = scan(settings);
  expect_ok(run(fallback));
  EXPECT_EQ(server_.count("site.localhost", "/sitemap.xml"), 1u);
  EXPECT_EQ(server_.count("site.localhost", "/maps/a.xml"), 0u);
  EXPECT_EQ(expect_ok(url_row(fallback, url("/deep")).opt_text("sitemap_source")), url("/sitemap.xml"));
}

TEST_F(CrawlSpreadTest, AGzippedSitemapIsReadAndOneThatCannotBeIsCounted) {
  const auto urlset = [this](const std::string& path) {
    return "<?xml version=\"1.0\"?><urlset><url><loc>" + url(path) + "</loc></url></urlset>";
  };
  Page packed = Page::text(fixtures::gzip_bytes(urlset("/packed")), "application/x-gzip");
  // Sixteen bytes keep the fixed ten-byte gzip header and a few bytes of the compressed data. The
  // file is recognised as gzip, but its stream ends too early and no entry can be read.
  Page broken = Page::text(fixtures::gzip_bytes(urlset("/never")).substr(0, 16), "application/x-gzip");
  Page failing = Page::text("busy", "text/plain");
  failing.status = 500;
  server_.route("site.localhost", "/maps/posts.xml.gz", packed);
  server_.route("site.localhost", "/maps/broken.xml.gz", broken);
  server_.route("site.localhost", "/maps/failing.xml", failing);
  // The p and br tags are never closed, so the document isn't well-formed XML and is reported as
  // malformed, not as a sitemap without entries.
  server_.route("site.localhost", "/maps/html.xml", Page::html("<html><body><p>Not a sitemap<br></body></html>"));
  std::string robots = "User-agent: *\nDisallow:\n";
  // The order matters: the samples are expected in the order of these lines. /maps/missing.xml has
  // no route and is answered with 404.
  for (const auto* map : {"/maps/posts.xml.gz", "/maps/broken.xml.gz", "/maps/failing.xml", "/maps/html.xml",
                          "/maps/missing.xml"})
    robots += "Sitemap: " + url(map) + "\n";
  server_.route("site.localhost", "/robots.txt", Page::text(robots, "text/plain"));
  server_.route("site.localhost", "/", Page::html(page("Home", {})));
  server_.route("site.localhost", "/packed", Page::html(page("Packed", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.use_sitemap = true;
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  EXPECT_EQ(expect_ok(url_row(context, url("/packed")).opt_text("sitemap_source")), url("/maps/posts.xml.gz"));
  const auto skipped = diagnostics(context);
  ASSERT_TRUE(skipped.contains("sitemap_unreadable"));
  // Five sitemaps are named and only posts.xml.gz can be read. The four failures don't stop the
  // scan, and /packed is still found.
  EXPECT_EQ(skipped.at("sitemap_unreadable").count, 4);
  EXPECT_EQ(skipped.at("sitemap_unreadable").samples,
            "[\"" + url("/maps/broken.xml.gz") + "\",\"" + url("/maps/failing.xml") + "\",\"" + url("/maps/html.xml") +
                "\",\"" + url("/maps/missing.xml") + "\"]");
  const std::vector<std::string> lines = {
      "sitemap unreadable reason=corrupt_gzip entries=0 url=" + url("/maps/broken.xml.gz"),
      "sitemap unreadable reason=http_status status=500 url=" + url("/maps/failing.xml"),
      "sitemap unreadable reason=malformed_xml entries=0 url=" + url("/maps/html.xml"),
      "sitemap unreadable reason=http_status status=404 url=" + url("/maps/missing.xml")};
  // Each expected text is searched for inside the logged lines, so whatever else a line carries
  // around it doesn't matter.
  const auto logged = log_lines();
  for (const auto& line : lines)
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }))
        << line;

  // The origin's /sitemap.xml tried in place of Sitemap lines: a 4xx is no sitemap, a 5xx is one
  // that failed.
  server_.route("site.localhost", "/robots.txt", Page::text("User-agent: *\nDisallow:\n", "text/plain"));
  // /sitemap.xml has no route yet, so this scan gets a 404 for it and must not count it. The same
  // 404 was counted above, where robots.txt had named the file.
  const CrawlRunContext absent = scan(settings);
  expect_ok(run(absent));
  EXPECT_FALSE(diagnostics(absent).contains("sitemap_unreadable"));
  server_.route("site.localhost", "/sitemap.xml", failing);
  const CrawlRunContext down = scan(settings);
  expect_ok(run(down));
  EXPECT_EQ(diagnostics(down).at("sitemap_unreadable").samples, "[\"" + url("/sitemap.xml") + "\"]");
}

TEST_F(CrawlSpreadTest, CanonicalPolicyDecidesWhatACanonicalizedPageOffers) {
  // The home page names /canon as its canonical but doesn't link to it. /canon can therefore only
  // be reached through the canonical, and /linked only through the link.
  server_.route("site.localhost", "/",
                Page::html(page("Home", {"/linked"}, "<link rel=\"canonical\" href=\"/canon\">")));
  server_.route("site.localhost", "/canon", Page::html(page("Canon", {})));
  server_.route("site.localhost", "/linked", Page::html(page("Linked", {})));
  struct Case {
    std::string policy;
    std::set<std::string> crawled;
    std::int64_t links_skipped;
  };
  // crawlAll follows links and ignores the canonical, enqueueCanonical follows both, and
  // canonicalTargetOnly gives up the page's links for its canonical.
  const std::vector<Case> cases = {
      {"crawlAll", {"/", "/linked"}, 0},
      {"enqueueCanonical", {"/", "/linked", "/canon"}, 0},
      {"canonicalTargetOnly", {"/", "/canon"}, 1},
  };
  for (const auto& c : cases) {
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.canonicalized_url_policy = c.policy;
    const CrawlRunContext context = scan(settings);
    expect_ok(run(context));
    std::set<std::string> crawled;
    for (const auto& [normalized, depth] : page_depths(context)) {
      crawled.insert(normalized.substr(url("").size()));
      // A canonical target is queued one level below the page that names it, just like a link.
      EXPECT_EQ(depth, normalized == url("/") ? 0 : 1) << normalized;
    }
    EXPECT_EQ(crawled, c.crawled) << c.policy;
    const auto skipped = diagnostics(context);
    // A policy that skips nothing leaves no row, which is read as 0 here because at() would throw.
    EXPECT_EQ(
        skipped.contains("canonicalized_links_skipped") ? skipped.at("canonicalized_links_skipped").count : 0,
        c.links_skipped)
        << c.policy;
    if (c.links_skipped > 0) {
      // The sample is the page whose links were skipped, not the link itself.
      EXPECT_EQ(skipped.at("canonicalized_links_skipped").samples, "[\"" + url("/") + "\"]");
      EXPECT_EQ(skipped.size(), 1u) << "no link of the page is counted";
    }
  }
}

TEST_F(CrawlSpreadTest, DropTrackingMergesTrackedVariantsOfALink) {
  // The tracking parameter differs in name and place, yet each variant reduces to /p?id=2. The
  // first is queued and the other two are counted as duplicates.
  server_.route(
      "site.localhost", "/",
      Page::html(page("Home", {"/p?utm_source=mail&id=2", "/p?id=2&utm_medium=ad", "/p?gclid=9&id=2"})));
  server_.route("site.localhost", "/p", Page::html(page("P", {})));
  codecs::CrawlSettingsInput settings = testing::crawl_settings();
  settings.url_parameter_policy = "dropTracking";
  const CrawlRunContext context = scan(settings);
  expect_ok(run(context));

  // The two queue rows are the home page and the merged link.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ?", context.scan_id), 2);
  EXPECT_TRUE(page_depths(context).contains(url("/p?id=2")));
  EXPECT_EQ(diagnostics(context).at("duplicate").count, 2);
  // The request itself goes out without the tracking parameters, not just the stored key.
  EXPECT_EQ(server_.count("site.localhost", "/p?id=2"), 1u);
}

TEST_F(CrawlSpreadTest, APageFetchedAgainKeepsOnlyItsSecondRowsAndLayersOffStayUntouched) {
  // The result starts with "<", so page() takes it as raw markup. The name goes into the file
  // names, which gives each fetch its own images.
  const auto images = [](int count, const std::string& name) {
    std::string html;
    for (int i = 0; i < count; ++i)
      html += "<img src=\"/img/" + name + std::to_string(i) + ".png\" alt=\"x\">";
    return html;
  };
  server_.route("site.localhost", "/",
                Page::html(page("First", {"/a", "/b", "/c", images(3, "one")},
                                "<link rel=\"stylesheet\" href=\"/one.css\">")));
  for (const auto* target : {"/a", "/b", "/c", "/d"})
    server_.route("site.localhost", target, Page::html(page("P", {})));
  const CrawlRunContext context = scan(testing::crawl_settings());
  expect_ok(run(context));
  EXPECT_EQ(rows_of("links", context, url("/")), 3);
  EXPECT_EQ(rows_of("images", context, url("/")), 3);
  // Three images and the stylesheet; the image files count as resources as well.
  EXPECT_EQ(rows_of("resources", context, url("/")), 4);

  server_.route("site.localhost", "/", Page::html(page("Second", {"/d", images(1, "two")})));
  refetch(context, url("/"));
  // The second page has one link and one image and no stylesheet. Rows added to the old ones would
  // give 4, 4 and 5 here.
  EXPECT_EQ(rows_of("links", context, url("/")), 1);
  EXPECT_EQ(rows_of("images", context, url("/")), 1);
  EXPECT_EQ(rows_of("resources", context, url("/")), 1);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ? AND target_url = '/d'", context.scan_id), 1);
  EXPECT_EQ(expect_ok(url_row(context, url("/")).opt_text("title")), "Second");
  EXPECT_EQ(expect_ok(url_row(context, url("/")).i64("image_resource_count")), 1);
  EXPECT_EQ(expect_ok(url_row(context, url("/")).i64("css_resource_count")), 0);  // the stylesheet went
  EXPECT_EQ(expect_ok(url_row(context, url("/")).i64("outlinks_count")), 1);

  // With the links, images and resources layers off, a third fetch leaves those rows alone.
  CrawlRunContext layers_off = context;
  layers_off.data_layers.links = false;
  layers_off.data_layers.images = false;
  layers_off.data_layers.resources = false;
  server_.route("site.localhost", "/", Page::html(page("Third", {"/a", "/b", images(2, "three")})));
  expect_ok(
      pool().execute("UPDATE crawl_frontier SET state = 'queued' WHERE scan_id = ? AND normalized_url = ?",
                     {context.scan_id, url("/")}));
  expect_ok(pool().execute("UPDATE scans SET status = 'running' WHERE id = ?", {context.scan_id}));
  expect_ok(run(layers_off));
  // The new title proves that the third fetch was stored. Without it, the unchanged rows below
  // could just mean that nothing ran.
  EXPECT_EQ(expect_ok(url_row(context, url("/")).opt_text("title")), "Third");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) AS v FROM links WHERE scan_id = ? AND target_url = '/d'", context.scan_id), 1);
  // The third page has two links and two images, so 1 means that the rows of the second fetch were
  // neither replaced nor added to.
  EXPECT_EQ(rows_of("links", context, url("/")), 1);
  EXPECT_EQ(rows_of("images", context, url("/")), 1);
  EXPECT_EQ(rows_of("resources", context, url("/")), 1);
}

TEST_F(CrawlSpreadTest, AnInsertFailingMidPageLeavesNoneOfThatPagesRows) {
  server_.route("site.localhost", "/", Page::html(page("Home", {"/good", "/bad"})));
  server_.route("site.localhost", "/good", Page::html(page("Good", {"/x"}, "")));
  // The image comes after two links, so the insert that fails has rows of the same page before it
  // that must be undone.
  Page bad = Page::html(page("Bad", {"/y", "/z", "<img src=\"/refused.png\" alt=\"\">"}));
  // A batch stores its pages in the order their fetches end: /bad's answer comes seconds after
  // /good's, so /good is stored first on any machine.
  bad.delay = 3s;
  // The timeout is far above the delay, so that /bad is slow but doesn't fail as a timed-out
  // request, which would never reach the image insert.
  app_.request_timeout = 600s;
  server_.route("site.localhost", "/bad", bad);
  const CrawlRunContext context = scan(testing::crawl_settings());
  // The trigger refuses just the one image. It makes the database fail in the middle of a page,
  // without any change to the crawler.
  expect_ok(pool().execute_script(
      "CREATE TRIGGER refuse_image BEFORE INSERT ON images WHEN NEW.src LIKE '%/refused.png' "
      "BEGIN SELECT RAISE(ABORT, 'refused image'); END"));
  run_crawl(app_, pool(), context);

  EXPECT_EQ(scan_text(context, "status"), "failed");
  EXPECT_EQ(scan_text(context, "error"), "error returned from database: refused image");
  const auto depths = page_depths(context);
  EXPECT_TRUE(depths.contains(url("/good")));
  EXPECT_FALSE(depths.contains(url("/bad")));
  // Neither the rows written before the image (DOM items, links) nor its offers are kept.
  for (const std::string table : {"url_dom_items", "links", "images", "resources"}) {
    EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM " + table + " WHERE scan_id = ?", context.scan_id),
              rows_of(table, context, url("/")) + rows_of(table, context, url("/good")))
        << table;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND normalized_url LIKE '%/y'",
                   context.scan_id),
            0);
  // /good was stored before the failure, and its offer and its link stay: the failure undoes one
  // page, not the batch.
  EXPECT_EQ(scalar("SELECT COUNT(*) AS v FROM crawl_frontier WHERE scan_id = ? AND normalized_url LIKE '%/x'",
                   context.scan_id),
            1);
  EXPECT_EQ(rows_of("links", context, url("/good")), 1);
}

TEST_F(CrawlSpreadTest, ALiveCheckpointSeesTheLinkCountsOfTheStoredPages) {
  server_.route(
      "site.localhost", "/",
      Page::html(page("Home", {"/a", "/b", "/slow", "/a", "http://elsewhere.localhost/", "mailto:x@y.z"})));
  server_.route("site.localhost", "/a", Page::html(page("A", {})));
  server_.route("site.localhost", "/b", Page::html(page("B", {})));
  Page slow = Page::html(page("Slow", {}));
  slow.delay = 3s;
  server_.route("site.localhost", "/slow", slow);
  const CrawlRunContext context = scan(testing::crawl_settings());
  // The pause is written when the server receives /slow, which then takes seconds to answer. By
  // that time the home page is stored, and the scan stops before it is complete.
  server_.on_request([&](const fixtures::LoggedRequest& request) {
    if (request.target != "/slow") return;
    expect_ok(pool().execute("UPDATE scans SET status = 'paused', control_action = 'pause' WHERE id = ?",
                             {context.scan_id}));
  });
  expect_ok(run(context));
  // The hook holds references to locals of this test, while the server is a member of the fixture
  // and outlives them.
  server_.on_request({});

  ASSERT_EQ(scan_text(context, "status"), "paused");
  const auto names = recorder_.names();
  // Guards the index below: with fewer than two events, the unsigned subtraction would wrap
  // around.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "crawl:analysis_updated");
  const auto home = url_row(context, url("/"));
  // Six links are stored. Without the external one and the mailto, four are internal, and /a
  // counts twice because it is linked twice.
  EXPECT_EQ(expect_ok(home.i64("internal_outlinks_count")), rows_of("links", context, url("/")) - 2);
  EXPECT_EQ(expect_ok(home.i64("internal_outlinks_count")), 4);
  EXPECT_EQ(expect_ok(home.i64("external_outlinks_count")), 1);
  // The mailto link is in the total but in neither part, so 4 and 1 don't add up to 6.
  EXPECT_EQ(expect_ok(home.i64("outlinks_count")), 6);
}

TEST_F(CrawlSpreadTest, RobotsTxtFollowsUpToFiveRedirectsAcrossHosts) {
  struct Case {
    int redirects;
    bool rules_apply;
  };
  // Five redirects are the last number that is followed. With six the rules are never reached and
  // the site is crawled as if there were none.
  for (const Case c : {Case{0, true}, Case{5, true}, Case{6, false}}) {
    server_.clear_log();
    std::string target = "/robots.txt";
    // For five redirects the path is site, other, site, other, site, other: the rules are served
    // by the other host at /robots-hop5-4. Having the number of redirects in the name keeps the
    // routes of the cases apart.
    for (int i = 0; i < c.redirects; ++i) {
      const std::string next = "/robots-hop" + std::to_string(c.redirects) + "-" + std::to_string(i);
      // Every other hop goes through the other host.
      const std::string host = i % 2 == 0 ? "other.localhost" : "site.localhost";
      // The redirect is placed on the host that the previous step pointed to, which is the
      // opposite of the one it points to now.
      server_.route(i % 2 == 0 ? "site.localhost" : "other.localhost", target,
                    Page::redirect(301, server_.url(host, next)));
      target = next;
      if (i == c.redirects - 1)
        server_.route(host, target, Page::text("User-agent: *\nDisallow: /private\n", "text/plain"));
    }
    // Without redirects the loop doesn't run, so the rules are served at /robots.txt directly.
    if (c.redirects == 0)
      server_.route("site.localhost", "/robots.txt",
                    Page::text("User-agent: *\nDisallow: /private\n", "text/plain"));
    server_.route("site.localhost", "/", Page::html(page("Home", {"/private"})));
    server_.route("site.localhost", "/private", Page::html(page("Private", {})));
    codecs::CrawlSettingsInput settings = testing::crawl_settings();
    settings.respect_robots_txt = true;
    settings.cookie_header = "session=abc";
    const CrawlRunContext context = scan(settings);
    expect_ok(run(context));
    // The home page links to /private, so it is requested once unless the rules were found and
    // applied.
    EXPECT_EQ(server_.count("site.localhost", "/private"), c.rules_apply ? 0u : 1u) << c.redirects;
    for (const auto& request : server_.requests()) {
      // The cookie belongs to the crawled site. A chain that switches hosts must drop it for the
      // other host and send it again when it comes back.
      EXPECT_EQ(request.header("Cookie").has_value(), request.host == "site.localhost") << request.target;
    }
  }
}

}  // namespace
}  // namespace veldcrawl::crawler
