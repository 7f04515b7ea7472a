#include "formats/csv.hpp"

#include <cstddef>

namespace veldcrawl::formats {
namespace {

constexpr std::size_t kFlushAt = 256 * 1024;

bool forces_quotes(char c) {
  return c == ',' || c == '"' || c == '\r' || c == '\n';
}

void append_escaped(std::string& out, std::string_view cell) {
  bool quote = false;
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

CsvRows parse_csv_text(std::string_view text, CsvGuard guard) {
  while (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  CsvRows rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  auto end_cell = [&] {
    row.push_back(guard == CsvGuard::strip ? unguard_csv_text(cell) : std::move(cell));
    cell.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        cell.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case ',':
        end_cell();
        break;
      case '\n':
        end_cell();
        rows.push_back(std::move(row));
        row.clear();
        break;
      case '\r':
        break;
      case '"':
        quoted = true;
        break;
      default:
        cell.push_back(c);
    }
  }
  if (!cell.empty() || !row.empty()) {
    end_cell();
    rows.push_back(std::move(row));
  }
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
