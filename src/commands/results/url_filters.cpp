/*
 * Turns a URL list query into one WHERE text, the values for its placeholders and a sort order.
 * start_url_list_filter opens the text with the scan condition, and build_url_list_filter then
 * hands the same UrlListFilter from step to step. A step appends its clause and its values
 * together, so the order of the steps is the order of the placeholders. Query texts either pick a
 * fixed fragment from the constant tables or are bound as values. The helpers after the steps
 * clean up keys, prefixes and patterns before they are bound.
 */
#include "commands/results/url_filters.hpp"

#include <algorithm>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "commands/results/html_page.hpp"
#include "storage/page_reading.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::results {

namespace {

using codecs::UrlListQuery;
using storage::Value;

// A page that was not read is judged by nothing its HTML would have told: it is neither indexable
// nor excluded (its status is "unknown" unless its fetch decided), and no view of indexable pages,
// their depth, links or text counts it. Rows stored before the status existed keep "indexable"; the
// read condition keeps them out of those views as well.
#define VELDCRAWL_READ_INDEXABLE \
  "indexability_status = 'indexable' AND " VELDCRAWL_PAGE_READ " AND status_code BETWEEN 200 AND 299"

// Each condition is appended behind " AND ", so one with an OR at its top level carries its own
// brackets. The COALESCE defaults decide what a missing number means: in thin_content no word
// count reads as 0 and is thin, while no ratio reads as 1.0 and does not make a page thin. The
// subquery names the outer table as `urls`, so the statement must not alias it.
constexpr NamedCondition kSmartViews[] = {
    {"indexable", "(" VELDCRAWL_READ_INDEXABLE ")"},
    {"non_indexable",
     "(indexability_status IN ('noindex', 'canonicalized', 'redirected', 'redirect_loop') OR "
     "(COALESCE(indexable, 0) = 0 AND indexability_status != 'unknown'))"},
    {"redirects",
     "(status_code BETWEEN 300 AND 399 OR COALESCE(redirect_chain_length, 0) > 0 OR "
     "COALESCE(redirect_loop, 0) = 1)"},
    {"http_errors", "(status_code IS NULL OR status_code >= 400)"},
    {"render_required", "render_required = 1"},
    {"deep_pages", "(" VELDCRAWL_READ_INDEXABLE " AND depth >= 4)"},
    {"has_issues", "EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = urls.scan_id AND i.url_id = urls.id)"},
    {"sitemap_conflicts",
     "((found_in_sitemap = 1 AND (status_code IS NULL OR status_code < 200 OR status_code >= 300 OR "
     "indexability_status NOT IN ('indexable', 'unknown'))) OR (" VELDCRAWL_READ_INDEXABLE
     " AND COALESCE(found_in_sitemap, 0) = 0))"},
    {"low_internal_links", "(" VELDCRAWL_READ_INDEXABLE " AND COALESCE(inlinks_count, 0) <= 1)"},
    {"heavy_pages", "COALESCE(resource_total_size, 0) >= 1048576"},
    {"thin_content", "(" VELDCRAWL_READ_INDEXABLE
                     " AND (COALESCE(word_count, 0) < 300 OR COALESCE(text_to_code_ratio, 1.0) < "
                     "0.05))"},
};

#undef VELDCRAWL_READ_INDEXABLE
// The SQL literals cannot refer to the constant, so a changed constant would leave the views
// comparing with a status that is no longer stored.
static_assert(storage::kIndexabilityUnknown == "unknown", "the views above name the unknown status");

// "5xx" has no upper bound, so a status of 600 falls in it, and a 1xx status is in no group.
// "error" is the missing status alone, narrower than the smart view http_errors, which also takes
// 400 and above.
constexpr NamedCondition kHttpGroups[] = {
    {"2xx", "status_code BETWEEN 200 AND 299"}, {"3xx", "status_code BETWEEN 300 AND 399"},
    {"4xx", "status_code BETWEEN 400 AND 499"}, {"5xx", "status_code >= 500"},
    {"error", "status_code IS NULL"},
};

// The resource and content buckets judge what the parser found: a page that was not read is in
// none of their values but "not_read" (append_url_view_filters).
#define VELDCRAWL_READ_AND VELDCRAWL_PAGE_READ " AND "
// A missing inlink count reads as 0 and is low, but a missing depth is in no depth bucket. The two
// ratio defaults differ on purpose of the test they serve: 500 words with no ratio is neither
// normal (0.0 is under 0.05) nor thin (1.0 is not), while 100 words with no ratio is thin by its
// words.
constexpr BucketCondition kBuckets[] = {
    {"depthBucket", "shallow", "depth <= 1"},
    {"depthBucket", "medium", "depth BETWEEN 2 AND 3"},
    {"depthBucket", "deep", "depth >= 4"},
    {"linkBucket", "low_inlinks", "COALESCE(inlinks_count, 0) <= 1"},
    {"linkBucket", "normal_inlinks", "COALESCE(inlinks_count, 0) BETWEEN 2 AND 19"},
    {"linkBucket", "high_inlinks", "COALESCE(inlinks_count, 0) >= 20"},
    {"resourceBucket", "normal", VELDCRAWL_READ_AND "COALESCE(resource_total_size, 0) < 1048576"},
    {"resourceBucket", "heavy", VELDCRAWL_READ_AND "COALESCE(resource_total_size, 0) >= 1048576"},
    {"contentBucket", "normal",
     VELDCRAWL_READ_AND "COALESCE(word_count, 0) >= 300 AND COALESCE(text_to_code_ratio, 0.0) >= 0.05"},
    {"contentBucket", "thin",
     VELDCRAWL_READ_AND "(COALESCE(word_count, 0) < 300 OR COALESCE(text_to_code_ratio, 1.0) < 0.05)"},
};
#undef VELDCRAWL_READ_AND

// The names the query codec lists are the names of these tables, in the same order.
constexpr bool same_names(std::span<const NamedCondition> table, std::span<const std::string_view> names) {
  // The sizes are compared first: a longer table would otherwise pass with its last entries
  // unchecked, and a shorter one would be indexed past its end.
  if (table.size() != names.size()) return false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (table[k].name != names[k]) return false;
  }
  return true;
}
// A view or group added to one list must be added at the same place in the other, or the build
// stops.
static_assert(same_names(kSmartViews, codecs::kUrlListSmartViews));
static_assert(same_names(kHttpGroups, codecs::kUrlListHttpGroups));

// Maps the sort key of a query to a column. The column becomes UrlListFilter::sort_column as it
// stands, so it has to be a fixed name and not text from a query.
struct SortColumn {
  std::string_view key;
  std::string_view column;
};
// The two depths are easy to swap: "urlDepth" sorts by url_depth, "crawlDepth" by depth, the
// column the depth buckets test.
constexpr SortColumn kSortColumns[] = {
    {"url", "normalized_url"},
    {"title", "title"},
    {"urlDepth", "url_depth"},
    {"statusCode", "status_code"},
    {"crawlDepth", "depth"},
    {"inlinksCount", "inlinks_count"},
    {"outlinksCount", "outlinks_count"},
    {"internalOutlinksCount", "internal_outlinks_count"},
    {"externalOutlinksCount", "external_outlinks_count"},
    {"responseTimeMs", "response_time_ms"},
    {"renderRequired", "render_required"},
    {"foundInSitemap", "found_in_sitemap"},
    {"resourceTotalSize", "resource_total_size"},
    {"indexabilityStatus", "indexability_status"},
    {"redirectChainLength", "redirect_chain_length"},
};
// Compares the number of entries, not their names: a misspelt key still compiles and then sorts by
// created_at, the fallback of url_sort_column.
static_assert(std::size(kSortColumns) == codecs::kUrlListSortKeys.size());

// The seven bound pairs, in the order their clauses and values are written. The depths and the
// inlinks come from the crawl and the other pages; the outlinks and the resource size are the
// parser's, unknown for a page that was not read.
struct RangeFilter {
  std::string_view column;
  // Pointers to members of the query, so that one loop in append_url_range_filters reads every
  // pair.
  std::optional<std::int64_t> UrlListQuery::*min;
  std::optional<std::int64_t> UrlListQuery::*max;
  // True for a count the parser supplies; a bound on such a column makes append_url_range_filters
  // add the read condition.
  bool parsed = false;
};
constexpr RangeFilter kRanges[] = {
    {"depth", &UrlListQuery::min_crawl_depth, &UrlListQuery::max_crawl_depth},
    {"url_depth", &UrlListQuery::min_url_depth, &UrlListQuery::max_url_depth},
    {"inlinks_count", &UrlListQuery::min_inlinks_count, &UrlListQuery::max_inlinks_count},
    {"outlinks_count", &UrlListQuery::min_outlinks_count, &UrlListQuery::max_outlinks_count, true},
    {"internal_outlinks_count", &UrlListQuery::min_internal_outlinks_count,
     &UrlListQuery::max_internal_outlinks_count, true},
    {"external_outlinks_count", &UrlListQuery::min_external_outlinks_count,
     &UrlListQuery::max_external_outlinks_count, true},
    {"resource_total_size", &UrlListQuery::min_resource_total_size, &UrlListQuery::max_resource_total_size,
     true},
};

// Left open after the column name: the caller binds the scan id for its placeholder, then closes
// the subquery with a test and ")". The alias `unread` keeps the inner rows apart from the outer
// `urls`.
constexpr std::string_view kUnreadIdsIn =
    " AND id IN (SELECT unread.id FROM urls unread WHERE unread.scan_id = ? AND unread.parse_skip_reason";

// Has no leading " AND ", so that build_url_list_filter can put either " AND " or " AND NOT " in
// front.
constexpr std::string_view kIssueExists =
    "EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = urls.scan_id AND i.url_id = urls.id)";

// Absent and blank texts both come back as none, which leaves callers a single case to test. The
// result is a copy, not a view into the argument.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = base::trim_white_space(*value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The four case variants of a search text trimmed of white space: in full Unicode lower case, as
// typed, in full upper case, and with only its first character upper-cased.
std::array<std::string, 4> search_case_variants(std::string_view search) {
  const std::string_view text = base::trim_white_space(search);
  std::string capitalised;
  if (!text.empty()) {
    // The first character can be several bytes long: in "élan" it takes two, and the result is
    // "Élan". Cutting after one byte would split it. An empty text has no character to decode,
    // hence the test before.
    const base::Utf8Step first = base::utf8_decode_at(text, 0);
    capitalised = base::to_upper_full(text.substr(0, first.length));
    capitalised.append(text.substr(first.length));
  }
  // The array has four entries even when variants coincide: "news" gives "news", "news", "NEWS"
  // and "News".
  return {base::to_lower_full(text), std::string(text), base::to_upper_full(text), std::move(capitalised)};
}

// The LIKE pattern of every text that holds `text` literally.
std::string contains_pattern(std::string_view text) {
  // The text is escaped before the outer "%" signs are added, or these would turn into literal
  // characters. "50%" becomes "%50\%%".
  return "%" + escape_like_text(text) + "%";
}

// Adds text without values, so the condition must hold no placeholder. None leaves the filter as
// it was, which is how an unknown name ends up filtering nothing.
void append_condition(UrlListFilter& filter, std::optional<std::string_view> condition) {
  if (!condition) return;
  filter.where += " AND ";
  filter.where += *condition;
}

// `also` (a condition without placeholders) follows the flag's test when given: the rows whose
// flag says nothing are left out either way.
void append_flag(UrlListFilter& filter, const std::optional<bool>& flag, std::string_view column,
                 std::string_view also = {}) {
  // The flag has three states: none adds no clause, while false asks for a stored 0. A row whose
  // column is NULL matches neither true nor false.
  if (!flag) return;
  filter.where += " AND ";
  filter.where += column;
  filter.where += " = ?";
  if (!also.empty()) {
    filter.where += " AND ";
    filter.where += also;
  }
  filter.values.emplace_back(std::int64_t{*flag ? 1 : 0});
}

// The pages that were not read, by the partial index of their skip reasons (the scan id bound):
// the few ids let the list still walk its order's index alone instead of reading every page row.
void append_unread_ids(UrlListFilter& filter, const UrlListQuery& query) {
  // The subquery has its own scan placeholder, so the scan id is bound again here besides the one
  // from start_url_list_filter.
  filter.where += kUnreadIdsIn;
  filter.values.emplace_back(query.scan_id);
  filter.where += " IS NOT NULL)";
}

// A bucket member's value: "not_read" lists the pages that were not read, any other its condition.
void append_bucket(UrlListFilter& filter, const UrlListQuery& query, std::string_view member,
                   const std::optional<std::string>& value) {
  // Tested before the table lookup, because kBuckets has no "not_read" entry and the lookup would
  // add no condition.
  if (value && *value == codecs::kUrlListNotReadBucket) {
    append_unread_ids(filter, query);
    return;
  }
  append_condition(filter, find_bucket_condition(member, value));
}

void append_structure_filter(UrlListFilter& filter, const UrlListQuery& query) {
  // A blank key comes back as none and leaves the list unfiltered.
  const std::optional<std::string> key = normalize_structure_node_key(query.structure_node_key);
  if (!key) return;
  // The root holds every page with a structure row; any other node the pages whose key begins
  // with its own, byte for byte: "/FR/" is not "/fr/", and "_" or "%" in a key are no wildcards.
  filter.where +=
      " AND EXISTS (SELECT 1 FROM url_structure_urls su WHERE su.scan_id = urls.scan_id AND su.url_id = "
      "urls.id";
  // For "blog" the key is "/blog/" and the range runs from "/blog/" up to but without "/blog0":
  // "/blog/a/" is inside, "/blog-old/" sorts before it. The range has to be written before the
  // bracket that closes the EXISTS, where `su` is still known.
  if (*key != storage::kStructureRootKey)
    append_prefix_range(filter.where, filter.values, "su.path_key", *key);
  filter.where += ")";
}

}  // namespace

void append_search_filter(UrlListFilter& filter, const UrlListQuery& query) {
  if (!query.search) return;
  const std::optional<base::SearchKey> key = base::search_key(*query.search);
  if (!key) return;
  // The brackets hold the ORs of kUrlSearchSql together. AND binds tighter than OR, so without
  // them a title match would bring in rows of other scans.
  filter.where += " AND (";
  filter.where += kUrlSearchSql;
  filter.where += ")";
  // One value for each placeholder in kUrlSearchSql; the count has to change with that text.
  for (int k = 0; k < 3; ++k) filter.values.emplace_back(key->folded);
}

void append_url_range_filters(UrlListFilter& filter, const UrlListQuery& query) {
  bool parsed = false;
  for (const RangeFilter& range : kRanges) {
    // Lower bound first, then upper: a crawl depth from 2 to 5 gives " AND depth >= ? AND depth <=
    // ?" with 2 and 5. A row with NULL in the column fails either test, even ">= 0".
    for (const auto& [bound, op] : {std::pair{range.min, " >= ?"}, std::pair{range.max, " <= ?"}}) {
      const std::optional<std::int64_t>& value = query.*bound;
      if (!value) continue;
      filter.where += " AND ";
      filter.where += range.column;
      filter.where += op;
      // A negative bound keeps its clause and is bound as 0.
      filter.values.emplace_back(std::max<std::int64_t>(*value, 0));
      // Stays true once a bound on a parser count was seen, so several such bounds still add one
      // read condition.
      parsed = parsed || range.parsed;
    }
  }
  // Once, after the bounds: no bound on a count the parser found holds for a page nobody read.
  if (parsed) filter.where += " AND " VELDCRAWL_PAGE_READ;
}

void append_url_view_filters(UrlListFilter& filter, const UrlListQuery& query) {
  append_condition(filter, find_condition(kSmartViews, query.smart_view_id));
  append_condition(filter, find_condition(kHttpGroups, query.http_group));
  if (const std::optional<std::string> prefix = url_segment_prefix(query.url_prefix)) {
    filter.where +=
        " AND (COALESCE(normalized_url, url, '') LIKE ? ESCAPE '\\' OR COALESCE(normalized_url, url, '') LIKE ? "
        "ESCAPE '\\')";
    // Two patterns for the two placeholders just written, in that order. The array lives until the
    // loop ends, so its strings can be moved out.
    for (std::string& pattern : url_prefix_like_patterns(*prefix))
      filter.values.emplace_back(std::move(pattern));
  }
  // The type is not checked against a list: an unknown one is bound and matches no page, unlike an
  // unknown bucket, which adds no clause.
  if (const std::optional<std::string> issue_type = filter_value_unless_all(query.issue_type)) {
    filter.where +=
        " AND EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = urls.scan_id AND i.url_id = urls.id AND "
        "i.issue_type = ?)";
    filter.values.emplace_back(*issue_type);
  }
  append_condition(filter, find_bucket_condition("depthBucket", query.depth_bucket));
  append_condition(filter, find_bucket_condition("linkBucket", query.link_bucket));
  append_bucket(filter, query, "resourceBucket", query.resource_bucket);
  append_bucket(filter, query, "contentBucket", query.content_bucket);
  append_parse_skip_filter(filter, query);
}

void append_parse_skip_filter(UrlListFilter& filter, const UrlListQuery& query) {
  if (!query.parse_skip_reason) return;
  const std::string& reason = *query.parse_skip_reason;
  const bool any = reason == codecs::kUrlListAnyParseSkipReason;
  const auto& reasons = codecs::kUrlListParseSkipReasons;
  // Leaves before anything is written, so an unknown reason leaves neither half a clause nor a
  // stray value.
  if (!any && std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) return;
  if (any) {
    append_unread_ids(filter, query);
    return;
  }
  filter.where += kUnreadIdsIn;
  // The scan id comes before the reason because its placeholder stands earlier, inside
  // kUnreadIdsIn.
  filter.values.emplace_back(query.scan_id);
  filter.where += " = ?)";
  filter.values.emplace_back(reason);
}

std::string escape_like_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // The backslash is escaped too, since a bare one would act on the character after it. "a_b%"
    // becomes "a\_b\%".
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::optional<std::string> prefix_range_end(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  // The trailing 0xFF bytes are gone, so the last byte is at most 0xFE and cannot wrap to 0. The
  // bytes "a", 0xFF give "b". The result is a bound for comparison and need not be valid UTF-8.
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

void append_prefix_range(std::string& where, std::vector<storage::Value>& values, std::string_view column,
                         std::string_view prefix) {
  where.append(" AND ").append(column).append(" >= ?");
  values.emplace_back(std::string(prefix));
  // Without an end the lower bound stands alone, and its single value still matches the single
  // placeholder.
  if (std::optional<std::string> end = prefix_range_end(prefix)) {
    where.append(" AND ").append(column).append(" < ?");
    values.emplace_back(std::move(*end));
  }
}

std::array<std::string, 4> build_search_like_patterns(std::string_view search) {
  std::array<std::string, 4> patterns = search_case_variants(search);
  // Escaping follows the change of case, so the case functions see the text without added
  // backslashes.
  for (std::string& pattern : patterns) pattern = contains_pattern(pattern);
  return patterns;
}

std::optional<std::string> normalize_structure_node_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const std::string_view text = base::trim_white_space(*key);
  if (text.empty()) return std::nullopt;
  if (text == "/") return std::string("/");
  std::string normalized;
  normalized.reserve(text.size() + 2);
  if (text.front() != '/') normalized.push_back('/');
  normalized.append(text);
  // The closing slash makes the key a whole path segment for the prefix range: "/blog" without it
  // would also take in "/blog-old/".
  if (text.back() != '/') normalized.push_back('/');
  return normalized;
}

std::string display_value_or_dash(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view text = base::trim_white_space(*value);
    if (!text.empty()) return std::string(text);
  }
  return "\u2014";
}

std::span<const NamedCondition> url_smart_view_conditions() {
  return kSmartViews;
}

std::span<const NamedCondition> url_http_group_conditions() {
  return kHttpGroups;
}

std::span<const BucketCondition> url_bucket_conditions() {
  return kBuckets;
}

// The result is a view of the table's own text, valid as long as that text is; for the tables here
// these are literals.
std::optional<std::string_view> find_condition(std::span<const NamedCondition> table,
                                               const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (const NamedCondition& entry : table) {
    if (entry.name == *name) return entry.sql;
  }
  return std::nullopt;
}

std::optional<std::string_view> find_bucket_condition(std::string_view member,
                                                      const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (const BucketCondition& entry : kBuckets) {
    // Both names must match, as "normal" is a value of the resource bucket and of the content
    // bucket.
    if (entry.member == member && entry.value == *value) return entry.sql;
  }
  return std::nullopt;
}

std::optional<std::string> filter_value_unless_all(const std::optional<std::string>& value) {
  std::optional<std::string> text = trimmed(value);
  // Compared after trimming and with case: " all " means no filter, "All" stays an ordinary value.
  if (text && *text == "all") return std::nullopt;
  return text;
}

std::optional<std::string> url_segment_prefix(const std::optional<std::string>& value) {
  std::optional<std::string> text = trimmed(value);
  if (!text || *text == "Homepage" || *text == "Other") return std::nullopt;
  while (!text->empty() && text->back() == '/') text->pop_back();
  // A value of slashes alone is empty by now. Kept, it would become a pattern that matches far
  // more than one segment.
  if (text->empty()) return std::nullopt;
  return text;
}

std::array<std::string, 2> url_prefix_like_patterns(std::string_view prefix) {
  if (prefix.starts_with("http://") || prefix.starts_with("https://")) {
    const std::string absolute = escape_like_text(prefix);
    // Two patterns instead of one open "P%": the address itself or something below it. A prefix
    // ending in "/blog" thus leaves "/blog-old" out.
    return {absolute, absolute + "/%"};
  }
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  // The leading "%" lets the segment stand at any depth: "/blog" gives "%/blog" and "%/blog/%",
  // which also match an address ending in "/en/blog".
  const std::string segment = "%/" + escape_like_text(prefix);
  return {segment, segment + "/%"};
}

std::vector<std::int64_t> collect_status_code_filter(const UrlListQuery& query) {
  std::vector<std::int64_t> codes = query.status_codes.value_or(std::vector<std::int64_t>{});
  // Decided before the range check: a list of just 700 beside a single code of 200 ends up empty,
  // and the 200 is not used.
  if (codes.empty() && query.status_code) codes.push_back(*query.status_code);
  std::erase_if(codes, [](std::int64_t code) { return code < 100 || code > 599; });
  std::sort(codes.begin(), codes.end());
  // std::unique drops equal neighbours only, so the sort must come first: 404, 200, 404, 999 ends
  // as 200, 404.
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// A status absent from this list makes append_indexability_status_filter add nothing, so the list
// comes back unfiltered, not empty.
bool parse_indexability_status(std::string_view status) {
  return status == "indexable" || status == "noindex" || status == "redirected" ||
         status == "canonicalized" || status == "redirect_loop" || status == storage::kIndexabilityUnknown;
}

// The result is stored as a view in UrlListFilter, so it must refer to text that outlives the
// call, as these literals do.
std::string_view url_sort_column(const std::optional<std::string>& sort_by) {
  if (sort_by) {
    for (const SortColumn& entry : kSortColumns) {
      if (entry.key == *sort_by) return entry.column;
    }
  }
  return "created_at";
}

std::string_view url_sort_direction(const std::optional<std::string>& sort_direction) {
  return sort_direction && *sort_direction == codecs::kUrlListSortDescending ? "DESC" : "ASC";
}

void append_status_code_filter(UrlListFilter& filter, const UrlListQuery& query) {
  const std::vector<std::int64_t> codes = collect_status_code_filter(query);
  // No usable code means no filter, not an empty IN list, which would match no row.
  if (codes.empty()) return;
  filter.where += " AND status_code IN (";
  for (std::size_t k = 0; k < codes.size(); ++k) {
    // Writes one placeholder per code beside its value: 200 and 301 give "IN (?, ?)".
    filter.where += k == 0 ? "?" : ", ?";
    filter.values.emplace_back(codes[k]);
  }
  filter.where += ")";
}

void append_indexability_status_filter(UrlListFilter& filter, const UrlListQuery& query) {
  if (!query.indexability_status || !parse_indexability_status(*query.indexability_status)) return;
  filter.where += " AND indexability_status = ?";
  filter.values.emplace_back(*query.indexability_status);
}

UrlListFilter start_url_list_filter(const UrlListQuery& query) {
  UrlListFilter filter;
  // Opens with WHERE and at least one condition, so every later step can simply begin with " AND
  // ". The scan id is the first value for the same reason.
  filter.where = " WHERE scan_id = ? AND " + html_page_call_sql();
  filter.values.emplace_back(query.scan_id);
  filter.sort_column = url_sort_column(query.sort_by);
  filter.sort_direction = url_sort_direction(query.sort_direction);
  return filter;
}

UrlListFilter build_url_list_filter(const UrlListQuery& query) {
  UrlListFilter filter = start_url_list_filter(query);
  append_structure_filter(filter, query);
  append_search_filter(filter, query);
  append_status_code_filter(filter, query);
  append_flag(filter, query.indexable, "indexable", VELDCRAWL_INDEXABILITY_KNOWN);
  append_flag(filter, query.render_required, "render_required", VELDCRAWL_PAGE_READ);
  append_flag(filter, query.found_in_sitemap, "found_in_sitemap");
  // False asks for pages without a single issue; an absent flag asks nothing.
  if (query.has_issues) {
    filter.where += *query.has_issues ? " AND " : " AND NOT ";
    filter.where += kIssueExists;
  }
  append_indexability_status_filter(filter, query);
  // A header of spaces alone counts as missing. The two texts are exact opposites, so each page
  // falls on one side.
  if (query.cache_header_present) {
    filter.where += *query.cache_header_present
                        ? " AND cache_control IS NOT NULL AND TRIM(cache_control) != ''"
                        : " AND (cache_control IS NULL OR TRIM(cache_control) = '')";
  }
  // True needs at least one of the four headers, false needs all four to be NULL. Here an empty
  // stored text counts as present, unlike the cache header above.
  if (query.security_headers_present) {
    filter.where +=
        *query.security_headers_present
            ? " AND (strict_transport_security IS NOT NULL OR content_security_policy IS NOT NULL OR "
              "x_content_type_options IS NOT NULL OR referrer_policy IS NOT NULL)"
            : " AND strict_transport_security IS NULL AND content_security_policy IS NULL AND "
              "x_content_type_options IS NULL AND referrer_policy IS NULL";
  }
  append_url_range_filters(filter, query);
  append_url_view_filters(filter, query);
  return filter;
}

}  // namespace veldcrawl::commands::results
