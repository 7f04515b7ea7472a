/*
 * Turns reply records into compact JSON text, appended front to back to one string. The serialize
 * functions create that string, open an outer JsonObject on it and return the finished text; the
 * write functions append a whole value, or a key with its value, to what the caller has open.
 * Nested objects and arrays reach the same string through the parent's out(), so a value must
 * directly follow its key, and a nested object must be closed before its parent writes on. Counts,
 * totals and deltas are written as the records hold them, with no arithmetic here.
 */
#include "codecs/replies.hpp"


namespace veldcrawl::codecs {
namespace {

// Writes `key` and an array with one element per row, each written by `write_row` into `out`.
template <typename Row, typename WriteRow>
void write_array_field(JsonObject& object, std::string_view key, std::span<const Row> rows,
                       WriteRow write_row) {
  // The key and brackets are written outside the loop, so an empty span still gives a complete
  // member such as "segments":[].
  object.key(key);
  std::string& out = object.out();
  out.push_back('[');
  bool first = true;
  for (const Row& row : rows) {
    // The comma goes before each row except the first, so three rows get two commas and a single
    // row gets none.
    if (!first) out.push_back(',');
    first = false;
    // write_row must append exactly one complete JSON value and no comma of its own, or the array
    // is no longer valid JSON.
    write_row(out, row);
  }
  out.push_back(']');
}

// Serves both the segment and the page-template lists, whose elements differ only in the key that
// carries the group name. With label_key "segment", a row named "blog" with 12 URLs starts as
// {"segment":"blog","totalUrls":12. The lambda copies just the view, not its characters, which is
// enough because write_array_field runs it before returning.
void write_group_aggregates(JsonObject& object, std::string_view key, std::string_view label_key,
                            std::span<const UrlGroupAggregate> rows) {
  write_array_field(object, key, rows, [label_key](std::string& out, const UrlGroupAggregate& row) {
    JsonObject item(out);
    write_json_str_field(item, label_key, row.name);
    write_json_i64_field(item, "totalUrls", row.total_urls);
    write_json_i64_field(item, "indexableUrls", row.indexable_urls);
    write_json_i64_field(item, "issueCount", row.issue_count);
    write_json_i64_field(item, "criticalCount", row.critical_count);
    write_json_i64_field(item, "warningCount", row.warning_count);
    write_json_i64_field(item, "noticeCount", row.notice_count);
    write_json_i64_field(item, "unreadUrls", row.unread_urls);
    item.close();
  });
}

// Pages and resources share this writer, so a member added or moved here changes both replies. The
// total is not added up from the five groups; whoever fills the record decides it.
void write_status_group_counts(JsonObject& object, std::string_view key, const StatusGroupCounts& counts) {
  object.key(key);
  JsonObject groups(object.out());
  write_json_i64_field(groups, "success", counts.success);
  write_json_i64_field(groups, "redirect", counts.redirect);
  write_json_i64_field(groups, "clientError", counts.client_error);
  write_json_i64_field(groups, "serverError", counts.server_error);
  write_json_i64_field(groups, "error", counts.error);
  write_json_i64_field(groups, "total", counts.total);
  groups.close();
}

}  // namespace

// --- shared reply records ---------------------------------------------------------------------

AuthProfileInput auth_profile_for_reply(const AuthProfileInput& stored) {
  // Starts from a blank profile and copies in only what may be shown, so the secrets never enter
  // the reply at all. A field added to AuthProfileInput stays at its default here until it is
  // copied too.
  AuthProfileInput reply;
  reply.kind = stored.kind;
  reply.username = stored.username;
  // Both flags are worked out from the secrets, and flags already set in the input are ignored. A
  // "basic" profile with a password gives true; a "bearer" profile that still holds an old
  // password gives false. Run on its own result, the function would find empty secrets and turn
  // both flags false, so it must be given the profile that still holds them.
  reply.has_password = stored.kind == "basic" && !stored.password.empty();
  reply.has_bearer_token = stored.kind == "bearer" && !stored.bearer_token.empty();
  return reply;
}

std::string serialize_scan_control_result(const ScanControlResult& result) {
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "scanId", result.scan_id);
  write_json_str_field(object, "status", result.status);
  // The object has to be closed before the return, since this completes the text in out.
  object.close();
  return out;
}

// Appends to a string the caller owns, so it can fill a member, as in
// serialize_project_with_settings, or an element of a list whose commas the caller writes.
void write_project_record(std::string& out, const Project& project) {
  JsonObject object(out);
  write_json_str_field(object, "id", project.id);
  write_json_str_field(object, "name", project.name);
  write_json_str_field(object, "startUrl", project.start_url);
  write_json_str_field(object, "domain", project.domain);
  // Tags go out in the order held, so the ascending order the record promises must be made by
  // whoever fills it.
  write_json_string_list_field(object, "tags", project.tags);
  write_json_str_field(object, "createdAt", project.created_at);
  write_json_str_field(object, "updatedAt", project.updated_at);
  // Unset optional values are written as null, while issuesCount is a plain number. A default
  // Project therefore gives "healthScore":null but "issuesCount":0, which keeps a missing score
  // apart from a score of 0.
  write_json_opt_string_field(object, "lastScanStatus", project.last_scan_status);
  write_json_opt_string_field(object, "lastScanPhase", project.last_scan_phase);
  write_json_opt_string_field(object, "lastScannedAt", project.last_scanned_at);
  write_json_opt_i64_field(object, "lastScanTotalDiscovered", project.last_scan_total_discovered);
  write_json_opt_i64_field(object, "lastScanTotalCrawled", project.last_scan_total_crawled);
  write_json_opt_i64_field(object, "lastScanResourceTotal", project.last_scan_resource_total);
  write_json_opt_i64_field(object, "lastScanResourceChecked", project.last_scan_resource_checked);
  write_json_opt_string_field(object, "lastScanError", project.last_scan_error);
  write_json_opt_string_field(object, "lastRecrawlError", project.last_recrawl_error);
  write_json_opt_i64_field(object, "healthScore", project.health_score);
  write_json_i64_field(object, "issuesCount", project.issues_count);
  write_json_opt_string_field(object, "archivedAt", project.archived_at);
  object.close();
}

// Writes the profile as it stands, secrets included. A profile bound for the interface has to be
// in reply form first, which serialize_project_with_settings sees to.
void write_auth_profile_json(std::string& out, const AuthProfileInput& profile) {
  JsonObject object(out);
  write_json_str_field(object, "kind", profile.kind);
  write_json_str_field(object, "username", profile.username);
  // These tests look at the secrets alone, while the flags below come from their own fields. A
  // profile in reply form can thus say "hasPassword":true with no password member beside it.
  if (!profile.password.empty()) write_json_str_field(object, "password", profile.password);
  if (!profile.bearer_token.empty()) write_json_str_field(object, "bearerToken", profile.bearer_token);
  write_json_bool_field(object, "hasPassword", profile.has_password);
  write_json_bool_field(object, "hasBearerToken", profile.has_bearer_token);
  object.close();
}

// Key and value are two separate appends to one string, so nothing else may be written to the
// object between them.
void write_auth_profile_field(JsonObject& object, std::string_view key, const AuthProfileInput& profile) {
  object.key(key);
  write_auth_profile_json(object.out(), profile);
}

// An array keeps the headers in the given order and keeps repeated names: two headers with the
// same name give two elements.
void write_custom_headers_field(JsonObject& object, std::string_view key,
                                std::span<const CustomHeaderInput> headers) {
  write_array_field(object, key, headers, [](std::string& out, const CustomHeaderInput& header) {
    JsonObject item(out);
    write_json_str_field(item, "name", header.name);
    write_json_str_field(item, "value", header.value);
    item.close();
  });
}

// The order of the calls is the order of the members in the text. Values are written without any
// check, so ranges and permitted texts must be settled before the record gets here.
void write_crawl_settings_json(std::string& out, const CrawlSettingsInput& s) {
  JsonObject object(out);
  write_json_i64_field(object, "maxUrlLimit", s.max_url_limit);
  write_json_bool_field(object, "respectRobotsTxt", s.respect_robots_txt);
  write_json_bool_field(object, "useSitemap", s.use_sitemap);
  write_json_bool_field(object, "crawlFromSitemapOnly", s.crawl_from_sitemap_only);
  write_json_str_field(object, "crawlScope", s.crawl_scope);
  write_json_string_list_field(object, "includePatterns", s.include_patterns);
  write_json_string_list_field(object, "excludePatterns", s.exclude_patterns);
  write_json_string_list_field(object, "crawlUrlList", s.crawl_url_list);
  write_custom_headers_field(object, "customHeaders", s.custom_headers);
  write_json_str_field(object, "cookieHeader", s.cookie_header);
  // Passes on whatever secrets the profile holds; the caller decides beforehand whether they may
  // be written.
  write_auth_profile_field(object, "authProfile", s.auth_profile);
  write_json_str_field(object, "urlParameterPolicy", s.url_parameter_policy);
  write_json_string_list_field(object, "urlParameterNames", s.url_parameter_names);
  write_json_str_field(object, "canonicalizedUrlPolicy", s.canonicalized_url_policy);
  write_json_bool_field(object, "collectSeo", s.collect_seo);
  write_json_bool_field(object, "collectTechnical", s.collect_technical);
  write_json_bool_field(object, "collectLinks", s.collect_links);
  write_json_bool_field(object, "collectContent", s.collect_content);
  write_json_bool_field(object, "collectResources", s.collect_resources);
  write_json_bool_field(object, "collectStructuredData", s.collect_structured_data);
  write_json_bool_field(object, "collectImages", s.collect_images);
  write_json_bool_field(object, "collectAccessibility", s.collect_accessibility);
  write_json_bool_field(object, "collectSecurity", s.collect_security);
  write_json_bool_field(object, "collectInternational", s.collect_international);
  write_json_bool_field(object, "collectSocial", s.collect_social);
  write_json_str_field(object, "renderMode", s.render_mode);
  write_json_i64_field(object, "crawlDepth", s.crawl_depth);
  write_json_i64_field(object, "requestDelayMs", s.request_delay_ms);
  write_json_i64_field(object, "perHostDelayMs", s.per_host_delay_ms);
  write_json_i64_field(object, "retryAttempts", s.retry_attempts);
  write_json_i64_field(object, "retryDelayMs", s.retry_delay_ms);
  write_json_i64_field(object, "crawlBudgetUrlLimit", s.crawl_budget_url_limit);
  write_json_i64_field(object, "crawlBudgetTimeSeconds", s.crawl_budget_time_seconds);
  write_json_i64_field(object, "concurrency", s.concurrency);
  write_json_str_field(object, "userAgent", s.user_agent);
  object.close();
}

std::string serialize_project_with_settings(const ProjectWithSettings& reply) {
  std::string out;
  JsonObject object(out);
  object.key("project");
  // out is the same string that object writes to, so the project lands directly after its key.
  write_project_record(out, reply.project);
  object.key("settings");
  // This refers into reply, not into the copy made below, so replacing the copy's profile leaves
  // it unchanged.
  const AuthProfileInput& profile = reply.settings.auth_profile;
  // With both secrets empty the profile may already be in reply form, and then its flags are the
  // only trace of a stored secret. Converting it again would turn a true hasPassword into false,
  // so the settings are written as they are. This path also avoids copying the whole record with
  // its lists.
  if (profile.password.empty() && profile.bearer_token.empty()) {
    write_crawl_settings_json(out, reply.settings);
  } else {
    // Never let a stored secret reach the interface, whoever filled the record.
    CrawlSettingsInput settings = reply.settings;
    // One non-empty secret is enough to get here, and both are dropped. Kind "basic" with a
    // password and a leftover token gives hasPassword true, hasBearerToken false and neither
    // secret.
    settings.auth_profile = auth_profile_for_reply(profile);
    write_crawl_settings_json(out, settings);
  }
  object.close();
  return out;
}

// All nine members are present whatever the export was: an unset historyId or format is null,
// while rowCount and fileSize are plain numbers that default to 0.
std::string serialize_export_result(const ExportResult& result) {
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "fileName", result.file_name);
  write_json_str_field(object, "filePath", result.file_path);
  write_json_str_field(object, "fileUrl", result.file_url);
  write_json_i64_field(object, "rowCount", result.row_count);
  write_json_opt_string_field(object, "historyId", result.history_id);
  write_json_opt_string_field(object, "format", result.format);
  write_json_string_list_field(object, "resources", result.resources);
  write_json_i64_field(object, "fileSize", result.file_size);
  write_json_str_field(object, "createdAt", result.created_at);
  object.close();
  return out;
}

// These are the first four members of the ExportResult reply, in the same order, so a reader that
// needs only those can take either one.
std::string serialize_export_file_summary(const ExportFileSummary& summary) {
  std::string out;
  JsonObject object(out);
  write_json_str_field(object, "fileName", summary.file_name);
  write_json_str_field(object, "filePath", summary.file_path);
  write_json_str_field(object, "fileUrl", summary.file_url);
  write_json_i64_field(object, "rowCount", summary.row_count);
  object.close();
  return out;
}

// Both thresholds are written even when 0, which is also the record's default, so the text does
// not tell an unset threshold from a zero one.
std::string serialize_linking_settings(const InternalLinkingSettings& settings) {
  std::string out;
  JsonObject object(out);
  write_json_i64_field(object, "minContextualDonors", settings.min_contextual_donors);
  write_json_i64_field(object, "maxRecommendedDepth", settings.max_recommended_depth);
  object.close();
  return out;
}

// --- scan summary members -----------------------------------------------------------------------

void write_resource_progress_field(JsonObject& object, std::int64_t total, std::int64_t checked) {
  // The two counts are plain integers of the same type, so swapping them at a call still compiles;
  // the total comes first. A total of 40 with 25 checked gives {"total":40,"checked":25}.
  object.key("resourceProgress");
  JsonObject progress(object.out());
  write_json_i64_field(progress, "total", total);
  write_json_i64_field(progress, "checked", checked);
  progress.close();
}

// Rows are neither sorted nor merged, so two rows with the same status come out as two elements.
void write_status_distribution_field(JsonObject& object, std::span<const StatusCount> rows) {
  write_array_field(object, "statusDistribution", rows, [](std::string& out, const StatusCount& row) {
    JsonObject item(out);
    write_json_str_field(item, "status", row.status);
    write_json_i64_field(item, "count", row.count);
    item.close();
  });
}

// Nothing is ranked or cut off here: the caller chooses which issues are passed and in which
// order.
void write_top_issues_field(JsonObject& object, std::span<const TopIssue> rows) {
  write_array_field(object, "topIssues", rows, [](std::string& out, const TopIssue& row) {
    JsonObject item(out);
    write_json_str_field(item, "issueType", row.issue_type);
    write_json_str_field(item, "severity", row.severity);
    write_json_str_field(item, "title", row.title);
    write_json_i64_field(item, "count", row.count);
    write_json_i64_field(item, "affectedUrlCount", row.affected_url_count);
    item.close();
  });
}

void write_segments_field(JsonObject& object, std::span<const UrlGroupAggregate> rows) {
  write_group_aggregates(object, "segments", "segment", rows);
}

// Takes the same row type as write_segments_field, so passing the wrong list compiles; only the
// keys in the text tell the two apart.
void write_page_templates_field(JsonObject& object, std::span<const UrlGroupAggregate> rows) {
  write_group_aggregates(object, "pageTemplates", "template", rows);
}

// There is no total and no separate figure for undecided pages here;
// indexabilityStatusDistribution is the member that shows those, as its unknown count.
void write_indexability_distribution_field(JsonObject& object, std::int64_t indexable,
                                           std::int64_t non_indexable) {
  object.key("indexabilityDistribution");
  JsonObject counts(object.out());
  write_json_i64_field(counts, "indexable", indexable);
  write_json_i64_field(counts, "nonIndexable", non_indexable);
  counts.close();
}

// The total stands before unknown although it includes it: 10 indexable, 2 noindex and 3 unknown
// pages make a total of 15. A reader checking the sum must therefore look past the total.
void write_indexability_status_distribution_field(JsonObject& object, const IndexabilityStatusCounts& c) {
  object.key("indexabilityStatusDistribution");
  JsonObject counts(object.out());
  write_json_i64_field(counts, "indexable", c.indexable);
  write_json_i64_field(counts, "noindex", c.noindex);
  write_json_i64_field(counts, "canonicalized", c.canonicalized);
  write_json_i64_field(counts, "redirected", c.redirected);
  write_json_i64_field(counts, "redirectLoop", c.redirect_loop);
  write_json_i64_field(counts, "total", c.total);
  write_json_i64_field(counts, "unknown", c.unknown);
  counts.close();
}

void write_status_group_distribution_field(JsonObject& object, const StatusGroupCounts& counts) {
  write_status_group_counts(object, "statusGroupDistribution", counts);
}

// The key is written before the test, so the member is present either way. The return then keeps
// the code below from reading through an empty optional.
void write_scan_trend_field(JsonObject& object, const std::optional<ScanTrend>& trend) {
  object.key("scanTrend");
  if (!trend) {
    // null is a complete JSON value appended as raw text; no object was opened, so there is none
    // to close.
    object.out() += "null";
    return;
  }
  JsonObject t(object.out());
  write_json_str_field(t, "previousScanId", trend->previous_scan_id);
  write_json_opt_string_field(t, "previousFinishedAt", trend->previous_finished_at);
  write_json_opt_i64_field(t, "currentHealthScore", trend->current_health_score);
  write_json_opt_i64_field(t, "previousHealthScore", trend->previous_health_score);
  // Not the difference of the two scores above, since it covers only the pages both scans read.
  // Scores of 80 and 75 can stand beside a delta of 3, so do not replace it with a subtraction.
  write_json_opt_i64_field(t, "healthScoreDelta", trend->health_score_delta);
  write_json_i64_field(t, "currentIssueTotal", trend->current_issue_total);
  write_json_i64_field(t, "previousIssueTotal", trend->previous_issue_total);
  // This too can differ from the two totals, because issues the parser's facts gave on URLs unread
  // in either scan are left out of it.
  write_json_i64_field(t, "issueTotalDelta", trend->issue_total_delta);
  write_json_i64_field(t, "unreadUrlsLeftOut", trend->unread_urls_left_out);
  t.close();
}

// Opens and closes its own object inside the one it is given, so the caller can go on adding
// members afterwards.
void write_url_changes_field(JsonObject& object, const UrlChanges& changes) {
  object.key("urlChanges");
  JsonObject c(object.out());
  write_json_i64_field(c, "matchedUrls", changes.matched_urls);
  write_json_i64_field(c, "changedUrls", changes.changed_urls);
  write_json_i64_field(c, "statusCodeChanges", changes.status_code_changes);
  write_json_i64_field(c, "titleChanges", changes.title_changes);
  write_json_i64_field(c, "canonicalChanges", changes.canonical_changes);
  write_json_i64_field(c, "indexabilityStatusChanges", changes.indexability_status_changes);
  c.close();
}

// Handles a missing comparison as write_scan_trend_field handles a missing trend: the key stays
// and its value is null.
void write_scan_comparison_field(JsonObject& object, const std::optional<ScanComparison>& comparison) {
  object.key("scanComparison");
  if (!comparison) {
    object.out() += "null";
    return;
  }
  JsonObject c(object.out());
  write_json_str_field(c, "previousScanId", comparison->previous_scan_id);
  write_json_opt_string_field(c, "previousFinishedAt", comparison->previous_finished_at);
  write_json_i64_field(c, "newIssues", comparison->new_issues);
  write_json_i64_field(c, "resolvedIssues", comparison->resolved_issues);
  write_json_i64_field(c, "persistingIssues", comparison->persisting_issues);
  write_json_i64_field(c, "totalDelta", comparison->total_delta);
  // url_changes is not optional, so a comparison in which no URL changed still carries the object,
  // with zeros in it.
  write_url_changes_field(c, comparison->url_changes);
  // The nested object is already closed at this point, so this count belongs to the comparison and
  // not to urlChanges.
  write_json_i64_field(c, "unreadUrlsLeftOut", comparison->unread_urls_left_out);
  c.close();
}

// The total is not derived from the three severities, so code that changes one of those counts has
// to update the total as well.
void write_issue_counts_field(JsonObject& object, const IssueCounts& counts) {
  object.key("issueCounts");
  JsonObject c(object.out());
  write_json_i64_field(c, "critical", counts.critical);
  write_json_i64_field(c, "warning", counts.warning);
  write_json_i64_field(c, "notice", counts.notice);
  write_json_i64_field(c, "total", counts.total);
  c.close();
}

// --- resource, page-source and evidence members --------------------------------------------------

void write_resource_totals_field(JsonObject& object, std::string_view key,
                                 std::span<const ResourceTotal> rows) {
  // The argument key names the whole array, while each element has a member that is itself called
  // "key" and holds the type or scope of that row.
  write_array_field(object, key, rows, [](std::string& out, const ResourceTotal& row) {
    JsonObject item(out);
    write_json_str_field(item, "key", row.key);
    write_json_i64_field(item, "count", row.count);
    write_json_i64_field(item, "totalBytes", row.total_bytes);
    item.close();
  });
}

void write_resource_status_groups_field(JsonObject& object, const StatusGroupCounts& counts) {
  write_status_group_counts(object, "statusGroups", counts);
}

void write_page_resource_items_field(JsonObject& object, std::span<const PageResourceItem> items) {
  write_array_field(object, "items", items, [](std::string& out, const PageResourceItem& r) {
    JsonObject item(out);
    write_json_str_field(item, "id", r.id);
    write_json_str_field(item, "resourceUrl", r.resource_url);
    write_json_str_field(item, "normalizedResourceUrl", r.normalized_resource_url);
    write_json_str_field(item, "resourceType", r.resource_type);
    write_json_opt_string_field(item, "scope", r.scope);
    // An unset status or length becomes null, so a contentLength of 0 stays distinct from an
    // unknown one.
    write_json_opt_i64_field(item, "statusCode", r.status_code);
    write_json_opt_string_field(item, "contentType", r.content_type);
    write_json_opt_i64_field(item, "contentLength", r.content_length);
    write_json_opt_string_field(item, "error", r.error);
    // Position values are plain numbers and never null; an item whose position was not filled in
    // gives 0 for both.
    write_json_i64_field(item, "sourceLine", r.source_line);
    write_json_i64_field(item, "domOrder", r.dom_order);
    item.close();
  });
}

void write_source_display_rows_field(JsonObject& object, std::span<const SourceDisplayRow> rows) {
  write_array_field(object, "displayRows", rows, [](std::string& out, const SourceDisplayRow& row) {
    JsonObject item(out);
    write_json_str_field(item, "text", row.text);
    // The line number is unsigned in this record, unlike in PageResourceItem, hence the unsigned
    // writer; the signed one would need a narrowing of the range.
    write_json_u64_field(item, "sourceLine", row.source_line);
    item.close();
  });
}

// Sorting makes the text independent of how the evidence was built: {"b":1,"a":2} comes out as
// {"a":2,"b":1}. The sorted form is a temporary that lasts until append_json has returned, and the
// caller's value is only read.
void write_issue_evidence_field(JsonObject& object, const Json& evidence) {
  object.key("evidence");
  // The evidence's keys are written in byte order whatever order the analysis built them in.
  append_json(object.out(), SortedJson(evidence));
}

}  // namespace veldcrawl::codecs
