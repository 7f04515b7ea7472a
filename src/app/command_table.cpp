#include "app/command_table.hpp"

#include <iterator>

#include "app/crawl_commands.hpp"
#include "app/integration_commands.hpp"
#include "app/export_commands.hpp"
#include "app/issue_commands.hpp"
#include "app/linking_commands.hpp"
#include "app/page_source_commands.hpp"
#include "app/project_commands.hpp"
#include "app/resource_commands.hpp"
#include "app/result_commands.hpp"

namespace veldcrawl::app {
namespace {

// The body of every command whose work is not part of this build yet (none at present).
[[maybe_unused]] Result<codecs::Json> not_implemented(const CommandRequest& request) {
  return fail(not_implemented_text(request.command()));
}

constexpr CommandEntry kCommands[] = {
    // clang-format off
    // Projects and crawl settings
    {"create_project", CommandMode::task, create_project_command},
    {"list_projects", CommandMode::task, list_projects_command},
    {"get_project", CommandMode::task, get_project_command},
    {"update_project_settings", CommandMode::task, update_project_settings_command},
    {"update_project_scan_config", CommandMode::task, update_project_scan_config_command},
    {"delete_project", CommandMode::task, delete_project_command},
    {"archive_project", CommandMode::task, archive_project_command},
    {"export_project_backup", CommandMode::task, export_project_backup_command},
    {"run_database_cleanup", CommandMode::task, run_database_cleanup_command},
    // Page source
    {"get_page_source", CommandMode::task, get_page_source_command},
    // Crawl control
    {"start_crawl", CommandMode::task, start_crawl_command},
    {"recrawl_selected_urls", CommandMode::task, recrawl_selected_urls_command},
    {"stop_crawl", CommandMode::task, stop_crawl_command},
    {"pause_crawl", CommandMode::task, pause_crawl_command},
    {"resume_crawl", CommandMode::task, resume_crawl_command},
    {"cancel_crawl", CommandMode::task, cancel_crawl_command},
    {"write_crawl_log", CommandMode::task, write_crawl_log_command},
    {"get_crawl_diagnostics", CommandMode::task, get_crawl_diagnostics_command},
    // Scan results
    {"get_scan_summary", CommandMode::task, get_scan_summary_command},
    {"list_scan_urls", CommandMode::task, list_scan_urls_command},
    {"get_scan_url_details", CommandMode::task, get_scan_url_details_command},
    {"get_url_overview_insights", CommandMode::task, get_url_overview_insights_command},
    {"get_url_quality_matrix", CommandMode::task, get_url_quality_matrix_command},
    {"list_url_segments", CommandMode::task, list_url_segments_command},
    {"export_url_overview_csv", CommandMode::task, export_url_overview_csv_command},
    {"export_url_overview_with_options", CommandMode::task, export_url_overview_with_options_command},
    // Issue workflow and triage
    {"list_issues", CommandMode::task, list_issues_command},
    {"list_issue_groups", CommandMode::task, list_issue_groups_command},
    {"list_issue_triage_policies", CommandMode::task, list_issue_triage_policies_command},
    {"get_issue_details", CommandMode::task, get_issue_details_command},
    {"list_duplicate_content_pages", CommandMode::task, list_duplicate_content_pages_command},
    {"update_issue_status", CommandMode::task, update_issue_status_command},
    {"update_issue_note", CommandMode::task, update_issue_note_command},
    {"bulk_update_issue_status", CommandMode::task, bulk_update_issue_status_command},
    {"update_issue_triage_policy", CommandMode::task, update_issue_triage_policy_command},
    // Resources and site structure
    {"get_resource_overview", CommandMode::task, get_resource_overview_command},
    {"list_scan_resources", CommandMode::task, list_scan_resources_command},
    {"list_page_resources", CommandMode::task, list_page_resources_command},
    {"list_resource_source_pages", CommandMode::task, list_resource_source_pages_command},
    {"get_site_structure_summary", CommandMode::task, get_site_structure_summary_command},
    {"list_site_structure_nodes", CommandMode::task, list_site_structure_nodes_command},
    {"search_site_structure_nodes", CommandMode::task, search_site_structure_nodes_command},
    {"get_site_structure_node", CommandMode::task, get_site_structure_node_command},
    // Internal linking
    {"get_internal_linking_summary", CommandMode::task, get_internal_linking_summary_command},
    {"get_internal_linking_settings", CommandMode::task, get_internal_linking_settings_command},
    {"update_internal_linking_settings", CommandMode::task, update_internal_linking_settings_command},
    {"list_internal_linking_scans", CommandMode::task, list_internal_linking_scans_command},
    {"list_internal_linking_pages", CommandMode::task, list_internal_linking_pages_command},
    {"list_internal_linking_sections", CommandMode::task, list_internal_linking_sections_command},
    {"get_internal_linking_page", CommandMode::task, get_internal_linking_page_command},
    {"list_internal_linking_relations", CommandMode::task, list_internal_linking_relations_command},
    {"list_link_donor_recommendations", CommandMode::task, list_link_donor_recommendations_command},
    {"update_internal_linking_priority", CommandMode::task, update_internal_linking_priority_command},
    {"export_internal_linking_pages_csv", CommandMode::task, export_internal_linking_pages_csv_command},
    {"export_internal_linking_pages_with_options", CommandMode::task, export_internal_linking_pages_with_options_command},
    // Exports, presets, history and report preferences
    {"export_urls_csv", CommandMode::task, export_urls_csv_command},
    {"export_urls_csv_with_options", CommandMode::task, export_urls_csv_with_options_command},
    {"export_issues_csv", CommandMode::task, export_issues_csv_command},
    {"export_issues_csv_with_options", CommandMode::task, export_issues_csv_with_options_command},
    {"export_resources_csv", CommandMode::task, export_resources_csv_command},
    {"export_resources_csv_with_options", CommandMode::task, export_resources_csv_with_options_command},
    {"export_redirects_csv", CommandMode::task, export_redirects_csv_command},
    {"export_redirects_csv_with_options", CommandMode::task, export_redirects_csv_with_options_command},
    {"export_html_report", CommandMode::task, export_html_report_command},
    {"export_html_report_with_options", CommandMode::task, export_html_report_with_options_command},
    {"export_xlsx_report", CommandMode::task, export_xlsx_report_command},
    {"export_xlsx_report_with_options", CommandMode::task, export_xlsx_report_with_options_command},
    {"export_pdf_report", CommandMode::task, export_pdf_report_command},
    {"export_pdf_report_with_options", CommandMode::task, export_pdf_report_with_options_command},
    {"export_tracker_tasks_json", CommandMode::task, export_tracker_tasks_json_command},
    {"export_tracker_tasks_json_with_options", CommandMode::task, export_tracker_tasks_json_with_options_command},
    {"open_export_file", CommandMode::inline_call, open_export_file_command},
    {"preview_report_export_filters", CommandMode::task, preview_report_export_filters_command},
    {"get_export_catalog", CommandMode::inline_call, get_export_catalog_command},
    {"get_report_preferences", CommandMode::task, get_report_preferences_command},
    {"save_report_preferences", CommandMode::task, save_report_preferences_command},
    {"validate_report_logo", CommandMode::inline_call, validate_report_logo_command},
    {"preview_export", CommandMode::task, preview_export_command},
    {"create_export", CommandMode::blocking_task, create_export_command},
    {"list_export_history", CommandMode::task, list_export_history_command},
    {"save_export_copy", CommandMode::inline_call, save_export_copy_command},
    {"list_export_presets", CommandMode::task, list_export_presets_command},
    {"save_export_preset", CommandMode::task, save_export_preset_command},
    {"delete_export_preset", CommandMode::task, delete_export_preset_command},
    {"reveal_export_file", CommandMode::inline_call, reveal_export_file_command},
    // Search and performance integrations
    {"get_google_search_console_connection", CommandMode::task, get_google_search_console_connection_command},
    {"get_google_search_console_summary", CommandMode::task, get_google_search_console_summary_command},
    {"save_google_search_console_connection", CommandMode::task, save_google_search_console_connection_command},
    {"disconnect_google_search_console", CommandMode::task, disconnect_google_search_console_command},
    {"get_google_analytics_connection", CommandMode::task, get_google_analytics_connection_command},
    {"get_google_analytics_summary", CommandMode::task, get_google_analytics_summary_command},
    {"save_google_analytics_connection", CommandMode::task, save_google_analytics_connection_command},
    {"disconnect_google_analytics", CommandMode::task, disconnect_google_analytics_command},
    {"get_pagespeed_lighthouse_connection", CommandMode::task, get_pagespeed_lighthouse_connection_command},
    {"get_pagespeed_lighthouse_summary", CommandMode::task, get_pagespeed_lighthouse_summary_command},
    {"save_pagespeed_lighthouse_connection", CommandMode::task, save_pagespeed_lighthouse_connection_command},
    {"disconnect_pagespeed_lighthouse", CommandMode::task, disconnect_pagespeed_lighthouse_command},
    {"get_crux_core_web_vitals_connection", CommandMode::task, get_crux_core_web_vitals_connection_command},
    {"get_crux_core_web_vitals_summary", CommandMode::task, get_crux_core_web_vitals_summary_command},
    {"save_crux_core_web_vitals_connection", CommandMode::task, save_crux_core_web_vitals_connection_command},
    {"disconnect_crux_core_web_vitals", CommandMode::task, disconnect_crux_core_web_vitals_command},
    // clang-format on
};

}  // namespace

Result<storage::DatabasePool*> ManagedState::database() {
  if (!pool) return fail("The database is not open yet.");
  return &*pool;
}

std::span<const CommandEntry> command_table() {
  return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
  return find_command_in(kCommands, name);
}

const CommandEntry* find_command_in(std::span<const CommandEntry> table, std::string_view name) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  for (const CommandEntry& entry : table) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string not_implemented_text(std::string_view command) {
  return "Command `" + std::string(command) + "` is not implemented yet in this build.";
}

}  // namespace veldcrawl::app
