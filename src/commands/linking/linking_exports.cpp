#include "commands/linking/linking_exports.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/app_root.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "commands/export_files/export_files.hpp"
#include "formats/csv.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::linking {

namespace {

struct ExportColumn {
  std::string_view key;
  std::string_view english;
  std::string_view russian;
};

constexpr std::array<ExportColumn, 16> kColumns = {{
    {"url", "URL", "URL"},
    {"title", "Title", "Title"},
    {"http", "HTTP", "HTTP"},
    {"indexable", "Indexable", "Индексируется"},
    {"priority", "Priority", "Приоритет"},
    {"crawl_depth", "Crawl depth", "Глубина обхода"},
    {"url_depth", "URL depth", "Глубина URL"},
    {"contextual_donors", "Contextual donors", "Контекстные доноры"},
    {"sitewide_donors", "Sitewide donors", "Сквозные доноры"},
    {"unknown_donors", "Unknown donors", "Доноры без типа"},
    {"total_inlinks", "Total inlinks", "Всего входящих"},
    {"outgoing_urls", "Outgoing URLs", "Исходящие URL"},
    {"pagerank", "PageRank", "PageRank"},
    {"diagnostic", "Diagnostic", "Диагноз"},
    {"contextual_delta", "Contextual delta", "Дельта контекстных"},
    {"sitewide_delta", "Sitewide delta", "Дельта сквозных"},
}};

constexpr std::string_view kSheetName = "Internal linking";

const ExportColumn* find_column(std::string_view key) {
  const auto it = std::find_if(kColumns.begin(), kColumns.end(), [&](const ExportColumn& c) { return c.key == key; });
  return it == kColumns.end() ? nullptr : &*it;
}

std::string cell(const LinkingPageMetrics& page, std::string_view key) {
  if (key == "url") return page.url;
  if (key == "title") return page.title.value_or("");
  if (key == "http") return page.status_code ? std::to_string(*page.status_code) : std::string();
  if (key == "indexable") return page.indexable ? "true" : "false";
  if (key == "priority") return page.priority;
  if (key == "crawl_depth") return std::to_string(page.crawl_depth);
  if (key == "url_depth") return std::to_string(page.url_depth);
  if (key == "contextual_donors") return std::to_string(page.contextual_inlinks);
  if (key == "sitewide_donors") return std::to_string(page.sitewide_inlinks);
  if (key == "unknown_donors") return std::to_string(page.unknown_inlinks);
  if (key == "total_inlinks") return std::to_string(page.total_inlinks);
  if (key == "outgoing_urls") return std::to_string(page.outgoing_urls);
  if (key == "pagerank") return format_export_real(page.pagerank);
  if (key == "diagnostic") return page.diagnostic;
  if (key == "contextual_delta") return std::to_string(page.contextual_delta);
  return std::to_string(page.sitewide_delta);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
}

// The cell as a spreadsheet may read it: the url and title cells of page rows (the stored texts)
// behind the formula guard.
std::string guarded_cell(const ExportTable& table, const std::vector<std::string>& columns, std::size_t r,
                         std::size_t c) {
  const bool stored = r > 0 && c < columns.size() && (columns[c] == "url" || columns[c] == "title");
  return stored ? formats::guard_csv_text(table[r][c]) : table[r][c];
}

}  // namespace

std::vector<std::string> resolve_linking_export_columns(const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::string> taken;
  if (requested) {
    for (const std::string& text : *requested) {
      const std::string_view key = base::trim_white_space(text);
      if (find_column(key) && std::find(taken.begin(), taken.end(), key) == taken.end()) taken.emplace_back(key);
    }
  }
  if (taken.empty()) {
    for (const ExportColumn& column : kColumns) taken.emplace_back(column.key);
  }
  return taken;
}

std::string format_export_real(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return {};
  return std::string(buffer, result.ptr);
}

ExportTable build_linking_export_table(const std::vector<LinkingPageMetrics>& pages,
                                       const std::vector<std::string>& columns, std::string_view language) {
  ExportTable table;
  table.reserve(pages.size() + 1);
  std::vector<std::string>& header = table.emplace_back();
  for (const std::string& key : columns) {
    const ExportColumn* column = find_column(key);
    header.emplace_back(column ? (language == "ru" ? column->russian : column->english) : std::string_view(key));
  }
  for (const LinkingPageMetrics& page : pages) {
    std::vector<std::string>& row = table.emplace_back();
    row.reserve(columns.size());
    for (const std::string& key : columns) row.push_back(cell(page, key));
  }
  return table;
}

std::string write_linking_export_csv(const ExportTable& table, const std::vector<std::string>& columns) {
  std::string out(formats::kUtf8Bom);
  for (std::size_t r = 0; r < table.size(); ++r) {
    for (std::size_t c = 0; c < table[r].size(); ++c) {
      if (c > 0) out.push_back(',');
      const std::string text = guarded_cell(table, columns, r, c);
      out.push_back('"');
      for (const char ch : text) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
      }
      out.push_back('"');
    }
    out.push_back('\n');
  }
  return out;
}

std::string write_linking_export_html_table(const ExportTable& table, const std::vector<std::string>& columns) {
  std::string out = R"(<html><head><meta charset="utf-8"></head><body><table border="1">)";
  for (std::size_t r = 0; r < table.size(); ++r) {
    out += "<tr>";
    for (std::size_t c = 0; c < table[r].size(); ++c) {
      out += "<td>";
      append_html_escaped(out, guarded_cell(table, columns, r, c));
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table></body></html>";
  return out;
}

Result<codecs::ExportFileSummary> export_internal_linking_pages(storage::DatabasePool& pool,
                                                                const codecs::LinkingPageListQuery& query,
                                                                const codecs::LinkingExportOptions& options) {
  const std::string format = ascii_lower(base::trim_white_space(options.format.value_or("csv")));
  if (format != "csv" && format != "xlsx" && format != "xls") {
    return fail("Unsupported internal linking export format: " + format);
  }
  const std::vector<std::string> columns = resolve_linking_export_columns(options.columns);
  const std::string_view language = options.language && *options.language == "ru" ? "ru" : "en";

  // One ordered pass over the selected pages (the list's filters, scans and sort, no paging).
  std::vector<LinkingPageMetrics> pages;
  auto read = for_each_linking_page(pool, query, [&](LinkingPageMetrics&& page) -> Result<void> {
    pages.push_back(std::move(page));
    return base::ok();
  });
  if (!read) return read.take_error();
  const ExportTable table = build_linking_export_table(pages, columns, language);

  std::string bytes;
  if (format == "csv") {
    bytes = write_linking_export_csv(table, columns);
  } else if (format == "xls") {
    bytes = write_linking_export_html_table(table, columns);
  } else {
    const formats::XlsxSheet sheet{std::string(kSheetName), table};
    auto workbook = formats::build_xlsx_workbook(std::span(&sheet, 1));
    if (!workbook) return workbook.take_error();
    bytes = std::move(*workbook);
  }

  auto root = base::app_root_dir();
  if (!root) return root.take_error();
  const std::filesystem::path folder = *root / "Reports" / "Exports";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  const std::string stem = "internal-linking-" + base::format_file_stamp(std::chrono::system_clock::now());
  auto written = export_files::create_unique_export_file(folder, stem, format, bytes);
  if (!written) return written.take_error();
  const std::filesystem::path absolute = std::filesystem::absolute(*written, error);
  if (error) return fail(error.message());
  auto url = export_files::export_file_url(absolute);
  if (!url) return fail(export_files::export_url_error());

  codecs::ExportFileSummary summary;
  summary.file_name = absolute.filename().string();
  summary.file_path = base::to_valid_utf8(absolute.string());
  summary.file_url = std::move(*url);
  summary.row_count = static_cast<std::int64_t>(pages.size());
  return summary;
}

}  // namespace veldcrawl::commands::linking
