// The URL explorer's filters: a `UrlListQuery` turned into the WHERE text of a statement over
// `urls`, its values in placeholder order, and the sort column with its direction; the condition
// tables of the smart views, HTTP groups and buckets (the overview insights count with the same
// rows); and the pieces other views share (search patterns, structure keys, the dash).
//
// Only fixed fragments of this file ever reach the SQL text: names from the tables below, column
// names and the two direction words. Every text of the query is bound as a value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/url_list_query.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::results {

// One named filter value and the SQL condition it adds (no placeholders).
struct NamedCondition {
  std::string_view name;
  std::string_view sql;
};

// One bucket value of a bucket member ("depthBucket", "linkBucket", "resourceBucket",
// "contentBucket") and its condition.
struct BucketCondition {
  std::string_view member;
  std::string_view value;
  std::string_view sql;
};

// The eleven smart views (`smartViewId`), in the interface's order.
[[nodiscard]] std::span<const NamedCondition> url_smart_view_conditions();
// The five status classes (`httpGroup`): "2xx", "3xx", "4xx", "5xx" and "error" (no status).
[[nodiscard]] std::span<const NamedCondition> url_http_group_conditions();
// The ten bucket values of the four bucket members. Heavy is 1 MiB of resources and more; thin is
// under 300 words or a text-to-code ratio under 0.05. The resource and content values hold only
// pages that were read; their further value "not_read" (codecs::kUrlListNotReadBucket) is not in
// this table, as it lists the pages by the index of their skip reasons, the scan id bound.
[[nodiscard]] std::span<const BucketCondition> url_bucket_conditions();

// The condition of the entry named exactly `name` (case-sensitive, untrimmed), or none.
[[nodiscard]] std::optional<std::string_view> find_condition(std::span<const NamedCondition> table,
                                                             const std::optional<std::string>& name);
[[nodiscard]] std::optional<std::string_view> find_bucket_condition(std::string_view member,
                                                                    const std::optional<std::string>& value);

// The WHERE text of a URL list, its values in placeholder order, and its order.
struct UrlListFilter {
  std::string where;                   // begins with " WHERE scan_id = ? AND " and the HTML-page rule
  std::vector<storage::Value> values;  // texts and signed 64-bit integers
  std::string_view sort_column;        // a `urls` column
  std::string_view sort_direction;     // "ASC" or "DESC"
};

// The whole filter of the URL table, steps in this order: scan and HTML-page rule, structure
// node, search, status codes, the indexable, render-required and sitemap flags, issues present,
// indexability status, cache header, security headers, the seven ranges, then the smart view, HTTP
// group, URL prefix, issue type, the four buckets and the parse skip reason. Values outside a
// filter's fixed set add nothing. A page that was not read matches no filter on what its parse
// would have found (outlinks, resource size, text, the render flag, the indexable flag unless its
// fetch decided it: VELDCRAWL_INDEXABILITY_KNOWN); the filters on its fetch still hold for it. The HTML-page rule is the is_html_page call, which keeps exactly
// the rows of the 108-test predicate.
[[nodiscard]] UrlListFilter build_url_list_filter(const codecs::UrlListQuery& query);

// The steps of the builder, for a list that honours only part of the query (the URL export). Each
// appends its clause and the clause's values together, so text and values cannot part.
// The scan and HTML-page condition with its value, and the query's order.
[[nodiscard]] UrlListFilter start_url_list_filter(const codecs::UrlListQuery& query);
// The search over the address, title and first H1 (kUrlSearchSql) of a text with anything to look
// for (base::search_key: trimmed, bounded, folded), its three values the key's folded text.
void append_search_filter(UrlListFilter& filter, const codecs::UrlListQuery& query);
// "status_code IN (...)" of `collect_status_code_filter`, when it is not empty.
void append_status_code_filter(UrlListFilter& filter, const codecs::UrlListQuery& query);
// "indexability_status = ?" for an accepted status.
void append_indexability_status_filter(UrlListFilter& filter, const codecs::UrlListQuery& query);
// The seven bound pairs (depth, URL depth, inlinks, outlinks, internal and external outlinks,
// resource size), lower before upper; a negative bound keeps its clause and is bound as 0. A bound
// on one of the parser's counts (the outlinks, the resource size) leaves the pages that were not
// read out: one read condition after the bounds.
void append_url_range_filters(UrlListFilter& filter, const codecs::UrlListQuery& query);
// The smart view, HTTP group, URL prefix (two patterns), issue type, the four buckets and the
// parse skip reason. A resource or content bucket "not_read" lists the pages that were not read
// (the scan id bound, as for the skip reason "any").
void append_url_view_filters(UrlListFilter& filter, const codecs::UrlListQuery& query);
// The pages that could not be read: the ids of the scan's pages whose parse_skip_reason is set,
// for exactly "any", or is the one reason of codecs::kUrlListParseSkipReasons given exactly (the
// scan id and the reason bound); any other value adds nothing.
void append_parse_skip_filter(UrlListFilter& filter, const codecs::UrlListQuery& query);

// The trimmed text, or none when it is absent, empty after trimming or exactly "all".
[[nodiscard]] std::optional<std::string> filter_value_unless_all(const std::optional<std::string>& value);
// A URL prefix filter value: trimmed, none for "", "Homepage", "Other" or only slashes, else
// without its trailing slashes.
[[nodiscard]] std::optional<std::string> url_segment_prefix(const std::optional<std::string>& value);
// The two LIKE patterns of a prefix, for LIKE ? ESCAPE '\': an absolute "http://" or "https://"
// prefix P gives P and P + "/%"; a segment R (leading slashes removed) gives "%/" + R and
// "%/" + R + "/%". P and R match literally (escaped as by escape_like_text).
[[nodiscard]] std::array<std::string, 2> url_prefix_like_patterns(std::string_view prefix);
// `statusCodes`, or `statusCode` alone when that list is absent or empty; codes outside 100..599
// dropped, sorted ascending, without duplicates.
[[nodiscard]] std::vector<std::int64_t> collect_status_code_filter(const codecs::UrlListQuery& query);
// True for exactly "indexable", "noindex", "redirected", "canonicalized", "redirect_loop" or
// "unknown" (a page not read whose fetch decided nothing).
[[nodiscard]] bool parse_indexability_status(std::string_view status);
// The `urls` column of a sort key; `created_at` for none or an unknown key.
[[nodiscard]] std::string_view url_sort_column(const std::optional<std::string>& sort_by);
// "DESC" for exactly "desc", else "ASC".
[[nodiscard]] std::string_view url_sort_direction(const std::optional<std::string>& sort_direction);

// The search test of a row of `urls`: the readable form of its address (normalized_url, else url),
// its title or its first H1 holds the search key (storage/search_functions.hpp), each placeholder
// bound to the key's folded text. Folding what a search compares happens in these functions, one
// comparison for every view that searches pages (base/search_text.hpp).
inline constexpr std::string_view kUrlSearchSql =
    "search_address_holds(?, COALESCE(normalized_url, url, '')) OR search_text_holds(?, title) OR "
    "search_text_holds(?, h1)";

// A text that LIKE ? ESCAPE '\' matches literally: "\", "%" and "_" each get a backslash in front
// (every non-ASCII address is percent-encoded, and "_" is common in paths).
[[nodiscard]] std::string escape_like_text(std::string_view text);

// The least text that sorts after every text beginning with `prefix`, in SQLite's BINARY order
// (bytes compared as unsigned, then the shorter first, as std::string_view compares): the prefix
// without its trailing 0xFF bytes, its last byte raised by one. "/fr/" gives "/fr0". None when
// every text at or after the prefix begins with it (an empty prefix, or 0xFF bytes alone).
[[nodiscard]] std::optional<std::string> prefix_range_end(std::string_view prefix);

// " AND column >= ? AND column < ?" with the prefix and its prefix_range_end as the values: the rows
// whose column begins with `prefix` byte for byte (ASCII case kept apart, "%", "_" and "\" plain
// characters), as one range of an index on the column; without an end, " AND column >= ?" alone.
// `column` is a fixed fragment of the caller's.
void append_prefix_range(std::string& where, std::vector<storage::Value>& values, std::string_view column,
                         std::string_view prefix);

// Four LIKE patterns for a search text trimmed of white space, for LIKE ? ESCAPE '\': "%" + the
// text in full Unicode lower case, as typed, in full upper case, and with only its first character
// upper-cased, + "%". The text matches literally: its "\", "%" and "_" are escaped.
[[nodiscard]] std::array<std::string, 4> build_search_like_patterns(std::string_view search);

// A structure node key as the views look it up: trimmed of Unicode white space; nothing when nothing
// is left; "/" stays "/"; any other key gets a leading and a trailing "/" where it lacks them ("blog"
// and "/blog" both give "/blog/"). Nothing else changes: no case folding, no decoding.
[[nodiscard]] std::optional<std::string> normalize_structure_node_key(const std::optional<std::string>& key);

// An optional text as shown on screen: trimmed of Unicode white space, or the em dash U+2014 alone
// when it is absent or nothing is left.
[[nodiscard]] std::string display_value_or_dash(const std::optional<std::string>& value);

}  // namespace veldcrawl::commands::results
