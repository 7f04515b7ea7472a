// The first half of storing one fetched URL: the error count, the "url fetched" log line, the
// split between pages and other files (a non-HTML response becomes a resource of the scan), the
// page's indexability and initial render status, and its one `urls` row.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "crawler/crawl_store.hpp"
#include "crawler/events.hpp"
#include "crawler/fetch.hpp"
#include "parser/parsed_page.hpp"
#include "crawler/robots_book.hpp"
#include "crawler/run_context.hpp"
#include "crawler/url_policy.hpp"
#include "parse_pool/helper_pool.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {

// What one stored page shares with the rest of its run.
struct PageRunState {
  const CrawlApp& app;
  CrawlStore& store;
  const CrawlRunContext& context;
  std::string_view start_host;
  CrawlScope scope = CrawlScope::host_with_www;
  ScanCounters& counters;
  SkipReasonTally& tally;
  const RobotsBook& robots;
  // Frontier offers are made only while the discovered total is below this.
  std::int64_t url_limit = 0;
  // The run's HTTP client with its fetch settings, and the normalized start URL, for the
  // documents the run reads itself (sitemaps).
  platform::HttpClient* client = nullptr;
  const FetchSettings* fetch_settings = nullptr;
  const base::Url* start_url = nullptr;
};

// True when the fetch is parsed as a page: an HTML (or absent) content type and a body.
[[nodiscard]] bool is_parsed_as_page(const FetchResult& fetch);
// The URL against which a page fetch is parsed: that of its final response (the requested one
// when it was not redirected), so that relative links, the canonical and resources resolve as a
// browser would.
[[nodiscard]] base::Url fetched_page_url(const FetchResult& fetch);
// The parse of a page fetch's `body` against fetched_page_url, in one of `helpers`' processes.
// `stop` kills the helper at once once the result is no longer wanted.
[[nodiscard]] parse_pool::HelperOutcome<parser::ParsedPage> parse_fetched_page(
    parse_pool::HelperPool& helpers, const FetchResult& fetch, std::string_view body,
    std::string_view start_host, CrawlScope scope, const parser::DataLayers& layers,
    std::stop_token stop = {});
// Where the URL details say a canonical of the Link header stands (a DOM item's meta value).
inline constexpr std::string_view kLinkHeaderPlace = "Link header";
// Gives a parsed page whose HTML declares no canonical the one of its response's Link header
// (`fetch.link_canonical`), resolved against fetched_page_url as a canonical link element's href
// is, and a "canonical" DOM item of it first in its list (meta value kLinkHeaderPlace, dom order
// and source line 0); a canonical link element holds over the header. Only where the data layers
// read the canonical (SEO or technical).
void adopt_header_canonical(parser::ParsedPage& page, const FetchResult& fetch, const parser::DataLayers& layers);
// The skip reason of a page whose body did not arrive whole: its answer came (a status and its
// headers), then the transfer failed before the body ended (a time-out, a dropped connection, a
// chunked body never closed, a Content-Length never reached, a body past the size bound). Nothing
// of its HTML is known; the row keeps the status and the fetch's error.
inline constexpr std::string_view kBodyIncompleteReason = "body_incomplete";
// Whether the fetch is such an answer: a status, an HTML (or absent) content type and the error of
// its body.
[[nodiscard]] bool body_did_not_arrive(const FetchResult& fetch);
// The skip reason of a page whose parse failed: "parse_time_limit", "parse_memory_limit",
// "parser_stopped" (the helper stopped answering, or none could be started in its place: nothing
// is known of the page's HTML), or "parse_failed" (the helper crashed or answered amiss).
[[nodiscard]] std::string_view parse_failure_reason(parse_pool::HelperFailure failure);

struct Indexability {
  bool robots_noindex = false;
  bool robots_nofollow = false;
  bool canonical_is_self = false;
  bool canonical_is_missing = false;
  bool canonical_is_different = false;
  std::string_view indexability_status = "indexable";
  bool indexable = true;

  friend bool operator==(const Indexability&, const Indexability&) = default;
};
// `unread`: the fetch answered but its page could not be parsed (a skip reason); what only the
// page could tell stays unknown (storage::kIndexabilityUnknown, not indexable).
[[nodiscard]] Indexability decide_indexability(const parser::ParsedPage* page, const FetchResult& fetch,
                                               bool unread = false);

struct RenderStart {
  bool render_required = false;
  std::optional<std::string> render_reason{};
  std::string_view render_status{};

  friend bool operator==(const RenderStart&, const RenderStart&) = default;
};
[[nodiscard]] RenderStart initial_render_status(std::string_view render_mode, const parser::ParsedPage* page,
                                                const FetchResult& fetch);

// The comparison key of a title, meta description or H1: white space collapsed, full Unicode
// lower case.
[[nodiscard]] std::optional<std::string> text_key(const std::optional<std::string>& text);
// Non-empty path segments of the URL.
[[nodiscard]] std::int64_t url_depth(const base::Url& url);

// The "url fetched" line.
[[nodiscard]] std::string url_fetched_log_line(const CrawlRunContext& context, const FetchResult& fetch);

// The `urls` row of the fetch, with the page's columns when there is a page. A page whose parse
// failed has no page and its skip reason (parse_failure_reason), which the row keeps.
[[nodiscard]] storage::UrlRecord build_url_record(
    const CrawlRunContext& context, const FetchResult& fetch, const parser::ParsedPage* page,
    std::optional<std::string_view> parse_skip_reason = std::nullopt);

struct StoredPage {
  std::string url_id;
};
struct StoredResource {};
using SaveOutcome = std::variant<StoredPage, StoredResource>;

// Stores the fetch on the run's open group: a page row (the caller goes on with the page's
// other steps and its bookkeeping), or a resource with its own bookkeeping done here. A page
// whose parse failed comes with its skip reason instead of a page.
[[nodiscard]] Result<SaveOutcome> save_fetched_page(
    PageRunState& run, const FetchResult& fetch, const parser::ParsedPage* page,
    std::optional<std::string_view> parse_skip_reason = std::nullopt);

}  // namespace veldcrawl::crawler
