/*
 * Renders a report document as one self-contained HTML page, with styles, fonts and logo inside
 * it. The head comes first, then the cover, the chosen numbered sections, the evidence list and
 * the footer, all appended to a single string. A small appender does the writing: its text calls
 * escape, its raw calls do not, so each value from the document has to go through the right one. A
 * table ties each section id to its number, heading and body function, and one of two text tables
 * supplies the language. Tags are opened and closed by hand, sometimes in different functions, so
 * their order matters.
 */
#include "commands/reports/html.hpp"

#include <array>

#include "commands/reports/report_fonts.hpp"
#include "commands/reports/url_text.hpp"

namespace veldcrawl::commands::reports {
namespace {

// With nothing allowed by default, scripts do not run and nothing is fetched from the network. The
// exceptions are what the page itself uses: inline style blocks, and images and fonts given as
// data URLs. The text is written unescaped into a double-quoted attribute, so it must not contain
// a double quote.
constexpr std::string_view kCsp =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; "
    "form-action 'none'";

// The style sheet after its first rule (the accent colour). Both font lists end in the system's Noto
// Sans CJK face (fonts-noto-cjk, named by family: far too large to embed), so Chinese, Japanese and
// Korean text prints; the engine embeds only the glyphs a page uses, and none in a page without them.
constexpr std::string_view kStyle =
    "--ink:#132028;--muted:#607078;--line:#d8e0e3;--paper:#fff;--wash:#f3f6f6;"
    "--report-font:Arial,Helvetica,'Noto Sans CJK JP',sans-serif}"
    "*{box-sizing:border-box}"
    "html{background:#e9eeee}"
    "body{margin:0;color:var(--ink);font-family:var(--report-font);font-size:14px;line-height:1.55}"
    "main{width:min(1120px,calc(100% - 40px));margin:28px auto;background:var(--paper);"
    "box-shadow:0 18px 48px rgba(19,32,40,.12)}"
    "h1{font-size:46px;line-height:1.06;font-weight:700;max-width:760px;margin:12px 0}"
    "h2{font-size:27px;font-weight:700;margin:0}"
    "h3{font-size:17px;margin:0 0 8px}"
    "h4{font-size:12px;margin:14px 0 6px}"
    "a{color:var(--accent)}"
    ".cover{min-height:420px;border-top:9px solid var(--accent);padding:40px 60px;display:flex;"
    "flex-direction:column;justify-content:space-between;gap:32px}"
    ".brand{display:flex;align-items:center;gap:14px;font-weight:700}"
    ".brand img{max-width:150px;max-height:44px}"
    ".kicker{font-size:11px;text-transform:uppercase;letter-spacing:.14em;color:var(--accent);font-weight:"
    "700;"
    "margin:0}"
    ".domain{color:var(--muted);margin:0}"
    ".cover-meta{display:grid;grid-template-columns:1fr 1fr;margin:0;border-top:1px solid var(--line)}"
    ".cover-meta div{padding:14px 0;border-bottom:1px solid var(--line)}"
    ".cover-meta div+div{border-left:1px solid var(--line);padding-left:18px}"
    "dt{font-size:11px;text-transform:uppercase;letter-spacing:.1em;color:var(--muted)}"
    "dd{margin:0}"
    ".report-section{padding:40px 60px;border-top:1px solid var(--line)}"
    ".section-heading{display:grid;grid-template-columns:38px 1fr;align-items:baseline;margin-bottom:22px}"
    ".section-heading span{color:var(--accent);font-weight:700}"
    ".summary-grid{display:grid;grid-template-columns:1fr 170px;gap:28px;align-items:start}"
    ".lead{font-size:17px;margin:0}"
    ".score{border-left:4px solid var(--accent);padding:6px 0 6px 16px}"
    ".score "
    "span{display:block;font-size:11px;text-transform:uppercase;letter-spacing:.1em;color:var(--muted)}"
    ".score strong{font-size:55px;line-height:1}"
    ".score small{color:var(--muted)}"
    "blockquote{margin:22px 0 0;padding:14px 18px;background:var(--wash);border-left:3px solid var(--accent)}"
    ".metrics{display:grid;grid-template-columns:repeat(3,1fr);gap:18px;margin-bottom:28px}"
    ".metrics span{font-size:11px;text-transform:uppercase;letter-spacing:.1em;color:var(--muted)}"
    ".metrics strong{display:block;font-size:32px;line-height:1.2}"
    ".metrics p{margin:4px 0 0;color:var(--muted)}"
    "table{width:100%;border-collapse:collapse}"
    "th{font-size:11px;text-transform:uppercase;letter-spacing:.06em;text-align:left;padding:8px 10px;"
    "border-top:1px solid var(--ink);border-bottom:1px solid var(--ink)}"
    "td{padding:9px 10px;border-bottom:1px solid var(--line);vertical-align:top}"
    "td,.urls li,.domain,.appendix-list li{overflow-wrap:anywhere;word-break:break-word}"
    // A task's number is never broken between its digits, however long the criteria beside it.
    "td.task-number{white-space:nowrap;overflow-wrap:normal;word-break:normal}"
    "tr.severity-critical td:first-child,tr.severity-urgent td:first-child{border-left:4px solid #b42318}"
    "tr.severity-warning td:first-child,tr.severity-high td:first-child{border-left:4px solid #b36b00}"
    "tr.severity-notice td:first-child,tr.severity-medium td:first-child{border-left:4px solid #24758a}"
    ".section-intro{color:var(--muted);margin:0 0 16px}"
    ".issue{border-left:4px solid var(--accent);padding:4px 0 4px 18px;margin:0 0 26px}"
    ".issue.severity-critical{border-left-color:#b42318}"
    ".issue.severity-warning{border-left-color:#b36b00}"
    ".issue header{display:flex;justify-content:space-between;gap:18px;align-items:baseline}"
    ".issue-type{font-size:11px;text-transform:uppercase;letter-spacing:.1em;color:var(--muted);margin:0}"
    ".urls{margin:0;padding-left:18px}"
    ".contact-block{border-left:4px solid var(--accent);background:var(--wash);padding:18px 22px}"
    ".contact-block p{margin:6px 0 0}"
    "footer{display:flex;justify-content:space-between;padding:18px 60px;font-size:11px;color:var(--muted);"
    "border-top:1px solid var(--line)}"
    "@media (max-width:760px){main{width:100%;margin:0}.cover,.report-section{padding:30px 24px}"
    "h1{font-size:34px}.cover-meta,.metrics,.summary-grid{grid-template-columns:1fr}"
    ".cover-meta div+div{border-left:0;padding-left:0}}"
    "@page{size:A4;margin:15mm 14mm 17mm}"
    "@media print{*{-webkit-print-color-adjust:exact;print-color-adjust:exact}html,body{background:#fff}"
    "main{width:auto;margin:0;box-shadow:none}.cover{min-height:250mm;break-after:page;padding:0}"
    ".report-section{padding:10mm 0}a{color:inherit;text-decoration:none}"
    "footer{position:running(report-footer);padding:0;border:0}"
    "thead{display:table-header-group}tr,.issue{break-inside:avoid}"
    ".section-heading,h3{break-after:avoid}}";

// Both languages fill these members by position. A new member needs a string at the same place in
// each table: swapped strings still compile, and a string missing at the end leaves an empty text
// without an error.
struct FixedTexts {
  std::string_view kicker, prepared_for, prepared_on, heading_summary, score_label, heading_kpi,
      status_header, count_header, heading_priorities, priority_intro, issue_header, priority_header,
      impact_header, effort_header, heading_issues, page_word, recommendation_label, examples_heading,
      appendix_link, heading_plan, task_header, owner_header, criteria_header, heading_contact,
      default_contact, heading_evidence, no_evidence, occurrence_word;
};

constexpr FixedTexts kEnglish{
    "SEO ANALYSIS REPORT",
    "Prepared for",
    "Prepared on",
    "Audit summary",
    "Health score",
    "Key indicators",
    "Status",
    "Count",
    "Priority map",
    "Ordering combines severity, reach, impact, and expected effort.",
    "Issue",
    "Priority",
    "Impact",
    "Effort",
    "Detected issues",
    "pages",
    "Recommendation",
    "Example URLs",
    "See",
    "Remediation plan",
    "Task",
    "Owner",
    "Acceptance criteria",
    "Report contact",
    "For help resolving the identified issues, contact the team that prepared this report.",
    "Appendices: evidence",
    "No issues match the selected filters. No evidence files were created.",
    "occurrences",
};

constexpr FixedTexts kRussian{
    "ОТЧЁТ ПО РЕЗУЛЬТАТАМ SEO-АНАЛИЗА",
    "Подготовлено для",
    "Дата подготовки",
    "Резюме аудита",
    "Оценка состояния",
    "Ключевые показатели",
    "Статус",
    "Количество",
    "Карта приоритетов",
    "Порядок учитывает критичность, охват, влияние и ожидаемую трудоемкость.",
    "Проблема",
    "Приоритет",
    "Влияние",
    "Трудоемкость",
    "Обнаруженные проблемы",
    "стр.",
    "Рекомендация",
    "Примеры URL",
    "См.",
    "План исправлений",
    "Задача",
    "Исполнитель",
    "Критерии приемки",
    "Контакты по отчёту",
    "По вопросам устранения выявленных проблем обратитесь к команде, подготовившей отчёт.",
    "Приложения: доказательства",
    "При выбранных фильтрах проблемы не найдены. Файлы доказательств не создавались.",
    "случаев",
};

constexpr std::string_view kMiddleDot = " \u00B7 ";

// Appends pieces to one growing page.
class Page {
 public:
  // Holds only a reference, so the string must outlive the page. Several pages may write to the
  // same string in turn, because no position is kept here.
  explicit Page(std::string& out) : out_(out) {}
  // For markup and for values that are already HTML. Anything else passed here would be read by
  // the browser as tags.
  Page& raw(std::string_view text) {
    out_.append(text);
    return *this;
  }
  // For plain text, both between tags and inside a double-quoted attribute, since quotes are
  // escaped as well. The text must not be a view into the page's own string, which may move as it
  // grows.
  Page& text(std::string_view text) {
    append_escaped(text);
    return *this;
  }
  Page& number(std::int64_t value) {
    out_.append(std::to_string(value));
    return *this;
  }
  // <tag>escaped text</tag>
  Page& element(std::string_view tag, std::string_view content) {
    open(tag).text(content);
    return close(tag);
  }
  // The tag name is written as given, so it must be a literal; the class is escaped because it can
  // contain a value from the document. No stack of open tags is kept, so each call needs its own
  // matching close.
  Page& open(std::string_view tag, std::string_view css_class = {}) {
    out_.push_back('<');
    out_.append(tag);
    if (!css_class.empty()) {
      out_.append(" class=\"");
      append_escaped(css_class);
      out_.push_back('"');
    }
    out_.push_back('>');
    return *this;
  }
  Page& close(std::string_view tag) {
    out_.append("</").append(tag).push_back('>');
    return *this;
  }
  // Produces a complete thead, which the print styles repeat at the top of each page a table runs
  // over. The caller has to have opened the table.
  Page& header_row(std::initializer_list<std::string_view> cells) {
    open("thead").open("tr");
    for (const std::string_view cell : cells) element("th", cell);
    return close("tr").close("thead");
  }

 private:
  // Works byte by byte, which suits UTF-8: the five escaped characters are ASCII and do not occur
  // inside a multi-byte sequence. The ampersand is escaped in the same pass as the rest, so "<"
  // becomes "&lt;" and not "&amp;lt;".
  void append_escaped(std::string_view text) {
    for (const char c : text) {
      switch (c) {
        case '&':
          out_.append("&amp;");
          break;
        case '<':
          out_.append("&lt;");
          break;
        case '>':
          out_.append("&gt;");
          break;
        case '"':
          out_.append("&quot;");
          break;
        case '\'':
          out_.append("&#39;");
          break;
        default:
          out_.push_back(c);
      }
    }
  }

  std::string& out_;
};

// Only "#RRGGBB" reaches the style sheet; anything else gets the default colour.
std::string_view safe_accent(std::string_view colour) {
  // The colour goes into the style block unescaped, so its form is checked in full. "#12ab9F"
  // passes; "#fff" has the wrong length, and "#12345g" fails on its last digit. The result is a
  // view of the argument or of the default, so the argument must outlive it.
  if (colour.size() != 7 || colour[0] != '#') return kDefaultAccentColor;
  for (const char c : colour.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return kDefaultAccentColor;
  }
  return colour;
}

std::string two_digits(std::size_t number) {
  std::string text = std::to_string(number);
  // Only short numbers are padded: 7 gives "07", 12 stays "12" and 100 stays "100".
  if (text.size() < 2) text.insert(0, "0");
  return text;
}

// Returns the first group of that issue type, or null when the issue has no evidence file. The
// pointer leads into the document's own list and is valid only while that list is unchanged.
const EvidenceGroup* evidence_group_of(const ReportDocument& document, std::string_view issue_type) {
  for (const EvidenceGroup& group : document.evidence_groups) {
    if (group.issue_type == issue_type) return &group;
  }
  return nullptr;
}

void render_head(Page& page, const ReportDocument& document) {
  // The policy is placed before the style blocks because a policy in a meta tag applies only to
  // what follows it. The first style block opens the :root rule with the accent colour, and the
  // shared style text that comes next finishes that rule.
  page.raw("<!doctype html><html lang=\"")
      .raw(is_russian_report(document) ? "ru" : "en")
      .raw("\"><head><meta charset=\"utf-8\">")
      .raw("<meta http-equiv=\"Content-Security-Policy\" content=\"")
      .raw(kCsp)
      .raw("\">")
      .raw("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">")
      .open("title")
      .text(document.title)
      .raw(" \u2014 ")
      .text(document.project_name)
      .close("title")
      .raw("<style>:root{--accent:")
      .raw(safe_accent(document.accent_color))
      .raw(";")
      .raw(kStyle)
      .raw("</style>");
  // This second block has to follow the first: both set --report-font on :root with equal weight,
  // so the later one wins and the embedded face goes ahead of Arial. The regular and bold files
  // share one family name and are told apart by weight.
  page.raw("<style>@font-face{font-family:ReportSans;src:url(data:font/ttf;base64,")
      .raw(report_font_regular_base64())
      .raw(") format(\"truetype\");font-style:normal;font-weight:400;font-display:block}")
      .raw("@font-face{font-family:ReportSans;src:url(data:font/ttf;base64,")
      .raw(report_font_bold_base64())
      .raw(") format(\"truetype\");font-style:normal;font-weight:700;font-display:block}")
      .raw(":root{--report-font:ReportSans,Arial,'Noto Sans CJK JP',sans-serif}</style></head>");
}

void render_cover(Page& page, const ReportDocument& document, const FixedTexts& t) {
  page.open("header", "cover").open("div", "brand");
  // The value is escaped although it is a URL, so a quote in it cannot end the attribute. The
  // content policy shows only data: images, so an ordinary web address would stay blank here.
  if (document.logo_data_url) page.raw("<img alt=\"\" src=\"").text(*document.logo_data_url).raw("\">");
  page.element("span", document.agency_name).close("div");
  // The start URL is written raw because url_html returns finished HTML; escaping it again would
  // show its markup as text.
  page.open("div", "cover-copy")
      .open("p", "kicker")
      .text(t.kicker)
      .close("p")
      .element("h1", document.project_name)
      .open("p", "domain")
      .raw(url_html(document.start_url))
      .close("p")
      .close("div");
  // The two blocks keep their places even without a client name, where a dash is shown, so the
  // two-column grid stays even.
  page.open("dl", "cover-meta")
      .open("div")
      .element("dt", t.prepared_for)
      .element("dd", document.client_name ? std::string_view(*document.client_name) : "\u2014")
      .close("div")
      .open("div")
      .element("dt", t.prepared_on)
      .element("dd", document.prepared_on)
      .close("div")
      .close("dl")
      .close("header");
}

void render_summary(Page& page, const ReportDocument& document, const FixedTexts& t) {
  // Leaves the grid and the score box open for the branches below, which fill the box with the
  // same two elements, a strong and a small, so the same styles fit both.
  page.open("div", "summary-grid")
      .open("p", "lead")
      .text(document.summary)
      .close("p")
      .open("div", "score")
      .element("span", t.score_label);
  // A scan that was not analysed has no score: the word says so instead of a number.
  if (document.health_score) {
    page.open("strong").number(*document.health_score).close("strong").element("small", "/ 100");
  } else {
    page.element("strong", "\u2014").element("small", not_analysed_score(is_russian_report(document)));
  }
  // Closes the score box and then the grid, for either branch.
  page.close("div").close("div");
  if (document.unread_pages) page.element("p", *document.unread_pages);
  if (document.report_note) page.element("blockquote", *document.report_note);
}

void render_kpis(Page& page, const ReportDocument& document, const FixedTexts& t) {
  page.open("div", "metrics");
  for (const ReportKpi& kpi : document.kpis) {
    page.open("article").element("span", kpi.label);
    // Tests whether there is a value, not whether it is non-zero: an indicator of 0 prints 0, a
    // missing one prints a dash.
    if (kpi.value) {
      page.open("strong").number(*kpi.value).close("strong");
    } else {
      page.element("strong", "\u2014");
    }
    page.element("p", kpi.description).close("article");
  }
  // The status table is drawn even when the distribution is empty; it then has only its header
  // row.
  page.close("div")
      .open("div", "status")
      .element("h3", "HTTP")
      .open("table")
      .header_row({t.status_header, t.count_header})
      .open("tbody");
  for (const StatusCount& status : document.status_distribution) {
    page.open("tr").element("td", status.label).open("td").number(status.count).close("td").close("tr");
  }
  page.close("tbody").close("table").close("div");
}

void render_priorities(Page& page, const ReportDocument& document, const FixedTexts& t) {
  page.open("p", "section-intro")
      .text(t.priority_intro)
      .close("p")
      .open("table")
      .header_row({t.issue_header, t.priority_header, t.impact_header, t.effort_header})
      .open("tbody");
  // Rows follow the document's issue order and nothing is sorted here, so the ordering that the
  // intro sentence promises has to be in the list already.
  for (const ReportDocumentIssue& issue : document.issues) {
    // The severity becomes part of the class name that picks the coloured stripe: "critical" gives
    // severity-critical. A severity without a rule in the style sheet simply has no stripe.
    page.open("tr", "severity-" + issue.severity).element("td", issue.title);
    page.open("td").text(issue.priority_label).raw(kMiddleDot).number(issue.priority_score).close("td");
    page.open("td").text(issue.impact_label).raw(kMiddleDot).number(issue.impact_score).close("td");
    page.open("td")
        .text(issue.effort_label)
        .raw(kMiddleDot)
        .number(issue.effort_score)
        .close("td")
        .close("tr");
  }
  page.close("tbody").close("table");
}

void render_issues(Page& page, const ReportDocument& document, const FixedTexts& t) {
  for (const ReportDocumentIssue& issue : document.issues) {
    // Two classes in one attribute: "issue" brings the layout and the accent-coloured border, and
    // the severity class replaces that colour for critical and warning. Others keep the accent.
    page.open("article", "issue severity-" + issue.severity)
        .open("header")
        .open("div")
        .open("p", "issue-type")
        .text(issue.severity_label)
        .close("p")
        .element("h3", issue.title)
        .close("div")
        .open("strong")
        .number(issue.affected_pages)
        .raw(" ")
        .text(t.page_word)
        .close("strong")
        .close("header");
    page.element("p", issue.description)
        .open("dl")
        .element("dt", t.recommendation_label)
        .element("dd", issue.recommendation)
        .close("dl");
    // The heading and the list are left out together, so an issue without examples does not show
    // an empty list.
    if (!issue.example_urls.empty()) {
      page.element("h4", t.examples_heading).open("ul", "urls");
      for (const std::string& url : issue.example_urls) page.open("li").raw(url_html(url)).close("li");
      page.close("ul");
    }
    // The link names the entry itself ("See Appendix 6 — Timeout error.xlsx"), which already says
    // "Appendix" and its number, on screen and in print alike.
    if (const EvidenceGroup* group = evidence_group_of(document, issue.issue_type)) {
      // The link target is encoded twice for two readers: first for the URL, then for the
      // attribute. "A & B.xlsx" becomes "A%20&%20B.xlsx" and is written as "A%20&amp;%20B.xlsx".
      // The visible name is only escaped.
      page.open("p", "appendix-reference")
          .raw("<a href=\"")
          .text(appendix_link_href(group->entry_name))
          .raw("\">")
          .text(t.appendix_link)
          .raw(" ")
          .text(group->entry_name)
          .close("a")
          .close("p");
    }
    page.close("article");
  }
}

void render_plan(Page& page, const ReportDocument& document, const FixedTexts& t) {
  page.open("table").header_row({"#", t.task_header, t.owner_header, t.criteria_header}).open("tbody");
  std::size_t number = 0;
  for (const ReportDocumentTask& task : document.tasks) {
    page.open("tr")
        .open("td", "task-number")
        .text(two_digits(++number))
        .close("td")
        .open("td")
        .element("strong", task.title)
        .raw("<br>")
        .element("small", task.priority)
        .close("td")
        .element("td", task.owner)
        .open("td")
        .open("ol");
    for (const std::string& criterion : task.acceptance_criteria) page.element("li", criterion);
    page.close("ol").close("td").close("tr");
  }
  page.close("tbody").close("table");
}

void render_contact(Page& page, const ReportDocument& document, const FixedTexts& t) {
  // The agency name is shown in any case; the default sentence stands in only when the document
  // has no contact. The note is printed in the summary too, so it appears twice when both sections
  // are chosen.
  page.open("div", "contact-block")
      .element("strong", document.agency_name)
      .element("p", document.contact ? std::string_view(*document.contact) : t.default_contact);
  if (document.report_note) page.open("p", "contact-note").text(*document.report_note).close("p");
  page.close("div");
}

void render_evidence(Page& page, const ReportDocument& document, const FixedTexts& t) {
  // The section and its heading are already open here, so returning early is enough: the caller
  // closes the section in either case.
  if (document.evidence_groups.empty()) {
    page.element("p", t.no_evidence);
    return;
  }
  page.open("ol", "appendix-list");
  for (const EvidenceGroup& group : document.evidence_groups) {
    // Links go by the group's entry name, which must equal the name of the file beside the report
    // for them to open.
    page.open("li")
        .raw("<a href=\"")
        .text(appendix_link_href(group.entry_name))
        .raw("\">")
        .text(group.entry_name)
        .close("a")
        .raw(" \u2014 ")
        .number(group.occurrence_count)
        .raw(" ")
        .text(t.occurrence_word)
        .close("li");
  }
  page.close("ol");
}

using SectionBody = void (*)(Page&, const ReportDocument&, const FixedTexts&);

// The heading is a pointer to a text member and not a text, so one table serves both languages.
// The id must be spelled as in the document's set of sections, or the section is left out without
// an error.
struct NumberedSection {
  std::string_view id;
  std::string_view number;
  std::string_view FixedTexts::*heading;
  SectionBody body;
};

// The order here is the order on the page, whatever order the sections were chosen in. Numbers are
// fixed and not counted: with only "summary" and "issues" chosen, the page shows 01 and 04.
constexpr std::array<NumberedSection, 6> kSections{{
    {"summary", "01", &FixedTexts::heading_summary, render_summary},
    {"kpi", "02", &FixedTexts::heading_kpi, render_kpis},
    {"priorities", "03", &FixedTexts::heading_priorities, render_priorities},
    {"issues", "04", &FixedTexts::heading_issues, render_issues},
    {"recommendations", "05", &FixedTexts::heading_plan, render_plan},
    {"contact", "06", &FixedTexts::heading_contact, render_contact},
}};

// The section tag is opened by render_section_heading and closed here after the body, so a body
// must close whatever it opens and must leave the section itself alone.
void render_numbered(std::string& out, const ReportDocument& document, const FixedTexts& t,
                     std::string_view heading, std::string_view number, SectionBody body) {
  render_section_heading(out, heading, number);
  Page page(out);
  body(page, document, t);
  page.close("section");
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  // A lower bound only, since escaping lengthens the text: "a<b" grows from 3 characters to 6.
  out.reserve(text.size());
  Page(out).text(text);
  return out;
}

void render_section_heading(std::string& out, std::string_view heading, std::string_view number) {
  // Ends with the section still open, so the caller has to close it after the content. The number
  // is written unescaped and must therefore be plain digits or finished markup, while the heading
  // is escaped.
  Page(out)
      .open("section", "report-section")
      .open("div", "section-heading")
      .raw("<span>")
      .raw(number)
      .raw("</span>")
      .element("h2", heading)
      .close("div");
}

std::string appendix_link_href(std::string_view entry_name) {
  // As a relative link these two would point to a folder and not to an entry, so they give an
  // empty target.
  if (entry_name == "." || entry_name == "..") return {};
  // The slash is in the list so that a name stays a single path segment, and the percent sign so
  // that a literal one is not read as an escape: "50%.xlsx" gives "50%25.xlsx".
  constexpr std::string_view kEncoded = " \"#%/<>?\\`{}";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : entry_name) {
    // A plain char may be signed, which would make bytes from 0x80 up negative and break both the
    // comparison and the digit lookup. The dash in "6 — T" is the bytes E2 80 94, so the result is
    // "6%20%E2%80%94%20T".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string render_client_report_html(const ReportDocument& document) {
  const FixedTexts& t = is_russian_report(document) ? kRussian : kEnglish;
  std::string out;
  // The two embedded fonts make up a large, known part of the page, so their room is set aside at
  // once with 64 KiB for the rest. It is only a hint: a longer report still grows the string.
  out.reserve(report_font_regular_base64().size() + report_font_bold_base64().size() + 64 * 1024);
  Page page(out);
  render_head(page, document);
  page.raw("<body><main>");
  if (document.sections.contains("cover")) render_cover(page, document, t);
  for (const NumberedSection& section : kSections) {
    if (document.sections.contains(std::string(section.id))) {
      // The body writes through its own page object into the same string, which works because each
      // call finishes its output before this page appends again.
      render_numbered(out, document, t, t.*section.heading, section.number, section.body);
    }
  }
  // Depends on its own flag and not on the chosen sections, and its fixed number follows the last
  // one in the table.
  if (document.include_evidence) render_numbered(out, document, t, t.heading_evidence, "07", render_evidence);
  page.open("footer")
      .element("span", document.agency_name)
      .element("span", document.prepared_on)
      .close("footer");
  page.raw("</main></body></html>");
  return out;
}

}  // namespace veldcrawl::commands::reports
