/*
 * Runs the hreflang rules over small sets of stored pages and compares the findings' types, order,
 * texts and evidence. The first test covers the two text helpers, for the shape of a code and its
 * primary subtag; the others store pages, attach annotations to them by page id, and then run the
 * module over the whole scan. Annotations are matched to pages by normalized target URL, so the
 * URLs given to both must be spelled alike.
 */
#include "analyzer/hreflang.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::types_of;

TEST(HreflangCode, OnlyTheShapeCounts) {
  // Outer white space and letter case do not matter, and digits pass in either part: "12-ab" names
  // no language but has the right shape.
  for (const char* valid :
       {"en", "fil", "es-419", "X-Default", "x-default", "en-US", "ru", " en ", "12-ab"}) {
    EXPECT_TRUE(is_valid_hreflang_code(valid)) << valid;
  }
  // A well-formed script subtag is refused too: "zh-Hant" has four characters after the hyphen,
  // where the accepted codes have two or three. A third part, as in "en-us-x", is refused as well.
  for (const char* invalid :
       {"zh-Hant", "zh-Hant-TW", "en_US", "en-", "", "e", "-en", "en-us-x", "x-defaults", "english"}) {
    EXPECT_FALSE(is_valid_hreflang_code(invalid)) << invalid;
  }
  // The subtag is cut at the first hyphen and nothing else is done to it: no trimming, and an
  // underscore does not separate. The mismatch cases further down depend on this.
  EXPECT_EQ(primary_language_subtag("en-GB"), "en");
  EXPECT_EQ(primary_language_subtag("en_US"), "en_US");
  EXPECT_EQ(primary_language_subtag(" en-US"), " en");
}

class HreflangRules : public testing::AnalyzerDatabase {
 protected:
  // Returns the page id that annotate needs. The defaults describe a page that answered 200 and
  // names no other canonical, so a test sets just the property it is about.
  std::string add(const std::string& url, std::optional<std::string> html_lang = std::nullopt,
                  std::optional<std::int64_t> status = 200, bool canonical_different = false) {
    storage::UrlRecord page = testing::html_page(url);
    page.html_lang = std::move(html_lang);
    page.status_code = status;
    page.canonical_is_different = canonical_different;
    return add_page(page);
  }
  // (hreflang, normalized target) pairs of a page.
  void annotate(const std::string& page_id,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& annotations) {
    std::vector<storage::HreflangRow> rows;
    // An annotation without a target still needs some text for the address as written, so "?"
    // fills that place while the resolved target stays empty.
    for (const auto& [code, target] : annotations) rows.push_back({code, target.value_or("?"), target});
    expect_ok(storage::replace_hreflang_links(db(), {"s1", page_id}, rows));
  }
  Findings findings() { return testing::run_step(run_hreflang_module, db()); }
};

TEST_F(HreflangRules, ReciprocalAnnotationsRaiseNothing) {
  const std::string a = add("https://site/a", "en");
  const std::string b = add("https://site/b", "de");
  annotate(a, {{"en", "https://site/a"}, {"de", "https://site/b"}});
  annotate(b, {{"de", "https://site/b"}, {"en", "https://site/a"}});
  // Each page also annotates itself in its own language, so this covers the self annotation as
  // well as the return tags.
  EXPECT_TRUE(findings().empty());
}

TEST_F(HreflangRules, MissingReturnTagOnTheDeclaringPage) {
  const std::string a = add("https://site/a");
  add("https://site/b");
  annotate(a, {{"de", "https://site/b"}});
  const Findings found = findings();
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"hreflang_missing_return_tag"}));
  // The finding belongs to a, which declared the relation, although b is the page that lacks the
  // tag.
  EXPECT_EQ(found[0].url_id, a);
  EXPECT_EQ(
      found[0].description,
      "This hreflang relationship does not have a discovered return tag. Source: https://site/a Hreflang: de "
      "Target: https://site/b");
  EXPECT_EQ(
      found[0].evidence_json,
      R"({"hreflang":"de","sourceUrl":"https://site/a","targetStatus":"200","targetUrl":"https://site/b"})");
}

TEST_F(HreflangRules, PageLanguageAgainstTheSelfAnnotation) {
  struct Case {
    std::string html_lang;
    std::string hreflang;
    bool mismatch;
  };
  // "en_US" is its own primary subtag and so differs from "en", while "en-GB" and "en-US" both
  // give "en". Letter case is ignored, x-default is exempt, and the space kept in " en" makes it
  // differ from "en".
  const std::vector<Case> cases = {
      {"en_US", "en", true},      {"EN", "en", false}, {"en-GB", "en-US", false}, {"de", "en", true},
      {"fr", "X-Default", false}, {"en", " en", true}, {"eng", "en", true}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The numbered URLs sort in the order of the cases, so the ids collected in expected can be
    // compared with the findings as a plain list.
    const std::string url = "https://site/p" + std::to_string(i);
    const std::string id = add(url, cases[i].html_lang);
    annotate(id, {{cases[i].hreflang, url}});
    if (cases[i].mismatch) expected.push_back(id);
  }
  // A page without html lang, and an annotation to another page of a different language.
  const std::string bare = add("https://site/q-bare");
  annotate(bare, {{"en", "https://site/q-bare"}});
  const std::string other = add("https://site/q-other", "en");
  // The German code does not concern this page's own URL, so it says nothing about the page's
  // language.
  annotate(other, {{"de", "https://site/q-bare"}});
  std::vector<std::string> raised_on;
  for (const IssueFinding& finding : findings()) {
    // Other types may turn up too: q-bare has no annotation back to q-other, for example. Only the
    // mismatches are collected.
    if (finding.issue_type == "html_lang_hreflang_mismatch") raised_on.push_back(*finding.url_id);
  }
  EXPECT_EQ(raised_on, expected);
}

TEST_F(HreflangRules, CodesTargetsAndUnresolvedAnnotations) {
  const std::string a = add("https://site/a", "en");
  add("https://site/gone", std::nullopt, 404);
  const std::string moved = add("https://site/moved", std::nullopt, 200, /*canonical_different=*/true);
  // Traced by code: de raises the non-canonical finding; en is fine; en_US is both malformed and a
  // mismatch; fr has no target to check; x-default meets a 404 and gets no return tag; zh-Hant is
  // malformed and its target was not crawled, so no return is found.
  annotate(a, {{"en", "https://site/a"},
               {"en_US", "https://site/a"},
               {"fr", std::nullopt},
               {"x-default", "https://site/gone"},
               {"zh-Hant", "https://site/never"},
               {"de", "https://site/moved"}});
  annotate(moved, {{"en", "https://site/a"}});
  const Findings found = findings();
  // By source URL, then hreflang in byte order: de, en, en_US, fr, x-default, zh-Hant; then the
  // page moved, whose annotation to a finds its return (a declares de to moved).
  ASSERT_EQ(types_of(found),
            (std::vector<std::string>{"hreflang_to_non_canonical", "invalid_hreflang_code",
                                      "html_lang_hreflang_mismatch", "hreflang_target_non_200",
                                      "hreflang_missing_return_tag", "invalid_hreflang_code",
                                      "hreflang_missing_return_tag"}));
  EXPECT_EQ(
      found[2].description,
      "The page html lang differs from one of its hreflang annotations. Source: https://site/a Hreflang: "
      "en_US Target: https://site/a");
  EXPECT_EQ(found[3].evidence_json,
            R"({"hreflang":"x-default","sourceUrl":"https://site/a","targetStatus":"404",)"
            R"("targetUrl":"https://site/gone"})");
  // A target without a stored page has the status "unknown" and raises no non-200 finding, since
  // nothing is known to be wrong with it.
  EXPECT_EQ(found[6].evidence_json,
            R"({"hreflang":"zh-Hant","sourceUrl":"https://site/a","targetStatus":"unknown",)"
            R"("targetUrl":"https://site/never"})");
}

TEST_F(HreflangRules, AnUnresolvedTargetEndsWithNotResolved) {
  const std::string a = add("https://site/a", "en");
  annotate(a, {{"english", std::nullopt}});
  const Findings found = findings();
  // Without a resolved target there is no page to look for a return tag on, so the code's shape is
  // the one thing left to judge.
  ASSERT_EQ(types_of(found), (std::vector<std::string>{"invalid_hreflang_code"}));
  EXPECT_EQ(found[0].description,
            "This hreflang value does not look like a valid language/region code or x-default. Source: "
            "https://site/a Hreflang: english Target: not resolved");
  EXPECT_EQ(found[0].evidence_json,
            R"({"hreflang":"english","sourceUrl":"https://site/a","targetStatus":"unknown",)"
            R"("targetUrl":"not resolved"})");
}

}  // namespace
}  // namespace veldcrawl::analyzer
