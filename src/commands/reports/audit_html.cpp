/*
 * Builds the audit page as one string from top to bottom: head with style sheet, hero with score,
 * summary and next steps, count cards, the tables for statuses, issue groups, tasks and URLs, and
 * a footer. Small helpers append finished fragments to the shared `out`, so the order of calls is
 * the order of the markup, and an element opened in one statement is often closed in a later one.
 * Package text is escaped on its way in, by escape_html or, for addresses, by url_html. An empty
 * list yields a table with only its header row.
 */
#include "commands/reports/audit_html.hpp"

#include "commands/reports/html.hpp"
#include "commands/reports/url_text.hpp"

namespace veldcrawl::commands::reports {
namespace {

// Appended without escaping, as a plain character and not an HTML entity, so it relies on the
// utf-8 charset declared in the page head.
constexpr std::string_view kMiddleDot = " \u00B7 ";

// A raw string, so the quotes inside the CSS need no escapes. The template's body class picks a
// hero gradient through the two-class rules, which outrank the plain .hero rule; a body class
// without such a rule gets the default gradient. The media block has to stay last: its selectors
// weigh the same as those it overrides, and among equals the later rule wins.
constexpr std::string_view kStyle = R"css(
*{box-sizing:border-box}
body{margin:0;background:#f8fafc;color:#0f172a;font-family:Inter,Arial,sans-serif;line-height:1.5}
body::before{content:"";position:fixed;inset:0;z-index:-1;background:linear-gradient(180deg,rgba(14,116,144,.08),transparent 360px)}
main{max-width:1120px;margin:0 auto;padding:40px 24px 56px}
.hero{display:grid;grid-template-columns:1fr 180px;gap:24px;align-items:end;color:#fff;border-radius:22px;padding:32px;box-shadow:0 28px 70px rgba(15,23,42,.18);background:linear-gradient(135deg,#07111f 0%,#164e63 56%,#12312d 100%)}
.developer-template .hero{background:linear-gradient(135deg,#111827 0%,#1d4ed8 56%,#0f766e 100%)}
.executive-template .hero{background:linear-gradient(135deg,#111827 0%,#4338ca 52%,#7c2d12 100%)}
.ecommerce-template .hero{background:linear-gradient(135deg,#111827 0%,#0f766e 54%,#854d0e 100%)}
.content-template .hero{background:linear-gradient(135deg,#0f172a 0%,#0369a1 55%,#166534 100%)}
.local-template .hero{background:linear-gradient(135deg,#111827 0%,#be123c 56%,#0f766e 100%)}
h1{font-size:34px;line-height:1.1;margin:14px 0 8px}
h2{font-size:19px;margin:0}
h3{font-size:14px;margin:0 0 8px}
.hero p{margin:0;color:#cffafe}
.hero .hero-meta{font-size:13px;color:#a7f3d0;margin-top:8px}
.hero .report-note{color:#e0f2fe;max-width:760px;margin-top:12px}
.score{border:1px solid rgba(255,255,255,.16);border-radius:18px;background:rgba(255,255,255,.08);padding:18px;text-align:center}
.score span,.score em{display:block;color:#bae6fd;font-size:13px;font-style:normal}
.score strong{display:block;font-size:52px;line-height:1;margin:6px 0}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(180px,1fr));gap:14px}
.metrics,.severity-grid{margin-top:18px}
.metric,.panel{background:#fff;border:1px solid #e2e8f0;border-radius:16px;padding:18px;box-shadow:0 12px 32px rgba(15,23,42,.05)}
.metric span{font-size:12px;font-weight:700;text-transform:uppercase;letter-spacing:.08em;color:#64748b}
.metric strong{display:block;font-size:30px;margin-top:8px}
.metric em{display:block;font-size:13px;font-style:normal;color:#64748b;margin-top:2px}
.panel{margin-top:18px}
.panel-head{display:flex;justify-content:space-between;gap:18px;align-items:flex-start;margin-bottom:14px}
.panel-head p,.executive p,footer,.muted{margin:0;color:#64748b}
.executive{display:grid;grid-template-columns:1fr 340px;gap:24px}
.next{border-left:1px solid #e2e8f0;padding-left:20px}
.next ol,.criteria{margin:0;padding-left:18px;color:#334155;font-size:14px}
table{width:100%;border-collapse:collapse;font-size:14px}
th,td{padding:11px 10px;border-bottom:1px solid #e2e8f0;text-align:left;vertical-align:top}
th{font-size:12px;text-transform:uppercase;color:#64748b;letter-spacing:.06em}
.badge{display:inline-block;border-radius:999px;padding:4px 9px;font-size:12px;font-weight:700;background:#e0f2fe;color:#075985}
.badge-blue{background:#e0f2fe;color:#075985}
.critical,.urgent{background:#fee2e2;color:#991b1b}
.warning,.high{background:#fef3c7;color:#92400e}
.notice,.medium{background:#e0f2fe;color:#075985}
.low{background:#f1f5f9;color:#475569}
footer{margin-top:22px;font-size:12px}
@media (max-width:760px){main{padding:20px 14px}.hero,.executive{grid-template-columns:1fr}.next{border-left:0;padding-left:0;border-top:1px solid #e2e8f0;padding-top:16px}}
)css";

// Escapes its text, so it takes plain text only. Markup would show up as literal characters, and
// text that was already escaped would be escaped a second time.
void cell(std::string& out, std::string_view text) {
  out.append("<td>").append(escape_html(text)).append("</td>");
}

// Unlike cell(), writes its labels as they are. The callers pass literals; a label taken from data
// would have to be escaped first.
void header(std::string& out, std::initializer_list<std::string_view> cells) {
  out.append("<thead><tr>");
  for (const std::string_view text : cells) out.append("<th>").append(text).append("</th>");
  out.append("</tr></thead>");
}

// Closes its own div but not the section around it, which the caller opens before and closes after
// the table.
void panel_head(std::string& out, std::string_view heading, std::string_view text) {
  out.append("<div class=\"panel-head\"><h2>")
      .append(escape_html(heading))
      .append("</h2><p>")
      .append(escape_html(text))
      .append("</p></div>");
}

// The label serves as both the visible text and the CSS class of the badge. A new label therefore
// needs a matching rule in kStyle to get its own colour and otherwise shows in the base badge
// colours. The label "high" with score 80 reads "high · 80".
void priority_badge(std::string& out, std::string_view label, std::int64_t score) {
  out.append("<span class=\"badge ")
      .append(escape_html(label))
      .append("\">")
      .append(escape_html(label))
      .append(kMiddleDot)
      .append(std::to_string(score))
      .append("</span>");
}

}  // namespace

// Escapes all three texts itself, so callers hand them over raw.
void render_metric_card(std::string& out, std::string_view label, std::string_view value, std::string_view note) {
  out.append("<div class=\"metric\"><span>")
      .append(escape_html(label))
      .append("</span><strong>")
      .append(escape_html(value))
      .append("</strong><em>")
      .append(escape_html(note))
      .append("</em></div>");
}

void render_severity_card(std::string& out, std::string_view label, std::string_view count,
                          std::string_view severity_class) {
  // Escaped once for both places that use it: the class attribute, which colours the badge, and
  // the word shown inside the badge.
  const std::string css = escape_html(severity_class);
  out.append("<div class=\"metric\"><span>")
      .append(escape_html(label))
      .append("</span><strong>")
      .append(escape_html(count))
      .append("</strong><em><span class=\"badge ")
      .append(css)
      .append("\">")
      .append(css)
      .append("</span></em></div>");
}

// The statements below must keep their order, because sections, tables and rows are opened and
// closed by separate appends. Leaving out one closing tag would put what follows inside the wrong
// element.
std::string render_audit_report_html(const ReportPackage& package) {
  const ReportTemplateTexts& texts = package.template_texts;
  const ReportScan& scan = package.scan;
  const SeverityCounts& counts = package.severity_counts;
  std::string out;
  out.append("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">")
      .append("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>")
      .append(escape_html(scan.project_name))
      .append(" - SEO Audit Report</title><style>")
      .append(kStyle)
      .append("</style></head><body class=\"")
      .append(escape_html(texts.body_class))
      .append("\"><main>");

  // Opens the hero grid. Its first div holds the title and the scan facts, and the score box
  // further down is the second. The hero-meta paragraph begun here stays open until the
  // "Generated" item.
  out.append("<section class=\"hero\"><div><span class=\"badge badge-blue\">")
      .append(escape_html(texts.label))
      .append("</span><h1>")
      .append(escape_html(scan.project_name))
      .append("</h1><p>")
      .append(url_html(scan.start_url))
      .append("</p><p class=\"hero-meta\">Prepared by: ")
      .append(escape_html(package.prepared_by));
  // Each item after the first brings its own leading separator, so an absent client name leaves no
  // doubled or trailing dot.
  if (package.prepared_for)
    out.append(kMiddleDot).append("Prepared for: ").append(escape_html(*package.prepared_for));
  out.append(kMiddleDot).append("Scan status: ").append(escape_html(scan.status));
  out.append(kMiddleDot).append("Generated: ").append(escape_html(package.generated_at)).append("</p>");
  if (package.report_note) {
    out.append("<p class=\"report-note\">").append(escape_html(*package.report_note)).append("</p>");
  }
  // The "/ 100" line appears only when there is a score. Both alternatives also close the score
  // box and the hero section, so a change to one must keep those closing tags in the other.
  out.append("</div><div class=\"score\"><span>Health score</span><strong>")
      .append(escape_html(report_score_text(package)))
      .append(package.health_score ? "</strong><em>/ 100</em></div></section>" : "</strong></div></section>");

  out.append("<section class=\"panel executive\"><div><h2>")
      .append(escape_html(texts.summary_heading))
      .append("</h2><p>")
      .append(escape_html(report_scan_note(package)))
      .append("</p>");
  // When no note comes back, the paragraph is left out as a whole instead of standing empty.
  if (const auto unread = unread_pages_note(package.unread_pages, false)) {
    out.append("<p>").append(escape_html(*unread)).append("</p>");
  }
  out.append("</div><div class=\"next\"><h3>").append(escape_html(texts.focus_heading)).append("</h3><ol>");
  // The ordered list supplies the numbers, so the template's sequence of steps is what the reader
  // sees counted.
  for (const std::string_view step : texts.next_steps)
    out.append("<li>").append(escape_html(step)).append("</li>");
  out.append("</ol></div></section>");

  out.append("<section class=\"grid metrics\">");
  render_metric_card(out, "Crawled URLs", std::to_string(scan.total_crawled), "Pages fetched and stored");
  render_metric_card(out, "Discovered URLs", std::to_string(scan.total_discovered),
                     "Internal URLs found during crawl");
  render_metric_card(out, "Crawl errors", std::to_string(scan.error_count), "Network or fetch failures");
  // The cards before this one print the scan's own counters directly. Issue counts go through
  // report_issue_count_text instead, which may answer words where a bare number would mislead.
  render_metric_card(out, "Total issues", report_issue_count_text(package, counts.total),
                     "All detected audit items");
  out.append("</section><section class=\"grid severity-grid\">");
  render_severity_card(out, "Critical", report_issue_count_text(package, counts.critical), "critical");
  render_severity_card(out, "Warnings", report_issue_count_text(package, counts.warning), "warning");
  render_severity_card(out, "Notices", report_issue_count_text(package, counts.notice), "notice");
  out.append("</section>");

  out.append("<section class=\"panel\">");
  panel_head(out, "HTTP status distribution", texts.focus_text);
  out.append("<table>");
  header(out, {"Status", "Count"});
  out.append("<tbody>");
  // Rows keep the package's order; nothing is sorted or summed here.
  for (const StatusCount& status : package.status_distribution) {
    out.append("<tr>");
    cell(out, status.label);
    cell(out, std::to_string(status.count));
    out.append("</tr>");
  }
  out.append("</tbody></table></section>");

  out.append("<section class=\"panel\">");
  panel_head(out, texts.issues_heading, texts.issues_text);
  out.append("<table>");
  header(out, {"Priority", "Impact", "Effort", "Issue", "Pages", "Recommendation"});
  out.append("<tbody>");
  // Each group needs six cells, in the order of the six header labels. The first is written by
  // hand because a badge is markup, which cell() would escape.
  for (const ReportIssueGroup& group : package.issue_groups) {
    out.append("<tr><td>");
    priority_badge(out, group.priority_label, group.priority_score);
    out.append("</td>");
    // Label and score share one cell: the label "high" with score 3 reads "high (3)".
    cell(out, group.impact_label + " (" + std::to_string(group.impact_score) + ")");
    cell(out, group.effort_label + " (" + std::to_string(group.effort_score) + ")");
    cell(out, group.title);
    cell(out, std::to_string(group.affected_pages));
    cell(out, group.recommendation);
    out.append("</tr>");
  }
  out.append("</tbody></table></section>");

  out.append("<section class=\"panel\">");
  panel_head(
      out, "Technical task plan",
      "Client-ready implementation tasks generated from priority, impact, effort, recommendations, and "
      "representative URLs.");
  out.append("<table>");
  header(out, {"Task", "Priority", "Owner", "Acceptance criteria", "Examples"});
  out.append("<tbody>");
  // Five cells per task, matching the header. Those that hold markup are assembled by hand, and
  // only the plain-text owner goes through cell().
  for (const TechnicalTask& task : package.technical_tasks) {
    out.append("<tr><td><strong>")
        .append(escape_html(task.title))
        .append("</strong><br><span class=\"muted\">")
        .append(escape_html(task.description))
        .append("</span></td><td>");
    priority_badge(out, task.priority_label, task.priority_score);
    out.append("<br>Impact ")
        .append(std::to_string(task.impact_score))
        .append(" / Effort ")
        .append(std::to_string(task.effort_score))
        .append("</td>");
    cell(out, task.owner);
    out.append("<td><ol class=\"criteria\">");
    for (const std::string& criterion : task.acceptance_criteria) {
      out.append("<li>").append(escape_html(criterion)).append("</li>");
    }
    out.append("</ol></td>");
    out.append("<td>");
    // The separator goes before each address except the first: two addresses get one comma, a
    // single one gets none, and a task without examples leaves the cell empty.
    for (std::size_t i = 0; i < task.example_urls.size(); ++i) {
      if (i > 0) out.append(", ");
      out.append(url_html(task.example_urls[i]));
    }
    out.append("</td>");
    out.append("</tr>");
  }
  out.append("</tbody></table></section>");

  out.append("<section class=\"panel\">");
  panel_head(out, texts.url_heading, texts.url_text);
  out.append("<table>");
  header(out, {"URL", "Issue", "Status"});
  out.append("<tbody>");
  for (const CriticalUrl& row : package.critical_urls) {
    out.append("<tr>");
    // url_html already returns escaped HTML, so its result is appended directly; cell() would
    // escape it again.
    out.append("<td>").append(url_html(row.url)).append("</td>");
    cell(out, row.issue_title);
    cell(out, row.status);
    out.append("</tr>");
  }
  out.append("</tbody></table></section>");

  // Takes the time from the same field as the hero, so the two cannot differ, and closes the main,
  // body and html elements opened at the start.
  out.append("<footer>Generated by Veldcrawl")
      .append(kMiddleDot)
      .append(escape_html(package.generated_at))
      .append("</footer></main></body></html>");
  return out;
}

}  // namespace veldcrawl::commands::reports
