#include "storage/migrations.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "storage/row_reader.hpp"
#include "storage/schema.hpp"

namespace veldcrawl::storage {
namespace {

// Column definitions that many steps share.
constexpr std::string_view kI0 = "INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view kI1 = "INTEGER NOT NULL DEFAULT 1";
constexpr std::string_view kI500 = "INTEGER NOT NULL DEFAULT 500";
constexpr std::string_view kI = "INTEGER";
constexpr std::string_view kR0 = "REAL NOT NULL DEFAULT 0";
constexpr std::string_view kT = "TEXT";
constexpr std::string_view kTextEmptyList = "TEXT NOT NULL DEFAULT '[]'";

constexpr MigrationStep column(std::string_view table, std::string_view name, std::string_view definition) {
  return {MigrationStep::Kind::ensure_column, table, name, definition};
}

constexpr MigrationStep statement(std::string_view sql) {
  return {MigrationStep::Kind::statement, {}, {}, sql};
}

constexpr MigrationStep rebuild(std::string_view table, std::string_view new_column,
                                std::string_view script) {
  return {MigrationStep::Kind::rebuild_table, table, new_column, script};
}

constexpr MigrationStep rewrite(std::string_view table, Result<void> (*rows)(DatabasePool&)) {
  return {MigrationStep::Kind::rewrite_rows, table, {}, {}, rows};
}

// The triage policies keyed by their finding's target too: a second policy of one issue type and
// page (another link, resource or canonical) needs the unique key to name the target. The
// decisions stored before keep a NULL target, which the analysis reads as the decision on the
// findings it was made on.
constexpr std::string_view kRebuildTriagePolicies = R"sql(DROP TABLE IF EXISTS issue_triage_policies_rebuilt;
CREATE TABLE issue_triage_policies_rebuilt (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    issue_type TEXT NOT NULL,
    normalized_url TEXT NOT NULL,
    issue_status TEXT NOT NULL,
    issue_note TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    target TEXT,
    UNIQUE (project_id, issue_type, normalized_url, target),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
);
INSERT INTO issue_triage_policies_rebuilt (id, project_id, issue_type, normalized_url, issue_status, issue_note,
    enabled, created_at, updated_at, target)
  SELECT id, project_id, issue_type, normalized_url, issue_status, issue_note, enabled, created_at, updated_at, NULL
  FROM issue_triage_policies;
DROP TABLE issue_triage_policies;
ALTER TABLE issue_triage_policies_rebuilt RENAME TO issue_triage_policies;
CREATE INDEX IF NOT EXISTS idx_issue_triage_policies_project ON issue_triage_policies(project_id, enabled);
CREATE INDEX IF NOT EXISTS idx_issue_triage_policies_signature ON issue_triage_policies(project_id, issue_type,
    normalized_url);)sql";

// What a scan's analysis judged, added once together with what the scans stored before say of it
// (in the one transaction that adds the columns): a scan that did not complete and has issues was
// analysed when its issues were written (their time stamp), over the pages stored by then (none
// such: 0). An analysis that breaks off later, before its last transaction, leaves issues and no
// stamp, and stays not analysed at the next open.
constexpr std::string_view kAddAnalysisRecord =
    "ALTER TABLE scans ADD COLUMN analysed_at TEXT; "
    "ALTER TABLE scans ADD COLUMN analysed_page_rowid INTEGER; "
    "UPDATE scans SET analysed_at = (SELECT MAX(created_at) FROM issues WHERE issues.scan_id = scans.id), "
    "analysed_page_rowid = COALESCE((SELECT MAX(u.rowid) FROM urls u WHERE u.scan_id = scans.id AND "
    "u.updated_at <= (SELECT MAX(created_at) FROM issues WHERE issues.scan_id = scans.id)), 0) "
    "WHERE status != 'completed' AND EXISTS (SELECT 1 FROM issues WHERE issues.scan_id = scans.id);";

// Every NOT NULL column here has a constant default, which ADD COLUMN requires; rows that already
// exist take it. An added column stands after the table's existing ones, so an upgraded file has
// another physical column order than a new one; every statement names its columns, so both behave
// alike. Columns that the first version of a table already had are not in the list.
constexpr auto kMigrationSteps = std::to_array<MigrationStep>({
    // The sitemap-only switch.
    column("crawl_settings", "crawl_from_sitemap_only", kI0),
    column("scans", "crawl_from_sitemap_only", kI0),
    // Scope, patterns, URL list, headers, cookie, authentication and URL policies, on the settings and
    // then on the scan copy.
    column("crawl_settings", "crawl_scope", "TEXT NOT NULL DEFAULT 'host_with_www'"),
    column("crawl_settings", "include_patterns", kTextEmptyList),
    column("crawl_settings", "exclude_patterns", kTextEmptyList),
    column("crawl_settings", "crawl_url_list", kTextEmptyList),
    column("crawl_settings", "custom_headers", kTextEmptyList),
    column("crawl_settings", "cookie_header", "TEXT NOT NULL DEFAULT ''"),
    column("crawl_settings", "auth_profile", R"(TEXT NOT NULL DEFAULT '{"kind":"none"}')"),
    column("crawl_settings", "url_parameter_policy", "TEXT NOT NULL DEFAULT 'keep_all'"),
    column("crawl_settings", "url_parameter_names", kTextEmptyList),
    column("crawl_settings", "canonicalized_url_policy", "TEXT NOT NULL DEFAULT 'crawl_all'"),
    column("scans", "crawl_scope", "TEXT NOT NULL DEFAULT 'host_with_www'"),
    column("scans", "include_patterns", kTextEmptyList),
    column("scans", "exclude_patterns", kTextEmptyList),
    column("scans", "crawl_url_list", kTextEmptyList),
    column("scans", "custom_headers", kTextEmptyList),
    column("scans", "cookie_header", "TEXT NOT NULL DEFAULT ''"),
    column("scans", "auth_profile", R"(TEXT NOT NULL DEFAULT '{"kind":"none"}')"),
    column("scans", "url_parameter_policy", "TEXT NOT NULL DEFAULT 'keep_all'"),
    column("scans", "url_parameter_names", kTextEmptyList),
    column("scans", "canonicalized_url_policy", "TEXT NOT NULL DEFAULT 'crawl_all'"),
    // The scan's own start URL.
    column("scans", "start_url", kT),
    // The eleven data-layer flags, each on the settings and then on the scan copy.
    column("crawl_settings", "collect_seo", kI1),
    column("scans", "collect_seo", kI1),
    column("crawl_settings", "collect_technical", kI1),
    column("scans", "collect_technical", kI1),
    column("crawl_settings", "collect_links", kI1),
    column("scans", "collect_links", kI1),
    column("crawl_settings", "collect_content", kI1),
    column("scans", "collect_content", kI1),
    column("crawl_settings", "collect_resources", kI1),
    column("scans", "collect_resources", kI1),
    column("crawl_settings", "collect_structured_data", kI1),
    column("scans", "collect_structured_data", kI1),
    column("crawl_settings", "collect_images", kI1),
    column("scans", "collect_images", kI1),
    column("crawl_settings", "collect_accessibility", kI1),
    column("scans", "collect_accessibility", kI1),
    column("crawl_settings", "collect_security", kI1),
    column("scans", "collect_security", kI1),
    column("crawl_settings", "collect_international", kI1),
    column("scans", "collect_international", kI1),
    column("crawl_settings", "collect_social", kI1),
    column("scans", "collect_social", kI1),
    // Render mode and project archiving.
    column("crawl_settings", "render_mode", "TEXT NOT NULL DEFAULT 'detect_only'"),
    column("projects", "archived_at", kT),
    column("scans", "render_mode", "TEXT NOT NULL DEFAULT 'detect_only'"),
    // The pacing values, each on the settings and then on the scan copy.
    column("crawl_settings", "per_host_delay_ms", kI0),
    column("scans", "per_host_delay_ms", kI0),
    column("crawl_settings", "retry_attempts", kI0),
    column("scans", "retry_attempts", kI0),
    column("crawl_settings", "retry_delay_ms", kI500),
    column("scans", "retry_delay_ms", kI500),
    column("crawl_settings", "crawl_budget_url_limit", kI0),
    column("scans", "crawl_budget_url_limit", kI0),
    column("crawl_settings", "crawl_budget_time_seconds", kI0),
    column("scans", "crawl_budget_time_seconds", kI0),
    // Crawl control, phase and the kind of scan.
    column("scans", "control_action", kT),
    column("scans", "phase", "TEXT NOT NULL DEFAULT 'idle'"),
    column("scans", "scan_kind", "TEXT NOT NULL DEFAULT 'full'"),
    column("scans", "source_scan_id", kT),
    // Needs scan_kind, ensured just above.
    statement("CREATE INDEX IF NOT EXISTS idx_scans_project_kind_created_at ON scans(project_id, scan_kind, "
              "created_at)"),
    column("scans", "sitemap_discovered_at", kT),
    // The crawl queue.
    column("crawl_frontier", "depth", kI0),
    column("crawl_frontier", "sitemap_source", kT),
    column("crawl_frontier", "state", "TEXT NOT NULL DEFAULT 'queued'"),
    column("crawl_frontier", "recovery_count", kI0),
    column("crawl_frontier", "recovered_at", kT),
    // Pages: every column but the sixteen that the first version already had.
    column("urls", "title", kT),
    column("urls", "indexable", kI1),
    column("urls", "url_depth", kI0),
    column("urls", "x_robots_tag", kT),
    column("urls", "last_modified", kT),
    column("urls", "content_length", kT),
    column("urls", "content_encoding", kT),
    column("urls", "server", kT),
    column("urls", "cache_control", kT),
    column("urls", "strict_transport_security", kT),
    column("urls", "content_security_policy", kT),
    column("urls", "x_content_type_options", kT),
    column("urls", "referrer_policy", kT),
    column("urls", "inlinks_count", kI0),
    column("urls", "outlinks_count", kI0),
    column("urls", "internal_outlinks_count", kI0),
    column("urls", "external_outlinks_count", kI0),
    column("urls", "title_count", kI0),
    column("urls", "title_length", kI0),
    column("urls", "meta_description_count", kI0),
    column("urls", "meta_description_length", kI0),
    column("urls", "h1_second", kT),
    column("urls", "h1_length", kI0),
    column("urls", "h2_first", kT),
    column("urls", "h2_second", kT),
    column("urls", "h2_third", kT),
    column("urls", "h2_first_length", kI0),
    column("urls", "h2_second_length", kI0),
    column("urls", "h2_third_length", kI0),
    column("urls", "title_key", kT),
    column("urls", "meta_description_key", kT),
    column("urls", "h1_key", kT),
    column("urls", "word_count", kI0),
    column("urls", "text_length", kI0),
    column("urls", "html_length", kI0),
    column("urls", "text_to_code_ratio", kR0),
    column("urls", "content_hash", kT),
    column("urls", "text_hash", kT),
    column("urls", "h2_count", kI0),
    column("urls", "h3_count", kI0),
    column("urls", "h4_count", kI0),
    column("urls", "h5_count", kI0),
    column("urls", "h6_count", kI0),
    column("urls", "og_title", kT),
    column("urls", "og_description", kT),
    column("urls", "og_image", kT),
    column("urls", "og_type", kT),
    column("urls", "og_url", kT),
    column("urls", "og_site_name", kT),
    column("urls", "twitter_title", kT),
    column("urls", "twitter_description", kT),
    column("urls", "twitter_image", kT),
    column("urls", "twitter_card", kT),
    column("urls", "jsonld_count", kI0),
    column("urls", "jsonld_types", kT),
    column("urls", "jsonld_parse_errors", kI0),
    column("urls", "jsonld_empty_blocks", kI0),
    column("urls", "microdata_count", kI0),
    column("urls", "microdata_types", kT),
    column("urls", "rdfa_count", kI0),
    column("urls", "rdfa_types", kT),
    column("urls", "html_lang", kT),
    column("urls", "viewport_content", kT),
    column("urls", "viewport_valid", kI0),
    column("urls", "form_missing_label_count", kI0),
    column("urls", "empty_button_count", kI0),
    column("urls", "empty_link_count", kI0),
    column("urls", "resource_total_size", kI0),
    column("urls", "css_resource_count", kI0),
    column("urls", "css_total_size", kI0),
    column("urls", "js_resource_count", kI0),
    column("urls", "js_total_size", kI0),
    column("urls", "image_resource_count", kI0),
    column("urls", "image_total_size", kI0),
    column("urls", "amp_url", kT),
    column("urls", "redirect_final_url", kT),
    column("urls", "redirect_chain_length", kI0),
    column("urls", "redirect_loop", kI0),
    column("urls", "found_in_sitemap", kI0),
    column("urls", "sitemap_source", kT),
    column("urls", "robots_noindex", kI0),
    column("urls", "robots_nofollow", kI0),
    column("urls", "canonical_is_self", kI0),
    column("urls", "canonical_is_missing", kI0),
    column("urls", "canonical_is_different", kI0),
    column("urls", "indexability_status", "TEXT NOT NULL DEFAULT 'indexable'"),
    column("urls", "render_required", kI0),
    column("urls", "render_reason", kT),
    column("urls", "render_status", "TEXT NOT NULL DEFAULT 'not_rendered'"),
    column("urls", "render_error", kT),
    column("urls", "render_time_ms", kI),
    column("urls", "rendered_at", kT),
    column("urls", "rendered_title", kT),
    column("urls", "rendered_meta_description", kT),
    column("urls", "rendered_h1", kT),
    column("urls", "rendered_canonical", kT),
    column("urls", "rendered_word_count", kI0),
    column("urls", "rendered_link_count", kI0),
    column("urls", "rendered_dom_changed", kI0),
    column("urls", "js_error_count", kI0),
    column("urls", "js_error_summary", kT),
    // The links of a page past its bound, counted in its link counts but not stored.
    column("urls", "dropped_links_count", kI0),
    column("urls", "dropped_internal_links_count", kI0),
    column("urls", "dropped_external_links_count", kI0),
    // Why a fetched page was not read: its parse failed ("parse_failed", "parse_time_limit",
    // "parse_memory_limit", "parser_stopped") or its body did not arrive whole ("body_incomplete"):
    // the page is stored with its fetch facts alone, and nothing is judged of what it would have
    // said. NULL for every page that was parsed.
    column("urls", "parse_skip_reason", kT),
    // Issue workflow and evidence.
    column("issues", "issue_status", "TEXT NOT NULL DEFAULT 'open'"),
    column("issues", "issue_note", kT),
    column("issues", "evidence_json", "TEXT NOT NULL DEFAULT '{}'"),
    column("images", "alt_present", kI0),
    // Link attributes, placement and position.
    column("links", "has_child_elements", kI0),
    column("links", "dom_order", kI0),
    column("links", "rel", kT),
    column("links", "nofollow", kI0),
    column("links", "placement", "TEXT NOT NULL DEFAULT 'unknown'"),
    column("links", "source_line", kI0),
    // Positions of the other child rows.
    column("images", "dom_order", kI0),
    column("resources", "source_line", kI0),
    column("hreflang_links", "dom_order", kI0),
    // The DOM items table, word for word as in the base schema; a no-op once the table exists.
    statement(kCreateUrlDomItemsTable),
    column("url_dom_items", "source_line", kI0),
    // The indexes that need the columns above.
    statement("CREATE INDEX IF NOT EXISTS idx_url_dom_items_source_order ON url_dom_items(scan_id, "
              "source_url_id, dom_order)"),
    statement("CREATE INDEX IF NOT EXISTS idx_crawl_frontier_scan_state ON crawl_frontier(scan_id, state)"),
    statement("CREATE INDEX IF NOT EXISTS idx_crawl_frontier_scan_depth ON crawl_frontier(scan_id, depth)"),
    // The crawl claims its next batch by state, then depth and age.
    statement("CREATE INDEX IF NOT EXISTS idx_crawl_frontier_claim ON crawl_frontier(scan_id, state, depth, "
              "created_at)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_render ON urls(scan_id, render_required)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_render_status ON urls(scan_id, render_status)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_url_depth ON urls(scan_id, url_depth)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_inlinks ON urls(scan_id, inlinks_count)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_outlinks ON urls(scan_id, outlinks_count)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_internal_outlinks ON urls(scan_id, "
              "internal_outlinks_count)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_external_outlinks ON urls(scan_id, "
              "external_outlinks_count)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_indexable ON urls(scan_id, indexable)"),
    statement(
        "CREATE INDEX IF NOT EXISTS idx_urls_scan_indexability_status ON urls(scan_id, indexability_status)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_sitemap ON urls(scan_id, found_in_sitemap)"),
    statement(
        "CREATE INDEX IF NOT EXISTS idx_urls_scan_resource_total ON urls(scan_id, resource_total_size)"),
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_url ON issues(scan_id, url_id)"),
    statement("CREATE INDEX IF NOT EXISTS idx_images_scan_src ON images(scan_id, src)"),
    statement("CREATE INDEX IF NOT EXISTS idx_resources_scan_normalized_source ON resources(scan_id, "
              "normalized_resource_url, source_url_id)"),
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_status ON issues(scan_id, issue_status)"),
    // The scan summary groups a scan's issues by type, severity and title and counts the pages of
    // each group; in this order the groups are read from the index alone, without sorting.
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_type_severity_title ON issues(scan_id, issue_type, "
              "severity, title, url_id)"),
    // The result views keep what they derive from a scan's pages until a page is stored or changed,
    // which every page write shows in `updated_at`: the newest one is a seek here, not a read of
    // every page row of the scan on each poll.
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_updated_at ON urls(scan_id, updated_at)"),
    // The URL explorer's table counts the scan's HTML pages and reads its page of ids in one pass
    // over every page row in list order. In its two usual orders, the command's default (creation
    // time) and the interface's (address), these indexes hold the order and the three columns of
    // the HTML-page test, so that pass reads an index alone. Without them each page row was looked
    // up in the table, and for the creation time (at the end of a wide row, past the headers that
    // overflow it) read whole and then sorted, before the first row came back.
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_list_order ON urls(scan_id, created_at, id, "
              "content_type, normalized_url, url)"),
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_list_address ON urls(scan_id, normalized_url, id, "
              "content_type, url)"),
    // An evidence workbook reads one issue type of a scan in pages of 500 after the last id; in
    // this order each page is a seek, not a sort of every issue of the type.
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_type_id ON issues(scan_id, issue_type, id)"),
    // The link counts kept beside each scan's link graph, so that the linking views of a new
    // process read one row instead of every link of the scan.
    statement(kCreateLinkGraphPageFiguresTable),
    // The linking summary's counts, kept with them, so that its first call reads one small row.
    statement(kCreateLinkGraphSummaryFiguresTable),
    // The issue list's default order, kept on each issue once its scan's data stop changing: the
    // issue's position in the scan's whole default order (priority and severity, issue type, page
    // URL, id), so that a page of that order is an index range. NULL until the scan's figures are
    // kept, and again once the issue's severity, type or page, or that page's URL or template
    // fields, change; the list reads this order only when no issue of the scan lacks it.
    column("issues", "list_rank", kI),
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_list_rank ON issues(scan_id, list_rank)"),
    statement("CREATE INDEX IF NOT EXISTS idx_issues_scan_status_list_rank ON issues(scan_id, issue_status, "
              "list_rank)"),
    statement("CREATE TRIGGER IF NOT EXISTS issues_list_rank_stale AFTER UPDATE OF id, scan_id, url_id, "
              "issue_type, severity ON issues WHEN NEW.list_rank IS NOT NULL BEGIN UPDATE issues SET list_rank = "
              "NULL WHERE rowid = NEW.rowid; END"),
    statement("CREATE TRIGGER IF NOT EXISTS urls_list_rank_stale AFTER UPDATE OF id, scan_id, normalized_url, title, "
              "h1, og_type, jsonld_types, microdata_types, rdfa_types ON urls BEGIN UPDATE issues SET list_rank = "
              "NULL WHERE scan_id = OLD.scan_id AND url_id = OLD.id AND list_rank IS NOT NULL; END"),
    // What the result views compute from a whole finished scan, kept as the reply text (or a part
    // of it) under the view's name; `other_scan_id` names a second scan the text depends on (the
    // previous scan of a comparison). Any change to the pages or the issues of either scan drops
    // the texts at once, so a kept text is always the figures of the rows as they are; a triage
    // change (status or note) moves none of them and keeps them.
    statement("CREATE TABLE IF NOT EXISTS scan_figures (scan_id TEXT NOT NULL, figure TEXT NOT NULL, "
              "other_scan_id TEXT, body TEXT NOT NULL, created_at TEXT NOT NULL, PRIMARY KEY (scan_id, figure), "
              "FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE) WITHOUT ROWID"),
    statement("CREATE INDEX IF NOT EXISTS idx_scan_figures_other_scan ON scan_figures(other_scan_id) WHERE "
              "other_scan_id IS NOT NULL"),
    statement("CREATE TRIGGER IF NOT EXISTS urls_insert_drops_figures AFTER INSERT ON urls BEGIN DELETE FROM "
              "scan_figures WHERE scan_id = NEW.scan_id; DELETE FROM scan_figures WHERE other_scan_id = "
              "NEW.scan_id; END"),
    statement("CREATE TRIGGER IF NOT EXISTS urls_update_drops_figures AFTER UPDATE ON urls BEGIN DELETE FROM "
              "scan_figures WHERE scan_id IN (OLD.scan_id, NEW.scan_id); DELETE FROM scan_figures WHERE "
              "other_scan_id IN (OLD.scan_id, NEW.scan_id); END"),
    statement("CREATE TRIGGER IF NOT EXISTS urls_delete_drops_figures AFTER DELETE ON urls BEGIN DELETE FROM "
              "scan_figures WHERE scan_id = OLD.scan_id; DELETE FROM scan_figures WHERE other_scan_id = "
              "OLD.scan_id; END"),
    statement("CREATE TRIGGER IF NOT EXISTS issues_insert_drops_figures AFTER INSERT ON issues BEGIN DELETE FROM "
              "scan_figures WHERE scan_id = NEW.scan_id; DELETE FROM scan_figures WHERE other_scan_id = "
              "NEW.scan_id; END"),
    statement("CREATE TRIGGER IF NOT EXISTS issues_update_drops_figures AFTER UPDATE OF scan_id, url_id, "
              "issue_type, severity, title ON issues BEGIN DELETE FROM scan_figures WHERE scan_id IN "
              "(OLD.scan_id, NEW.scan_id); DELETE FROM scan_figures WHERE other_scan_id IN (OLD.scan_id, "
              "NEW.scan_id); END"),
    // Issue rows rewritten in place (an analysis changing a finding's severity, title or page),
    // counted per scan: the stamp under which the result views keep copies in the process reads
    // the count, as it cannot see such a change in the rows' numbers and ids.
    statement("CREATE TABLE IF NOT EXISTS scan_issue_rewrites (scan_id TEXT PRIMARY KEY, rewrites INTEGER NOT NULL "
              "DEFAULT 0, FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE)"),
    statement("CREATE TRIGGER IF NOT EXISTS issues_rewrite_counted AFTER UPDATE OF scan_id, url_id, issue_type, "
              "severity, title ON issues BEGIN INSERT OR IGNORE INTO scan_issue_rewrites (scan_id) VALUES "
              "(NEW.scan_id); UPDATE scan_issue_rewrites SET rewrites = rewrites + 1 WHERE scan_id = NEW.scan_id; "
              "END"),
    // The texts the trigger above does not name, counted when they change: the issue list keeps
    // what a search found under the count.
    statement("CREATE TRIGGER IF NOT EXISTS issues_texts_rewrite_counted AFTER UPDATE OF description, "
              "recommendation ON issues WHEN OLD.description IS NOT NEW.description OR OLD.recommendation IS "
              "NOT NEW.recommendation BEGIN INSERT OR IGNORE INTO scan_issue_rewrites (scan_id) VALUES "
              "(NEW.scan_id); UPDATE scan_issue_rewrites SET rewrites = rewrites + 1 WHERE scan_id = NEW.scan_id; "
              "END"),
    // An issue deleted while its scan stays (an analysis's finding that is gone, wherever it stands
    // among the scan's rows), counted with them. A scan's own deletion has removed its row before
    // its issues go, and counts nothing.
    statement("CREATE TRIGGER IF NOT EXISTS issues_delete_counted AFTER DELETE ON issues WHEN EXISTS (SELECT 1 "
              "FROM scans WHERE id = OLD.scan_id) BEGIN INSERT OR IGNORE INTO scan_issue_rewrites (scan_id) "
              "VALUES (OLD.scan_id); UPDATE scan_issue_rewrites SET rewrites = rewrites + 1 WHERE scan_id = "
              "OLD.scan_id; END"),
    statement("CREATE TRIGGER IF NOT EXISTS issues_delete_drops_figures AFTER DELETE ON issues BEGIN DELETE FROM "
              "scan_figures WHERE scan_id = OLD.scan_id; DELETE FROM scan_figures WHERE other_scan_id = "
              "OLD.scan_id; END"),
    // Page rows of a finished scan rewritten in place (a selected-URL recrawl merged into it),
    // counted per scan by the merge itself: the result views' stamp of a finished scan reads the
    // count instead of every page's update time.
    statement("CREATE TABLE IF NOT EXISTS scan_page_rewrites (scan_id TEXT PRIMARY KEY, rewrites INTEGER NOT NULL "
              "DEFAULT 0, FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE)"),
    // A page's id or address changed in place, which no crawl does (a page is stored by its address),
    // counted with them, so that nothing kept under the count outlives it.
    statement("CREATE TRIGGER IF NOT EXISTS urls_address_rewrite_counted AFTER UPDATE OF id, normalized_url ON "
              "urls WHEN OLD.id IS NOT NEW.id OR OLD.normalized_url IS NOT NEW.normalized_url BEGIN INSERT OR "
              "IGNORE INTO scan_page_rewrites (scan_id) VALUES (NEW.scan_id); UPDATE scan_page_rewrites SET "
              "rewrites = rewrites + 1 WHERE scan_id = NEW.scan_id; END"),
    // The few pages of a scan that could not be read: the scan summary counts them on every call,
    // and the URL explorer lists them, from this index alone.
    statement("CREATE INDEX IF NOT EXISTS idx_urls_scan_parse_skip ON urls(scan_id, parse_skip_reason) WHERE "
              "parse_skip_reason IS NOT NULL"),
    // What an issue's finding names beyond its page (a link's, resource's, canonical's, hreflang's or
    // redirect's URL), as the analysis wrote it: "" for a type that names none, NULL in a row
    // written before, whose evidence holds it.
    column("issues", "target", kT),
    // What the scan's last analysis judged: when it was stored (NULL: no analysis has run, unless
    // the scan completed, which it does only after its final analysis) and the greatest rowid of
    // the scan's page rows when it began to read them (NULL: every page row); a page row written
    // later has a greater one, and the analysis has not seen it.
    rebuild("scans", "analysed_at", kAddAnalysisRecord),
    rebuild("issue_triage_policies", "target", kRebuildTriagePolicies),
    // Needs the policies' target, ensured by the rebuild just above.
    rewrite("issue_triage_policies", uppercase_kept_url_escapes),
});

// The base schema indexes every per-scan read by scan_id first. Two kinds of lookup are not served
// by that: the foreign-key cascades and SET NULL from urls find the child rows of a deleted page by
// the child's own key column alone, and without an index on it every deleted page costs a scan of
// the whole child table, which at 100k+ pages makes deleting a scan crawl; and the duplicate-group
// counts (equal title, meta description, H1 or text hash within a scan) group by those keys.
constexpr auto kLookupIndexes = std::to_array<std::string_view>({
    "CREATE INDEX IF NOT EXISTS idx_links_source_url ON links(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_images_source_url ON images(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_hreflang_links_source_url ON hreflang_links(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_url_dom_items_source_url ON url_dom_items(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_resources_source_url ON resources(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_redirect_chains_source_url ON redirect_chains(source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_issues_url_id ON issues(url_id)",
    "CREATE INDEX IF NOT EXISTS idx_link_graph_nodes_url ON link_graph_nodes(url_id)",
    "CREATE INDEX IF NOT EXISTS idx_url_structure_urls_url ON url_structure_urls(url_id)",
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_first_seen ON "
    "resource_inventory(first_seen_source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_selected_recrawl_task_urls_task ON "
    "selected_url_recrawl_task_urls(task_id)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_title_key ON urls(scan_id, title_key)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_meta_description_key ON urls(scan_id, meta_description_key)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_h1_key ON urls(scan_id, h1_key)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_text_hash ON urls(scan_id, text_hash)",
    // The resource audit reads the scan's unchecked rows oldest first, 500 at a time; without this
    // each batch sorts every unchecked row of the scan.
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_unchecked ON resource_inventory(scan_id, created_at) "
    "WHERE status_code IS NULL AND content_type IS NULL AND content_length IS NULL AND error IS NULL",
});

}  // namespace

std::span<const MigrationStep> migration_steps() {
  return kMigrationSteps;
}

std::span<const std::string_view> lookup_indexes() {
  return kLookupIndexes;
}

Result<void> ensure_column(DatabasePool& pool, std::string_view table, std::string_view column,
                           std::string_view definition) {
  auto present = has_column(pool, table, column);
  if (!present.ok()) return present.take_error();
  if (*present) return base::ok();
  std::string alter = "ALTER TABLE ";
  alter.append(table).append(" ADD COLUMN ").append(column).append(" ").append(definition);
  return pool.execute_script(alter);
}

Result<bool> has_column(Executor& db, std::string_view table, std::string_view column) {
  std::string pragma = "PRAGMA table_info(";
  pragma.append(table).append(")");
  Result<std::vector<Row>> rows = db.fetch_all(pragma);
  if (!rows.ok()) return rows.take_error();
  for (const Row& row : rows.value()) {
    Result<std::string> name = row.text("name");
    if (!name.ok()) return name.take_error();
    if (name.value() == column) return true;
  }
  return false;
}

namespace {

Result<void> rebuild_table(DatabasePool& pool, const MigrationStep& step) {
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  auto present = has_column(*tx, step.table, step.column);
  if (!present.ok()) return present.take_error();
  if (*present) return base::ok();
  if (auto rebuilt = tx->execute_script(step.definition); !rebuilt.ok()) return rebuilt;
  return tx->commit();
}

Result<void> run_step(DatabasePool& pool, const MigrationStep& step) {
  switch (step.kind) {
    case MigrationStep::Kind::ensure_column:
      return ensure_column(pool, step.table, step.column, step.definition);
    case MigrationStep::Kind::rebuild_table:
      return rebuild_table(pool, step);
    case MigrationStep::Kind::rewrite_rows:
      return step.rewrite(pool);
    case MigrationStep::Kind::statement:
      break;
  }
  return pool.execute_script(step.definition);
}

// A lower-case hex digit in an escape: "%" and a hex digit before or after one of a..f. It finds a
// few texts more (a "%" that starts no escape before "ab", a lower-case escape of the user
// information), which the rewrite reads and leaves as they are.
constexpr std::string_view kLowerEscape = "(%1 GLOB '*%[0-9A-Fa-f][a-f]*' OR %1 GLOB '*%[a-f][0-9A-Fa-f]*')";

std::string lower_escape_in(std::string_view column) {
  std::string test(kLowerEscape);
  for (std::size_t at = test.find("%1"); at != std::string::npos; at = test.find("%1", at))
    test.replace(at, 2, column);
  return test;
}

// One row of a kept table whose key changes, and the rows that already hold its new key.
struct KeyedRow {
  std::int64_t rowid = 0;
  std::string updated_at;
};

// Keeps the row updated last of `row` and the rows `holders` that hold its new key (the one
// already there when both were updated at once); deletes the others. Returns whether `row` stays.
Result<bool> keep_newest(Executor& db, std::string_view table, const KeyedRow& row,
                         const std::vector<KeyedRow>& holders) {
  const KeyedRow* newest = &row;
  for (const KeyedRow& holder : holders) {
    if (holder.updated_at >= newest->updated_at) newest = &holder;
  }
  const std::string drop = "DELETE FROM " + std::string(table) + " WHERE rowid = ?";
  std::vector<const KeyedRow*> merged{&row};
  for (const KeyedRow& holder : holders) merged.push_back(&holder);
  for (const KeyedRow* other : merged) {
    if (other == newest) continue;
    if (auto dropped = db.execute(drop, {Value(other->rowid)}); !dropped.ok()) return dropped.take_error();
  }
  return newest == &row;
}

Result<std::vector<KeyedRow>> keyed_rows(Executor& db, std::string_view sql, Params params) {
  auto rows = db.fetch_all(sql, params);
  if (!rows.ok()) return rows.take_error();
  std::vector<KeyedRow> keyed;
  for (const Row& row : *rows) {
    RowReader read(row);
    KeyedRow entry{read.integer("rowid"), read.text("updated_at")};
    if (auto status = read.status(); !status.ok()) return status.take_error();
    keyed.push_back(std::move(entry));
  }
  return keyed;
}

Result<void> uppercase_policy_escapes(Executor& db) {
  auto rows = db.fetch_all(
      "SELECT rowid, project_id, issue_type, normalized_url, target, updated_at FROM issue_triage_policies "
      "WHERE " +
      lower_escape_in("normalized_url") + " OR " + lower_escape_in("target") + " ORDER BY rowid");
  if (!rows.ok()) return rows.take_error();
  for (const Row& found : *rows) {
    RowReader read(found);
    const KeyedRow row{read.integer("rowid"), read.text("updated_at")};
    const std::string project_id = read.text("project_id");
    const std::string issue_type = read.text("issue_type");
    const std::string url = read.text("normalized_url");
    const std::optional<std::string> target = read.optional_text("target");
    if (auto status = read.status(); !status.ok()) return status.take_error();
    const std::string new_url = base::uppercase_web_url_escapes(url);
    std::optional<std::string> new_target;
    if (target) new_target = base::uppercase_web_url_escapes(*target);
    if (new_url == url && new_target == target) continue;
    // A NULL target (a decision stored before targets were kept) is one key with another NULL.
    const Value key[] = {Value(project_id), Value(issue_type), Value(new_url), Value(new_target),
                         Value(row.rowid)};
    auto holders = keyed_rows(db,
                              "SELECT rowid, updated_at FROM issue_triage_policies WHERE project_id = ? AND "
                              "issue_type = ? AND normalized_url = ? AND target IS ? AND rowid != ?",
                              key);
    if (!holders.ok()) return holders.take_error();
    auto stays = keep_newest(db, "issue_triage_policies", row, *holders);
    if (!stays.ok()) return stays.take_error();
    if (!*stays) continue;
    auto moved = db.execute("UPDATE issue_triage_policies SET normalized_url = ?, target = ? WHERE rowid = ?",
                            {Value(new_url), Value(new_target), Value(row.rowid)});
    if (!moved.ok()) return moved.take_error();
  }
  return base::ok();
}

Result<void> uppercase_priority_escapes(Executor& db) {
  auto rows = db.fetch_all(
      "SELECT rowid, project_id, normalized_url, updated_at FROM internal_linking_priorities "
      "WHERE " +
      lower_escape_in("normalized_url") + " ORDER BY rowid");
  if (!rows.ok()) return rows.take_error();
  for (const Row& found : *rows) {
    RowReader read(found);
    const KeyedRow row{read.integer("rowid"), read.text("updated_at")};
    const std::string project_id = read.text("project_id");
    const std::string url = read.text("normalized_url");
    if (auto status = read.status(); !status.ok()) return status.take_error();
    const std::string new_url = base::uppercase_web_url_escapes(url);
    if (new_url == url) continue;
    const Value key[] = {Value(project_id), Value(new_url)};
    auto holders =
        keyed_rows(db,
                   "SELECT rowid, updated_at FROM internal_linking_priorities WHERE project_id = ? "
                   "AND normalized_url = ?",
                   key);
    if (!holders.ok()) return holders.take_error();
    auto stays = keep_newest(db, "internal_linking_priorities", row, *holders);
    if (!stays.ok()) return stays.take_error();
    if (!*stays) continue;
    auto moved = db.execute("UPDATE internal_linking_priorities SET normalized_url = ? WHERE rowid = ?",
                            {Value(new_url), Value(row.rowid)});
    if (!moved.ok()) return moved.take_error();
  }
  return base::ok();
}

}  // namespace

Result<void> uppercase_kept_url_escapes(DatabasePool& pool) {
  auto tx = pool.begin();
  if (!tx.ok()) return tx.take_error();
  if (auto policies = uppercase_policy_escapes(*tx); !policies.ok()) return policies;
  if (auto priorities = uppercase_priority_escapes(*tx); !priorities.ok()) return priorities;
  return tx->commit();
}

Result<void> migrate_schema(DatabasePool& pool) {
  for (const MigrationStep& step : kMigrationSteps) {
    if (Result<void> done = run_step(pool, step); !done.ok()) return done;
  }
  for (std::string_view index : kLookupIndexes) {
    Result<void> done = pool.execute_script(index);
    if (!done.ok()) return done;
  }
  return base::ok();
}

}  // namespace veldcrawl::storage
