// XLSX workbooks (ECMA-376 SpreadsheetML, transitional namespaces) of inline-string cells with one
// style (Calibri 11), packed as stored entries with every date field 0. build_xlsx_workbook packs
// sheets held in memory; XlsxStreamWriter writes the same bytes row by row into a seekable sink,
// for tables too large to hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/sink.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::formats {

// One sheet: its tab name before sanitising, and rows of text cells (first cell in column A).
struct XlsxSheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};

// One part of a package: its name (no leading "/") and bytes.
struct PackagePart {
  std::string name;
  std::string bytes;
};

inline constexpr std::string_view kSpreadsheetNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Cell and name text for XML 1.0: characters below U+0020 other than TAB, LF and CR dropped, as
// are U+FFFE and U+FFFF; ill-formed UTF-8 read as U+FFFD; the text cut before the character that
// would pass 32,767 UTF-16 units; then "&", "<", ">", '"' and "'" written as entities.
[[nodiscard]] std::string escape_xml(std::string_view text);

// Bijective base 26: 0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
[[nodiscard]] std::string column_letters(std::uint64_t index);

// A tab name: "*/:?[\]" removed, White_Space trimmed, "Sheet" when empty, at most 31 characters.
[[nodiscard]] std::string sanitize_sheet_name(std::string_view name);

// The parts as stored entries in a ZIP, in order. Fails only past the ZIP format's 32-bit sizes
// or 65,535 entries.
[[nodiscard]] Result<std::string> write_stored_zip(std::span<const PackagePart> parts);

// The whole package: "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
// "xl/_rels/workbook.xml.rels", "xl/styles.xml", then one worksheet per sheet.
[[nodiscard]] Result<std::string> build_xlsx_workbook(std::span<const XlsxSheet> sheets);

// The package parts other than the worksheets, for sheets of these names in this order.
[[nodiscard]] std::vector<PackagePart> xlsx_package_parts(std::span<const std::string> sheet_names);

// Appends one worksheet row element (row number `row`, cells from column A); with `preserve` the
// texts carry xml:space="preserve".
void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string> cells,
                     bool preserve = false);
void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string_view> cells,
                     bool preserve = false);

// The most rows one worksheet may hold; spreadsheet programs refuse longer sheets.
inline constexpr std::uint64_t kXlsxMaxRows = 1048576;

// Writes a workbook sheet by sheet into `sink`, the same bytes build_xlsx_workbook gives for the
// same sheets. The sheet names are fixed up front because the package parts come first. Built
// without names, the writer takes each sheet's name as it begins and puts the package parts
// after the last sheet, for tables whose number of sheets is known only at the end.
class XlsxStreamWriter {
 public:
  XlsxStreamWriter(SeekableSink& sink, std::vector<std::string> sheet_names);
  explicit XlsxStreamWriter(SeekableSink& sink);
  XlsxStreamWriter(const XlsxStreamWriter&) = delete;
  XlsxStreamWriter& operator=(const XlsxStreamWriter&) = delete;

  // Starts the next sheet (the first call writes the package parts first).
  Result<void> begin_sheet();
  // Starts the next sheet, named `name`; only for a writer built without names.
  Result<void> begin_sheet(std::string name);
  // The rows written into the current sheet.
  [[nodiscard]] std::uint64_t sheet_rows() const { return row_; }
  // Appends a row to the current sheet.
  Result<void> add_row(std::span<const std::string> cells);
  Result<void> add_row(std::span<const std::string_view> cells);
  // Ends the current sheet, writes any sheet not begun as an empty one, and ends the archive.
  Result<void> finish();

 private:
  Result<void> write_parts();
  Result<void> end_sheet();
  Result<void> flush_rows(bool force);

  ZipWriter zip_;
  std::vector<std::string> names_;
  bool parts_last_ = false;
  std::size_t sheets_begun_ = 0;
  bool sheet_open_ = false;
  std::uint64_t row_ = 0;
  std::string buffer_;
};

}  // namespace veldcrawl::formats
