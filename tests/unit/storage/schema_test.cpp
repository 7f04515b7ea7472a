#include "storage/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage_test_support.hpp"

namespace veldcrawl::storage {
namespace {

using testing::expect_ok;
using testing::open_test_pool;
using testing::ScratchFolder;
using testing::table_columns;

constexpr std::string_view kCreateTable = "CREATE TABLE IF NOT EXISTS ";
constexpr std::string_view kCreateIndex = "CREATE INDEX IF NOT EXISTS ";

// The error text of a result, so that an unexpected success fails the comparison instead of the run.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result.ok() ? std::string("<no error>") : result.error();
}

std::int64_t count_rows(Executor& db, const std::string& sql) {
  return expect_ok(expect_ok(db.fetch_one(sql)).i64("n"));
}

std::int64_t table_rows(Executor& db, const std::string& table) {
  return count_rows(db, "SELECT COUNT(*) AS n FROM " + table);
}

std::vector<std::string> names_of(Executor& db, std::string_view type) {
  std::vector<std::string> names;
  for (const Row& row : expect_ok(db.fetch_all(
           "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
           {Value(type)}))) {
    names.push_back(expect_ok(row.text("name")));
  }
  return names;
}

// Everything the file's schema holds, to compare two states of it.
std::vector<std::string> master_snapshot(Executor& db) {
  std::vector<std::string> entries;
  for (const Row& row :
       expect_ok(db.fetch_all("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
    entries.push_back(expect_ok(row.text("type")) + "|" + expect_ok(row.text("name")) + "|" +
                      expect_ok(row.text("tbl_name")) + "|" +
                      expect_ok(row.opt_text("sql")).value_or("<none>"));
  }
  return entries;
}

std::int64_t schema_version(Executor& db) {
  return expect_ok(expect_ok(db.fetch_one("PRAGMA schema_version")).i64("schema_version"));
}

// The table and key columns of an index, as "table(a, b DESC)".
std::string index_shape(Executor& db, const std::string& index) {
  std::optional<Row> owner = expect_ok(db.fetch_optional(
      "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", {Value(index)}));
  if (!owner) return "<missing>";
  std::string shape = expect_ok(owner->text("tbl_name")) + "(";
  bool first = true;
  for (const Row& row : expect_ok(db.fetch_all("PRAGMA index_xinfo(" + index + ")"))) {
    if (expect_ok(row.i64("key")) == 0) continue;
    if (!first) shape += ", ";
    first = false;
    shape += expect_ok(row.text("name"));
    if (expect_ok(row.i64("desc")) == 1) shape += " DESC";
  }
  return shape + ")";
}

// The name that a CREATE INDEX statement of the base schema creates.
std::string created_index_name(std::string_view statement) {
  std::string_view rest = statement.substr(kCreateIndex.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

DatabasePool fresh_schema(const ScratchFolder& folder) {
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(create_base_schema(pool));
  return pool;
}

// ---------------------------------------------------------------------------------------------------
// The statement list

constexpr std::string_view kIndexOrder[] = {
    "idx_projects_updated_at",
    "idx_projects_name",
    "idx_project_tags_tag",
    "idx_scans_project_id",
    "idx_scans_project_created_at",
    "idx_scans_project_status",
    "idx_urls_scan_id",
    "idx_urls_scan_status",
    "idx_urls_scan_depth",
    "idx_urls_scan_normalized_url",
    "idx_links_scan_source",
    "idx_links_scan_target_type",
    "idx_link_graph_nodes_scan_index",
    "idx_link_graph_nodes_scan_cluster",
    "idx_link_graph_edges_source",
    "idx_link_graph_edges_target",
    "idx_images_scan_source",
    "idx_hreflang_scan_source",
    "idx_resources_scan_source",
    "idx_resources_scan_type",
    "idx_resource_inventory_scan_type",
    "idx_resource_inventory_scan_scope",
    "idx_resource_inventory_scan_status",
    "idx_resource_inventory_scan_url",
    "idx_redirect_chains_scan_source",
    "idx_crawl_diagnostics_scan",
    "idx_issues_scan_id",
    "idx_issues_scan_severity",
    "idx_issues_scan_type",
    "idx_selected_recrawl_tasks_source",
    "idx_selected_recrawl_tasks_temp",
    "idx_selected_recrawl_task_urls_source",
    "idx_issue_triage_policies_project",
    "idx_issue_triage_policies_signature",
    "idx_gsc_metrics_project_date",
    "idx_gsc_metrics_project_url",
    "idx_ga4_metrics_project_date",
    "idx_ga4_metrics_project_url",
    "idx_pagespeed_metrics_project_date",
    "idx_pagespeed_metrics_project_url",
    "idx_crux_metrics_project_period",
    "idx_crux_metrics_project_target",
    "idx_site_structure_parent",
    "idx_site_structure_node",
    "idx_url_structure_path",
};

// Tables in the order the base schema creates them (statement 7 is the export-history index).
constexpr std::string_view kTableOrder[] = {
    "projects",
    "project_tags",
    "crawl_settings",
    "scans",
    "export_history",
    "export_presets",
    "crawl_frontier",
    "urls",
    "links",
    "link_graph_meta",
    "link_graph_nodes",
    "link_graph_edges",
    "link_graph_clusters",
    "link_graph_cluster_edges",
    "internal_linking_settings",
    "internal_linking_priorities",
    "images",
    "hreflang_links",
    "url_dom_items",
    "crawl_diagnostics",
    "resources",
    "resource_inventory",
    "redirect_chains",
    "issues",
    "selected_url_recrawl_tasks",
    "selected_url_recrawl_task_urls",
    "issue_triage_policies",
    "google_search_console_connections",
    "google_search_console_url_metrics",
    "google_analytics_connections",
    "google_analytics_url_metrics",
    "pagespeed_lighthouse_connections",
    "pagespeed_lighthouse_url_metrics",
    "crux_core_web_vitals_connections",
    "crux_core_web_vitals_metrics",
    "site_structure_nodes",
    "url_structure_urls",
};

TEST(SchemaStatements, RunTheDropThenTheTablesThenTheIndexesInOrder) {
  std::span<const std::string_view> statements = base_schema_statements();
  ASSERT_EQ(statements.size(), 84u);
  EXPECT_EQ(statements[0], "DROP TABLE IF EXISTS page_source_snapshots");
  EXPECT_EQ(statements[6],
            "CREATE INDEX IF NOT EXISTS idx_export_history_project_created ON export_history(project_id, "
            "created_at DESC)");

  std::vector<std::string> tables;
  for (std::size_t i = 1; i < 39; ++i) {
    if (i == 6) continue;
    std::string_view statement = statements[i];
    ASSERT_TRUE(statement.starts_with(kCreateTable)) << "statement " << i + 1 << ": " << statement;
    std::string_view rest = statement.substr(kCreateTable.size());
    tables.emplace_back(rest.substr(0, rest.find_first_of(" (")));
  }
  EXPECT_EQ(tables, std::vector<std::string>(std::begin(kTableOrder), std::end(kTableOrder)));
  EXPECT_EQ(statements[20], kCreateUrlDomItemsTable);

  std::vector<std::string> indexes;
  for (std::size_t i = 39; i < statements.size(); ++i) {
    ASSERT_TRUE(statements[i].starts_with(kCreateIndex)) << "statement " << i + 1 << ": " << statements[i];
    indexes.push_back(created_index_name(statements[i]));
  }
  EXPECT_EQ(indexes, std::vector<std::string>(std::begin(kIndexOrder), std::end(kIndexOrder)));
}

// ---------------------------------------------------------------------------------------------------
// Tables and columns of a new file

TEST(SchemaTables, NewFileHasExactlyTheTablesWithTheirColumnCounts) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  const std::map<std::string, std::size_t> expected = {
      {"projects", 12},
      {"project_tags", 3},
      {"crawl_settings", 38},
      {"scans", 55},
      {"export_history", 11},
      {"export_presets", 5},
      {"crawl_frontier", 11},
      {"urls", 121},
      {"links", 14},
      {"link_graph_meta", 5},
      {"link_graph_nodes", 9},
      {"link_graph_edges", 7},
      {"link_graph_clusters", 5},
      {"link_graph_cluster_edges", 6},
      {"internal_linking_settings", 4},
      {"internal_linking_priorities", 4},
      {"images", 8},
      {"hreflang_links", 8},
      {"url_dom_items", 11},
      {"crawl_diagnostics", 5},
      {"resources", 13},
      {"resource_inventory", 14},
      {"redirect_chains", 13},
      {"issues", 14},
      {"selected_url_recrawl_tasks", 10},
      {"selected_url_recrawl_task_urls", 10},
      {"issue_triage_policies", 10},
      {"google_search_console_connections", 8},
      {"google_search_console_url_metrics", 11},
      {"google_analytics_connections", 8},
      {"google_analytics_url_metrics", 12},
      {"pagespeed_lighthouse_connections", 9},
      {"pagespeed_lighthouse_url_metrics", 19},
      {"crux_core_web_vitals_connections", 10},
      {"crux_core_web_vitals_metrics", 23},
      {"site_structure_nodes", 17},
      {"url_structure_urls", 4},
  };
  std::vector<std::string> expected_names;
  for (const auto& [table, count] : expected) {
    expected_names.push_back(table);
    EXPECT_EQ(table_columns(pool, table).size(), count) << table;
  }
  EXPECT_EQ(names_of(pool, "table"), expected_names);
}

TEST(SchemaTables, SettingsAndTheirScanCopyKeepTheirOwnColumnOrders) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  const std::vector<std::string> settings = {
      "project_id",
      "max_url_limit",
      "respect_robots_txt",
      "use_sitemap",
      "crawl_from_sitemap_only",
      "crawl_scope",
      "include_patterns",
      "exclude_patterns",
      "crawl_url_list",
      "custom_headers",
      "cookie_header",
      "auth_profile",
      "url_parameter_policy",
      "url_parameter_names",
      "canonicalized_url_policy",
      "collect_seo",
      "collect_technical",
      "collect_links",
      "collect_content",
      "collect_resources",
      "collect_structured_data",
      "collect_images",
      "collect_accessibility",
      "collect_security",
      "collect_international",
      "collect_social",
      "render_mode",
      "crawl_depth",
      "request_delay_ms",
      "per_host_delay_ms",
      "retry_attempts",
      "retry_delay_ms",
      "crawl_budget_url_limit",
      "crawl_budget_time_seconds",
      "concurrency",
      "user_agent",
      "created_at",
      "updated_at",
  };
  const std::vector<std::string> scans = {
      "id",
      "project_id",
      "status",
      "phase",
      "started_at",
      "finished_at",
      "total_discovered",
      "total_crawled",
      "error_count",
      "current_url",
      "start_url",
      "max_url_limit",
      "crawl_depth",
      "request_delay_ms",
      "per_host_delay_ms",
      "retry_attempts",
      "retry_delay_ms",
      "crawl_budget_url_limit",
      "crawl_budget_time_seconds",
      "concurrency",
      "user_agent",
      "respect_robots_txt",
      "use_sitemap",
      "crawl_from_sitemap_only",
      "crawl_scope",
      "include_patterns",
      "exclude_patterns",
      "crawl_url_list",
      "custom_headers",
      "cookie_header",
      "auth_profile",
      "url_parameter_policy",
      "url_parameter_names",
      "canonicalized_url_policy",
      "collect_seo",
      "collect_technical",
      "collect_links",
      "collect_content",
      "collect_resources",
      "collect_structured_data",
      "collect_images",
      "collect_accessibility",
      "collect_security",
      "collect_international",
      "collect_social",
      "render_mode",
      "scan_kind",
      "source_scan_id",
      "control_action",
      "sitemap_discovered_at",
      "error",
      "created_at",
      "updated_at",
      "analysed_at",
      "analysed_page_rowid",
  };
  EXPECT_EQ(table_columns(pool, "crawl_settings"), settings);
  EXPECT_EQ(table_columns(pool, "scans"), scans);
}

struct ColumnCase {
  std::string_view table;
  int position;  // 0-based, as PRAGMA table_info numbers them
  std::string_view name;
  std::string_view type;
  bool not_null;
  std::optional<std::string_view> default_value;  // as SQLite stores the expression
};

// Columns across the tables whose definitions are easy to get subtly wrong: quoted and empty text
// defaults, JSON defaults, REAL columns, nullable counters and positions inside the long tables.
const ColumnCase kColumnCases[] = {
    {"projects", 0, "id", "TEXT", false, std::nullopt},
    {"projects", 9, "health_score", "INTEGER", false, std::nullopt},
    {"projects", 11, "issues_count", "INTEGER", true, "0"},
    {"crawl_settings", 10, "cookie_header", "TEXT", true, "''"},
    {"crawl_settings", 11, "auth_profile", "TEXT", true, R"('{"kind":"none"}')"},
    {"crawl_settings", 31, "retry_delay_ms", "INTEGER", true, "500"},
    {"crawl_settings", 35, "user_agent", "TEXT", true, std::nullopt},
    {"scans", 3, "phase", "TEXT", true, "'idle'"},
    {"scans", 24, "crawl_scope", "TEXT", true, "'host_with_www'"},
    {"scans", 46, "scan_kind", "TEXT", true, "'full'"},
    {"scans", 47, "source_scan_id", "TEXT", false, std::nullopt},
    {"crawl_frontier", 6, "state", "TEXT", true, "'queued'"},
    {"urls", 4, "status_code", "INTEGER", false, std::nullopt},
    {"urls", 8, "content_length", "TEXT", false, std::nullopt},
    {"urls", 37, "indexable", "INTEGER", true, "1"},
    {"urls", 47, "text_to_code_ratio", "REAL", true, "0"},
    {"urls", 97, "indexability_status", "TEXT", true, "'indexable'"},
    {"urls", 98, "response_time_ms", "INTEGER", false, std::nullopt},
    {"urls", 102, "render_status", "TEXT", true, "'not_rendered'"},
    {"urls", 104, "render_time_ms", "INTEGER", false, std::nullopt},
    {"urls", 114, "js_error_summary", "TEXT", false, std::nullopt},
    {"urls", 116, "updated_at", "TEXT", true, std::nullopt},
    {"urls", 117, "dropped_links_count", "INTEGER", true, "0"},
    {"urls", 119, "dropped_external_links_count", "INTEGER", true, "0"},
    {"urls", 120, "parse_skip_reason", "TEXT", false, std::nullopt},
    {"links", 10, "placement", "TEXT", true, "'unknown'"},
    {"links", 12, "source_line", "INTEGER", true, "0"},
    {"url_dom_items", 9, "source_line", "INTEGER", true, "0"},
    {"resources", 8, "content_length", "INTEGER", false, std::nullopt},
    {"resource_inventory", 5, "scope", "TEXT", true, "'internal'"},
    {"resource_inventory", 10, "discovery_source", "TEXT", true, "'html'"},
    {"redirect_chains", 4, "hop_index", "INTEGER", true, std::nullopt},
    {"issues", 2, "url_id", "TEXT", false, std::nullopt},
    {"issues", 10, "evidence_json", "TEXT", true, "'{}'"},
    {"crawl_diagnostics", 3, "sample_urls", "TEXT", true, "'[]'"},
    {"internal_linking_settings", 1, "min_contextual_donors", "INTEGER", true, "2"},
    {"internal_linking_settings", 2, "max_recommended_depth", "INTEGER", true, "3"},
    {"internal_linking_priorities", 2, "priority", "TEXT", true, "'normal'"},
    {"link_graph_meta", 1, "version", "INTEGER", true, "1"},
    {"link_graph_meta", 2, "status", "TEXT", true, "'building'"},
    {"link_graph_nodes", 4, "pagerank", "REAL", true, "0"},
    {"link_graph_nodes", 6, "component_size", "INTEGER", true, "1"},
    {"link_graph_edges", 6, "placement_summary", "TEXT", true, "''"},
    {"site_structure_nodes", 2, "parent_key", "TEXT", false, std::nullopt},
    {"site_structure_nodes", 16, "direct_url_count", "INTEGER", true, "0"},
    {"google_search_console_connections", 3, "verification_status", "TEXT", true, "'pending'"},
    {"google_search_console_url_metrics", 3, "query", "TEXT", false, std::nullopt},
    {"google_analytics_url_metrics", 9, "average_engagement_time_seconds", "REAL", true, "0"},
    {"pagespeed_lighthouse_connections", 4, "api_status", "TEXT", true, "'not_configured'"},
    {"pagespeed_lighthouse_url_metrics", 9, "pwa_score", "REAL", false, std::nullopt},
    {"crux_core_web_vitals_connections", 4, "collection_period_days", "INTEGER", true, "28"},
    {"crux_core_web_vitals_metrics", 20, "inp_poor_share", "REAL", true, "0"},
};

TEST(SchemaTables, ColumnsHaveTheirTypesConstraintsAndDefaults) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  for (const ColumnCase& c : kColumnCases) {
    SCOPED_TRACE(std::string(c.table) + "." + std::string(c.name));
    std::vector<Row> rows = expect_ok(pool.fetch_all("PRAGMA table_info(" + std::string(c.table) + ")"));
    ASSERT_LT(static_cast<std::size_t>(c.position), rows.size());
    const Row& row = rows[static_cast<std::size_t>(c.position)];
    EXPECT_EQ(expect_ok(row.text("name")), c.name);
    EXPECT_EQ(expect_ok(row.text("type")), c.type);
    EXPECT_EQ(expect_ok(row.i64("notnull")) == 1, c.not_null);
    std::optional<std::string> stored = expect_ok(row.opt_text("dflt_value"));
    EXPECT_EQ(stored, c.default_value ? std::optional<std::string>(*c.default_value) : std::nullopt);
  }
}

TEST(SchemaTables, EveryNotNullColumnWithoutDefaultIsOneTheWritersAlwaysBind) {
  // A NOT NULL column without a default cannot be added to an older table, and an insert that
  // leaves it out fails; the urls table has exactly the five columns every page upsert binds.
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  std::vector<std::string> required;
  for (const Row& row : expect_ok(pool.fetch_all("PRAGMA table_info(urls)"))) {
    if (expect_ok(row.i64("notnull")) == 1 && !expect_ok(row.opt_text("dflt_value"))) {
      required.push_back(expect_ok(row.text("name")));
    }
  }
  EXPECT_EQ(required,
            (std::vector<std::string>{"scan_id", "url", "normalized_url", "created_at", "updated_at"}));
}

// ---------------------------------------------------------------------------------------------------
// Indexes, keys and foreign keys

TEST(SchemaIndexes, EachIndexCoversItsTableAndColumns) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  const std::map<std::string, std::string> expected = {
      {"idx_export_history_project_created", "export_history(project_id, created_at DESC)"},
      {"idx_projects_updated_at", "projects(updated_at)"},
      {"idx_projects_name", "projects(name)"},
      {"idx_project_tags_tag", "project_tags(tag)"},
      {"idx_scans_project_id", "scans(project_id)"},
      {"idx_scans_project_created_at", "scans(project_id, created_at)"},
      {"idx_scans_project_status", "scans(project_id, status)"},
      {"idx_urls_scan_id", "urls(scan_id)"},
      {"idx_urls_scan_status", "urls(scan_id, status_code)"},
      {"idx_urls_scan_depth", "urls(scan_id, depth)"},
      {"idx_urls_scan_normalized_url", "urls(scan_id, normalized_url)"},
      {"idx_links_scan_source", "links(scan_id, source_url_id)"},
      {"idx_links_scan_target_type", "links(scan_id, normalized_target_url, link_type)"},
      {"idx_link_graph_nodes_scan_index", "link_graph_nodes(scan_id, node_index)"},
      {"idx_link_graph_nodes_scan_cluster", "link_graph_nodes(scan_id, cluster_key)"},
      {"idx_link_graph_edges_source", "link_graph_edges(scan_id, source_node_index)"},
      {"idx_link_graph_edges_target", "link_graph_edges(scan_id, target_node_index)"},
      {"idx_images_scan_source", "images(scan_id, source_url_id)"},
      {"idx_hreflang_scan_source", "hreflang_links(scan_id, source_url_id)"},
      {"idx_resources_scan_source", "resources(scan_id, source_url_id)"},
      {"idx_resources_scan_type", "resources(scan_id, resource_type)"},
      {"idx_resource_inventory_scan_type", "resource_inventory(scan_id, resource_type)"},
      {"idx_resource_inventory_scan_scope", "resource_inventory(scan_id, scope)"},
      {"idx_resource_inventory_scan_status", "resource_inventory(scan_id, status_code)"},
      {"idx_resource_inventory_scan_url", "resource_inventory(scan_id, normalized_resource_url)"},
      {"idx_redirect_chains_scan_source", "redirect_chains(scan_id, source_url_id)"},
      {"idx_crawl_diagnostics_scan", "crawl_diagnostics(scan_id)"},
      {"idx_issues_scan_id", "issues(scan_id)"},
      {"idx_issues_scan_severity", "issues(scan_id, severity)"},
      {"idx_issues_scan_type", "issues(scan_id, issue_type)"},
      {"idx_selected_recrawl_tasks_source", "selected_url_recrawl_tasks(source_scan_id, status)"},
      {"idx_selected_recrawl_tasks_temp", "selected_url_recrawl_tasks(temp_scan_id)"},
      {"idx_selected_recrawl_task_urls_source",
       "selected_url_recrawl_task_urls(source_scan_id, source_url_id, status)"},
      {"idx_issue_triage_policies_project", "issue_triage_policies(project_id, enabled)"},
      {"idx_issue_triage_policies_signature",
       "issue_triage_policies(project_id, issue_type, normalized_url)"},
      {"idx_gsc_metrics_project_date", "google_search_console_url_metrics(project_id, date)"},
      {"idx_gsc_metrics_project_url", "google_search_console_url_metrics(project_id, url)"},
      {"idx_ga4_metrics_project_date", "google_analytics_url_metrics(project_id, date)"},
      {"idx_ga4_metrics_project_url", "google_analytics_url_metrics(project_id, url)"},
      {"idx_pagespeed_metrics_project_date", "pagespeed_lighthouse_url_metrics(project_id, date, strategy)"},
      {"idx_pagespeed_metrics_project_url", "pagespeed_lighthouse_url_metrics(project_id, url)"},
      {"idx_crux_metrics_project_period",
       "crux_core_web_vitals_metrics(project_id, collection_period_end, form_factor)"},
      {"idx_crux_metrics_project_target", "crux_core_web_vitals_metrics(project_id, target)"},
      {"idx_site_structure_parent", "site_structure_nodes(scan_id, parent_key)"},
      {"idx_site_structure_node", "site_structure_nodes(scan_id, node_key)"},
      {"idx_url_structure_path", "url_structure_urls(scan_id, path_key)"},
  };
  std::vector<std::string> expected_names;
  for (const auto& [index, shape] : expected) {
    expected_names.push_back(index);
    EXPECT_EQ(index_shape(pool, index), shape) << index;
  }
  EXPECT_EQ(names_of(pool, "index"), expected_names);
}

// Primary keys and UNIQUE constraints of a table, as "pk(a, b)" and "unique(c)", sorted.
std::vector<std::string> key_constraints(Executor& db, const std::string& table) {
  std::vector<std::string> keys;
  for (const Row& index : expect_ok(db.fetch_all("PRAGMA index_list(" + table + ")"))) {
    std::string origin = expect_ok(index.text("origin"));
    if (origin == "c") continue;
    std::string columns;
    for (const Row& column :
         expect_ok(db.fetch_all("PRAGMA index_info(" + expect_ok(index.text("name")) + ")"))) {
      if (!columns.empty()) columns += ", ";
      columns += expect_ok(column.text("name"));
    }
    keys.push_back((origin == "pk" ? "pk(" : "unique(") + columns + ")");
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(SchemaKeys, TablesHaveTheirPrimaryKeysAndUniqueConstraints) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  using Keys = std::vector<std::string>;
  const Keys id = {"pk(id)"};
  const Keys project = {"pk(project_id)"};
  const std::map<std::string, Keys> expected = {
      {"projects", id},
      {"project_tags", {"pk(project_id, tag)"}},
      {"crawl_settings", project},
      {"scans", id},
      {"export_history", id},
      {"export_presets", {"pk(id)", "unique(name)"}},
      {"crawl_frontier", {"pk(id)", "unique(scan_id, normalized_url)"}},
      {"urls", {"pk(id)", "unique(scan_id, normalized_url)"}},
      {"links", id},
      {"link_graph_meta", {"pk(scan_id)"}},
      {"link_graph_nodes", {"pk(scan_id, url_id)", "unique(scan_id, node_index)"}},
      {"link_graph_edges", {"pk(scan_id, source_node_index, target_node_index)"}},
      {"link_graph_clusters", {"pk(scan_id, cluster_key)"}},
      {"link_graph_cluster_edges", {"pk(scan_id, source_cluster_key, target_cluster_key)"}},
      {"internal_linking_settings", project},
      {"internal_linking_priorities", {"pk(project_id, normalized_url)"}},
      {"images", id},
      {"hreflang_links", id},
      {"url_dom_items", id},
      {"crawl_diagnostics", {"pk(scan_id, reason)"}},
      {"resources", id},
      {"resource_inventory", {"pk(id)", "unique(scan_id, normalized_resource_url)"}},
      {"redirect_chains", id},
      {"issues", id},
      {"selected_url_recrawl_tasks", id},
      {"selected_url_recrawl_task_urls", id},
      {"issue_triage_policies", {"pk(id)", "unique(project_id, issue_type, normalized_url, target)"}},
      {"google_search_console_connections", project},
      {"google_search_console_url_metrics", {"pk(id)", "unique(project_id, url, query, date)"}},
      {"google_analytics_connections", project},
      {"google_analytics_url_metrics", {"pk(id)", "unique(project_id, url, date)"}},
      {"pagespeed_lighthouse_connections", project},
      {"pagespeed_lighthouse_url_metrics", {"pk(id)", "unique(project_id, url, date, strategy)"}},
      {"crux_core_web_vitals_connections", project},
      {"crux_core_web_vitals_metrics",
       {"pk(id)", "unique(project_id, target, target_kind, form_factor, collection_period_end)"}},
      {"site_structure_nodes", {"pk(scan_id, node_key)"}},
      {"url_structure_urls", {"pk(scan_id, url_id)"}},
  };
  for (const auto& [table, keys] : expected) EXPECT_EQ(key_constraints(pool, table), keys) << table;
}

// Foreign keys of a table, as "column -> table.column ON DELETE action", sorted.
std::vector<std::string> foreign_keys(Executor& db, const std::string& table) {
  std::vector<std::string> keys;
  for (const Row& row : expect_ok(db.fetch_all("PRAGMA foreign_key_list(" + table + ")"))) {
    keys.push_back(expect_ok(row.text("from")) + " -> " + expect_ok(row.text("table")) + "." +
                   expect_ok(row.text("to")) + " ON DELETE " + expect_ok(row.text("on_delete")));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(SchemaKeys, ForeignKeysCascadeExceptTheFirstSeenPageAndTheLooseReferences) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  using Keys = std::vector<std::string>;
  const std::string project = "project_id -> projects.id ON DELETE CASCADE";
  const std::string scan = "scan_id -> scans.id ON DELETE CASCADE";
  const std::string page = "source_url_id -> urls.id ON DELETE CASCADE";
  const std::string url = "url_id -> urls.id ON DELETE CASCADE";
  // projects.last_scan_id, scans.source_scan_id, export_history.scan_id and
  // selected_url_recrawl_task_urls.source_url_id name rows loosely and carry no foreign key.
  const std::map<std::string, Keys> expected = {
      {"projects", {}},
      {"project_tags", {project}},
      {"crawl_settings", {project}},
      {"scans", {project}},
      {"export_history", {project}},
      {"export_presets", {}},
      {"crawl_frontier", {scan}},
      {"urls", {scan}},
      {"links", {scan, page}},
      {"link_graph_meta", {scan}},
      {"link_graph_nodes", {scan, url}},
      {"link_graph_edges", {scan}},
      {"link_graph_clusters", {scan}},
      {"link_graph_cluster_edges", {scan}},
      {"internal_linking_settings", {project}},
      {"internal_linking_priorities", {project}},
      {"images", {scan, page}},
      {"hreflang_links", {scan, page}},
      {"url_dom_items", {scan, page}},
      {"crawl_diagnostics", {scan}},
      {"resources", {scan, page}},
      {"resource_inventory", {"first_seen_source_url_id -> urls.id ON DELETE SET NULL", scan}},
      {"redirect_chains", {scan, page}},
      {"issues", {scan, url}},
      {"selected_url_recrawl_tasks",
       {project, "source_scan_id -> scans.id ON DELETE CASCADE",
        "temp_scan_id -> scans.id ON DELETE CASCADE"}},
      {"selected_url_recrawl_task_urls",
       {project, "source_scan_id -> scans.id ON DELETE CASCADE",
        "task_id -> selected_url_recrawl_tasks.id ON DELETE CASCADE"}},
      {"issue_triage_policies", {project}},
      {"google_search_console_connections", {project}},
      {"google_search_console_url_metrics", {project}},
      {"google_analytics_connections", {project}},
      {"google_analytics_url_metrics", {project}},
      {"pagespeed_lighthouse_connections", {project}},
      {"pagespeed_lighthouse_url_metrics", {project}},
      {"crux_core_web_vitals_connections", {project}},
      {"crux_core_web_vitals_metrics", {project}},
      {"site_structure_nodes", {scan}},
      {"url_structure_urls", {scan, url}},
  };
  for (const auto& [table, keys] : expected) {
    Keys sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(foreign_keys(pool, table), sorted) << table;
  }
}

// ---------------------------------------------------------------------------------------------------
// Behaviour of the constraints

constexpr std::string_view kProjectAndScan = R"sql(
INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at)
  VALUES ('p1', 'Site', 'https://example.com', 'https://example.com/', 't0', 't0');
INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency,
                   user_agent, respect_robots_txt, use_sitemap, created_at, updated_at)
  VALUES ('s1', 'p1', 'completed', 100, 5, 0, 4, 'agent', 1, 1, 't0', 't0');
INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at)
  VALUES ('u1', 's1', 'https://example.com/', 'https://example.com/', 't0', 't0');
)sql";

// One row in every table that belongs to project p1, hanging off scan s1 and page u1.
constexpr std::string_view kEveryProjectRow = R"sql(
INSERT INTO project_tags VALUES ('p1', 'client', 't0');
INSERT INTO crawl_settings (project_id, max_url_limit, respect_robots_txt, use_sitemap, crawl_depth,
                            request_delay_ms, concurrency, user_agent, created_at, updated_at)
  VALUES ('p1', 100, 1, 1, 5, 0, 4, 'agent', 't0', 't0');
INSERT INTO export_history (id, project_id, scan_id, file_name, file_path, format, resources_json,
                            request_json, created_at)
  VALUES ('e1', 'p1', 's1', 'a.csv', 'exports/a.csv', 'csv', '[]', '{}', 't0');
INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, created_at, updated_at)
  VALUES ('f1', 's1', 'https://example.com/', 'https://example.com/', 't0', 't0');
INSERT INTO links (id, scan_id, source_url_id, target_url, link_type, created_at)
  VALUES ('l1', 's1', 'u1', '/a', 'internal', 't0');
INSERT INTO link_graph_meta (scan_id) VALUES ('s1');
INSERT INTO link_graph_nodes (scan_id, url_id, node_index, cluster_key) VALUES ('s1', 'u1', 0, '/');
INSERT INTO link_graph_edges (scan_id, source_node_index, target_node_index) VALUES ('s1', 0, 0);
INSERT INTO link_graph_clusters (scan_id, cluster_key, label) VALUES ('s1', '/', '/');
INSERT INTO link_graph_cluster_edges (scan_id, source_cluster_key, target_cluster_key)
  VALUES ('s1', '/', '/');
INSERT INTO internal_linking_settings (project_id, updated_at) VALUES ('p1', 't0');
INSERT INTO internal_linking_priorities (project_id, normalized_url, priority, updated_at)
  VALUES ('p1', 'https://example.com/', 'key', 't0');
INSERT INTO images (id, scan_id, source_url_id, src, created_at) VALUES ('i1', 's1', 'u1', '/a.png', 't0');
INSERT INTO hreflang_links (id, scan_id, source_url_id, hreflang, href, created_at)
  VALUES ('h1', 's1', 'u1', 'en', '/en', 't0');
INSERT INTO url_dom_items (id, scan_id, source_url_id, item_type, label, primary_value, created_at)
  VALUES ('d1', 's1', 'u1', 'title', 'Title', 'Home', 't0');
INSERT INTO crawl_diagnostics (scan_id, reason, updated_at) VALUES ('s1', 'robots_disallowed', 't0');
INSERT INTO resources (id, scan_id, source_url_id, resource_url, resource_type, created_at)
  VALUES ('r1', 's1', 'u1', '/a.css', 'css', 't0');
INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type,
                                first_seen_source_url_id, created_at, updated_at)
  VALUES ('ri1', 's1', '/a.css', 'https://example.com/a.css', 'css', 'u1', 't0', 't0');
INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, created_at)
  VALUES ('rc1', 's1', 'u1', 'https://example.com/', 0, 'https://example.com/', 't0');
INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at)
  VALUES ('is1', 's1', 'u1', 'missing_title', 'warning', 't', 'd', 'r', 't0');
INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, created_at)
  VALUES ('is2', 's1', NULL, 'no_sitemap', 'notice', 't', 'd', 'r', 't0');
INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, created_at,
                                        updated_at)
  VALUES ('task1', 'p1', 's1', 's1', 'running', 't0', 't0');
INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id,
                                            normalized_url, status, created_at, updated_at)
  VALUES ('tu1', 'task1', 'p1', 's1', 'u1', 'https://example.com/', 'running', 't0', 't0');
INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, created_at,
                                   updated_at)
  VALUES ('tp1', 'p1', 'missing_title', 'https://example.com/', 'ignored', 't0', 't0');
INSERT INTO google_search_console_connections (project_id, site_url, created_at, updated_at)
  VALUES ('p1', 'sc-domain:example.com', 't0', 't0');
INSERT INTO google_search_console_url_metrics (id, project_id, url, date, created_at, updated_at)
  VALUES ('g1', 'p1', '/', '2024-01-01', 't0', 't0');
INSERT INTO google_analytics_connections (project_id, property_id, created_at, updated_at)
  VALUES ('p1', '123', 't0', 't0');
INSERT INTO google_analytics_url_metrics (id, project_id, url, date, created_at, updated_at)
  VALUES ('a1', 'p1', '/', '2024-01-01', 't0', 't0');
INSERT INTO pagespeed_lighthouse_connections (project_id, target_url, created_at, updated_at)
  VALUES ('p1', 'https://example.com/', 't0', 't0');
INSERT INTO pagespeed_lighthouse_url_metrics (id, project_id, url, date, created_at, updated_at)
  VALUES ('ps1', 'p1', '/', '2024-01-01', 't0', 't0');
INSERT INTO crux_core_web_vitals_connections (project_id, target, created_at, updated_at)
  VALUES ('p1', 'https://example.com', 't0', 't0');
INSERT INTO crux_core_web_vitals_metrics (id, project_id, target, collection_period_start,
                                          collection_period_end, created_at, updated_at)
  VALUES ('c1', 'p1', 'https://example.com', '2024-01-01', '2024-01-28', 't0', 't0');
INSERT INTO site_structure_nodes (scan_id, node_key, label) VALUES ('s1', '/', 'Homepage');
INSERT INTO url_structure_urls (scan_id, url_id, path_key) VALUES ('s1', 'u1', '/');
)sql";

DatabasePool populated_project(const ScratchFolder& folder) {
  DatabasePool pool = fresh_schema(folder);
  expect_ok(pool.execute_script(kProjectAndScan));
  expect_ok(pool.execute_script(kEveryProjectRow));
  return pool;
}

TEST(SchemaCascades, DeletingAProjectEmptiesEveryTableOfIt) {
  ScratchFolder folder;
  DatabasePool pool = populated_project(folder);
  for (std::string_view table : kTableOrder) {
    if (table == "export_presets") continue;  // presets belong to no project
    EXPECT_GT(table_rows(pool, std::string(table)), 0) << table << " holds no row before the delete";
  }
  EXPECT_EQ(expect_ok(pool.execute("DELETE FROM projects WHERE id = 'p1'")), 1u);
  for (std::string_view table : kTableOrder) {
    EXPECT_EQ(table_rows(pool, std::string(table)), 0) << table;
  }
}

TEST(SchemaCascades, DeletingAScanKeepsTheProjectItsSettingsAndItsExportHistory) {
  ScratchFolder folder;
  DatabasePool pool = populated_project(folder);
  // The recrawl task names s1 as source and temporary scan; it goes with it.
  expect_ok(pool.execute("DELETE FROM scans WHERE id = 's1'"));
  const std::set<std::string> kept = {
      "projects",
      "project_tags",
      "crawl_settings",
      "export_history",
      "internal_linking_settings",
      "internal_linking_priorities",
      "issue_triage_policies",
      "google_search_console_connections",
      "google_search_console_url_metrics",
      "google_analytics_connections",
      "google_analytics_url_metrics",
      "pagespeed_lighthouse_connections",
      "pagespeed_lighthouse_url_metrics",
      "crux_core_web_vitals_connections",
      "crux_core_web_vitals_metrics",
  };
  for (std::string_view table : kTableOrder) {
    if (table == "export_presets") continue;
    const std::int64_t expected = kept.contains(std::string(table)) ? 1 : 0;
    EXPECT_EQ(table_rows(pool, std::string(table)), expected) << table;
  }
}

TEST(SchemaCascades, DeletingAPageRemovesItsRowsAndEmptiesTheInventoryReference) {
  ScratchFolder folder;
  DatabasePool pool = populated_project(folder);
  // A second page with a link of its own, which must survive.
  expect_ok(pool.execute_script(R"sql(
    INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at)
      VALUES ('u2', 's1', 'https://example.com/b', 'https://example.com/b', 't0', 't0');
    INSERT INTO links (id, scan_id, source_url_id, target_url, link_type, created_at)
      VALUES ('l2', 's1', 'u2', '/', 'internal', 't0');
  )sql"));
  expect_ok(pool.execute("DELETE FROM urls WHERE id = 'u1'"));

  for (const char* table : {"images", "hreflang_links", "url_dom_items", "resources", "redirect_chains",
                            "link_graph_nodes", "url_structure_urls"}) {
    EXPECT_EQ(table_rows(pool, table), 0) << table;
  }
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM links WHERE id = 'l2'"), 1);
  EXPECT_EQ(table_rows(pool, "links"), 1);
  // The page's issue goes; the scan-level issue stays.
  std::vector<Row> issues = expect_ok(pool.fetch_all("SELECT id FROM issues"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(expect_ok(issues[0].text("id")), "is2");
  // The inventory row stays without its first-seen page; the loose task reference stays as it was.
  std::optional<std::string> first_seen = expect_ok(
      expect_ok(pool.fetch_one("SELECT first_seen_source_url_id FROM resource_inventory WHERE id = 'ri1'"))
          .opt_text("first_seen_source_url_id"));
  EXPECT_EQ(first_seen, std::nullopt);
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT source_url_id FROM selected_url_recrawl_task_urls"))
                          .text("source_url_id")),
            "u1");
}

TEST(SchemaConstraints, LooseReferencesAcceptRowsThatDoNotExistWhileRealOnesRefuseThem) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  expect_ok(pool.execute_script(kProjectAndScan));
  expect_ok(pool.execute_script(R"sql(
    UPDATE projects SET last_scan_id = 'gone';
    UPDATE scans SET source_scan_id = 'gone';
    INSERT INTO export_history (id, project_id, scan_id, file_name, file_path, format, resources_json,
                                request_json, created_at)
      VALUES ('e1', 'p1', 'gone', 'a.csv', 'exports/a.csv', 'csv', '[]', '{}', 't0');
    INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, created_at,
                                            updated_at)
      VALUES ('task1', 'p1', 's1', 's1', 'running', 't0', 't0');
    INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, source_url_id,
                                                normalized_url, status, created_at, updated_at)
      VALUES ('tu1', 'task1', 'p1', 's1', 'gone', 'https://example.com/x', 'running', 't0', 't0');
  )sql"));

  const std::string refused = "error returned from database: FOREIGN KEY constraint failed";
  EXPECT_EQ(
      error_of(pool.execute("INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at) "
                            "VALUES ('u9', 'gone', 'x', 'x', 't0', 't0')")),
      refused);
  EXPECT_EQ(error_of(pool.execute(
                "INSERT INTO links (id, scan_id, source_url_id, target_url, link_type, created_at) "
                "VALUES ('l9', 's1', 'gone', '/', 'internal', 't0')")),
            refused);
  EXPECT_EQ(error_of(pool.execute("INSERT INTO project_tags VALUES ('gone', 'tag', 't0')")), refused);
}

TEST(SchemaConstraints, PriorityAcceptsOnlyTheThreeLevels) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  expect_ok(pool.execute_script(kProjectAndScan));
  const std::string insert =
      "INSERT INTO internal_linking_priorities (project_id, normalized_url, priority, updated_at) "
      "VALUES ('p1', ?, ?, 't0')";
  struct Case {
    const char* priority;
    bool accepted;
  };
  const Case cases[] = {{"normal", true}, {"important", true}, {"key", true},
                        {"Key", false},   {"urgent", false},   {"", false}};
  int n = 0;
  for (const Case& c : cases) {
    Result<std::uint64_t> done =
        pool.execute(insert, {Value("https://example.com/" + std::to_string(n++)), Value(c.priority)});
    if (c.accepted) {
      EXPECT_TRUE(done.ok()) << c.priority << ": " << (done.ok() ? "" : done.error());
    } else {
      ASSERT_FALSE(done.ok()) << c.priority;
      EXPECT_EQ(done.error(),
                "error returned from database: CHECK constraint failed: priority IN ('normal', "
                "'important', 'key')");
    }
  }
  // A row without a priority takes 'normal'.
  expect_ok(
      pool.execute("INSERT INTO internal_linking_priorities (project_id, normalized_url, updated_at) "
                   "VALUES ('p1', 'https://example.com/default', 't0')"));
  EXPECT_EQ(expect_ok(expect_ok(pool.fetch_one("SELECT priority FROM internal_linking_priorities "
                                               "WHERE normalized_url = 'https://example.com/default'"))
                          .text("priority")),
            "normal");
}

TEST(SchemaConstraints, PresetNamesAreUniqueWithoutRegardToLetterCase) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  const std::string save =
      "INSERT INTO export_presets (id, name, request_json, created_at, updated_at) VALUES (?, ?, ?, 't0', "
      "'t1') "
      "ON CONFLICT(name) DO UPDATE SET request_json = excluded.request_json, updated_at = "
      "excluded.updated_at";
  expect_ok(pool.execute(save, {Value("a"), Value("Weekly Audit"), Value("{\"v\":1}")}));
  expect_ok(pool.execute(save, {Value("b"), Value("WEEKLY audit"), Value("{\"v\":2}")}));
  expect_ok(pool.execute(save, {Value("c"), Value("archive"), Value("{}")}));

  std::vector<Row> rows =
      expect_ok(pool.fetch_all("SELECT id, name, request_json FROM export_presets ORDER BY name"));
  ASSERT_EQ(rows.size(), 2u);
  // Listed by name without regard to case, and the overwritten preset keeps its stored name.
  EXPECT_EQ(expect_ok(rows[0].text("name")), "archive");
  EXPECT_EQ(expect_ok(rows[1].text("id")), "a");
  EXPECT_EQ(expect_ok(rows[1].text("name")), "Weekly Audit");
  EXPECT_EQ(expect_ok(rows[1].text("request_json")), "{\"v\":2}");

  // A plain insert under another letter case is refused by the constraint itself.
  EXPECT_EQ(
      error_of(pool.execute("INSERT INTO export_presets (id, name, request_json, created_at, updated_at) "
                            "VALUES ('d', 'weekly AUDIT', '{}', 't0', 't0')")),
      "error returned from database: UNIQUE constraint failed: export_presets.name");
  // Lookups by name ignore case too, since the column's collation applies to comparisons.
  EXPECT_EQ(count_rows(pool, "SELECT COUNT(*) AS n FROM export_presets WHERE name = 'weekly audit'"), 1);
}

TEST(SchemaConstraints, OnePageRowPerNormalizedUrlAndScan) {
  ScratchFolder folder;
  DatabasePool pool = fresh_schema(folder);
  expect_ok(pool.execute_script(kProjectAndScan));
  EXPECT_EQ(error_of(pool.execute(
                "INSERT INTO urls (id, scan_id, url, normalized_url, created_at, updated_at) "
                "VALUES ('u2', 's1', 'https://example.com', 'https://example.com/', 't0', 't0')")),
            "error returned from database: UNIQUE constraint failed: urls.scan_id, urls.normalized_url");
  // NULL search queries never conflict: SQLite treats NULLs in a unique key as distinct.
  const std::string metric =
      "INSERT INTO google_search_console_url_metrics (id, project_id, url, query, date, created_at, "
      "updated_at) "
      "VALUES (?, 'p1', '/', NULL, '2024-01-01', 't0', 't0')";
  expect_ok(pool.execute(metric, {Value("g1")}));
  expect_ok(pool.execute(metric, {Value("g2")}));
  EXPECT_EQ(table_rows(pool, "google_search_console_url_metrics"), 2);
}

// ---------------------------------------------------------------------------------------------------
// Running the schema on files that already hold something

TEST(SchemaRerun, ASecondRunChangesNothing) {
  ScratchFolder folder;
  DatabasePool pool = populated_project(folder);
  const std::vector<std::string> before = master_snapshot(pool);
  const std::int64_t version = schema_version(pool);
  expect_ok(create_base_schema(pool));
  EXPECT_EQ(master_snapshot(pool), before);
  EXPECT_EQ(schema_version(pool), version);
  EXPECT_EQ(table_rows(pool, "urls"), 1);
}

TEST(SchemaRerun, DropsTheLeftoverSnapshotTableAndLeavesUnknownTablesAlone) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(
      pool.execute_script("CREATE TABLE page_source_snapshots (id TEXT PRIMARY KEY, html TEXT);"
                          "CREATE TABLE newer_feature (id TEXT PRIMARY KEY);"
                          "INSERT INTO newer_feature VALUES ('kept');"));
  expect_ok(create_base_schema(pool));
  std::vector<std::string> tables = names_of(pool, "table");
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "page_source_snapshots"), 0);
  EXPECT_EQ(table_rows(pool, "newer_feature"), 1);
  EXPECT_EQ(tables.size(), 38u);
}

TEST(SchemaRerun, LeavesAnOlderTableAsItWas) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  expect_ok(
      pool.execute_script("CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, start_url TEXT "
                          "NOT NULL, normalized_start_url TEXT NOT NULL, created_at TEXT NOT NULL, "
                          "updated_at TEXT NOT NULL)"));
  expect_ok(create_base_schema(pool));
  EXPECT_EQ(table_columns(pool, "projects").size(), 6u);
  EXPECT_EQ(index_shape(pool, "idx_projects_updated_at"), "projects(updated_at)");
}

TEST(SchemaRerun, StopsAtTheFirstFailingStatementWithTheDatabaseText) {
  ScratchFolder folder;
  DatabasePool pool = open_test_pool(folder.path());
  // A table that holds the name of statement 46's index makes that statement fail.
  expect_ok(pool.execute_script("CREATE TABLE idx_urls_scan_id (x)"));
  Result<void> done = create_base_schema(pool);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error returned from database: there is already a table named idx_urls_scan_id");

  // Everything before it stays applied, nothing after it ran.
  EXPECT_EQ(names_of(pool, "table").size(), 38u);
  std::vector<std::string> indexes = names_of(pool, "index");
  std::vector<std::string> expected = {"idx_export_history_project_created"};
  expected.insert(expected.end(), std::begin(kIndexOrder), std::begin(kIndexOrder) + 6);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(indexes, expected);
}

}  // namespace
}  // namespace veldcrawl::storage
