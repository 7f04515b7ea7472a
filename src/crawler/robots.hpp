// robots.txt: the Allow and Disallow rules that apply to this crawler, the Sitemap addresses of
// the file, and the test of one URL against the rules.
//
// The crawler looks itself up among the User-agent lines under the fixed token "veldcrawl bot",
// independent of the User-Agent header the crawl sends. Rules match as RFC 9309 has them, so that
// the "Disallow: /*?" and "/*.pdf$" lines sites write for every crawler keep this one out too: a
// rule is matched against the URL's path with its query, "*" matches any run of characters and a
// final "$" anchors the rule at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace veldcrawl::crawler {

// The name under which the crawler reads robots.txt groups (13 characters, lower case).
inline constexpr std::string_view kRobotsCrawlerToken = "veldcrawl bot";

// One Allow or Disallow line: its value exactly as written after trimming.
struct RobotsRule {
  std::string path;
  bool allow = false;

  friend bool operator==(const RobotsRule&, const RobotsRule&) = default;
};

// The parsed file: the rules of the best-scoring groups for the crawler token, in file order,
// and every usable Sitemap address (absolute http or https URLs, duplicates kept).
struct RobotsRules {
  std::vector<RobotsRule> rules;
  std::vector<base::Url> sitemaps;
};

// Parses the text of a robots.txt file. Never fails: any text gives rules, possibly none.
[[nodiscard]] RobotsRules parse_robots_txt(std::string_view text);

// The score of one User-agent name (lower-cased) for the crawler token: 1 for "*", the name's
// length (at least 2) when the token begins with it, 0 for no score.
[[nodiscard]] std::size_t robots_agent_score(std::string_view agent);

// True when the rules forbid `path`, a serialized, percent-encoded URL path followed by "?" and
// the query when the URL has one. Per RFC 9309 2.2.2 a rule matches from the start of the path;
// both are compared as octets after normalising percent-encoding (unreserved characters decoded,
// hex digits upper-cased, non-ASCII octets encoded), and a literal "*" or "$" is written %2A or
// %24 in a rule. The longest matching rule (by the length of its normalised text) wins, and of
// equally long ones an Allow rule; no match allows.
[[nodiscard]] bool is_robots_path_disallowed(const RobotsRules& rules, std::string_view path);

// True when the rules forbid the URL: its path and its query are matched together.
[[nodiscard]] bool is_robots_disallowed(const RobotsRules& rules, const base::Url& url);

}  // namespace veldcrawl::crawler
