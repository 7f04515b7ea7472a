/*
 * Holds the column catalogs of the export constructor and the request checks, export history and
 * presets that go with them. The same static tables feed the catalog JSON and the check of
 * requested columns, so a key that is offered is also accepted. Validation splits on the request's
 * outputs: a request with outputs gets section and colour checks, one without goes through the
 * stricter dataset rules. History entries are inserted with a copy of their request and read back
 * in pages. Presets are validated before they are stored and decoded again on loading. All lasting
 * state sits in the database behind the executor passed in.
 */
#include "commands/reports/constructor.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/ascii.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "codecs/stored_documents.hpp"
#include "commands/reports/logo.hpp"
#include "commands/results/url_export_columns.hpp"

namespace veldcrawl::commands::reports {
namespace {

using codecs::ExportDataset;
using codecs::ExportFormat;

// Shared constants give the columns of one group exactly the same text, which goes into the
// catalog JSON unchanged.
constexpr std::string_view kBasic = "Базовые";
constexpr std::string_view kSeo = "SEO";
constexpr std::string_view kLinks = "Ссылки";
constexpr std::string_view kContent = "Контент";
constexpr std::string_view kTechnical = "Технические данные";

// Each row gives the key used in requests, the Russian label, the group and whether the column is
// preselected. Row order is the order in the catalog JSON. The size must follow the rows: one row
// too many does not compile, but one too few leaves a blank column at the end.
constexpr std::array<ExportColumn, 133> kUrlCatalog{{
    {"status", "Статус", kBasic, true},
    {"url", "URL", kBasic, true},
    {"normalized_url", "Нормализованный URL", kBasic, false},
    {"created_at", "Создано", kBasic, false},
    {"response", "Ответ", kBasic, false},
    {"response_time", "Время ответа", kBasic, false},
    {"content_type", "Content-Type", kBasic, false},
    {"error", "Ошибка / редирект", kBasic, true},
    {"title", "Title", kSeo, true},
    {"title_metrics", "Метрики Title", kSeo, false},
    {"title_count", "Кол-во Title", kSeo, false},
    {"title_length", "Длина Title", kSeo, false},
    {"description", "Description", kSeo, true},
    {"description_metrics", "Метрики Description", kSeo, false},
    {"description_count", "Кол-во Description", kSeo, false},
    {"description_length", "Длина Description", kSeo, false},
    {"h1", "H1", kSeo, true},
    {"h1_second", "Второй H1", kSeo, false},
    {"h1_count", "Кол-во H1", kSeo, false},
    {"h1_length", "Длина H1", kSeo, false},
    {"headings", "Заголовки", kSeo, false},
    {"h2_first", "Первый H2", kSeo, false},
    {"h2_first_length", "Длина первого H2", kSeo, false},
    {"h2_second", "Второй H2", kSeo, false},
    {"h2_second_length", "Длина второго H2", kSeo, false},
    {"h2_third", "Третий H2", kSeo, false},
    {"h2_third_length", "Длина третьего H2", kSeo, false},
    {"h2_counts", "Кол-во H2-H6", kSeo, false},
    {"h2_count", "Кол-во H2", kSeo, false},
    {"h3_count", "Кол-во H3", kSeo, false},
    {"h4_count", "Кол-во H4", kSeo, false},
    {"h5_count", "Кол-во H5", kSeo, false},
    {"h6_count", "Кол-во H6", kSeo, false},
    {"canonical", "Canonical", kSeo, true},
    {"canonical_flags", "Флаги canonical", kSeo, false},
    {"canonical_is_self", "Canonical self", kSeo, false},
    {"canonical_is_missing", "Canonical отсутствует", kSeo, false},
    {"canonical_is_different", "Canonical отличается", kSeo, false},
    {"amp_url", "AMP URL", kSeo, false},
    {"meta_robots", "Meta robots", kSeo, false},
    {"x_robots_tag", "X-Robots-Tag", kSeo, false},
    {"robots_flags", "Флаги robots", kSeo, false},
    {"robots_noindex", "Robots noindex", kSeo, false},
    {"robots_nofollow", "Robots nofollow", kSeo, false},
    {"indexability", "Индексируемость", kSeo, false},
    {"indexability_status", "Статус индексируемости", kSeo, true},
    {"indexable", "Индексируется", kSeo, true},
    {"sitemap", "Sitemap", kSeo, false},
    {"found_in_sitemap", "Найден в sitemap", kSeo, false},
    {"sitemap_source", "Источник sitemap", kSeo, false},
    {"links", "Ссылки", kLinks, false},
    {"inlinks", "Входящие ссылки", kLinks, true},
    {"outlinks", "Исходящие ссылки", kLinks, true},
    {"internal_outlinks", "Внутренние исходящие", kLinks, false},
    {"external_outlinks", "Внешние исходящие", kLinks, false},
    {"depth", "Глубина", kLinks, false},
    {"crawl_depth", "Глубина обхода", kLinks, true},
    {"url_depth", "Глубина URL", kLinks, false},
    {"content", "Контент", kContent, false},
    {"word_count", "Кол-во слов", kContent, false},
    {"text_length", "Длина текста", kContent, false},
    {"html_length", "Длина HTML", kContent, false},
    {"text_to_code_ratio", "Текст/код", kContent, false},
    {"content_hashes", "Хеши контента", kContent, false},
    {"content_hash", "Хеш HTML", kContent, false},
    {"text_hash", "Хеш текста", kContent, false},
    {"social", "Соцсети", kContent, false},
    {"og_title", "OG title", kContent, false},
    {"og_description", "OG description", kContent, false},
    {"og_image", "OG image", kContent, false},
    {"og_type", "OG type", kContent, false},
    {"og_url", "OG URL", kContent, false},
    {"og_site_name", "OG site name", kContent, false},
    {"twitter_title", "Twitter title", kContent, false},
    {"twitter_description", "Twitter description", kContent, false},
    {"twitter_image", "Twitter image", kContent, false},
    {"twitter_card", "Twitter card", kContent, false},
    {"structured_data", "Структурированные данные", kContent, false},
    {"jsonld_count", "Кол-во JSON-LD", kContent, false},
    {"jsonld_types", "Типы JSON-LD", kContent, false},
    {"jsonld_parse_errors", "Ошибки JSON-LD", kContent, false},
    {"jsonld_empty_blocks", "Пустые JSON-LD", kContent, false},
    {"microdata_count", "Кол-во Microdata", kContent, false},
    {"microdata_types", "Типы Microdata", kContent, false},
    {"rdfa_count", "Кол-во RDFa", kContent, false},
    {"rdfa_types", "Типы RDFa", kContent, false},
    {"resources", "Ресурсы", kTechnical, false},
    {"resource_sizes", "Размеры ресурсов", kTechnical, false},
    {"resource_total_size", "Вес ресурсов", kTechnical, false},
    {"css_resource_count", "Кол-во CSS", kTechnical, false},
    {"css_total_size", "Вес CSS", kTechnical, false},
    {"js_resource_count", "Кол-во JS", kTechnical, false},
    {"js_total_size", "Вес JS", kTechnical, false},
    {"image_resource_count", "Кол-во изображений", kTechnical, false},
    {"image_total_size", "Вес изображений", kTechnical, false},
    {"http_headers", "HTTP-заголовки", kTechnical, false},
    {"content_length", "Content-Length", kTechnical, false},
    {"content_encoding", "Content-Encoding", kTechnical, false},
    {"server", "Сервер", kTechnical, false},
    {"last_modified", "Last-Modified", kTechnical, false},
    {"cache_control", "Cache-Control", kTechnical, false},
    {"security_headers", "Заголовки безопасности", kTechnical, false},
    {"strict_transport_security", "HSTS", kTechnical, false},
    {"content_security_policy", "CSP", kTechnical, false},
    {"x_content_type_options", "X-Content-Type-Options", kTechnical, false},
    {"referrer_policy", "Referrer-Policy", kTechnical, false},
    {"render", "Рендер", kTechnical, false},
    {"render_required", "Нужен рендер", kTechnical, false},
    {"render_reason", "Причина рендера", kTechnical, false},
    {"render_status", "Статус рендера", kTechnical, false},
    {"render_error", "Ошибка рендера", kTechnical, false},
    {"render_time", "Время рендера", kTechnical, false},
    {"rendered_seo", "SEO после рендера", kTechnical, false},
    {"rendered_at", "Дата рендера", kTechnical, false},
    {"rendered_title", "Rendered title", kTechnical, false},
    {"rendered_description", "Rendered description", kTechnical, false},
    {"rendered_h1", "Rendered H1", kTechnical, false},
    {"rendered_canonical", "Rendered canonical", kTechnical, false},
    {"rendered_word_count", "Слова после рендера", kTechnical, false},
    {"rendered_link_count", "Ссылки после рендера", kTechnical, false},
    {"rendered_dom_changed", "DOM изменен", kTechnical, false},
    {"js_error_count", "JS-ошибки", kTechnical, false},
    {"js_error_summary", "Сводка JS-ошибок", kTechnical, false},
    {"accessibility", "Доступность", kTechnical, false},
    {"html_lang", "HTML lang", kTechnical, false},
    {"viewport_content", "Viewport", kTechnical, false},
    {"viewport_valid", "Viewport валиден", kTechnical, false},
    {"form_missing_label_count", "Формы без label", kTechnical, false},
    {"empty_button_count", "Пустые кнопки", kTechnical, false},
    {"empty_link_count", "Пустые ссылки", kTechnical, false},
    {"redirect_final_url", "Финальный URL редиректа", kTechnical, false},
    {"redirect_chain_length", "Длина цепочки редиректов", kTechnical, false},
    {"redirect_loop", "Цикл редиректов", kTechnical, false},
}};

// These keys double as the English headers, because resolve_export_columns returns the key itself
// when the locale is not Russian. Renaming one therefore changes the exported header and makes
// requests that still carry the old key fail validation.
constexpr std::array<ExportColumn, 9> kIssueCatalog{{
    {"Priority score", "Оценка приоритета", "Приоритет", true},
    {"Priority", "Приоритет", "Приоритет", true},
    {"Severity", "Критичность", "Проблема", true},
    {"Issue type", "Тип проблемы", "Проблема", true},
    {"Title", "Название", "Проблема", true},
    {"Description", "Описание", "Проблема", true},
    {"Recommendation", "Рекомендация", "Решение", true},
    {"URL", "URL", "Страница", true},
    {"Status", "HTTP статус", "Страница", false},
}};

// Keys are matched exactly, so "Content-Type" is accepted and "content-type" is not. "Status" also
// occurs in the issue and redirect catalogs, which is harmless because lookups go by dataset
// first.
constexpr std::array<ExportColumn, 7> kResourceCatalog{{
    {"Source URL", "Исходная страница", "Основное", true},
    {"Resource URL", "URL ресурса", "Основное", true},
    {"Type", "Тип", "Основное", true},
    {"Status", "HTTP статус", "Ответ", true},
    {"Content-Type", "Content-Type", "Ответ", false},
    {"Content-Length", "Размер", "Ответ", true},
    {"Error", "Ошибка", "Ответ", true},
}};

// "Source URL" is labelled as a URL here but as a page in the resource catalog, so a label must be
// looked up together with its dataset.
constexpr std::array<ExportColumn, 7> kRedirectCatalog{{
    {"Source URL", "Исходный URL", "Основное", true},
    {"Hop index", "Шаг", "Цепочка", true},
    {"Hop URL", "URL шага", "Цепочка", true},
    {"Status", "HTTP статус", "Цепочка", true},
    {"Location", "Location", "Цепочка", true},
    {"Final URL", "Финальный URL", "Результат", true},
    {"Loop", "Цикл", "Результат", true},
}};

struct CatalogDataset {
  ExportDataset dataset;
  std::string_view label;
  bool tables_only;  // csv, xlsx and json; otherwise every format (tracker tasks: json alone)
};

// The order here is the order of "resources" in the catalog JSON. The flag on "urls" has to agree
// with validate_data_path, which refuses that dataset for HTML and PDF. The flag on tracker tasks
// has no effect, since catalog_formats handles that dataset before looking at it.
constexpr std::array<CatalogDataset, 5> kCatalogDatasets{{
    {ExportDataset::urls, "URL", true},
    {ExportDataset::issues, "Проблемы", false},
    {ExportDataset::resources, "Ресурсы", false},
    {ExportDataset::redirects, "Редиректы", false},
    {ExportDataset::tracker_tasks, "Задачи для трекера", false},
}};

// Only id and label are kept here; serialize_export_catalog gives every section the same group and
// marks it preselected.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSections{{
    {"cover", "Обложка"},
    {"summary", "Резюме"},
    {"kpi", "Ключевые показатели"},
    {"priorities", "Карта приоритетов"},
    {"issues", "Проблемы"},
    {"recommendations", "План исправлений"},
    {"contact", "Контакты по отчёту"},
}};

// The tracker case must come first, because its tables_only flag is false and it would otherwise
// be offered in every format. Issues, resources and redirects take the whole enum table, so a
// format added there is offered for them without a change here.
std::vector<std::string> catalog_formats(const CatalogDataset& entry) {
  if (entry.dataset == ExportDataset::tracker_tasks) return {"json"};
  if (entry.tables_only) return {"csv", "xlsx", "json"};
  std::vector<std::string> all;
  for (const auto& [format, text] : codecs::EnumDescription<ExportFormat>::values) all.emplace_back(text);
  return all;
}

// Copies the static views into the owning strings of the codec's items. An empty span, as for
// tracker tasks, gives an empty list.
std::vector<codecs::ExportCatalogItem> catalog_items(std::span<const ExportColumn> columns) {
  std::vector<codecs::ExportCatalogItem> items;
  items.reserve(columns.size());
  for (const ExportColumn& column : columns)
    items.push_back({std::string(column.id), std::string(column.label), std::string(column.group),
                     column.selected_by_default});
  return items;
}

// Searches the enum's description table from the start; a value that is not in the table gives an
// empty view, not an error.
template <typename Enum>
std::string_view text_of(Enum value) {
  for (const auto& [candidate, text] : codecs::EnumDescription<Enum>::values)
    if (candidate == value) return text;
  return {};
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts exactly "#" and six hex digits in either case: "#1a2B3c" passes, while "#fff" fails on
// its length of 4. The length test also makes the read of color[0] valid for an empty string.
bool is_accent_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (std::size_t i = 1; i < color.size(); ++i)
    if (!is_hex_digit(color[i])) return false;
  return true;
}

// Separates the formats that need sections and may combine several datasets from those that carry
// exactly one dataset.
bool is_report_format(ExportFormat format) {
  return format == ExportFormat::html || format == ExportFormat::pdf;
}

std::string unavailable_text(ExportDataset dataset, ExportFormat format) {
  return "Набор " + std::string(text_of(dataset)) + " недоступен для " + std::string(text_of(format));
}

// The comparison is exact and within one dataset. Tracker tasks have an empty catalog, so any
// column key listed for them is refused.
bool in_catalog(ExportDataset dataset, std::string_view key) {
  for (const ExportColumn& column : export_column_catalog(dataset))
    if (column.id == key) return true;
  return false;
}

// Checks a request that has no outputs. The order decides which message the user sees: tracker
// tasks as CSV pass the single-dataset test and get the tracker message, while tracker tasks plus
// issues as CSV already stop at "exactly one dataset". "urls" as HTML gets as far as the loop and
// is reported as unavailable there.
Result<void> validate_data_path(const codecs::ExportRequest& request) {
  if (request.resources.empty()) return base::fail("Выберите хотя бы один набор данных");
  if (is_report_format(request.format)) {
    if (request.sections.empty()) return base::fail("Выберите хотя бы одну секцию отчёта");
  } else if (request.resources.size() != 1) {
    return base::fail("Для табличного или JSON-экспорта выберите ровно один набор данных");
  }
  bool has_tracker_tasks = false;
  for (const ExportDataset dataset : request.resources)
    has_tracker_tasks = has_tracker_tasks || dataset == ExportDataset::tracker_tasks;
  if (has_tracker_tasks && (request.format != ExportFormat::json || request.resources.size() != 1))
    return base::fail("Задачи трекера доступны только как отдельный JSON-пакет");
  for (const ExportDataset dataset : request.resources) {
    // With no columns at all only the availability of "urls" is looked at.
    if (dataset == ExportDataset::urls && is_report_format(request.format))
      return base::fail(unavailable_text(dataset, request.format));
    if (request.columns.empty()) continue;
    // A dataset without an entry is accepted as it stands, and so is an entry with an empty key
    // list. Entries for datasets that the request does not select are not examined.
    const auto entry = request.columns.find(std::string(text_of(dataset)));
    if (entry == request.columns.end()) continue;
    for (const std::string& key : entry->second)
      if (!in_catalog(dataset, key))
        return base::fail("Неизвестная колонка " + key + " для " + std::string(text_of(dataset)));
  }
  return base::ok();
}

}  // namespace

std::string_view export_enum_text(ExportDataset value) {
  return text_of(value);
}
std::string_view export_enum_text(ExportFormat value) {
  return text_of(value);
}
std::string_view export_enum_text(codecs::ReportOutputFormat value) {
  return text_of(value);
}

// The spans point at static tables and stay valid for the whole run. The switch has no default
// label, which lets the compiler warn when a dataset is added but not handled. Tracker tasks break
// out to the empty span.
std::span<const ExportColumn> export_column_catalog(ExportDataset dataset) {
  switch (dataset) {
    case ExportDataset::urls:
      return kUrlCatalog;
    case ExportDataset::issues:
      return kIssueCatalog;
    case ExportDataset::resources:
      return kResourceCatalog;
    case ExportDataset::redirects:
      return kRedirectCatalog;
    case ExportDataset::tracker_tasks:
      break;
  }
  return {};
}

// Only the first two characters count, in lower case: "ru" and "ru-RU" match, "RU" and "en" do
// not. A missing or one-character locale is not Russian.
bool is_russian_column_locale(const std::optional<std::string>& locale) {
  return locale && locale->size() >= 2 && locale->compare(0, 2, "ru") == 0;
}

// Gives the header text for one column key. For issues, "Status" becomes "HTTP статус" under
// "ru-RU" and stays "Status" under "en". A key unknown to the catalog comes back unchanged in
// Russian, and URL columns in other locales get their header from the results module.
std::string resolve_export_columns(ExportDataset dataset, std::string_view key,
                                   const std::optional<std::string>& locale) {
  if (is_russian_column_locale(locale)) {
    for (const ExportColumn& column : export_column_catalog(dataset))
      if (column.id == key) return std::string(column.label);
    return std::string(key);
  }
  if (dataset == ExportDataset::urls) return results::url_export_column_header(key);
  return std::string(key);
}

// All writers append to the same string, with the array's brackets and commas added by hand
// between them. The calls must therefore run in output order, and the outer object is closed last.
std::string serialize_export_catalog() {
  std::string out;
  out.reserve(128);
  codecs::JsonObject catalog(out);
  std::vector<std::string> formats;
  for (const auto& [format, text] : codecs::EnumDescription<ExportFormat>::values) formats.emplace_back(text);
  codecs::write_export_catalog_formats_field(catalog, "formats", formats);
  catalog.key("resources");
  out.push_back('[');
  for (std::size_t i = 0; i < kCatalogDatasets.size(); ++i) {
    if (i > 0) out.push_back(',');
    const CatalogDataset& entry = kCatalogDatasets[i];
    // This nested writer shares the buffer with the outer object, so it has to be closed before
    // the next comma or the closing bracket is added.
    codecs::JsonObject dataset(out);
    codecs::write_json_str_field(dataset, "id", text_of(entry.dataset));
    codecs::write_json_str_field(dataset, "label", entry.label);
    codecs::write_export_catalog_formats_field(dataset, "formats", catalog_formats(entry));
    codecs::write_export_catalog_columns_field(dataset, "fields",
                                               catalog_items(export_column_catalog(entry.dataset)));
    dataset.close();
  }
  out.push_back(']');
  std::vector<codecs::ExportCatalogItem> sections;
  for (const auto& [id, label] : kSections)
    sections.push_back({std::string(id), std::string(label), "Отчёт", true});
  codecs::write_export_catalog_columns_field(catalog, "sections", sections);
  catalog.close();
  return out;
}

// The logo check covers both kinds of request and runs first. A request without outputs then ends
// in validate_data_path, so the section and accent-colour checks below apply to requests with
// outputs, whose datasets and columns are not looked at here.
Result<void> validate_export_request(const codecs::ExportRequest& request) {
  std::optional<std::string_view> logo;
  if (request.branding.logo_data_url) logo = *request.branding.logo_data_url;
  if (auto checked = validate_logo_data_url(logo); !checked.ok()) return checked;
  // An absent mode compares unequal to "report", so such a request goes on to the dataset rules.
  if (request.mode == std::optional<std::string>("report") && request.outputs.empty())
    return base::fail("Выберите HTML или PDF для клиентского отчёта");
  if (request.outputs.empty()) return validate_data_path(request);
  if (request.sections.empty()) return base::fail("Выберите хотя бы одну секцию отчёта");
  if (request.branding.accent_color && !is_accent_color(*request.branding.accent_color))
    return base::fail("Акцентный цвет должен быть указан в формате #RRGGBB");
  return base::ok();
}

// Outputs take precedence: when there are any, the request's datasets are left out of the list.
// The request's order and any duplicates are kept. insert_export_history stores this list as
// resources_json.
std::vector<std::string> export_request_resources(const codecs::ExportRequest& request) {
  std::vector<std::string> texts;
  if (!request.outputs.empty()) {
    for (const codecs::ReportOutputFormat output : request.outputs) texts.emplace_back(text_of(output));
  } else {
    for (const ExportDataset dataset : request.resources) texts.emplace_back(text_of(dataset));
  }
  return texts;
}

// Looks at the last path component only: "a/b.tar.gz" gives "gz", while "dir/" and "name" give
// nothing. A leading dot does not start an extension, so ".env" gives nothing too. ".." needs its
// own test because its second dot would otherwise yield an empty extension. "name." does yield an
// empty string, which is distinct from no extension.
std::optional<std::string> file_name_extension(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

// Records one finished export under a new id and returns that id. The time is taken here, and the
// request is stored beside the results in its stored JSON form.
Result<std::string> insert_export_history(storage::Executor& db, const codecs::ExportRequest& request,
                                          std::string_view scan_id, std::string_view file_name,
                                          std::string_view file_path, std::int64_t row_count,
                                          std::int64_t file_size) {
  std::string id = base::new_uuid_v4();
  const std::string created_at = base::now_rfc3339();
  std::string resources_json;
  {
    codecs::Json list = codecs::Json::array();
    for (std::string& text : export_request_resources(request)) list.push_back(std::move(text));
    resources_json = codecs::write_json(list);
  }
  // The file name decides the recorded format, so "report.zip" is stored as "zip" whatever
  // request.format says. The request's format is used only when the name has no extension.
  const std::string format = file_name_extension(file_name).value_or(std::string(text_of(request.format)));
  // The eleven values are bound by position and must stay in the order of the column list in the
  // INSERT below.
  const storage::Value values[] = {
      storage::Value(id),
      storage::Value(request.project_id),
      storage::Value(std::string(scan_id)),
      storage::Value(std::string(file_name)),
      storage::Value(std::string(file_path)),
      storage::Value(format),
      storage::Value(resources_json),
      storage::Value(codecs::stored_export_request_text(request)),
      storage::Value(row_count),
      storage::Value(file_size),
      storage::Value(created_at),
  };
  auto inserted = db.execute(
      "INSERT INTO export_history (id,project_id,scan_id,file_name,file_path,format,resources_json,"
      "request_json,row_count,file_size,created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
      storage::Params(values));
  if (!inserted.ok()) return inserted.take_error();
  return id;
}

Result<ExportHistoryPage> list_export_history(storage::Executor& db, std::string_view project_id,
                                              std::optional<std::int64_t> limit,
                                              std::optional<std::int64_t> offset) {
  // A missing limit means 25 rows; 0 is raised to 1 and 500 is cut to 100. A negative offset
  // starts at the first row.
  const std::int64_t page_size = std::clamp<std::int64_t>(limit.value_or(25), 1, 100);
  const std::int64_t skip = std::max<std::int64_t>(offset.value_or(0), 0);
  const storage::Value project{std::string(project_id)};
  // The total covers all of the project's entries, not just this page. An offset past the end
  // therefore gives an empty page with the full total.
  auto total = db.fetch_one("SELECT COUNT(*) AS n FROM export_history WHERE project_id=?",
                            storage::Params(&project, 1));
  if (!total.ok()) return total.take_error();
  ExportHistoryPage page;
  auto n = total->i64("n");
  if (!n.ok()) return n.take_error();
  page.total = *n;
  // Equal times are told apart by insertion order, newest first, so pages never overlap.
  auto rows = db.fetch_all(
      "SELECT id, project_id, scan_id, file_name, file_path, format, resources_json, row_count, file_size, "
      "created_at FROM export_history WHERE project_id=? ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET "
      "?",
      {project, storage::Value(page_size), storage::Value(skip)});
  if (!rows.ok()) return rows.take_error();
  for (const storage::Row& row : *rows) {
    ExportHistoryItem item;
    // The lambda gathers the many early exits of one row into a single result. A column that
    // cannot be read fails the whole page, so callers do not get a partial list.
    auto read = [&]() -> Result<void> {
      // Pairs each text column with the member that receives it. Columns are read by name, so
      // their order in the SELECT does not matter.
      for (auto [column, target] : {std::pair{"id", &item.id},
                                    {"project_id", &item.project_id},
                                    {"scan_id", &item.scan_id},
                                    {"file_name", &item.file_name},
                                    {"file_path", &item.file_path},
                                    {"format", &item.format},
                                    {"created_at", &item.created_at}}) {
        auto text = row.text(column);
        if (!text.ok()) return text.take_error();
        *target = std::move(*text);
      }
      auto rows_written = row.i64("row_count");
      if (!rows_written.ok()) return rows_written.take_error();
      item.row_count = *rows_written;
      auto size = row.i64("file_size");
      if (!size.ok()) return size.take_error();
      item.file_size = *size;
      auto resources = row.text("resources_json");
      if (!resources.ok()) return resources.take_error();
      // A stored list that is not valid JSON, or not an array, leaves item.resources untouched and
      // the entry stays in the page. This is milder than for the columns above, whose read errors
      // end the listing.
      if (auto parsed = codecs::read_json(*resources); parsed.ok() && parsed->is_array()) {
        std::vector<std::string> texts;
        bool all_strings = true;
        for (const auto& element : *parsed) {
          // One element of another type discards the whole list: ["issues", 1] yields no names at
          // all, not just "issues".
          if (!element.is_string()) {
            all_strings = false;
            break;
          }
          texts.push_back(element.get<std::string>());
        }
        if (all_strings) item.resources = std::move(texts);
      }
      return base::ok();
    };
    if (auto ok = read(); !ok.ok()) return ok.take_error();
    // Existence is looked up on disk at the time of listing, because an exported file can be moved
    // or deleted after its row was written. A path that cannot be examined counts as missing and
    // does not fail the page.
    std::error_code error;
    item.file_exists = std::filesystem::is_regular_file(item.file_path, error) && !error;
    page.items.push_back(std::move(item));
  }
  return page;
}

// Writes the page as an object with "items" first and "total" after it. An empty page gives an
// empty array, since the brackets are written outside the loop.
std::string serialize_export_history_page(const ExportHistoryPage& page) {
  std::string out;
  codecs::JsonObject reply(out);
  reply.key("items");
  out.push_back('[');
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    const ExportHistoryItem& item = page.items[i];
    codecs::JsonObject entry(out);
    codecs::write_json_str_field(entry, "id", item.id);
    codecs::write_json_str_field(entry, "projectId", item.project_id);
    codecs::write_json_str_field(entry, "scanId", item.scan_id);
    codecs::write_json_str_field(entry, "fileName", item.file_name);
    codecs::write_json_str_field(entry, "filePath", item.file_path);
    codecs::write_json_str_field(entry, "format", item.format);
    codecs::write_json_string_list_field(entry, "resources", item.resources);
    codecs::write_json_i64_field(entry, "rowCount", item.row_count);
    codecs::write_json_i64_field(entry, "fileSize", item.file_size);
    codecs::write_json_str_field(entry, "createdAt", item.created_at);
    codecs::write_json_bool_field(entry, "fileExists", item.file_exists);
    entry.close();
  }
  out.push_back(']');
  codecs::write_json_i64_field(reply, "total", page.total);
  reply.close();
  return out;
}

// --- export presets --------------------------------------------------------------------------

void serialize_export_preset(std::string& out, const ExportPreset& preset) {
  // Appends to the caller's string and does not clear it, which lets serialize_export_presets
  // place many objects in one buffer.
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "id", preset.id);
  codecs::write_json_str_field(object, "name", preset.name);
  // key() writes just the name, and the request writer then appends the value to the same string,
  // so nothing may be written between the two calls.
  object.key("request");
  codecs::write_export_request(out, preset.request);
  codecs::write_json_str_field(object, "createdAt", preset.created_at);
  codecs::write_json_str_field(object, "updatedAt", preset.updated_at);
  object.close();
}

// Without presets the result is "[]". The comma goes before each element except the first, so none
// is left at the end.
std::string serialize_export_presets(std::span<const ExportPreset> presets) {
  std::string out = "[";
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_export_preset(out, presets[i]);
  }
  out.push_back(']');
  return out;
}

// Builds a preset from a row that must hold all six columns, read by name. The request is decoded
// last, and a request text that cannot be decoded is an error, not an empty request.
Result<ExportPreset> decode_export_preset_row(const storage::Row& row) {
  ExportPreset preset;
  for (auto [column, field] :
       {std::pair{"id", &preset.id}, std::pair{"name", &preset.name},
        std::pair{"created_at", &preset.created_at}, std::pair{"updated_at", &preset.updated_at}}) {
    auto text = row.text(column);
    if (!text.ok()) return text.take_error();
    *field = std::move(*text);
  }
  auto request_json = row.text("request_json");
  if (!request_json.ok()) return request_json.take_error();
  auto request = codecs::deserialize_export_request_stored(*request_json);
  if (!request.ok()) return request.take_error();
  preset.request = std::move(*request);
  return preset;
}

Result<std::vector<ExportPreset>> load_export_presets(storage::Executor& db) {
  // NOCASE folds ASCII letters only, so "seo" and "SEO" sort together while Cyrillic capitals and
  // small letters are ordered apart.
  auto rows = db.fetch_all("SELECT * FROM export_presets ORDER BY name COLLATE NOCASE");
  if (!rows.ok()) return rows.take_error();
  std::vector<ExportPreset> presets;
  presets.reserve(rows->size());
  for (const storage::Row& row : *rows) {
    auto preset = decode_export_preset_row(row);
    // A single row that cannot be decoded ends the load with its error. save_export_preset reads
    // its result through this function and passes such an error on.
    if (!preset.ok()) return preset.take_error();
    presets.push_back(std::move(*preset));
  }
  return presets;
}

Result<void> delete_export_preset(storage::Executor& db, std::string_view id) {
  // An id that matches no row is still a success, because the number of deleted rows is not
  // examined.
  auto deleted = db.execute("DELETE FROM export_presets WHERE id=?", {storage::Value(std::string(id))});
  if (!deleted.ok()) return deleted.take_error();
  return base::ok();
}

// Stores the request under a name and returns the preset as the database now holds it. Request,
// name and id are checked before the first statement runs, so a refused save changes nothing.
Result<ExportPreset> save_export_preset(storage::Executor& db, const std::optional<std::string>& id,
                                        std::string_view name, const codecs::ExportRequest& request) {
  auto valid = validate_export_request(request);
  if (!valid.ok()) return valid.take_error();
  // The trimmed form is what gets stored and compared, so " Audit " and "Audit" name the same
  // preset, and a name of blanks alone is refused.
  const std::string trimmed(base::trim_white_space(name));
  if (trimmed.empty()) return fail(std::string(kPresetNameRequired));
  // Leaving the id out is fine and leads to a new one; an id that is present but empty is an
  // error.
  if (id && id->empty()) return fail(std::string(kPresetIdEmpty));
  // The given id names a new preset only while no preset carries it: a preset loaded and saved
  // under another name becomes a preset of its own, and the loaded one keeps its name.
  const std::string wanted = id ? *id : base::new_uuid_v4();
  const std::string now = base::now_rfc3339();
  // Bound by position: the id to look for, the fresh id used if it is taken, the same id again for
  // when it is free, then the name, the request and the two times.
  const storage::Value values[] = {
      storage::Value(wanted),
      storage::Value(base::new_uuid_v4()),
      storage::Value(wanted),
      storage::Value(trimmed),
      storage::Value(codecs::stored_export_request_text(request)),
      storage::Value(now),
      storage::Value(now),
  };
  // The name decides between insert and update, which needs a unique constraint on it. Say id A is
  // stored as "X". Saving A as "Y" adds a row with the fresh id and leaves "X" alone. Saving A as
  // "X" also picks the fresh id, but the name conflict turns the insert into an update, so the row
  // keeps id A and its created_at and takes the new request and updated_at.
  auto saved = db.execute(
      "INSERT INTO export_presets(id,name,request_json,created_at,updated_at) "
      "VALUES(CASE WHEN EXISTS(SELECT 1 FROM export_presets WHERE id=?) THEN ? ELSE ? END,?,?,?,?) "
      "ON CONFLICT(name) DO UPDATE SET request_json=excluded.request_json,updated_at=excluded.updated_at",
      storage::Params(values));
  if (!saved.ok()) return saved.take_error();
  // The row is read back because after a name conflict its id and creation time are the older
  // ones, not the values bound above.
  auto presets = load_export_presets(db);
  if (!presets.ok()) return presets.take_error();
  for (ExportPreset& preset : *presets) {
    // The name is matched without regard to ASCII case, and the first match in load order is
    // returned.
    if (base::ascii_iequals(preset.name, trimmed)) return std::move(preset);
  }
  return fail(std::string(kPresetNotSaved));
}

}  // namespace veldcrawl::commands::reports
