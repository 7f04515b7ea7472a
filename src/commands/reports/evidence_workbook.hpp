// The evidence workbook: worksheets streamed row by row into deflated ZIP entries (dated
// 1980-01-01) as the evidence export produces them, with a frozen header row, columns A to AN 32
// characters wide and texts kept with their blanks; the package parts that surround the sheets
// are taken from build_xlsx_workbook for the same sheet names and added at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/sink.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::commands::reports {

class EvidenceWorkbookWriter {
 public:
  // Writes into `sink` (empty, outliving the writer): a StringSink, or a pending export file.
  explicit EvidenceWorkbookWriter(formats::SeekableSink& sink) : zip_(sink) {}

 private:
  friend Result<void> start_evidence_entry(EvidenceWorkbookWriter&, std::string_view, std::string_view);
  friend Result<void> evidence_sheet_header(EvidenceWorkbookWriter&, std::string_view);
  friend Result<void> write_evidence_rows(EvidenceWorkbookWriter&, std::span<const std::string>);
  friend Result<void> write_evidence_workbook(EvidenceWorkbookWriter&&);
  formats::ZipWriter zip_;
  std::vector<std::string> sheet_names_;
  std::uint64_t row_ = 0;
};

// Starts an entry (deflate level 6, 1980-01-01 00:00:00), closing the open one, and writes `first`.
Result<void> start_evidence_entry(EvidenceWorkbookWriter& writer, std::string_view name,
                                  std::string_view first);
// Ends the open sheet and opens the next, named `name`.
Result<void> evidence_sheet_header(EvidenceWorkbookWriter& writer, std::string_view name);
// Writes one row into the open sheet; "No file has been started" before any sheet.
Result<void> write_evidence_rows(EvidenceWorkbookWriter& writer, std::span<const std::string> cells);
// Ends the last sheet, adds the package parts and finishes the archive in the sink.
Result<void> write_evidence_workbook(EvidenceWorkbookWriter&& writer);

// The display text of a ZIP error (the writer's errors are texts already).
[[nodiscard]] inline std::string zip_error_text(const Error& error) {
  return error.message;
}

}  // namespace veldcrawl::commands::reports
