// The robots.txt of every origin a scan reaches, as RFC 9309 reads it: each origin (scheme, host
// and port) has its own file, read once per run before the origin's first page and kept for the
// run. A 2xx answer gives the file's rules; a 4xx answer (or more redirects than are followed)
// means no rules; a 5xx answer, an answer that broke off or a server that cannot be reached means
// complete disallow. An origin that gave no HTTP answer at all (refused connection, unknown host,
// time-out) is not refused by its rules but cannot be reached: the run stores its URLs as the
// failed fetches they are, without requesting them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "crawler/fetch.hpp"
#include "crawler/robots.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {

// Redirects followed for robots.txt (RFC 9309 2.3.1.2: at least five, across hosts; the
// secret headers still go to the crawl's own hosts only).
inline constexpr int kRobotsRedirects = 5;

enum class RobotsAccess {
  ruled,   // the file's rules apply
  open,    // no file (4xx): everything is allowed
  closed,  // unavailable (5xx, unreachable): nothing is allowed
};

struct OriginRobots {
  RobotsAccess access = RobotsAccess::open;
  RobotsRules rules{};
  std::string robots_url{};
  // Why a closed origin is closed: the status ("503"), "unreadable" (the answer broke off) or
  // "unreachable" (no HTTP answer).
  std::string unavailable{};
  // The client's error text when no usable answer came.
  std::string error{};
};

// What the user reads of a closed origin: "robots.txt of ORIGIN answered 503" or "... could not be
// read (ERROR)" or "... gave no answer (ERROR)".
[[nodiscard]] std::string robots_unavailable_text(std::string_view origin, const OriginRobots& robots);

// The key of a URL's origin: scheme, "://", host and, when not the default, ":" and the port.
[[nodiscard]] std::string robots_origin_key(const base::Url& url);
// The robots.txt URL of the URL's origin.
[[nodiscard]] std::optional<base::Url> robots_txt_url(const base::Url& url);

// Reads the robots.txt of the URL's origin.
[[nodiscard]] OriginRobots read_origin_robots(platform::HttpClient& client, const FetchSettings& settings,
                                              const base::Url& url);

class RobotsBook {
 public:
  // The file of the URL's origin; null while it has not been read.
  [[nodiscard]] const OriginRobots* find(const base::Url& url) const;
  void add(const base::Url& url, OriginRobots robots);
  // True when the URL's origin has been read and forbids the URL. An origin not read yet forbids
  // nothing here: its file is read before its first page is fetched; nor does an unreachable one,
  // whose URLs are stored as failed fetches.
  [[nodiscard]] bool disallows(const base::Url& url) const;
  // True when the URL's origin has been read and is closed (unreachable included).
  [[nodiscard]] bool closes(const base::Url& url) const;
  // True when the URL's origin has been read and gave no HTTP answer for its robots.txt.
  [[nodiscard]] bool unreachable(const base::Url& url) const;

  // The Sitemap lines of the start origin's robots.txt, in file order.
  [[nodiscard]] const std::vector<base::Url>& sitemaps() const { return sitemaps_; }
  void set_sitemaps(std::vector<base::Url> sitemaps) { sitemaps_ = std::move(sitemaps); }

 private:
  std::vector<base::Url> sitemaps_;
  std::map<std::string, OriginRobots, std::less<>> origins_;
};

}  // namespace veldcrawl::crawler
