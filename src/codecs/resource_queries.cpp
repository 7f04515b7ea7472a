/*
 * Describes the four query records of the resource and site-structure views as tables of JSON keys
 * and struct members. Each get() builds its table on the first call and hands out the same
 * reference from then on. A member marked required must be given, while one marked optional may be
 * missing from the keyed form. The order of a table is also the order of the record's positional
 * form, so inserting or moving a member changes what existing lists mean.
 */
#include "codecs/resource_queries.hpp"

namespace veldcrawl::codecs {

// Twelve positions, from scanId at 0 to offset at 11. Adding a member in the middle would shift
// those after it, so a list written for the old order would put its values in the wrong members.
const RecordDesc<ResourceListQuery>& RecordDescription<ResourceListQuery>::get() {
  using Q = ResourceListQuery;
  // The alias Q only shortens the member pointers; the quoted name is separate text that has to be
  // kept equal to the type name by hand.
  static const RecordDesc<Q> desc("ResourceListQuery", {
                                                           required_member("scanId", &Q::scan_id),
                                                           optional_member("category", &Q::category),
                                                           optional_member("scope", &Q::scope),
                                                           optional_member("search", &Q::search),
                                                           optional_member("statusCodes", &Q::status_codes),
                                                           optional_member("errorOnly", &Q::error_only),
                                                           optional_member("minContentLength", &Q::min_content_length),
                                                           optional_member("maxContentLength", &Q::max_content_length),
                                                           optional_member("sortBy", &Q::sort_by),
                                                           optional_member("sortDirection", &Q::sort_direction),
                                                           optional_member("limit", &Q::limit),
                                                           optional_member("offset", &Q::offset),
                                                       });
  return desc;
}

// Both identifiers are required. Paging comes before sorting here, with limit at 2 and sortBy at
// 4, whereas ResourceListQuery lists sorting first.
const RecordDesc<PageResourceListQuery>& RecordDescription<PageResourceListQuery>::get() {
  using Q = PageResourceListQuery;
  static const RecordDesc<Q> desc("PageResourceListQuery", {
                                                               required_member("scanId", &Q::scan_id),
                                                               required_member("urlId", &Q::url_id),
                                                               optional_member("limit", &Q::limit),
                                                               optional_member("offset", &Q::offset),
                                                               optional_member("sortBy", &Q::sort_by),
                                                               optional_member("sortDirection", &Q::sort_direction),
                                                           });
  return desc;
}

// Paging goes by a cursor text instead of a numeric offset, and a query without parentNodeKey
// still decodes because only scanId is required.
const RecordDesc<SiteStructureNodeQuery>& RecordDescription<SiteStructureNodeQuery>::get() {
  using Q = SiteStructureNodeQuery;
  static const RecordDesc<Q> desc("SiteStructureNodeQuery", {
                                                                required_member("scanId", &Q::scan_id),
                                                                optional_member("parentNodeKey", &Q::parent_node_key),
                                                                optional_member("cursor", &Q::cursor),
                                                                optional_member("limit", &Q::limit),
                                                            });
  return desc;
}

// The search text is required, but an empty string satisfies that, since decoding looks at the
// type and not at the content.
const RecordDesc<SiteStructureSearchQuery>& RecordDescription<SiteStructureSearchQuery>::get() {
  using Q = SiteStructureSearchQuery;
  static const RecordDesc<Q> desc("SiteStructureSearchQuery", {
                                                                  required_member("scanId", &Q::scan_id),
                                                                  required_member("query", &Q::query),
                                                                  optional_member("limit", &Q::limit),
                                                              });
  return desc;
}

}  // namespace veldcrawl::codecs
