/*
 * Turns cells into CSV text and CSV text back into cells. Writing goes through one row template
 * that escapes each cell onto the end of a string; CsvWriter aims it at its own buffer and passes
 * that to the sink once it is full enough, so the last rows reach the sink only through a closing
 * flush. Reading is a state machine that takes one byte at a time and keeps its state in the
 * reader, so a piece may end anywhere, even inside quotes or a byte-order mark, and finish must
 * follow the last piece.
 */
#include "formats/csv.hpp"

#include <cstddef>

namespace veldcrawl::formats {
namespace {

constexpr std::size_t kFlushAt = 256 * 1024;

bool forces_quotes(char c) {
  return c == ',' || c == '"' || c == '\r' || c == '\n';
}

void append_escaped(std::string& out, std::string_view cell) {
  // Readers skip byte-order marks at the start of a file, a cell's own among them unless quoted.
  bool quote = cell.starts_with(kUtf8Bom);
  for (const char c : cell) {
    if (forces_quotes(c)) {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(cell);
    return;
  }
  out.push_back('"');
  for (const char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// A row of no cells comes out as a bare LF, which the reader takes for a row of one empty cell.
template <typename Cells>
void append_row(std::string& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    append_escaped(out, cell);
  }
  out.push_back('\n');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An optional sign, digits with an optional fraction (or a fraction alone), an optional exponent.
bool is_plain_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// Looks past leading apostrophes, so a text that already resembles a guarded one is guarded again
// and unguarding stays exact: '=1 becomes ''=1 and loses just one on the way back. The number test
// takes the whole text, so -5 passes while '-5 is guarded.
bool needs_guard(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == '\'') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  if (c != '=' && c != '+' && c != '-' && c != '@' && c != '\t' && c != '\r') return false;
  return !is_plain_number(text);
}

}  // namespace

std::string escape_csv_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size() + 2);
  append_escaped(out, cell);
  return out;
}

void write_csv_row(std::string& out, std::span<const std::string> cells) {
  append_row(out, cells);
}

void write_csv_row(std::string& out, std::span<const std::string_view> cells) {
  append_row(out, cells);
}

void write_csv_row(std::string& out, std::initializer_list<std::string_view> cells) {
  append_row(out, cells);
}

std::string guard_csv_text(std::string_view text) {
  if (!needs_guard(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out.push_back('\'');
  out.append(text);
  return out;
}

std::string unguard_csv_text(std::string_view text) {
  // Guarded texts are exactly those that begin with an apostrophe and whose rest would be guarded.
  if (!text.empty() && text.front() == '\'' && needs_guard(text.substr(1)))
    return std::string(text.substr(1));
  return std::string(text);
}

void CsvRowReader::end_cell() {
  row_.push_back(guard_ == CsvGuard::strip ? unguard_csv_text(cell_) : std::move(cell_));
  cell_.clear();
  cell_quoted_ = false;
}

// A quote inside quotes is settled one byte late, because only the next byte tells a doubled quote
// from a closing one. In "a""b" the second quote sets quote_seen_, the third adds a quote to the
// cell, and the last stays pending until the next byte or finish.
Result<void> CsvRowReader::step(char c, const RowCallback& each) {
  if (quote_seen_) {
    quote_seen_ = false;
    if (c == '"') {
      cell_.push_back('"');
      return base::ok();
    }
    quoted_ = false;
  }
  if (quoted_) {
    if (c == '"') {
      quote_seen_ = true;
    } else {
      cell_.push_back(c);
    }
    return base::ok();
  }
  switch (c) {
    case ',':
      end_cell();
      break;
    case '\n': {
      end_cell();
      auto handed = each(row_);
      row_.clear();
      return handed;
    }
    case '\r':
      break;
    case '"':
      // Quotes may open in mid-cell: ab"c,d" reads as the one cell abc,d.
      quoted_ = true;
      cell_quoted_ = true;
      break;
    default:
      cell_.push_back(c);
  }
  return base::ok();
}

Result<void> CsvRowReader::feed(std::string_view bytes, const RowCallback& each) {
  if (!started_) {
    head_.append(bytes);
    std::string_view head = head_;
    while (head.starts_with(kUtf8Bom)) head.remove_prefix(kUtf8Bom.size());
    // A part of a byte-order mark may still be completed by the next bytes.
    if (head.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(head)) {
      head_ = std::string(head);
      return base::ok();
    }
    started_ = true;
    // The copy outlives head_, which the view points into; with started_ set, the call below goes
    // straight to the bytes.
    const std::string rest(head);
    head_.clear();
    return feed(rest, each);
  }
  for (const char c : bytes) {
    auto stepped = step(c, each);
    if (!stepped) return stepped;
  }
  return base::ok();
}

Result<void> CsvRowReader::finish(const RowCallback& each) {
  if (!started_) {
    started_ = true;
    // Input that ended inside a possible mark has those bytes read as plain text.
    const std::string rest = std::move(head_);
    auto fed = feed(rest, each);
    if (!fed) return fed;
  }
  quote_seen_ = false;
  quoted_ = false;
  // Each test catches a last row of its own: "a" has cell text, "a," has a row with an empty
  // second cell, and a lone pair of quotes has only cell_quoted_. After a final line feed none of
  // them holds.
  if (!cell_.empty() || !row_.empty() || cell_quoted_) {
    end_cell();
    auto handed = each(row_);
    row_.clear();
    return handed;
  }
  return base::ok();
}

CsvRows parse_csv_text(std::string_view text, CsvGuard guard) {
  CsvRows rows;
  CsvRowReader reader(guard);
  const CsvRowReader::RowCallback keep = [&rows](std::vector<std::string>& row) -> Result<void> {
    rows.push_back(std::move(row));
    return base::ok();
  };
  (void)reader.feed(text, keep);
  (void)reader.finish(keep);
  return rows;
}

std::string escape_pdf_text(char32_t character) {
  switch (character) {
    case U'(':
      return "\\(";
    case U')':
      return "\\)";
    case U'\\':
      return "\\\\";
    default:
      break;
  }
  if (character >= 0x20 && character <= 0x7E) return std::string(1, static_cast<char>(character));
  return "?";
}

CsvWriter::CsvWriter(ByteSink& sink) : sink_(sink) {
  buffer_.reserve(kFlushAt + 4096);
  // The mark waits in the buffer like any row, so a flush writes it even when no row was added.
  buffer_.append(kUtf8Bom);
}

Result<void> CsvWriter::row(std::span<const std::string> cells) {
  append_row(buffer_, cells);
  return after_row();
}

Result<void> CsvWriter::row(std::span<const std::string_view> cells) {
  append_row(buffer_, cells);
  return after_row();
}

// Tested after whole rows only, so a row is never split between two writes, and one longer than
// the limit goes out in one piece.
Result<void> CsvWriter::after_row() {
  if (buffer_.size() < kFlushAt) return base::ok();
  return flush();
}

Result<void> CsvWriter::flush() {
  if (buffer_.empty()) return base::ok();
  auto written = sink_.write(buffer_);
  buffer_.clear();
  return written;
}

}  // namespace veldcrawl::formats
