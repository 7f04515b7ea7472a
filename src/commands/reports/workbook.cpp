#include "commands/reports/workbook.hpp"

#include "commands/reports/url_text.hpp"

namespace veldcrawl::commands::reports {
namespace {

std::string n(std::int64_t value) {
  return std::to_string(value);
}

std::string joined_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '\n';
    out += texts[i];
  }
  return out;
}

}  // namespace

std::vector<formats::XlsxSheet> build_report_workbook(const ReportPackage& package) {
  const ReportScan& scan = package.scan;
  const SeverityCounts& counts = package.severity_counts;
  std::vector<formats::XlsxSheet> sheets(5);

  sheets[0].name = "Summary";
  sheets[0].rows = {{"Metric", "Value"},
                    {"Project", scan.project_name},
                    {"Start URL", url_text(scan.start_url)},
                    {"Scan status", scan.status},
                    {"Report template", std::string(package.template_texts.label)},
                    {"Generated at", package.generated_at},
                    {"Prepared by", package.prepared_by},
                    {"Prepared for", package.prepared_for.value_or("")},
                    {"Health score", report_score_text(package)},
                    {"Crawled URLs", n(scan.total_crawled)},
                    {"Discovered URLs", n(scan.total_discovered)},
                    {"Crawl errors", n(scan.error_count)},
                    {"Total issues", report_issue_count_text(package, counts.total)},
                    {"Critical", report_issue_count_text(package, counts.critical)},
                    {"Warnings", report_issue_count_text(package, counts.warning)},
                    {"Notices", report_issue_count_text(package, counts.notice)},
                    {"Summary", report_scan_note(package)}};
  if (package.report_note) sheets[0].rows.push_back({"Report note", *package.report_note});

  sheets[1].name = "Status";
  sheets[1].rows = {{"Status", "Count"}};
  for (const StatusCount& status : package.status_distribution) {
    sheets[1].rows.push_back({status.label, n(status.count)});
  }

  sheets[2].name = "Top issues";
  sheets[2].rows = {{"Priority score", "Priority", "Impact score", "Impact", "Business impact", "Effort score",
                     "Effort", "Severity", "Issue type", "Issue", "Affected pages", "Recommendation"}};
  for (const ReportIssueGroup& group : package.issue_groups) {
    sheets[2].rows.push_back({n(group.priority_score), group.priority_label, n(group.impact_score),
                              group.impact_label, n(group.business_impact), n(group.effort_score),
                              group.effort_label, group.severity, group.issue_type, group.title,
                              n(group.affected_pages), group.recommendation});
  }

  sheets[3].name = "Technical tasks";
  sheets[3].rows = {{"Priority score", "Priority", "Impact score", "Effort score", "Owner", "Task", "Description",
                     "Acceptance criteria", "Example URLs"}};
  for (const TechnicalTask& task : package.technical_tasks) {
    sheets[3].rows.push_back({n(task.priority_score), task.priority_label, n(task.impact_score),
                              n(task.effort_score), task.owner, task.title, task.description,
                              joined_lines(task.acceptance_criteria),
                              joined_lines(url_texts(task.example_urls))});
  }

  sheets[4].name = "Critical URLs";
  sheets[4].rows = {{"URL", "Issue", "Status"}};
  for (const CriticalUrl& url : package.critical_urls) {
    sheets[4].rows.push_back({url_text(url.url), url.issue_title, url.status});
  }
  return sheets;
}

Result<std::string> write_report_workbook(const ReportPackage& package) {
  return formats::build_xlsx_workbook(build_report_workbook(package));
}

}  // namespace veldcrawl::commands::reports
