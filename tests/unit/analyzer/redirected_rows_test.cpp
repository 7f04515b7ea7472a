// The row of a URL that redirected holds the response its chain ended at: the findings of that
// content are raised once, on the row of the URL that serves it. A redirect raises the findings of
// its redirect alone and is no page's twin; nor is a page whose canonicals end at another page of its
// duplicate group, through the redirects the crawl followed and other pages' canonicals. Two
// distinct pages that share a title or a text stay twins.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/catalogue.hpp"
#include "analyzer_test_support.hpp"

namespace veldcrawl::analyzer {
namespace {

using testing::of_type;

// A page of the news site: its title too long, its text long enough to be compared.
storage::UrlRecord article(const std::string& url, const std::string& text) {
  storage::UrlRecord record = testing::html_page(url);
  record.title = "Budget vote delayed again as the coalition argues over the new tax plan";
  record.title_length = 72;
  record.title_key = "budget vote delayed again as the coalition argues over the new tax plan";
  record.meta_description_key = "a description that is long enough";
  record.h1_key = "budget vote delayed";
  record.text_hash = text;
  record.word_count = 400;
  record.h2_count = 2;
  record.canonical = url;
  record.canonical_is_self = true;
  record.indexability_status = "indexable";
  return record;
}

class RedirectedRows : public testing::AnalyzerDatabase {
 protected:
  std::string add_redirect(const std::string& from, const std::string& to, std::vector<std::int64_t> hops,
                           const std::string& text) {
    // The row as the crawl stores it: the final response's status and content, the chain beside it.
    storage::UrlRecord record = article(from, text);
    record.canonical = to;
    record.canonical_is_self = false;
    record.canonical_is_different = true;
    record.redirect_final_url = to;
    record.redirect_chain_length = static_cast<std::int64_t>(hops.size());
    record.indexability_status = "redirected";
    const std::string id = add_page(record);
    add_redirect_chain(id, from, hops);
    return id;
  }

  static std::map<std::string, std::set<std::string>> types_by_page(const Findings& findings) {
    std::map<std::string, std::set<std::string>> out;
    for (const IssueFinding& finding : findings) {
      if (finding.url_id) out[*finding.url_id].insert(std::string(finding.issue_type));
    }
    return out;
  }

  // The pass's findings, checked to be the same as those of the packed pass.
  Findings checked_rules() {
    const Findings raised = rules();
    const FindingStore packed = expect_ok(run_issue_rules_packed(db(), "s1"));
    EXPECT_EQ(packed.size(), raised.size());
    std::string texts;
    for (std::size_t i = 0; i < raised.size() && i < packed.size(); ++i) {
      testing::expect_packed_as(packed.read(i, texts), raised[i], i);
    }
    return raised;
  }
};

TEST_F(RedirectedRows, ARedirectRaisesTheFindingsOfItsRedirectAlone) {
  const std::string story = add_page(article("https://news.test/story-77", "t77"));
  const std::string old_story = add_redirect("https://news.test/old/2018/story.php?id=77", "https://news.test/story-77",
                                             {301, 301}, "t77");
  storage::UrlRecord front = article("https://news.test/", "home");
  front.title_key = "news front page";
  front.meta_description_key = "the news of the day";
  front.h1_key = "news";
  const std::string home = add_page(front);
  // The redirect's row holds the story's links as well: one without text among them.
  storage::LinkRow textless;
  textless.target_url = "/story-77";
  textless.normalized_target_url = "https://news.test/story-77";
  textless.link_type = "internal";
  textless.placement = "main";
  add_links(story, {textless});
  add_links(old_story, {textless});

  const auto types = types_by_page(checked_rules());
  ASSERT_TRUE(types.contains(old_story));
  for (const std::string& type : types.at(old_story)) EXPECT_TRUE(speaks_of_redirect(type)) << type;
  EXPECT_TRUE(types.at(old_story).contains("redirect_chain"));
  EXPECT_TRUE(types.at(old_story).contains("redirected_indexability_status"));
  // The story is judged on its own row, once, and has no twin in its own old address.
  const std::set<std::string>& own = types.at(story);
  EXPECT_TRUE(own.contains("title_too_long"));
  EXPECT_TRUE(own.contains("link_missing_anchor_text"));
  for (const char* type : {"duplicate_title", "duplicate_meta_description", "duplicate_h1", "duplicate_content"}) {
    EXPECT_FALSE(own.contains(type)) << type;
    EXPECT_FALSE(types.at(home).contains(type)) << type;
  }
}

TEST_F(RedirectedRows, DistinctPagesThatShareATitleOrTextStayTwins) {
  const std::string a = add_page(article("https://news.test/politics/budget", "same"));
  const std::string b = add_page(article("https://news.test/economy/budget", "same"));
  add_redirect("https://news.test/latest/", "https://news.test/politics/budget", {301}, "same");
  const Findings findings = checked_rules();
  for (const char* type : {"duplicate_title", "duplicate_meta_description", "duplicate_h1", "duplicate_content"}) {
    const auto raised = of_type(findings, type);
    ASSERT_EQ(raised.size(), 2u) << type;
    EXPECT_EQ(*raised[0]->url_id, b) << type;
    EXPECT_EQ(*raised[1]->url_id, a) << type;
  }
  const auto content = of_type(findings, "duplicate_content");
  EXPECT_NE(content[0]->description.find("Group size: 2."), std::string::npos) << content[0]->description;
  EXPECT_EQ(content[0]->description.find("latest"), std::string::npos) << content[0]->description;
}

// Which pages of a group sharing one title, description, H1 and text are twins, by where their
// canonicals end: through the redirects the crawl followed and through other pages' canonicals.
TEST_F(RedirectedRows, APageWhoseCanonicalsEndAtAnotherOfItsGroupIsNoTwin) {
  struct Page {
    const char* url;
    const char* canonical;  // null: none
    bool twin;
    const char* redirects_to = nullptr;  // a URL that redirected there (never a twin itself)
    bool other_text = false;             // a page outside the group: its own title and text
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;
  };
  // p100 -> p101 -> ... -> p111, which names itself: eleven canonicals from the first to the last.
  std::vector<std::string> long_chain;
  for (int i = 100; i <= 111; ++i) long_chain.push_back("https://news.test/p" + std::to_string(i));
  std::vector<Page> long_chain_pages;
  for (std::size_t i = 0; i < long_chain.size(); ++i) {
    const bool last = i + 1 == long_chain.size();
    long_chain_pages.push_back({long_chain[i].c_str(), long_chain[last ? i : i + 1].c_str(), last || i == 0});
  }
  const std::vector<Case> cases = {
      {"a tracking variant names the clean page",
       {{"https://news.test/a1", "https://news.test/a1", false},
        {"https://news.test/a1?utm_source=mail", "https://news.test/a1", false}}},
      {"a variant beside a real twin",
       {{"https://news.test/a2", nullptr, true},
        {"https://news.test/a2?utm_source=mail", "https://news.test/a2", false},
        {"https://news.test/b2", "https://news.test/b2", true}}},
      {"a variant through a redirect the crawl followed",
       {{"https://news.test/b1", "https://news.test/rb", false},
        {"https://news.test/b2", "https://news.test/b2", false},
        {"https://news.test/rb", nullptr, false, "https://news.test/b2"}}},
      {"a variant through a redirect beside a real twin",
       {{"https://news.test/b1", "https://news.test/rb", false},
        {"https://news.test/b2", "https://news.test/b2", true},
        {"https://news.test/c2", nullptr, true},
        {"https://news.test/rb", nullptr, false, "https://news.test/b2"}}},
      {"a chain of three canonicals",
       {{"https://news.test/a1", "https://news.test/a2", false},
        {"https://news.test/a2", "https://news.test/a3", false},
        {"https://news.test/a3", "https://news.test/a3", false}}},
      {"a chain of three beside a real twin",
       {{"https://news.test/a1", "https://news.test/a2", false},
        {"https://news.test/a2", "https://news.test/a3", false},
        {"https://news.test/a3", "https://news.test/a3", true},
        {"https://news.test/b3", "https://news.test/b3", true}}},
      {"a chain through a page outside the group",
       {{"https://news.test/a1", "https://news.test/x1", false},
        {"https://news.test/x1", "https://news.test/a3", false, nullptr, true},
        {"https://news.test/a3", nullptr, true},
        {"https://news.test/b3", nullptr, true}}},
      {"two pages that name each other",
       {{"https://news.test/a3", "https://news.test/b3", true}, {"https://news.test/b3", "https://news.test/a3", true}}},
      {"a loop of three and a page that leads into it",
       {{"https://news.test/l1", "https://news.test/l2", true},
        {"https://news.test/l2", "https://news.test/l3", true},
        {"https://news.test/l3", "https://news.test/l1", true},
        {"https://news.test/l4", "https://news.test/l1", true}}},
      {"a canonical outside the group",
       {{"https://news.test/a4", "https://news.test/elsewhere", true}, {"https://news.test/b4", nullptr, true}}},
      {"a canonical to a page outside the group that names itself",
       {{"https://news.test/a5", "https://news.test/x5", true},
        {"https://news.test/b5", nullptr, true},
        {"https://news.test/x5", "https://news.test/x5", false, nullptr, true}}},
      {"a page naming one that names a page outside the group",
       {{"https://news.test/a6", "https://news.test/b6", false},
        {"https://news.test/b6", "https://news.test/x6", true},
        {"https://news.test/c6", nullptr, true},
        {"https://news.test/x6", nullptr, false, nullptr, true}}},
      // More canonicals from the first page to the end than are followed: that page stays.
      {"a chain longer than the canonicals followed", long_chain_pages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_ok(db().execute("DELETE FROM urls WHERE scan_id = 's1'"));
    std::map<std::string, bool> twin_of_id;
    for (const Page& page : c.pages) {
      if (page.redirects_to != nullptr) {
        twin_of_id[add_redirect(page.url, page.redirects_to, {301}, "shared")] = false;
        continue;
      }
      storage::UrlRecord record = article(page.url, page.other_text ? "other" : "shared");
      record.title_key = page.other_text ? "other title" : "shared title";
      if (page.other_text) {
        record.meta_description_key = "other description";
        record.h1_key = "other heading";
      }
      record.canonical = page.canonical ? std::optional<std::string>(page.canonical) : std::nullopt;
      record.canonical_is_self = page.canonical && record.canonical == record.normalized_url;
      record.canonical_is_different = page.canonical && !record.canonical_is_self;
      twin_of_id[add_page(record)] = page.twin;
    }
    const auto types = types_by_page(checked_rules());
    for (const auto& [id, twin] : twin_of_id) {
      const std::set<std::string> none;
      const std::set<std::string>& own = types.contains(id) ? types.at(id) : none;
      for (const char* type : {"duplicate_title", "duplicate_meta_description", "duplicate_h1", "duplicate_content"}) {
        EXPECT_EQ(own.contains(type), twin) << id << " " << type;
      }
    }
  }
}

// The site the two faults were found on: a page whose canonical names a URL that redirects to a page
// with the same title and text, and a chain of canonicals over one text.
TEST_F(RedirectedRows, ACanonicalThroughARedirectIsARedirectingCanonicalAndNoTwin) {
  storage::UrlRecord b1 = article("https://news.test/b1", "b");
  b1.canonical = "https://news.test/rb";
  b1.canonical_is_different = true;
  b1.canonical_is_self = false;
  const std::string b1_id = add_page(b1);
  const std::string b2_id = add_page(article("https://news.test/b2", "b"));
  add_redirect("https://news.test/rb", "https://news.test/b2", {301}, "b");
  // a1 -> a2 -> a3, which names itself.
  const std::pair<const char*, const char*> chain[] = {{"https://news.test/a1", "https://news.test/a2"},
                                                       {"https://news.test/a2", "https://news.test/a3"},
                                                       {"https://news.test/a3", "https://news.test/a3"}};
  for (const auto& [url, canonical] : chain) {
    storage::UrlRecord page = article(url, "a");
    page.title_key = "the a story";
    page.meta_description_key = "the a description";
    page.h1_key = "a story";
    page.canonical = canonical;
    page.canonical_is_self = page.canonical == page.normalized_url;
    page.canonical_is_different = !page.canonical_is_self;
    add_page(page);
  }

  const Findings findings = checked_rules();
  const auto types = types_by_page(findings);
  const auto redirecting = of_type(findings, "canonical_target_redirect");
  ASSERT_EQ(redirecting.size(), 1u);
  EXPECT_EQ(*redirecting[0]->url_id, b1_id);
  EXPECT_EQ(redirecting[0]->description,
            "This page points canonical to a URL that returns a redirect. URL: https://news.test/b1 "
            "Canonical: https://news.test/rb Target status: 301");
  EXPECT_TRUE(types.at(b1_id).contains("canonical_mismatch"));
  for (const char* type : {"duplicate_title", "duplicate_meta_description", "duplicate_h1", "duplicate_content"}) {
    EXPECT_TRUE(of_type(findings, type).empty()) << type;
  }
  EXPECT_FALSE(types.contains(b2_id) && types.at(b2_id).contains("canonical_mismatch"));
}

}  // namespace
}  // namespace veldcrawl::analyzer
