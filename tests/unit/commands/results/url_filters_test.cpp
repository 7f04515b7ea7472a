/*
 * Checks how a URL list query becomes SQL text, bound values and a sort order, together with the
 * text helpers for search patterns, structure keys and shown values. Tables of cases pair an input
 * with its exact output, so a changed space, bracket or clause order fails. A whole query goes
 * through build_url_list_filter, which adds clauses in a fixed order and values in the order of
 * their question marks. Later tests call the same steps one by one and look conditions up by name.
 * No database is opened: text and values are compared, not run.
 */
#include "commands/results/url_filters.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/search_text.hpp"
#include "commands/results/html_page.hpp"

namespace veldcrawl::commands::results {
namespace {

// The position in the array carries the meaning: 0 is lower case, 1 the text as typed, 2 upper
// case, 3 the first character capitalised. Equal patterns are kept and not merged, so "shoes"
// yields "%shoes%" twice.
struct PatternCase {
  const char* search;
  std::array<std::string, 4> patterns;
};

// Trimming comes before the percent signs are put round the text: "  Red Shoes\t" loses its outer
// spaces and tab but keeps the space between the words. Capitalising leaves everything after the
// first character as typed, which is why the last pattern still has the capital S of "Shoes".
TEST(SearchLikePatterns, LowerTypedUpperAndCapitalisedInThatOrder) {
  const PatternCase cases[] = {
      {"shoes", {"%shoes%", "%shoes%", "%SHOES%", "%Shoes%"}},
      {"  Red Shoes\t", {"%red shoes%", "%Red Shoes%", "%RED SHOES%", "%Red Shoes%"}},
      // Full case mapping: one character may become two; only the first character is capitalised.
      {"straße", {"%straße%", "%straße%", "%STRASSE%", "%Straße%"}},
      {"ßig", {"%ßig%", "%ßig%", "%SSIG%", "%SSig%"}},
      {"Ёлка", {"%ёлка%", "%Ёлка%", "%ЁЛКА%", "%Ёлка%"}},
      // Unicode white space is trimmed too; an empty text gives four "%%".
      {"\u3000 \u00a0", {"%%", "%%", "%%", "%%"}},
      {"", {"%%", "%%", "%%", "%%"}},
  };
  for (const PatternCase& c : cases) {
    // The cases share this line, so the streamed search text is what tells a failing case apart.
    EXPECT_EQ(build_search_like_patterns(c.search), c.patterns) << c.search;
  }
}

// Backslash is the escape character, so one that was typed must be doubled. " 50%\x " is trimmed
// and becomes "%50\%\\x%": the outer percent signs stay wildcards, the inner one matches itself.
// The upper-case form changes the x and leaves the escapes as they are.
TEST(SearchLikePatterns, WildcardsAndBackslashAreEscaped) {
  const PatternCase cases[] = {
      {"a_c", {"%a\\_c%", "%a\\_c%", "%A\\_C%", "%A\\_c%"}},
      {" 50%\\x ", {"%50\\%\\\\x%", "%50\\%\\\\x%", "%50\\%\\\\X%", "%50\\%\\\\x%"}},
      {"plain", {"%plain%", "%plain%", "%PLAIN%", "%Plain%"}},
      {"", {"%%", "%%", "%%", "%%"}},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(build_search_like_patterns(c.search), c.patterns) << c.search;
  }
}

// A blank key gives nullopt, meaning no node was chosen. Otherwise a slash is added at an end that
// lacks one: "blog/" gains the first, "/blog" the last. In "/" one character serves as both ends,
// and "//" already has both, so neither grows.
TEST(StructureNodeKey, TrimmedAndSlashedAtBothEndsOnly) {
  const struct {
    std::optional<std::string> key;
    std::optional<std::string> normalized;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"/", "/"},
      {"  /  ", "/"},
      {"blog", "/blog/"},
      {"/blog", "/blog/"},
      {"blog/", "/blog/"},
      {" /blog/ ", "/blog/"},
      // Inner slashes, letter case and escapes stay as typed.
      {"Shop/Shoes", "/Shop/Shoes/"},
      {"a%20b", "/a%20b/"},
      {"//", "//"},
  };
  for (const auto& c : cases) {
    // A missing key is printed as "(none)", which keeps it apart from the empty key in a failure
    // message.
    EXPECT_EQ(normalize_structure_node_key(c.key), c.normalized) << c.key.value_or("(none)");
  }
}

// A missing value and one that is blank after trimming look the same to the reader: both give the
// dash. The no-break space counts as blank, while the space inside "two words" is kept.
TEST(DisplayValueOrDash, TrimmedTextOrTheEmDash) {
  const struct {
    std::optional<std::string> value;
    std::string shown;
  } cases[] = {
      {std::nullopt, "\u2014"}, {"", "\u2014"},  {"   ", "\u2014"},           {"\u00a0\n", "\u2014"},
      {" a ", "a"},             {"indexable", "indexable"}, {"two words ", "two words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_value_or_dash(c.value), c.shown) << c.value.value_or("(none)");
  }
}

using codecs::UrlListQuery;
using storage::Value;

// The subquery is tied to the outer row by both scan and page id and holds no placeholder. The
// has_issues flag and the has_issues view therefore add text without adding a value.
const std::string kIssueExists =
    "EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = urls.scan_id AND i.url_id = urls.id)";

// One query, the text the filter appends after the scan and HTML-page condition, and the values
// bound after the scan id.
struct FilterCase {
  const char* name;
  // Edits a query that holds nothing but the scan id "s1", so a case names the fields it is about
  // and the rest keep their defaults.
  std::function<void(UrlListQuery&)> set;
  // Starts with " AND " unless empty, because it is joined directly to the fixed start of the
  // WHERE text.
  std::string clauses;
  // The order matters as much as the content: the n-th value belongs to the n-th question mark in
  // the clauses.
  std::vector<Value> values;
};

TEST(UrlListFilter, ClausesAndValuesInPlaceholderOrder) {
  // The last bracket is left open on purpose of use: the root node closes it at once, since having
  // a structure row is enough, while a named node first adds its range.
  const std::string structure_rows =
      " AND EXISTS (SELECT 1 FROM url_structure_urls su WHERE su.scan_id = urls.scan_id AND su.url_id = "
      "urls.id";
  // A half-open range stands in for a prefix match. "0" follows "/" in ASCII, so from "/blog/" up
  // to but not including "/blog0" lie the paths that begin with "/blog/", while "/blogs/" falls
  // outside. A range has no wildcards, so "50%_off" needs no escaping here.
  const std::string structure = structure_rows + " AND su.path_key >= ? AND su.path_key < ?)";
  const std::string search = " AND (" + std::string(kUrlSearchSql) + ")";
  // Two patterns are needed, one for the address that ends with the prefix and one for what lies
  // below it. "docs" binds "%/docs" and "%/docs/%", so an address ending in "/docs-old" is not
  // taken for part of the segment.
  const std::string prefix =
      " AND (COALESCE(normalized_url, url, '') LIKE ? ESCAPE '\\' OR COALESCE(normalized_url, url, '') LIKE ? "
      "ESCAPE '\\')";
  const std::string issue_type =
      " AND EXISTS (SELECT 1 FROM issues i WHERE i.scan_id = urls.scan_id AND "
      "i.url_id = urls.id AND i.issue_type = ?)";
  // Also left open: the text goes on with " IS NOT NULL)" for pages with whatever reason, or with
  // " = ?)" for a given one. The subquery names its own scan, so the scan id is bound again each
  // time it is used.
  const std::string unread =
      " AND id IN (SELECT unread.id FROM urls unread WHERE unread.scan_id = ? AND unread.parse_skip_reason";
  // The key is the folded text, once for each of the address, title and first H1; "%" and "_" are
  // letters of it like any other.
  const std::vector<Value> cyrillic(3, Value("ёлка"));
  // " Red_% " arrives here trimmed and in lower case but without backslashes, unlike the LIKE
  // patterns tested above.
  const std::vector<Value> ascii(3, Value("red_%"));
  // The case sends 20000 letters, so it exercises the cut as long as the limit stays below that
  // number.
  const std::vector<Value> cut(3, Value(std::string(base::kSearchTextMaxCharacters, 'a')));
  const FilterCase cases[] = {
      {"only the scan", [](UrlListQuery&) {}, "", {}},
      {"status list",
       [](UrlListQuery& q) {
         // Codes out of range are dropped, and the rest are sorted without duplicates: 404, 200,
         // 200, 700 leaves 200 and 404, with one question mark for each.
         q.status_codes = std::vector<std::int64_t>{404, 200, 200, 700};
       },
       " AND status_code IN (?, ?)",
       {200, 404}},
      {"empty list takes the single code",
       [](UrlListQuery& q) {
         // A list that is present but empty counts as not given, so the single code still applies.
         q.status_codes = std::vector<std::int64_t>{};
         q.status_code = 301;
       },
       " AND status_code IN (?)",
       {301}},
      {"list out of range hides the single code",
       [](UrlListQuery& q) {
         // A list with entries wins even if none of them survives the range check. 700 is dropped,
         // 301 is not consulted, and the result is not filtered by status.
         q.status_codes = std::vector<std::int64_t>{700};
         q.status_code = 301;
       },
       "",
       {}},
      {"single code out of range", [](UrlListQuery& q) { q.status_code = 42; }, "", {}},
      {"structure key",
       [](UrlListQuery& q) { q.structure_node_key = "blog"; },
       structure,
       {"/blog/", "/blog0"}},
      {"structure root", [](UrlListQuery& q) { q.structure_node_key = "/"; }, structure_rows + ")", {}},
      {"structure blank", [](UrlListQuery& q) { q.structure_node_key = "   "; }, "", {}},
      {"search of spaces", [](UrlListQuery& q) { q.search = "   "; }, "", {}},
      {"search in another script", [](UrlListQuery& q) { q.search = " Ёлка "; }, search, cyrillic},
      {"search in ASCII", [](UrlListQuery& q) { q.search = " Red_% "; }, search, ascii},
      {"search longer than the limit is cut", [](UrlListQuery& q) { q.search = std::string(20000, 'A'); },
       search, cut},
      {"negative lower bound binds 0",
       [](UrlListQuery& q) { q.min_crawl_depth = -3; },
       " AND depth >= ?",
       {0}},
      {"ranges in table order, lower before upper",
       [](UrlListQuery& q) {
         // The fields are set out of order to show that the clauses follow the builder's own
         // order. Bounds are not checked against each other: url_depth >= 2 and url_depth <= 1 are
         // both written, and together they match no page.
         q.max_resource_total_size = 10;
         q.min_url_depth = 2;
         q.max_url_depth = 1;
         q.min_inlinks_count = 5;
       },
       // The resource size is the parser's: pages that were not read are left out once, after the bounds.
       " AND url_depth >= ? AND url_depth <= ? AND inlinks_count >= ? AND resource_total_size <= ? AND "
       "(parse_skip_reason IS NULL)",
       {2, 1, 5, 10}},
      {"bounds on the crawl's counts alone keep the pages that were not read",
       [](UrlListQuery& q) {
         // Zero is a bound like any other and must not be mistaken for a field that was left
         // unset, so inlinks_count >= 0 is written and 0 is bound.
         q.max_crawl_depth = 3;
         q.min_inlinks_count = 0;
       },
       " AND depth <= ? AND inlinks_count >= ?",
       {3, 0}},
      {"one read condition for several bounds on the parser's counts",
       [](UrlListQuery& q) {
         // Without the read condition, an unread page stored with 0 outlinks would pass the upper
         // bound of 0. It comes once, after the last bound, however many of the parser's counts
         // are limited.
         q.max_outlinks_count = 0;
         q.min_external_outlinks_count = 1;
         q.min_resource_total_size = 0;
       },
       " AND outlinks_count <= ? AND external_outlinks_count >= ? AND resource_total_size >= ? AND "
       "(parse_skip_reason IS NULL)",
       {0, 1, 0}},
      {"flags bound as 0 and 1",
       [](UrlListQuery& q) {
         // The flags differ in how they treat unread pages. The indexable flag drops those whose
         // status is indexable or unknown, render_required drops unread pages altogether, and
         // found_in_sitemap adds no such condition.
         q.indexable = true;
         q.render_required = false;
         q.found_in_sitemap = true;
       },
       " AND indexable = ? AND (NOT ((parse_skip_reason IS NOT NULL) AND indexability_status IN "
       "('indexable', "
       "'unknown'))) AND render_required = ? AND (parse_skip_reason IS NULL) AND found_in_sitemap = ?",
       {1, 0, 1}},
      {"the resource and content buckets' pages that were not read",
       [](UrlListQuery& q) {
         // Both buckets give the same subquery. It is written twice and not merged, so the scan id
         // is bound twice more.
         q.resource_bucket = "not_read";
         q.content_bucket = "not_read";
       },
       unread + " IS NOT NULL)" + unread + " IS NOT NULL)",
       {"s1", "s1"}},
      {"has issues", [](UrlListQuery& q) { q.has_issues = true; }, " AND " + kIssueExists, {}},
      {"has no issues", [](UrlListQuery& q) { q.has_issues = false; }, " AND NOT " + kIssueExists, {}},
      {"indexability status in capitals",
       [](UrlListQuery& q) { q.indexability_status = "Indexable"; },
       "",
       {}},
      {"indexability status",
       [](UrlListQuery& q) { q.indexability_status = "redirect_loop"; },
       " AND indexability_status = ?",
       {"redirect_loop"}},
      {"cache header present",
       [](UrlListQuery& q) { q.cache_header_present = true; },
       " AND cache_control IS NOT NULL AND TRIM(cache_control) != ''",
       {}},
      {"cache header absent",
       [](UrlListQuery& q) { q.cache_header_present = false; },
       " AND (cache_control IS NULL OR TRIM(cache_control) = '')",
       {}},
      {"security headers absent",
       [](UrlListQuery& q) { q.security_headers_present = false; },
       " AND strict_transport_security IS NULL AND content_security_policy IS NULL AND "
       "x_content_type_options IS "
       "NULL AND referrer_policy IS NULL",
       {}},
      {"segment prefix trimmed",
       [](UrlListQuery& q) { q.url_prefix = " /blog/ "; },
       prefix,
       {"%/blog", "%/blog/%"}},
      {"all is a segment", [](UrlListQuery& q) { q.url_prefix = "all"; }, prefix, {"%/all", "%/all/%"}},
      {"absolute prefix",
       [](UrlListQuery& q) { q.url_prefix = "https://site.localhost/blog/"; },
       prefix,
       {"https://site.localhost/blog", "https://site.localhost/blog/%"}},
      {"scheme in capitals is a segment",
       [](UrlListQuery& q) { q.url_prefix = "HTTPS://site.localhost"; },
       prefix,
       {"%/HTTPS://site.localhost", "%/HTTPS://site.localhost/%"}},
      {"encoded segment matched literally",
       [](UrlListQuery& q) { q.url_prefix = "/%D0%B0/"; },
       prefix,
       {"%/\\%D0\\%B0", "%/\\%D0\\%B0/%"}},
      {"absolute prefix matched literally",
       [](UrlListQuery& q) { q.url_prefix = "https://site.localhost/my_blog\\"; },
       prefix,
       {"https://site.localhost/my\\_blog\\\\", "https://site.localhost/my\\_blog\\\\/%"}},
      {"structure key matched literally",
       [](UrlListQuery& q) { q.structure_node_key = "50%_off"; },
       structure,
       {"/50%_off/", "/50%_off0"}},
      {"homepage prefix", [](UrlListQuery& q) { q.url_prefix = "Homepage"; }, "", {}},
      {"other prefix", [](UrlListQuery& q) { q.url_prefix = " Other "; }, "", {}},
      {"slashes prefix", [](UrlListQuery& q) { q.url_prefix = "///"; }, "", {}},
      {"issue type all", [](UrlListQuery& q) { q.issue_type = " all "; }, "", {}},
      {"issue type empty", [](UrlListQuery& q) { q.issue_type = ""; }, "", {}},
      {"issue type trimmed",
       [](UrlListQuery& q) { q.issue_type = " missing_title "; },
       issue_type,
       {"missing_title"}},
      {"smart view in capitals", [](UrlListQuery& q) { q.smart_view_id = "Indexable"; }, "", {}},
      {"smart view with a space", [](UrlListQuery& q) { q.smart_view_id = " indexable"; }, "", {}},
      {"smart view",
       [](UrlListQuery& q) { q.smart_view_id = "render_required"; },
       " AND render_required = 1",
       {}},
      {"contradicting issue filters",
       [](UrlListQuery& q) {
         // Neither filter overrides the other. The flag's clause comes first, the view's second,
         // and no page can meet both.
         q.smart_view_id = "has_issues";
         q.has_issues = false;
       },
       " AND NOT " + kIssueExists + " AND " + kIssueExists,
       {}},
      {"unknown group and buckets",
       [](UrlListQuery& q) {
         // Names are compared exactly, so "Heavy" fails on its capital and "thin " on its space.
         // An unknown name adds nothing to the text and raises no error.
         q.http_group = "6xx";
         q.depth_bucket = "all";
         q.link_bucket = "";
         q.resource_bucket = "Heavy";
         q.content_bucket = "thin ";
       },
       "",
       {}},
      {"view filters in their order with prefix and issue values",
       [](UrlListQuery& q) {
         // Whatever the order of assignment, the clauses run smart view, HTTP group, prefix, issue
         // type, then the depth, link, resource and content buckets. The prefix binds two values
         // and the issue type one; the other conditions are fixed SQL.
         q.content_bucket = "thin";
         q.issue_type = "missing_h1";
         q.depth_bucket = "deep";
         q.url_prefix = "docs";
         q.http_group = "error";
         q.smart_view_id = "heavy_pages";
         q.link_bucket = "high_inlinks";
         q.resource_bucket = "normal";
       },
       " AND COALESCE(resource_total_size, 0) >= 1048576 AND status_code IS NULL" + prefix + issue_type +
           " AND depth >= 4 AND COALESCE(inlinks_count, 0) >= 20 AND (parse_skip_reason IS NULL) AND "
           "COALESCE(resource_total_size, 0) < 1048576 AND (parse_skip_reason IS NULL) AND "
           "(COALESCE(word_count, 0) < 300 OR COALESCE(text_to_code_ratio, 1.0) < 0.05)",
       {"%/docs", "%/docs/%", "missing_h1"}},
      {"every unread page",
       [](UrlListQuery& q) { q.parse_skip_reason = "any"; },
       unread + " IS NOT NULL)",
       {"s1"}},
      {"one parse skip reason, bound",
       [](UrlListQuery& q) { q.parse_skip_reason = "parse_memory_limit"; },
       unread + " = ?)",
       {"s1", "parse_memory_limit"}},
      {"parse skip reasons outside the set",
       [](UrlListQuery& q) {
         // "Any" is not the word "any", so it is ignored, and ignoring it leaves the smart view in
         // force.
         q.parse_skip_reason = "Any";
         q.smart_view_id = "render_required";
       },
       " AND render_required = 1",
       {}},
      {"parse skip reason with a space",
       [](UrlListQuery& q) { q.parse_skip_reason = " parse_failed"; },
       "",
       {}},
      {"parse skip reason all", [](UrlListQuery& q) { q.parse_skip_reason = "all"; }, "", {}},
      {"parse skip reason after the buckets",
       [](UrlListQuery& q) {
         // The reason's clause closes the text, so its scan id and reason are bound after the
         // issue type.
         q.parse_skip_reason = "parse_failed";
         q.issue_type = "missing_h1";
         q.content_bucket = "thin";
       },
       issue_type +
           " AND (parse_skip_reason IS NULL) AND (COALESCE(word_count, 0) < 300 OR "
           "COALESCE(text_to_code_ratio, "
           "1.0) < 0.05)" +
           unread + " = ?)",
       {"missing_h1", "s1", "parse_failed"}},
      {"steps in builder order",
       [](UrlListQuery& q) {
         // Places the steps relative to each other: structure, status code, indexability, ranges,
         // then the view filters. The status is limited twice, by the bound code and by the
         // literal range of the group.
         q.min_crawl_depth = 1;
         q.indexability_status = "noindex";
         q.status_code = 200;
         q.structure_node_key = "/a";
         q.http_group = "2xx";
       },
       structure +
           " AND status_code IN (?) AND indexability_status = ? AND depth >= ? AND status_code BETWEEN 200 "
           "AND 299",
       {"/a/", "/a0", 200, "noindex", 1}},
  };
  // The HTML-page condition must not contain a question mark. The first case binds the scan id
  // alone, and the count at the end of the loop must then be 1.
  const std::string start = " WHERE scan_id = ? AND " + html_page_call_sql();
  for (const FilterCase& c : cases) {
    // A new query for each case keeps the fields set by one from leaking into the next.
    UrlListQuery query{.scan_id = "s1"};
    c.set(query);
    const UrlListFilter filter = build_url_list_filter(query);
    EXPECT_EQ(filter.where, start + c.clauses) << c.name;
    std::vector<Value> values{Value("s1")};
    values.insert(values.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(filter.values, values) << c.name;
    // Every placeholder has its value.
    EXPECT_EQ(static_cast<std::size_t>(std::count(filter.where.begin(), filter.where.end(), '?')),
              filter.values.size())
        << c.name;
  }
}

// Only the exact word "desc" turns the order round; "DESC" and " desc" fall back to ASC. An
// unknown key falls back to created_at but keeps the direction, as "depth" with "desc" shows: it
// is a column name, not a sort key.
TEST(UrlListFilter, SortColumnAndDirection) {
  const struct {
    std::optional<std::string> sort_by;
    std::optional<std::string> direction;
    std::string_view column;
    std::string_view word;
  } cases[] = {
      {std::nullopt, std::nullopt, "created_at", "ASC"},
      {"crawlDepth", "DESC", "depth", "ASC"},
      {"crawlDepth", "desc", "depth", "DESC"},
      {"depth", "desc", "created_at", "DESC"},
      {"url", " desc", "normalized_url", "ASC"},
      {"Title", std::nullopt, "created_at", "ASC"},
      {"title", "desc", "title", "DESC"},
      {"statusCode", "asc", "status_code", "ASC"},
      {"redirectChainLength", std::nullopt, "redirect_chain_length", "ASC"},
      {"responseTimeMs", std::nullopt, "response_time_ms", "ASC"},
  };
  for (const auto& c : cases) {
    UrlListQuery query{.scan_id = "s1", .sort_by = c.sort_by, .sort_direction = c.direction};
    const UrlListFilter filter = build_url_list_filter(query);
    EXPECT_EQ(filter.sort_column, c.column) << c.sort_by.value_or("(none)");
    EXPECT_EQ(filter.sort_direction, c.word) << c.sort_by.value_or("(none)");
  }
  // Every key the query codec lists maps to a column of its own.
  for (std::string_view key : codecs::kUrlListSortKeys) {
    // created_at is the fallback column, so getting it here would mean that a key was added to the
    // codec without a column to sort by.
    EXPECT_NE(url_sort_column(std::string(key)), "created_at") << key;
  }
}

// The codec's default query names the url sort key. A query that is merely constructed does not,
// and sorts by created_at instead.
TEST(UrlListFilter, DefaultQueryIsTheScanSortedByUrl) {
  const UrlListFilter filter = build_url_list_filter(codecs::default_url_list_query("s9"));
  EXPECT_EQ(filter.where, " WHERE scan_id = ? AND " + html_page_call_sql());
  EXPECT_EQ(filter.values, std::vector<Value>{Value("s9")});
  EXPECT_EQ(filter.sort_column, "normalized_url");
  EXPECT_EQ(filter.sort_direction, "ASC");
}

TEST(UrlListFilter, StepsComposeAListThatHonoursPartOfTheQuery) {
  // The structure node and the indexable flag are filled in although their steps are not called
  // below, so their absence from the text proves that a step reads its own fields only.
  UrlListQuery query{.scan_id = "s1",
                     .search = "a",
                     .status_code = 404,
                     .indexable = true,
                     .indexability_status = "noindex",
                     .max_url_depth = 3,
                     .structure_node_key = "blog",
                     .http_group = "4xx"};
  // Must run first: it writes the WHERE that the other steps extend with " AND " and binds the
  // scan id as the first value.
  UrlListFilter filter = start_url_list_filter(query);
  append_search_filter(filter, query);
  append_status_code_filter(filter, query);
  append_indexability_status_filter(filter, query);
  append_url_range_filters(filter, query);
  append_url_view_filters(filter, query);
  // Neither the structure node nor the indexable flag: only what the steps were asked for.
  EXPECT_EQ(filter.where.find("url_structure_urls"), std::string::npos);
  // "indexability_status = ?" does not contain this text, so the status filter that is present
  // cannot be mistaken for the flag.
  EXPECT_EQ(filter.where.find("indexable = ?"), std::string::npos);
  EXPECT_NE(filter.where.find(" AND status_code IN (?) AND indexability_status = ? AND url_depth <= ? AND "
                              "status_code BETWEEN 400 AND 499"),
            std::string::npos);
  // One scan id, three copies of the search key, then the status code, the indexability status and
  // the depth. The 4xx group is literal SQL and binds nothing, so the values after the search
  // start at index 4.
  ASSERT_EQ(filter.values.size(), 1u + 3u + 3u);
  EXPECT_EQ(filter.values[4], Value(404));
  EXPECT_EQ(filter.values[5], Value("noindex"));
  EXPECT_EQ(filter.values[6], Value(3));
  EXPECT_EQ(filter.sort_column, "created_at");
}

// The sizes are pinned, so a condition added to or removed from a table has to be counted here as
// well.
TEST(UrlListFilter, ConditionTablesAreLookedUpExactly) {
  EXPECT_EQ(url_smart_view_conditions().size(), 11u);
  EXPECT_EQ(url_http_group_conditions().size(), 5u);
  EXPECT_EQ(url_bucket_conditions().size(), 10u);
  EXPECT_EQ(find_condition(url_http_group_conditions(), std::string("5xx")), "status_code >= 500");
  // Without a name there is no condition, which is a different answer from an empty one.
  EXPECT_EQ(find_condition(url_http_group_conditions(), std::nullopt), std::nullopt);
  // The buckets share one table, so an entry is found by member name and value together.
  EXPECT_EQ(find_bucket_condition("depthBucket", std::string("medium")), "depth BETWEEN 2 AND 3");
  // A value of one bucket member does not count for another.
  EXPECT_EQ(find_bucket_condition("contentBucket", std::string("heavy")), std::nullopt);
}

}  // namespace
}  // namespace veldcrawl::commands::results
