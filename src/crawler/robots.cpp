#include "crawler/robots.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "crawler/sitemap.hpp"

namespace veldcrawl::crawler {
namespace {

struct Group {
  std::vector<std::string> agents;
  std::vector<RobotsRule> rules;
  [[nodiscard]] bool empty() const { return agents.empty() && rules.empty(); }
};

void close_group(Group& current, std::vector<Group>& groups) {
  if (current.empty()) return;
  groups.push_back(std::move(current));
  current = Group{};
}

void read_line(std::string_view line, Group& current, std::vector<Group>& groups, RobotsRules& out) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  line = base::trim_white_space(line);
  if (line.empty()) {
    close_group(current, groups);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string key = base::to_lower_full(base::trim_white_space(line.substr(0, colon)));
  const std::string_view value = base::trim_white_space(line.substr(colon + 1));

  if (key == "user-agent") {
    if (!current.rules.empty()) close_group(current, groups);
    current.agents.push_back(base::to_lower_full(value));
  } else if (key == "allow") {
    if (!value.empty()) current.rules.push_back(RobotsRule{std::string(value), true});
  } else if (key == "disallow") {
    if (!value.empty()) {
      current.rules.push_back(RobotsRule{std::string(value), false});
    } else {
      std::erase_if(current.rules, [](const RobotsRule& rule) { return !rule.allow; });
    }
  } else if (key == "sitemap") {
    // Only web addresses are fetched as sitemaps; file:, ftp: and the like are ignored.
    if (auto target = parse_sitemap_target(value)) out.sitemaps.push_back(std::move(*target));
  }
}

}  // namespace

std::size_t robots_agent_score(std::string_view agent) {
  if (agent == "*") return 1;
  if (agent.size() <= kRobotsCrawlerToken.size() && kRobotsCrawlerToken.starts_with(agent)) {
    return std::max<std::size_t>(agent.size(), 2);  // a prefix of the ASCII token: bytes are characters
  }
  return 0;
}

RobotsRules parse_robots_txt(std::string_view text) {
  RobotsRules out;
  std::vector<Group> groups;
  Group current;

  std::size_t begin = 0;
  while (true) {
    const auto lf = text.find('\n', begin);
    std::string_view line = text.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, current, groups, out);
    if (lf == std::string_view::npos) break;
    begin = lf + 1;
  }
  close_group(current, groups);

  std::vector<std::size_t> scores(groups.size(), 0);
  std::size_t best = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const auto& agent : groups[i].agents) scores[i] = std::max(scores[i], robots_agent_score(agent));
    best = std::max(best, scores[i]);
  }
  if (best == 0) return out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (scores[i] != best) continue;
    for (auto& rule : groups[i].rules) out.rules.push_back(std::move(rule));
  }
  return out;
}

bool is_robots_path_disallowed(const RobotsRules& rules, std::string_view path) {
  const RobotsRule* winner = nullptr;
  for (const auto& rule : rules.rules) {
    const bool matches = rule.path == "/" || path.starts_with(rule.path);
    if (!matches) continue;
    if (winner == nullptr || rule.path.size() >= winner->path.size()) winner = &rule;
  }
  return winner != nullptr && !winner->allow;
}

bool is_robots_disallowed(const RobotsRules& rules, const base::Url& url) {
  if (rules.rules.empty()) return false;
  return is_robots_path_disallowed(rules, url.pathname());
}

}  // namespace veldcrawl::crawler
