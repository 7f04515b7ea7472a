#include "crawler/robots.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "base/wildcard.hpp"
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
  // RFC 9309 2.1-2.2: blank and comment-only lines carry no meaning; a group ends only where a
  // User-agent line follows a rule (and at the end of the file), so "User-agent: *", a comment and
  // then the Disallow lines stay one group.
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

// ---------------------------------------------------------------------------------------------
// Matching (RFC 9309 2.2.2 and 2.2.3)

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// RFC 3986 2.3: unreserved characters mean the same percent-encoded or not.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

enum class Side { url, rule };

// Whether the octet at `i` is written percent-encoded in the compared form: non-ASCII octets,
// controls and space; in a URL also "*" and "$", which in a rule are wildcards (a "$" only at the
// end, so that one elsewhere is literal).
bool encoded_in_compared_form(std::string_view text, std::size_t i, Side side) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return true;
  if (side == Side::url) return c == '*' || c == '$';
  return c == '$' && i + 1 != text.size();
}

// Whether a text is already in its compared form, so that most rules and paths need no copy.
bool is_plain(std::string_view text, Side side) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' || encoded_in_compared_form(text, i, side)) return false;
  }
  return true;
}

void append_encoded(unsigned char c, std::string& out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// The form in which RFC 9309 2.2.2 compares a rule and a URL, octet by octet: percent-encoded
// unreserved characters decoded, the hex digits of every other percent-encoding upper-cased, and
// non-ASCII octets, controls and space percent-encoded. A rule keeps its wildcards ("*" anywhere,
// "$" at the end) and writes a literal "*" or "$" as %2A or %24 (RFC 9309 2.2.3); so the URL's own
// "*" and "$" are compared as %2A and %24. Gives `text` itself when it is already in that form,
// and otherwise the form built in `buffer`.
std::string_view normalized_for_matching(std::string_view text, Side side, std::string& buffer) {
  if (is_plain(text, side)) return text;
  buffer.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      const auto decoded = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (is_unreserved(decoded)) {
        buffer += static_cast<char>(decoded);
      } else {
        append_encoded(decoded, buffer);
      }
      i += 2;
    } else if (encoded_in_compared_form(text, i, side)) {
      append_encoded(c, buffer);
    } else {
      buffer += static_cast<char>(c);
    }
  }
  return buffer;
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
    std::string_view line =
        text.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin);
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
  std::string normalized_path;
  const std::string_view target = normalized_for_matching(path, Side::url, normalized_path);
  std::string normalized_rule;
  std::size_t best_length = 0;
  bool found = false;
  bool disallowed = false;
  for (const auto& rule : rules.rules) {
    std::string_view pattern = normalized_for_matching(rule.path, Side::rule, normalized_rule);
    // RFC 9309 2.2.3: "$" at the end of a rule anchors it at the end of the path.
    const bool anchored = pattern.ends_with('$');
    const std::size_t length = pattern.size();
    if (anchored) pattern.remove_suffix(1);
    if (!base::wildcard_match(pattern, target,
                              anchored ? base::WildcardEnd::whole_text : base::WildcardEnd::any_prefix)) {
      continue;
    }
    // RFC 9309 2.2.2: the most specific (longest) rule wins; of equivalent ones, Allow wins.
    if (!found || length > best_length || (length == best_length && rule.allow)) {
      found = true;
      best_length = length;
      disallowed = !rule.allow;
    }
  }
  return disallowed;
}

bool is_robots_disallowed(const RobotsRules& rules, const base::Url& url) {
  if (rules.rules.empty()) return false;
  // RFC 9309 2.2.2: rules match the path together with the query.
  const auto query = url.query();
  if (!query) return is_robots_path_disallowed(rules, url.pathname());
  std::string target(url.pathname());
  target += '?';
  target += *query;
  return is_robots_path_disallowed(rules, target);
}

}  // namespace veldcrawl::crawler
