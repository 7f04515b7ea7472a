/*
 * Copies freshly crawled pages from a temporary scan over their counterparts in the scan they were
 * selected from, then brings that scan's derived data up to date. merge_selected_recrawl_scan
 * pairs the task's URLs with temporary rows by normalized URL, and replace_page swaps each pair's
 * data inside one shared transaction, driven by the constant column lists. Link counts follow in a
 * second transaction; analysis, site structure and link graph come after it, since they work
 * through the pool and need the committed rows. Task, scan and project rows are updated last, so
 * an error returned earlier leaves the task short of completed.
 */
#include "crawler/recrawl_merge.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "base/crawl_log.hpp"
#include "base/time.hpp"
#include "crawler/analysis_steps.hpp"
#include "crawler/events.hpp"
#include "crawler/scan_control.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::crawler {
namespace {

// These names go straight into SQL text, so each must be a real column of urls. The declared size
// has to follow an edit: one name too many does not compile, while one too few leaves an empty
// view at the end, and joined would then give a list ending in a bare comma. A column missing here
// keeps its old value in the refreshed row.
constexpr std::array<std::string_view, 119> kUrlColumns = {"url",
                                                           "normalized_url",
                                                           "status_code",
                                                           "content_type",
                                                           "x_robots_tag",
                                                           "last_modified",
                                                           "content_length",
                                                           "content_encoding",
                                                           "server",
                                                           "cache_control",
                                                           "strict_transport_security",
                                                           "content_security_policy",
                                                           "x_content_type_options",
                                                           "referrer_policy",
                                                           "title",
                                                           "title_count",
                                                           "title_length",
                                                           "meta_description",
                                                           "meta_description_count",
                                                           "meta_description_length",
                                                           "h1",
                                                           "h1_second",
                                                           "h1_count",
                                                           "h1_length",
                                                           "h2_first",
                                                           "h2_second",
                                                           "h2_third",
                                                           "h2_first_length",
                                                           "h2_second_length",
                                                           "h2_third_length",
                                                           "canonical",
                                                           "meta_robots",
                                                           "title_key",
                                                           "meta_description_key",
                                                           "h1_key",
                                                           "indexable",
                                                           "depth",
                                                           "url_depth",
                                                           "inlinks_count",
                                                           "outlinks_count",
                                                           "internal_outlinks_count",
                                                           "external_outlinks_count",
                                                           "word_count",
                                                           "text_length",
                                                           "html_length",
                                                           "text_to_code_ratio",
                                                           "content_hash",
                                                           "text_hash",
                                                           "h2_count",
                                                           "h3_count",
                                                           "h4_count",
                                                           "h5_count",
                                                           "h6_count",
                                                           "og_title",
                                                           "og_description",
                                                           "og_image",
                                                           "og_type",
                                                           "og_url",
                                                           "og_site_name",
                                                           "twitter_title",
                                                           "twitter_description",
                                                           "twitter_image",
                                                           "twitter_card",
                                                           "jsonld_count",
                                                           "jsonld_types",
                                                           "jsonld_parse_errors",
                                                           "jsonld_empty_blocks",
                                                           "microdata_count",
                                                           "microdata_types",
                                                           "rdfa_count",
                                                           "rdfa_types",
                                                           "html_lang",
                                                           "viewport_content",
                                                           "viewport_valid",
                                                           "form_missing_label_count",
                                                           "empty_button_count",
                                                           "empty_link_count",
                                                           "resource_total_size",
                                                           "css_resource_count",
                                                           "css_total_size",
                                                           "js_resource_count",
                                                           "js_total_size",
                                                           "image_resource_count",
                                                           "image_total_size",
                                                           "amp_url",
                                                           "redirect_final_url",
                                                           "redirect_chain_length",
                                                           "redirect_loop",
                                                           "found_in_sitemap",
                                                           "sitemap_source",
                                                           "robots_noindex",
                                                           "robots_nofollow",
                                                           "canonical_is_self",
                                                           "canonical_is_missing",
                                                           "canonical_is_different",
                                                           "indexability_status",
                                                           "response_time_ms",
                                                           "error",
                                                           "render_required",
                                                           "render_reason",
                                                           "render_status",
                                                           "render_error",
                                                           "render_time_ms",
                                                           "rendered_at",
                                                           "rendered_title",
                                                           "rendered_meta_description",
                                                           "rendered_h1",
                                                           "rendered_canonical",
                                                           "rendered_word_count",
                                                           "rendered_link_count",
                                                           "rendered_dom_changed",
                                                           "js_error_count",
                                                           "js_error_summary",
                                                           "created_at",
                                                           "updated_at",
                                                           "dropped_links_count",
                                                           "dropped_internal_links_count",
                                                           "dropped_external_links_count",
                                                           "parse_skip_reason"};

// id, scan_id and source_url_id are left out of this and the other child lists because
// copy_child_rows_for_url sets them itself; naming one here would put that column into the INSERT
// twice. A column of the table that is not listed is not carried over, and the copied row gets its
// default.
constexpr std::array<std::string_view, 11> kLinkColumns = {"target_url",         "normalized_target_url",
                                                           "link_type",          "anchor_text",
                                                           "has_child_elements", "rel",
                                                           "nofollow",           "placement",
                                                           "dom_order",          "source_line",
                                                           "created_at"};
constexpr std::array<std::string_view, 5> kImageColumns = {"src", "alt", "alt_present", "dom_order",
                                                           "created_at"};
constexpr std::array<std::string_view, 5> kHreflangColumns = {"hreflang", "href", "normalized_href",
                                                              "dom_order", "created_at"};
constexpr std::array<std::string_view, 8> kDomItemColumns = {"item_type",       "label",      "primary_value",
                                                             "secondary_value", "meta_value", "dom_order",
                                                             "source_line",     "created_at"};
constexpr std::array<std::string_view, 10> kRedirectColumns = {
    "source_url",          "hop_index", "hop_url",  "status_code", "location",
    "normalized_location", "final_url", "is_final", "is_loop",     "created_at"};
constexpr std::array<std::string_view, 10> kResourceColumns = {"resource_url",  "normalized_resource_url",
                                                               "resource_type", "status_code",
                                                               "content_type",  "content_length",
                                                               "error",         "dom_order",
                                                               "source_line",   "created_at"};

// A table listed in kChildTables must have id, scan_id and source_url_id columns, because the
// delete in replace_page and the copy rely on them. An entry there is enough to have a table both
// cleared and copied for each merged page.
struct ChildTable {
  std::string_view name;
  std::span<const std::string_view> columns;
};

// The page's child tables in the order they are replaced.
constexpr std::array<ChildTable, 6> kChildTables = {{
    {"links", kLinkColumns},
    {"images", kImageColumns},
    {"hreflang_links", kHreflangColumns},
    {"url_dom_items", kDomItemColumns},
    {"redirect_chains", kRedirectColumns},
    {"resources", kResourceColumns},
}};

// What the source scan's crawl learnt of a page by reaching it, which a selected recrawl (a list
// of URLs at depth 0, without sitemaps) cannot know: the refreshed row keeps these.
constexpr std::array<std::string_view, 4> kDiscoveryColumns = {"depth", "url_depth", "found_in_sitemap",
                                                               "sitemap_source"};

// The page columns a refreshed row takes from the temporary scan.
std::vector<std::string_view> refreshed_url_columns() {
  std::vector<std::string_view> columns;
  // The order of kUrlColumns is kept and four names drop out, so 119 columns become 115.
  // created_at and updated_at are among those that remain, so the row's times come from the
  // temporary scan too.
  for (const std::string_view column : kUrlColumns) {
    if (std::find(kDiscoveryColumns.begin(), kDiscoveryColumns.end(), column) == kDiscoveryColumns.end())
      columns.push_back(column);
  }
  return columns;
}

std::string joined(std::span<const std::string_view> columns) {
  std::string out;
  for (const std::string_view column : columns) {
    if (!out.empty()) out += ", ";
    out += column;
  }
  return out;
}

// Pairs a page's row in the source scan with its row in the temporary scan. Both ids are needed
// because the two rows sit in the same urls table: source_url_id is the row that stays and is
// written to, temp_url_id the one that is read.
struct MatchedPage {
  std::string source_url_id;
  std::string normalized_url;
  std::string temp_url_id;
};

std::string merge_ids(const CrawlRunContext& context) {
  return "project_id=" + context.project_id + " source_scan_id=" + context.source_scan_id.value_or("") +
         " temp_scan_id=" + context.scan_id + " task_id=" + context.selected_recrawl_task_id.value_or("");
}

// Both optional ids of the context must be set, since they are dereferenced without a check;
// merge_selected_recrawl_scan tests them first. The steps depend on their order: old child rows go
// before the new ones arrive, and inventory entries lose their link to the page before the insert
// decides which of them name it. Nothing is committed here, and the first failing statement ends
// the function, so the caller can abandon the whole batch.
Result<void> replace_page(storage::Transaction& transaction, const CrawlRunContext& context,
                          const std::string& id_prefix, const MatchedPage& page) {
  const std::string& source_scan_id = *context.source_scan_id;
  for (const ChildTable& table : kChildTables) {
    // The copies made further down carry the same scan_id and source_url_id as the rows deleted
    // here, so running this after the copy would remove the new rows as well.
    auto deleted = transaction.execute(
        "DELETE FROM " + std::string(table.name) + " WHERE scan_id = ? AND source_url_id = ?",
        {source_scan_id, page.source_url_id});
    if (!deleted) return deleted.take_error();
  }
  // The row is rewritten in place, not deleted and inserted again: the page's issues stay attached
  // to it, so that the analysis afterwards keeps those that persist with their ids and triage.
  static const std::string page_statement = [] {
    const std::vector<std::string_view> refreshed = refreshed_url_columns();
    const std::string list = joined(refreshed);
    // The same list stands on both sides, so the row assignment pairs each column with itself.
    // Neither id nor scan_id is in it, which is how the row keeps its identity and its place in
    // the source scan.
    return "UPDATE urls SET (" + list + ") = (SELECT " + list +
           " FROM urls WHERE id = ?) WHERE scan_id = ? AND id = ?";
  }();
  // Values are bound in the order of the placeholders: the temporary row to read comes first, then
  // the scan and id of the row to write. With the two ids swapped, the WHERE clause would look for
  // a temporary id in the source scan and match nothing.
  auto updated = transaction.execute(page_statement, {page.temp_url_id, source_scan_id, page.source_url_id});
  if (!updated) return updated.take_error();
  // Inventory entries first seen on the old page name it no longer; those the refreshed page
  // uses name it again below.
  auto unseen = transaction.execute(
      "UPDATE resource_inventory SET first_seen_source_url_id = NULL WHERE scan_id = ? AND "
      "first_seen_source_url_id = ?",
      {source_scan_id, page.source_url_id});
  if (!unseen) return unseen.take_error();
  for (const ChildTable& table : kChildTables) {
    if (auto copied =
            copy_child_rows_for_url(transaction, table.name, table.columns, id_prefix, source_scan_id,
                                    page.source_url_id, context.scan_id, page.temp_url_id);
        !copied) {
      return copied;
    }
  }
  // Brings over the inventory entries whose normalized URL occurs among this page's resources in
  // the temporary scan; resources with a NULL normalized URL are ignored. An entry the source scan
  // already has for that URL keeps its id and created_at and takes its other figures from the new
  // crawl. The CASE turns the page's temporary id into its source id. COALESCE then fills in only
  // a NULL, such as the one set above, so an entry first seen on another page stays with that
  // page.
  auto inventory = transaction.execute(
      "INSERT INTO resource_inventory ( id, scan_id, resource_url, normalized_resource_url, resource_type, "
      "scope, "
      "status_code, content_type, content_length, error, discovery_source, first_seen_source_url_id, "
      "created_at, "
      "updated_at ) SELECT ? || ':' || ri.id, ?, ri.resource_url, ri.normalized_resource_url, "
      "ri.resource_type, "
      "ri.scope, ri.status_code, ri.content_type, ri.content_length, ri.error, ri.discovery_source, CASE "
      "WHEN "
      "ri.first_seen_source_url_id = ? THEN ? ELSE ri.first_seen_source_url_id END, ri.created_at, "
      "ri.updated_at "
      "FROM resource_inventory ri WHERE ri.scan_id = ? AND ri.normalized_resource_url IN ( SELECT DISTINCT "
      "normalized_resource_url FROM resources WHERE scan_id = ? AND source_url_id = ? AND "
      "normalized_resource_url "
      "IS NOT NULL ) ON CONFLICT(scan_id, normalized_resource_url) DO UPDATE SET resource_url = "
      "excluded.resource_url, resource_type = excluded.resource_type, scope = excluded.scope, status_code = "
      "excluded.status_code, content_type = excluded.content_type, content_length = excluded.content_length, "
      "error "
      "= excluded.error, discovery_source = excluded.discovery_source, first_seen_source_url_id = "
      "COALESCE(resource_inventory.first_seen_source_url_id, excluded.first_seen_source_url_id), updated_at "
      "= "
      "excluded.updated_at",
      {id_prefix, source_scan_id, page.temp_url_id, page.source_url_id, context.scan_id, context.scan_id,
       page.temp_url_id});
  if (!inventory) return inventory.take_error();
  // Runs in the same transaction as the rewrite, so the entry becomes completed only if the new
  // page is committed with it. An error text from before is cleared.
  auto completed = transaction.execute(
      "UPDATE selected_url_recrawl_task_urls SET status = 'completed', error = NULL, updated_at = ? WHERE "
      "task_id = "
      "? AND normalized_url = ?",
      {base::now_rfc3339(), *context.selected_recrawl_task_id, page.normalized_url});
  if (!completed) return completed.take_error();
  return base::ok();
}

}  // namespace

std::span<const std::string_view> merged_url_columns() {
  return kUrlColumns;
}

// Reads and writes the same table: the temporary rows stay where they are and the copies are added
// beside them. The prefix gives each copy an id of its own, for example "s1:t1" and row "i7" give
// "s1:t1:i7". If no row matches, nothing is inserted and the call still succeeds. Old rows of the
// page must be removed beforehand, as replace_page does.
Result<void> copy_child_rows_for_url(storage::Executor& transaction, std::string_view table,
                                     std::span<const std::string_view> columns, std::string_view id_prefix,
                                     std::string_view source_scan_id, std::string_view source_url_id,
                                     std::string_view temp_scan_id, std::string_view temp_url_id) {
  const std::string list = joined(columns);
  const std::string sql = "INSERT INTO " + std::string(table) + " (id, scan_id, source_url_id, " + list +
                          ") SELECT ? || ':' || id, ?, ?, " + list + " FROM " + std::string(table) +
                          " WHERE scan_id = ? AND source_url_id = ?";
  auto inserted =
      transaction.execute(sql, {id_prefix, source_scan_id, source_url_id, temp_scan_id, temp_url_id});
  if (!inserted) return inserted.take_error();
  return base::ok();
}

// On entry context.scan_id is the temporary scan and context.source_scan_id the scan to refresh.
// An error before the first commit leaves the source scan's pages as they were. After it the pages
// are replaced, and an error means that the recomputation or the closing updates did not finish.
Result<void> merge_selected_recrawl_scan(const CrawlApp& app, storage::DatabasePool& pool,
                                         const CrawlRunContext& context) {
  if (!context.selected_recrawl_task_id) return fail("Selected URL recrawl task is missing.");
  if (!context.source_scan_id) return fail("Selected URL recrawl source scan is missing.");
  const std::string& task_id = *context.selected_recrawl_task_id;
  const std::string& source_scan_id = *context.source_scan_id;
  base::crawl_log("selected recrawl merge started " + merge_ids(context));

  // The inner join keeps just the task URLs for which the temporary scan has a page with the same
  // normalized URL. With five task URLs and four such pages, four pairs go on and the fifth is
  // left to the status update near the end.
  auto rows = pool.fetch_all(
      "SELECT tu.source_url_id, tu.normalized_url, temp.id AS temp_url_id FROM "
      "selected_url_recrawl_task_urls tu "
      "INNER JOIN urls temp ON temp.scan_id = ? AND temp.normalized_url = tu.normalized_url WHERE tu.task_id "
      "= ? "
      "ORDER BY tu.created_at ASC",
      {context.scan_id, task_id});
  if (!rows) return rows.take_error();
  std::vector<MatchedPage> pages;
  for (const storage::Row& row : *rows) {
    auto source_url_id = row.text("source_url_id");
    if (!source_url_id) return source_url_id.take_error();
    auto normalized_url = row.text("normalized_url");
    if (!normalized_url) return normalized_url.take_error();
    auto temp_url_id = row.text("temp_url_id");
    if (!temp_url_id) return temp_url_id.take_error();
    pages.push_back({std::move(*source_url_id), std::move(*normalized_url), std::move(*temp_url_id)});
  }
  // Without a single pair there is nothing to merge; stopping here keeps the task from being
  // marked completed and the source scan from being analysed again for nothing.
  if (pages.empty()) return fail("Selected URL recrawl finished without refreshed URL rows.");

  // With source scan "s1" and task "t1" the prefix is "s1:t1". It is the same for all pages; the
  // temporary row's own id, appended in SQL, tells the copies apart.
  const std::string id_prefix = source_scan_id + ":" + task_id;
  {
    // One transaction covers all pages: if the third of five fails, the function returns before
    // the commit and the first two are not kept either. The enclosing block ends this object's
    // lifetime before the next transaction begins.
    auto transaction = pool.begin();
    if (!transaction) return transaction.take_error();
    for (const MatchedPage& page : pages) {
      if (auto replaced = replace_page(*transaction, context, id_prefix, page); !replaced) return replaced;
    }
    // The rows keep their ids and numbers: what the result views keep of the source scan follows
    // the rewrite by its count.
    if (auto counted = storage::count_scan_page_rewrite(*transaction, source_scan_id); !counted) return counted;
    if (auto committed = transaction->commit(); !committed) return committed;
  }

  {
    // The recount needs the link rows of all refreshed pages in place, so it follows the first
    // commit. The rewrite is counted again because the recount comes after the first count was
    // taken. An error here leaves the replaced pages committed.
    auto transaction = pool.begin();
    if (!transaction) return transaction.take_error();
    if (auto counted = storage::recompute_scan_link_counts(*transaction, source_scan_id); !counted)
      return counted;
    if (auto counted = storage::count_scan_page_rewrite(*transaction, source_scan_id); !counted) return counted;
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  // The steps below work on the source scan, while the context names the temporary one. Only a
  // copy is changed, so merge_ids in the closing log line still reports both scans.
  CrawlRunContext source = context;
  source.scan_id = source_scan_id;
  // Analysis and site structure are required: an error in either returns before the task is marked
  // completed. The link graph and the kept figures are treated as extras below, whose failure is
  // written to stderr while the merge goes on.
  if (auto analysed = analyze_scan_step(app, pool, source); !analysed) return analysed;
  if (auto structure = rebuild_site_structure_step(pool, source_scan_id); !structure) return structure;
  if (auto graph = rebuild_link_graph_step(pool, source_scan_id); !graph) {
    std::cerr << "link graph rebuild failed after selected recrawl for " << source_scan_id << ": "
              << graph.error() << std::endl;
  }
  if (auto kept = keep_scan_figures_step(app, pool, source_scan_id); !kept) {
    std::cerr << "keeping the result figures failed after selected recrawl for " << source_scan_id << ": "
              << kept.error() << std::endl;
  }

  const std::string finished = base::now_rfc3339();
  // A selected page the recrawl has no row for (it was taken out on the way) does not stay
  // "running" once its task has ended.
  auto left = pool.execute(
      "UPDATE selected_url_recrawl_task_urls SET status = 'failed', error = ?, updated_at = ? "
      "WHERE task_id = ? AND status IN ('queued', 'running')",
      {kSelectedUrlNotRefreshed, finished, task_id});
  if (!left) return left.take_error();
  // The task ends as completed even when some of its URLs were just set to failed; the outcome of
  // a single page is found in its own entry. This follows the update of the leftovers so that a
  // completed task has no entry still queued or running.
  auto task = pool.execute(
      "UPDATE selected_url_recrawl_tasks SET status = 'completed', error = NULL, finished_at = ?, updated_at "
      "= ? "
      "WHERE id = ?",
      {finished, finished, task_id});
  if (!task) return task.take_error();
  const std::string stamp = base::now_rfc3339();
  auto scan = pool.execute("UPDATE scans SET updated_at = ? WHERE id = ?", {stamp, source_scan_id});
  if (!scan) return scan.take_error();
  // The project points at the source scan, not at the temporary one, because that is where the
  // refreshed pages now are. The same stamp goes to the scan and the project, so their times
  // agree.
  auto project = pool.execute(
      "UPDATE projects SET last_scan_id = ?, last_scan_status = 'completed', last_scanned_at = ?, updated_at "
      "= ? "
      "WHERE id = ?",
      {source_scan_id, stamp, stamp, context.project_id});
  if (!project) return project.take_error();
  base::crawl_log("selected recrawl merge completed " + merge_ids(context));
  // The views of the project read the source scan again: its pages and their analysis changed.
  auto counters = read_stored_scan_counters(pool, source_scan_id);
  // These two reads serve the event alone. If either fails, the event is left out and the merge
  // still reports success, as all its writes are done by now.
  auto status = pool.fetch_one("SELECT status FROM scans WHERE id = ?", {source_scan_id});
  if (counters && status) {
    emit_crawl_event(app, kEventAnalysisUpdated, source, status->text("status").value_or("completed"), "idle",
                     *counters, std::nullopt);
  }
  return base::ok();
}

}  // namespace veldcrawl::crawler
