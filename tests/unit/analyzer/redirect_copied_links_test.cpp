// The links a redirect's row holds are copies of its target's: the nofollow-only inlink rule
// counts them from the target's row when it has one, and from the redirect's row otherwise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/links.hpp"
#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::of_type;

storage::LinkRow nofollow_link(const std::string& target) {
  storage::LinkRow link;
  link.target_url = target;
  link.normalized_target_url = target;
  link.link_type = "internal";
  link.anchor_text = "Shoes";
  link.placement = "main";
  link.nofollow = true;
  return link;
}

class RedirectCopiedLinks : public testing::AnalyzerDatabase {};

TEST_F(RedirectCopiedLinks, NofollowOnlyInlinksCountTheTargetsLinksOnce) {
  // /rr answered 301 to /t; /t links, nofollow, to /p, and /rr's row holds the same link.
  const std::string p = add_page(testing::html_page("https://site/p"));
  storage::UrlRecord redirect = testing::html_page("https://site/rr");
  redirect.redirect_chain_length = 1;
  redirect.redirect_final_url = "https://site/t";
  redirect.indexability_status = "redirected";
  const std::string rr = add_page(redirect);
  add_links(rr, {nofollow_link("https://site/p")});

  // Without a row of /t the redirect's row is the one holder of the link.
  Findings findings = expect_ok(run_link_rules(db(), "s1"));
  auto found = of_type(findings, "page_only_nofollow_internal_inlinks");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->evidence_json, R"({"count":"1","rel":"nofollow","sourceUrl":"https://site/p"})");

  // With it, the link counts from /t alone.
  const std::string t = add_page(testing::html_page("https://site/t"));
  add_links(t, {nofollow_link("https://site/p")});
  findings = expect_ok(run_link_rules(db(), "s1"));
  found = of_type(findings, "page_only_nofollow_internal_inlinks");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->evidence_json, R"({"count":"1","rel":"nofollow","sourceUrl":"https://site/p"})");

  // A followed link on the redirect's row is no followed inlink while /t's row holds the links.
  storage::LinkRow followed = nofollow_link("https://site/p");
  followed.nofollow = false;
  add_links(rr, {followed});
  findings = expect_ok(run_link_rules(db(), "s1"));
  found = of_type(findings, "page_only_nofollow_internal_inlinks");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->url_id, p);
}

}  // namespace
}  // namespace veldcrawl::analyzer
