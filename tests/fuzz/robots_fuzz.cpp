// Fuzz target for the robots.txt reader and the rule test.
//
// Whatever the input, parsing must not crash, leak or overflow; the rules it keeps are non-empty
// trimmed texts taken from the file, every sitemap address is an http or https URL, parsing is
// deterministic, and the rule test gives the same answer as a direct reading of its definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "crawler/robots.hpp"

using veldcrawl::crawler::RobotsRules;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The rule test written out literally: longest matching rule, later one on a tie.
bool reference_disallowed(const RobotsRules& rules, std::string_view path) {
  std::size_t best_length = 0;
  bool found = false;
  bool disallowed = false;
  for (const auto& rule : rules.rules) {
    if (!(rule.path == "/" || path.substr(0, rule.path.size()) == rule.path)) continue;
    if (!found || rule.path.size() >= best_length) {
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
  for (const auto path : probes) {
    check(veldcrawl::crawler::is_robots_path_disallowed(rules, path) == reference_disallowed(rules, path));
  }
  for (const auto& rule : rules.rules) {
    check(veldcrawl::crawler::is_robots_path_disallowed(rules, rule.path) == reference_disallowed(rules, rule.path));
  }
  return 0;
}
