#include "crawler/redirects.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veldcrawl::crawler {
namespace {

// Where a redirected fetch's answer came from decides whether its body is a page of the site.
TEST(AnsweredOutOfScope, TheUrlThatAnsweredDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> hops;
    std::optional<std::string> final_url;
    CrawlScope scope;
    bool out_of_scope;
  };
  const std::vector<Case> cases = {
      {"not redirected", {}, std::nullopt, CrawlScope::host_with_www, false},
      {"redirected within the host", {"http://site.localhost/a"}, "http://site.localhost/b",
       CrawlScope::host_with_www, false},
      {"redirected to the www host", {"http://site.localhost/a"}, "http://www.site.localhost/b",
       CrawlScope::host_with_www, false},
      {"redirected to the www host of an exact-host crawl", {"http://site.localhost/a"},
       "http://www.site.localhost/b", CrawlScope::exact_host, true},
      {"redirected to another host", {"http://site.localhost/a"}, "http://other.localhost/b",
       CrawlScope::host_with_www, true},
      {"out and back in", {"http://site.localhost/a", "http://other.localhost/hop"}, "http://site.localhost/b",
       CrawlScope::host_with_www, false},
      // A redirect without a usable Location is the final response: its own URL answered.
      {"a final redirect of another host", {"http://site.localhost/a", "http://other.localhost/hop"},
       std::nullopt, CrawlScope::host_with_www, true},
      {"a final redirect of the site", {"http://site.localhost/a"}, std::nullopt, CrawlScope::host_with_www,
       false},
  };
  for (const auto& c : cases) {
    FetchResult fetch;
    fetch.url = "http://site.localhost/a";
    fetch.final_url = c.final_url;
    for (const auto& hop : c.hops) fetch.redirect_hops.push_back(RedirectHop{hop});
    EXPECT_EQ(answered_out_of_scope(fetch, "site.localhost", c.scope), c.out_of_scope) << c.name;
  }
}

}  // namespace
}  // namespace veldcrawl::crawler
