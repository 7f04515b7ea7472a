// The evidence workbook: entries and their order, rows and cells, the first error, and a real reader.
#include "commands/reports/evidence_workbook.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/formats_test_support.hpp"
#include "formats/xlsx.hpp"

namespace veldcrawl::commands::reports {
namespace {

// Opens the archive afresh on each call and reads the first entry of that name. A missing name is
// recorded as a failure and gives an empty string, so the caller's comparison fails too instead of
// crashing.
std::string entry_text(const std::string& zip, std::string_view name) {
  const formats::ZipReader reader = formats::ZipReader::open(zip).value();
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    if (reader.entries()[i].name == name) return reader.read(i).value();
  }
  ADD_FAILURE() << name;
  return {};
}

TEST(EvidenceWorkbook, TwoSheetsGiveSevenDeflatedEntriesInOrder) {
  formats::StringSink sink;
  EvidenceWorkbookWriter writer(sink);
  ASSERT_TRUE(evidence_sheet_header(writer, "Description").ok());
  ASSERT_TRUE(write_evidence_rows(writer, std::vector<std::string>{"Field", "Meaning"}).ok());
  // Three cells for three rules: outer spaces survive, markup characters are escaped, and a NUL,
  // which XML does not allow, is dropped. The explicit length 4 is needed because the literal
  // would otherwise end at the NUL.
  ASSERT_TRUE(
      write_evidence_rows(writer, std::vector<std::string>{"  padded  ", "a<b&c", std::string("n\0ul", 4)})
          .ok());
  // Excel forbids "/" and ":" in sheet names, so the reader is expected to find "Evidence 12x"
  // further down.
  ASSERT_TRUE(evidence_sheet_header(writer, "Evidence 1/2:x").ok());
  std::vector<std::string> wide;
  // 45 cells go past the 40 columns that are given a width and past column Z. The last one is AS:
  // 26 + 19 = 45.
  for (int i = 0; i < 45; ++i) wide.push_back("c" + std::to_string(i));
  ASSERT_TRUE(write_evidence_rows(writer, wide).ok());
  // Finishing consumes the writer and adds the five surrounding parts after the sheets, so the
  // sink's bytes are a complete archive only from here on.
  ASSERT_TRUE(write_evidence_workbook(std::move(writer)).ok());
  const std::string book = sink.take();

  const formats::ZipReader reader = formats::ZipReader::open(book).value();
  const std::vector<std::string> names{
      "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",   "[Content_Types].xml", "_rels/.rels",
      "xl/workbook.xml",          "xl/_rels/workbook.xml.rels", "xl/styles.xml"};
  ASSERT_EQ(reader.entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reader.entries()[i].name, names[i]);
    EXPECT_EQ(reader.entries()[i].method, formats::ZipMethod::deflated);
    // The date and time are constants, so the entry headers do not depend on when the workbook was
    // written.
    EXPECT_EQ(reader.entries()[i].dos_date, 0x0021);
    EXPECT_EQ(reader.entries()[i].dos_time, 0);
  }
  // The surrounding parts are those of the stored workbook with the same sheet names.
  const std::vector<formats::XlsxSheet> sheets{{"Description", {}}, {"Evidence 1/2:x", {}}};
  const std::string stored = formats::build_xlsx_workbook(sheets).value();
  // Starts at 2 because the first two names are the sheets, whose content differs from the empty
  // sheets of the stored workbook.
  for (std::size_t i = 2; i < names.size(); ++i)
    EXPECT_EQ(entry_text(book, names[i]), entry_text(stored, names[i]));

  const std::string sheet1 = entry_text(book, names[0]);
  EXPECT_TRUE(sheet1.starts_with(
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" state="frozen"/></sheetView></sheetViews>)"
      R"(<cols><col min="1" max="40" width="32" customWidth="1"/></cols><sheetData><row r="1">)"));
  EXPECT_NE(
      sheet1.find(R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">  padded  </t></is></c>)"
                  R"(<c r="B2" t="inlineStr"><is><t xml:space="preserve">a&lt;b&amp;c</t></is></c>)"
                  R"(<c r="C2" t="inlineStr"><is><t xml:space="preserve">nul</t></is></c></row>)"),
      std::string::npos);
  EXPECT_TRUE(sheet1.ends_with("</sheetData></worksheet>"));
  const std::string sheet2 = entry_text(book, names[1]);
  EXPECT_NE(sheet2.find(R"(<row r="1"><c r="A1")"), std::string::npos);
  EXPECT_NE(sheet2.find(R"(<c r="AS1" t="inlineStr">)"), std::string::npos);

  formats::testing::ScratchFolder scratch;
  // Two outside readers check the result: the unzip test covers the archive and its checksums, and
  // openpyxl covers the workbook inside.
  EXPECT_TRUE(formats::testing::unzip_tests_ok(scratch, book));
  const std::string read = formats::testing::openpyxl_cells(scratch, book);
  ASSERT_FALSE(read.starts_with("ERROR")) << read;
  const auto json = nlohmann::json::parse(read);
  EXPECT_EQ(json["sheets"][1][0], "Evidence 12x");
  EXPECT_EQ(json["sheets"][0][1][1][0], "  padded  ");
  EXPECT_EQ(json["frozen"]["Description"], "A2");
  EXPECT_EQ(json["sheets"][1][1][0][44], "c44");

  std::string flipped = book;
  // A local ZIP header is 30 bytes and the name "xl/worksheets/sheet1.xml" is 24, so the data
  // starts at 54 and this byte, at 70, lies inside it. Renaming the first entry would move the
  // offset.
  flipped[30 + 24 + 16] ^= 0x10;  // inside the deflated data of sheet1
  bool any_failed = false;
  // Opening still succeeds, since the directory at the end of the archive is untouched. The damage
  // has to show when the entry is read.
  const formats::ZipReader damaged = formats::ZipReader::open(flipped).value();
  for (std::size_t i = 0; i < damaged.entries().size(); ++i) any_failed = any_failed || !damaged.read(i).ok();
  EXPECT_TRUE(any_failed);
}

// Opening a sheet writes its head, and finishing must close it even though no row came between,
// leaving a valid empty sheetData.
TEST(EvidenceWorkbook, ASheetOpenedAndFinishedAtOnceIsEmpty) {
  formats::StringSink sink;
  EvidenceWorkbookWriter writer(sink);
  ASSERT_TRUE(evidence_sheet_header(writer, "Описание").ok());
  ASSERT_TRUE(write_evidence_workbook(std::move(writer)).ok());
  const std::string sheet = entry_text(sink.bytes(), "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(sheet.ends_with("<sheetData></sheetData></worksheet>"));
}

TEST(EvidenceWorkbook, WritingBeforeAnySheetFails) {
  formats::StringSink sink;
  EvidenceWorkbookWriter writer(sink);
  auto row = write_evidence_rows(writer, std::vector<std::string>{"x"});
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error(), "No file has been started");
  // A second writer and sink are used so that the error from finishing is its own and not one
  // carried over from the failed row above.
  formats::StringSink other;
  EvidenceWorkbookWriter empty(other);
  auto finished = write_evidence_workbook(std::move(empty));
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), "No file has been started");
}

}  // namespace
}  // namespace veldcrawl::commands::reports
