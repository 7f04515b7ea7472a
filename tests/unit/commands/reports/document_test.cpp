// The client report document: language, issue items and their texts, example URLs, tasks, the
// summary sentence, sections, date, scan status, branding, KPIs and filters.
#include "commands/reports/document.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportRequest;

// The labels and numbers are fixed, and the expected strings further down are built from them:
// "urgent" with 88 becomes a task's priority text, and 12 becomes the page count in the acceptance
// criteria. Only type, title and severity vary between calls. Changing a fixed value here breaks
// those expectations in several tests.
ReportIssueGroup group(std::string type, std::string title, std::string severity = "warning") {
  ReportIssueGroup g;
  g.issue_type = std::move(type);
  g.title = std::move(title);
  g.severity = std::move(severity);
  g.recommendation = "Own recommendation";
  g.priority_label = "urgent";
  g.impact_label = "high";
  g.effort_label = "low";
  g.affected_pages = 12;
  g.priority_score = 88;
  g.impact_score = 70;
  g.effort_score = 30;
  return g;
}

// A completed scan with no issue groups, no critical URLs and no unread pages. Tests take a fresh
// copy and set just the fields they are about, so one case cannot leak into the next.
ReportPackage package() {
  ReportPackage p;
  // The initialiser is positional: 140 is the number of discovered URLs and 120 the number
  // crawled, as the KPI expectations read them back. Swapping the two would still compile.
  p.scan = {"s-1", "completed", 140, 120, 3, "Site", "https://site.localhost/"};
  // The order is critical, warning, notice, total. The total is stored rather than summed here, so
  // it has to be kept in step by hand: 2 + 4 + 1 = 7.
  p.severity_counts = {2, 4, 1, 7};
  p.health_score = 82;
  p.generated_at = "2026-03-05T10:00:00+00:00";
  p.prepared_by = "Veldcrawl";
  p.status_distribution = {{"200", 100}, {"ERR", 20}};
  return p;
}

// Unwraps the result, so it suits only requests that are expected to succeed. A test of a refused
// request calls build_report_document itself and looks at the error. The default request carries
// no locale, which gives the English document.
ReportDocument build(const ReportPackage& p, const ExportRequest& request = {}) {
  return build_report_document(p, request).value();
}

// Takes an optional so that the locale table can also pass an absent locale, which is a separate
// case from any string.
ExportRequest with_locale(std::optional<std::string> locale) {
  ExportRequest request;
  request.locale = std::move(locale);
  return request;
}

TEST(ReportDocumentLanguage, LocaleTable) {
  // The rule these rows pin down is a prefix test that ignores case: "RU-ru" and even "russian"
  // start with "ru" and give Russian. "r" is too short, and " ru" fails because leading blanks are
  // not trimmed. Other languages, such as "uk" or "en-GB", fall back to English.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"ru", "ru"}, {"RU", "ru"}, {"RU-ru", "ru"}, {"ru-RU", "ru"}, {"russian", "ru"},    {"r", "en"},
      {"uk", "en"}, {"ua", "en"}, {"en-GB", "en"}, {"", "en"},      {std::nullopt, "en"}, {" ru", "en"}};
  for (const auto& [locale, language] : cases) {
    const ReportDocument document = build(package(), with_locale(locale));
    EXPECT_EQ(document.language, language) << locale.value_or("(absent)");
    // The title is checked next to the language code so that a document cannot report one language
    // and carry the texts of the other.
    EXPECT_EQ(document.title, language == "ru" ? "Технический SEO-анализ" : "Technical SEO analysis");
  }
}

// The same package is built twice per case, once without a locale and once with "ru", so both
// sentences are checked against identical counts.
TEST(ReportDocumentSummary, SentencesInBothLanguages) {
  struct Case {
    std::int64_t crawled;
    SeverityCounts counts;
    std::string english;
    std::string russian;
  };
  // There are three branches, and their order matters. With 0 crawled URLs the advice to run a
  // crawl wins, although the counts still say 7 issues. With 120 URLs and empty counts the text
  // says that nothing was found. Otherwise the total comes first, followed by the split by
  // severity.
  const std::vector<Case> cases{
      {0,
       {2, 4, 1, 7},
       "No crawled URLs were saved. Run a crawl before client delivery.",
       "В сканировании нет сохраненных URL. Выполните обход до передачи отчета клиенту."},
      {120,
       {},
       "The scan covered 120 URLs and found no tracked issues.",
       "Проверено 120 URL. Отслеживаемые проблемы не обнаружены."},
      {120,
       {2, 4, 1, 7},
       "The scan covered 120 URLs and found 7 issues: 2 critical, 4 warnings, and 1 notices. Address "
       "critical and "
       "repeated issues first.",
       "Проверено 120 URL и обнаружено 7 проблем: критичных — 2, предупреждений — 4, замечаний — 1. Сначала "
       "устраните критичные и массовые проблемы."},
  };
  for (const Case& c : cases) {
    // A new package per case keeps the crawled number and counts of the previous case out of this
    // one.
    ReportPackage p = package();
    p.scan.total_crawled = c.crawled;
    p.severity_counts = c.counts;
    EXPECT_EQ(build(p).summary, c.english);
    EXPECT_EQ(build(p, with_locale("ru")).summary, c.russian);
  }
}

// The pages that could not be read stand beside the summary, in the report's language; a scan that
// read every page adds nothing.
TEST(ReportDocumentSummary, TheUnreadPagesInBothLanguages) {
  // The helper's package lists no unread pages, so the field must be absent, not an empty note, in
  // both languages.
  ReportPackage p = package();
  EXPECT_EQ(build(p).unread_pages, std::nullopt);
  EXPECT_EQ(build(p, with_locale("ru")).unread_pages, std::nullopt);
  // Two reasons with 1 and 2 pages: the note opens with their sum, which is the 3 that both
  // prefixes below expect.
  p.unread_pages = {{"parse_failed", 1}, {"parse_memory_limit", 2}};
  const ReportDocument english = build(p);
  const ReportDocument russian = build(p, with_locale("ru"));
  // Comparing with unread_pages_note shows that the document passes that function's text on
  // unchanged. The prefix checks below then pin the wording itself, since this comparison alone
  // would hold for any text the function returned.
  EXPECT_EQ(english.unread_pages, unread_pages_note(p.unread_pages, false));
  EXPECT_EQ(russian.unread_pages, unread_pages_note(p.unread_pages, true));
  // The assertion has to stop the test here, because the next check dereferences the optional.
  ASSERT_TRUE(english.unread_pages.has_value());
  EXPECT_TRUE(english.unread_pages->starts_with("Pages that could not be read: 3.")) << *english.unread_pages;
  ASSERT_TRUE(russian.unread_pages.has_value());
  EXPECT_TRUE(russian.unread_pages->starts_with("Страницы, которые не удалось прочитать: 3."))
      << *russian.unread_pages;
  // The summary sentence itself stays as it was.
  EXPECT_EQ(english.summary, build(package()).summary);
}

// Every type the analyzer raises reads its title and section text in the report's language; only
// a type that no table knows falls back to the generic texts (in Russian) or its group's own.
TEST(ReportDocumentIssues, TextsInTheReportsLanguageAndTheFallbackOfAnUnknownType) {
  ReportPackage p = package();
  // Two types with texts of their own and one made-up type. The first group's title, "Missing
  // <title> tag", differs on purpose from the expected "Missing title" and "Отсутствует Title", so
  // the checks can tell a table text from the group's own text.
  p.issue_groups = {group("missing_title", "Missing <title> tag"), group("timeout_error", "Timeout error"),
                    group("made_up_type", "Made up", "critical")};
  const ReportDocument ru = build(p, with_locale("ru"));
  // Issues keep the order of the groups, and the checks below rely on that by index. A wrong size
  // must end the test before anything is indexed.
  ASSERT_EQ(ru.issues.size(), 3u);
  EXPECT_EQ(ru.issues[0].title, "Отсутствует Title");
  EXPECT_EQ(ru.issues[0].recommendation,
            "Добавьте уникальный информативный Title, соответствующий содержанию страницы.");
  EXPECT_EQ(ru.issues[1].title, "Превышено время ожидания");
  EXPECT_EQ(ru.issues[1].description, "URL не ответил за отведенное на сканирование время.");
  // The expected text is looked up through report_issue_text, so this line checks that the
  // document uses the table's entry without repeating its wording here.
  EXPECT_EQ(ru.issues[1].recommendation, report_issue_text("timeout_error", true)->recommendation);
  // In Russian an unknown type loses even its group's title: "Made up" is replaced by the generic
  // one, so no English text slips into a Russian report.
  EXPECT_EQ(ru.issues[2].title, "Техническая SEO-проверка требует внимания");
  EXPECT_EQ(
      ru.issues[2].description,
      "Проблема обнаружена автоматической технической проверкой и требует проверки на затронутых страницах.");
  EXPECT_EQ(ru.issues[2].recommendation,
            "Проверьте примеры URL, устраните общую причину проблемы и подтвердите результат повторным "
            "сканированием.");
  // The severity code stays untranslated beside the label, so code that chooses by severity does
  // not depend on the report's language.
  EXPECT_EQ(ru.issues[2].severity, "critical");
  EXPECT_EQ(ru.issues[2].severity_label, "Критично");
  EXPECT_EQ(ru.issues[0].severity_label, "Предупреждение");
  EXPECT_EQ(ru.issues[0].priority_label, "Срочно");
  EXPECT_EQ(ru.issues[0].impact_label, "Высокий");
  EXPECT_EQ(ru.issues[0].effort_label, "Низкий");

  const ReportDocument en = build(p);
  // The table wins over the group's own title in English too, otherwise this would read "Missing
  // <title> tag".
  EXPECT_EQ(en.issues[0].title, "Missing title");
  EXPECT_EQ(en.issues[1].title, "Timeout error");
  EXPECT_EQ(en.issues[1].description, "The URL did not answer within the crawl's time limit.");
  // Unlike in Russian, the unknown type keeps its group's title and recommendation in English.
  // Only the description comes from the generic text.
  EXPECT_EQ(en.issues[2].title, "Made up");
  // Not the title again, but what the Russian text says.
  EXPECT_EQ(en.issues[2].description,
            "The issue was found by an automated technical check and needs review on the affected pages.");
  EXPECT_EQ(en.issues[2].recommendation, "Own recommendation");
  // English severity labels are the plain codes.
  EXPECT_EQ(en.issues[1].severity_label, "warning");
  EXPECT_EQ(en.issues[1].affected_pages, 12);
  EXPECT_EQ(en.issues[1].priority_score, 88);
}

// Each issue lists its group's own pages, not the critical URLs that share its title.
TEST(ReportDocumentIssues, ExampleUrlsAreTheGroupsOwnPages) {
  ReportPackage p = package();
  // The second group's title is "No pages", the same as the title of the critical URL added below.
  // If examples were matched by title, that URL would turn up under this group, which has no pages
  // of its own.
  p.issue_groups = {group("redirect_final_url_error", "Redirect final URL returns an error", "critical"),
                    group("missing_h1", "No pages", "notice")};
  p.issue_groups[0].example_urls = {"https://site.localhost/old-a", "https://site.localhost/old-b"};
  p.critical_urls.push_back({"https://site.localhost/other", "No pages", "404"});
  const ReportDocument document = build(p);
  EXPECT_EQ(document.issues[0].example_urls,
            (std::vector<std::string>{"https://site.localhost/old-a", "https://site.localhost/old-b"}));
  EXPECT_TRUE(document.issues[1].example_urls.empty());
}

TEST(ReportDocumentTasks, OwnersPrioritiesAndCriteria) {
  ReportPackage p = package();
  // Nine groups is one more than the task list holds: the document cuts the tasks at 8 but keeps
  // all 9 issues. Raising the limit means raising this number as well.
  for (int i = 0; i < 9; ++i) p.issue_groups.push_back(group("missing_h1", "H" + std::to_string(i)));
  // The first two groups are replaced by types whose work goes to development, while the rest stay
  // missing_h1, which goes to SEO and content. That gives both owners within the first three
  // tasks.
  p.issue_groups[0] = group("sitemap_non_canonical_url", "Sitemap");
  p.issue_groups[1] = group("http_4xx_page", "4xx");
  const ReportDocument en = build(p);
  ASSERT_EQ(en.tasks.size(), 8u);
  EXPECT_EQ(en.issues.size(), 9u);
  EXPECT_EQ(en.tasks[0].owner, "Development / SEO");
  EXPECT_EQ(en.tasks[1].owner, "Development / SEO");
  EXPECT_EQ(en.tasks[2].owner, "SEO / Content");
  // The group at index 2 was titled "H2" by the loop, so this text shows that a task takes the
  // issue's resolved title and not the title the group came with.
  EXPECT_EQ(en.tasks[2].title, "Fix: Missing H1");
  EXPECT_EQ(en.tasks[2].priority, "urgent \u00B7 88");
  // The 12 is the group's affected_pages. The other two criteria carry no numbers.
  EXPECT_EQ(en.tasks[2].acceptance_criteria,
            (std::vector<std::string>{"All 12 affected pages are reviewed.",
                                      "The root cause is fixed at template or page level.",
                                      "A follow-up crawl shows no unintended regressions."}));
  const ReportDocument ru = build(p, with_locale("ru"));
  EXPECT_EQ(ru.tasks[0].owner, "Разработка / SEO");
  EXPECT_EQ(ru.tasks[2].owner, "SEO / Контент");
  EXPECT_EQ(ru.tasks[2].title, "Исправить: Отсутствует H1");
  EXPECT_EQ(ru.tasks[2].priority, "Срочно · 88");
  EXPECT_EQ(ru.tasks[2].acceptance_criteria[0], "Проверены все 12 затронутых страниц.");
}

TEST(ReportDocumentTexts, SectionsDateStatusAndFilters) {
  ExportRequest request = with_locale("ru");
  // Five entries become three. The repeated "kpi" collapses in the set, "methodology" and
  // "scanDetails" do not survive under their own names, and "contact" appears although it was not
  // requested by that name.
  request.sections = {"cover", "methodology", "scanDetails", "kpi", "kpi"};
  request.filters.issue_severity = "criticalWarning";
  request.include_evidence = true;
  ReportDocument ru = build(package(), request);
  EXPECT_EQ(ru.sections, (std::set<std::string>{"cover", "contact", "kpi"}));
  // The Russian date has no leading zero, while the English one below pads the same day to "05".
  EXPECT_EQ(ru.prepared_on, "5 марта 2026");
  EXPECT_EQ(ru.scan_status, "Завершено");
  // All three filters are listed even when unset, and an unset one reads "Все" or "all". Only the
  // severity was set in this request.
  EXPECT_EQ(ru.filters, (std::vector<ReportFilterLabel>{{"HTTP-статус", "Все"},
                                                        {"Индексируемость", "Все"},
                                                        {"Критичность", "Критичные и предупреждения"}}));
  EXPECT_TRUE(ru.include_evidence);
  // Asking for evidence just sets the flag. Building the document does not fill the evidence
  // groups.
  EXPECT_TRUE(ru.evidence_groups.empty());
  // The values come from the package: 120 crawled, 140 discovered and the stored total of 7. The
  // order of the three is part of the check.
  EXPECT_EQ(ru.kpis, (std::vector<ReportKpi>{{"Проверено URL", "Страницы, сохраненные в сканировании", 120},
                                             {"Найдено URL", "Внутренние адреса, найденные crawler", 140},
                                             {"Всего проблем", "Все элементы аудита с учетом фильтров", 7}}));
  const ReportDocument en = build(package());
  EXPECT_EQ(en.prepared_on, "March 05, 2026");
  EXPECT_EQ(en.filters, (std::vector<ReportFilterLabel>{
                            {"HTTP status", "all"}, {"Indexability", "all"}, {"Severity", "all"}}));
  EXPECT_EQ(en.kpis[1], (ReportKpi{"Discovered URLs", "Internal addresses discovered by the crawler", 140}));
  EXPECT_TRUE(en.sections.empty());
  EXPECT_EQ(en.project_name, "Site");
  EXPECT_EQ(en.start_url, "https://site.localhost/");
  EXPECT_EQ(en.scan_id, "s-1");
  EXPECT_EQ(en.health_score, 82);
  EXPECT_EQ(en.status_distribution, package().status_distribution);

  // The day is taken as written in the stamp: 23:59:59.5 at -05:00 stays December 31, although it
  // is already January 1 in UTC. February 29 is accepted in 2024, a leap year, but in 2026 there
  // is no such day, so the stamp is returned unchanged in both languages. So are a word and a date
  // without a time.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> dates{
      {"2026-12-31T23:59:59.5-05:00", {"December 31, 2026", "31 декабря 2026"}},
      {"2024-02-29T00:00:00Z", {"February 29, 2024", "29 февраля 2024"}},
      {"2026-02-29T00:00:00Z", {"2026-02-29T00:00:00Z", "2026-02-29T00:00:00Z"}},
      {"yesterday", {"yesterday", "yesterday"}},
      {"2026-03-05", {"2026-03-05", "2026-03-05"}},
  };
  for (const auto& [stamp, expected] : dates) {
    ReportPackage p = package();
    p.generated_at = stamp;
    EXPECT_EQ(build(p).prepared_on, expected.first) << stamp;
    EXPECT_EQ(build(p, with_locale("ru")).prepared_on, expected.second) << stamp;
  }
  // "paused" has no Russian label and comes back as it is. The English document shows the status
  // code itself for all four values.
  for (const auto& [status, label] :
       std::vector<std::pair<std::string, std::string>>{{"failed", "Ошибка"},
                                                        {"running", "Выполняется"},
                                                        {"cancelled", "Отменено"},
                                                        {"paused", "paused"}}) {
    ReportPackage p = package();
    p.scan.status = status;
    EXPECT_EQ(build(p, with_locale("ru")).scan_status, label);
    EXPECT_EQ(build(p).scan_status, status);
  }
}

// Agency, client and note can come from the request's branding, and below it from the request's
// plain fields. The test fills the lower level first and then the branding, so the second build
// shows the branding taking over while the plain fields are still set.
TEST(ReportDocumentBranding, FirstPresentSourceWins) {
  ExportRequest request;
  EXPECT_EQ(build(package(), request).accent_color, "#0F6B78");
  EXPECT_EQ(build(package(), request).agency_name, "Veldcrawl");
  EXPECT_FALSE(build(package(), request).client_name.has_value());
  request.agency_name = "Request agency";
  request.prepared_for = "Request client";
  request.report_note = "Request note";
  ReportDocument document = build(package(), request);
  EXPECT_EQ(document.agency_name, "Request agency");
  EXPECT_EQ(document.client_name, "Request client");
  EXPECT_EQ(document.report_note, "Request note");
  // Contact has not been given yet, and the document leaves it absent rather than inventing a
  // value.
  EXPECT_FALSE(document.contact.has_value());
  request.branding.agency_name = "";
  request.branding.client_name = "Brand client";
  request.branding.report_note = "Brand note";
  request.branding.contact = "mail@agency.test";
  request.branding.accent_color = "#112233";
  request.branding.logo_data_url =
      "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";
  document = build(package(), request);
  EXPECT_EQ(document.agency_name, "");
  EXPECT_EQ(document.client_name, "Brand client");
  EXPECT_EQ(document.report_note, "Brand note");
  EXPECT_EQ(document.contact, "mail@agency.test");
  EXPECT_EQ(document.accent_color, "#112233");
  // An accepted logo reaches the document as the same data URL, with no re-encoding.
  EXPECT_EQ(document.logo_data_url, request.branding.logo_data_url);
}

// A logo the document cannot use fails the whole build instead of being dropped. GIF is not among
// the accepted formats, which are PNG, JPEG and SVG. The result is examined directly because the
// build helper would unwrap it.
TEST(ReportDocumentBranding, AnInvalidLogoStopsTheDocument) {
  ExportRequest request;
  request.branding.logo_data_url = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
  auto document = build_report_document(package(), request);
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error(), "Логотип должен быть PNG, JPEG или SVG в формате data URL");
  request.branding.logo_data_url = "";
  EXPECT_EQ(build_report_document(package(), request).error(), "Invalid logo data URL");
}

// Both functions match exact, case-sensitive codes: "Critical" and "Errors" are unknown and come
// back unchanged. With the flag false nothing is translated. severity_label_ru also covers levels
// such as "medium", and an absent filter is not an error but reads "Все" or "all".
TEST(ReportIssueTexts, LabelTables) {
  EXPECT_EQ(severity_label_ru("notice", true), "Замечание");
  EXPECT_EQ(severity_label_ru("medium", true), "Средний");
  EXPECT_EQ(severity_label_ru("Critical", true), "Critical");
  EXPECT_EQ(severity_label_ru("critical", false), "critical");
  EXPECT_EQ(filter_label_ru(std::nullopt, true), "Все");
  EXPECT_EQ(filter_label_ru(std::nullopt, false), "all");
  EXPECT_EQ(filter_label_ru("fetchErrors", true), "Ошибки загрузки");
  EXPECT_EQ(filter_label_ru("canonicalized", true), "Канонизированные");
  EXPECT_EQ(filter_label_ru("Errors", true), "Errors");
  EXPECT_EQ(filter_label_ru("redirects", false), "redirects");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
