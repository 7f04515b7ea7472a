/*
 * Supplies the member tables by which the generic record code decodes and encodes the
 * internal-linking requests, and two decoders for the page queries. A decode call reaches
 * `Codec<T>`, which fetches the table through `RecordDescription<T>::get()`, fills a temporary
 * record and hands it over only when every member succeeded. Each table is a function-local
 * static, built on the first call and shared by reference from then on. The order of a table's
 * entries is part of the accepted input, because the positional form assigns array elements by
 * index.
 */
#include "codecs/linking_queries.hpp"

namespace veldcrawl::codecs {

const RecordDesc<LinkingPageQuery>& RecordDescription<LinkingPageQuery>::get() {
  using Q = LinkingPageQuery;
  // `["p","s",null,"u"]` leaves the baseline unset and sets `url_id` to "u". Dropping the null
  // moves "u" into the baseline slot, and decoding then fails with "invalid length 3".
  static const RecordDesc<Q> desc("LinkingPageQuery",
                                  {
                                      required_member("projectId", &Q::project_id),
                                      required_member("scanId", &Q::scan_id),
                                      optional_member("baselineScanId", &Q::baseline_scan_id),
                                      required_member("urlId", &Q::url_id),
                                  });
  return desc;
}

const RecordDesc<LinkingPageListQuery>& RecordDescription<LinkingPageListQuery>::get() {
  using Q = LinkingPageListQuery;
  // In keyed form `{"projectId":"p"}` is enough, while `["p"]` fails because optional members need
  // a position too.
  static const RecordDesc<Q> desc("LinkingPageListQuery",
                                  {
                                      required_member("projectId", &Q::project_id),
                                      optional_member("scanId", &Q::scan_id),
                                      optional_member("baselineScanId", &Q::baseline_scan_id),
                                      optional_member("nodeKey", &Q::node_key),
                                      optional_member("search", &Q::search),
                                      optional_member("smartView", &Q::smart_view),
                                      optional_member("priority", &Q::priority),
                                      optional_member("sortBy", &Q::sort_by),
                                      optional_member("sortDirection", &Q::sort_direction),
                                      optional_member("limit", &Q::limit),
                                      optional_member("offset", &Q::offset),
                                  });
  return desc;
}

const RecordDesc<UpdateLinkingSettingsInput>& RecordDescription<UpdateLinkingSettingsInput>::get() {
  using I = UpdateLinkingSettingsInput;
  // The zeros in the struct never stand in for an absent key: without `minContextualDonors`
  // decoding fails. A negative number passes here, but `2.0` is refused as a floating point value.
  static const RecordDesc<I> desc("UpdateLinkingSettingsInput",
                                  {
                                      required_member("projectId", &I::project_id),
                                      required_member("minContextualDonors", &I::min_contextual_donors),
                                      required_member("maxRecommendedDepth", &I::max_recommended_depth),
                                  });
  return desc;
}

const RecordDesc<UpdateLinkingPriorityInput>& RecordDescription<UpdateLinkingPriorityInput>::get() {
  using I = UpdateLinkingPriorityInput;
  // The priority is required here, unlike in the list query, so null is an invalid type and cannot
  // mean "clear it".
  static const RecordDesc<I> desc("UpdateLinkingPriorityInput",
                                  {
                                      required_member("projectId", &I::project_id),
                                      required_member("normalizedUrl", &I::normalized_url),
                                      required_member("priority", &I::priority),
                                  });
  return desc;
}

const RecordDesc<LinkingSectionQuery>& RecordDescription<LinkingSectionQuery>::get() {
  using Q = LinkingSectionQuery;
  // An empty `nodeKeys` array is accepted; an absent or null one is not. Order and duplicates
  // survive decoding, and a single element that isn't a string fails the whole request.
  static const RecordDesc<Q> desc("LinkingSectionQuery",
                                  {
                                      required_member("projectId", &Q::project_id),
                                      required_member("scanId", &Q::scan_id),
                                      optional_member("baselineScanId", &Q::baseline_scan_id),
                                      required_member("nodeKeys", &Q::node_keys),
                                  });
  return desc;
}

const RecordDesc<LinkingRelationQuery>& RecordDescription<LinkingRelationQuery>::get() {
  using Q = LinkingRelationQuery;
  // `direction` is plain text to the decoder, so any string gets through.
  static const RecordDesc<Q> desc("LinkingRelationQuery",
                                  {
                                      required_member("scanId", &Q::scan_id),
                                      required_member("urlId", &Q::url_id),
                                      required_member("direction", &Q::direction),
                                      optional_member("limit", &Q::limit),
                                      optional_member("offset", &Q::offset),
                                  });
  return desc;
}

const RecordDesc<LinkingExportOptions>& RecordDescription<LinkingExportOptions>::get() {
  using O = LinkingExportOptions;
  // `{}` decodes with everything unset. `"columns":[]` gives a set but empty list, which stays
  // distinct from an absent one.
  static const RecordDesc<O> desc("LinkingExportOptions",
                                  {
                                      optional_member("format", &O::format),
                                      optional_member("columns", &O::columns),
                                      optional_member("language", &O::language),
                                  });
  return desc;
}

Result<LinkingPageQuery> deserialize_linking_page_query(const Json& value) {
  // Present members are decoded in byte order of their keys before missing ones are looked for, so
  // a bad `urlId` is reported ahead of an absent `projectId`.
  return decode_value<LinkingPageQuery>(value);
}

Result<LinkingPageListQuery> deserialize_linking_page_list_query(const Json& value) {
  // Unknown keys are skipped: `sortby` instead of `sortBy` raises no error and leaves `sort_by`
  // unset.
  return decode_value<LinkingPageListQuery>(value);
}

}  // namespace veldcrawl::codecs
