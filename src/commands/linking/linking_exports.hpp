// The linking page table as a file: CSV (every cell quoted), an XLSX workbook of one sheet, or an
// HTML table saved as "xls", with the chosen columns and English or Russian headers, streamed into a
// new file in the exports folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codecs/linking_queries.hpp"
#include "codecs/replies.hpp"
#include "commands/linking/page_metrics.hpp"
#include "formats/sink.hpp"
#include "formats/xlsx.hpp"
#include "storage/db.hpp"

namespace veldcrawl::commands::linking {

using ExportTable = std::vector<std::vector<std::string>>;

enum class LinkingExportFormat { csv, xlsx, xls };

// The requested keys, trimmed, known and first seen, in the requested order; all sixteen in their
// canonical order when none is left.
std::vector<std::string> resolve_linking_export_columns(const std::optional<std::vector<std::string>>& requested);

// The shortest text that reads back as `value`, in positional notation: 1e-7 is "0.0000001".
std::string format_export_real(double value);

// The header row of the columns (Russian headers for "ru"), and one page's row.
std::vector<std::string> linking_export_header(const std::vector<std::string>& columns, std::string_view language);
std::vector<std::string> linking_export_row(const LinkingPageMetrics& page, const std::vector<std::string>& columns);

// The header row and one row per page.
ExportTable build_linking_export_table(const std::vector<LinkingPageMetrics>& pages,
                                       const std::vector<std::string>& columns, std::string_view language);

// Byte-order mark, every cell quoted, rows ended by LF; the url and title cells of page rows carry
// the formula guard of every CSV we write.
std::string write_linking_export_csv(const ExportTable& table, const std::vector<std::string>& columns);

// One HTML document of <td> cells with "&", "<", ">" and '"' escaped; the url and title cells of
// page rows carry the same formula guard as in the CSV.
std::string write_linking_export_html_table(const ExportTable& table, const std::vector<std::string>& columns);

// Writes the table into a sink a row at a time, the header row first: the bytes of
// write_linking_export_csv, of write_linking_export_html_table, or of the one-sheet workbook
// "Internal linking" of the cells as they stand. It holds one buffer of rows whatever their number.
class LinkingExportWriter {
 public:
  LinkingExportWriter(formats::SeekableSink& sink, LinkingExportFormat format, std::vector<std::string> columns);
  LinkingExportWriter(const LinkingExportWriter&) = delete;
  LinkingExportWriter& operator=(const LinkingExportWriter&) = delete;

  Result<void> add_row(std::span<const std::string> cells);
  // Ends the file; call once after the last row.
  Result<void> finish();

 private:
  Result<void> flush(bool force);

  formats::SeekableSink& sink_;
  LinkingExportFormat format_;
  std::vector<std::string> columns_;
  std::optional<formats::XlsxStreamWriter> xlsx_;
  std::string buffer_;
  std::uint64_t rows_ = 0;
};

// Reads the selected pages in one ordered pass and writes each as it comes into a new file
// "internal-linking-<UTC stamp>.<format>" (a taken name gets "-1", "-2" ...) below Reports/Exports,
// named only once complete.
Result<codecs::ExportFileSummary> export_internal_linking_pages(storage::DatabasePool& pool,
                                                                const codecs::LinkingPageListQuery& query,
                                                                const codecs::LinkingExportOptions& options);

}  // namespace veldcrawl::commands::linking
