/*
 * Turns one robots.txt request per origin into a stored verdict, and answers later questions about
 * URLs from that store alone. read_origin_robots classifies the answer, the caller hands the
 * result to RobotsBook::add, and the queries look it up by robots_origin_key without fetching. An
 * origin therefore has to be added before its pages are checked, since a missing entry forbids
 * nothing.
 */
#include "crawler/robots_book.hpp"

#include <utility>

namespace veldcrawl::crawler {

std::string robots_origin_key(const base::Url& url) {
  return std::string(url.scheme()) + "://" + url.origin_host_port();
}

std::optional<base::Url> robots_txt_url(const base::Url& url) {
  // The leading slash replaces the whole path and query: a page at /a/b?q=1 gives /robots.txt on
  // the same origin.
  auto robots = base::Url::parse("/robots.txt", &url);
  if (!robots) return std::nullopt;
  return std::move(*robots);
}

OriginRobots read_origin_robots(platform::HttpClient& client, const FetchSettings& settings,
                                const base::Url& url) {
  OriginRobots robots;
  auto target = robots_txt_url(url);
  if (!target) return robots;
  // Taken before the target is moved into the fetch.
  robots.robots_url = target->href();
  const SiteDocument document = fetch_site_document(client, settings, std::move(*target), kRobotsRedirects);
  // An answer that fits no branch, such as a 404, keeps the default open access.
  if (document.text) {
    robots.access = RobotsAccess::ruled;
    robots.rules = parse_robots_txt(*document.text);
  } else if (!document.status) {
    robots.access = RobotsAccess::closed;
    // disallows, unreachable and robots_unavailable_text compare these exact words, so they must
    // change together.
    robots.unavailable = document.broke_off ? "unreadable" : "unreachable";
    robots.error = document.error.value_or("no answer");
  } else if (*document.status >= 500 && *document.status <= 599 && !document.too_many_redirects) {
    robots.access = RobotsAccess::closed;
    robots.unavailable = std::to_string(*document.status);
  }
  return robots;
}

std::string robots_unavailable_text(std::string_view origin, const OriginRobots& robots) {
  std::string text = "robots.txt of " + std::string(origin);
  if (robots.unavailable == "unreachable") return text + " gave no answer (" + robots.error + ")";
  if (robots.unavailable == "unreadable") return text + " could not be read (" + robots.error + ")";
  return text + " answered " + robots.unavailable;
}

const OriginRobots* RobotsBook::find(const base::Url& url) const {
  const auto found = origins_.find(robots_origin_key(url));
  return found == origins_.end() ? nullptr : &found->second;
}

void RobotsBook::add(const base::Url& url, OriginRobots robots) {
  // A second add for an origin overwrites the entry in place, changing what pointers from find
  // show.
  origins_.insert_or_assign(robots_origin_key(url), std::move(robots));
}

bool RobotsBook::disallows(const base::Url& url) const {
  const OriginRobots* robots = find(url);
  if (robots == nullptr) return false;
  switch (robots->access) {
    case RobotsAccess::ruled:
      return is_robots_disallowed(robots->rules, url);
    case RobotsAccess::open:
      return false;
    case RobotsAccess::closed:
      return robots->unavailable != "unreachable";
  }
  return false;
}

// The start URL is gated by this and unreachable rather than disallows, so a Disallow line does
// not withhold it.
bool RobotsBook::closes(const base::Url& url) const {
  const OriginRobots* robots = find(url);
  return robots != nullptr && robots->access == RobotsAccess::closed;
}

bool RobotsBook::unreachable(const base::Url& url) const {
  const OriginRobots* robots = find(url);
  return robots != nullptr && robots->access == RobotsAccess::closed && robots->unavailable == "unreachable";
}

}  // namespace veldcrawl::crawler
