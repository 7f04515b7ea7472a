/*
 * Builds a workbook by writing worksheet XML into one open ZIP entry at a time. Calls run header,
 * rows, header, rows and then one closing call, with the writer's sheet names and row counter as
 * the state between them. A sheet's closing tags are written by whatever follows it: the next
 * sheet's header or the end of the workbook.
 */
#include "commands/reports/evidence_workbook.hpp"

#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {
namespace {

constexpr std::string_view kEpilog = "</sheetData></worksheet>";

constexpr formats::ZipEntryOptions kEvidenceEntry{formats::ZipMethod::deflated, 6, 0, formats::kDosDate1980};

std::string prolog() {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")";
  out.append(formats::kSpreadsheetNamespace);
  out.append(
      R"("><sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" state="frozen"/>)"
      R"(</sheetView></sheetViews><cols><col min="1" max="40" width="32" customWidth="1"/></cols>)"
      R"(<sheetData>)");
  return out;
}

}  // namespace

Result<void> start_evidence_entry(EvidenceWorkbookWriter& writer, std::string_view name,
                                  std::string_view first) {
  auto started = writer.zip_.start_entry(name, kEvidenceEntry);
  if (!started.ok()) return started;
  return writer.zip_.write(first);
}

Result<void> evidence_sheet_header(EvidenceWorkbookWriter& writer, std::string_view name) {
  // A name in the list means an earlier sheet's XML is still open, so its closing tags must go out
  // before the next entry starts.
  if (!writer.sheet_names_.empty()) {
    auto ended = writer.zip_.write(kEpilog);
    if (!ended.ok()) return ended;
  }
  writer.sheet_names_.emplace_back(name);
  writer.row_ = 0;
  // The name is added first, so the list size is the 1-based sheet number: the second sheet
  // becomes sheet2.xml.
  const std::string entry = "xl/worksheets/sheet" + std::to_string(writer.sheet_names_.size()) + ".xml";
  return start_evidence_entry(writer, entry, prolog());
}

Result<void> write_evidence_rows(EvidenceWorkbookWriter& writer, std::span<const std::string> cells) {
  // Counted before use, so a sheet's first row is number 1.
  ++writer.row_;
  std::string row;
  formats::append_xlsx_row(row, writer.row_, cells, true);
  return writer.zip_.write(row);
}

Result<void> write_evidence_workbook(EvidenceWorkbookWriter&& writer) {
  auto ended = writer.zip_.write(kEpilog);
  if (!ended.ok()) return ended;
  std::vector<formats::XlsxSheet> sheets;
  for (const std::string& name : writer.sheet_names_) sheets.push_back({name, {}});
  auto package = formats::build_xlsx_workbook(sheets);
  if (!package.ok()) return package.take_error();
  auto reader = formats::ZipReader::open(*package);
  if (!reader.ok()) return reader.take_error();
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    const std::string& name = reader->entries()[i].name;
    // The streamed sheets are already in the archive; copying these entries too would give it two
    // entries of one name.
    if (name.starts_with("xl/worksheets/")) continue;
    auto bytes = reader->read(i);
    if (!bytes.ok()) return bytes.take_error();
    auto added = start_evidence_entry(writer, name, *bytes);
    if (!added.ok()) return added;
  }
  return writer.zip_.finish();
}

}  // namespace veldcrawl::commands::reports
