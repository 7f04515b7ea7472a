// Fuzz target for the two readers of CSV text: the reader of the export dialect (whole, and a
// piece at a time) and the crawl's URL list typed as CSV.
//
// The input is the text; its first byte also sets the sizes of the pieces the streaming reader is
// fed and how many URLs go on a line when the list is written back. Whatever the text, neither
// reader crashes or overflows, and:
// - every row has a cell, the streaming reader gives the rows of the whole reading, and rows
//   written with the dialect's writer (byte-order mark included) read back the same, as do rows
//   written under the formula guard and read with the guard stripped;
// - a line's fields split by the URL list's splitter are the dialect reader's cells, trimmed;
// - the URL list holds distinct http and https URLs, each its own href, none with credentials,
//   and fails only with its own messages; written back as CSV lines, it reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "base/url.hpp"
#include "commands/projects/validation.hpp"
#include "formats/csv.hpp"
#include "formats/sink.hpp"

namespace formats = veldcrawl::formats;
namespace projects = veldcrawl::commands::projects;
using formats::CsvGuard;
using formats::CsvRows;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

CsvRows read_in_pieces(std::string_view text, CsvGuard guard, unsigned seed) {
  CsvRows rows;
  formats::CsvRowReader reader(guard);
  const formats::CsvRowReader::RowCallback keep =
      [&rows](std::vector<std::string>& row) -> veldcrawl::Result<void> {
    rows.push_back(row);
    return veldcrawl::base::ok();
  };
  std::size_t piece = 0;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    piece = 1 + (seed + at) % 7;
    check(reader.feed(text.substr(at, piece), keep).ok());
  }
  check(reader.finish(keep).ok());
  return rows;
}

std::string written(const CsvRows& rows) {
  formats::StringSink sink;
  formats::CsvWriter writer(sink);
  for (const auto& row : rows) check(writer.row(std::span<const std::string>(row)).ok());
  check(writer.flush().ok());
  return sink.take();
}

void check_dialect(std::string_view text, unsigned seed) {
  const CsvRows rows = formats::parse_csv_text(text);
  for (const auto& row : rows) check(!row.empty());
  check(read_in_pieces(text, CsvGuard::keep, seed) == rows);
  check(formats::parse_csv_text(written(rows)) == rows);

  CsvRows unguarded = rows;
  CsvRows guarded = rows;
  for (auto& row : unguarded) {
    for (auto& cell : row) cell = formats::unguard_csv_text(cell);
  }
  for (auto& row : guarded) {
    for (auto& cell : row) cell = formats::guard_csv_text(cell);
  }
  check(formats::parse_csv_text(text, CsvGuard::strip) == unguarded);
  check(read_in_pieces(text, CsvGuard::strip, seed) == unguarded);
  check(formats::parse_csv_text(written(guarded), CsvGuard::strip) == rows);
}

// A line without line breaks or a byte-order mark: the URL list's splitter and the dialect reader
// find the same fields.
void check_splitter(std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.find('\r') != std::string_view::npos || line.starts_with(formats::kUtf8Bom))
      continue;
    const std::vector<std::string> fields = projects::split_csv_line(line, ',');
    const CsvRows rows = formats::parse_csv_text(line);
    check(rows.size() == 1);
    std::vector<std::string> cells;
    for (const auto& cell : rows.front()) cells.emplace_back(veldcrawl::base::trim_white_space(cell));
    check(fields == cells);
  }
}

void check_url_list(std::string_view text, unsigned per_line) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    entries.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  const auto urls = projects::parse_crawl_url_list(entries);
  if (!urls) {
    check(urls.error() == projects::kUrlListCredentialsMessage ||
          urls.error() == "CSV URL list can contain up to 10000 URLs." ||
          urls.error() == "CSV URL list must contain at least one absolute http or https URL.");
    return;
  }
  check(urls->size() <= 10000);
  std::set<std::string> distinct;
  for (const std::string& url : *urls) {
    check(distinct.insert(url).second);
    const auto parsed = veldcrawl::base::Url::parse(url);
    check(parsed.ok() && parsed->href() == url);
    check(parsed->scheme() == "http" || parsed->scheme() == "https");
    check(!parsed->has_credentials());
  }

  // Written back with the dialect's writer, a few to a line; a lone URL with a ";" gets an empty
  // second field, so that its line is not read as ";"-separated.
  std::string csv;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < urls->size(); i += per_line) {
    std::vector<std::string> row(
        (*urls).begin() + static_cast<std::ptrdiff_t>(i),
        (*urls).begin() + static_cast<std::ptrdiff_t>(std::min(urls->size(), i + per_line)));
    if (row.size() == 1 && row.front().find(';') != std::string::npos) row.emplace_back();
    formats::write_csv_row(csv, std::span<const std::string>(row));
  }
  // The field limit is on the text as written, which an href's percent-encoding can lengthen.
  for (const std::string& url : *urls) {
    if (veldcrawl::base::code_point_count(url) <= 2048) expected.push_back(url);
  }
  if (expected.empty()) return;
  const std::string one[] = {csv};
  const auto again = projects::parse_crawl_url_list(one);
  check(again.ok() && *again == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_dialect(text, data[0]);
  check_splitter(text);
  check_url_list(text, 1 + data[0] % 3);
  return 0;
}
