// The catalogue of columns an export of crawled URLs can carry: 133 keys, each with its English
// header and the rule that turns one page record into the text of one cell. One data table holds
// them all; the URL overview export and the report exports pick columns from it by key.
//
// Cells are raw texts: nothing here quotes, escapes or guards them; the file encoders do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/results/url_row.hpp"

namespace veldcrawl::commands::results {

// One column: its key, its header and its cell rule. A single-column key reads one member of the
// record, and the member's type is the cell kind: text (unchanged, none as ""), count (decimal, 0
// for none), measure (optional integer: decimal, none as ""), flag ("yes" for a stored 1, else
// "no") and ratio (four decimals). A key that combines several members has a `combine` rule.
struct UrlExportColumn {
  std::string_view key;
  std::string_view header;
  UrlRowField::Member member;
  std::string (*combine)(const UrlTableRow&) = nullptr;
};

// The 133 columns in catalogue order.
[[nodiscard]] std::span<const UrlExportColumn> url_export_columns();

// The 30 default keys, in their order.
[[nodiscard]] std::span<const std::string_view> url_export_default_columns();

// The requested keys trimmed, known ones only, each once (its first place kept); the 30 defaults
// when none is left or no list was given.
[[nodiscard]] std::vector<std::string_view> resolve_url_export_columns(
    const std::optional<std::vector<std::string>>& requested);

// The header of a key; any other text comes back unchanged.
[[nodiscard]] std::string url_export_column_header(std::string_view key);

// The cell of a record for a key; "" for an unknown key.
[[nodiscard]] std::string url_export_cell_value(const UrlTableRow& row, std::string_view key);
// The same for a column of the catalogue. A page that was not read (parse_skip_reason) has an
// empty cell in every column of what the parser finds (and "links" gives its inlinks alone); the
// "indexable" cell of a page whose status is "unknown" is empty as well.
[[nodiscard]] std::string url_export_cell(const UrlTableRow& row, const UrlExportColumn& column);

// The parts trimmed of white space, empty ones dropped, the rest joined with "; ".
[[nodiscard]] std::string join_cell_values(std::span<const std::string> parts);

// "yes" for exactly 1, "no" for anything else or none.
[[nodiscard]] std::string_view yes_no_text(std::optional<std::int64_t> value);

// A ratio with exactly four digits after the decimal point ("0.5000").
[[nodiscard]] std::string ratio_text(double value);

}  // namespace veldcrawl::commands::results
