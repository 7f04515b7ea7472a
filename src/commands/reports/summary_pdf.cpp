#include "commands/reports/summary_pdf.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "base/utf8.hpp"
#include "formats/csv.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::size_t kMaxLines = 48;

// Helvetica 11 pt from x 50 with the same margin on the right of the 612 pt page: 512 pt of line,
// measured in the font's units of 1/1000 em.
constexpr int kFontSize = 11;
constexpr int kLineWidthUnits = 512 * 1000 / kFontSize;
// A continued line begins two spaces further in than the line it continues.
constexpr std::string_view kContinuation = "  ";

// The advance widths of Helvetica (Adobe's core-font metrics, which every PDF reader uses for the
// standard font) for the printable ASCII characters U+0020 to U+007E in the font's built-in
// encoding (0x27 is quoteright, 0x60 quoteleft); every other character prints as "?".
constexpr std::array<std::uint16_t, 95> kHelveticaWidths{
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278,   // ' ' to '/'
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // '0' to '?'
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // '@' to 'O'
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 'P' to '_'
    222, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // '`' to 'o'
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // 'p' to '~'

int printed_width(char32_t character) {
  if (character < 0x20 || character > 0x7e) character = U'?';
  return kHelveticaWidths[character - 0x20];
}

int text_width(std::string_view text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, at);
    width += printed_width(step.code_point);
    at += step.length;
  }
  return width;
}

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

std::vector<std::string> wrap_summary_pdf_line(std::string_view line) {
  std::size_t indent_end = 0;
  while (indent_end < line.size() && line[indent_end] == ' ') ++indent_end;
  const std::string continued = std::string(line.substr(0, indent_end)) + std::string(kContinuation);
  std::vector<std::string> out;
  std::string current(line.substr(0, indent_end));
  int width = text_width(current);
  bool empty = true;  // nothing but the indent on the current line yet
  const auto next_line = [&] {
    out.push_back(std::move(current));
    current = continued;
    width = text_width(current);
    empty = true;
  };
  std::size_t at = indent_end;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t word_end = std::min(line.find(' ', at), line.size());
    const std::string_view word = line.substr(at, word_end - at);
    const int word_width = text_width(word);
    const int space = empty ? 0 : printed_width(U' ');
    if (width + space + word_width <= kLineWidthUnits) {
      if (!empty) current += ' ';
      current += word;
      width += space + word_width;
      empty = false;
    } else if (!empty && text_width(continued) + word_width <= kLineWidthUnits) {
      next_line();
      current += word;
      width += word_width;
      empty = false;
    } else {
      // A word wider than a whole line (a long URL) is cut between characters; it begins on the
      // current line, after its space, when at least one character fits there.
      int gap = space;
      for (std::size_t piece = 0; piece < word.size();) {
        const base::Utf8Step step = base::utf8_decode_at(word, piece);
        const int character = printed_width(step.code_point);
        if (!empty && width + gap + character > kLineWidthUnits) {
          next_line();
          gap = 0;
        }
        if (gap > 0) current += ' ';
        current += word.substr(piece, step.length);
        width += gap + character;
        gap = 0;
        empty = false;
        piece += step.length;
      }
    }
    at = word_end;
  }
  out.push_back(std::move(current));
  return out;
}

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
      "Health score: " + report_score_text(package) + (package.health_score ? "/100" : ""),
      "Crawled: " + n(scan.total_crawled) + " | Discovered: " + n(scan.total_discovered) +
          " | Errors: " + n(scan.error_count),
      package.scan.analysed ? "Issues: " + n(counts.total) + " total, " + n(counts.critical) + " critical, " +
                                  n(counts.warning) + " warnings, " + n(counts.notice) + " notices"
                            : "Issues: " + std::string(not_analysed_score(false)),
      "",
      report_scan_note(package),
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
  std::vector<std::string> lines;
  for (const std::string& line : summary_pdf_lines(package)) {
    for (std::string& shown : wrap_summary_pdf_line(line)) lines.push_back(std::move(shown));
  }
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  std::string content = "BT\n/F1 " + std::to_string(kFontSize) + " Tf\n50 780 Td\n14 TL\n";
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
