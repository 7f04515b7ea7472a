#include "commands/reports/tracker.hpp"

#include <utility>

#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "commands/reports/url_text.hpp"

namespace veldcrawl::commands::reports {
namespace {

std::string tracker_description(const TechnicalTask& task, const std::optional<std::string>& unread_note) {
  std::string text = task.description + "\n\nAcceptance criteria:";
  for (const std::string& criterion : task.acceptance_criteria) text.append("\n- ").append(criterion);
  if (!task.example_urls.empty()) {
    text.append("\n\nExample URLs:");
    for (const std::string& url : task.example_urls) text.append("\n- ").append(url_text(url));
  }
  // A task pasted into a tracker goes without the document: it says itself what the scan left unread.
  if (unread_note) text.append("\n\n").append(*unread_note);
  return text;
}

codecs::Json string_array(const std::vector<std::string>& texts) {
  codecs::Json array = codecs::Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

}  // namespace

std::string tracker_provider(const std::optional<std::string>& requested) {
  const std::string_view trimmed =
      base::trim_white_space(requested ? std::string_view(*requested) : "generic");
  for (const std::string_view known : {"jira", "clickup", "linear"}) {
    if (trimmed == known) return std::string(known);
  }
  return "generic";
}

TrackerTasksDocument build_tracker_tasks_document(
    const ReportScan& scan, const codecs::ReportExportFilters& filters,
    const std::optional<std::string>& provider, const std::vector<TechnicalTask>& tasks,
    std::string generated_at, const std::vector<results::UnreadPageCount>& unread, bool russian) {
  TrackerTasksDocument document;
  document.provider = tracker_provider(provider);
  document.generated_at = std::move(generated_at);
  document.project_name = scan.project_name;
  document.start_url = scan.start_url;
  document.scan_id = scan.id;
  document.scan_status = scan.status;
  document.total_crawled = scan.total_crawled;
  document.total_discovered = scan.total_discovered;
  document.error_count = scan.error_count;
  for (const results::UnreadPageCount& entry : unread) {
    if (entry.count > 0) document.unread_pages += entry.count;
  }
  document.unread_pages_note = unread_pages_note(unread, russian);
  document.url_status_group = filters.url_status_group.value_or("all");
  document.indexability = filters.indexability.value_or("all");
  document.issue_severity = filters.issue_severity.value_or("all");
  std::size_t number = 0;
  for (const TechnicalTask& task : tasks) {
    TrackerTask item;
    item.title = task.title;
    item.description = tracker_description(task, document.unread_pages_note);
    item.owner = task.owner;
    item.priority_score = task.priority_score;
    item.priority_label = task.priority_label;
    item.impact_score = task.impact_score;
    item.effort_score = task.effort_score;
    item.acceptance_criteria = task.acceptance_criteria;
    // The description is read by people; "exampleUrls" is imported by tools, so it keeps the stored URLs.
    item.example_urls = task.example_urls;
    item.labels = {"seo-audit", "technical-task", document.provider, task.priority_label};
    item.external_key = "marrowfield-" + scan.id + "-task-" + std::to_string(++number);
    document.tasks.push_back(std::move(item));
  }
  return document;
}

Result<std::string> serialize_tracker_tasks_document(const TrackerTasksDocument& document) {
  codecs::Json root = codecs::Json::object();
  root["format"] = kTrackerTasksFormat;
  root["provider"] = document.provider;
  root["generatedAt"] = document.generated_at;
  root["project"] = codecs::Json::object();
  root["project"]["name"] = document.project_name;
  root["project"]["startUrl"] = document.start_url;
  codecs::Json& scan = root["scan"] = codecs::Json::object();
  scan["id"] = document.scan_id;
  scan["status"] = document.scan_status;
  scan["totalCrawled"] = document.total_crawled;
  scan["totalDiscovered"] = document.total_discovered;
  scan["errorCount"] = document.error_count;
  scan["unreadPages"] = document.unread_pages;
  codecs::Json& filters = root["filters"] = codecs::Json::object();
  filters["urlStatusGroup"] = document.url_status_group;
  filters["indexability"] = document.indexability;
  filters["issueSeverity"] = document.issue_severity;
  if (document.unread_pages_note) {
    root["unreadPagesNote"] = *document.unread_pages_note;
  } else {
    root["unreadPagesNote"] = nullptr;
  }
  codecs::Json tasks = codecs::Json::array();
  for (const TrackerTask& task : document.tasks) {
    codecs::Json item = codecs::Json::object();
    item["title"] = task.title;
    item["description"] = task.description;
    item["owner"] = task.owner;
    item["priorityScore"] = task.priority_score;
    item["priorityLabel"] = task.priority_label;
    item["impactScore"] = task.impact_score;
    item["effortScore"] = task.effort_score;
    item["acceptanceCriteria"] = string_array(task.acceptance_criteria);
    item["exampleUrls"] = string_array(task.example_urls);
    item["labels"] = string_array(task.labels);
    item["externalKey"] = task.external_key;
    tasks.push_back(std::move(item));
  }
  root["tasks"] = std::move(tasks);
  return codecs::write_json_indented(root);
}

}  // namespace veldcrawl::commands::reports
