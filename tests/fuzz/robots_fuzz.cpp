// Fuzz target for the robots.txt reader and the rule test.
//
// Whatever the input, parsing must not crash, leak or overflow; the rules it keeps are non-empty
// trimmed texts taken from the file, every sitemap address is an http or https URL, parsing is
// deterministic, and, for plain rules and paths, the rule test gives the same answer as a direct
// reading of its definition (RFC 9309 matching).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "crawler/robots.hpp"

using veldcrawl::crawler::RobotsRules;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Texts the reference below compares directly: printable ASCII without percent signs, and, in a
// path, without the "*" and "$" that only rules give a meaning (RFC 9309 2.2.3).
bool plain(std::string_view text, bool is_rule) {
  for (const char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '%') return false;
    if (!is_rule && (c == '*' || c == '$')) return false;
  }
  return !is_rule || text.find('$') == std::string_view::npos || text.find('$') + 1 == text.size();
}

// Whether the pattern matches the start of the path (all of it when anchored), by the textbook
// table over every pair of pattern and path positions: a different algorithm from the greedy one.
bool reference_match(std::string_view pattern, bool anchored, std::string_view path) {
  // reach[j]: the pattern read so far matches the first j octets of the path.
  std::vector<char> reach(path.size() + 1, 0);
  reach[0] = 1;
  for (const char c : pattern) {
    std::vector<char> next(path.size() + 1, 0);
    for (std::size_t j = 0; j <= path.size(); ++j) {
      if (c == '*') {
        next[j] = static_cast<char>(reach[j] || (j > 0 && next[j - 1]));
      } else {
        next[j] = static_cast<char>(j > 0 && reach[j - 1] && path[j - 1] == c);
      }
    }
    reach.swap(next);
  }
  if (anchored) return reach[path.size()] != 0;
  for (const char r : reach) {
    if (r) return true;
  }
  return false;
}

// The rule test written out literally: longest matching rule, Allow on a tie. Empty when the
// rules or the path are not plain.
std::optional<bool> reference_disallowed(const RobotsRules& rules, std::string_view path) {
  if (!plain(path, false)) return std::nullopt;
  std::size_t best_length = 0;
  bool found = false;
  bool disallowed = false;
  for (const auto& rule : rules.rules) {
    if (!plain(rule.path, true)) return std::nullopt;
    std::string_view pattern = rule.path;
    const bool anchored = pattern.ends_with('$');
    if (anchored) pattern.remove_suffix(1);
    if (!reference_match(pattern, anchored, path)) continue;
    if (!found || rule.path.size() > best_length || (rule.path.size() == best_length && rule.allow)) {
      found = true;
      best_length = rule.path.size();
      disallowed = !rule.allow;
    }
  }
  return disallowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RobotsRules rules = veldcrawl::crawler::parse_robots_txt(text);

  for (const auto& rule : rules.rules) {
    check(!rule.path.empty());
    check(veldcrawl::base::trim_white_space(rule.path).size() == rule.path.size());
    check(rule.path.find('#') == std::string::npos);
    check(text.find(rule.path) != std::string_view::npos);
  }
  for (const auto& sitemap : rules.sitemaps) {
    check(sitemap.scheme() == "http" || sitemap.scheme() == "https");
    check(!sitemap.host().empty());
  }

  const RobotsRules again = veldcrawl::crawler::parse_robots_txt(text);
  check(again.rules == rules.rules);
  check(again.sitemaps.size() == rules.sitemaps.size());

  // Paths taken from the input itself exercise prefixes of the rules.
  const std::string_view probes[] = {"/", "", text.substr(0, size / 2), text};
  const auto agrees = [&](std::string_view path) {
    const bool disallowed = veldcrawl::crawler::is_robots_path_disallowed(rules, path);
    const auto expected = reference_disallowed(rules, path);
    check(!expected || *expected == disallowed);
  };
  for (const auto path : probes) agrees(path);
  for (const auto& rule : rules.rules) agrees(rule.path);
  return 0;
}
