// The CSV dialect of every data export: a UTF-8 byte-order mark, cells joined by ",", every row
// ended by one LF, a cell quoted only when it holds a comma, double quote, CR or LF or begins with
// U+FEFF (inner quotes doubled). The formula guard keeps stored texts from turning into live formulas when
// the file is opened in a spreadsheet; the reader reads the dialect (and anything near it) back into cells.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/sink.hpp"

namespace veldcrawl::formats {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using CsvRows = std::vector<std::vector<std::string>>;

// The written form of one cell: unchanged unless it holds ",", '"', CR or LF or begins with U+FEFF
// (as the file's first cell it would read as a byte-order mark); then in double quotes with every
// inner double quote doubled.
[[nodiscard]] std::string escape_csv_cell(std::string_view cell);

// Appends the escaped cells joined by "," and one LF. Never writes the byte-order mark.
void write_csv_row(std::string& out, std::span<const std::string> cells);
void write_csv_row(std::string& out, std::span<const std::string_view> cells);
void write_csv_row(std::string& out, std::initializer_list<std::string_view> cells);

// The formula guard for a stored text: one apostrophe in front when the first character after
// any leading apostrophes is "=", "+", "-", "@", TAB or CR, unless the text is a plain number
// ("-5", "+1.5", "2e10"). Other texts come back unchanged. unguard_csv_text(guard_csv_text(t)) == t.
[[nodiscard]] std::string guard_csv_text(std::string_view text);
// Removes exactly the apostrophe guard_csv_text adds; a text it would not have written stays.
[[nodiscard]] std::string unguard_csv_text(std::string_view text);

// Whether the reader removes the formula guard from each cell.
enum class CsvGuard { keep, strip };

// Reads CSV text into rows: byte-order marks at the start skipped, CR dropped outside quotes, a
// doubled quote inside quotes read as one, a final LF adding no empty row (a last line that holds
// only a quoted empty cell is a row of that cell). Never fails.
[[nodiscard]] CsvRows parse_csv_text(std::string_view text, CsvGuard guard = CsvGuard::keep);

// The same reading, a piece at a time, for files too large to hold: each row is handed to the
// callback as soon as its line feed is read; finish() hands over a last row without one.
class CsvRowReader {
 public:
  using RowCallback = std::function<Result<void>(std::vector<std::string>& row)>;
  explicit CsvRowReader(CsvGuard guard = CsvGuard::keep) : guard_(guard) {}
  // The callback's first failure stops the reading and is returned.
  Result<void> feed(std::string_view bytes, const RowCallback& each);
  Result<void> finish(const RowCallback& each);

 private:
  Result<void> step(char c, const RowCallback& each);
  void end_cell();
  CsvGuard guard_;
  std::string head_;  // the first bytes, until the byte-order marks are known
  bool started_ = false;
  bool quoted_ = false;
  bool quote_seen_ = false;  // a quote inside quotes: closing, or the first of a doubled one
  bool cell_quoted_ = false;  // the cell being read opened a quote, so it is a cell even if empty
  std::vector<std::string> row_;
  std::string cell_;
};

// One character's form inside a PDF literal string: "(", ")" and "\" escaped with a backslash,
// other printable ASCII as itself, everything else "?".
[[nodiscard]] std::string escape_pdf_text(char32_t character);

// Writes rows of the dialect into a sink through a buffer, so a large file never sits in memory.
class CsvWriter {
 public:
  // Writes the byte-order mark first.
  explicit CsvWriter(ByteSink& sink);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  Result<void> row(std::span<const std::string> cells);
  Result<void> row(std::span<const std::string_view> cells);
  // Hands what is buffered to the sink; call once after the last row.
  Result<void> flush();

 private:
  Result<void> after_row();
  ByteSink& sink_;
  std::string buffer_;
};

}  // namespace veldcrawl::formats
