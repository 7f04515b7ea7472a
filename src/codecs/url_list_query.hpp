// `UrlListQuery`: the URL explorer's query (one scan, one page of rows, one sort order, filters).
//
// 39 members; `scanId` is required, every other member is optional: an absent key and null both
// leave it unset, and the commands that read the query give unset members their meaning. The
// decoder applies no defaults, bounds, trimming or case folding, and accepts any text in the text
// members; the value lists below are what the scan-results commands recognise (any other text
// filters nothing or sorts by creation time there). In the positional form every one of the 39
// positions must be present (null for an unset member).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/record.hpp"

namespace veldcrawl::codecs {

struct UrlListQuery {
  std::string scan_id{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
  std::optional<std::string> sort_by{};
  std::optional<std::string> sort_direction{};
  std::optional<std::string> search{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::vector<std::int64_t>> status_codes{};
  std::optional<bool> indexable{};
  std::optional<bool> render_required{};
  std::optional<bool> found_in_sitemap{};
  std::optional<bool> has_issues{};
  std::optional<std::string> indexability_status{};
  std::optional<bool> cache_header_present{};
  std::optional<bool> security_headers_present{};
  std::optional<std::int64_t> min_crawl_depth{};
  std::optional<std::int64_t> max_crawl_depth{};
  std::optional<std::int64_t> min_url_depth{};
  std::optional<std::int64_t> max_url_depth{};
  std::optional<std::int64_t> min_inlinks_count{};
  std::optional<std::int64_t> max_inlinks_count{};
  std::optional<std::int64_t> min_outlinks_count{};
  std::optional<std::int64_t> max_outlinks_count{};
  std::optional<std::int64_t> min_internal_outlinks_count{};
  std::optional<std::int64_t> max_internal_outlinks_count{};
  std::optional<std::int64_t> min_external_outlinks_count{};
  std::optional<std::int64_t> max_external_outlinks_count{};
  std::optional<std::int64_t> min_resource_total_size{};
  std::optional<std::int64_t> max_resource_total_size{};
  std::optional<std::string> structure_node_key{};
  std::optional<std::string> smart_view_id{};
  std::optional<std::string> http_group{};
  std::optional<std::string> url_prefix{};
  std::optional<std::string> depth_bucket{};
  std::optional<std::string> link_bucket{};
  std::optional<std::string> resource_bucket{};
  std::optional<std::string> content_bucket{};
  std::optional<std::string> issue_type{};
  // The pages that could not be read (their parse failed, or their body did not arrive whole):
  // "any" for all of them, or one skip reason of
  // kUrlListParseSkipReasons for those of that reason.
  std::optional<std::string> parse_skip_reason{};

  friend bool operator==(const UrlListQuery&, const UrlListQuery&) = default;
};

// The texts the scan-results commands recognise in the filter and sort members.
inline constexpr std::array<std::string_view, 15> kUrlListSortKeys{"url",
                                                                   "title",
                                                                   "statusCode",
                                                                   "crawlDepth",
                                                                   "urlDepth",
                                                                   "inlinksCount",
                                                                   "outlinksCount",
                                                                   "internalOutlinksCount",
                                                                   "externalOutlinksCount",
                                                                   "responseTimeMs",
                                                                   "renderRequired",
                                                                   "foundInSitemap",
                                                                   "resourceTotalSize",
                                                                   "indexabilityStatus",
                                                                   "redirectChainLength"};
inline constexpr std::string_view kUrlListSortDescending = "desc";
inline constexpr std::array<std::string_view, 11> kUrlListSmartViews{
    "indexable",  "non_indexable",     "redirects",          "http_errors", "render_required", "deep_pages",
    "has_issues", "sitemap_conflicts", "low_internal_links", "heavy_pages", "thin_content"};
inline constexpr std::array<std::string_view, 5> kUrlListHttpGroups{"2xx", "3xx", "4xx", "5xx", "error"};
inline constexpr std::array<std::string_view, 3> kUrlListDepthBuckets{"shallow", "medium", "deep"};
inline constexpr std::array<std::string_view, 3> kUrlListLinkBuckets{"low_inlinks", "normal_inlinks",
                                                                     "high_inlinks"};
inline constexpr std::array<std::string_view, 2> kUrlListResourceBuckets{"normal", "heavy"};
inline constexpr std::array<std::string_view, 2> kUrlListContentBuckets{"normal", "thin"};
// The value of the resource and content buckets that lists the pages that were not read (whose
// resources and text nobody knows), which are in no other value of those buckets.
inline constexpr std::string_view kUrlListNotReadBucket = "not_read";
inline constexpr std::string_view kUrlListAnyParseSkipReason = "any";
inline constexpr std::array<std::string_view, 5> kUrlListParseSkipReasons{
    "parse_failed", "parse_time_limit", "parse_memory_limit", "parser_stopped", "body_incomplete"};

// Decodes the argument `key` of `command` from the call's arguments; failures are the shell's
// missing-argument or invalid-argument text naming the key and the command.
[[nodiscard]] Result<UrlListQuery> deserialize_url_list_query(const Json& args, std::string_view command,
                                                              std::string_view key);

// The query an export builds for the URL table of its bundle: the scan, sorted by URL ascending,
// nothing else set.
[[nodiscard]] UrlListQuery default_url_list_query(std::string scan_id);

template <>
struct RecordDescription<UrlListQuery> {
  static const RecordDesc<UrlListQuery>& get();
};

}  // namespace veldcrawl::codecs
