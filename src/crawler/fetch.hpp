// The HTTP work of a crawl batch: every frontier entry fetched with a GET, paced per host, retried
// on transient failures, with redirects followed by the crawler itself (the client never follows
// them), loops and over-long chains detected, into one FetchResult each.
//
// A FetchBatch multiplexes fetches on the run's HttpClient from one thread: wait() advances them
// and reports one completed fetch at a time, or `tick` when the interval passed without one. A
// FetchRunner drives one on a thread of its own for the crawl, which hands it the entries of its
// batches and reads its pause and cancel controls while it waits for the results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/url.hpp"
#include "crawler/headers.hpp"
#include "crawler/url_policy.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler {

// Requests of one fetch: the first one and at most this many redirects.
inline constexpr int kMaxRedirects = 10;
inline constexpr std::string_view kRedirectLimitExceeded = "redirect limit exceeded";

// One frontier row as a fetch receives it.
struct FrontierEntry {
  base::Url url;
  std::int64_t depth = 0;
  std::optional<std::string> sitemap_source{};
};

// One redirect response of a chain.
struct RedirectHop {
  std::string hop_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> location{};
  std::optional<std::string> normalized_location{};
  std::optional<std::string> final_url{};
  bool is_final = false;

  friend bool operator==(const RedirectHop&, const RedirectHop&) = default;
};

struct FetchResult {
  FrontierEntry entry;
  // The entry's URL serialised: the first URL requested (the frontier's normalized URL).
  std::string url{};
  // The URL of the final non-redirect response.
  std::optional<std::string> final_url{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::int64_t> response_time_ms{};
  std::optional<std::string> content_type{};
  CapturedHeaders headers{};
  // The target of the final response's first Link header link with rel "canonical", as written
  // (first_link_target); the page's canonical when its HTML declares none.
  std::optional<std::string> link_canonical{};
  // The decoded body of an HTML final response; its bytes as fetched when nothing decided their
  // encoding (no byte-order mark, no charset in the Content-Type, no meta element in the first
  // 1024 bytes), for the parse to read them as UTF-8 unless a meta element it meets later names
  // another encoding (`body_bytes`).
  std::optional<std::string> body{};
  bool body_bytes = false;
  // The final response's Content-Language values (join_header_values), which the detection of an
  // undeclared encoding weighs; kept only with `body_bytes`.
  std::optional<std::string> content_language{};
  std::vector<RedirectHop> redirect_hops{};
  // The chain came back to a URL it had already requested; it stopped before requesting it again,
  // with no final response and no error.
  bool redirect_loop = false;
  // The failure text: the client's error, or kRedirectLimitExceeded for a chain of more than
  // kMaxRedirects redirects without a loop.
  std::optional<std::string> error{};

  // Where the chain ended when the fetch was redirected; none otherwise.
  [[nodiscard]] std::optional<std::string> redirect_final_url() const {
    if (redirect_hops.empty()) return std::nullopt;
    return final_url;
  }
};

// The pacing key of a URL: scheme, "://" and the host in lower case; none without a host.
[[nodiscard]] std::optional<std::string> host_key_for_url(const base::Url& url);

// When each host key last admitted a request, shared by every fetch of one run.
class HostPolitenessMap {
 public:
  using Clock = std::chrono::steady_clock;
  // Admits a request to `key` now and gives no wait, or gives how long to wait before asking
  // again (the map is then unchanged).
  [[nodiscard]] std::optional<Clock::duration> try_admit(const std::string& key, Clock::duration delay,
                                                         Clock::time_point now);

 private:
  std::unordered_map<std::string, Clock::time_point> last_admitted_;
};

// What a fetch reads of the scan's settings, clamped to their ranges.
struct FetchSettings {
  std::chrono::milliseconds per_host_delay{0};  // 0..60000; 0 switches pacing off
  int retry_limit = 0;                          // 0..3
  std::chrono::milliseconds retry_delay{0};     // 0..10000, times the retry's number
  UrlParameterSettings parameters{};
  // The secret headers go to hosts in this scope only, and never over plain http when the start URL
  // is https.
  std::string start_host{};
  CrawlScope scope = CrawlScope::host_with_www;
  bool start_is_https = false;

  [[nodiscard]] static FetchSettings from(const CrawlRunContext& context, std::string start_host,
                                          bool start_is_https);
};

// True when the crawl's secret headers (custom headers, Cookie, Authorization) may go with a
// request to `url`.
[[nodiscard]] bool sends_credentials(const FetchSettings& settings, const base::Url& url);

// A site document the run reads on its own (robots.txt, a sitemap): GET `url` and, for a redirect
// with a usable Location, its target (any host) up to `max_redirects` times; each request carries
// the secret headers only when sends_credentials allows them for its URL. What became of it: the
// status of the final response (none when no response came: the server could not be reached, or
// the transfer broke off), whether the redirects ran out, and the body bytes (after content
// decoding) with the Content-Type of a 2xx answer whose body could be read; without a usable
// response, the client's error text and whether an answer came whose body broke off.
struct SiteBody {
  std::optional<std::int64_t> status{};
  bool too_many_redirects = false;
  std::optional<std::string> bytes{};
  std::optional<std::string> content_type{};
  std::optional<std::string> error{};
  bool broke_off = false;
};
[[nodiscard]] SiteBody fetch_site_body(platform::HttpClient& client, const FetchSettings& settings, base::Url url,
                                       int max_redirects);

// The same reading with the body decoded to text (by the Content-Type's charset).
struct SiteDocument {
  std::optional<std::int64_t> status{};
  bool too_many_redirects = false;
  std::optional<std::string> text{};
  std::optional<std::string> error{};
  bool broke_off = false;
};
[[nodiscard]] SiteDocument fetch_site_document(platform::HttpClient& client, const FetchSettings& settings,
                                               base::Url url, int max_redirects);

class FetchBatch {
 public:
  enum class Outcome { completed, drained, tick };
  struct Wait {
    Outcome outcome = Outcome::drained;
    std::optional<FetchResult> result{};
  };

  FetchBatch(std::shared_ptr<platform::HttpClient> client, HostPolitenessMap& hosts, FetchSettings settings);
  // Abandons every fetch still running.
  ~FetchBatch();
  FetchBatch(const FetchBatch&) = delete;
  FetchBatch& operator=(const FetchBatch&) = delete;

  void add(FrontierEntry entry);
  // Advances the fetches until one completes (`completed`), none is left (`drained`) or `tick`
  // passes without a completion (`tick`).
  [[nodiscard]] Wait wait(std::chrono::milliseconds tick);

 private:
  using Clock = std::chrono::steady_clock;
  struct Fetch;
  void advance_timers(Clock::time_point now);
  void begin_hop(Fetch& fetch, Clock::time_point now);
  void send(Fetch& fetch);
  void on_completion(Fetch& fetch, Result<platform::HttpResponse> outcome, Clock::time_point now);
  void finish(Fetch& fetch, FetchResult result);
  [[nodiscard]] std::optional<Clock::time_point> next_timer() const;

  std::shared_ptr<platform::HttpClient> client_;
  HostPolitenessMap& hosts_;
  FetchSettings settings_;
  std::vector<std::unique_ptr<Fetch>> fetches_;
  std::unordered_map<platform::TransferId, Fetch*> in_flight_;
  std::deque<FetchResult> completed_;
};

// The fetches of a run on a thread of their own, which does nothing but move the transfers: a
// response's time is taken when its headers arrive, whatever the crawl thread is doing meanwhile
// (writing pages, committing, waiting for a parse), and the pacing, retry and redirect timers run
// on time. The crawl thread hands entries over with add() and takes the results with wait(). The
// runner is the only user of the client's transfers; the crawl thread may still use its blocking
// fetch() (robots.txt, sitemaps).
class FetchRunner {
 public:
  FetchRunner(std::shared_ptr<platform::HttpClient> client, HostPolitenessMap& hosts, FetchSettings settings);
  // Abandons every fetch and ends the thread.
  ~FetchRunner();
  FetchRunner(const FetchRunner&) = delete;
  FetchRunner& operator=(const FetchRunner&) = delete;

  // Starts fetching `entries` (each from the moment the thread takes it).
  void add(std::vector<FrontierEntry> entries);
  // A completed fetch (`completed`), none left of those added (`drained`), or `tick` passed
  // without one (`tick`).
  [[nodiscard]] FetchBatch::Wait wait(std::chrono::milliseconds tick);
  // Abandons every fetch added and not yet taken: once this returns, none of them is reported.
  void abandon();
  // The fetches added and not yet taken by wait().
  [[nodiscard]] std::size_t outstanding() const;

 private:
  void drive();

  std::shared_ptr<platform::HttpClient> client_;
  HostPolitenessMap& hosts_;
  FetchSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrontierEntry> inbox_;
  std::deque<FetchResult> done_;
  std::size_t outstanding_ = 0;
  // Raised by abandon(); the thread answers by setting `abandoned_` to it.
  std::uint64_t abandon_asked_ = 0;
  std::uint64_t abandoned_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veldcrawl::crawler
