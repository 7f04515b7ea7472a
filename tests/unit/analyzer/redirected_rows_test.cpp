// The row of a URL that redirected holds the response its chain ended at: the findings of that
// content are raised once, on the row of the URL that serves it. A redirect raises the findings of
// its redirect alone and is no page's twin; nor is a page whose canonical names another page of its
// duplicate group. Two distinct pages that share a title or a text stay twins.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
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

// Which pages of a group sharing one title and text are twins, by the canonicals they name.
TEST_F(RedirectedRows, APageWhoseCanonicalNamesAnotherOfItsGroupIsNoTwin) {
  struct Page {
    const char* url;
    const char* canonical;  // null: none
    bool twin;
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;
  };
  const std::vector<Case> cases = {
      {"a tracking variant names the clean page",
       {{"https://news.test/a1", "https://news.test/a1", false},
        {"https://news.test/a1?utm_source=mail", "https://news.test/a1", false}}},
      {"a variant beside a real twin",
       {{"https://news.test/a2", nullptr, true},
        {"https://news.test/a2?utm_source=mail", "https://news.test/a2", false},
        {"https://news.test/b2", "https://news.test/b2", true}}},
      {"two pages that name each other",
       {{"https://news.test/a3", "https://news.test/b3", true}, {"https://news.test/b3", "https://news.test/a3", true}}},
      {"a canonical outside the group",
       {{"https://news.test/a4", "https://news.test/elsewhere", true}, {"https://news.test/b4", nullptr, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_ok(db().execute("DELETE FROM urls WHERE scan_id = 's1'"));
    std::map<std::string, bool> twin_of_id;
    for (const Page& page : c.pages) {
      storage::UrlRecord record = article(page.url, "shared");
      record.title_key = "shared title";
      record.canonical = page.canonical ? std::optional<std::string>(page.canonical) : std::nullopt;
      record.canonical_is_self = page.canonical && record.canonical == record.normalized_url;
      record.canonical_is_different = page.canonical && !record.canonical_is_self;
      twin_of_id[add_page(record)] = page.twin;
    }
    const auto types = types_by_page(checked_rules());
    for (const auto& [id, twin] : twin_of_id) {
      const std::set<std::string> none;
      const std::set<std::string>& own = types.contains(id) ? types.at(id) : none;
      EXPECT_EQ(own.contains("duplicate_title"), twin) << id;
      EXPECT_EQ(own.contains("duplicate_content"), twin) << id;
    }
  }
}

}  // namespace
}  // namespace veldcrawl::analyzer
