#include "commands/reports/appendix.hpp"

#include <array>
#include <optional>
#include <utility>

namespace veldcrawl::commands::reports {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kRussianHeaders{{
    {"Type", "Тип"},
    {"Loop", "Цикл"},
    {"Error", "Ошибка"},
    {"Status", "HTTP-статус"},
    {"Hop URL", "URL шага"},
    {"Severity", "Критичность"},
    {"Indexable", "Индексируется"},
    {"Hop index", "Номер шага"},
    {"Final URL", "Финальный URL"},
    {"Issue type", "Тип проблемы"},
    {"Source URL", "Исходный URL"},
    {"Description", "Описание"},
    {"Crawl depth", "Глубина обхода"},
    {"Resource URL", "URL ресурса"},
    {"Recommendation", "Рекомендация"},
    {"Content-Length", "Размер"},
    {"Found in sitemap", "Найден в sitemap"},
    {"Response time ms", "Время ответа, мс"},
    {"Indexability status", "Статус индексируемости"},
}};

std::optional<std::size_t> find_column(const std::vector<std::string>& header, std::string_view russian,
                                       std::string_view english) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == russian || header[i] == english) return i;
  }
  return std::nullopt;
}

}  // namespace

bool is_russian_report(const ReportDocument& document) {
  return document.language == "ru";
}

std::string build_dataset_sheet(std::string_view csv, bool russian, const ReportDocument* document) {
  formats::CsvRows rows = formats::parse_csv_text(csv);
  if (rows.empty()) return std::string(csv);
  if (russian) {
    for (std::string& cell : rows[0]) {
      for (const auto& [english, translated] : kRussianHeaders) {
        if (cell == english) {
          cell = std::string(translated);
          break;
        }
      }
    }
  }
  if (document != nullptr) {
    const auto& header = rows[0];
    const auto type = find_column(header, "Тип проблемы", "Issue type");
    if (type) {
      const auto title = find_column(header, "Название", "Title");
      const auto description = find_column(header, "Описание", "Description");
      const auto recommendation = find_column(header, "Рекомендация", "Recommendation");
      const auto severity = find_column(header, "Критичность", "Severity");
      const auto priority = find_column(header, "Приоритет", "Priority");
      for (std::size_t r = 1; r < rows.size(); ++r) {
        auto& row = rows[r];
        if (row.size() <= *type) continue;
        const ReportIssueEntry* entry = nullptr;
        for (const ReportIssueEntry& candidate : document->issues) {
          if (candidate.issue_type == row[*type]) {
            entry = &candidate;
            break;
          }
        }
        if (entry == nullptr) continue;
        const auto set = [&](const std::optional<std::size_t>& column, const std::string& text) {
          if (column && *column < row.size()) row[*column] = text;
        };
        set(title, entry->title);
        set(description, entry->description);
        set(recommendation, entry->recommendation);
        set(severity, entry->severity);
        set(priority, entry->priority);
      }
    }
  }
  std::string out(formats::kUtf8Bom);
  for (const auto& row : rows) formats::write_csv_row(out, row);
  return out;
}

formats::CsvRows build_summary_sheet(const ReportDocument& document) {
  const bool ru = is_russian_report(document);
  formats::CsvRows rows;
  rows.push_back({ru ? "Показатель" : "Metric", ru ? "Значение" : "Value"});
  rows.push_back({ru ? "Проект" : "Project", document.project_name});
  rows.push_back({"URL", document.url});
  rows.push_back({"Scan ID", document.scan_id});
  rows.push_back({ru ? "Оценка" : "Health score", std::to_string(document.health_score)});
  for (const ReportKeyIndicator& indicator : document.key_indicators) {
    rows.push_back({indicator.label, std::to_string(indicator.value)});
  }
  return rows;
}

formats::CsvRows appendix_sheet_rows(std::string_view csv) {
  return formats::parse_csv_text(csv, formats::CsvGuard::strip);
}

Result<void> write_zip_entry(formats::ZipWriter& zip, std::string_view name, std::string_view bytes,
                             const formats::ZipEntryOptions& options) {
  auto started = zip.start_entry(name, options);
  if (!started.ok()) return started;
  return zip.write(bytes);
}

}  // namespace veldcrawl::commands::reports
