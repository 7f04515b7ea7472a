// The crawler's URL policy: the one normal form of every URL a crawl queues, stores or compares;
// the crawl scope; the user's include and exclude patterns; the skip-reason tally; and the
// resolution of page references into crawlable URLs.
//
// Everything here is pure (the tally aside) and works on parsed URL values, relying on the parser
// for lower-cased schemes and hosts, punycode, default-port removal, dot-segment resolution and
// the percent-encoding of each component; of the escapes only the case of their hex digits is
// changed here (upper case, RFC 3986 6.2.2.1).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "parser/page_urls.hpp"

namespace veldcrawl::crawler {

// The crawl form of a URL, the resolution of page references and the scope, which the page parser
// shares (parser/page_urls).
using parser::canonicalize_crawl_url;
using parser::CrawlScope;
using parser::is_host_in_crawl_scope;
using parser::is_in_crawl_scope;
using parser::resolve_page_url;
using parser::url_host_str;

// ---- Normalisation ---------------------------------------------------------------------------

// The two settings that normalisation reads from the scan's settings snapshot.
struct UrlParameterSettings {
  // The stored `UrlParameterPolicy` text: "keep_all", "drop_tracking", "drop_all", "allow_list"
  // or "block_list"; any other text keeps every parameter.
  std::string url_parameter_policy = "keep_all";
  // The names used by "allow_list" and "block_list", compared after ASCII lower-casing.
  std::vector<std::string> url_parameter_names = {};
};

// True when `name`, ASCII-lower-cased, starts with "utm_" or is one of the fixed tracking names
// (gclid, yclid, _hsmi, _hsenc, mc_cid, mc_eid, igshid, msclkid, vero_id, fbclid).
[[nodiscard]] bool is_tracking_parameter(std::string_view name);

// The canonical URL (canonicalize_crawl_url: its escapes' hex digits in upper case among the rest)
// with the parameter policy applied and the surviving query pairs sorted
// (byte order of name, then value) and written anew as form-urlencoded text; an empty result
// drops the query with its "?". None exactly when canonicalize_crawl_url gives none.
[[nodiscard]] std::optional<base::Url> normalize_url(const base::Url& url,
                                                     const UrlParameterSettings& settings);

// The normalized form of `candidate` (parsed as an absolute URL, no base) when it is usable and
// its text differs from `reference` (already a normalized URL); none otherwise.
[[nodiscard]] std::optional<base::Url> normalized_url_if_different(std::optional<std::string_view> candidate,
                                                                   std::string_view reference,
                                                                   const UrlParameterSettings& settings);

// ---- Page references -------------------------------------------------------------------------

// The parsed absolute URL of `text`; none without a text or when it does not parse.
[[nodiscard]] std::optional<base::Url> parse_optional_url(std::optional<std::string_view> text);

// `url`, or a copy of `fallback` when there is none.
[[nodiscard]] base::Url url_or_fallback(std::optional<base::Url> url, const base::Url& fallback);

// ---- Scope -----------------------------------------------------------------------------------

// "exact_host"/"exactHost" and "include_subdomains"/"includeSubdomains" (exactly, case-sensitive)
// give their scopes; every other text gives host_with_www.
[[nodiscard]] CrawlScope crawl_scope_from_stored(std::string_view text);

// The stored (snake_case) text of a scope.
[[nodiscard]] std::string_view crawl_scope_stored_text(CrawlScope scope);

// ---- Patterns --------------------------------------------------------------------------------

// True when `pattern` matches the URL: tried against the whole serialized URL and then against
// the path plus "?" and the query (when the URL has a query), both lower-cased. "*" stands for any
// run of characters and anchors the pattern at both ends; without "*" the pattern matches as a
// substring. A pattern that is empty after trimming matches nothing.
[[nodiscard]] bool url_matches_pattern(const base::Url& url, std::string_view pattern);

// True when any of `patterns` matches the URL (as url_matches_pattern), lower-casing the URL's
// two targets once for the whole list; false for an empty list.
[[nodiscard]] bool url_matches_any_pattern(const base::Url& url, std::span<const std::string> patterns);

// The matcher behind url_matches_pattern, on texts that are both already lower-cased.
[[nodiscard]] bool pattern_matches(std::string_view target, std::string_view pattern);

// ---- Skip reasons ----------------------------------------------------------------------------

// Every code a crawl records for a URL it did not fetch or read, as the crawl diagnostics store
// it. The interface gives each a label in both of its languages; a test holds this list, the
// codes the crawler's sources record and the shared fixture list of diagnostics keys equal.
inline constexpr std::array<std::string_view, 26> kSkipReasons{
    "duplicate",          "excluded_by_pattern",       "not_included_by_pattern",
    "external_host",      "robots_disallowed",         "depth_limit",
    "url_limit",          "invalid_url",               "non_http_scheme",
    "non_html_resource",  "asset_url_skipped",         "canonical_scope_mismatch",
    "canonicalized_links_skipped", "not_in_sitemap_crawl_mode", "robots_txt_unavailable",
    "sitemap_resource",   "sitemap_unreadable",        "sitemap_truncated",
    "sitemap_scope_mismatch", "start_url_skipped_sitemap_only", "url_list_invalid",
    "url_list_scope_mismatch", "parse_failed",          "parse_time_limit",
    "parse_memory_limit", "parser_stopped",
};

inline constexpr std::size_t kSkipReasonSampleLimit = 5;

struct SkipReasonEntry {
  std::uint64_t count = 0;
  std::vector<std::string> samples = {};  // distinct, in the order first recorded, at most 5

  friend bool operator==(const SkipReasonEntry&, const SkipReasonEntry&) = default;
};

// One running crawl's count of refusals per `SkipReason` code, ordered by code.
using SkipReasonTally = std::map<std::string, SkipReasonEntry, std::less<>>;

// Counts one refusal under `reason`, keeping `url` as a sample when it is not empty, not already
// kept and fewer than 5 samples are kept.
void record_skip_reason(SkipReasonTally& tally, std::string_view reason, std::string_view url);
// Counts `url` under `reason` unless it is among the kept samples already: a fact that every run
// of a scan meets again (an origin's robots.txt) is counted once, exactly while at most 5 URLs
// are counted under the reason.
void record_distinct_skip_reason(SkipReasonTally& tally, std::string_view reason, std::string_view url);
// Counts `count` refusals under `reason` with one sample.
void record_skip_reasons(SkipReasonTally& tally, std::string_view reason, std::string_view url, std::uint64_t count);

}  // namespace veldcrawl::crawler
