/*
 * Answers page list queries for the internal linking view and turns the resulting rows into JSON.
 * A query is first resolved to a scan and an optional baseline, then its settings, stored
 * priorities and filters are loaded once into rules, and each page's figures pass through
 * select_page, which both derives values and filters. The survivors point into shared figures, are
 * sorted through small keyed records and become owned metrics at the very end, for one slice or
 * for every page. The SQL statement at the top expresses the same derivation, so a change to the
 * diagnostic or delta rules has to be made in both places.
 */
#include "commands/linking/page_metrics.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <unordered_map>

#include "base/search_text.hpp"
#include "base/unicode.hpp"
#include "commands/linking/linking_scans.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/page_figures.hpp"
#include "commands/linking/page_selection.hpp"
#include "commands/linking/page_stream.hpp"
#include "commands/results/url_filters.hpp"
#include "storage/link_graph.hpp"
#include "storage/page_reading.hpp"
#include "storage/redirected_rows.hpp"
#include "storage/row_stream.hpp"

namespace veldcrawl::commands::linking {

using storage::Value;

namespace {

// The CASE has no ELSE, so a link that fails the test yields NULL, which COUNT skips; DISTINCT
// then counts linking pages rather than links. A page that links twice from its main text and once
// from its article counts as 1. The text relies on the alias l for the links table.
constexpr std::string_view kContextual =
    "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('main','article') THEN l.source_url_id END)";
constexpr std::string_view kSitewide =
    "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement IN ('header','nav','footer') THEN l.source_url_id END)";

}  // namespace

// The parameters are bound by position, so moving a clause that holds a question mark changes the
// binding order. The links are left joined and grouped by page, which keeps a page without any
// inlinks as a row whose counts are 0.
std::string linking_page_statement() {
  // Both counts are spliced in several times, as columns, inside the deltas and inside the
  // diagnostic, because SQL does not let a select list refer to its own column aliases.
  const std::string c(kContextual);
  const std::string s(kSitewide);
  // The diagnostic CASE takes its first matching branch, in the same order as the chain in
  // select_page. A page absent from the baseline has its full inlink counts as deltas, since the
  // missing side is taken as 0, but a depth delta of 0, since its missing side is taken as the
  // page's own depth.
  return "SELECT u.id url_id,u.url,u.normalized_url,u.title,u.status_code,u.indexable,u.depth crawl_depth,"
         "u.url_depth,COALESCE(p.priority,'normal') priority,"
         "CASE WHEN u.normalized_url=(SELECT normalized_start_url FROM projects WHERE id=?) THEN 'key' "
         "WHEN u.found_in_sitemap=1 AND u.indexable=1 THEN 'important' ELSE 'normal' END auto_priority,"
         "CASE WHEN COALESCE(p.priority,'normal')!='normal' THEN p.priority "
         "WHEN u.normalized_url=(SELECT normalized_start_url FROM projects WHERE id=?) THEN 'key' "
         "WHEN u.found_in_sitemap=1 AND u.indexable=1 THEN 'important' ELSE 'normal' END effective_priority," +
         c + " contextual_inlinks," + s +
         " sitewide_inlinks,"
         "COUNT(DISTINCT CASE WHEN l.nofollow=0 AND l.placement NOT IN ('main','article','header','nav','footer') "
         "THEN l.source_url_id END) unknown_inlinks,"
         "COUNT(DISTINCT l.source_url_id) total_inlinks,"
         "COALESCE(n.follow_outlinks_count,0) outgoing_urls,COALESCE(n.pagerank,0) pagerank," +
         c + "-COALESCE(prev.contextual,0) contextual_delta," + s +
         "-COALESCE(prev.sitewide,0) sitewide_delta,"
         "u.depth-COALESCE(prev.depth,u.depth) depth_delta,"
         "COALESCE(n.pagerank,0)-COALESCE(prev.pagerank,0) pagerank_delta,su.path_key path_key,"
         "CASE WHEN COUNT(DISTINCT CASE WHEN l.nofollow=0 AND EXISTS(SELECT 1 FROM urls s WHERE s.scan_id=u.scan_id "
         "AND s.id=l.source_url_id) THEN l.source_url_id END)=0 THEN CASE WHEN EXISTS("
         "SELECT 1 FROM urls x WHERE x.scan_id=u.scan_id AND " VELDCRAWL_PAGE_UNREAD_OF("x") ") THEN "
         "'unknown_linkers' ELSE 'orphan' END "
         "WHEN " + c + "=0 AND " + s + ">0 THEN 'sitewide_only' "
         "WHEN " + c + "<? THEN 'weak' WHEN u.depth>? THEN 'deep' "
         "WHEN COALESCE(n.follow_outlinks_count,0)=0 AND " VELDCRAWL_PAGE_READ_OF("u") " AND NOT "
         VELDCRAWL_COPIED_LINKS_ROW_OF("u") " THEN 'dead_end' "
         "ELSE 'healthy' END diagnostic "
         "FROM urls u "
         "LEFT JOIN internal_linking_priorities p ON p.project_id=? AND p.normalized_url=u.normalized_url "
         "LEFT JOIN links l ON l.scan_id=u.scan_id AND l.link_type='internal' "
         "AND " VELDCRAWL_LINK_REACHES_OF("l", "u") " AND NOT " VELDCRAWL_COPIED_LINK_OF("l") " "
         "LEFT JOIN link_graph_nodes n ON n.scan_id=u.scan_id AND n.url_id=u.id "
         "LEFT JOIN url_structure_urls su ON su.scan_id=u.scan_id AND su.url_id=u.id "
         "LEFT JOIN (SELECT pu.normalized_url,pu.depth,pn.pagerank,"
         "COUNT(DISTINCT CASE WHEN pl.nofollow=0 AND pl.placement IN ('main','article') THEN pl.source_url_id END) "
         "contextual,"
         "COUNT(DISTINCT CASE WHEN pl.nofollow=0 AND pl.placement IN ('header','nav','footer') "
         "THEN pl.source_url_id END) sitewide "
         "FROM urls pu LEFT JOIN links pl ON pl.scan_id=pu.scan_id AND pl.link_type='internal' "
         "AND " VELDCRAWL_LINK_REACHES_OF("pl", "pu") " AND NOT " VELDCRAWL_COPIED_LINK_OF("pl") " "
         "LEFT JOIN link_graph_nodes pn ON pn.scan_id=pu.scan_id AND pn.url_id=pu.id "
         "WHERE pu.scan_id=? GROUP BY pu.id) prev ON prev.normalized_url=u.normalized_url "
         "WHERE u.scan_id=? AND (u.content_type IS NULL OR u.content_type='' OR u.content_type LIKE '%html%') "
         "GROUP BY u.id";
}

Result<void> ensure_link_graph_ready(storage::DatabasePool& pool, std::string_view scan_id) {
  return storage::ensure_link_graph(pool, scan_id);
}

std::string normalize_section_path_key(std::string_view key) {
  std::string out(base::trim_white_space(key));
  // This has to run before the test of the last character: it turns an empty text into "/", so
  // back() has a character to read and no second slash is added. For " blog " the steps give
  // "blog", "/blog" and "/blog/".
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

// Drops the first four characters without looking at them, so the caller checks for the "url:"
// prefix first. A shorter text gives an empty view. The result points into the argument's text and
// must not outlive it.
std::string_view strip_url_view_prefix(std::string_view smart_view) {
  return smart_view.size() >= 4 ? smart_view.substr(4) : std::string_view();
}

// A limit that is present but out of range is clamped rather than replaced by the default: 0 and
// -5 give 1, and 500 gives 200.
std::int64_t linking_page_limit(const std::optional<std::int64_t>& limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, kMaxLinkingPageLimit) : kDefaultLinkingPageLimit;
}

std::int64_t linking_page_offset(const std::optional<std::int64_t>& offset) {
  return offset && *offset > 0 ? *offset : 0;
}

Result<StoredPriorities> load_stored_priorities(storage::Executor& db, std::string_view project_id) {
  StoredPriorities priorities;
  const Value params[] = {Value(project_id)};
  auto read = storage::for_each_row(
      db, "SELECT normalized_url,priority FROM internal_linking_priorities WHERE project_id=?", params,
      [&](const storage::RowCursor& row) -> Result<void> {
        auto url = row.text_view(0);
        if (!url) return url.take_error();
        auto priority = row.text_view(1);
        if (!priority) return priority.take_error();
        // The key is copied into a string the map owns. emplace leaves an existing entry alone, so
        // if a URL came twice the first row read would win.
        priorities.emplace(std::string(*url), *priority == "key"         ? Priority::key
                                              : *priority == "important" ? Priority::important
                                                                         : Priority::normal);
        return base::ok();
      });
  if (!read) return read.take_error();
  return priorities;
}

namespace {

// These words are also what select_page compares with the query's priority filter and what
// load_stored_priorities recognises, so they have to change together.
constexpr std::string_view priority_text(Priority priority) {
  return priority == Priority::key ? "key" : priority == Priority::important ? "important" : "normal";
}

// The rank the "priority" sort uses.
constexpr int priority_rank(Priority priority) { return static_cast<int>(priority) + 1; }

constexpr std::string_view diagnostic_text(Diagnostic diagnostic) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new diagnostic that lacks a text here.
  switch (diagnostic) {
    case Diagnostic::orphan:
      return "orphan";
    case Diagnostic::unknown_linkers:
      return "unknown_linkers";
    case Diagnostic::sitewide_only:
      return "sitewide_only";
    case Diagnostic::weak:
      return "weak";
    case Diagnostic::deep:
      return "deep";
    case Diagnostic::dead_end:
      return "dead_end";
    case Diagnostic::healthy:
      break;
  }
  return "healthy";
}

// The rank of a diagnostic among the diagnostics ordered by their texts, which the
// "diagnostic" sort compares.
constexpr int diagnostic_order(Diagnostic diagnostic) {
  // Every enumerator has to be listed. One left out would not be counted for the others, and its
  // own rank would tie with that of the next text in order.
  constexpr Diagnostic kAll[] = {Diagnostic::orphan, Diagnostic::unknown_linkers, Diagnostic::sitewide_only,
                                 Diagnostic::weak,   Diagnostic::deep,            Diagnostic::dead_end,
                                 Diagnostic::healthy};
  int rank = 0;
  // The rank is the number of texts that sort before this one. For orphan these are dead_end, deep
  // and healthy, so its rank is 3; dead_end gets 0 and weak gets 6.
  for (const Diagnostic other : kAll) rank += diagnostic_text(other) < diagnostic_text(diagnostic) ? 1 : 0;
  return rank;
}

// The pages a query selects, in its order, with the figures they point into.
struct LinkingSelection {
  std::string scan_id{};
  std::optional<std::string> baseline_scan_id{};
  // Owns the rows that the page pointers in pages refer to, so those entries are valid only while
  // this pointer, or another share of it, is held.
  std::shared_ptr<const ScanLinkingFigures> figures{};
  // Null when there is no baseline, and the same object as figures when the baseline is the scan
  // itself.
  std::shared_ptr<const ScanLinkingFigures> baseline{};
  std::vector<DerivedPage> pages{};
};

// There are two ways to succeed without a URL: no project row, or a row whose column is null. In
// both cases no page receives the automatic key priority.
Result<std::optional<std::string>> load_start_url(storage::Executor& db, std::string_view project_id) {
  auto row = db.fetch_optional("SELECT normalized_start_url FROM projects WHERE id=?", {Value(project_id)});
  if (!row) return row.take_error();
  if (!*row) return std::optional<std::string>();
  return (*row)->opt_text("normalized_start_url");
}

// -1, 0 or 1 as `a` sorts before, with or after `b`.
template <typename T>
int compare_values(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The sort keys besides the URL; any other value sorts by URL. A page without a status code sorts
// before every status, as SQLite orders NULL.
constexpr std::string_view kSortKeys[] = {"status",        "depth",        "priority", "contextualInlinks",
                                          "sitewideInlinks", "totalInlinks", "outgoingUrls", "pagerank",
                                          "diagnostic",    "delta"};

// A view name that matches none of the tests lets every page through. The important view goes by
// the effective priority and therefore includes key pages, and the lost and gained views look at
// contextual inlinks only.
bool passes_smart_view(std::string_view view, const ScanLinkingFigures& figures, const DerivedPage& page) {
  if (view == "weak") return page.diagnostic == Diagnostic::weak;
  if (view == "deep") return page.diagnostic == Diagnostic::deep;
  if (view == "orphans") return page.diagnostic == Diagnostic::orphan;
  if (view == "dead_ends") return page.diagnostic == Diagnostic::dead_end;
  if (view == "sitewide_only") return page.diagnostic == Diagnostic::sitewide_only;
  if (view == "lost") return page.contextual_delta < 0;
  if (view == "gained") return page.contextual_delta > 0;
  if (view == "important") return page.effective_priority != Priority::normal;
  if (view.starts_with("url:")) return figures.view(page.page->url_id) == strip_url_view_prefix(view);
  return true;
}

}  // namespace

// Everything that needs the database or is the same for each page is prepared here once, so that
// select_page can run per page without any queries. The first failed read ends the load.
Result<SelectionRules> load_selection_rules(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query) {
  SelectionRules rules;
  auto settings = load_internal_linking_settings(pool, query.project_id);
  if (!settings) return settings.take_error();
  rules.settings = *settings;
  auto priorities = load_stored_priorities(pool, query.project_id);
  if (!priorities) return priorities.take_error();
  rules.priorities = std::move(priorities).value();
  auto start_url = load_start_url(pool, query.project_id);
  if (!start_url) return start_url.take_error();
  rules.start_url = std::move(start_url).value();
  if (query.search) rules.search = base::search_key(*query.search);
  // A node key of "/" sets no section at all. Kept as a section key it would still drop pages
  // without a path key, because select_page requires one as soon as a section is set.
  if (query.node_key && *query.node_key != "/") {
    rules.section_key = normalize_section_path_key(*query.node_key);
  }
  rules.priority = query.priority;
  rules.smart_view = query.smart_view;
  // An unknown sort name is not an error: the default "url" stays in place.
  if (query.sort_by && std::find(std::begin(kSortKeys), std::end(kSortKeys), *query.sort_by) != std::end(kSortKeys)) {
    rules.sort_key = *query.sort_by;
  }
  // Only the exact text "desc" sorts downwards; an absent or different direction means ascending.
  rules.descending = query.sort_direction && *query.sort_direction == "desc";
  return rules;
}

// The values are derived before the filters run, because the priority filter and the smart views
// test derived values. The result keeps the address of the page argument, so the caller has to
// keep that row in place for as long as it uses the result.
std::optional<DerivedPage> select_page(const SelectionRules& rules, const ScanLinkingFigures& scan,
                                       const LinkingPageFigures& page, const LinkingPageFigures* before) {
  if (!page.html) return std::nullopt;
  const std::string_view normalized = scan.view(page.normalized_url);
  DerivedPage derived;
  derived.page = &page;
  // Skips hashing the URL for every page when the project has no stored priorities. The lookup
  // takes the view directly, through the map's transparent hash.
  if (!rules.priorities.empty()) {
    if (const auto stored = rules.priorities.find(normalized); stored != rules.priorities.end()) {
      derived.priority = stored->second;
    }
  }
  // The start page is tested first, so it is key even when it is also an indexable sitemap page.
  derived.auto_priority = rules.start_url && normalized == *rules.start_url ? Priority::key
                          : page.sitemap_indexable                         ? Priority::important
                                                                           : Priority::normal;
  // A stored normal counts as no choice and gives way to the automatic priority: stored normal on
  // an indexable sitemap page results in important, while stored important on the start page stays
  // important.
  derived.effective_priority = derived.priority != Priority::normal ? derived.priority : derived.auto_priority;
  const InternalLinkingSettings& settings = rules.settings;
  // No followed source among the rows: for every page but a redirect's row, which the links to it
  // pass through, the same as no followed inlink of the page's graph node.
  const bool unlinked = page.row_follow_sources == 0;
  // The first match wins, so a page shows only its most pressing condition. With a minimum of 3
  // donors, a page with 0 contextual and 5 sitewide inlinks is sitewide_only, and one with 2
  // contextual inlinks is weak however deep it lies. A page with no followed links to it is called
  // an orphan only if unread pages could not be hiding a linker. Likewise, dead_end requires that
  // the page was read and that its links are not copied ones.
  derived.diagnostic = unlinked && linkers_unknown(scan.unread_pages)                  ? Diagnostic::unknown_linkers
                       : unlinked                                                      ? Diagnostic::orphan
                       : page.contextual_inlinks == 0 && page.sitewide_inlinks > 0      ? Diagnostic::sitewide_only
                       : page.contextual_inlinks < settings.min_contextual_donors       ? Diagnostic::weak
                       : page.crawl_depth > settings.max_recommended_depth              ? Diagnostic::deep
                       : page.follow_outlinks == 0 && page.read && !page.copied_links   ? Diagnostic::dead_end
                                                                                        : Diagnostic::healthy;
  // Without a baseline row the counts are compared with 0 but the depth with itself. A page with 4
  // contextual inlinks at depth 3 then gets a contextual delta of 4 and a depth delta of 0.
  derived.contextual_delta = page.contextual_inlinks - (before ? before->contextual_inlinks : 0);
  derived.sitewide_delta = page.sitewide_inlinks - (before ? before->sitewide_inlinks : 0);
  derived.depth_delta = page.crawl_depth - (before ? before->crawl_depth : page.crawl_depth);
  derived.pagerank_delta = page.pagerank - (before ? before->pagerank : 0.0);

  // A match in either the address or the title is enough, and a page without a title can match by
  // address only.
  if (rules.search && !base::address_holds_search(*rules.search, scan.view(page.url)) &&
      !(page.has_title && base::text_holds_search(*rules.search, scan.view(page.title)))) {
    return std::nullopt;
  }
  if (rules.section_key && !(page.has_path_key && scan.view(page.path_key).starts_with(*rules.section_key))) {
    return std::nullopt;
  }
  // The filter tests the effective priority, whereas the "priority" sort uses the stored one, so a
  // filtered list can hold pages whose stored priority is normal.
  if (rules.priority && priority_text(derived.effective_priority) != *rules.priority) return std::nullopt;
  if (rules.smart_view && !passes_smart_view(*rules.smart_view, scan, derived)) return std::nullopt;
  return derived;
}

// Each key fills one part of the value and leaves the others equal, so the member-by-member
// comparison is decided by that part alone. An unknown key gives equal values for all pages, which
// leaves the order to the caller's tie-break.
SortValue sort_value(std::string_view key, const DerivedPage& derived) {
  const LinkingPageFigures& page = *derived.page;
  // The flag is compared before the number, so every page without a status (false) comes before
  // any page with one (true), whatever the number holds.
  if (key == "status") return {page.has_status_code, page.status_code, 0.0};
  if (key == "depth") return {false, page.crawl_depth, 0.0};
  if (key == "priority") return {false, priority_rank(derived.priority), 0.0};
  if (key == "contextualInlinks") return {false, page.contextual_inlinks, 0.0};
  if (key == "sitewideInlinks") return {false, page.sitewide_inlinks, 0.0};
  if (key == "totalInlinks") return {false, page.total_inlinks, 0.0};
  if (key == "outgoingUrls") return {false, page.follow_outlinks, 0.0};
  if (key == "pagerank") return {false, 0, page.pagerank};
  if (key == "diagnostic") return {false, diagnostic_order(derived.diagnostic), 0.0};
  if (key == "delta") return {false, derived.contextual_delta, 0.0};
  return {};
}

int compare_sort_values(const SortValue& a, const SortValue& b) {
  if (const int by = compare_values(a.flag, b.flag); by != 0) return by;
  if (const int by = compare_values(a.number, b.number); by != 0) return by;
  return compare_values(a.real, b.real);
}

// Copies the texts out of the scan's figures, so the metrics stay valid after the figures are
// released. The effective priority is not carried over, only the stored and the automatic one.
LinkingPageMetrics derived_page_metrics(const ScanLinkingFigures& scan, const DerivedPage& derived) {
  const LinkingPageFigures& page = *derived.page;
  LinkingPageMetrics metrics;
  metrics.url_id = scan.view(page.url_id);
  metrics.url = scan.view(page.url);
  metrics.normalized_url = scan.view(page.normalized_url);
  if (page.has_title) metrics.title = std::string(scan.view(page.title));
  if (page.has_status_code) metrics.status_code = page.status_code;
  metrics.indexable = page.indexable;
  metrics.crawl_depth = page.crawl_depth;
  metrics.url_depth = page.url_depth;
  metrics.priority = priority_text(derived.priority);
  metrics.auto_priority = priority_text(derived.auto_priority);
  metrics.contextual_inlinks = page.contextual_inlinks;
  metrics.sitewide_inlinks = page.sitewide_inlinks;
  metrics.unknown_inlinks = page.unknown_inlinks;
  metrics.total_inlinks = page.total_inlinks;
  metrics.outgoing_urls = page.follow_outlinks;
  metrics.pagerank = page.pagerank;
  metrics.diagnostic = diagnostic_text(derived.diagnostic);
  metrics.contextual_delta = derived.contextual_delta;
  metrics.sitewide_delta = derived.sitewide_delta;
  metrics.depth_delta = derived.depth_delta;
  metrics.pagerank_delta = derived.pagerank_delta;
  return metrics;
}

namespace {

// Runs the whole query except paging: it resolves the scans, loads the rules, reads the figures,
// then filters and sorts. Its callers take a slice of the pages or all of them.
Result<LinkingSelection> select_linking_pages(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query) {
  auto pair = resolve_linking_scan_pair(pool, query.project_id, query.scan_id, query.baseline_scan_id);
  if (!pair) return pair.take_error();
  if (!*pair) return fail("No completed scan");
  LinkingSelection selection;
  selection.scan_id = (*pair)->current_scan_id;
  // A baseline named in the query takes precedence over the one in the resolved pair.
  selection.baseline_scan_id = query.baseline_scan_id ? query.baseline_scan_id : (*pair)->baseline_scan_id;
  // The graph has to be ready before the figures are read, because the PageRank and the followed
  // outlinks come from it.
  if (auto ready = ensure_link_graph_ready(pool, selection.scan_id); !ready) return ready.take_error();
  // Loaded before the second thread starts, so a failure here returns without any figures having
  // been read.
  auto rules = load_selection_rules(pool, query);
  if (!rules) return rules.take_error();
  // The baseline's figures are read on a connection of their own while the scan's are read, so that
  // a first call with a baseline waits for the longer of the two reads rather than for both.
  using SharedFigures = std::shared_ptr<const ScanLinkingFigures>;
  std::future<Result<SharedFigures>> baseline;
  // A scan compared with itself needs no second read: it reuses its own figures, and all its
  // deltas come out as 0.
  const bool own_baseline = selection.baseline_scan_id && *selection.baseline_scan_id != selection.scan_id;
  if (own_baseline) {
    // The id is copied into the task while the pool is held by reference. That is sound because a
    // future from std::async waits for its task when destroyed, so the task cannot outlast this
    // call.
    baseline = std::async(std::launch::async, [&pool, id = *selection.baseline_scan_id] {
      return scan_linking_figures(pool, id);
    });
  }
  auto figures = scan_linking_figures(pool, selection.scan_id);
  // The URL order the list sorts by, while the baseline may still be read.
  if (figures) (void)(*figures)->url_ranks();
  // The result is collected before either error is returned, so the baseline read has ended on
  // every path below. get() may only be called on a future that has a task, hence the test.
  auto baseline_figures = own_baseline ? baseline.get() : Result<SharedFigures>(SharedFigures());
  if (!figures) return figures.take_error();
  if (!baseline_figures) return baseline_figures.take_error();
  selection.figures = std::move(figures).value();
  selection.baseline = own_baseline                ? std::move(baseline_figures).value()
                       : selection.baseline_scan_id ? selection.figures
                                                    : SharedFigures();
  const ScanLinkingFigures& scan = *selection.figures;
  selection.pages.reserve(scan.pages.size());
  for (const LinkingPageFigures& page : scan.pages) {
    // select_page rejects these rows too; testing here first saves the baseline lookup for them.
    if (!page.html) continue;
    const LinkingPageFigures* before =
        selection.baseline ? selection.baseline->find(scan.view(page.normalized_url)) : nullptr;
    if (auto derived = select_page(*rules, scan, page, before)) selection.pages.push_back(*derived);
  }

  // The order of the column named, then the URL ascending (a scan has one row of a URL, as of its
  // normalized form). Each page's sort value is taken once, and URLs are compared by their places
  // in the scan's URL order.
  const std::string_view sort_key = rules->sort_key;
  const bool descending = rules->descending;
  const bool by_url = std::find(std::begin(kSortKeys), std::end(kSortKeys), sort_key) == std::end(kSortKeys);
  const std::span<const std::uint32_t> url_ranks = scan.url_ranks();
  // The sort moves these small records instead of the larger DerivedPage entries. row is the
  // page's place among the scan's pages and at is its place in the selection before sorting.
  struct Keyed {
    SortValue value;
    std::uint32_t url_rank;
    std::uint32_t row;
    std::uint32_t at;
  };
  std::vector<Keyed> keyed(selection.pages.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const DerivedPage& page = selection.pages[k];
    // Subtracting the start of the scan's page array from the page's address gives its index,
    // which is also the index into url_ranks. This works only because the pages are pointers into
    // that same array.
    const auto row = static_cast<std::uint32_t>(page.page - scan.pages.data());
    keyed[k] = {by_url ? SortValue{} : sort_value(sort_key, page), url_ranks[row], row, static_cast<std::uint32_t>(k)};
  }
  // Descending reverses the chosen column but not the tie-break. Depths 3, 3 and 5 with URL ranks
  // 7, 2 and 9 come out descending as 5, then 3 with rank 2, then 3 with rank 7. The row as last
  // resort leaves no two records equal, so the result is repeatable although std::sort is not
  // stable.
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const int by = by_url ? compare_values(a.url_rank, b.url_rank) : compare_sort_values(a.value, b.value);
    if (by != 0) return descending ? by > 0 : by < 0;
    return a.url_rank != b.url_rank ? a.url_rank < b.url_rank : a.row < b.row;
  });
  // order[k] holds the old position of the page that belongs at place k, which is the form handed
  // to permute_in_place.
  std::vector<std::uint32_t> order(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].at;
  keyed = {};
  permute_in_place(selection.pages, order);
  return selection;
}

LinkingPageMetrics page_metrics(const LinkingSelection& selection, const DerivedPage& derived) {
  return derived_page_metrics(*selection.figures, derived);
}

}  // namespace

// The full selection is made for each call because the total counts all pages that pass the
// filters, but only the requested slice is turned into metrics with copied texts.
Result<LinkingPageListResult> query_linking_pages(storage::DatabasePool& pool,
                                                  const codecs::LinkingPageListQuery& query) {
  auto selection = select_linking_pages(pool, query);
  if (!selection) return selection.take_error();
  LinkingPageListResult result;
  result.scan_id = selection->scan_id;
  result.baseline_scan_id = selection->baseline_scan_id;
  result.limit = linking_page_limit(query.limit);
  result.offset = linking_page_offset(query.offset);
  const auto total = static_cast<std::int64_t>(selection->pages.size());
  result.total = total;
  // Both ends are held to the total. With 120 pages, offset 100 and limit 50 the slice is 100 to
  // 120, or 20 items; offset 500 gives 120 to 120, an empty list that still reports the requested
  // offset.
  const std::int64_t first = std::min(result.offset, total);
  const std::int64_t last = std::min(total, first + result.limit);
  result.items.reserve(static_cast<std::size_t>(last - first));
  for (std::int64_t k = first; k < last; ++k) {
    result.items.push_back(page_metrics(*selection, selection->pages[static_cast<std::size_t>(k)]));
  }
  return result;
}

Result<void> for_each_linking_page(storage::DatabasePool& pool, const codecs::LinkingPageListQuery& query,
                                   const std::function<Result<void>(LinkingPageMetrics&&)>& each) {
  // Unless a list call has kept the scan's figures, the pages are read from the database a row at
  // a time (page_stream), so that the pass holds a row instead of every page's figures.
  auto streamed = stream_linking_pages(pool, query, each);
  if (!streamed) return streamed.take_error();
  // A true answer means the stream has already handed over the pages, so returning here keeps them
  // from being delivered twice. A false one falls through to the in-memory selection.
  if (*streamed) return base::ok();
  auto selection = select_linking_pages(pool, query);
  if (!selection) return selection.take_error();
  for (const DerivedPage& page : selection->pages) {
    // The first error from the callback ends the pass and is returned, so the callback may have
    // seen only part of the pages.
    if (auto done = each(page_metrics(*selection, page)); !done) return done;
  }
  return base::ok();
}

// Columns are looked up by name, so these names have to match the column aliases in
// linking_page_statement. That statement's effective_priority and path_key are not read.
Result<LinkingPageMetrics> read_linking_page_row(const storage::Row& row) {
  LinkingPageMetrics page;
  const auto text = [&](std::string_view column, std::string& out) -> Result<void> {
    auto value = row.text(column);
    if (!value) return value.take_error();
    out = std::move(*value);
    return base::ok();
  };
  const auto number = [&](std::string_view column, std::int64_t& out) -> Result<void> {
    auto value = row.i64(column);
    if (!value) return value.take_error();
    out = *value;
    return base::ok();
  };
  const auto real = [&](std::string_view column, double& out) -> Result<void> {
    auto value = row.f64(column);
    if (!value) return value.take_error();
    out = *value;
    return base::ok();
  };
  // The braced list runs all the reads, from left to right, before the loop looks at any result. A
  // failure therefore does not stop the later reads, but the earliest one in the list is returned
  // and the partly filled page is dropped.
  for (auto step : {text("url_id", page.url_id), text("url", page.url), text("normalized_url", page.normalized_url),
                    number("crawl_depth", page.crawl_depth), number("url_depth", page.url_depth),
                    text("priority", page.priority), text("auto_priority", page.auto_priority),
                    number("contextual_inlinks", page.contextual_inlinks),
                    number("sitewide_inlinks", page.sitewide_inlinks),
                    number("unknown_inlinks", page.unknown_inlinks), number("total_inlinks", page.total_inlinks),
                    number("outgoing_urls", page.outgoing_urls), real("pagerank", page.pagerank),
                    text("diagnostic", page.diagnostic), number("contextual_delta", page.contextual_delta),
                    number("sitewide_delta", page.sitewide_delta), number("depth_delta", page.depth_delta),
                    real("pagerank_delta", page.pagerank_delta)}) {
    if (!step) return step.take_error();
  }
  // Title and status are read as optional values, since a page may lack either; the columns in the
  // list above are treated as required.
  auto title = row.opt_text("title");
  if (!title) return title.take_error();
  page.title = std::move(*title);
  auto status = row.opt_i64("status_code");
  if (!status) return status.take_error();
  page.status_code = *status;
  auto indexable = row.i64("indexable");
  if (!indexable) return indexable.take_error();
  page.indexable = *indexable != 0;
  return page;
}

// The keys are the names that readers of the JSON depend on, and they differ from the SQL aliases:
// crawl_depth is written as crawlDepth. A new field has to be written before close().
void serialize_linking_page(const LinkingPageMetrics& page, std::string& out) {
  using namespace codecs;
  JsonObject object(out);
  write_json_str_field(object, "urlId", page.url_id);
  write_json_str_field(object, "url", page.url);
  write_json_str_field(object, "normalizedUrl", page.normalized_url);
  write_json_opt_string_field(object, "title", page.title);
  write_json_opt_i64_field(object, "statusCode", page.status_code);
  write_json_bool_field(object, "indexable", page.indexable);
  write_json_i64_field(object, "crawlDepth", page.crawl_depth);
  write_json_i64_field(object, "urlDepth", page.url_depth);
  write_json_str_field(object, "priority", page.priority);
  write_json_str_field(object, "autoPriority", page.auto_priority);
  write_json_i64_field(object, "contextualInlinks", page.contextual_inlinks);
  write_json_i64_field(object, "sitewideInlinks", page.sitewide_inlinks);
  write_json_i64_field(object, "unknownInlinks", page.unknown_inlinks);
  write_json_i64_field(object, "totalInlinks", page.total_inlinks);
  write_json_i64_field(object, "outgoingUrls", page.outgoing_urls);
  write_json_opt_f64_field(object, "pagerank", page.pagerank);
  write_json_str_field(object, "diagnostic", page.diagnostic);
  write_json_i64_field(object, "contextualDelta", page.contextual_delta);
  write_json_i64_field(object, "sitewideDelta", page.sitewide_delta);
  write_json_i64_field(object, "depthDelta", page.depth_delta);
  write_json_opt_f64_field(object, "pagerankDelta", page.pagerank_delta);
  object.close();
}

}  // namespace veldcrawl::commands::linking
