// Reply records shared by many commands, and the structured reply members of the scan summary,
// the resource views, the page-source view and issue evidence.
//
// Every reply is written in one pass into one text buffer, compact, members in the record's
// declared order; an unset optional value is written null with its key kept. The only members
// ever left out are an empty password and an empty bearer token of an authentication profile, and
// a project's settings reply never carries a secret at all (see serialize_project_with_settings).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/crawl_settings.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::codecs {

// --- shared reply records ---------------------------------------------------------------------

// The reply of the crawl control commands.
struct ScanControlResult {
  std::string scan_id{};
  std::string status{};  // a ScanStatus text
};

// One project as every reply carries it.
struct Project {
  std::string id{};
  std::string name{};
  std::string start_url{};
  std::string domain{};
  std::vector<std::string> tags{};  // ascending
  std::string created_at{};
  std::string updated_at{};
  std::optional<std::string> last_scan_status{};
  std::optional<std::string> last_scan_phase{};
  std::optional<std::string> last_scanned_at{};
  std::optional<std::int64_t> last_scan_total_discovered{};
  std::optional<std::int64_t> last_scan_total_crawled{};
  std::optional<std::int64_t> last_scan_resource_total{};
  std::optional<std::int64_t> last_scan_resource_checked{};
  std::optional<std::string> last_scan_error{};
  // The error of the newest selected-URL recrawl of the newest full scan when it failed (its pages
  // were not refreshed); null otherwise.
  std::optional<std::string> last_recrawl_error{};
  std::optional<std::int64_t> health_score{};
  std::int64_t issues_count = 0;
  std::optional<std::string> archived_at{};
};

// A project with its crawl settings in the interface's form.
struct ProjectWithSettings {
  Project project{};
  CrawlSettingsInput settings{};
};

// The reply of every command that writes one export file.
struct ExportResult {
  std::string file_name{};
  std::string file_path{};
  std::string file_url{};
  std::int64_t row_count = 0;
  std::optional<std::string> history_id{};
  std::optional<std::string> format{};
  std::vector<std::string> resources{};
  std::int64_t file_size = 0;
  std::string created_at{};
};

// The reply of the two internal-linking exports.
struct ExportFileSummary {
  std::string file_name{};
  std::string file_path{};
  std::string file_url{};
  std::int64_t row_count = 0;
};

// The internal-linking thresholds.
struct InternalLinkingSettings {
  std::int64_t min_contextual_donors = 0;
  std::int64_t max_recommended_depth = 0;
};

[[nodiscard]] std::string serialize_scan_control_result(const ScanControlResult& result);
// The settings are written with no secret: a profile that still holds a password or a token is
// first turned into its reply form (auth_profile_for_reply); one whose secrets are already empty is
// written with its flags as given.
[[nodiscard]] std::string serialize_project_with_settings(const ProjectWithSettings& reply);
[[nodiscard]] std::string serialize_export_result(const ExportResult& result);
[[nodiscard]] std::string serialize_export_file_summary(const ExportFileSummary& summary);
[[nodiscard]] std::string serialize_linking_settings(const InternalLinkingSettings& settings);

// The profile as replies show it: kind and user name, both secrets emptied, `hasPassword` true
// exactly when the kind is "basic" and a password is stored, `hasBearerToken` exactly when the kind
// is "bearer" and a token is stored.
[[nodiscard]] AuthProfileInput auth_profile_for_reply(const AuthProfileInput& stored);

// Appends one Project object.
void write_project_record(std::string& out, const Project& project);
// Appends the 35 settings members as one object, the profile as write_auth_profile_json writes it.
void write_crawl_settings_json(std::string& out, const CrawlSettingsInput& settings);
// Appends a profile: kind, username, password (only when not empty), bearerToken (only when not
// empty), hasPassword, hasBearerToken.
void write_auth_profile_json(std::string& out, const AuthProfileInput& profile);
void write_auth_profile_field(JsonObject& object, std::string_view key, const AuthProfileInput& profile);
// An array of {"name","value"} objects.
void write_custom_headers_field(JsonObject& object, std::string_view key,
                                std::span<const CustomHeaderInput> headers);

// --- scan summary members -----------------------------------------------------------------------

struct StatusCount {
  std::string status{};
  std::int64_t count = 0;
};

struct TopIssue {
  std::string issue_type{};
  std::string severity{};
  std::string title{};
  std::int64_t count = 0;
  std::int64_t affected_url_count = 0;
};

// The aggregate of one URL segment or one page template.
struct UrlGroupAggregate {
  std::string name{};
  std::int64_t total_urls = 0;
  std::int64_t indexable_urls = 0;
  std::int64_t issue_count = 0;
  std::int64_t critical_count = 0;
  std::int64_t warning_count = 0;
  std::int64_t notice_count = 0;
  // The group's pages that were not read; the indexable count leaves out those whose indexability
  // is therefore unknown.
  std::int64_t unread_urls = 0;
};

// `unknown`: pages not read whose fetch decided nothing, so that the five statuses and it add up to
// the total (a page with any other stored status counts in the total alone). Written last.
struct IndexabilityStatusCounts {
  std::int64_t indexable = 0;
  std::int64_t noindex = 0;
  std::int64_t canonicalized = 0;
  std::int64_t redirected = 0;
  std::int64_t redirect_loop = 0;
  std::int64_t total = 0;
  std::int64_t unknown = 0;
};

// Pages or resources by HTTP status class ("error": no status code).
struct StatusGroupCounts {
  std::int64_t success = 0;
  std::int64_t redirect = 0;
  std::int64_t client_error = 0;
  std::int64_t server_error = 0;
  std::int64_t error = 0;
  std::int64_t total = 0;
};

struct IssueCounts {
  std::int64_t critical = 0;
  std::int64_t warning = 0;
  std::int64_t notice = 0;
  std::int64_t total = 0;
};

struct ScanTrend {
  std::string previous_scan_id{};
  std::optional<std::string> previous_finished_at{};
  std::optional<std::int64_t> current_health_score{};
  std::optional<std::int64_t> previous_health_score{};
  std::optional<std::int64_t> health_score_delta{};
  std::int64_t current_issue_total = 0;
  std::int64_t previous_issue_total = 0;
  // The change of the issue total, leaving out the issues the parser's facts gave on the URLs that
  // either scan did not read (the comparison's left-out URLs; their fetch-level issues stay);
  // without such URLs, the difference of the two totals.
  std::int64_t issue_total_delta = 0;
  // The URLs not in the change of the score (unread in either scan), each normalized URL once:
  // `health_score_delta` is the change over the pages both scans read, while the two scores are
  // each scan's own.
  std::int64_t unread_urls_left_out = 0;
};

struct UrlChanges {
  std::int64_t matched_urls = 0;
  std::int64_t changed_urls = 0;
  std::int64_t status_code_changes = 0;
  std::int64_t title_changes = 0;
  std::int64_t canonical_changes = 0;
  std::int64_t indexability_status_changes = 0;
};

struct ScanComparison {
  std::string previous_scan_id{};
  std::optional<std::string> previous_finished_at{};
  std::int64_t new_issues = 0;
  std::int64_t resolved_issues = 0;
  std::int64_t persisting_issues = 0;
  std::int64_t total_delta = 0;
  UrlChanges url_changes{};
  // The URLs left out of every count above because their page was not read in one of the two
  // scans (its facts unknown there): each normalized URL once.
  std::int64_t unread_urls_left_out = 0;
};

// "resourceProgress": {"total","checked"}.
void write_resource_progress_field(JsonObject& object, std::int64_t total, std::int64_t checked);
// "statusDistribution": [{"status","count"}...].
void write_status_distribution_field(JsonObject& object, std::span<const StatusCount> rows);
// "topIssues": [{"issueType","severity","title","count","affectedUrlCount"}...].
void write_top_issues_field(JsonObject& object, std::span<const TopIssue> rows);
// "segments": [{"segment",...counts, "unreadUrls"}...].
void write_segments_field(JsonObject& object, std::span<const UrlGroupAggregate> rows);
// "pageTemplates": [{"template",...counts, "unreadUrls"}...].
void write_page_templates_field(JsonObject& object, std::span<const UrlGroupAggregate> rows);
// "indexabilityDistribution": {"indexable","nonIndexable"}.
void write_indexability_distribution_field(JsonObject& object, std::int64_t indexable,
                                           std::int64_t non_indexable);
// "indexabilityStatusDistribution": the five statuses, "total", then "unknown".
void write_indexability_status_distribution_field(JsonObject& object, const IndexabilityStatusCounts& counts);
// "statusGroupDistribution".
void write_status_group_distribution_field(JsonObject& object, const StatusGroupCounts& counts);
// "scanTrend": the trend object or null.
void write_scan_trend_field(JsonObject& object, const std::optional<ScanTrend>& trend);
// "scanComparison": the comparison object or null.
void write_scan_comparison_field(JsonObject& object, const std::optional<ScanComparison>& comparison);
// "urlChanges", inside the comparison.
void write_url_changes_field(JsonObject& object, const UrlChanges& changes);
// "issueCounts".
void write_issue_counts_field(JsonObject& object, const IssueCounts& counts);

// --- resource, page-source and evidence members --------------------------------------------------

// One row of the resource totals, by type or by scope.
struct ResourceTotal {
  std::string key{};
  std::int64_t count = 0;
  std::int64_t total_bytes = 0;
};

struct PageResourceItem {
  std::string id{};
  std::string resource_url{};
  std::string normalized_resource_url{};
  std::string resource_type{};
  std::optional<std::string> scope{};
  std::optional<std::int64_t> status_code{};
  std::optional<std::string> content_type{};
  std::optional<std::int64_t> content_length{};
  std::optional<std::string> error{};
  std::int64_t source_line = 0;
  std::int64_t dom_order = 0;
};

struct SourceDisplayRow {
  std::string text{};
  std::uint64_t source_line = 0;
};

// `key` ("totalsByType" or "totalsByScope"): [{"key","count","totalBytes"}...].
void write_resource_totals_field(JsonObject& object, std::string_view key,
                                 std::span<const ResourceTotal> rows);
// "statusGroups".
void write_resource_status_groups_field(JsonObject& object, const StatusGroupCounts& counts);
// "items": the page's resources.
void write_page_resource_items_field(JsonObject& object, std::span<const PageResourceItem> items);
// "displayRows": [{"text","sourceLine"}...].
void write_source_display_rows_field(JsonObject& object, std::span<const SourceDisplayRow> rows);
// "evidence": any JSON value, the members of every object in ascending byte order of their keys.
void write_issue_evidence_field(JsonObject& object, const Json& evidence);

}  // namespace veldcrawl::codecs
