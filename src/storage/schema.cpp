#include "storage/schema.hpp"

#include <array>

namespace veldcrawl::storage {
namespace {

// Projects and their crawl settings.
constexpr std::string_view kProjectsTable = R"sql(CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    start_url TEXT NOT NULL,
    normalized_start_url TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_scan_id TEXT,
    last_scan_status TEXT,
    last_scanned_at TEXT,
    health_score INTEGER,
    archived_at TEXT,
    issues_count INTEGER NOT NULL DEFAULT 0
))sql";

constexpr std::string_view kProjectTagsTable = R"sql(CREATE TABLE IF NOT EXISTS project_tags (
    project_id TEXT NOT NULL,
    tag TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (project_id, tag),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

// Joins fixed statement fragments at compile time, for the columns two tables declare alike.
template <const std::string_view&... parts>
struct JoinedSql {
  static constexpr auto chars = [] {
    std::array<char, (parts.size() + ...)> out{};
    std::size_t at = 0;
    for (std::string_view part : {parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view text{chars.data(), chars.size()};
};

// The settings columns that crawl_settings and the settings copy in scans declare alike and in
// the same order; the pacing and limit columns stand elsewhere in each table.
constexpr std::string_view kSettingsPolicyColumns = R"sql(    respect_robots_txt INTEGER NOT NULL,
    use_sitemap INTEGER NOT NULL,
    crawl_from_sitemap_only INTEGER NOT NULL DEFAULT 0,
    crawl_scope TEXT NOT NULL DEFAULT 'host_with_www',
    include_patterns TEXT NOT NULL DEFAULT '[]',
    exclude_patterns TEXT NOT NULL DEFAULT '[]',
    crawl_url_list TEXT NOT NULL DEFAULT '[]',
    custom_headers TEXT NOT NULL DEFAULT '[]',
    cookie_header TEXT NOT NULL DEFAULT '',
    auth_profile TEXT NOT NULL DEFAULT '{"kind":"none"}',
    url_parameter_policy TEXT NOT NULL DEFAULT 'keep_all',
    url_parameter_names TEXT NOT NULL DEFAULT '[]',
    canonicalized_url_policy TEXT NOT NULL DEFAULT 'crawl_all',
    collect_seo INTEGER NOT NULL DEFAULT 1,
    collect_technical INTEGER NOT NULL DEFAULT 1,
    collect_links INTEGER NOT NULL DEFAULT 1,
    collect_content INTEGER NOT NULL DEFAULT 1,
    collect_resources INTEGER NOT NULL DEFAULT 1,
    collect_structured_data INTEGER NOT NULL DEFAULT 1,
    collect_images INTEGER NOT NULL DEFAULT 1,
    collect_accessibility INTEGER NOT NULL DEFAULT 1,
    collect_security INTEGER NOT NULL DEFAULT 1,
    collect_international INTEGER NOT NULL DEFAULT 1,
    collect_social INTEGER NOT NULL DEFAULT 1,
    render_mode TEXT NOT NULL DEFAULT 'detect_only',
)sql";

constexpr std::string_view kCrawlSettingsHead = R"sql(CREATE TABLE IF NOT EXISTS crawl_settings (
    project_id TEXT PRIMARY KEY,
    max_url_limit INTEGER NOT NULL,
)sql";
constexpr std::string_view kCrawlSettingsTail = R"sql(    crawl_depth INTEGER NOT NULL,
    request_delay_ms INTEGER NOT NULL,
    per_host_delay_ms INTEGER NOT NULL DEFAULT 0,
    retry_attempts INTEGER NOT NULL DEFAULT 0,
    retry_delay_ms INTEGER NOT NULL DEFAULT 500,
    crawl_budget_url_limit INTEGER NOT NULL DEFAULT 0,
    crawl_budget_time_seconds INTEGER NOT NULL DEFAULT 0,
    concurrency INTEGER NOT NULL,
    user_agent TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";
constexpr std::string_view kCrawlSettingsTable =
    JoinedSql<kCrawlSettingsHead, kSettingsPolicyColumns, kCrawlSettingsTail>::text;

// Scans: one row per crawl run, with a frozen copy of the crawl settings.
constexpr std::string_view kScansHead = R"sql(CREATE TABLE IF NOT EXISTS scans (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    status TEXT NOT NULL,
    phase TEXT NOT NULL DEFAULT 'idle',
    started_at TEXT,
    finished_at TEXT,
    total_discovered INTEGER NOT NULL DEFAULT 0,
    total_crawled INTEGER NOT NULL DEFAULT 0,
    error_count INTEGER NOT NULL DEFAULT 0,
    current_url TEXT,
    start_url TEXT,
    max_url_limit INTEGER NOT NULL,
    crawl_depth INTEGER NOT NULL,
    request_delay_ms INTEGER NOT NULL,
    per_host_delay_ms INTEGER NOT NULL DEFAULT 0,
    retry_attempts INTEGER NOT NULL DEFAULT 0,
    retry_delay_ms INTEGER NOT NULL DEFAULT 500,
    crawl_budget_url_limit INTEGER NOT NULL DEFAULT 0,
    crawl_budget_time_seconds INTEGER NOT NULL DEFAULT 0,
    concurrency INTEGER NOT NULL,
    user_agent TEXT NOT NULL,
)sql";
constexpr std::string_view kScansTail = R"sql(    scan_kind TEXT NOT NULL DEFAULT 'full',
    source_scan_id TEXT,
    control_action TEXT,
    sitemap_discovered_at TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    analysed_at TEXT,
    analysed_page_rowid INTEGER,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";
constexpr std::string_view kScansTable = JoinedSql<kScansHead, kSettingsPolicyColumns, kScansTail>::text;

// Export bookkeeping.
constexpr std::string_view kExportHistoryTable = R"sql(CREATE TABLE IF NOT EXISTS export_history (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    scan_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    format TEXT NOT NULL,
    resources_json TEXT NOT NULL,
    request_json TEXT NOT NULL,
    row_count INTEGER NOT NULL DEFAULT 0,
    file_size INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kExportPresetsTable = R"sql(CREATE TABLE IF NOT EXISTS export_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    request_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))sql";

// The persistent crawl queue of a scan.
constexpr std::string_view kCrawlFrontierTable = R"sql(CREATE TABLE IF NOT EXISTS crawl_frontier (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    url TEXT NOT NULL,
    normalized_url TEXT NOT NULL,
    depth INTEGER NOT NULL DEFAULT 0,
    sitemap_source TEXT,
    state TEXT NOT NULL DEFAULT 'queued',
    recovery_count INTEGER NOT NULL DEFAULT 0,
    recovered_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (scan_id, normalized_url),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// One row per crawled page of a scan.
constexpr std::string_view kUrlsTable = R"sql(CREATE TABLE IF NOT EXISTS urls (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    url TEXT NOT NULL,
    normalized_url TEXT NOT NULL,
    status_code INTEGER,
    content_type TEXT,
    x_robots_tag TEXT,
    last_modified TEXT,
    content_length TEXT,
    content_encoding TEXT,
    server TEXT,
    cache_control TEXT,
    strict_transport_security TEXT,
    content_security_policy TEXT,
    x_content_type_options TEXT,
    referrer_policy TEXT,
    title TEXT,
    title_count INTEGER NOT NULL DEFAULT 0,
    title_length INTEGER NOT NULL DEFAULT 0,
    meta_description TEXT,
    meta_description_count INTEGER NOT NULL DEFAULT 0,
    meta_description_length INTEGER NOT NULL DEFAULT 0,
    h1 TEXT,
    h1_second TEXT,
    h1_count INTEGER NOT NULL DEFAULT 0,
    h1_length INTEGER NOT NULL DEFAULT 0,
    h2_first TEXT,
    h2_second TEXT,
    h2_third TEXT,
    h2_first_length INTEGER NOT NULL DEFAULT 0,
    h2_second_length INTEGER NOT NULL DEFAULT 0,
    h2_third_length INTEGER NOT NULL DEFAULT 0,
    canonical TEXT,
    meta_robots TEXT,
    title_key TEXT,
    meta_description_key TEXT,
    h1_key TEXT,
    indexable INTEGER NOT NULL DEFAULT 1,
    depth INTEGER NOT NULL DEFAULT 0,
    url_depth INTEGER NOT NULL DEFAULT 0,
    inlinks_count INTEGER NOT NULL DEFAULT 0,
    outlinks_count INTEGER NOT NULL DEFAULT 0,
    internal_outlinks_count INTEGER NOT NULL DEFAULT 0,
    external_outlinks_count INTEGER NOT NULL DEFAULT 0,
    word_count INTEGER NOT NULL DEFAULT 0,
    text_length INTEGER NOT NULL DEFAULT 0,
    html_length INTEGER NOT NULL DEFAULT 0,
    text_to_code_ratio REAL NOT NULL DEFAULT 0,
    content_hash TEXT,
    text_hash TEXT,
    h2_count INTEGER NOT NULL DEFAULT 0,
    h3_count INTEGER NOT NULL DEFAULT 0,
    h4_count INTEGER NOT NULL DEFAULT 0,
    h5_count INTEGER NOT NULL DEFAULT 0,
    h6_count INTEGER NOT NULL DEFAULT 0,
    og_title TEXT,
    og_description TEXT,
    og_image TEXT,
    og_type TEXT,
    og_url TEXT,
    og_site_name TEXT,
    twitter_title TEXT,
    twitter_description TEXT,
    twitter_image TEXT,
    twitter_card TEXT,
    jsonld_count INTEGER NOT NULL DEFAULT 0,
    jsonld_types TEXT,
    jsonld_parse_errors INTEGER NOT NULL DEFAULT 0,
    jsonld_empty_blocks INTEGER NOT NULL DEFAULT 0,
    microdata_count INTEGER NOT NULL DEFAULT 0,
    microdata_types TEXT,
    rdfa_count INTEGER NOT NULL DEFAULT 0,
    rdfa_types TEXT,
    html_lang TEXT,
    viewport_content TEXT,
    viewport_valid INTEGER NOT NULL DEFAULT 0,
    form_missing_label_count INTEGER NOT NULL DEFAULT 0,
    empty_button_count INTEGER NOT NULL DEFAULT 0,
    empty_link_count INTEGER NOT NULL DEFAULT 0,
    resource_total_size INTEGER NOT NULL DEFAULT 0,
    css_resource_count INTEGER NOT NULL DEFAULT 0,
    css_total_size INTEGER NOT NULL DEFAULT 0,
    js_resource_count INTEGER NOT NULL DEFAULT 0,
    js_total_size INTEGER NOT NULL DEFAULT 0,
    image_resource_count INTEGER NOT NULL DEFAULT 0,
    image_total_size INTEGER NOT NULL DEFAULT 0,
    amp_url TEXT,
    redirect_final_url TEXT,
    redirect_chain_length INTEGER NOT NULL DEFAULT 0,
    redirect_loop INTEGER NOT NULL DEFAULT 0,
    found_in_sitemap INTEGER NOT NULL DEFAULT 0,
    sitemap_source TEXT,
    robots_noindex INTEGER NOT NULL DEFAULT 0,
    robots_nofollow INTEGER NOT NULL DEFAULT 0,
    canonical_is_self INTEGER NOT NULL DEFAULT 0,
    canonical_is_missing INTEGER NOT NULL DEFAULT 0,
    canonical_is_different INTEGER NOT NULL DEFAULT 0,
    indexability_status TEXT NOT NULL DEFAULT 'indexable',
    response_time_ms INTEGER,
    error TEXT,
    render_required INTEGER NOT NULL DEFAULT 0,
    render_reason TEXT,
    render_status TEXT NOT NULL DEFAULT 'not_rendered',
    render_error TEXT,
    render_time_ms INTEGER,
    rendered_at TEXT,
    rendered_title TEXT,
    rendered_meta_description TEXT,
    rendered_h1 TEXT,
    rendered_canonical TEXT,
    rendered_word_count INTEGER NOT NULL DEFAULT 0,
    rendered_link_count INTEGER NOT NULL DEFAULT 0,
    rendered_dom_changed INTEGER NOT NULL DEFAULT 0,
    js_error_count INTEGER NOT NULL DEFAULT 0,
    js_error_summary TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    dropped_links_count INTEGER NOT NULL DEFAULT 0,
    dropped_internal_links_count INTEGER NOT NULL DEFAULT 0,
    dropped_external_links_count INTEGER NOT NULL DEFAULT 0,
    parse_skip_reason TEXT,
    UNIQUE (scan_id, normalized_url),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// Anchors found on a page.
constexpr std::string_view kLinksTable = R"sql(CREATE TABLE IF NOT EXISTS links (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    target_url TEXT NOT NULL,
    normalized_target_url TEXT,
    link_type TEXT NOT NULL,
    anchor_text TEXT,
    has_child_elements INTEGER NOT NULL DEFAULT 0,
    rel TEXT,
    nofollow INTEGER NOT NULL DEFAULT 0,
    placement TEXT NOT NULL DEFAULT 'unknown',
    dom_order INTEGER NOT NULL DEFAULT 0,
    source_line INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

// The derived link graph of a scan.
constexpr std::string_view kLinkGraphMetaTable = R"sql(CREATE TABLE IF NOT EXISTS link_graph_meta (
    scan_id TEXT PRIMARY KEY,
    version INTEGER NOT NULL DEFAULT 1,
    status TEXT NOT NULL DEFAULT 'building',
    built_at TEXT,
    error TEXT,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kLinkGraphNodesTable = R"sql(CREATE TABLE IF NOT EXISTS link_graph_nodes (
    scan_id TEXT NOT NULL,
    url_id TEXT NOT NULL,
    node_index INTEGER NOT NULL,
    cluster_key TEXT NOT NULL,
    pagerank REAL NOT NULL DEFAULT 0,
    component_id INTEGER NOT NULL DEFAULT 0,
    component_size INTEGER NOT NULL DEFAULT 1,
    follow_inlinks_count INTEGER NOT NULL DEFAULT 0,
    follow_outlinks_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (scan_id, url_id),
    UNIQUE (scan_id, node_index),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kLinkGraphEdgesTable = R"sql(CREATE TABLE IF NOT EXISTS link_graph_edges (
    scan_id TEXT NOT NULL,
    source_node_index INTEGER NOT NULL,
    target_node_index INTEGER NOT NULL,
    total_link_count INTEGER NOT NULL DEFAULT 0,
    follow_link_count INTEGER NOT NULL DEFAULT 0,
    nofollow_link_count INTEGER NOT NULL DEFAULT 0,
    placement_summary TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (scan_id, source_node_index, target_node_index),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kLinkGraphClustersTable = R"sql(CREATE TABLE IF NOT EXISTS link_graph_clusters (
    scan_id TEXT NOT NULL,
    cluster_key TEXT NOT NULL,
    label TEXT NOT NULL,
    node_count INTEGER NOT NULL DEFAULT 0,
    avg_pagerank REAL NOT NULL DEFAULT 0,
    PRIMARY KEY (scan_id, cluster_key),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kLinkGraphClusterEdgesTable =
    R"sql(CREATE TABLE IF NOT EXISTS link_graph_cluster_edges (
    scan_id TEXT NOT NULL,
    source_cluster_key TEXT NOT NULL,
    target_cluster_key TEXT NOT NULL,
    total_link_count INTEGER NOT NULL DEFAULT 0,
    follow_link_count INTEGER NOT NULL DEFAULT 0,
    nofollow_link_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (scan_id, source_cluster_key, target_cluster_key),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// Per-project settings of the internal-linking views.
constexpr std::string_view kInternalLinkingSettingsTable =
    R"sql(CREATE TABLE IF NOT EXISTS internal_linking_settings (
    project_id TEXT PRIMARY KEY,
    min_contextual_donors INTEGER NOT NULL DEFAULT 2,
    max_recommended_depth INTEGER NOT NULL DEFAULT 3,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kInternalLinkingPrioritiesTable =
    R"sql(CREATE TABLE IF NOT EXISTS internal_linking_priorities (
    project_id TEXT NOT NULL,
    normalized_url TEXT NOT NULL,
    priority TEXT NOT NULL DEFAULT 'normal' CHECK(priority IN ('normal', 'important', 'key')),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (project_id, normalized_url),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

// Further page child tables.
constexpr std::string_view kImagesTable = R"sql(CREATE TABLE IF NOT EXISTS images (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    src TEXT NOT NULL,
    alt TEXT,
    alt_present INTEGER NOT NULL DEFAULT 0,
    dom_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kHreflangLinksTable = R"sql(CREATE TABLE IF NOT EXISTS hreflang_links (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    hreflang TEXT NOT NULL,
    href TEXT NOT NULL,
    normalized_href TEXT,
    dom_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

// url_dom_items is kCreateUrlDomItemsTable in the header.

// URLs skipped by a scan, counted by reason.
constexpr std::string_view kCrawlDiagnosticsTable = R"sql(CREATE TABLE IF NOT EXISTS crawl_diagnostics (
    scan_id TEXT NOT NULL,
    reason TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 0,
    sample_urls TEXT NOT NULL DEFAULT '[]',
    updated_at TEXT NOT NULL,
    PRIMARY KEY (scan_id, reason),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// Sub-resources of the pages, the distinct resources of a scan and redirect hops.
constexpr std::string_view kResourcesTable = R"sql(CREATE TABLE IF NOT EXISTS resources (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    resource_url TEXT NOT NULL,
    normalized_resource_url TEXT,
    resource_type TEXT NOT NULL,
    status_code INTEGER,
    content_type TEXT,
    content_length INTEGER,
    error TEXT,
    dom_order INTEGER NOT NULL DEFAULT 0,
    source_line INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kResourceInventoryTable = R"sql(CREATE TABLE IF NOT EXISTS resource_inventory (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    resource_url TEXT NOT NULL,
    normalized_resource_url TEXT NOT NULL,
    resource_type TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'internal',
    status_code INTEGER,
    content_type TEXT,
    content_length INTEGER,
    error TEXT,
    discovery_source TEXT NOT NULL DEFAULT 'html',
    first_seen_source_url_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (scan_id, normalized_resource_url),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (first_seen_source_url_id) REFERENCES urls(id) ON DELETE SET NULL
))sql";

constexpr std::string_view kRedirectChainsTable = R"sql(CREATE TABLE IF NOT EXISTS redirect_chains (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    source_url TEXT NOT NULL,
    hop_index INTEGER NOT NULL,
    hop_url TEXT NOT NULL,
    status_code INTEGER,
    location TEXT,
    normalized_location TEXT,
    final_url TEXT,
    is_final INTEGER NOT NULL DEFAULT 0,
    is_loop INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (source_url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

// Audit findings.
constexpr std::string_view kIssuesTable = R"sql(CREATE TABLE IF NOT EXISTS issues (
    id TEXT PRIMARY KEY,
    scan_id TEXT NOT NULL,
    url_id TEXT,
    issue_type TEXT NOT NULL,
    severity TEXT NOT NULL,
    issue_status TEXT NOT NULL DEFAULT 'open',
    issue_note TEXT,
    title TEXT NOT NULL,
    description TEXT NOT NULL,
    recommendation TEXT NOT NULL,
    evidence_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    list_rank INTEGER,
    target TEXT,
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

// Re-crawls of a selection of URLs of a finished scan.
constexpr std::string_view kSelectedUrlRecrawlTasksTable =
    R"sql(CREATE TABLE IF NOT EXISTS selected_url_recrawl_tasks (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    source_scan_id TEXT NOT NULL,
    temp_scan_id TEXT NOT NULL,
    status TEXT NOT NULL,
    selected_count INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    finished_at TEXT,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (source_scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (temp_scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kSelectedUrlRecrawlTaskUrlsTable =
    R"sql(CREATE TABLE IF NOT EXISTS selected_url_recrawl_task_urls (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    source_scan_id TEXT NOT NULL,
    source_url_id TEXT NOT NULL,
    normalized_url TEXT NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (task_id) REFERENCES selected_url_recrawl_tasks(id) ON DELETE CASCADE,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE,
    FOREIGN KEY (source_scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

// Triage decisions that a project carries from scan to scan, one per issue type, page (or
// "__scan__") and target: what the finding names beyond its page, a link's, resource's, image's,
// canonical's, hreflang's or redirect's URL (the analyzer's issue_target), '' for a type that names
// none, and NULL in a decision stored before targets were kept, which is read as the decision on
// the findings it was made on.
constexpr std::string_view kIssueTriagePoliciesTable =
    R"sql(CREATE TABLE IF NOT EXISTS issue_triage_policies (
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
))sql";

// Search and performance integrations: one connection per project and source, and its metrics.
constexpr std::string_view kGoogleSearchConsoleConnectionsTable =
    R"sql(CREATE TABLE IF NOT EXISTS google_search_console_connections (
    project_id TEXT PRIMARY KEY,
    site_url TEXT NOT NULL,
    auth_status TEXT NOT NULL DEFAULT 'not_connected',
    verification_status TEXT NOT NULL DEFAULT 'pending',
    last_sync_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kGoogleSearchConsoleUrlMetricsTable =
    R"sql(CREATE TABLE IF NOT EXISTS google_search_console_url_metrics (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    url TEXT NOT NULL,
    query TEXT,
    date TEXT NOT NULL,
    clicks INTEGER NOT NULL DEFAULT 0,
    impressions INTEGER NOT NULL DEFAULT 0,
    ctr REAL NOT NULL DEFAULT 0,
    position REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (project_id, url, query, date),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kGoogleAnalyticsConnectionsTable =
    R"sql(CREATE TABLE IF NOT EXISTS google_analytics_connections (
    project_id TEXT PRIMARY KEY,
    property_id TEXT NOT NULL,
    property_name TEXT,
    auth_status TEXT NOT NULL DEFAULT 'not_connected',
    last_sync_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kGoogleAnalyticsUrlMetricsTable =
    R"sql(CREATE TABLE IF NOT EXISTS google_analytics_url_metrics (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    url TEXT NOT NULL,
    date TEXT NOT NULL,
    sessions INTEGER NOT NULL DEFAULT 0,
    engaged_sessions INTEGER NOT NULL DEFAULT 0,
    total_users INTEGER NOT NULL DEFAULT 0,
    conversions REAL NOT NULL DEFAULT 0,
    event_count INTEGER NOT NULL DEFAULT 0,
    average_engagement_time_seconds REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (project_id, url, date),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kPagespeedLighthouseConnectionsTable =
    R"sql(CREATE TABLE IF NOT EXISTS pagespeed_lighthouse_connections (
    project_id TEXT PRIMARY KEY,
    target_url TEXT NOT NULL,
    strategy TEXT NOT NULL DEFAULT 'mobile',
    locale TEXT,
    api_status TEXT NOT NULL DEFAULT 'not_configured',
    last_sync_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kPagespeedLighthouseUrlMetricsTable =
    R"sql(CREATE TABLE IF NOT EXISTS pagespeed_lighthouse_url_metrics (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    url TEXT NOT NULL,
    date TEXT NOT NULL,
    strategy TEXT NOT NULL DEFAULT 'mobile',
    performance_score REAL NOT NULL DEFAULT 0,
    accessibility_score REAL NOT NULL DEFAULT 0,
    best_practices_score REAL NOT NULL DEFAULT 0,
    seo_score REAL NOT NULL DEFAULT 0,
    pwa_score REAL,
    fcp_ms REAL NOT NULL DEFAULT 0,
    lcp_ms REAL NOT NULL DEFAULT 0,
    cls REAL NOT NULL DEFAULT 0,
    inp_ms REAL NOT NULL DEFAULT 0,
    tti_ms REAL NOT NULL DEFAULT 0,
    total_blocking_time_ms REAL NOT NULL DEFAULT 0,
    speed_index_ms REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (project_id, url, date, strategy),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kCruxCoreWebVitalsConnectionsTable =
    R"sql(CREATE TABLE IF NOT EXISTS crux_core_web_vitals_connections (
    project_id TEXT PRIMARY KEY,
    target TEXT NOT NULL,
    target_kind TEXT NOT NULL DEFAULT 'origin',
    form_factor TEXT NOT NULL DEFAULT 'all',
    collection_period_days INTEGER NOT NULL DEFAULT 28,
    api_status TEXT NOT NULL DEFAULT 'not_configured',
    last_sync_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kCruxCoreWebVitalsMetricsTable =
    R"sql(CREATE TABLE IF NOT EXISTS crux_core_web_vitals_metrics (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    target TEXT NOT NULL,
    target_kind TEXT NOT NULL DEFAULT 'origin',
    form_factor TEXT NOT NULL DEFAULT 'all',
    collection_period_start TEXT NOT NULL,
    collection_period_end TEXT NOT NULL,
    lcp_p75_ms REAL NOT NULL DEFAULT 0,
    cls_p75 REAL NOT NULL DEFAULT 0,
    inp_p75_ms REAL NOT NULL DEFAULT 0,
    fcp_p75_ms REAL NOT NULL DEFAULT 0,
    ttfb_p75_ms REAL NOT NULL DEFAULT 0,
    lcp_good_share REAL NOT NULL DEFAULT 0,
    lcp_needs_improvement_share REAL NOT NULL DEFAULT 0,
    lcp_poor_share REAL NOT NULL DEFAULT 0,
    cls_good_share REAL NOT NULL DEFAULT 0,
    cls_needs_improvement_share REAL NOT NULL DEFAULT 0,
    cls_poor_share REAL NOT NULL DEFAULT 0,
    inp_good_share REAL NOT NULL DEFAULT 0,
    inp_needs_improvement_share REAL NOT NULL DEFAULT 0,
    inp_poor_share REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (project_id, target, target_kind, form_factor, collection_period_end),
    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE
))sql";

// The derived site-structure tree of a scan.
constexpr std::string_view kSiteStructureNodesTable = R"sql(CREATE TABLE IF NOT EXISTS site_structure_nodes (
    scan_id TEXT NOT NULL,
    node_key TEXT NOT NULL,
    parent_key TEXT,
    label TEXT NOT NULL,
    depth INTEGER NOT NULL DEFAULT 0,
    total_urls INTEGER NOT NULL DEFAULT 0,
    indexable_urls INTEGER NOT NULL DEFAULT 0,
    issue_count INTEGER NOT NULL DEFAULT 0,
    critical_count INTEGER NOT NULL DEFAULT 0,
    warning_count INTEGER NOT NULL DEFAULT 0,
    notice_count INTEGER NOT NULL DEFAULT 0,
    status_2xx_count INTEGER NOT NULL DEFAULT 0,
    status_3xx_count INTEGER NOT NULL DEFAULT 0,
    status_4xx_count INTEGER NOT NULL DEFAULT 0,
    status_5xx_count INTEGER NOT NULL DEFAULT 0,
    status_other_count INTEGER NOT NULL DEFAULT 0,
    direct_url_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (scan_id, node_key),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE
))sql";

constexpr std::string_view kUrlStructureUrlsTable = R"sql(CREATE TABLE IF NOT EXISTS url_structure_urls (
    scan_id TEXT NOT NULL,
    url_id TEXT NOT NULL,
    path_key TEXT NOT NULL,
    path_depth INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (scan_id, url_id),
    FOREIGN KEY (scan_id) REFERENCES scans(id) ON DELETE CASCADE,
    FOREIGN KEY (url_id) REFERENCES urls(id) ON DELETE CASCADE
))sql";

constexpr std::array<std::string_view, 84> kBaseSchema = {
    // A table of earlier versions that nothing uses any more.
    "DROP TABLE IF EXISTS page_source_snapshots",
    kProjectsTable,
    kProjectTagsTable,
    kCrawlSettingsTable,
    kScansTable,
    kExportHistoryTable,
    "CREATE INDEX IF NOT EXISTS idx_export_history_project_created ON export_history(project_id, created_at "
    "DESC)",
    kExportPresetsTable,
    kCrawlFrontierTable,
    kUrlsTable,
    kLinksTable,
    kLinkGraphMetaTable,
    kLinkGraphNodesTable,
    kLinkGraphEdgesTable,
    kLinkGraphClustersTable,
    kLinkGraphClusterEdgesTable,
    kInternalLinkingSettingsTable,
    kInternalLinkingPrioritiesTable,
    kImagesTable,
    kHreflangLinksTable,
    kCreateUrlDomItemsTable,
    kCrawlDiagnosticsTable,
    kResourcesTable,
    kResourceInventoryTable,
    kRedirectChainsTable,
    kIssuesTable,
    kSelectedUrlRecrawlTasksTable,
    kSelectedUrlRecrawlTaskUrlsTable,
    kIssueTriagePoliciesTable,
    kGoogleSearchConsoleConnectionsTable,
    kGoogleSearchConsoleUrlMetricsTable,
    kGoogleAnalyticsConnectionsTable,
    kGoogleAnalyticsUrlMetricsTable,
    kPagespeedLighthouseConnectionsTable,
    kPagespeedLighthouseUrlMetricsTable,
    kCruxCoreWebVitalsConnectionsTable,
    kCruxCoreWebVitalsMetricsTable,
    kSiteStructureNodesTable,
    kUrlStructureUrlsTable,
    // Indexes. Every per-scan read filters on scan_id first, so the per-scan indexes lead with it.
    "CREATE INDEX IF NOT EXISTS idx_projects_updated_at ON projects(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_projects_name ON projects(name)",
    "CREATE INDEX IF NOT EXISTS idx_project_tags_tag ON project_tags(tag)",
    "CREATE INDEX IF NOT EXISTS idx_scans_project_id ON scans(project_id)",
    "CREATE INDEX IF NOT EXISTS idx_scans_project_created_at ON scans(project_id, created_at)",
    "CREATE INDEX IF NOT EXISTS idx_scans_project_status ON scans(project_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_id ON urls(scan_id)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_status ON urls(scan_id, status_code)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_depth ON urls(scan_id, depth)",
    "CREATE INDEX IF NOT EXISTS idx_urls_scan_normalized_url ON urls(scan_id, normalized_url)",
    "CREATE INDEX IF NOT EXISTS idx_links_scan_source ON links(scan_id, source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_links_scan_target_type ON links(scan_id, normalized_target_url, "
    "link_type)",
    "CREATE INDEX IF NOT EXISTS idx_link_graph_nodes_scan_index ON link_graph_nodes(scan_id, node_index)",
    "CREATE INDEX IF NOT EXISTS idx_link_graph_nodes_scan_cluster ON link_graph_nodes(scan_id, cluster_key)",
    "CREATE INDEX IF NOT EXISTS idx_link_graph_edges_source ON link_graph_edges(scan_id, source_node_index)",
    "CREATE INDEX IF NOT EXISTS idx_link_graph_edges_target ON link_graph_edges(scan_id, target_node_index)",
    "CREATE INDEX IF NOT EXISTS idx_images_scan_source ON images(scan_id, source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_hreflang_scan_source ON hreflang_links(scan_id, source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_resources_scan_source ON resources(scan_id, source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_resources_scan_type ON resources(scan_id, resource_type)",
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_scan_type ON resource_inventory(scan_id, "
    "resource_type)",
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_scan_scope ON resource_inventory(scan_id, scope)",
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_scan_status ON resource_inventory(scan_id, "
    "status_code)",
    "CREATE INDEX IF NOT EXISTS idx_resource_inventory_scan_url ON resource_inventory(scan_id, "
    "normalized_resource_url)",
    "CREATE INDEX IF NOT EXISTS idx_redirect_chains_scan_source ON redirect_chains(scan_id, source_url_id)",
    "CREATE INDEX IF NOT EXISTS idx_crawl_diagnostics_scan ON crawl_diagnostics(scan_id)",
    "CREATE INDEX IF NOT EXISTS idx_issues_scan_id ON issues(scan_id)",
    "CREATE INDEX IF NOT EXISTS idx_issues_scan_severity ON issues(scan_id, severity)",
    "CREATE INDEX IF NOT EXISTS idx_issues_scan_type ON issues(scan_id, issue_type)",
    "CREATE INDEX IF NOT EXISTS idx_selected_recrawl_tasks_source ON "
    "selected_url_recrawl_tasks(source_scan_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_selected_recrawl_tasks_temp ON selected_url_recrawl_tasks(temp_scan_id)",
    "CREATE INDEX IF NOT EXISTS idx_selected_recrawl_task_urls_source ON "
    "selected_url_recrawl_task_urls(source_scan_id, source_url_id, status)",
    "CREATE INDEX IF NOT EXISTS idx_issue_triage_policies_project ON issue_triage_policies(project_id, "
    "enabled)",
    "CREATE INDEX IF NOT EXISTS idx_issue_triage_policies_signature ON issue_triage_policies(project_id, "
    "issue_type, normalized_url)",
    "CREATE INDEX IF NOT EXISTS idx_gsc_metrics_project_date ON "
    "google_search_console_url_metrics(project_id, date)",
    "CREATE INDEX IF NOT EXISTS idx_gsc_metrics_project_url ON google_search_console_url_metrics(project_id, "
    "url)",
    "CREATE INDEX IF NOT EXISTS idx_ga4_metrics_project_date ON google_analytics_url_metrics(project_id, "
    "date)",
    "CREATE INDEX IF NOT EXISTS idx_ga4_metrics_project_url ON google_analytics_url_metrics(project_id, url)",
    "CREATE INDEX IF NOT EXISTS idx_pagespeed_metrics_project_date ON "
    "pagespeed_lighthouse_url_metrics(project_id, date, strategy)",
    "CREATE INDEX IF NOT EXISTS idx_pagespeed_metrics_project_url ON "
    "pagespeed_lighthouse_url_metrics(project_id, url)",
    "CREATE INDEX IF NOT EXISTS idx_crux_metrics_project_period ON crux_core_web_vitals_metrics(project_id, "
    "collection_period_end, form_factor)",
    "CREATE INDEX IF NOT EXISTS idx_crux_metrics_project_target ON crux_core_web_vitals_metrics(project_id, "
    "target)",
    "CREATE INDEX IF NOT EXISTS idx_site_structure_parent ON site_structure_nodes(scan_id, parent_key)",
    "CREATE INDEX IF NOT EXISTS idx_site_structure_node ON site_structure_nodes(scan_id, node_key)",
    "CREATE INDEX IF NOT EXISTS idx_url_structure_path ON url_structure_urls(scan_id, path_key)",
};

}  // namespace

std::span<const std::string_view> base_schema_statements() {
  return kBaseSchema;
}

Result<void> create_base_schema(DatabasePool& pool) {
  for (std::string_view statement : kBaseSchema) {
    Result<void> done = pool.execute_script(statement);
    if (!done.ok()) return done.take_error();
  }
  return base::ok();
}

}  // namespace veldcrawl::storage
