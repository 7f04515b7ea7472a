#include "commands/results/url_export.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "commands/results/url_export_columns.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_row.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::results {

Result<UrlExportFormat> parse_url_export_format(const std::optional<std::string>& format) {
  if (!format) return UrlExportFormat::csv;
  const std::string text = base::ascii_lower(base::trim_white_space(*format));
  if (text == "csv") return UrlExportFormat::csv;
  if (text == "xlsx") return UrlExportFormat::xlsx;
  if (text == "xls") return UrlExportFormat::xls;
  return base::fail("Unsupported URL overview export format: " + text);
}

std::string_view url_export_extension(UrlExportFormat format) {
  switch (format) {
    case UrlExportFormat::xlsx:
      return "xlsx";
    case UrlExportFormat::xls:
      return "xls";
    case UrlExportFormat::csv:
      break;
  }
  return "csv";
}

Result<std::int64_t> for_each_url_export_row(storage::DatabasePool& pool, const codecs::UrlListQuery& query,
                                             const std::optional<std::vector<std::string>>& requested,
                                             UrlExportRowVisitor visit) {
  std::vector<const UrlExportColumn*> columns;
  std::vector<std::string> cells;
  for (const std::string_view key : resolve_url_export_columns(requested)) {
    for (const UrlExportColumn& column : url_export_columns()) {
      if (column.key == key) columns.push_back(&column);
    }
    cells.push_back(url_export_column_header(key));
  }
  if (normalize_structure_node_key(query.structure_node_key)) {
    auto built = storage::ensure_site_structure(pool, query.scan_id);
    if (!built) return built.take_error();
  }
  const UrlListFilter filter = build_url_list_filter(query);
  const std::string sql = "SELECT " + url_row_column_list() + " FROM urls" + filter.where + " ORDER BY " +
                          std::string(filter.sort_column) + " " + std::string(filter.sort_direction) + ", id ASC";
  if (auto header = visit(cells); !header) return header.take_error();
  std::int64_t count = 0;
  auto read = pool.for_each_row(sql, filter.values, [&](const storage::Row& row) -> Result<void> {
    const UrlTableRow record = read_url_row(row);
    for (std::size_t k = 0; k < columns.size(); ++k) cells[k] = url_export_cell(record, *columns[k]);
    ++count;
    return visit(cells);
  });
  if (!read) return read.take_error();
  return count;
}

Result<UrlExportTable> url_export_rows(storage::DatabasePool& pool, const codecs::UrlListQuery& query,
                                       const std::optional<std::vector<std::string>>& columns) {
  UrlExportTable table;
  auto count = for_each_url_export_row(pool, query, columns, [&](std::span<const std::string> cells) -> Result<void> {
    table.rows.emplace_back(cells.begin(), cells.end());
    return base::ok();
  });
  if (!count) return count.take_error();
  table.row_count = *count;
  return table;
}

std::string_view url_export_html_head() {
  return "<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\">";
}

std::string_view url_export_html_tail() { return "</table></body></html>"; }

void append_url_export_html_row(std::string& out, std::span<const std::string> cells) {
  out += "<tr>";
  for (const std::string& cell : cells) {
    out += "<td>";
    for (const char c : cell) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out.push_back(c);
      }
    }
    out += "</td>";
  }
  out += "</tr>";
}

std::string write_url_export_html_table(std::span<const std::vector<std::string>> rows) {
  std::string out(url_export_html_head());
  for (const std::vector<std::string>& row : rows) append_url_export_html_row(out, row);
  out += url_export_html_tail();
  return out;
}

}  // namespace veldcrawl::commands::results
