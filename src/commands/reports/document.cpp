#include "commands/reports/document.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "commands/reports/logo.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSeverityLabels{{
    {"low", "Низкий"},
    {"medium", "Средний"},
    {"high", "Высокий"},
    {"urgent", "Срочно"},
    {"notice", "Замечание"},
    {"warning", "Предупреждение"},
    {"critical", "Критично"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kFilterLabels{{
    {"all", "Все"},
    {"success", "Успешные 2xx"},
    {"redirects", "Редиректы 3xx"},
    {"errors", "Ошибки"},
    {"fetchErrors", "Ошибки загрузки"},
    {"indexable", "Индексируемые"},
    {"nonIndexable", "Неиндексируемые"},
    {"noindex", "Закрытые noindex"},
    {"canonicalized", "Канонизированные"},
    {"criticalWarning", "Критичные и предупреждения"},
    {"critical", "Критичные"},
    {"warning", "Предупреждения"},
    {"notice", "Замечания"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kScanStatusLabels{{
    {"failed", "Ошибка"},
    {"running", "Выполняется"},
    {"completed", "Завершено"},
    {"cancelled", "Отменено"},
}};

constexpr std::array<std::string_view, 12> kEnglishMonths{"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 12> kRussianMonths{"января",   "февраля", "марта",  "апреля",
                                                          "мая",      "июня",    "июля",   "августа",
                                                          "сентября", "октября", "ноября", "декабря"};

template <std::size_t N>
std::string_view lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                        std::string_view key, std::string_view otherwise) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return otherwise;
}

// Reads `count` ASCII digits at `at`; -1 when they are not all digits.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// The calendar date of an RFC 3339 time stamp, in the stamp's own offset.
std::optional<CalendarDate> rfc3339_date(std::string_view text) {
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || text.size() < 19 || text[4] != '-' || text[7] != '-')
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (text[10] != 'T' && text[10] != 't') return std::nullopt;
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return CalendarDate{year, month, day};
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const int zone_hour = digits(zone, 1, 2);
  const int zone_minute = digits(zone, 4, 2);
  if (zone_hour < 0 || zone_hour > 23 || zone_minute < 0 || zone_minute > 59) return std::nullopt;
  return CalendarDate{year, month, day};
}

std::string preparation_date(const std::string& generated_at, bool russian) {
  const auto date = rfc3339_date(generated_at);
  if (!date) return generated_at;
  const auto month = static_cast<std::size_t>(date->month - 1);
  const std::string year = std::to_string(date->year);
  if (russian) return std::to_string(date->day) + " " + std::string(kRussianMonths[month]) + " " + year;
  std::string day = std::to_string(date->day);
  if (day.size() < 2) day.insert(0, "0");
  return std::string(kEnglishMonths[month]) + " " + day + ", " + year;
}

std::string summary_sentence(const ReportPackage& package, bool russian) {
  if (!package.scan.analysed) return std::string(not_analysed_note(russian));
  const std::string crawled = std::to_string(package.scan.total_crawled);
  const SeverityCounts& counts = package.severity_counts;
  if (package.scan.total_crawled == 0) {
    return russian ? "В сканировании нет сохраненных URL. Выполните обход до передачи отчета клиенту."
                   : "No crawled URLs were saved. Run a crawl before client delivery.";
  }
  if (counts.total == 0) {
    return russian ? "Проверено " + crawled + " URL. Отслеживаемые проблемы не обнаружены."
                   : "The scan covered " + crawled + " URLs and found no tracked issues.";
  }
  const std::string total = std::to_string(counts.total);
  const std::string critical = std::to_string(counts.critical);
  const std::string warning = std::to_string(counts.warning);
  const std::string notice = std::to_string(counts.notice);
  if (russian) {
    return "Проверено " + crawled + " URL и обнаружено " + total + " проблем: критичных — " + critical +
           ", предупреждений — " + warning + ", замечаний — " + notice +
           ". Сначала устраните критичные и массовые проблемы.";
  }
  return "The scan covered " + crawled + " URLs and found " + total + " issues: " + critical + " critical, " +
         warning + " warnings, and " + notice + " notices. Address critical and repeated issues first.";
}

ReportDocumentIssue document_issue(const ReportIssueGroup& group, bool russian) {
  ReportDocumentIssue item;
  if (const auto text = report_issue_text(group.issue_type, russian)) {
    item.title = text->title;
    item.description = text->description;
    item.recommendation = text->recommendation;
  } else if (russian) {
    item.title =
        report_issue_title(group.issue_type, true).value_or("Техническая SEO-проверка требует внимания");
    item.description =
        "Проблема обнаружена автоматической технической проверкой и требует проверки на затронутых "
        "страницах.";
    item.recommendation =
        "Проверьте примеры URL, устраните общую причину проблемы и подтвердите результат повторным "
        "сканированием.";
  } else {
    // The title alone would only say again what the heading says: the English of the Russian
    // text of a type without a section text of its own.
    item.title = report_issue_title(group.issue_type, false).value_or(group.title);
    item.description =
        "The issue was found by an automated technical check and needs review on the affected pages.";
    item.recommendation = group.recommendation;
  }
  item.issue_type = group.issue_type;
  item.severity = group.severity;
  item.severity_label = severity_label_ru(group.severity, russian);
  item.priority_label = severity_label_ru(group.priority_label, russian);
  item.impact_label = severity_label_ru(group.impact_label, russian);
  item.effort_label = severity_label_ru(group.effort_label, russian);
  // The group's own pages, whatever its severity and wherever they sort among the scan's pages.
  item.example_urls = group.example_urls;
  item.affected_pages = group.affected_pages;
  item.priority_score = group.priority_score;
  item.impact_score = group.impact_score;
  item.effort_score = group.effort_score;
  return item;
}

ReportDocumentTask document_task(const ReportDocumentIssue& item, bool russian) {
  ReportDocumentTask task;
  task.title = (russian ? "Исправить: " : "Fix: ") + item.title;
  bool development = false;
  for (const std::string_view word : {"http_", "canonical", "redirect", "resource"}) {
    if (item.issue_type.find(word) != std::string::npos) development = true;
  }
  if (development)
    task.owner = russian ? "Разработка / SEO" : "Development / SEO";
  else
    task.owner = russian ? "SEO / Контент" : "SEO / Content";
  task.priority = item.priority_label + " \u00B7 " + std::to_string(item.priority_score);
  const std::string pages = std::to_string(item.affected_pages);
  if (russian) {
    task.acceptance_criteria = {"Проверены все " + pages + " затронутых страниц.",
                                "Причина проблемы устранена на уровне шаблона или страницы.",
                                "Повторное сканирование не обнаруживает непредусмотренных регрессий."};
  } else {
    task.acceptance_criteria = {"All " + pages + " affected pages are reviewed.",
                                "The root cause is fixed at template or page level.",
                                "A follow-up crawl shows no unintended regressions."};
  }
  return task;
}

template <typename T>
std::optional<T> first_present(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

}  // namespace

bool is_russian_report(const ReportDocument& document) {
  return document.language == "ru";
}

bool is_russian_locale(const std::optional<std::string>& locale) {
  const std::string lowered = base::ascii_lower(locale.value_or("en"));
  return lowered.size() >= 2 && lowered.compare(0, 2, "ru") == 0;
}

std::string filter_label_ru(const std::optional<std::string>& value, bool russian) {
  const std::string text = value.value_or("all");
  if (!russian) return text;
  return std::string(lookup(kFilterLabels, text, text));
}

std::string severity_label_ru(std::string_view value, bool russian) {
  if (!russian) return std::string(value);
  return std::string(lookup(kSeverityLabels, value, value));
}

Result<ReportDocument> build_report_document(const ReportPackage& package,
                                             const codecs::ExportRequest& request) {
  const codecs::ReportBranding& branding = request.branding;
  ReportDocument document;
  const bool russian = is_russian_locale(request.locale);
  document.language = russian ? "ru" : "en";
  document.accent_color = branding.accent_color.value_or(std::string(kDefaultAccentColor));
  if (branding.logo_data_url) {
    auto logo = validate_logo_data_url(std::string_view(*branding.logo_data_url));
    if (!logo.ok()) return logo.take_error();
  }
  for (const ReportIssueGroup& group : package.issue_groups) {
    document.issues.push_back(document_issue(group, russian));
  }
  for (std::size_t i = 0; i < document.issues.size() && i < 8; ++i) {
    document.tasks.push_back(document_task(document.issues[i], russian));
  }
  document.summary = summary_sentence(package, russian);
  document.unread_pages = unread_pages_note(package.unread_pages, russian);
  for (const std::string& section : request.sections) {
    if (section == "methodology") continue;
    document.sections.insert(section == "scanDetails" ? std::string("contact") : section);
  }
  document.title = russian ? "Технический SEO-анализ" : "Technical SEO analysis";
  document.project_name = package.scan.project_name;
  document.start_url = package.scan.start_url;
  document.scan_id = package.scan.id;
  document.scan_status =
      russian ? std::string(lookup(kScanStatusLabels, package.scan.status, package.scan.status))
              : package.scan.status;
  document.prepared_on = preparation_date(package.generated_at, russian);
  document.agency_name =
      first_present(branding.agency_name, request.agency_name).value_or(package.prepared_by);
  document.client_name = first_present(branding.client_name, request.prepared_for);
  document.contact = branding.contact;
  document.report_note = first_present(branding.report_note, request.report_note);
  document.logo_data_url = branding.logo_data_url;
  // The issues of a scan that was not analysed are unknown, not none.
  const std::optional<std::int64_t> issues =
      package.scan.analysed ? std::optional<std::int64_t>(package.severity_counts.total) : std::nullopt;
  if (russian) {
    document.kpis = {{"Проверено URL", "Страницы, сохраненные в сканировании", package.scan.total_crawled},
                     {"Найдено URL", "Внутренние адреса, найденные crawler", package.scan.total_discovered},
                     {"Всего проблем", "Все элементы аудита с учетом фильтров", issues}};
  } else {
    document.kpis = {
        {"Crawled URLs", "Pages stored by the crawl", package.scan.total_crawled},
        {"Discovered URLs", "Internal addresses discovered by the crawler", package.scan.total_discovered},
        {"Total issues", "All audit items matching the filters", issues}};
  }
  const codecs::ReportExportFilters& filters = request.filters;
  document.filters = {
      {russian ? "HTTP-статус" : "HTTP status", filter_label_ru(filters.url_status_group, russian)},
      {russian ? "Индексируемость" : "Indexability", filter_label_ru(filters.indexability, russian)},
      {russian ? "Критичность" : "Severity", filter_label_ru(filters.issue_severity, russian)},
  };
  document.status_distribution = package.status_distribution;
  document.health_score = package.health_score;
  document.include_evidence = request.include_evidence;
  return document;
}

}  // namespace veldcrawl::commands::reports
