/*
 * Rewrites dataset rows for a client report and lays tables out as workbook sheets.
 * DatasetSheetLocalizer depends on call order: header() translates the labels and remembers where
 * the issue columns stand, and row() then overwrites those cells in the data rows.
 * build_dataset_sheet drives both over a CSV held in memory, while sheet naming and splitting
 * share one rule so that names and row runs line up. An issue type that no lookup knows leaves its
 * row as it came.
 */
#include "commands/reports/appendix.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace veldcrawl::commands::reports {
namespace {

// Searched in sequence by exact, case-sensitive comparison. A label without a pair here, such as
// "Title", keeps its English form in a Russian sheet.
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

// Takes both spellings so that a column is found whether or not header() translated its label
// first. The leftmost match wins, and nullopt means that the table has no such column.
std::optional<std::size_t> find_column(const std::vector<std::string>& header, std::string_view russian,
                                       std::string_view english) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == russian || header[i] == english) return i;
  }
  return std::nullopt;
}

}  // namespace

void DatasetSheetLocalizer::header(std::vector<std::string>& cells) {
  if (russian_) {
    for (std::string& cell : cells) {
      for (const auto& [english, translated] : kRussianHeaders) {
        if (cell == english) {
          cell = std::string(translated);
          break;
        }
      }
    }
  }
  // Without a document the column positions stay unset and row() returns at once. The search comes
  // after the translation, on the labels as they will be written.
  if (document_ == nullptr) return;
  type_ = find_column(cells, "Тип проблемы", "Issue type");
  title_ = find_column(cells, "Название", "Title");
  description_ = find_column(cells, "Описание", "Description");
  recommendation_ = find_column(cells, "Рекомендация", "Recommendation");
  severity_ = find_column(cells, "Критичность", "Severity");
  priority_ = find_column(cells, "Приоритет", "Priority");
}

void DatasetSheetLocalizer::row(std::vector<std::string>& cells) const {
  if (document_ == nullptr || !type_ || cells.size() <= *type_) return;
  const ReportDocumentIssue* entry = nullptr;
  // The first group with the row's type wins. The type cell is the key and is not rewritten
  // itself; only the text, severity and priority columns change.
  for (const ReportDocumentIssue& candidate : document_->issues) {
    if (candidate.issue_type == cells[*type_]) {
      entry = &candidate;
      break;
    }
  }
  // Skips a column the table lacks or a short row does not reach, so a row never grows.
  const auto set = [&](const std::optional<std::size_t>& column, std::string_view text) {
    if (column && *column < cells.size()) cells[*column] = std::string(text);
  };
  if (entry == nullptr) {
    // A type beyond the report's issue groups reads its own title and section text in the report's
    // language all the same, with its severity and priority words translated.
    const std::optional<IssueText> text = report_issue_text(cells[*type_], russian_);
    if (!text) return;
    set(title_, text->title);
    set(description_, text->description);
    set(recommendation_, text->recommendation);
    for (const std::optional<std::size_t>& column : {severity_, priority_}) {
      if (column && *column < cells.size()) cells[*column] = severity_label_ru(cells[*column], russian_);
    }
    return;
  }
  set(title_, entry->title);
  set(description_, entry->description);
  set(recommendation_, entry->recommendation);
  set(severity_, entry->severity_label);
  set(priority_, entry->priority_label);
}

std::string build_dataset_sheet(std::string_view csv, bool russian, const ReportDocument* document) {
  formats::CsvRows rows = formats::parse_csv_text(csv);
  if (rows.empty()) return std::string(csv);
  DatasetSheetLocalizer localizer(russian, document);
  localizer.header(rows[0]);
  for (std::size_t r = 1; r < rows.size(); ++r) localizer.row(rows[r]);
  std::string out(formats::kUtf8Bom);
  for (const auto& row : rows) formats::write_csv_row(out, row);
  return out;
}

std::vector<std::string> appendix_sheet_names(std::string_view name, std::int64_t data_rows,
                                              std::uint64_t rows_per_sheet) {
  std::vector<std::string> names{std::string(name)};
  const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(data_rows, 0));
  // Sheet n is needed when the n - 1 sheets before it cannot hold all rows. With 1000 per sheet,
  // 2500 rows pass at n = 2 (1000 < 2500) and n = 3 (2000 < 2500) and stop at n = 4, giving three
  // names; exactly 2000 rows give two. The test for zero keeps the loop from running forever.
  for (std::uint64_t n = 2; rows_per_sheet > 0 && (n - 1) * rows_per_sheet < rows; ++n) {
    names.push_back(std::string(name) + " " + std::to_string(n));
  }
  return names;
}

std::vector<formats::XlsxSheet> split_appendix_sheet(std::string_view name, formats::CsvRows rows,
                                                     std::uint64_t rows_per_sheet) {
  const std::int64_t data_rows = rows.empty() ? 0 : static_cast<std::int64_t>(rows.size() - 1);
  const std::vector<std::string> names = appendix_sheet_names(name, data_rows, rows_per_sheet);
  std::vector<formats::XlsxSheet> sheets;
  for (std::size_t s = 0; s < names.size(); ++s) {
    formats::XlsxSheet sheet{names[s], {}};
    if (!rows.empty()) {
      sheet.rows.push_back(rows[0]);
      // Row 0 is the header, hence the 1. With 1000 per sheet and 2500 data rows, the third sheet
      // (s = 2) takes rows 2001 up to but excluding 2501. Data rows are moved out, whereas the
      // header is copied because the next sheet needs it too.
      const std::size_t from = 1 + s * rows_per_sheet;
      const std::size_t to = std::min(rows.size(), from + rows_per_sheet);
      for (std::size_t r = from; r < to; ++r) sheet.rows.push_back(std::move(rows[r]));
    }
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

formats::CsvRows build_summary_sheet(const ReportDocument& document) {
  const bool ru = is_russian_report(document);
  formats::CsvRows rows;
  rows.push_back({ru ? "Показатель" : "Metric", ru ? "Значение" : "Value"});
  rows.push_back({ru ? "Проект" : "Project", document.project_name});
  rows.push_back({"URL", document.start_url});
  rows.push_back({"Scan ID", document.scan_id});
  // A missing score, like a missing indicator below, is written as text and not as 0, which would
  // read as a measured result.
  rows.push_back({ru ? "Оценка" : "Health score", document.health_score
                                                      ? std::to_string(*document.health_score)
                                                      : std::string(not_analysed_score(ru))});
  for (const ReportKpi& indicator : document.kpis) {
    rows.push_back(
        {indicator.label, indicator.value ? std::to_string(*indicator.value) : std::string("\u2014")});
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
