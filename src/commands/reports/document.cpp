#include "commands/reports/document.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/ascii.hpp"
#include "codecs/json_reader.hpp"
#include "commands/reports/logo.hpp"

namespace veldcrawl::commands::reports {
namespace {

// The built-in issue titles: member "en", then "ru", each with the same keys in the same order.
constexpr std::string_view kBuiltinTitles = R"json({
  "en": {
    "duplicate_title": "Duplicate title",
    "duplicate_meta_description": "Duplicate meta description",
    "duplicate_h1": "Duplicate H1",
    "missing_title": "Missing title",
    "title_too_short": "Title too short",
    "title_too_long": "Title too long",
    "missing_meta_description": "Missing meta description",
    "meta_description_too_short": "Meta description too short",
    "meta_description_too_long": "Meta description too long",
    "missing_h1": "Missing H1",
    "multiple_h1": "Multiple H1 headings",
    "http_3xx_page": "3xx page",
    "http_4xx_page": "4xx page",
    "http_5xx_page": "5xx page",
    "broken_internal_link": "Broken internal link",
    "internal_link_to_redirect": "Internal link to redirect",
    "canonical_missing": "Canonical missing",
    "canonical_mismatch": "Canonical points to different URL",
    "canonical_target_redirect": "Canonical target redirects",
    "canonical_target_non_200": "Canonical target is not 200",
    "noindex_page": "Noindex page",
    "nofollow_page": "Nofollow page",
    "robots_txt_blocked_urls": "Robots.txt blocked URLs",
    "missing_hsts_header": "Missing HSTS header",
    "missing_csp_header": "Missing CSP header",
    "missing_x_content_type_options_header": "Missing X-Content-Type-Options header",
    "missing_referrer_policy_header": "Missing Referrer-Policy header",
    "missing_cache_control_header": "Missing Cache-Control header",
    "html_cache_too_aggressive": "HTML cache policy may be too aggressive",
    "image_missing_alt": "Image without alt",
    "important_image_empty_alt": "Important image has empty alt",
    "redirect_loop": "Redirect loop",
    "redirect_chain": "Redirect chain",
    "temporary_redirect": "Temporary redirect",
    "redirect_final_url_error": "Redirect final URL error",
    "sitemap_non_canonical_url": "Non-canonical page listed in sitemap",
    "sitemap_redirect_url": "Redirecting page listed in sitemap",
    "sitemap_error_url": "Error page listed in sitemap",
    "indexable_url_missing_from_sitemap": "Indexable page missing from sitemap",
    "redirected_indexability_status": "Redirected URL",
    "canonicalized_indexability_status": "Canonicalized URL",
    "non_http_link": "Link with a non-HTTP protocol",
    "link_missing_anchor_text": "Link missing anchor text",
    "link_non_descriptive_anchor": "Non-descriptive anchor text",
    "internal_nofollow_link": "Internal nofollow link",
    "low_word_count": "Low word count",
    "empty_body_content": "Very low visible text",
    "low_text_to_code_ratio": "Low text-to-code ratio",
    "title_matches_h1": "Title and H1 are identical",
    "duplicate_content": "Duplicate content",
    "invalid_jsonld": "JSON-LD cannot be read",
    "page_without_internal_outlinks": "Page without internal outlinks",
    "page_only_nofollow_internal_inlinks": "Only nofollow internal inlinks",
    "invalid_hreflang_code": "Invalid hreflang code",
    "hreflang_target_non_200": "Hreflang target is not 200",
    "hreflang_to_non_canonical": "Hreflang target is non-canonical",
    "hreflang_missing_return_tag": "Hreflang missing return tag",
    "html_lang_hreflang_mismatch": "HTML lang differs from hreflang",
    "missing_viewport_tag": "Missing viewport tag",
    "invalid_viewport_tag": "Invalid viewport tag",
    "form_control_missing_label": "Form control missing label",
    "empty_button": "Empty button",
    "empty_link": "Empty link",
    "missing_h2": "Missing H2 tag",
    "empty_jsonld_block": "Empty JSON-LD markup block",
    "broken_css_resource": "Broken CSS resource",
    "broken_js_resource": "Broken JS resource",
    "broken_image_resource": "Broken image resource",
    "large_image_resource": "Large image resource",
    "large_js_css_resource": "Large JS/CSS resource",
    "heavy_page_resources": "Heavy page resources",
    "http_page": "HTTP page",
    "mixed_content_resource": "Mixed content resource",
    "missing_og_title": "Missing Open Graph title",
    "missing_og_description": "Missing Open Graph description",
    "missing_og_image": "Missing Open Graph image",
    "missing_twitter_card": "Missing Twitter card",
    "missing_twitter_image": "Missing Twitter image"
  },
  "ru": {
    "duplicate_title": "Дублирующийся Title",
    "duplicate_meta_description": "Дублирующееся meta description",
    "duplicate_h1": "Дублирующийся H1",
    "missing_title": "Отсутствует Title",
    "title_too_short": "Title слишком короткий",
    "title_too_long": "Title слишком длинный",
    "missing_meta_description": "Отсутствует meta description",
    "meta_description_too_short": "Meta description слишком короткий",
    "meta_description_too_long": "Meta description слишком длинный",
    "missing_h1": "Отсутствует H1",
    "multiple_h1": "Несколько H1",
    "http_3xx_page": "3xx страница",
    "http_4xx_page": "4xx страница",
    "http_5xx_page": "5xx страница",
    "broken_internal_link": "Битая внутренняя ссылка",
    "internal_link_to_redirect": "Внутренняя ссылка на редирект",
    "canonical_missing": "Отсутствует canonical",
    "canonical_mismatch": "Canonical указывает на другой URL",
    "canonical_target_redirect": "Canonical ведет на редирект",
    "canonical_target_non_200": "Canonical ведет не на 200",
    "noindex_page": "Noindex страница",
    "nofollow_page": "Nofollow страница",
    "robots_txt_blocked_urls": "URL заблокированы robots.txt",
    "missing_hsts_header": "Отсутствует HSTS header",
    "missing_csp_header": "Отсутствует CSP header",
    "missing_x_content_type_options_header": "Отсутствует X-Content-Type-Options",
    "missing_referrer_policy_header": "Отсутствует Referrer-Policy",
    "missing_cache_control_header": "Отсутствует Cache-Control",
    "html_cache_too_aggressive": "Слишком агрессивный cache для HTML",
    "image_missing_alt": "Изображение без alt",
    "important_image_empty_alt": "Важное изображение с пустым alt",
    "redirect_loop": "Циклический редирект",
    "redirect_chain": "Цепочка редиректов",
    "temporary_redirect": "Временный редирект",
    "redirect_final_url_error": "Финальный URL редиректа с ошибкой",
    "sitemap_non_canonical_url": "В sitemap указана неосновная страница",
    "sitemap_redirect_url": "В sitemap указан URL с редиректом",
    "sitemap_error_url": "В sitemap указан URL с ошибкой",
    "indexable_url_missing_from_sitemap": "Индексируемая страница не добавлена в sitemap",
    "redirected_indexability_status": "URL с редиректом",
    "canonicalized_indexability_status": "Канонизированный URL",
    "non_http_link": "Ссылка с не-HTTP протоколом",
    "link_missing_anchor_text": "Ссылка без anchor text",
    "link_non_descriptive_anchor": "Непонятный anchor text",
    "internal_nofollow_link": "Внутренняя nofollow ссылка",
    "low_word_count": "Мало текста",
    "empty_body_content": "Очень мало видимого текста",
    "low_text_to_code_ratio": "Низкое соотношение текста к HTML",
    "title_matches_h1": "Title и H1 совпадают",
    "duplicate_content": "Дублирующийся контент",
    "invalid_jsonld": "JSON-LD не читается поисковиком",
    "page_without_internal_outlinks": "Страница без внутренних исходящих ссылок",
    "page_only_nofollow_internal_inlinks": "Только nofollow внутренние входящие ссылки",
    "invalid_hreflang_code": "Некорректный hreflang",
    "hreflang_target_non_200": "Hreflang ведет не на 200",
    "hreflang_to_non_canonical": "Hreflang ведет на неканонический URL",
    "hreflang_missing_return_tag": "Нет обратного hreflang",
    "html_lang_hreflang_mismatch": "HTML lang отличается от hreflang",
    "missing_viewport_tag": "Отсутствует viewport",
    "invalid_viewport_tag": "Некорректный viewport",
    "form_control_missing_label": "Поле формы без подписи",
    "empty_button": "Кнопка без текста",
    "empty_link": "Ссылка без текста",
    "missing_h2": "Отсутствует тег H2",
    "empty_jsonld_block": "Пустой блок JSON-LD разметки",
    "broken_css_resource": "Битый CSS ресурс",
    "broken_js_resource": "Битый JS ресурс",
    "broken_image_resource": "Битое изображение",
    "large_image_resource": "Тяжелое изображение",
    "large_js_css_resource": "Тяжелый JS/CSS ресурс",
    "heavy_page_resources": "Тяжелые ресурсы страницы",
    "http_page": "HTTP страница",
    "mixed_content_resource": "Mixed content ресурс",
    "missing_og_title": "Отсутствует Open Graph title",
    "missing_og_description": "Отсутствует Open Graph description",
    "missing_og_image": "Отсутствует Open Graph image",
    "missing_twitter_card": "Отсутствует Twitter card",
    "missing_twitter_image": "Отсутствует Twitter image"
  }
}
)json";

struct IssueTexts {
  std::string_view issue_type;
  IssueText en;
  IssueText ru;
};

constexpr std::array<IssueTexts, 14> kIssueTexts{{
    {"missing_title",
     {"Missing title", "The page has no title used by search engines.",
      "Add a unique descriptive title that matches the page content."},
     {"Отсутствует Title", "Страница не содержит заголовок Title, используемый поисковыми системами.",
      "Добавьте уникальный информативный Title, соответствующий содержанию страницы."}},
    {"duplicate_title",
     {"Duplicate title", "Multiple pages use the same title and are harder to distinguish.",
      "Make titles unique or consolidate duplicate pages."},
     {"Дублирующийся Title",
      "Несколько страниц используют одинаковый Title, что снижает различимость документов.",
      "Сделайте Title уникальными либо объедините дублирующие страницы."}},
    {"missing_meta_description",
     {"Missing meta description", "The page has no description that may be used in a search snippet.",
      "Add a unique and useful page description."},
     {"Отсутствует meta description",
      "Для страницы не задано описание, которое может использоваться в сниппете.",
      "Добавьте уникальное и полезное описание страницы."}},
    {"missing_h1",
     {"Missing H1", "The page has no primary visible H1 heading.",
      "Add one meaningful H1 describing the page topic."},
     {"Отсутствует H1", "На странице не найден основной видимый заголовок H1.",
      "Добавьте один содержательный H1, описывающий основную тему страницы."}},
    {"noindex_page",
     {"Noindex page", "The page is excluded from indexing by a noindex directive.",
      "Confirm the restriction or remove noindex from pages that should rank."},
     {"Страница закрыта noindex", "Страница исключена из индексации директивой noindex.",
      "Проверьте намеренность ограничения и удалите noindex для страниц, которые должны ранжироваться."}},
    {"http_4xx_page",
     {"Page returns 4xx", "The URL is unavailable to users and search crawlers.",
      "Restore the page or add a correct redirect and update internal links."},
     {"Страница возвращает 4xx", "URL недоступен пользователям и поисковым роботам.",
      "Восстановите страницу либо настройте корректный редирект и обновите внутренние ссылки."}},
    {"http_5xx_page",
     {"Page returns 5xx", "The server cannot process the page request reliably.",
      "Fix the server error and verify the URL with a follow-up crawl."},
     {"Страница возвращает 5xx", "Сервер не может стабильно обработать запрос к странице.",
      "Устраните серверную ошибку и проверьте URL повторным сканированием."}},
    {"canonical_missing",
     {"Missing canonical", "The page does not declare its preferred canonical version.",
      "Add a valid canonical pointing to the preferred URL."},
     {"Отсутствует canonical", "Страница не объявляет предпочтительную каноническую версию.",
      "Добавьте корректный canonical на предпочтительный URL."}},
    {"canonical_mismatch",
     {"Canonical points to another page",
      "The canonical tag does not point to the current page. This can be intentional or a configuration "
      "issue.",
      "Confirm that canonical points to the preferred indexable version. Use a self-referencing canonical "
      "for an "
      "independent page."},
     {"Canonical указывает на другую страницу",
      "Тег canonical ведет не на текущую страницу. Это может быть намеренной канонизацией или ошибкой "
      "настройки.",
      "Проверьте, что canonical ведет на предпочтительную индексируемую версию. Для самостоятельной страницы "
      "укажите canonical на неё саму."}},
    {"broken_internal_link",
     {"Broken internal link", "An internal link points to an unavailable URL.",
      "Update or remove the link, or restore the target page."},
     {"Битая внутренняя ссылка", "Внутренняя ссылка ведет на недоступный URL.",
      "Обновите или удалите ссылку либо восстановите целевую страницу."}},
    {"link_missing_anchor_text",
     {"Link has no descriptive text",
      "Users and search engines cannot tell where the link leads from its text.",
      "Add concise descriptive link text or a meaningful text alternative for an image link."},
     {"У ссылки нет понятного текста",
      "По тексту ссылки пользователю и поисковым системам невозможно понять, куда она ведет.",
      "Добавьте краткий описательный текст ссылки или понятное текстовое описание для изображения-ссылки."}},
    {"image_missing_alt",
     {"Image missing alt", "A meaningful image has no text alternative.",
      "Add useful alt text or use an empty alt only for decorative images."},
     {"У изображения отсутствует alt", "Содержательное изображение не имеет текстового описания.",
      "Добавьте полезный alt или оставьте пустой alt только для декоративного изображения."}},
    {"large_image_resource",
     {"Oversized image", "The image size may slow page loading.",
      "Compress the image, use suitable dimensions, and choose a modern format."},
     {"Слишком тяжелое изображение", "Размер изображения может замедлять загрузку страницы.",
      "Сожмите изображение, подберите подходящий размер и современный формат."}},
    {"broken_image_resource",
     {"Unavailable image", "The page references an image that could not be loaded.",
      "Restore the image file or update its URL in the template and page."},
     {"Недоступное изображение", "Страница ссылается на изображение, которое не удалось загрузить.",
      "Восстановите файл изображения или обновите его URL в шаблоне и на странице."}},
}};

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
        builtin_report_title("ru", group.issue_type).value_or("Техническая SEO-проверка требует внимания");
    item.description =
        "Проблема обнаружена автоматической технической проверкой и требует проверки на затронутых "
        "страницах.";
    item.recommendation =
        "Проверьте примеры URL, устраните общую причину проблемы и подтвердите результат повторным "
        "сканированием.";
  } else {
    // The title alone would only say again what the heading says: the English of the Russian
    // text of a type without hand-written texts.
    item.title = group.title;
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

std::optional<IssueText> report_issue_text(std::string_view issue_type, bool russian) {
  for (const IssueTexts& texts : kIssueTexts) {
    if (texts.issue_type == issue_type) return russian ? texts.ru : texts.en;
  }
  return std::nullopt;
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

const codecs::Json& load_builtin_report_titles() {
  static const codecs::Json titles = [] {
    auto parsed = codecs::read_json(kBuiltinTitles);
    if (!parsed.ok()) {
      // A defect of this build, not a run-time condition.
      std::fputs("bundled report titles\n", stderr);
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return titles;
}

std::optional<std::string> builtin_report_title(std::string_view language, std::string_view issue_type) {
  const codecs::Json& titles = load_builtin_report_titles();
  const auto table = titles.find(std::string(language));
  if (table == titles.end() || !table->is_object()) return std::nullopt;
  const auto title = table->find(std::string(issue_type));
  if (title == table->end() || !title->is_string()) return std::nullopt;
  return title->get<std::string>();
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
