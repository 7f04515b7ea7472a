#include "commands/reports/summary_pdf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/utf8.hpp"
#include "formats/csv.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::size_t kMaxLines = 48;

std::string n(std::int64_t value) {
  return std::to_string(value);
}

std::string escape_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    const base::Utf8Step step = base::utf8_decode_at(line, at);
    out += formats::escape_pdf_text(step.code_point);
    at += step.length;
  }
  return out;
}

std::string xref_entry(std::size_t offset) {
  char entry[21];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  return std::string(entry, 20);
}

}  // namespace

std::vector<std::string> summary_pdf_lines(const ReportPackage& package) {
  const ReportScan& scan = package.scan;
  const SeverityCounts& counts = package.severity_counts;
  std::vector<std::string> lines{
      "SEO Audit Report: " + scan.project_name,
      "Start URL: " + scan.start_url,
      "Prepared by: " + package.prepared_by,
      "Prepared for: " + package.prepared_for.value_or("-"),
      "Generated: " + package.generated_at,
      "Template: " + std::string(package.template_texts.label),
      "Scan status: " + scan.status,
      "Health score: " + n(package.health_score) + "/100",
      "Crawled: " + n(scan.total_crawled) + " | Discovered: " + n(scan.total_discovered) +
          " | Errors: " + n(scan.error_count),
      "Issues: " + n(counts.total) + " total, " + n(counts.critical) + " critical, " + n(counts.warning) +
          " warnings, " + n(counts.notice) + " notices",
      "",
      empty_report_notice(counts, scan.total_crawled),
      "",
      "HTTP status distribution"};
  for (const StatusCount& status : package.status_distribution) {
    lines.push_back("  " + status.label + ": " + n(status.count));
  }
  lines.emplace_back();
  lines.emplace_back("Top issues");
  for (std::size_t i = 0; i < std::min<std::size_t>(8, package.issue_groups.size()); ++i) {
    const ReportIssueGroup& group = package.issue_groups[i];
    lines.push_back("  [" + group.priority_label + " " + n(group.priority_score) + "] impact " +
                    n(group.impact_score) + " / effort " + n(group.effort_score) + " - " + group.title + " (" +
                    n(group.affected_pages) + " pages) - " + group.recommendation);
  }
  lines.emplace_back();
  lines.emplace_back("Technical task plan");
  for (std::size_t i = 0; i < std::min<std::size_t>(6, package.technical_tasks.size()); ++i) {
    const TechnicalTask& task = package.technical_tasks[i];
    const std::string first = task.acceptance_criteria.empty() ? std::string() : task.acceptance_criteria[0];
    lines.push_back("  [" + task.priority_label + " " + n(task.priority_score) + "] " + task.title +
                    " - owner: " + task.owner + "; acceptance: " + first);
  }
  lines.emplace_back();
  lines.emplace_back("Critical URLs");
  for (std::size_t i = 0; i < std::min<std::size_t>(10, package.critical_urls.size()); ++i) {
    const CriticalUrl& url = package.critical_urls[i];
    lines.push_back("  " + url.status + " | " + url.issue_title + " | " + url.url);
  }
  if (package.report_note) {
    lines.emplace_back();
    lines.push_back("Note: " + *package.report_note);
  }
  return lines;
}

std::string write_summary_pdf(const ReportPackage& package) {
  std::vector<std::string> lines = summary_pdf_lines(package);
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  std::string content = "BT\n/F1 11 Tf\n50 780 Td\n14 TL\n";
  for (const std::string& line : lines) content += "(" + escape_line(line) + ") Tj\nT*\n";
  content += "ET\n";

  const std::array<std::string, 5> bodies{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  std::string out = "%PDF-1.4\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n";
  std::array<std::size_t, 5> offsets{};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets[i] = out.size();
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) out += xref_entry(offset);
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace veldcrawl::commands::reports
