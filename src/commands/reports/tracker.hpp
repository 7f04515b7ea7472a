// The tracker tasks document: a scan's technical tasks as one JSON file for an issue tracker,
// with a ready-to-paste description, labels and a stable external key per task. The description
// is read by people, so its example URLs read so too (url_text); "exampleUrls" and
// "project.startUrl" are for the tools that import the file and keep the stored URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/report_options.hpp"
#include "commands/reports/package.hpp"

namespace veldcrawl::commands::reports {

inline constexpr std::string_view kTrackerTasksFormat = "marrowfield-tracker-tasks-v1";

struct TrackerTask {
  std::string title;
  std::string description;
  std::string owner;
  std::int64_t priority_score = 0;
  std::string priority_label;
  std::int64_t impact_score = 0;
  std::int64_t effort_score = 0;
  std::vector<std::string> acceptance_criteria;
  std::vector<std::string> example_urls;  // stored
  std::vector<std::string> labels;
  std::string external_key;
};

struct TrackerTasksDocument {
  std::string provider;
  std::string generated_at;
  std::string project_name;
  std::string start_url;
  std::string scan_id;
  std::string scan_status;
  std::int64_t total_crawled = 0;
  std::int64_t total_discovered = 0;
  std::int64_t error_count = 0;
  // The scan's pages that could not be read, and the sentences that say so (unread_pages_note, in
  // the export's language), which close every task's description too: what a task counts leaves
  // them out. No note while every page was read.
  std::int64_t unread_pages = 0;
  std::optional<std::string> unread_pages_note;
  std::string url_status_group;
  std::string indexability;
  std::string issue_severity;
  std::vector<TrackerTask> tasks;
};

// "jira", "clickup" or "linear" after trimming (exact), otherwise "generic".
[[nodiscard]] std::string tracker_provider(const std::optional<std::string>& requested);

// `unread` are the scan's unread pages by reason (results::count_unread_pages), worded in Russian
// when `russian`, else in English.
[[nodiscard]] TrackerTasksDocument build_tracker_tasks_document(
    const ReportScan& scan, const codecs::ReportExportFilters& filters,
    const std::optional<std::string>& provider, const std::vector<TechnicalTask>& tasks,
    std::string generated_at, const std::vector<results::UnreadPageCount>& unread = {}, bool russian = false);

// The pretty-printed JSON text (two-space indent, UTF-8 kept), or the JSON writer's error text.
[[nodiscard]] Result<std::string> serialize_tracker_tasks_document(const TrackerTasksDocument& document);

}  // namespace veldcrawl::commands::reports
