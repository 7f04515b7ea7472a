/*
 * Binds the query for a list of URLs to the JSON argument of a command. The description pairs each
 * JSON key with the struct member that it fills, and `deserialize_url_list_query` hands the
 * argument to the shared command decoder for that record type. Code that needs a query without a
 * JSON argument starts from `default_url_list_query`, which supplies the scan and an order.
 */
#include "codecs/url_list_query.hpp"

namespace veldcrawl::codecs {

const RecordDesc<UrlListQuery>& RecordDescription<UrlListQuery>::get() {
  using Q = UrlListQuery;
  // Built on the first call and shared from then on, so the returned reference stays valid until
  // static objects are destroyed, and C++ makes the first construction safe between threads. A new
  // filter needs an entry here that ties its JSON key to its member. Only `scanId` is registered
  // as required, because the other entries merely narrow, order or page the list of one scan.
  static const RecordDesc<Q> desc(
      "UrlListQuery", {
                          required_member("scanId", &Q::scan_id),
                          optional_member("limit", &Q::limit),
                          optional_member("offset", &Q::offset),
                          optional_member("sortBy", &Q::sort_by),
                          optional_member("sortDirection", &Q::sort_direction),
                          optional_member("search", &Q::search),
                          optional_member("statusCode", &Q::status_code),
                          optional_member("statusCodes", &Q::status_codes),
                          optional_member("indexable", &Q::indexable),
                          optional_member("renderRequired", &Q::render_required),
                          optional_member("foundInSitemap", &Q::found_in_sitemap),
                          optional_member("hasIssues", &Q::has_issues),
                          optional_member("indexabilityStatus", &Q::indexability_status),
                          optional_member("cacheHeaderPresent", &Q::cache_header_present),
                          optional_member("securityHeadersPresent", &Q::security_headers_present),
                          optional_member("minCrawlDepth", &Q::min_crawl_depth),
                          optional_member("maxCrawlDepth", &Q::max_crawl_depth),
                          optional_member("minUrlDepth", &Q::min_url_depth),
                          optional_member("maxUrlDepth", &Q::max_url_depth),
                          optional_member("minInlinksCount", &Q::min_inlinks_count),
                          optional_member("maxInlinksCount", &Q::max_inlinks_count),
                          optional_member("minOutlinksCount", &Q::min_outlinks_count),
                          optional_member("maxOutlinksCount", &Q::max_outlinks_count),
                          optional_member("minInternalOutlinksCount", &Q::min_internal_outlinks_count),
                          optional_member("maxInternalOutlinksCount", &Q::max_internal_outlinks_count),
                          optional_member("minExternalOutlinksCount", &Q::min_external_outlinks_count),
                          optional_member("maxExternalOutlinksCount", &Q::max_external_outlinks_count),
                          optional_member("minResourceTotalSize", &Q::min_resource_total_size),
                          optional_member("maxResourceTotalSize", &Q::max_resource_total_size),
                          optional_member("structureNodeKey", &Q::structure_node_key),
                          optional_member("smartViewId", &Q::smart_view_id),
                          optional_member("httpGroup", &Q::http_group),
                          optional_member("urlPrefix", &Q::url_prefix),
                          optional_member("depthBucket", &Q::depth_bucket),
                          optional_member("linkBucket", &Q::link_bucket),
                          optional_member("resourceBucket", &Q::resource_bucket),
                          optional_member("contentBucket", &Q::content_bucket),
                          optional_member("issueType", &Q::issue_type),
                          optional_member("parseSkipReason", &Q::parse_skip_reason),
                      });
  // Callers get a reference to the one shared table, not a copy, so it is const and must not be
  // changed per call.
  return desc;
}

Result<UrlListQuery> deserialize_url_list_query(const Json& args, std::string_view command,
                                                std::string_view key) {
  // The command name and the argument key are passed on with the arguments, and the decoder's
  // result, value or error, is returned unchanged. The sort order of `default_url_list_query` is
  // not filled in here.
  return decode_command_argument<UrlListQuery>(args, command, key);
}

UrlListQuery default_url_list_query(std::string scan_id) {
  // Limit, offset and the filters keep the initial values of `UrlListQuery`; just the scan and the
  // sort are set. The id is taken by value and moved, so a caller that passes a temporary pays for
  // no copy of the text.
  UrlListQuery query;
  query.scan_id = std::move(scan_id);
  query.sort_by = "url";
  query.sort_direction = "asc";
  return query;
}

}  // namespace veldcrawl::codecs
