/*
 * Streams the pages matching a URL query out of the database and encodes them row by row.
 * for_each_url_export_row is the one source of rows: it resolves the columns, sends a header row,
 * then sends one row of cells per page to a visitor. write_url_export puts a RowEncoder behind
 * that visitor, url_export_rows collects the rows in memory, and export_url_overview wraps the
 * streaming path in an export file. An encoder takes its rows in order, and then finish must run,
 * because each encoder still has output to complete at that point.
 */
#include "commands/results/url_export.hpp"

#include <chrono>
#include <memory>

#include "base/ascii.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "commands/export_files/export_files.hpp"
#include "commands/results/url_export_columns.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_row.hpp"
#include "formats/csv.hpp"
#include "formats/xlsx.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::commands::results {
namespace {

// Rows of one format into a sink.
class RowEncoder {
 public:
  virtual ~RowEncoder() = default;
  virtual Result<void> row(std::span<const std::string> cells) = 0;
  virtual Result<void> finish() = 0;
};

// Every cell guarded, then the dialect's writer escapes it.
class CsvEncoder final : public RowEncoder {
 public:
  explicit CsvEncoder(formats::ByteSink& sink) : writer_(sink) {}
  Result<void> row(std::span<const std::string> cells) override {
    // The guarded copies live in a member so that their storage is reused from row to row.
    guarded_.resize(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) guarded_[k] = formats::guard_csv_text(cells[k]);
    return writer_.row(guarded_);
  }
  Result<void> finish() override { return writer_.flush(); }

 private:
  formats::CsvWriter writer_;
  std::vector<std::string> guarded_;
};

// Opening the sheet can fail, which a constructor could not return as a Result, so the first row
// does it; that is the header row.
class XlsxEncoder final : public RowEncoder {
 public:
  explicit XlsxEncoder(formats::SeekableSink& sink) : writer_(sink, {"URLs"}) {}
  Result<void> row(std::span<const std::string> cells) override {
    if (!begun_) {
      // Set before the attempt, so begin_sheet is called at most once even if it fails.
      begun_ = true;
      if (auto begun = writer_.begin_sheet(); !begun) return begun;
    }
    return writer_.add_row(cells);
  }
  Result<void> finish() override { return writer_.finish(); }

 private:
  formats::XlsxStreamWriter writer_;
  bool begun_ = false;
};

// The HTML table, handed to the sink in pieces of about 64 KiB.
class HtmlTableEncoder final : public RowEncoder {
 public:
  // The buffer starts with the document head, so the head leaves together with the first piece of
  // rows.
  explicit HtmlTableEncoder(formats::ByteSink& sink) : sink_(sink), buffer_(url_export_html_head()) {}
  Result<void> row(std::span<const std::string> cells) override {
    append_url_export_html_row(buffer_, cells);
    // Checked after a whole row is appended, so no row is split between writes and a piece may
    // exceed kChunk: 65,000 bytes plus a row of 900 gives 65,900, past 65,536, and all of it is
    // written.
    if (buffer_.size() < kChunk) return base::ok();
    auto written = sink_.write(buffer_);
    buffer_.clear();
    return written;
  }
  Result<void> finish() override {
    buffer_ += url_export_html_tail();
    auto written = sink_.write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  formats::ByteSink& sink_;
  std::string buffer_;
};

// The encoder keeps a reference to the sink, so the sink must outlive it.
std::unique_ptr<RowEncoder> encoder_for(UrlExportFormat format, formats::SeekableSink& sink) {
  switch (format) {
    case UrlExportFormat::xlsx:
      return std::make_unique<XlsxEncoder>(sink);
    case UrlExportFormat::xls:
      return std::make_unique<HtmlTableEncoder>(sink);
    case UrlExportFormat::csv:
      break;
  }
  return std::make_unique<CsvEncoder>(sink);
}

}  // namespace

Result<UrlExportFormat> parse_url_export_format(const std::optional<std::string>& format) {
  if (!format) return UrlExportFormat::csv;
  const std::string text = base::ascii_lower(base::trim_white_space(*format));
  if (text == "csv") return UrlExportFormat::csv;
  if (text == "xlsx") return UrlExportFormat::xlsx;
  if (text == "xls") return UrlExportFormat::xls;
  return base::fail("Unsupported URL overview export format: " + text);
}

std::string_view url_export_extension(UrlExportFormat format) {
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a format is added.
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
  // A query that names a structure node has the scan's site structure ensured before its filter is
  // built and run; other queries skip that work.
  if (normalize_structure_node_key(query.structure_node_key)) {
    auto built = storage::ensure_site_structure(pool, query.scan_id);
    if (!built) return built.take_error();
  }
  return for_each_url_export_row(pool, build_url_list_filter(query), requested, visit);
}

Result<std::int64_t> for_each_url_export_row(storage::DatabasePool& pool, const UrlListFilter& filter,
                                             const std::optional<std::vector<std::string>>& requested,
                                             UrlExportRowVisitor visit) {
  std::vector<const UrlExportColumn*> columns;
  std::vector<std::string> cells;
  for (const std::string_view key : resolve_url_export_columns(requested)) {
    for (const UrlExportColumn& column : url_export_columns()) {
      // Keys in the column table must be unique and cover every resolved key. Otherwise columns
      // and cells differ in length, and the per-row loop below would misplace values or write past
      // the end of cells.
      if (column.key == key) columns.push_back(&column);
    }
    cells.push_back(url_export_column_header(key));
  }
  // The sort column and direction are spliced in as text because a placeholder can bind only
  // values. The where text follows "urls" directly, so it must bring its own leading space. The
  // final id keeps pages with equal sort values in a repeatable order.
  const std::string sql = "SELECT " + url_row_column_list() + " FROM urls" + filter.where + " ORDER BY " +
                          std::string(filter.sort_column) + " " + std::string(filter.sort_direction) +
                          ", id ASC";
  // Sent before the statement runs, so an export without matching pages still has its header, and
  // a visitor that fails here spares the query.
  if (auto header = visit(cells); !header) return header.take_error();
  std::int64_t count = 0;
  auto read = pool.for_each_row(sql, filter.values, [&](const storage::Row& row) -> Result<void> {
    const UrlTableRow record = read_url_row(row);
    // Overwrites the header texts and then the previous page's, so a visitor that keeps cells must
    // copy them.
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
  auto count =
      for_each_url_export_row(pool, query, columns, [&](std::span<const std::string> cells) -> Result<void> {
        // The span views a buffer that the next row overwrites, hence the copy. The header is
        // stored too, so rows holds one entry more than row_count.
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

std::string_view url_export_html_tail() {
  return "</table></body></html>";
}

void append_url_export_html_row(std::string& out, std::span<const std::string> cells) {
  out += "<tr>";
  for (const std::string& cell : cells) {
    out += "<td>";
    // A spreadsheet reads the table's cells as it reads a CSV's, formulas included.
    for (const char c : formats::guard_csv_text(cell)) {
      // Each source character is examined once, so an ampersand written by an escape is not
      // escaped again: a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no
      // case and pass through unchanged.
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

std::string write_url_export_csv(std::span<const std::vector<std::string>> rows) {
  formats::StringSink sink;
  {
    // The inner block ends the encoder, after its flush, before the text is taken out of the sink.
    CsvEncoder encoder(sink);
    for (const std::vector<std::string>& row : rows) (void)encoder.row(row);  // a string sink never fails
    (void)encoder.finish();
  }
  return sink.take();
}

Result<std::int64_t> write_url_export(storage::DatabasePool& pool, const codecs::UrlListQuery& query,
                                      const std::optional<std::vector<std::string>>& columns,
                                      UrlExportFormat format, formats::SeekableSink& sink) {
  const std::unique_ptr<RowEncoder> encoder = encoder_for(format, sink);
  auto count = for_each_url_export_row(
      pool, query, columns, [&](std::span<const std::string> cells) { return encoder->row(cells); });
  if (!count) return count.take_error();
  // Reached only when every row was accepted; this writes the HTML tail, flushes the CSV writer or
  // completes the workbook.
  if (auto finished = encoder->finish(); !finished) return finished.take_error();
  return count;
}

Result<codecs::ExportResult> export_url_overview(storage::DatabasePool& pool,
                                                 const codecs::UrlListQuery& query,
                                                 const codecs::UrlOverviewExportOptions& options) {
  auto format = parse_url_export_format(options.format);
  if (!format) return format.take_error();
  const std::string_view extension = url_export_extension(*format);
  // Begun only after the format has parsed, so an unsupported format creates no pending file.
  auto file = export_files::begin_export_file(extension);
  if (!file) return file.take_error();
  auto count = write_url_export(pool, query, options.columns, *format, *file);
  if (!count) return count.take_error();
  auto path =
      file->publish("url-overview-" + base::format_file_stamp(std::chrono::system_clock::now()), extension);
  if (!path) return path.take_error();
  auto result = export_files::build_export_result(*path, *count);
  if (!result) return result.take_error();
  result->resources = {"urls"};
  return result;
}

}  // namespace veldcrawl::commands::results
