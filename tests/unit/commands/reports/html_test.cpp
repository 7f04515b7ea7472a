// The client report HTML and the English audit report: golden pages (the embedded font cut out),
// sections and their order, escaping, numbering, evidence links, and a hostile project whose texts
// must not become markup, read back with the crawler's HTML5 parser.
#include "commands/reports/html.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "commands/reports/audit_html.hpp"
#include "commands/reports/report_fonts.hpp"
#include "formats/formats_test_support.hpp"
#include "parser/html_document.hpp"
#include "shown_urls.hpp"

namespace veldcrawl::commands::reports {
namespace {

using parser::HtmlDocument;
using namespace testing;

std::string fixture_path(std::string_view name) {
  return std::string(VELDCRAWL_FIXTURES) + "/reports/" + std::string(name);
}

// The page with both font faces replaced by "FONT", so a golden file stays readable.
std::string without_fonts(std::string page) {
  // The search takes the whole base64 text of a face, so a face that is cut short or changed in
  // the page is reported. EXPECT is used because GoogleTest's fatal ASSERT macros cannot stand in
  // a function that returns a value.
  for (const std::string_view face : {report_font_regular_base64(), report_font_bold_base64()}) {
    const std::size_t at = page.find(face);
    EXPECT_NE(at, std::string::npos);
    // EXPECT lets the function run on after a miss, and std::string::replace throws
    // std::out_of_range for npos. The guard keeps a missing face an ordinary test failure.
    if (at != std::string::npos) page.replace(at, face.size(), "FONT");
  }
  return page;
}

// Compares with the golden file; VELDCRAWL_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& page, std::string_view name) {
  // Only the presence of the variable is tested, so any value, even 0 or an empty one, rewrites
  // the golden files.
  if (std::getenv("VELDCRAWL_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // comparison below reads the file again. Binary mode keeps the line ends as they were
    // rendered.
    std::ofstream(fixture_path(name), std::ios::binary) << page;
  }
  EXPECT_EQ(page, formats::testing::read_file(fixture_path(name))) << name;
}

// The shared starting point of the client report tests, with every section named and evidence
// switched on. It is returned by value, so a test can change its own copy freely. Any change to
// the data here also changes both golden client pages.
ReportDocument full_document(std::string language) {
  ReportDocument d;
  d.language = std::move(language);
  const bool ru = d.language == "ru";
  d.title = ru ? "Технический SEO-анализ" : "Technical SEO analysis";
  d.project_name = "Site & Co";
  d.start_url = "https://site.localhost/";
  d.scan_id = "s-1";
  d.scan_status = "completed";
  d.prepared_on = ru ? "5 марта 2026" : "March 05, 2026";
  d.agency_name = "Agency";
  d.accent_color = "#112233";
  d.kpis = {{"Crawled URLs", "Pages stored by the crawl", 120},
            {"Discovered URLs", "Found", 140},
            {"Total issues", "All", 7}};
  d.summary = "The scan covered 120 URLs.";
  d.status_distribution = {{"200", 100}, {"ERR", 20}};
  ReportDocumentIssue issue;
  issue.issue_type = "missing_title";
  issue.severity = "warning";
  issue.severity_label = ru ? "Предупреждение" : "warning";
  issue.title = "Missing title";
  issue.description = "No title.";
  issue.recommendation = "Add one.";
  issue.priority_label = "high";
  issue.impact_label = "medium";
  issue.effort_label = "low";
  // The second URL carries an ampersand and apostrophes, so the golden pages also cover escaping
  // inside the list of examples.
  issue.example_urls = {"https://site.localhost/a", "https://site.localhost/b?x=1&y='2'"};
  issue.affected_pages = 2;
  issue.priority_score = 62;
  issue.impact_score = 50;
  issue.effort_score = 26;
  // The copy is taken once the first issue is complete, so both share their description,
  // recommendation and scores. What is set on the copy afterwards, such as the emptied URL list,
  // leaves the first issue as it was.
  ReportDocumentIssue other = issue;
  other.issue_type = "broken_internal_link";
  other.severity = "critical";
  other.title = "Broken link";
  other.example_urls.clear();
  d.issues = {issue, other};
  d.tasks = {{"Fix: Missing title", "SEO / Content", "high · 62", {"a", "b", "c"}}};
  d.filters = {{"HTTP status", "all"}, {"Indexability", "all"}, {"Severity", "all"}};
  d.client_name = "Client";
  d.contact = "mail@agency.test";
  d.report_note = "Note";
  d.logo_data_url = "data:image/png;base64,AAAA";
  d.sections = {"cover", "summary", "kpi", "priorities", "issues", "recommendations", "contact", "other"};
  d.health_score = 82;
  d.include_evidence = true;
  // Both groups belong to missing_title, and broken_internal_link has none. The document thus
  // holds an issue type with two evidence entries beside one without evidence.
  d.evidence_groups = {{"missing_title", "Missing title", "Appendix 1 — Missing title.xlsx", 1, 2},
                       {"missing_title", "Again", "Appendix 2 — Again.xlsx", 2, 5}};
  return d;
}

// Works only on a page whose body tag has no attributes, as in the client report; the audit report
// writes a class there. Without a match, substr gets npos and throws std::out_of_range, which
// fails the test.
std::string body_of(const std::string& page) {
  const std::size_t start = page.find("<body>");
  return page.substr(start);
}

TEST(ClientReportHtml, GoldenPagesInBothLanguages) {
  expect_golden(without_fonts(render_client_report_html(full_document("en"))), "client_report_en.html");
  expect_golden(without_fonts(render_client_report_html(full_document("ru"))), "client_report_ru.html");
}

TEST(ClientReportHtml, HeadFontsAndEmptySections) {
  ReportDocument d = full_document("en");
  d.sections.clear();
  // Evidence has a switch of its own beside the set of sections, so both must be emptied before
  // the body shrinks to its footer.
  d.include_evidence = false;
  const std::string page = render_client_report_html(d);
  EXPECT_EQ(
      body_of(page),
      "<body><main><footer><span>Agency</span><span>March 05, 2026</span></footer></main></body></html>");
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // check and does not search the rest of the page.
  EXPECT_EQ(page.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0u);
  EXPECT_NE(page.find("<title>Technical SEO analysis \u2014 Site &amp; Co</title>"), std::string::npos);
  EXPECT_NE(page.find("src:url(data:font/ttf;base64," + std::string(report_font_regular_base64()) +
                      ") format(\"truetype\");font-style:normal;font-weight:400;font-display:block}"),
            std::string::npos);
  EXPECT_NE(page.find(std::string(report_font_bold_base64()) +
                      ") format(\"truetype\");font-style:normal;font-weight:700"),
            std::string::npos);
  // Noto Sans Regular and Bold, each a TrueType file of about half a megabyte.
  EXPECT_EQ(report_font_regular_base64().substr(0, 8), "AAEAAAAS");
  // Base64 writes three bytes as four characters, so 600,000 characters stand for 450,000 bytes of
  // font. The bound catches an empty or truncated font without fixing its exact size.
  EXPECT_GT(report_font_regular_base64().size(), 600'000u);
  EXPECT_NE(report_font_regular_base64(), report_font_bold_base64());
}

// The unread pages' note follows the summary sentence in the summary section, escaped; without it
// the section is as before (the golden pages).
TEST(ClientReportHtml, TheUnreadPagesFollowTheSummary) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    ReportDocument d = full_document(language);
    // Rendered before the note is set, to show that the phrase comes from the note alone. Both
    // languages' phrases are looked for in each page, so a note in the wrong language would be
    // found too.
    const std::string before = render_client_report_html(d);
    EXPECT_EQ(before.find("could not be read"), std::string::npos);
    EXPECT_EQ(before.find("не удалось прочитать"), std::string::npos);
    d.unread_pages = unread_pages_note({{"parse_time_limit", 2}}, d.language == "ru");
    // This has to be fatal: the lines below dereference the optional, which is undefined behaviour
    // when it is empty.
    ASSERT_TRUE(d.unread_pages.has_value());
    const std::string page = render_client_report_html(d);
    const std::size_t summary = page.find("<p class=\"lead\">The scan covered 120 URLs.</p>");
    // The note is searched for in its raw form. That matches the escaped page only while its
    // wording has none of the five characters that escape_html rewrites.
    const std::size_t note = page.find("<p>" + *d.unread_pages + "</p>");
    ASSERT_NE(summary, std::string::npos);
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(summary, note);
    // Not in a section the report leaves out.
    d.sections.erase("summary");
    EXPECT_EQ(render_client_report_html(d).find(*d.unread_pages), std::string::npos);
  }
}

TEST(ClientReportHtml, SectionsKeepTheirNumbersAndOrder) {
  ReportDocument d = full_document("en");
  // The sections are named in the reverse of their page order, and the page must still show cover,
  // indicators, issues. The numbers belong to the sections and are not counted anew: with only
  // these three chosen, the indicators stay 02 and the issues 04.
  d.sections = {"issues", "kpi", "cover"};
  d.include_evidence = false;
  const std::string page = render_client_report_html(d);
  const std::size_t cover = page.find("<header class=\"cover\">");
  const std::size_t kpi = page.find("<span>02</span><h2>Key indicators</h2>");
  const std::size_t issues = page.find("<span>04</span><h2>Detected issues</h2>");
  ASSERT_NE(cover, std::string::npos);
  ASSERT_NE(kpi, std::string::npos);
  ASSERT_NE(issues, std::string::npos);
  EXPECT_LT(cover, kpi);
  EXPECT_LT(kpi, issues);
  EXPECT_EQ(page.find("<span>01</span>"), std::string::npos);
  // 07 is the number of the evidence appendix, which is switched off above.
  EXPECT_EQ(page.find("<span>07</span>"), std::string::npos);
}

TEST(ClientReportHtml, CoverContactAndEvidenceEdges) {
  ReportDocument d = full_document("ru");
  // The two missing values are handled differently: without a client name the cover shows a dash,
  // while without a contact a full default sentence takes its place.
  d.client_name.reset();
  d.contact.reset();
  // Evidence stays switched on while there are no groups. The section must then still appear and
  // say that nothing was found, instead of vanishing and leaving the reader to wonder.
  d.evidence_groups.clear();
  std::string page = render_client_report_html(d);
  EXPECT_NE(page.find("<dt>Подготовлено для</dt><dd>\u2014</dd>"), std::string::npos);
  EXPECT_NE(
      page.find(
          "<p>По вопросам устранения выявленных проблем обратитесь к команде, подготовившей отчёт.</p>"),
      std::string::npos);
  EXPECT_NE(
      page.find(
          "<span>07</span><h2>Приложения: доказательства</h2></div><p>При выбранных фильтрах проблемы не "
          "найдены. Файлы доказательств не создавались.</p></section>"),
      std::string::npos);
  // The whole page is searched, style sheet included. A CSS rule that names this class would fail
  // the check even if no reference were written.
  EXPECT_EQ(page.find("appendix-reference"), std::string::npos);
  EXPECT_NE(page.find("<article class=\"issue severity-warning\"><header><div><p "
                      "class=\"issue-type\">Предупреждение</p>"),
            std::string::npos);
  // A contact that is given replaces the default sentence altogether, and it goes through escaping
  // like other text of the project.
  d.contact = "a<b";
  page = render_client_report_html(d);
  EXPECT_NE(page.find("<p>a&lt;b</p>"), std::string::npos);
}

// An issue's reference to its evidence names the entry, which says "Appendix" and its number
// itself: the word stands once, on screen and in print, in either language.
TEST(ClientReportHtml, AnAppendixReferenceNamesItsEntryWithTheWordOnce) {
  // The word to count lacks its first letter, so one byte-wise search finds it with a capital or a
  // small initial: "ppendix" matches both "Appendix" and "appendix".
  const struct {
    const char* language;
    const char* entry;
    const char* reference;
    const char* word;
  } cases[] = {
      {"en", "Appendix 6 — Timeout error.xlsx", "See Appendix 6 — Timeout error.xlsx", "ppendix"},
      {"ru", "Приложение 6 — Превышено время ожидания.xlsx",
       "См. Приложение 6 — Превышено время ожидания.xlsx", "риложени"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ReportDocument d = full_document(c.language);
    // The only group has the number 6, so a reference that took its number from the position in
    // the list would say 1 and fail.
    d.evidence_groups = {{"missing_title", "Title", c.entry, 6, 3}};
    const std::string page = render_client_report_html(d);
    const std::size_t start = page.find("<p class=\"appendix-reference\">");
    ASSERT_NE(start, std::string::npos);
    // The length is the distance from the opening tag to the first closing tag after it, so the
    // closing tag itself is left out, as in the expected text below.
    const std::string paragraph = page.substr(start, page.find("</p>", start) - start);
    EXPECT_EQ(paragraph, "<p class=\"appendix-reference\"><a href=\"" + appendix_link_href(c.entry) + "\">" +
                             c.reference + "</a>");
    // What the reader sees: the paragraph's text after the link's address.
    const std::string shown = paragraph.substr(paragraph.find("\">", paragraph.find("<a ")) + 2);
    // The link's address had to be cut off before counting. In English the encoded name still
    // holds the word, as in "Appendix%206", and would be counted a second time; the Russian name
    // is percent-encoded throughout and would not.
    std::size_t words = 0;
    // Each search starts one byte after the last hit. Starting at the hit itself would find it
    // again and never end.
    for (std::size_t at = shown.find(c.word); at != std::string::npos; at = shown.find(c.word, at + 1))
      ++words;
    EXPECT_EQ(words, 1u) << shown;
    // Nothing is shown in print alone.
    EXPECT_EQ(page.find("print-appendix-name"), std::string::npos);
  }
}

TEST(ClientReportHtml, TasksAreNumberedWithTwoDigits) {
  ReportDocument d = full_document("en");
  // The single task is replaced by ten equal ones, so the numbers can come only from their
  // positions. Ten is the smallest count that shows both the padded form, 01 to 09, and the first
  // number that needs no padding.
  d.tasks.assign(10, {"T", "O", "P", {"a", "b", "c"}});
  const std::string page = render_client_report_html(d);
  EXPECT_NE(page.find("<tr><td class=\"task-number\">01</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"task-number\">09</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=\"task-number\">10</td>"), std::string::npos);
  EXPECT_EQ(page.find("<tr><td class=\"task-number\">11</td>"), std::string::npos);
  // The number's cell is kept whole, though every other table cell may wrap anywhere.
  EXPECT_NE(page.find("td.task-number{white-space:nowrap;overflow-wrap:normal;word-break:normal}"), std::string::npos);
}

TEST(ClientReportHtml, AccentColourOnlyAsHexTriplet) {
  // Accepted is a hash sign and exactly six hex digits, with their case kept as given. The
  // rejected cases miss that by one step each: five digits, seven digits, or a "g" in the last
  // place. All of them fall back to the same default colour.
  for (const auto& [colour, written] : std::vector<std::pair<std::string, std::string>>{
           {"#112233", "#112233"},
           {"#aBcDeF", "#aBcDeF"},
           {"", "#0F6B78"},
           {"red", "#0F6B78"},
           {"#12345", "#0F6B78"},
           {"#1234567", "#0F6B78"},
           {"#12345g", "#0F6B78"},
           {"#000;}</style><script>alert(1)</script>", "#0F6B78"}}) {
    ReportDocument d = full_document("en");
    d.accent_color = colour;
    const std::string page = render_client_report_html(d);
    // The colour is written inside the style sheet, where HTML escaping gives no protection.
    // Copied as it is, the last case would end the rule and the style element and open a script,
    // so the format check has to come first.
    EXPECT_NE(page.find("<style>:root{--accent:" + written + ";"), std::string::npos) << colour;
  }
}

// The start URL and the example URLs read as people read them, in both languages, HTML-escaped
// after; a full-width solidus stays escaped. The page links to no page address, so the escapes of
// the stored form appear nowhere, not even in an attribute.
TEST(ClientReportHtml, UrlsReadAsPeopleReadThem) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    ReportDocument d = full_document(language);
    d.start_url = kGreekHostStored;
    // The four examples are expected back in this order in a single list, so the check below also
    // fails if the renderer sorts, drops or merges URLs.
    d.issues[0].example_urls = {std::string(kGreekPathStored), std::string(kCyrillicStored),
                                std::string(kFullWidthSolidus), std::string(kMarkupStored)};
    const std::string page = render_client_report_html(d);
    EXPECT_NE(page.find("<p class=\"domain\">" + std::string(kGreekHostHtml) + "</p>"), std::string::npos);
    EXPECT_NE(page.find("<ul class=\"urls\"><li>" + std::string(kGreekPathHtml) + "</li><li>" +
                        std::string(kCyrillicHtml) + "</li><li>" + std::string(kFullWidthSolidusHtml) +
                        "</li><li>" + std::string(kMarkupHtml) + "</li></ul>"),
              std::string::npos);
    // The full-width solidus is not in this list, because its escape is meant to remain on the
    // page.
    for (const std::string_view stored : {kGreekHostStored, kGreekPathStored, kCyrillicStored}) {
      EXPECT_EQ(page.find(stored), std::string::npos) << stored;
    }
    EXPECT_EQ(page.find(kGreekEscapes), std::string::npos);
    const HtmlDocument document = HtmlDocument::parse(page);
    // Element numbers run from 0 to size() - 1. An address with a scheme, such as https:, needs a
    // colon, so an href without one can only be relative; elements that have no href are passed
    // over.
    for (std::uint32_t e = 0; e < document.size(); ++e) {
      if (const auto href = document.attribute(e, "href"))
        EXPECT_EQ(href->find(':'), std::string_view::npos) << *href;
    }
  }
}

// A path of one-dot leaders is drawn escaped, and a Hebrew path with each folder isolated in its
// order, in the page that is also printed to PDF; the isolation is markup, never a bidirectional
// control character in the text.
TEST(ClientReportHtml, DrawsUrlsLeftToRightWithEachSegmentIsolated) {
  ReportDocument d = full_document("en");
  d.start_url = kHebrewPathStored;
  // The Hebrew path stands in the start URL and again among the examples, since the cover and the
  // issue list are separate places that must both draw it with isolates.
  d.issues[0].example_urls = {std::string(kLeaderPathStored), std::string(kHebrewPathStored)};
  const std::string page = render_client_report_html(d);
  EXPECT_NE(page.find("<p class=\"domain\">" + std::string(kHebrewPathHtml) + "</p>"), std::string::npos);
  EXPECT_NE(page.find("<ul class=\"urls\"><li>" + std::string(kLeaderPathHtml) + "</li><li>" +
                      std::string(kHebrewPathHtml) + "</li></ul>"),
            std::string::npos);
  // U+2024 is the one-dot leader, which may appear only as its percent escape. The others are
  // bidirectional isolates, embeddings, an override and direction marks, which would stay in text
  // copied from the page.
  for (const std::string_view hidden :
       {"\u2024", "\u2066", "\u2067", "\u2068", "\u2069", "\u202A", "\u202B", "\u202E", "\u200E", "\u200F"}) {
    EXPECT_EQ(page.find(hidden), std::string::npos);
  }
  // Read back as a browser reads it: the isolates are the segments, inside a left-to-right span.
  const HtmlDocument document = HtmlDocument::parse(page);
  // Three URLs are drawn, the start URL first and then the two examples, with five segments each,
  // so fifteen bdi elements are expected. Host labels count as segments: "site" and "example" come
  // before the folders. The two leader characters are one segment of six escaped bytes.
  std::vector<std::string> segments;
  for (const std::uint32_t e : document.elements_named("bdi")) segments.push_back(document.element_text(e));
  EXPECT_EQ(segments,
            (std::vector<std::string>{"site", "example", "אב", "123", "ג", "site", "example", "a",
                                      "%E2%80%A4%E2%80%A4", "admin", "site", "example", "אב", "123", "ג"}));
}

TEST(HtmlEscaping, FiveCharactersAndNothingElse) {
  // The input already holds "&lt;", which must become "&amp;lt;". The function does not recognise
  // existing entities, so a text has to be escaped exactly once; a second pass would show the
  // entities to the reader.
  EXPECT_EQ(escape_html("a&b<c>d\"e'f&lt;g — ж"), "a&amp;b&lt;c&gt;d&quot;e&#39;f&amp;lt;g — ж");
  EXPECT_EQ(escape_html(""), "");
}

TEST(AppendixLinkHref, OneEncodedPathSegment) {
  // The names "." and ".." give an empty address, because a browser would resolve them to a
  // folder, even with the dots percent-encoded. Three dots are an ordinary name. Slash, backslash,
  // "?" and "#" are encoded, as they would otherwise split the segment or start a query or
  // fragment, and "%" becomes "%25" so that it is not read as an escape.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Appendix 1 — Missing title.xlsx", "Appendix%201%20%E2%80%94%20Missing%20title.xlsx"},
      {"Приложение 2 — Битая внутренняя ссылка.xlsx",
       "%D0%9F%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D0%B5%202%20%E2%80%94%20%D0%91%D0%B8%D1%82%D0%"
       "B0%D1%8F"
       "%20%D0%B2%D0%BD%D1%83%D1%82%D1%80%D0%B5%D0%BD%D0%BD%D1%8F%D1%8F%20%D1%81%D1%81%D1%8B%D0%BB%D0%BA%D0%"
       "B0.xlsx"},
      {".", ""},
      {"..", ""},
      {"...", "..."},
      {"a/b\\c?d#e%f\"g<h>i`j{k}l", "a%2Fb%5Cc%3Fd%23e%25f%22g%3Ch%3Ei%60j%7Bk%7Dl"},
      {"/lead", "%2Flead"},
      {std::string("tab\tdel\x7F", 8), "tab%09del%7F"},
      {"keep-_.~!$&'()*+,;=:@[]|^", "keep-_.~!$&'()*+,;=:@[]|^"},
  };
  for (const auto& [name, href] : cases) EXPECT_EQ(appendix_link_href(name), href) << name;
}

// The audit report's counterpart of full_document, with one issue group and two critical URLs.
// Tests take a copy and change parts of it, and the audit golden page depends on each value here.
ReportPackage audit_package() {
  ReportPackage p;
  p.scan = {"s-1", "completed", 140, 120, 3, "Site & Co", "https://site.localhost/"};
  p.severity_counts = {1, 2, 0, 3};
  p.health_score = 91;
  p.generated_at = "2026-03-05T10:00:00+00:00";
  p.prepared_by = "Agency";
  p.prepared_for = "Client";
  p.report_note = "Note";
  p.template_texts = report_template_texts("developerHandoff");
  p.status_distribution = {{"200", 100}, {"ERR", 20}};
  ReportIssueGroup g;
  g.severity = "critical";
  g.issue_type = "broken_internal_link";
  g.title = "Broken link";
  g.recommendation = "Fix it.";
  g.impact_label = "high";
  g.effort_label = "medium";
  g.priority_label = "urgent";
  g.affected_pages = 2;
  g.issue_count = 2;
  g.impact_score = 80;
  g.effort_score = 46;
  g.priority_score = 93;
  p.issue_groups = {g};
  // The second entry has neither URL nor status, so the golden page also fixes how blank cells are
  // written.
  p.critical_urls = {{"https://site.localhost/a", "Broken link", "200"}, {"", "Broken link", ""}};
  // The tasks are derived from the groups and the critical URLs, so this call must follow both. A
  // test that replaces either one afterwards has to build the tasks again, or the page would show
  // the old examples.
  p.technical_tasks = build_technical_tasks(p.issue_groups, p.critical_urls);
  return p;
}

TEST(AuditReportHtml, GoldenPage) {
  expect_golden(render_audit_report_html(audit_package()), "audit_report.html");
}

TEST(AuditReportHtml, EmptyScanKeepsEverySectionAndTable) {
  ReportPackage p;
  p.scan = {"s-1", "running", 0, 0, 0, "Empty", "https://empty.localhost/"};
  p.generated_at = "2026-03-05T10:00:00Z";
  p.prepared_by = "Veldcrawl";
  // Without a template name the texts of the client template are used, which shows in the class of
  // the body tag below.
  p.template_texts = report_template_texts(std::nullopt);
  const std::string page = render_audit_report_html(p);
  EXPECT_NE(page.find("<body class=\"client-template\">"), std::string::npos);
  EXPECT_NE(
      page.find(
          "<p>No crawled URLs were saved for this scan. Run a crawl before using this report for client "
          "delivery.</p>"),
      std::string::npos);
  EXPECT_NE(page.find("<p class=\"hero-meta\">Prepared by: Veldcrawl · Scan status: running · Generated: "
                      "2026-03-05T10:00:00Z</p></div>"),
            std::string::npos);
  // The closing quote and bracket are part of the search, so it finds an element with this class
  // but not a CSS rule for it, which may stay in the style sheet.
  EXPECT_EQ(page.find("report-note\">"), std::string::npos);
  // A table without rows keeps its headings and an empty body, so the layout of the report is the
  // same for a scan that found nothing.
  EXPECT_NE(page.find("<th>Priority</th><th>Impact</th><th>Effort</th><th>Issue</th><th>Pages</th>"
                      "<th>Recommendation</th></tr></thead><tbody></tbody>"),
            std::string::npos);
  EXPECT_NE(page.find("<th>Examples</th></tr></thead><tbody></tbody>"), std::string::npos);
  EXPECT_NE(page.find("<th>URL</th><th>Issue</th><th>Status</th></tr></thead><tbody></tbody>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"metric\"><span>Crawled URLs</span><strong>0</strong>"),
            std::string::npos);
  // No line break between tags: only the style sheet has them.
  const std::size_t style = page.find("<style>\n");
  const std::size_t style_end = page.find("\n</style>");
  ASSERT_NE(style, std::string::npos);
  ASSERT_NE(style_end, std::string::npos);
  // The first piece ends before the style tag, which drops that tag with its line break. The
  // second begins one character after style_end, past the line break that precedes the closing
  // tag. What is left is the page without its style sheet.
  EXPECT_EQ((page.substr(0, style) + page.substr(style_end + 1)).find('\n'), std::string::npos);
}

// The audit report names the unread pages after its scan note, in English; the golden page, whose
// scan read every page, has no such text.
TEST(AuditReportHtml, TheUnreadPagesFollowTheScanNote) {
  ReportPackage p = audit_package();
  EXPECT_EQ(render_audit_report_html(p).find("could not be read"), std::string::npos);
  // The note gives the total first, 1 + 3 = 4, and then each reason with its own count, in the
  // order of this list.
  p.unread_pages = {{"parse_failed", 1}, {"parse_time_limit", 3}};
  const std::string page = render_audit_report_html(p);
  const std::string note =
      "<p>Pages that could not be read: 4. They were fetched, but their HTML was not read, so nothing on "
      "them was checked. "
      "By reason: Pages that could not be parsed: 1; Page parses past the time limit: 3.</p>";
  const std::size_t notice =
      page.find("<p>" + empty_report_notice(p.severity_counts, p.scan.total_crawled) + "</p>");
  ASSERT_NE(notice, std::string::npos);
  // The note must follow the notice with nothing in between. The notice starts at its "<p>" of 3
  // characters and ends with a "</p>" of 4, so the next element begins 7 characters plus the
  // text's length further on.
  EXPECT_EQ(page.find(note),
            notice + empty_report_notice(p.severity_counts, p.scan.total_crawled).size() + 7);
}

TEST(AuditReportHtml, BadgesExamplesAndCards) {
  const std::string page = render_audit_report_html(audit_package());
  EXPECT_NE(page.find("<span class=\"badge urgent\">urgent · 93</span>"), std::string::npos);
  EXPECT_NE(
      page.find("<td><span dir=\"ltr\">https://<bdi>site</bdi>.<bdi>localhost</bdi>/<bdi>a</bdi></span></td>"
                "<td>Broken link</td><td>200</td>"),
      std::string::npos);
  std::string out;
  // The last argument is used twice, as the badge's class and as its visible text.
  render_severity_card(out, "Critical", "4", "critical");
  EXPECT_EQ(out,
            "<div class=\"metric\"><span>Critical</span><strong>4</strong><em><span class=\"badge critical\">"
            "critical</span></em></div>");
  // Emptied so that the next comparison sees one card only, whether the renderer appends to the
  // string or replaces it.
  out.clear();
  // Label and note are escaped, while a negative value is printed unchanged.
  render_metric_card(out, "A<b", "-2", "n&m");
  EXPECT_EQ(out, "<div class=\"metric\"><span>A&lt;b</span><strong>-2</strong><em>n&amp;m</em></div>");
  ReportPackage two = audit_package();
  // Set directly on the finished task, without building the tasks again. Several examples share
  // one cell, joined by a comma and a space, and each URL keeps its own left-to-right span so that
  // the separator stays outside.
  two.technical_tasks[0].example_urls = {"https://a.test/1", "https://a.test/2"};
  EXPECT_NE(render_audit_report_html(two).find(
                "<td><span dir=\"ltr\">https://<bdi>a</bdi>.<bdi>test</bdi>/<bdi>1</bdi></span>, <span "
                "dir=\"ltr\">https://<bdi>a</bdi>.<bdi>test</bdi>/<bdi>2</bdi></span></td>"),
            std::string::npos);
}

// The audit report shows the start URL, the critical URLs and the task examples as people read them,
// HTML-escaped after; a full-width solidus stays escaped.
TEST(AuditReportHtml, UrlsReadAsPeopleReadThem) {
  ReportPackage p = audit_package();
  p.scan.start_url = kGreekHostStored;
  p.critical_urls = {{std::string(kGreekPathStored), "Broken link", "404"},
                     {std::string(kFullWidthSolidus), "Broken link", "404"},
                     {std::string(kMarkupStored), "Broken link", "404"}};
  // The package came with tasks made from its earlier critical URLs. They are built anew so that
  // the examples checked below are the ones just set.
  p.technical_tasks = build_technical_tasks(p.issue_groups, p.critical_urls);
  const std::string page = render_audit_report_html(p);
  EXPECT_NE(page.find("</h1><p>" + std::string(kGreekHostHtml) + "</p>"), std::string::npos);
  EXPECT_NE(
      page.find("<tr><td>" + std::string(kGreekPathHtml) + "</td><td>Broken link</td><td>404</td></tr>"),
      std::string::npos);
  EXPECT_NE(page.find("<tr><td>" + std::string(kFullWidthSolidusHtml) + "</td><td>Broken link</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>" + std::string(kMarkupHtml) + "</td><td>Broken link</td>"),
            std::string::npos);
  // The task lists the critical URLs in their given order, each drawn and escaped singly and then
  // joined, in the last cell of its row.
  EXPECT_NE(page.find("<td>" + std::string(kGreekPathHtml) + ", " + std::string(kFullWidthSolidusHtml) +
                      ", " + std::string(kMarkupHtml) + "</td></tr>"),
            std::string::npos);
  EXPECT_EQ(page.find(kGreekEscapes), std::string::npos);
  EXPECT_EQ(page.find(kGreekHostStored), std::string::npos);
}

// The audit report draws the leader path escaped and the Hebrew path with its folders isolated,
// in its start URL, its critical URLs and its task examples.
TEST(AuditReportHtml, DrawsUrlsLeftToRightWithEachSegmentIsolated) {
  ReportPackage p = audit_package();
  p.scan.start_url = kHebrewPathStored;
  p.critical_urls = {{std::string(kLeaderPathStored), "Broken link", "404"},
                     {std::string(kHebrewPathStored), "Broken link", "404"}};
  // Needed again after the critical URLs changed, since the task examples are copied into the
  // tasks when these are built.
  p.technical_tasks = build_technical_tasks(p.issue_groups, p.critical_urls);
  const std::string page = render_audit_report_html(p);
  EXPECT_NE(page.find("</h1><p>" + std::string(kHebrewPathHtml) + "</p>"), std::string::npos);
  EXPECT_NE(
      page.find("<tr><td>" + std::string(kLeaderPathHtml) + "</td><td>Broken link</td><td>404</td></tr>"),
      std::string::npos);
  EXPECT_NE(
      page.find("<tr><td>" + std::string(kHebrewPathHtml) + "</td><td>Broken link</td><td>404</td></tr>"),
      std::string::npos);
  EXPECT_NE(
      page.find("<td>" + std::string(kLeaderPathHtml) + ", " + std::string(kHebrewPathHtml) + "</td></tr>"),
      std::string::npos);
  // Only the escape of the leader may be on the page, and the isolation must come from bdi
  // elements, not from the control character U+2068.
  EXPECT_EQ(page.find("\u2024"), std::string::npos);
  EXPECT_EQ(page.find("\u2068"), std::string::npos);
}

// --- hostile texts: the reports must stay inert ---

constexpr std::string_view kHostile[] = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
                                         "</style>", "'><svg onload=alert(1)>"};

// The four patterns take turns by remainder, and the number is added at the end. hostile(70) is
// pattern 70 % 4 = 2, so "</style>70". The suffix makes each text unique and tells which field it
// came from when a check fails.
std::string hostile(std::size_t i) {
  return std::string(kHostile[i % std::size(kHostile)]) + std::to_string(i);
}

// Fails on a script element, an on* attribute, or an attribute the report never writes.
void expect_inert(const std::string& page, const std::set<std::string>& allowed) {
  // The page is parsed instead of searched as text, because escaped text may rightly contain words
  // such as "onerror=". Only what the parser turns into an element or attribute counts.
  const HtmlDocument document = HtmlDocument::parse(page);
  std::size_t elements = 0;
  for (std::uint32_t e = 0; e < document.size(); ++e) {
    ++elements;
    EXPECT_NE(document.name(e), "script");
    // This holds for pages without a logo, so a caller has to remove the logo from its document
    // first.
    EXPECT_NE(document.name(e), "img") << "only the logo may be an image";
    for (const auto& attribute : document.attributes(e)) {
      EXPECT_FALSE(attribute.name.starts_with("on")) << attribute.name;
      // A list of permitted names also catches an attribute that nobody thought to forbid. A new
      // attribute in the report's markup has to be added to the caller's list.
      EXPECT_TRUE(allowed.contains(std::string(attribute.name)))
          << attribute.name << " on " << document.name(e);
    }
  }
  // The checks in the loop pass trivially on a page with no elements. This lower bound shows that
  // a full report was really parsed.
  EXPECT_GT(elements, 50u);
}

TEST(ReportInjection, HostileProjectTextsStayText) {
  ReportDocument d = full_document("en");
  // The logo is the one image a report may hold, and expect_inert rejects every img element, so it
  // has to go before rendering.
  d.logo_data_url.reset();
  d.project_name = hostile(0);
  d.start_url = hostile(1);
  d.agency_name = hostile(2);
  d.client_name = hostile(3);
  d.summary = hostile(4);
  d.contact = hostile(5);
  d.report_note = hostile(6);
  d.prepared_on = hostile(7);
  for (std::size_t i = 0; i < d.issues.size(); ++i) {
    d.issues[i].title = hostile(10 + i);
    d.issues[i].severity = hostile(20 + i);
    d.issues[i].severity_label = hostile(30 + i);
    d.issues[i].description = hostile(40 + i);
    d.issues[i].recommendation = hostile(50 + i);
    // The second example has no markup characters and passes escaping unchanged. It is harmless
    // only as long as example URLs are not made into links, which the href check below covers.
    d.issues[i].example_urls = {hostile(60 + i), "javascript:alert(1)"};
  }
  // Issue and evidence group get the same type, so that they still belong together and the
  // reference is written. The hostile entry name set next then reaches both the link's address and
  // its text.
  d.issues[0].issue_type = d.evidence_groups[0].issue_type = hostile(70);
  d.evidence_groups[0].entry_name = hostile(71);
  d.tasks[0].title = hostile(80);
  d.tasks[0].owner = hostile(81);
  d.kpis[0].label = hostile(82);
  d.status_distribution[0].label = hostile(83);
  const std::string page = render_client_report_html(d);
  expect_inert(page,
               {"lang", "charset", "http-equiv", "content", "name", "class", "href", "alt", "src", "dir"});
  // The hostile names are there, as text.
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;0"), std::string::npos);
  // The agency name is hostile(2), the closing style tag followed by 2. Finding it escaped proves
  // that the text was kept and not simply dropped.
  EXPECT_NE(page.find("&lt;/style&gt;2"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The only link targets are the relative appendix names, percent-encoded.
  const HtmlDocument document = HtmlDocument::parse(page);
  for (std::uint32_t e = 0; e < document.size(); ++e) {
    if (const auto href = document.attribute(e, "href")) {
      // The colon rules out a scheme and the slash a path that leaves the folder; quotes, angle
      // brackets and spaces must have been percent-encoded. The apostrophe is not listed, because
      // appendix_link_href leaves it as it is.
      EXPECT_EQ(href->find_first_of(":/<>\" "), std::string_view::npos) << *href;
    }
  }

  ReportPackage p = audit_package();
  p.scan.project_name = hostile(0);
  p.scan.start_url = hostile(1);
  p.scan.status = hostile(2);
  p.prepared_by = hostile(3);
  p.prepared_for = hostile(4);
  p.report_note = hostile(5);
  p.status_distribution[0].label = hostile(6);
  p.issue_groups[0].title = hostile(7);
  p.issue_groups[0].priority_label = hostile(8);
  p.issue_groups[0].recommendation = hostile(9);
  p.critical_urls[0] = {hostile(10), hostile(11), hostile(12)};
  // Built after the hostile values are in place, so that they also pass through the tasks into the
  // task table.
  p.technical_tasks = build_technical_tasks(p.issue_groups, p.critical_urls);
  const std::string audit = render_audit_report_html(p);
  // This list is shorter than the client report's: it has no href and no src, so the audit report
  // may contain neither links nor embedded sources.
  expect_inert(audit, {"lang", "charset", "name", "content", "class", "dir"});
  EXPECT_NE(audit.find("<title>&lt;script&gt;alert(1)&lt;/script&gt;0 - SEO Audit Report</title>"),
            std::string::npos);
}

}  // namespace
}  // namespace veldcrawl::commands::reports
