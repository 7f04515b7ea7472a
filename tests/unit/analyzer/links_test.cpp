/*
 * Stores pages with their links and checks the findings of the link rules: targets that fail or
 * redirect, anchors that are empty or generic, nofollow and non-HTTP links, and pages judged by
 * their links as a whole. Targets are resolved by normalized URL, first against stored pages and
 * also against resources the crawl fetched. The rules run once per scan and return all types
 * together, so most tests pick out one type and ignore the rest. A page must be stored before its
 * links, which are attached by its id.
 */
#include "analyzer/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::of_type;
using testing::types_of;

// Raw and normalized target start out equal; a test changes one of them when the difference
// matters. The default anchor is neither empty nor generic, so a link made with the defaults can
// only be flagged for its target.
storage::LinkRow link_to(std::string target, std::string anchor = "Shoes", std::string type = "internal") {
  storage::LinkRow link;
  link.target_url = target;
  link.normalized_target_url = target;
  link.link_type = std::move(type);
  link.anchor_text = std::move(anchor);
  link.placement = "main";
  return link;
}

TEST(LinkTexts, AllowedNonHttpSchemes) {
  EXPECT_TRUE(is_allowed_non_http_scheme("mailto:a@b"));
  // The scheme is trimmed and compared without regard to case.
  EXPECT_TRUE(is_allowed_non_http_scheme("  TEL:+100"));
  EXPECT_FALSE(is_allowed_non_http_scheme("ftp://x"));
  EXPECT_FALSE(is_allowed_non_http_scheme("skype:me"));
  EXPECT_FALSE(is_allowed_non_http_scheme("no colon"));
  // The scheme is what stands before the first colon, which is empty here, so the word after it
  // does not count.
  EXPECT_FALSE(is_allowed_non_http_scheme(":mailto"));
}

TEST(LinkTexts, GenericAnchors) {
  // Trimming and lower-casing go beyond ASCII, as the Cyrillic capitals need.
  for (const char* generic :
       {"  Click Here  ", "ЗДЕСЬ", "Подробнее", "here", "MORE", "read more", "learn more", "тут"}) {
    EXPECT_TRUE(is_non_descriptive_anchor(generic)) << generic;
  }
  // The whole text has to match: one exclamation mark, a further word or a missing space makes it
  // specific. An empty anchor is not generic either, because the check for textless links deals
  // with it.
  for (const char* specific : {"click here!", "more info", "clickhere", "", "here here"}) {
    EXPECT_FALSE(is_non_descriptive_anchor(specific)) << specific;
  }
}

class LinkRules : public testing::AnalyzerDatabase {
 protected:
  // Returns the findings of every link rule at once, in the order the rules raise them.
  Findings links() { return expect_ok(run_link_rules(db(), "s1")); }
};

TEST_F(LinkRules, BrokenAndRedirectingTargetsOncePerPageAndTarget) {
  const std::string a = add_page(testing::html_page("https://site/a"));
  storage::UrlRecord gone = testing::html_page("https://site/gone");
  gone.status_code = 404;
  add_page(gone);
  storage::UrlRecord moved = testing::html_page("https://site/moved");
  // The redirect status outweighs the error: this target is reported as a redirect, not as broken.
  moved.status_code = 302;
  moved.error = "  too many hops ";
  add_page(moved);
  storage::UrlRecord failed = testing::html_page("https://site/failed");
  failed.status_code.reset();
  failed.error = " connection reset ";
  add_page(failed);
  storage::UrlRecord odd = testing::html_page("https://site/odd");
  // The page keeps its 200, so the error alone makes links to it broken.
  odd.error = "body truncated";
  add_page(odd);
  // Three links to the same target give one finding. A target the crawl did not store raises
  // nothing, as nothing is known of it, and the external link is not judged.
  add_links(a,
            {link_to("https://site/gone"), link_to("https://site/gone"), link_to("https://site/gone"),
             link_to("https://site/moved"), link_to("https://site/failed"), link_to("https://site/odd"),
             link_to("https://site/never-stored"), link_to("https://elsewhere/gone", "Shoes", "external")});

  // Kept in a variable because of_type returns pointers to the findings, which have to outlive
  // their use below.
  const Findings findings = links();
  const auto broken = of_type(findings, "broken_internal_link");
  // The findings come by target URL (failed, gone, odd), not in the order of the links on the
  // page.
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[0]->description,
            "This page links to an internal URL that returns an error. Source: https://site/a Target: "
            "https://site/failed (error: connection reset)");
  EXPECT_EQ(broken[1]->description,
            "This page links to an internal URL that returns an error. Source: https://site/a Target: "
            "https://site/gone (status: 404)");
  EXPECT_EQ(broken[1]->evidence_json,
            R"({"sourceUrl":"https://site/a","targetStatus":"status: 404","targetUrl":"https://site/gone"})");
  EXPECT_EQ(broken[1]->url_id, a);
  EXPECT_NE(broken[2]->description.find("https://site/odd (error: body truncated)"), std::string::npos);
  const auto redirect = of_type(findings, "internal_link_to_redirect");
  ASSERT_EQ(redirect.size(), 1u);
  // Given both an error and a status, the text shows the trimmed error. That is the reverse of the
  // canonical rules, which prefer the status.
  EXPECT_EQ(redirect[0]->description,
            "This page links to an internal URL that returns a redirect. Source: https://site/a Target: "
            "https://site/moved (error: too many hops)");
}

// The row of a URL that redirected holds the response its chain ended at: a link to it is a link
// to a redirect, named by the status of its first hop, whatever the chain ended with.
TEST_F(LinkRules, ALinkToAFollowedRedirectIsALinkToARedirect) {
  const std::string a = add_page(testing::html_page("https://site/a"));
  // Stores a page as it looks after its redirects were followed: the row has the final status and
  // the number of hops, and the chain rows have each hop's own status.
  const auto redirected = [&](const std::string& url, std::int64_t final_status, std::vector<std::int64_t> hops) {
    storage::UrlRecord record = testing::html_page(url);
    record.status_code = final_status;
    record.redirect_chain_length = static_cast<std::int64_t>(hops.size());
    record.redirect_final_url = "https://site/final";
    add_redirect_chain(add_page(record), url, hops);
  };
  redirected("https://site/latest/", 200, {301});
  redirected("https://site/old/story.php?id=77", 200, {301, 302});
  // The chain ends at a 404, yet the link counts as one to a redirect and is named by its 308, so
  // no broken link is raised.
  redirected("https://site/retired", 404, {308});
  add_page(testing::html_page("https://site/final"));
  add_links(a, {link_to("https://site/latest/"), link_to("https://site/old/story.php?id=77"),
                link_to("https://site/retired"), link_to("https://site/final")});

  const Findings findings = links();
  EXPECT_TRUE(of_type(findings, "broken_internal_link").empty());
  const auto redirect = of_type(findings, "internal_link_to_redirect");
  // The fourth link goes straight to the final page, which has no chain, and is not reported.
  ASSERT_EQ(redirect.size(), 3u);
  EXPECT_EQ(redirect[0]->description,
            "This page links to an internal URL that returns a redirect. Source: https://site/a Target: "
            "https://site/latest/ (status: 301)");
  EXPECT_EQ(redirect[0]->url_id, a);
  EXPECT_EQ(redirect[1]->evidence_json,
            R"({"sourceUrl":"https://site/a","targetStatus":"status: 301","targetUrl":"https://site/old/story.php?id=77"})");
  EXPECT_NE(redirect[2]->description.find("https://site/retired (status: 308)"), std::string::npos);
}

// A URL the frontier fetched whose answer was no HTML is a resource of the inventory, not a page;
// a link to one that answered 400 to 599, or whose fetch failed, is as broken as a link to a page.
TEST_F(LinkRules, FailingTargetsThatAreNoPagesAreBrokenLinksToo) {
  const std::string a = add_page(testing::html_page("https://site/a"));
  storage::UrlRecord gone = testing::html_page("https://site/gone");
  gone.status_code = 404;
  add_page(gone);
  add_page(testing::html_page("https://site/page"));
  struct Resource {
    std::string url;
    std::optional<std::int64_t> status;
    std::optional<std::string> error;
    bool fetched;  // by the frontier
  };
  // The first three are broken, the third through its error despite the 200. The PDF is fine, and
  // the resource that answered 301 is neither broken nor reported as a redirect.
  const Resource resources[] = {
      {"https://site/api.json", 404, std::nullopt, true},
      {"https://site/busy.txt", 500, std::nullopt, true},
      {"https://site/cut.bin", 200, "request or response body error for url (https://site/cut.bin)", true},
      {"https://site/file.pdf", 200, std::nullopt, true},
      {"https://site/moved.bin", 301, std::nullopt, true},
      // Probed by the resource audit, never fetched by the crawl: not the link rules' to judge.
      {"https://site/probed.png", 404, std::nullopt, false},
      // A page row of the same URL: the page's status counts (200 here), not the inventory's.
      {"https://site/page", 404, std::nullopt, true},
  };
  int n = 0;
  for (const Resource& r : resources) {
    const std::string id = "ri" + std::to_string(++n);
    // An absent status or error is written as NULL, since a default Value takes its place.
    expect_ok(db().execute(
        "INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type, "
        "scope, status_code, content_type, error, discovery_source, created_at, updated_at) VALUES (?, 's1', ?, ?, "
        "'other', 'internal', ?, 'text/plain', ?, 'frontier', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
        {id, r.url, r.url, r.status ? Value(*r.status) : Value(), r.error ? Value(*r.error) : Value()}));
    // The frontier row is what marks a resource as fetched by the crawl. Every inventory row above
    // has the discovery source 'frontier', the probed image included, so that column cannot be
    // what decides.
    if (r.fetched) {
      expect_ok(db().execute(
          "INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, state, created_at, updated_at) VALUES "
          "(?, 's1', ?, ?, 'done', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
          {"f" + id, r.url, r.url}));
    }
  }
  std::vector<storage::LinkRow> list;
  for (const Resource& r : resources) list.push_back(link_to(r.url));
  // A repeated link to a resource is reported once, as with pages.
  list.push_back(link_to("https://site/busy.txt"));
  list.push_back(link_to("https://site/gone"));
  add_links(a, list);

  const Findings findings = links();
  const auto broken = of_type(findings, "broken_internal_link");
  // Three resources and the page that is gone, merged into one list by target URL.
  ASSERT_EQ(broken.size(), 4u);
  EXPECT_EQ(broken[0]->description,
            "This page links to an internal URL that returns an error. Source: https://site/a Target: "
            "https://site/api.json (status: 404)");
  EXPECT_EQ(broken[1]->evidence_json,
            R"({"sourceUrl":"https://site/a","targetStatus":"status: 500","targetUrl":"https://site/busy.txt"})");
  EXPECT_EQ(broken[1]->url_id, a);
  EXPECT_NE(broken[2]->description.find("https://site/cut.bin (error: request or response body error"),
            std::string::npos);
  EXPECT_NE(broken[3]->description.find("https://site/gone (status: 404)"), std::string::npos);
  EXPECT_TRUE(of_type(findings, "internal_link_to_redirect").empty());
}

TEST_F(LinkRules, PerLinkChecksInOrderWithRawHrefAndIndex) {
  const std::string a = add_page(testing::html_page("https://site/a"));
  // An anchor of spaces alone, with nothing nested in the link, is textless.
  storage::LinkRow textless = link_to("https://site/b", "  ");
  textless.source_line = 12;
  storage::LinkRow image = link_to("https://site/b", "");
  // The nested element may well be a picture that serves as the label, so this link is not called
  // textless although its text is empty.
  image.has_child_elements = true;
  // One link can fail several checks: this one is both generic and nofollow, and gives the second
  // and third findings.
  storage::LinkRow nofollow_more = link_to("https://site/b", "more");
  nofollow_more.nofollow = true;
  // The raw href differs from the normalized target on purpose: evidence must show it untouched,
  // spaces included, next to the resolved URL.
  nofollow_more.target_url = " /b ";
  storage::LinkRow external_nofollow = link_to("https://elsewhere/", "Partner", "external");
  // Nofollow is reported for internal links only, so this one passes.
  external_nofollow.nofollow = true;
  storage::LinkRow ftp = link_to("ftp://files/x", "Files", "non_http");
  ftp.normalized_target_url.reset();
  // The mailto scheme is an allowed one, so the ftp link is the only non-HTTP finding.
  storage::LinkRow mail = link_to("mailto:x@y", "Mail", "non_http");
  add_links(a, {textless, image, nofollow_more, external_nofollow, ftp, mail});

  const Findings findings = links();
  ASSERT_EQ(types_of(findings),
            (std::vector<std::string>{"link_missing_anchor_text", "link_non_descriptive_anchor",
                                      "internal_nofollow_link", "non_http_link"}));
  EXPECT_EQ(findings[0].description,
            "This page contains a textless link with no nested HTML elements. Source: https://site/a Target: "
            "https://site/b Placement: main");
  // The index counts from 0 over the page's links in their stored order, so the textless link is 0
  // and the nofollow one, third in the list, is 2.
  EXPECT_EQ(findings[0].evidence_json,
            R"({"anchorText":"missing","linkIndex":"0","placement":"main","rawHref":"https://site/b",)"
            R"("sourceLine":"12","sourceUrl":"https://site/a","targetUrl":"https://site/b"})");
  EXPECT_EQ(findings[1].description,
            "This page uses generic anchor text. Source: https://site/a Target: https://site/b Anchor: more");
  EXPECT_EQ(
      findings[2].evidence_json,
      R"({"linkIndex":"2","placement":"main","rawHref":" /b ","rel":"nofollow","sourceUrl":"https://site/a",)"
      R"("targetUrl":"https://site/b"})");
  // This link has no normalized target, so its target is shown as written in the page.
  EXPECT_EQ(findings[3].description,
            "This page contains a non-HTTP link. Source: https://site/a Target: ftp://files/x");
  EXPECT_NE(findings[3].evidence_json.find(R"("linkType":"non_http")"), std::string::npos);
}

// The links query leaves out in SQL the links no check can flag; every anchor that the generic-anchor
// test accepts must still reach it, however it is padded or cased.
TEST_F(LinkRules, EveryGenericAnchorSurvivesTheLinksQuery) {
  // The first seven are generic once trimmed and lower-cased. The rest come close: "herein" only
  // starts with a generic word, and "read  more" has two spaces inside, which trimming leaves
  // alone.
  const std::vector<std::string> anchors = {
      "  Click Here  ",  "LEARN MORE", "\tHere\n", "\u00a0more\u3000", "ЗДЕСЬ",
      "Подробнее",
      "clic\u212a here",  // Kelvin sign, lower-cased to "k"
      "click here!",     "Section 1",  "herein",   "read  more",       "Read more about shoes"};
  const std::string page = add_page(testing::html_page("https://site/a"));
  std::vector<storage::LinkRow> rows;
  for (const std::string& anchor : anchors) rows.push_back(link_to("https://site/b", anchor));
  add_links(page, rows);

  std::vector<std::string> expected;
  for (const std::string& anchor : anchors) {
    // The expected list is taken from the anchor test itself, so the check compares the query with
    // that test and needs no second list. The anchor appears in the description as stored, padding
    // included.
    if (is_non_descriptive_anchor(anchor)) expected.push_back("Anchor: " + anchor);
  }
  // Guards against a passing comparison of two short lists, should the anchor test stop accepting
  // some of these.
  ASSERT_EQ(expected.size(), 7u);
  const Findings findings = links();
  std::vector<std::string> found;
  for (const IssueFinding* finding : of_type(findings, "link_non_descriptive_anchor")) {
    found.push_back(finding->description.substr(finding->description.find("Anchor: ")));
  }
  EXPECT_EQ(found, expected);
}

TEST_F(LinkRules, PagesWithoutInternalOutlinksAreJudgedByTheirLinks) {
  // Page counts are 0 as at a live checkpoint, before the crawl recomputes them.
  const std::string linked = add_page(testing::html_page("https://site/linked"));
  // This internal link is what spares the first page; whether its target has links of its own does
  // not matter.
  add_links(linked, {link_to("https://site/external-only")});
  const std::string lonely = add_page(testing::html_page("https://site/external-only"));
  // An external link is not an internal outlink, so the page still counts as having none.
  add_links(lonely, {link_to("https://elsewhere/", "Partner", "external")});
  storage::UrlRecord noindex = testing::html_page("https://site/noindex");
  // This page and the 404 below have no links either, but only indexable pages that answer 2xx are
  // reported.
  noindex.indexable = false;
  add_page(noindex);
  storage::UrlRecord gone = testing::html_page("https://site/gone");
  gone.status_code = 404;
  add_page(gone);

  const Findings findings = links();
  const auto found = of_type(findings, "page_without_internal_outlinks");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->url_id, lonely);
  EXPECT_EQ(found[0]->description,
            "This indexable page does not link to any internal URL. URL: https://site/external-only");
  // There is no target to name, so the evidence says "none" beside the count of 0.
  EXPECT_EQ(found[0]->evidence_json,
            R"({"count":"0","sourceUrl":"https://site/external-only","targetUrl":"none"})");
}

TEST_F(LinkRules, PagesWhoseInternalInlinksAreAllNofollow) {
  const std::string target = add_page(testing::html_page("https://site/t"));
  const std::string mixed = add_page(testing::html_page("https://site/mixed"));
  std::vector<std::string> sources;
  for (const char* url : {"https://site/1", "https://site/2", "https://site/3"}) {
    const std::string id = add_page(testing::html_page(url));
    storage::LinkRow to_t = link_to("https://site/t");
    to_t.nofollow = true;
    storage::LinkRow to_mixed = link_to("https://site/mixed");
    // Pages 1 and 3 link to mixed with nofollow and page 2 without it. That one followed link is
    // enough to keep mixed out of the findings.
    to_mixed.nofollow = std::string(url) != "https://site/2";
    add_links(id, {to_t, to_mixed});
  }
  const Findings findings = links();
  const auto found = of_type(findings, "page_only_nofollow_internal_inlinks");
  // The three source pages have no inlinks at all and are not reported: at least one inlink is
  // needed before "all are nofollow" can hold.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->url_id, target);
  EXPECT_EQ(found[0]->description,
            "This indexable page has 3 internal inlinks, but all are nofollow. URL: https://site/t");
  EXPECT_EQ(found[0]->evidence_json, R"({"count":"3","rel":"nofollow","sourceUrl":"https://site/t"})");
}

}  // namespace
}  // namespace veldcrawl::analyzer
