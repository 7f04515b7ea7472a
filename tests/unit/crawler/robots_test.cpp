#include "crawler/robots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldcrawl::crawler {
namespace {

struct RobotsCase {
  const char* name;
  std::string file;
  std::vector<std::string> disallowed;
  std::vector<std::string> allowed;
};

class RobotsFileTest : public ::testing::TestWithParam<RobotsCase> {};

TEST_P(RobotsFileTest, DecidesPaths) {
  const RobotsCase& c = GetParam();
  const RobotsRules rules = parse_robots_txt(c.file);
  for (const auto& path : c.disallowed) EXPECT_TRUE(is_robots_path_disallowed(rules, path)) << path;
  for (const auto& path : c.allowed) EXPECT_FALSE(is_robots_path_disallowed(rules, path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RobotsFileTest,
    ::testing::Values(
        RobotsCase{"star_disallows_everything", "User-agent: *\nDisallow: /\n", {"/", "/a", "/a/b?c"}, {}},
        RobotsCase{"own_group_beats_star",
                   "User-agent: *\nDisallow: /\n\nUser-agent: veldcrawl\nDisallow: /private\n",
                   {"/private/x", "/private"},
                   {"/shop", "/"}},
        RobotsCase{"whole_token_applies", "User-agent: veldcrawl bot\nDisallow: /x\n", {"/x"}, {"/y"}},
        RobotsCase{"longer_than_token_takes_no_part", "User-agent: veldcrawl bot/1.0\nDisallow: /\n", {}, {"/", "/x"}},
        RobotsCase{"one_letter_prefix_scores_two_and_beats_star",
                   "User-agent: v\nDisallow: /a\n\nUser-agent: *\nDisallow: /\n",
                   {"/a"},
                   {"/b", "/"}},
        RobotsCase{"equal_groups_are_concatenated",
                   "User-agent: *\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n",
                   {"/a", "/b"},
                   {"/c"}},
        RobotsCase{"agent_case_ignored", "User-Agent: VeldCrawl\nDisallow: /x\n", {"/x"}, {"/y"}},
        RobotsCase{"empty_disallow_keeps_group_open",
                   "User-agent: a\nDisallow:\nUser-agent: b\nDisallow: /x\n",
                   {},
                   {"/x"}},  // neither a nor b is this crawler
        RobotsCase{"comment_line_closes_group",
                   "User-agent: *\n# a comment\nDisallow: /private\n",
                   {},
                   {"/private"}},
        RobotsCase{"empty_agent_scores_two", "User-agent:\nDisallow: /x\n", {"/x"}, {"/y"}},
        RobotsCase{"rule_before_first_agent_never_applies",
                   "Disallow: /x\nUser-agent: *\nDisallow: /y\n",
                   {"/y"},
                   {"/x"}},
        RobotsCase{"equal_length_later_allow_wins", "User-agent: *\nDisallow: /a\nAllow: /a\n", {}, {"/a/b", "/a"}},
        RobotsCase{"equal_length_later_disallow_wins", "User-agent: *\nAllow: /a\nDisallow: /a\n", {"/a/b"}, {"/b"}},
        RobotsCase{"longer_rule_wins",
                   "User-agent: *\nAllow: /shop/public\nDisallow: /shop\n",
                   {"/shop/other", "/shop"},
                   {"/shop/public/1"}},
        RobotsCase{"no_wildcards", "User-agent: *\nDisallow: /*.pdf\n", {"/*.pdf", "/*.pdfx"}, {"/a.pdf", "/x/y.pdf"}},
        RobotsCase{"prefix_not_segment", "User-agent: *\nDisallow: /search\n", {"/search", "/searching"}, {"/sear"}},
        RobotsCase{"case_sensitive_paths", "User-agent: *\nDisallow: /Private\n", {"/Private"}, {"/private"}},
        RobotsCase{"keys_trimmed_and_lower_cased", "USER-AGENT: *\nDisallow : /x\n", {"/x"}, {"/y"}},
        RobotsCase{"misspelt_agent_key_ignored", "User agent: *\nDisallow: /x\n", {}, {"/x"}},
        RobotsCase{"lone_carriage_returns_do_not_end_lines",
                   "User-agent: *\rDisallow: /\r",
                   {},
                   {"/", "/x"}},  // one line: its key is user-agent, the value holds the rest
        RobotsCase{"crlf_line_ends", "User-agent: *\r\nDisallow: /x\r\n", {"/x"}, {"/y"}},
        RobotsCase{"rule_without_slash_never_matches", "User-agent: *\nDisallow: x\nDisallow: *\n", {}, {"/x", "/", "/*"}},
        RobotsCase{"trailing_comment_dropped", "User-agent: * # all\nDisallow: /x # secret\n", {"/x"}, {"/y"}},
        RobotsCase{"empty_file", "", {}, {"/"}}),
    [](const ::testing::TestParamInfo<RobotsCase>& param) { return std::string(param.param.name); });

TEST(RobotsParse, GroupsKeepTheirOwnRuleOrderAndEmptyDisallowDropsEarlierDisallows) {
  const RobotsRules rules = parse_robots_txt(
      "User-agent: a\nUser-agent: veldcrawl\nDisallow: /one\nAllow: /two\nDisallow:\nDisallow: /three\n"
      "\nUser-agent: other\nDisallow: /\n");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/two", true}, {"/three", false}}));
}

TEST(RobotsParse, EmptyDisallowWithSharedGroupAppliesToBothAgents) {
  const RobotsRules rules = parse_robots_txt("User-agent: other\nDisallow:\nUser-agent: veldcrawl\nDisallow: /x\n");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/x", false}}));
}

TEST(RobotsParse, RuleValuesKeptAsWritten) {
  const RobotsRules rules = parse_robots_txt("User-agent: *\nDisallow:   /A%20b*$  \n");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/A%20b*$", false}}));
}

TEST(RobotsAgentScore, PrefixesOfTheTokenOnly) {
  EXPECT_EQ(robots_agent_score("*"), 1u);
  EXPECT_EQ(robots_agent_score(""), 2u);
  EXPECT_EQ(robots_agent_score("v"), 2u);
  EXPECT_EQ(robots_agent_score("ve"), 2u);
  EXPECT_EQ(robots_agent_score("vel"), 3u);
  EXPECT_EQ(robots_agent_score("veldcrawl"), 9u);
  EXPECT_EQ(robots_agent_score("veldcrawl bot"), 13u);
  EXPECT_EQ(robots_agent_score("veldcrawl bot/1.0"), 0u);
  EXPECT_EQ(robots_agent_score("googlebot"), 0u);
  EXPECT_EQ(robots_agent_score("**"), 0u);
}

TEST(RobotsSitemaps, CollectsAbsoluteWebAddressesAnywhere) {
  const RobotsRules rules = parse_robots_txt(
      "Sitemap: https://example.com/a.xml\n"
      "User-agent: *\nDisallow: /x\nSitemap: https://example.com/a.xml\n"
      "Sitemap: /relative.xml\n"
      "sitemap: http://EXAMPLE.com/b.xml\n"
      "Sitemap: ftp://example.com/c.xml\n"
      "Sitemap: file:///etc/passwd\n"
      "Sitemap: javascript:alert(1)\n");
  std::vector<std::string> hrefs;
  for (const auto& url : rules.sitemaps) hrefs.push_back(url.href());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"https://example.com/a.xml", "https://example.com/a.xml",
                                             "http://example.com/b.xml"}));
}

TEST(RobotsDisallowed, UsesTheUrlPathWithoutQuery) {
  const RobotsRules rules = parse_robots_txt("User-agent: *\nDisallow: /search\nDisallow: /caf%C3%A9\n");
  const auto check = [&](const char* text) {
    auto url = base::Url::parse(text);
    EXPECT_TRUE(url.ok()) << text;
    return url.ok() && is_robots_disallowed(rules, *url);
  };
  EXPECT_TRUE(check("https://example.com/search?q=1"));
  EXPECT_TRUE(check("https://example.com/searching"));
  EXPECT_FALSE(check("https://example.com/?q=/search"));
  EXPECT_TRUE(check("https://example.com/caf\xC3\xA9/menu"));  // the path as the URL serializes it
  EXPECT_FALSE(is_robots_disallowed(RobotsRules{}, *base::Url::parse("https://example.com/")));
}

}  // namespace
}  // namespace veldcrawl::crawler
