/*
 * Drives two rule sets over stored pages: one reports robots directives and indexability states,
 * the other judges the canonical a page declares. Both go through the same fixture: pages are
 * written to the database, the rule step runs over the whole scan, and the findings come back in
 * URL order, which is why the URLs are lettered or numbered. The canonical rules look up the
 * target's own row, so a test stores the target as a page too, marked non-indexable to keep it
 * from raising findings itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/canonicals.hpp"
#include "analyzer/catalogue.hpp"
#include "analyzer/indexability.hpp"
#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

class IndexabilityRules : public testing::AnalyzerDatabase {
 protected:
  Findings findings() { return testing::run_step(run_indexability_rules, db()); }
};

TEST_F(IndexabilityRules, NofollowIsATokenNotASubstring) {
  struct Case {
    std::string meta_robots;
    bool nofollow;
  };
  // Semicolon, comma, colon and space all end a token, and letter case is ignored. "nofollowers"
  // and "nofollowing" merely start with the word, and the hyphen in "no-follow" does not make it
  // match.
  const std::vector<Case> cases = {
      {"nofollowers", false},   {"index;nofollow", true}, {"googlebot: nofollow", true},
      {"index, follow", false}, {"NOFOLLOW", true},       {"no-follow, nofollowing", false}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    storage::UrlRecord page = testing::html_page("https://site/p" + std::to_string(i));
    page.meta_robots = cases[i].meta_robots;
    const std::string id = add_page(page);
    if (cases[i].nofollow) expected.push_back(id);
  }
  std::vector<std::string> raised_on;
  for (const IssueFinding& finding : findings()) {
    // These pages are otherwise ordinary, so a finding of another type here would mean that a
    // robots text was misread.
    EXPECT_EQ(finding.issue_type, "nofollow_page");
    // An absent id becomes an empty string and fails the comparison below, instead of being
    // dereferenced.
    raised_on.push_back(finding.url_id.value_or(""));
  }
  EXPECT_EQ(raised_on, expected);
}

TEST_F(IndexabilityRules, NoindexThenNofollowWithTheTextsAsStored) {
  storage::UrlRecord page = testing::html_page("https://site/a");
  // The outer spaces are gone in the findings but the capitals stay: matching ignores case, while
  // the text shown is the stored one, trimmed.
  page.meta_robots = " NOINDEX, NoFollow ";
  page.indexable = false;
  page.indexability_status = "noindex";
  const std::string id = add_page(page);
  const Findings found = findings();
  // One page can raise both, with noindex first. Being non-indexable does not keep a 200 page from
  // these rules, unlike the canonical rules.
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"noindex_page", "nofollow_page"}));
  EXPECT_EQ(found[0].description,
            "This URL is marked as non-indexable. URL: https://site/a Meta robots: NOINDEX, NoFollow "
            "X-Robots-Tag: not provided");
  EXPECT_EQ(
      found[1].description,
      "This URL uses a page-level nofollow directive. URL: https://site/a Meta robots: NOINDEX, NoFollow "
      "X-Robots-Tag: not provided");
  EXPECT_EQ(found[0].severity, Severity::notice);
  EXPECT_EQ(found[1].severity, Severity::warning);
  EXPECT_EQ(found[0].url_id, id);
  EXPECT_EQ(found[0].evidence_json,
            R"({"indexabilityStatus":"noindex","metaRobots":"NOINDEX, NoFollow","url":"https://site/a",)"
            R"("xRobotsTag":"not provided"})");
  // The two findings rest on the same facts about the page, so they carry identical evidence.
  EXPECT_EQ(found[1].evidence_json, found[0].evidence_json);
}

TEST_F(IndexabilityRules, StatusFindingsAndWhatIsNeverRead) {
  storage::UrlRecord both = testing::html_page("https://site/a-both");
  // The directive in both the meta tag and the header still gives a single nofollow finding.
  both.meta_robots = "nofollow";
  both.x_robots_tag = "nofollow";
  add_page(both);
  storage::UrlRecord redirected = testing::html_page("https://site/b-redirected");
  redirected.indexability_status = "redirected";
  add_page(redirected);
  storage::UrlRecord canonicalized = testing::html_page("https://site/c-canonicalized");
  canonicalized.indexability_status = "canonicalized";
  // Here the header alone carries the directive, as one token among others, and the page has a
  // state to report as well, so it yields two findings.
  canonicalized.x_robots_tag = "noarchive, nofollow";
  add_page(canonicalized);
  storage::UrlRecord capital = testing::html_page("https://site/d-capital");
  // The indexability status is compared exactly, unlike the robots tokens, so the capital letter
  // means no finding.
  capital.indexability_status = "Redirected";
  add_page(capital);
  // These pages carry directives that would raise two findings on a 200 page, but a redirect, an
  // error and a page without any status are skipped.
  for (const std::optional<std::int64_t> status :
       {std::optional<std::int64_t>(301), std::optional<std::int64_t>(404), std::optional<std::int64_t>()}) {
    // The missing status becomes 0 in the URL, which keeps the three URLs distinct.
    storage::UrlRecord other = testing::html_page("https://site/e-" + std::to_string(status.value_or(0)));
    other.status_code = status;
    other.indexable = false;
    other.meta_robots = "noindex, nofollow";
    add_page(other);
  }
  const Findings found = findings();
  // Page a gives the first, b the second, and c the last two, nofollow ahead of its state; d and
  // the three e pages give none.
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"nofollow_page", "redirected_indexability_status", "nofollow_page",
                                      "canonicalized_indexability_status"}));
  EXPECT_EQ(found[1].description,
            "This URL is not a direct indexable destination because it redirects before resolving. URL: "
            "https://site/b-redirected Indexability status: redirected");
  EXPECT_EQ(
      found[3].description,
      "This URL is crawlable but declares a different canonical target. URL: https://site/c-canonicalized "
      "Indexability status: canonicalized");
  EXPECT_EQ(found[3].evidence_json,
            R"({"indexabilityStatus":"canonicalized","metaRobots":"not provided",)"
            R"("url":"https://site/c-canonicalized","xRobotsTag":"noarchive, nofollow"})");
}

class CanonicalRules : public testing::AnalyzerDatabase {
 protected:
  // The canonical is stored as given, padding included, so that the rules have to do the trimming.
  std::string add_with_canonical(const std::string& url, std::optional<std::string> canonical) {
    storage::UrlRecord page = testing::html_page(url);
    page.canonical = std::move(canonical);
    return add_page(page);
  }
  // A missing status together with an error stands for a fetch that got no answer; a status
  // together with an error, for an answer that went wrong later.
  void add_target(const std::string& url, std::optional<std::int64_t> status,
                  std::optional<std::string> error = std::nullopt) {
    storage::UrlRecord page = testing::html_page(url);
    page.status_code = status;
    page.error = std::move(error);
    page.indexable = false;  // not read itself
    add_page(page);
  }
  Findings findings() { return testing::run_step(run_canonical_rules, db()); }
};

TEST_F(CanonicalRules, MissingMismatchAndTargetFindings) {
  // A canonical of nothing but spaces counts as no canonical.
  add_with_canonical("https://site/a-spaces", "   ");
  add_target("https://site/moved", 301);
  add_with_canonical("https://site/b-to-redirect", "https://site/moved");
  add_target("https://site/broken", std::nullopt, "  Connection refused \n");
  add_with_canonical("https://site/c-to-error", "https://site/broken");
  add_target("https://site/gone", 404);
  add_with_canonical("https://site/d-to-404", "https://site/gone");
  // An answer of 200 is not enough: the error text alone makes this target a failing one.
  add_target("https://site/flaky", 200, "body cut short");
  add_with_canonical("https://site/e-to-flaky", "https://site/flaky");
  add_with_canonical("https://site/f-self", "https://site/f-self");
  // The padding is trimmed before the comparison with the page's URL, so this is a self canonical
  // and raises nothing.
  add_with_canonical("https://site/g-padded", " https://site/g-padded ");
  // Nothing is known about a target that was not crawled, so the mismatch is all that can be
  // reported.
  add_with_canonical("https://site/h-uncrawled", "https://site/never");

  const Findings found = findings();
  // Each canonical that points elsewhere raises a mismatch first and then, if the target is known
  // to be bad, a second finding. Pages b to e give two each, a and h one each, f and g none: ten
  // in all.
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"canonical_missing", "canonical_mismatch", "canonical_target_redirect",
                                      "canonical_mismatch", "canonical_target_non_200", "canonical_mismatch",
                                      "canonical_target_non_200", "canonical_mismatch",
                                      "canonical_target_non_200", "canonical_mismatch"}));
  EXPECT_EQ(
      found[0].description,
      "This indexable page does not declare a canonical URL. URL: https://site/a-spaces Canonical: missing");
  EXPECT_EQ(found[0].evidence_json,
            R"({"canonical":"missing","targetStatus":"unknown","url":"https://site/a-spaces"})");
  EXPECT_EQ(
      found[1].description,
      "This page declares a canonical URL that differs from the crawled URL. URL: https://site/b-to-redirect "
      "Canonical: https://site/moved Target status: 301");
  EXPECT_EQ(found[2].description,
            "This page points canonical to a URL that returns a redirect. URL: https://site/b-to-redirect "
            "Canonical: https://site/moved Target status: 301");
  EXPECT_EQ(found[2].evidence_json,
            R"({"canonical":"https://site/moved","targetStatus":"301","url":"https://site/b-to-redirect"})");
  // No status, an error: the fetch-error texts with the trimmed error.
  EXPECT_EQ(
      found[4].description,
      "This page points canonical to a URL that was crawled with a fetch error. URL: https://site/c-to-error "
      "Canonical: https://site/broken Target error: Connection refused");
  EXPECT_EQ(
      found[4].evidence_json,
      R"({"canonical":"https://site/broken","targetError":"Connection refused","targetStatus":"unknown",)"
      R"("url":"https://site/c-to-error"})");
  // The fetch-error case keeps the advice from the catalogue, while the 404 case below replaces it
  // with its own under the same issue type.
  EXPECT_EQ(found[4].recommendation, issue_type("canonical_target_non_200").recommendation);
  // A 404 target: the status texts and their own advice.
  EXPECT_EQ(
      found[6].description,
      "This page points canonical to a URL that does not return a 2xx status. URL: https://site/d-to-404 "
      "Canonical: https://site/gone Target status: 404");
  EXPECT_EQ(found[6].recommendation,
            "Update the canonical to a stable indexable 200 URL, or fix the canonical target response.");
  EXPECT_EQ(found[6].title, "Canonical target is not a valid 200 page");
  // A 200 target with an error text: the fetch-error texts, ending with the known status.
  EXPECT_EQ(
      found[8].description,
      "This page points canonical to a URL that was crawled with a fetch error. URL: https://site/e-to-flaky "
      "Canonical: https://site/flaky Target status: 200");
  // Without a stored target the description ends at the canonical, with no status part.
  EXPECT_EQ(
      found[9].description,
      "This page declares a canonical URL that differs from the crawled URL. URL: https://site/h-uncrawled "
      "Canonical: https://site/never");
}

// A canonical names a URL the crawl fetched and followed through its redirect: the URL's row holds
// the answer its chain ended at, but the canonical is judged by what the URL answered first, as a
// link to it is.
TEST_F(CanonicalRules, ATargetThatRedirectedIsJudgedByItsFirstHop) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> hops;  // the target's chain rows; none stored when empty
    std::int64_t chain_length;       // as the target's row holds it
    std::int64_t row_status;         // the answer the chain ended at
    std::vector<std::string> types;
    const char* target_status;
  };
  // In the second case the target is named by its 302, not by the 301 that follows. In the third
  // the final 404 does not make it a non-200 target, since the first answer was a redirect. In the
  // last no hop is stored although the length says 1, so the row's own 200 is used and just the
  // mismatch remains.
  const std::vector<Case> cases = {
      {"a 301 to a 200", {301}, 1, 200, {"canonical_mismatch", "canonical_target_redirect"}, "301"},
      {"a 302 then a 301", {302, 301}, 2, 200, {"canonical_mismatch", "canonical_target_redirect"}, "302"},
      {"a 301 to a page that is gone", {301}, 1, 404, {"canonical_mismatch", "canonical_target_redirect"}, "301"},
      {"a chain whose rows were not kept", {}, 1, 200, {"canonical_mismatch"}, "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case stores the same two URLs, so the pages of the one before must go first.
    expect_ok(db().execute("DELETE FROM urls WHERE scan_id = 's1'"));
    storage::UrlRecord target = testing::html_page("https://site/rb");
    target.status_code = c.row_status;
    target.redirect_chain_length = c.chain_length;
    target.redirect_final_url = "https://site/b2";
    target.indexability_status = "redirected";
    target.indexable = false;  // not read itself
    const std::string target_id = add_page(target);
    if (!c.hops.empty()) add_redirect_chain(target_id, "https://site/rb", c.hops);
    add_with_canonical("https://site/b1", "https://site/rb");

    const Findings found = findings();
    ASSERT_EQ(types_of(found), c.types);
    const std::string tail = std::string(" Target status: ") + c.target_status;
    for (const IssueFinding& finding : found) {
      // The first hop's status must show in the mismatch as well as in the redirect finding, so
      // every finding of the case is checked.
      EXPECT_TRUE(finding.description.ends_with(tail)) << finding.description;
      // The closing quote is part of the search, so the status must match to its end.
      EXPECT_NE(finding.evidence_json.find(std::string(R"("targetStatus":")") + c.target_status + "\""),
                std::string::npos)
          << finding.evidence_json;
    }
  }
}

TEST_F(CanonicalRules, OnlyIndexable2xxPagesAreRead) {
  storage::UrlRecord noindex = testing::html_page("https://site/noindex");
  // Each page fails one condition only: this one answers 200 but is not indexable, the next is
  // left indexable but answers 404. Either is enough to be skipped.
  noindex.indexable = false;
  add_page(noindex);
  storage::UrlRecord missing = testing::html_page("https://site/missing");
  missing.status_code = 404;
  add_page(missing);
  EXPECT_TRUE(findings().empty());
}

}  // namespace
}  // namespace veldcrawl::analyzer
