/*
 * Checks robots.txt handling from the text of the file to the verdict on a path. Table rows drive
 * one shared test body: parse_robots_txt reduces the text to the rules that apply to this crawler,
 * and is_robots_path_disallowed matches a path against them. Separate tests look at the parsed
 * rules and sitemap addresses directly, at the score that ranks agent names, and at
 * is_robots_disallowed, which takes a parsed URL instead of a bare path. The tests share no state,
 * so they can run in any order.
 */
#include "crawler/robots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldcrawl::crawler {
namespace {

// One table row: a robots.txt text and the verdicts expected from it. An empty list makes its loop
// run zero times, so a row may state only blocked or only permitted paths.
struct RobotsCase {
  // Becomes part of the test name unchanged, so it may hold only letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  std::string file;
  std::vector<std::string> disallowed;
  std::vector<std::string> allowed;
};

// Holds no state. Both tables are instantiated on it and told apart by the prefixes Rows and
// Rfc9309.
class RobotsFileTest : public ::testing::TestWithParam<RobotsCase> {};

// Parses the text once, then asks about each path of both lists. The checks are EXPECT ones, so a
// wrong verdict does not hide those after it, and the path is printed because the row name alone
// would not tell which one failed.
TEST_P(RobotsFileTest, DecidesPaths) {
  const RobotsCase& c = GetParam();
  const RobotsRules rules = parse_robots_txt(c.file);
  for (const auto& path : c.disallowed) EXPECT_TRUE(is_robots_path_disallowed(rules, path)) << path;
  for (const auto& path : c.allowed) EXPECT_FALSE(is_robots_path_disallowed(rules, path)) << path;
}

// Group choice comes first, rule choice second. In own_group_beats_star the veldcrawl group scores
// 9 against 1 for the star group, so only its /private rule counts and /shop is free although the
// star group blocks the whole site. Groups with equal scores are merged. Among the matching rules
// the longest decides: for /shop/public/1 the 12-character Allow beats the 5-character Disallow
// /shop, whichever is written first.
INSTANTIATE_TEST_SUITE_P(
    Rows, RobotsFileTest,
    ::testing::Values(
        RobotsCase{"star_disallows_everything", "User-agent: *\nDisallow: /\n", {"/", "/a", "/a/b?c"}, {}},
        RobotsCase{"own_group_beats_star",
                   "User-agent: *\nDisallow: /\n\nUser-agent: veldcrawl\nDisallow: /private\n",
                   {"/private/x", "/private"},
                   {"/shop", "/"}},
        RobotsCase{"whole_token_applies", "User-agent: veldcrawl bot\nDisallow: /x\n", {"/x"}, {"/y"}},
        RobotsCase{"longer_than_token_takes_no_part",
                   "User-agent: veldcrawl bot/1.0\nDisallow: /\n",
                   {},
                   {"/", "/x"}},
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
        // Blank and comment-only lines never close a group (RFC 9309 2.1-2.2).
        RobotsCase{"comment_line_between_agent_and_rules",
                   "User-agent: *\n# a comment\nDisallow: /private\n",
                   {"/private", "/private/x"},
                   {"/public"}},
        RobotsCase{"blank_line_between_agent_and_rules",
                   "User-agent: *\n\nDisallow: /private\n",
                   {"/private"},
                   {"/public"}},
        RobotsCase{"blank_and_comment_lines_with_crlf_and_spaces",
                   "User-agent: *\r\n   \r\n\t# rules follow\r\n\r\nDisallow: /a\r\n",
                   {"/a"},
                   {"/b"}},
        RobotsCase{"blank_line_between_rules_keeps_the_group",
                   "User-agent: *\nDisallow: /a\n\n# more\nDisallow: /b\n",
                   {"/a", "/b"},
                   {"/c"}},
        RobotsCase{"blank_line_between_agents_keeps_one_group",
                   "User-agent: other\n\n# and us\nUser-agent: veldcrawl\nDisallow: /x\n",
                   {"/x"},
                   {"/y"}},
        RobotsCase{"rules_after_blank_line_stay_with_the_other_agent",
                   "User-agent: other\nDisallow: /a\n\nDisallow: /b\n\nUser-agent: *\nDisallow: /c\n",
                   {"/c"},
                   {"/a", "/b"}},
        RobotsCase{"own_group_after_comment_beats_star",
                   "User-agent: *\nDisallow: /\n# our crawler\nUser-agent: veldcrawl\n# only these\nDisallow: /x\n",
                   {"/x"},
                   {"/", "/y"}},
        RobotsCase{"comment_only_file_has_no_rules", "# nothing here\n\n#\n", {}, {"/", "/x"}},
        RobotsCase{"empty_agent_scores_two", "User-agent:\nDisallow: /x\n", {"/x"}, {"/y"}},
        RobotsCase{"rule_before_first_agent_never_applies",
                   "Disallow: /x\nUser-agent: *\nDisallow: /y\n",
                   {"/y"},
                   {"/x"}},
        RobotsCase{"equal_length_allow_wins", "User-agent: *\nDisallow: /a\nAllow: /a\n", {}, {"/a/b", "/a"}},
        RobotsCase{"equal_length_allow_wins_when_written_first",
                   "User-agent: *\nAllow: /a\nDisallow: /a\n",
                   {},
                   {"/a/b", "/b"}},
        RobotsCase{"longer_rule_wins",
                   "User-agent: *\nAllow: /shop/public\nDisallow: /shop\n",
                   {"/shop/other", "/shop"},
                   {"/shop/public/1"}},
        RobotsCase{"star_is_a_wildcard",
                   "User-agent: *\nDisallow: /*.pdf\n",
                   {"/a.pdf", "/x/y.pdf", "/a.pdfx", "/*.pdf", "/a.pdf?page=2"},
                   {"/a.txt", "/pdf"}},
        RobotsCase{"prefix_not_segment",
                   "User-agent: *\nDisallow: /search\n",
                   {"/search", "/searching", "/search?q=1"},
                   {"/sear", "/?q=/search"}},
        RobotsCase{"case_sensitive_paths", "User-agent: *\nDisallow: /Private\n", {"/Private"}, {"/private"}},
        RobotsCase{"keys_trimmed_and_lower_cased", "USER-AGENT: *\nDisallow : /x\n", {"/x"}, {"/y"}},
        RobotsCase{"misspelt_agent_key_ignored", "User agent: *\nDisallow: /x\n", {}, {"/x"}},
        RobotsCase{"lone_carriage_returns_do_not_end_lines",
                   "User-agent: *\rDisallow: /\r",
                   {},
                   {"/", "/x"}},  // one line: its key is user-agent, the value holds the rest
        RobotsCase{"crlf_line_ends", "User-agent: *\r\nDisallow: /x\r\n", {"/x"}, {"/y"}},
        RobotsCase{"rule_without_slash_never_matches",
                   "User-agent: *\nDisallow: x\nDisallow: x*\n",
                   {},
                   {"/x", "/", "/*"}},
        RobotsCase{"lone_star_matches_everything", "User-agent: *\nDisallow: *\n", {"/", "/x", "/?q"}, {}},
        RobotsCase{
            "trailing_comment_dropped", "User-agent: * # all\nDisallow: /x # secret\n", {"/x"}, {"/y"}},
        RobotsCase{"empty_file", "", {}, {"/"}}),
    [](const ::testing::TestParamInfo<RobotsCase>& param) { return std::string(param.param.name); });

// RFC 9309 matching: path with query, "*" and a final "$", the longest rule with Allow winning
// ties, and the percent-encoding normalisation of section 2.2.2.
INSTANTIATE_TEST_SUITE_P(
    Rfc9309, RobotsFileTest,
    ::testing::Values(
        RobotsCase{"plain_prefix",
                   "User-agent: *\nDisallow: /fish\n",
                   {"/fish", "/fish.html", "/fish/salmon.html", "/fishheads", "/fish.php?id=anything"},
                   {"/Fish.asp", "/catfish", "/?id=fish", "/desert/fish"}},
        RobotsCase{"trailing_star_changes_nothing",
                   "User-agent: *\nDisallow: /fish*\n",
                   {"/fish", "/fish.html", "/fishheads/x"},
                   {"/Fish.asp", "/catfish"}},
        RobotsCase{"trailing_slash",
                   "User-agent: *\nDisallow: /fish/\n",
                   {"/fish/", "/fish/?id=anything", "/fish/salmon.htm"},
                   {"/fish", "/fish.html", "/animals/fish/", "/Fish/Salmon.asp"}},
        RobotsCase{"star_inside",
                   "User-agent: *\nDisallow: /*.php\n",
                   {"/index.php", "/folder/filename.php", "/folder/filename.php?parameters",
                    "/folder/any.php.file.html", "/filename.php/"},
                   {"/", "/windows.PHP"}},
        RobotsCase{"dollar_anchors_the_end",
                   "User-agent: *\nDisallow: /*.php$\n",
                   {"/filename.php", "/folder/filename.php"},
                   {"/filename.php?parameters", "/filename.php/", "/filename.php5", "/windows.PHP"}},
        RobotsCase{"star_between_literals",
                   "User-agent: *\nDisallow: /fish*.php\n",
                   {"/fish.php", "/fishheads/catfish.php?parameters"},
                   {"/Fish.PHP", "/fish.ph"}},
        RobotsCase{"any_query", "User-agent: *\nDisallow: /*?\n", {"/a?b=1", "/?", "/a/b?"}, {"/a", "/"}},
        RobotsCase{"root_only", "User-agent: *\nDisallow: /$\n", {"/"}, {"/a", "/?q=1"}},
        RobotsCase{"dollar_not_at_the_end_is_literal",
                   "User-agent: *\nDisallow: /a$b\n",
                   {"/a$b", "/a%24b/c"},
                   {"/a", "/ab"}},
        RobotsCase{"shorter_allow_loses",
                   "User-agent: *\nAllow: /p\nDisallow: /page\n",
                   {"/page", "/pages"},
                   {"/p"}},
        RobotsCase{"longer_allow_wins", "User-agent: *\nDisallow: /\nAllow: /p\n", {"/", "/x"}, {"/page"}},
        RobotsCase{"allow_wins_between_equivalent_rules",
                   "User-agent: *\nDisallow: /folder\nAllow: /folder\nDisallow: /folder\n",
                   {},
                   {"/folder/page"}},
        RobotsCase{"wildcard_rule_longer_than_plain_one",
                   "User-agent: *\nAllow: /page\nDisallow: /*.htm\n",
                   {"/page.htm", "/page.html"},
                   {"/page", "/pages"}},
        RobotsCase{"anchored_allow_of_the_root",
                   "User-agent: *\nAllow: /$\nDisallow: /\n",
                   {"/page.htm", "/?q"},
                   {"/"}},
        RobotsCase{"empty_disallow_matches_nothing", "User-agent: *\nDisallow:\n", {}, {"/", "/x?y"}},
        RobotsCase{"encoded_unreserved_in_rule",
                   "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n",
                   {"/foo/bar/baz", "/foo/bar/%62az/x"},
                   {"/foo/bar/ba"}},
        RobotsCase{"encoded_unreserved_in_path",
                   "User-agent: *\nDisallow: /foo/bar/baz\n",
                   {"/foo/bar/%62%61%7a", "/foo/%62ar/baz"},
                   {"/foo/bar/%2Fbaz"}},
        RobotsCase{"raw_utf8_in_rule_matches_the_encoded_path",
                   "User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n",
                   {"/foo/bar/%E3%83%84", "/foo/bar/%e3%83%84"},
                   {"/foo/bar/"}},
        RobotsCase{"hex_digit_case_ignored",
                   "User-agent: *\nDisallow: /caf%c3%a9\n",
                   {"/caf%C3%A9", "/caf%c3%A9/menu"},
                   {"/cafe"}},
        RobotsCase{"reserved_characters_stay_encoded",
                   "User-agent: *\nDisallow: /a%2Fb\nDisallow: /c%3Fd\n",
                   {"/a%2fb", "/c%3Fd"},
                   {"/a/b", "/c?d"}},
        RobotsCase{"encoded_star_and_dollar_are_literal",
                   "User-agent: *\nDisallow: /file-with-a-%2A.html\nDisallow: /foo-%24\n",
                   {"/file-with-a-*.html", "/file-with-a-%2a.html", "/foo-$", "/foo-%24"},
                   {"/file-with-a-x.html", "/foo-"}},
        RobotsCase{"space_in_rule_matches_the_encoded_space",
                   "User-agent: *\nDisallow: /a b\n",
                   {"/a%20b"},
                   {"/a", "/ab"}},
        RobotsCase{"stray_percent_compared_as_is",
                   "User-agent: *\nDisallow: /100%\n",
                   {"/100%", "/100%zz"},
                   {"/100"}}),
    [](const ::testing::TestParamInfo<RobotsCase>& param) { return std::string(param.param.name); });

// No time is measured. The verdicts are checked on inputs so large that a matcher trying every
// split would not come to an end.
TEST(RobotsMatching, ManyStarsAgainstALongPathStayLinear) {
  // A backtracking matcher tries every split of the path among the stars (exponential in their
  // number); the greedy matcher revisits only the last star.
  std::string rule = "/";
  // Gives a slash followed by sixty pairs of star and a, so a path needs at least sixty letters a
  // after its first slash to match.
  for (int i = 0; i < 60; ++i) rule += "*a";
  const std::string long_path = "/" + std::string(20000, 'a');
  // The added b turns the last literal into ab. The path of 20,000 letters a holds no b, so the
  // matcher has to run through it before it can say no. With a b appended, the last star has to
  // stretch to the closing ab.
  const RobotsRules missing_b = parse_robots_txt("User-agent: *\nDisallow: " + rule + "b\n");
  EXPECT_FALSE(is_robots_path_disallowed(missing_b, long_path));
  EXPECT_TRUE(is_robots_path_disallowed(missing_b, long_path + "b"));
  // With the dollar the last a must also be the final character, so the matcher cannot settle for
  // the sixtieth a it meets; the last star has to move on to the end of the path. A b after that
  // end makes the match fail.
  const RobotsRules anchored = parse_robots_txt("User-agent: *\nDisallow: " + rule + "$\n");
  EXPECT_TRUE(is_robots_path_disallowed(anchored, long_path));
  EXPECT_FALSE(is_robots_path_disallowed(anchored, long_path + "b"));
  // Fifty-nine letters for sixty literals: one short, so the rule fails even with all its stars
  // standing for nothing.
  EXPECT_FALSE(is_robots_path_disallowed(anchored, "/" + std::string(59, 'a')));
}

// The group names both a and veldcrawl, so its rules apply although a alone scores 0. Going down
// the lines, the empty Disallow discards /one, leaves the Allow for /two standing, and /three then
// counts because it comes later. The blocking rule of the group for other must not appear.
TEST(RobotsParse, GroupsKeepTheirOwnRuleOrderAndEmptyDisallowDropsEarlierDisallows) {
  const RobotsRules rules = parse_robots_txt(
      "User-agent: a\nUser-agent: veldcrawl\nDisallow: /one\nAllow: /two\nDisallow:\nDisallow: /three\n"
      "\nUser-agent: other\nDisallow: /\n");
  // The flag is true for Allow. Comparing whole vectors checks order, number and kind of the rules
  // at once, which verdicts on single paths could not do.
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/two", true}, {"/three", false}}));
}

// The empty Disallow must leave no entry behind, neither an empty rule nor one that blocks
// everything, and the rule after the second agent line must reach veldcrawl.
TEST(RobotsParse, EmptyDisallowWithSharedGroupAppliesToBothAgents) {
  const RobotsRules rules =
      parse_robots_txt("User-agent: other\nDisallow:\nUser-agent: veldcrawl\nDisallow: /x\n");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/x", false}}));
}

// The spaces around the value go, while the escape, the star and the dollar stay as text. If
// escapes were decoded here, %2A would become indistinguishable from a wildcard star. The
// equivalences in the Rfc9309 rows are therefore worked out when a path is matched.
TEST(RobotsParse, RuleValuesKeptAsWritten) {
  const RobotsRules rules = parse_robots_txt("User-agent: *\nDisallow:   /A%20b*$  \n");
  EXPECT_EQ(rules.rules, (std::vector<RobotsRule>{{"/A%20b*$", false}}));
}

// A name that is a prefix of the token "veldcrawl bot" scores its own length, but at least 2; the
// star scores 1 and a name that is no prefix scores 0. The floor of 2 is what lets a one-letter or
// even an empty name beat the star.
TEST(RobotsAgentScore, PrefixesOfTheTokenOnly) {
  EXPECT_EQ(robots_agent_score("*"), 1u);
  EXPECT_EQ(robots_agent_score(""), 2u);
  EXPECT_EQ(robots_agent_score("v"), 2u);
  EXPECT_EQ(robots_agent_score("ve"), 2u);
  EXPECT_EQ(robots_agent_score("vel"), 3u);
  EXPECT_EQ(robots_agent_score("veldcrawl"), 9u);
  // Thirteen characters are the whole token, so this is the highest score. A longer name is no
  // prefix of it and drops to 0, rather than earning the score of the part that fits.
  EXPECT_EQ(robots_agent_score("veldcrawl bot"), 13u);
  EXPECT_EQ(robots_agent_score("veldcrawl bot/1.0"), 0u);
  EXPECT_EQ(robots_agent_score("googlebot"), 0u);
  // Only a lone star is the catch-all. Two stars are compared like an ordinary name and fit
  // nothing.
  EXPECT_EQ(robots_agent_score("**"), 0u);
}

// Sitemap lines belong to no group: the first stands before the only User-agent line and the
// others come after a rule. File order and duplicates are kept. An address without a scheme and
// host is dropped, and so are schemes other than http and https.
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
  // The serialized form is compared, which is why the host written as EXAMPLE.com is expected in
  // lower case.
  for (const auto& url : rules.sitemaps) hrefs.push_back(url.href());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"https://example.com/a.xml", "https://example.com/a.xml",
                                             "http://example.com/b.xml"}));
}

// Goes through a parsed URL, so the rules meet the path and query as the URL serializes them,
// without the scheme, host or fragment.
TEST(RobotsDisallowed, MatchesTheUrlPathWithItsQuery) {
  const RobotsRules rules =
      parse_robots_txt("User-agent: *\nDisallow: /search\nDisallow: /caf%C3%A9\nDisallow: /*?sort=\n");
  // A text that does not parse gives false, which alone would satisfy the EXPECT_FALSE lines
  // below, so the check on ok() is needed to make it fail. The && keeps the URL from being
  // dereferenced when there is none.
  const auto check = [&](const char* text) {
    auto url = base::Url::parse(text);
    EXPECT_TRUE(url.ok()) << text;
    return url.ok() && is_robots_disallowed(rules, *url);
  };
  EXPECT_TRUE(check("https://example.com/search?q=1"));
  EXPECT_TRUE(check("https://example.com/searching"));
  // A rule is matched from the start of the path, so /search further along in the query does not
  // count.
  EXPECT_FALSE(check("https://example.com/?q=/search"));
  EXPECT_TRUE(check("https://example.com/caf\xC3\xA9/menu"));  // the path as the URL serializes it
  EXPECT_TRUE(check("https://example.com/list?sort=price"));
  EXPECT_TRUE(check("https://example.com/a/b?sort=1"));
  EXPECT_FALSE(check("https://example.com/list?page=2&sort=price"));  // "?sort=" is not in it
  EXPECT_FALSE(check("https://example.com/list?page=2"));
  EXPECT_FALSE(check("https://example.com/list#?sort=price"));  // the fragment is no part of it
  // Without any rules nothing is blocked.
  EXPECT_FALSE(is_robots_disallowed(RobotsRules{}, *base::Url::parse("https://example.com/")));

  const RobotsRules any_query = parse_robots_txt("User-agent: *\nDisallow: /*?\n");
  EXPECT_TRUE(
      is_robots_disallowed(any_query, *base::Url::parse("https://example.com/a?")));  // an empty query
  EXPECT_FALSE(is_robots_disallowed(any_query, *base::Url::parse("https://example.com/a")));
}

}  // namespace
}  // namespace veldcrawl::crawler
