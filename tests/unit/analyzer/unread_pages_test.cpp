// A page whose parse failed is stored with its fetch facts and every parsed column at its empty
// value: the rule pass judges what its fetch said (status, redirects, headers, sitemap membership,
// other pages' links to it) and nothing of what it would have said. Each case stores such a page
// beside a twin with the very same row that was parsed (a page that really is empty), and both
// get exactly the issue types of the table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer_test_support.hpp"
#include "storage/page_reading.hpp"

namespace veldcrawl::analyzer {
namespace {

// The row of a page as it is stored when nothing of it was parsed: what the fetch gave alone.
storage::UrlRecord fetched_only(const std::string& url, std::int64_t status) {
  storage::UrlRecord record;
  record.scan_id = "s1";
  record.url = url;
  record.normalized_url = url;
  record.status_code = status;
  record.content_type = "text/html; charset=utf-8";
  record.depth = 1;
  record.url_depth = 1;
  record.response_time_ms = 40;
  return record;
}

// Which of the twins raises the type: the parsed one, the unread one.
struct Expected {
  const char* issue_type;
  bool parsed;
  bool unread;
};

struct Case {
  const char* name;
  storage::UrlRecord page;
  std::vector<Expected> types;
};

class UnreadPages : public testing::AnalyzerDatabase {
 protected:
  // The issue types of each page id.
  std::map<std::string, std::set<std::string>> types_by_page(const Findings& findings) {
    std::map<std::string, std::set<std::string>> out;
    for (const IssueFinding& finding : findings) {
      if (finding.url_id) out[*finding.url_id].insert(std::string(finding.issue_type));
    }
    return out;
  }
};

TEST_F(UnreadPages, OnlyTheFetchIsJudgedOfAPageWhoseParseFailed) {
  std::vector<Case> cases;
  // A 2xx HTTPS page without security headers, one level deep and in no sitemap, whose only
  // inlinks are nofollow.
  cases.push_back({"ok",
                   fetched_only("https://site.localhost/ok", 200),
                   {
                       {"missing_title", true, false},
                       {"missing_meta_description", true, false},
                       {"missing_h1", true, false},
                       {"page_without_internal_outlinks", true, false},
                       {"canonical_missing", true, false},
                       {"empty_body_content", true, false},
                       {"missing_viewport_tag", true, false},
                       {"missing_og_title", true, false},
                       {"missing_og_description", true, false},
                       {"missing_og_image", true, false},
                       {"missing_twitter_card", true, false},
                       {"missing_twitter_image", true, false},
                       {"page_only_nofollow_internal_inlinks", true, true},
                       {"missing_hsts_header", true, true},
                       {"missing_csp_header", true, true},
                       {"missing_x_content_type_options_header", true, true},
                       {"missing_referrer_policy_header", true, true},
                       {"missing_cache_control_header", true, true},
                       {"indexable_url_missing_from_sitemap", true, true},
                   }});
  // A 404 that a parsed page links to.
  cases.push_back({"gone",
                   fetched_only("https://site.localhost/gone", 404),
                   {
                       {"missing_title", true, false},
                       {"missing_meta_description", true, false},
                       {"missing_h1", true, false},
                       {"http_4xx_page", true, true},
                   }});
  // A page listed in a sitemap that answered after two redirect hops: read or not, it raises the
  // findings of its redirect alone (what its row holds is the content of the page it led to).
  storage::UrlRecord moved = fetched_only("https://site.localhost/moved", 301);
  moved.redirect_chain_length = 2;
  moved.redirect_final_url = "https://site.localhost/";
  moved.found_in_sitemap = true;
  moved.sitemap_source = "https://site.localhost/sitemap.xml";
  cases.push_back({"moved",
                   moved,
                   {
                       {"http_3xx_page", true, true},
                       {"redirect_chain", true, true},
                       {"sitemap_redirect_url", true, true},
                   }});
  storage::UrlRecord noindex = fetched_only("https://site.localhost/private", 200);
  noindex.x_robots_tag = "noindex, nofollow";
  noindex.robots_noindex = true;
  noindex.robots_nofollow = true;
  noindex.indexable = false;
  noindex.indexability_status = "noindex";
  noindex.strict_transport_security = "max-age=63072000";
  noindex.content_security_policy = "default-src 'self'";
  noindex.x_content_type_options = "nosniff";
  noindex.referrer_policy = "no-referrer";
  noindex.cache_control = "no-cache";
  cases.push_back({"private",
                   noindex,
                   {
                       {"missing_title", true, false},
                       {"missing_meta_description", true, false},
                       {"missing_h1", true, false},
                       {"missing_viewport_tag", true, false},
                       {"noindex_page", true, true},
                       {"nofollow_page", true, true},
                   }});

  // The page that links to every twin: nofollow to the 2xx pages, followed to the rest, and
  // hreflang annotations to the first pair that neither page returns.
  const std::string home = add_page(testing::html_page("https://site.localhost/"));
  std::vector<storage::LinkRow> links;
  std::vector<storage::HreflangRow> annotations;
  std::map<std::string, std::pair<std::string, std::string>> twins;  // case -> (parsed id, unread id)
  for (Case& c : cases) {
    storage::UrlRecord parsed = c.page;
    parsed.url = parsed.normalized_url = c.page.normalized_url + "-parsed";
    storage::UrlRecord unread = c.page;
    unread.url = unread.normalized_url = c.page.normalized_url + "-unread";
    unread.parse_skip_reason = "parse_failed";
    twins[c.name] = {add_page(parsed), add_page(unread)};
    for (const storage::UrlRecord* twin : {&parsed, &unread}) {
      storage::LinkRow link;
      link.target_url = twin->normalized_url;
      link.normalized_target_url = twin->normalized_url;
      link.link_type = "internal";
      link.anchor_text = "Catalogue";
      link.nofollow = c.page.status_code == 200;
      links.push_back(link);
      if (std::string(c.name) == "ok")
        annotations.push_back({"de", twin->normalized_url, twin->normalized_url});
    }
  }
  add_links(home, links);
  expect_ok(storage::replace_hreflang_links(db(), {"s1", home}, annotations));

  const Findings findings = rules();
  const auto by_page = types_by_page(findings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> parsed_types;
    std::set<std::string> unread_types;
    for (const Expected& e : c.types) {
      if (e.parsed) parsed_types.insert(e.issue_type);
      if (e.unread) unread_types.insert(e.issue_type);
      // A type the comparison keeps for an unread page is raised alike whether the page was read.
      if (is_fetch_level_issue_type(e.issue_type)) EXPECT_EQ(e.parsed, e.unread) << e.issue_type;
    }
    const auto& [parsed_id, unread_id] = twins.at(c.name);
    const auto of = [&](const std::string& id) {
      return by_page.contains(id) ? by_page.at(id) : std::set<std::string>{};
    };
    EXPECT_EQ(of(parsed_id), parsed_types) << "the parsed twin";
    EXPECT_EQ(of(unread_id), unread_types) << "the unread page";
  }

  // On the linking page, links to either twin are judged by the twin's answer; a return tag is
  // missed only where the target's annotations were read.
  std::multiset<std::string> broken_targets;
  std::set<std::string> missing_return_tags;
  for (const IssueFinding& finding : findings) {
    if (finding.url_id != home) continue;
    if (finding.issue_type == "broken_internal_link")
      broken_targets.insert(finding.description.substr(finding.description.find(" Target: ") + 9));
    if (finding.issue_type == "hreflang_missing_return_tag")
      missing_return_tags.insert(finding.description.substr(finding.description.find(" Target: ") + 9));
  }
  EXPECT_EQ(broken_targets, (std::multiset<std::string>{"https://site.localhost/gone-parsed (status: 404)",
                                                        "https://site.localhost/gone-unread (status: 404)"}));
  EXPECT_EQ(missing_return_tags, std::set<std::string>{"https://site.localhost/ok-parsed"});
}

// An unread page as the crawl stores it now: its indexability unknown (not indexable, status
// "unknown") unless its fetch decided. No rule calls it excluded, nor judges it as an indexable page;
// what its headers said still counts.
TEST_F(UnreadPages, UnknownIndexabilityIsNeitherExcludedNorIndexable) {
  storage::UrlRecord unknown = fetched_only("https://site.localhost/unknown", 200);
  unknown.parse_skip_reason = "parse_time_limit";
  unknown.indexable = false;
  unknown.indexability_status = storage::kIndexabilityUnknown;
  unknown.x_robots_tag = "nofollow";
  unknown.robots_nofollow = true;
  const std::string unknown_id = add_page(unknown);
  storage::UrlRecord excluded = fetched_only("https://site.localhost/excluded", 200);
  excluded.parse_skip_reason = "parse_failed";
  excluded.indexable = false;
  excluded.indexability_status = "noindex";
  excluded.x_robots_tag = "noindex";
  excluded.robots_noindex = true;
  const std::string excluded_id = add_page(excluded);
  const std::string home = add_page(testing::html_page("https://site.localhost/"));
  std::vector<storage::LinkRow> links;
  for (const storage::UrlRecord* page : {&unknown, &excluded}) {
    storage::LinkRow link;
    link.target_url = page->normalized_url;
    link.normalized_target_url = page->normalized_url;
    link.link_type = "internal";
    link.anchor_text = "Catalogue";
    link.nofollow = true;
    links.push_back(link);
  }
  add_links(home, links);

  const auto by_page = types_by_page(rules());
  const std::set<std::string> headers = {"missing_hsts_header", "missing_csp_header",
                                         "missing_x_content_type_options_header",
                                         "missing_referrer_policy_header", "missing_cache_control_header"};
  std::set<std::string> unknown_types = headers;
  unknown_types.insert("nofollow_page");
  std::set<std::string> excluded_types = headers;
  excluded_types.insert("noindex_page");
  EXPECT_EQ(by_page.at(unknown_id), unknown_types);
  EXPECT_EQ(by_page.at(excluded_id), excluded_types);
}

}  // namespace
}  // namespace veldcrawl::analyzer
