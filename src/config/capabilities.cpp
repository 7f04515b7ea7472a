/*
 * Builds the program's fixed command set and decides, call by call, whether a command name is
 * admitted for the window and content it comes from. build_capability_set copies the constant
 * tables below into a CapabilitySet; check then looks a name up and tests the caller against the
 * one Grant that covers the whole set. The link opener's URL patterns are held beside the commands
 * and asked separately through opener_url_allowed, so check says nothing about a URL.
 */
#include "config/capabilities.hpp"

#include <algorithm>
#include <utility>

#include "base/wildcard.hpp"

namespace veldcrawl::config {
namespace {

// The commands `main-workspace` admits, in its order.
constexpr std::string_view kMainWorkspace[] = {
    "create_project",
    "list_projects",
    "get_project",
    "update_project_settings",
    "update_project_scan_config",
    "delete_project",
    "archive_project",
    "export_project_backup",
    "run_database_cleanup",
    "start_crawl",
    "recrawl_selected_urls",
    "stop_crawl",
    "pause_crawl",
    "resume_crawl",
    "cancel_crawl",
    "get_scan_summary",
    "write_crawl_log",
    "get_crawl_diagnostics",
    "list_scan_urls",
    "get_scan_url_details",
    "get_page_source",
    "get_internal_linking_summary",
    "get_internal_linking_settings",
    "update_internal_linking_settings",
    "list_internal_linking_scans",
    "list_internal_linking_pages",
    "list_internal_linking_sections",
    "get_internal_linking_page",
    "list_internal_linking_relations",
    "list_link_donor_recommendations",
    "update_internal_linking_priority",
    "export_internal_linking_pages_csv",
    "export_internal_linking_pages_with_options",
    "get_site_structure_summary",
    "list_site_structure_nodes",
    "search_site_structure_nodes",
    "get_site_structure_node",
    "get_url_overview_insights",
    "get_url_quality_matrix",
    "list_url_segments",
    "get_resource_overview",
    "list_scan_resources",
    "list_page_resources",
    "list_resource_source_pages",
    "export_url_overview_csv",
    "export_url_overview_with_options",
    "list_issues",
    "list_issue_groups",
    "list_issue_triage_policies",
    "get_issue_details",
    "list_duplicate_content_pages",
    "update_issue_status",
    "update_issue_note",
    "bulk_update_issue_status",
    "update_issue_triage_policy",
    "get_google_search_console_connection",
    "get_google_search_console_summary",
    "save_google_search_console_connection",
    "disconnect_google_search_console",
    "get_google_analytics_connection",
    "get_google_analytics_summary",
    "save_google_analytics_connection",
    "disconnect_google_analytics",
    "get_pagespeed_lighthouse_connection",
    "get_pagespeed_lighthouse_summary",
    "save_pagespeed_lighthouse_connection",
    "disconnect_pagespeed_lighthouse",
    "get_crux_core_web_vitals_connection",
    "get_crux_core_web_vitals_summary",
    "save_crux_core_web_vitals_connection",
    "disconnect_crux_core_web_vitals",
    "export_urls_csv",
    "export_urls_csv_with_options",
    "export_issues_csv",
    "export_issues_csv_with_options",
    "export_resources_csv",
    "export_resources_csv_with_options",
    "export_redirects_csv",
    "export_redirects_csv_with_options",
    "export_html_report",
    "export_html_report_with_options",
    "export_xlsx_report",
    "export_xlsx_report_with_options",
    "export_pdf_report",
    "export_pdf_report_with_options",
    "export_tracker_tasks_json",
    "export_tracker_tasks_json_with_options",
    "open_export_file",
    "preview_report_export_filters",
    "get_export_catalog",
    "get_report_preferences",
    "save_report_preferences",
    "validate_report_logo",
    "preview_export",
    "create_export",
    "list_export_history",
    "save_export_copy",
    "list_export_presets",
    "save_export_preset",
    "delete_export_preset",
    "reveal_export_file",
};

constexpr std::string_view kOpenerUrlPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Only underscores change: "allow-" with "start_crawl" gives "allow-start-crawl". The way back is
// ambiguous, since "a_b" and "a-b" end as the same name.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (const char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

}  // namespace

CapabilitySet::CapabilitySet(std::vector<std::string> commands, Grant grant,
                             std::vector<std::string> opener_url_patterns)
    : commands_(std::move(commands)),
      grant_(std::move(grant)),
      opener_url_patterns_(std::move(opener_url_patterns)) {
  // check searches by halves and needs sorted names. Sorting must also come before the removal of
  // duplicates, as std::unique drops only neighbouring equals: b, a, b becomes a, b, b and then a,
  // b.
  std::sort(commands_.begin(), commands_.end());
  commands_.erase(std::unique(commands_.begin(), commands_.end()), commands_.end());
}

// The name is decided before the source, so a name outside the set gives unknown_command from
// whatever window it comes. A default-constructed set holds no commands and answers that way to
// each call.
Admission CapabilitySet::check(std::string_view command, const CallSource& source) const {
  if (!std::binary_search(commands_.begin(), commands_.end(), command)) return Admission::unknown_command;
  // One matching pattern is enough. With an empty window list any_of is false, so a grant without
  // windows refuses each known command.
  const bool window_granted =
      std::any_of(grant_.windows.begin(), grant_.windows.end(),
                  [&](const std::string& pattern) { return glob_match(pattern, source.window_label); });
  if (!window_granted) return Admission::refused_source;
  // Gives the same answer as a wrong window, so the caller cannot tell which of the two conditions
  // failed.
  if (grant_.local_content_only && !source.local_content) return Admission::refused_source;
  return Admission::admitted;
}

// With no patterns the answer is false, so a default-constructed set opens no URL.
bool CapabilitySet::opener_url_allowed(std::string_view url) const {
  return std::any_of(opener_url_patterns_.begin(), opener_url_patterns_.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

// The span views a constant array that lives as long as the program. It leaves out the two opener
// commands, which only build_capability_set adds.
std::span<const std::string_view> main_workspace_commands() {
  return kMainWorkspace;
}

std::string allow_permission_name(std::string_view command) {
  return permission_name("allow-", command);
}

std::string deny_permission_name(std::string_view command) {
  return permission_name("deny-", command);
}

// The order of the names here does not matter, since the constructor sorts them.
CapabilitySet build_capability_set() {
  std::vector<std::string> commands(std::begin(kMainWorkspace), std::end(kMainWorkspace));
  commands.emplace_back(kOpenUrlCommand);
  commands.emplace_back(kRevealItemCommand);
  Grant grant;
  grant.windows = {"main"};
  grant.local_content_only = true;
  // The tables hold views while the set keeps its own strings, so the patterns are copied here.
  return CapabilitySet(
      std::move(commands), std::move(grant),
      std::vector<std::string>(std::begin(kOpenerUrlPatterns), std::end(kOpenerUrlPatterns)));
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return base::wildcard_match(pattern, text);
}

}  // namespace veldcrawl::config
