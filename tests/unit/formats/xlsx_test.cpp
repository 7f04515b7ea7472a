// The XLSX writer: text escaping, column letters, tab names, the package against a golden file,
// the streamed form's bytes, and real readers (unzip, openpyxl) on what it writes.
#include "formats/xlsx.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats_test_support.hpp"

namespace veldcrawl::formats {
namespace {

using testing::ScratchFolder;

// Opens the archive afresh on each call and reads the first entry whose name matches exactly. A
// missing part is reported with ADD_FAILURE, because the fatal ASSERT macros cannot be used in a
// function that returns a value. The empty string returned then makes a caller's search for markup
// fail as well.
std::string part_named(const std::string& zip, std::string_view name) {
  const ZipReader reader = ZipReader::open(zip).value();
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    if (reader.entries()[i].name == name) return reader.read(i).value();
  }
  ADD_FAILURE() << "no part " << name;
  return {};
}

TEST(XlsxEscape, CleansAndEscapesForXml) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string escaped;
  };
  // The controls case passes its length of 6, since building the string from the bare literal
  // would stop at the NUL. The tab, line feed and carriage return after it stay. Literals such as
  // "a\xEF\xBF\xBE" "b" are split because a hex escape would otherwise take the following b or c
  // as one more digit.
  const Case cases[] = {
      {"entities", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"controls", std::string("n\0u\x0Bv\x1B", 6) + "\t\n\r", "nuv\t\n\r"},
      {"c1 and del pass", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"nonchars dropped",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF"
       "c",
       "abc"},
      {"ill-formed made U+FFFD",
       "a\xFF"
       "b\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"cyrillic", "Привет", "Привет"},
      {"amp first", "&amp;", "&amp;amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_xml(c.text), c.escaped) << c.name;

  // 40,000 characters are cut to the 32,767 a cell may hold.
  EXPECT_EQ(escape_xml(std::string(40000, 'x')), std::string(32767, 'x'));
  // The limit counts characters before the entities.
  EXPECT_EQ(escape_xml(std::string(32767, '&') + "x"), [] {
    // Each ampersand counts as one character although it becomes five bytes, so all 32,767 are
    // kept, the result is 163,835 bytes long and only the closing x is dropped.
    std::string out;
    for (int i = 0; i < 32767; ++i) out += "&amp;";
    return out;
  }());
  // A supplementary character that would be unit 32,767 and 32,768 is left out.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The emoji takes two UTF-16 units: 32,766 + 2 is one over the limit, and half a pair would not
  // be a character, so it goes as a whole.
  EXPECT_EQ(escape_xml(std::string(32766, 'x') + emoji), std::string(32766, 'x'));
  // 32,765 + 2 is exactly 32,767, so here the emoji stays.
  EXPECT_EQ(escape_xml(std::string(32765, 'x') + emoji), std::string(32765, 'x') + emoji);
}

TEST(XlsxColumns, AreBijectiveBase26) {
  // The letters have no zero digit, so after Z (25) comes AA (26), and after ZZ (701) comes AAA
  // (702). XFD is 24 * 676 + 6 * 26 + 4 = 16,384 counted from one, hence index 16,383.
  const std::pair<std::uint64_t, std::string_view> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},
                                                              {27, "AB"},  {39, "AN"},   {44, "AS"},
                                                              {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(column_letters(index), letters) << index;
}

TEST(XlsxSheetNames, AreSanitisedForTabs) {
  // Forbidden characters are removed rather than replaced, blanks at the ends go, including the
  // no-break and the ideographic space, and a name with nothing left becomes "Sheet". The cut
  // falls at 31 characters, not bytes: the Cyrillic result has 31 characters but far more bytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b:c", "abc"},
      {"Q? [1] of 2*\\3", "Q 1 of 23"},
      {"  Summary \t", "Summary"},
      {"/:?*", "Sheet"},
      {" \xC2\xA0\xE3\x80\x80 ", "Sheet"},
      {"", "Sheet"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "abcdefghijklmnopqrstuvwxyz01234"},
      {"Затронутые URL и ещё немного текста", "Затронутые URL и ещё немного те"},
      {"thirty chars exactly here abc d  tail", "thirty chars exactly here abc d"},
  };
  for (const auto& [name, tab] : cases) EXPECT_EQ(sanitize_sheet_name(name), tab) << name;
}

// Shared by the golden-file test and both stream tests. It holds entities in a tab name and in
// cells, a tab name that needs cleaning, an empty row and empty cells around a filled one. Any
// change here also needs a new two_sheets.xlsx.
std::vector<XlsxSheet> golden_sheets() {
  return {
      {"Summary & \"notes\"", {{"Metric", "Value"}, {"Project", "Site, <one>"}, {}, {"", "x", ""}}},
      {"a/b:c", {{"URL"}, {"https://site.localhost/?a=1&b=2"}}},
  };
}

TEST(XlsxWorkbook, TwoSheetsEqualTheGoldenFile) {
  const std::string book = build_xlsx_workbook(golden_sheets()).value();
  const std::string golden = testing::read_file(std::string(VELDCRAWL_FIXTURES) + "/formats/two_sheets.xlsx");
  // Compares whole archives, so a change of part order, dates, compression or a single attribute
  // fails here; the checks below help to tell which of them moved.
  EXPECT_EQ(book, golden);
  ScratchFolder folder;
  EXPECT_TRUE(testing::unzip_tests_ok(folder, book));

  const ZipReader reader = ZipReader::open(book).value();
  const std::vector<std::string> names{"[Content_Types].xml",     "_rels/.rels",
                                       "xl/workbook.xml",         "xl/_rels/workbook.xml.rels",
                                       "xl/styles.xml",           "xl/worksheets/sheet1.xml",
                                       "xl/worksheets/sheet2.xml"};
  // Fatal, because the loop below indexes the entries by the length of the names.
  ASSERT_EQ(reader.entries().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(reader.entries()[i].name, names[i]);
    EXPECT_EQ(reader.entries()[i].method, ZipMethod::stored);
    EXPECT_EQ(reader.entries()[i].dos_date, 0);
    EXPECT_EQ(reader.entries()[i].dos_time, 0);
  }
  // The two sheets take rId1 and rId2, so the next relationship is rId3.
  EXPECT_NE(part_named(book, "xl/_rels/workbook.xml.rels").find(R"(<Relationship Id="rId3" Type=)"),
            std::string::npos);
  EXPECT_NE(part_named(book, "xl/workbook.xml")
                .find(R"(<sheets><sheet name="Summary &amp; &quot;notes&quot;" sheetId="1" r:id="rId1"/>)"
                      R"(<sheet name="abc" sheetId="2" r:id="rId2"/></sheets>)"),
            std::string::npos);
  // The empty third row is still written and the empty first cell of row 4 keeps its reference A4.
  // Without them later rows and cells would lose their places.
  EXPECT_NE(part_named(book, "xl/worksheets/sheet1.xml")
                .find(R"(<row r="3"></row><row r="4"><c r="A4" t="inlineStr"><is><t></t></is></c>)"),
            std::string::npos);
}

TEST(XlsxWorkbook, AnEmptyListGivesFiveParts) {
  const std::string book = build_xlsx_workbook({}).value();
  const ZipReader reader = ZipReader::open(book).value();
  // The seven parts of the two-sheet book less its two worksheets.
  EXPECT_EQ(reader.entries().size(), 5u);
  EXPECT_NE(part_named(book, "xl/workbook.xml").find("<sheets></sheets>"), std::string::npos);
  // With no sheets to number first, the remaining relationship moves up to rId1.
  EXPECT_NE(part_named(book, "xl/_rels/workbook.xml.rels").find(R"(Id="rId1")"), std::string::npos);
}

TEST(XlsxStream, GivesTheSameBytesAsTheWorkbookInMemory) {
  std::vector<XlsxSheet> sheets = golden_sheets();
  XlsxSheet large{"Large", {}};
  for (int i = 0; i < 3000; ++i)
    large.rows.push_back({std::to_string(i), std::string(50, static_cast<char>('a' + i % 26)), "&<>"});
  sheets.push_back(large);
  const std::string in_memory = build_xlsx_workbook(sheets).value();

  StringSink sink;
  // All tab names are handed over at the start, which is what lets the parts that list the sheets
  // be written ahead of the rows, in the order of the in-memory form.
  XlsxStreamWriter writer(sink, {sheets[0].name, sheets[1].name, sheets[2].name});
  for (const XlsxSheet& sheet : sheets) {
    ASSERT_TRUE(writer.begin_sheet().ok());
    for (const auto& row : sheet.rows) {
      // The views point into the strings of the row, which outlive the call.
      std::vector<std::string_view> views(row.begin(), row.end());
      ASSERT_TRUE(writer.add_row(std::span<const std::string_view>(views)).ok());
    }
  }
  ASSERT_TRUE(writer.finish().ok());
  EXPECT_EQ(sink.bytes(), in_memory);
}

TEST(XlsxStream, SheetsNamedAsTheyBeginPutThePartsLastAndReadTheSame) {
  std::vector<XlsxSheet> sheets = golden_sheets();
  StringSink sink;
  XlsxStreamWriter writer(sink);
  // Without names given up front a sheet must be named as it begins. The refused call leaves no
  // trace: the next sheet is still sheet1.xml.
  EXPECT_FALSE(writer.begin_sheet().ok());
  for (const XlsxSheet& sheet : sheets) {
    ASSERT_TRUE(writer.begin_sheet(sheet.name).ok());
    for (const auto& row : sheet.rows) ASSERT_TRUE(writer.add_row(std::span<const std::string>(row)).ok());
    // Empty rows count too, so the first sheet gives 4.
    EXPECT_EQ(writer.sheet_rows(), sheet.rows.size());
  }
  ASSERT_TRUE(writer.finish().ok());
  const ZipReader reader = ZipReader::open(sink.bytes()).value();
  ASSERT_FALSE(reader.entries().empty());
  EXPECT_EQ(reader.entries().front().name, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(reader.entries().back().name, "xl/styles.xml");
  // The named writer refuses names given late.
  StringSink other;
  XlsxStreamWriter fixed(other, {"A"});
  EXPECT_FALSE(fixed.begin_sheet("B").ok());

  ScratchFolder folder;
  const std::string streamed = testing::openpyxl_cells(folder, sink.bytes());
  ASSERT_FALSE(streamed.starts_with("ERROR")) << streamed;
  // The two packages order their parts differently, so the cells are compared instead of the
  // bytes. Both calls reuse the same file names in the folder, which works because the first
  // result is already held as a string.
  EXPECT_EQ(streamed, testing::openpyxl_cells(folder, build_xlsx_workbook(sheets).value()));
  EXPECT_TRUE(testing::unzip_tests_ok(folder, sink.bytes()));
}

TEST(XlsxReaders, OpenpyxlReadsEveryCellBack) {
  const std::string long_cell(40000, 'L');
  // "=1+1" has to come back as text and not as a formula, and outer blanks have to survive. The
  // NUL string gives its length of 4, as it would otherwise end after the n.
  const std::vector<XlsxSheet> sheets{
      {"a/b:c",
       {{"plain", "=1+1", "  blanks  ", "Привет", "tab\tin"},
        {long_cell, "x\xEF\xBF\xBFy", std::string("n\0ul", 4), "emoji \xF0\x9F\x98\x80"},
        {},
        {"", "after empty"}}},
      {"Second", {{"only"}}},
  };
  ScratchFolder folder;
  const std::string read = testing::openpyxl_cells(folder, build_xlsx_workbook(sheets).value());
  ASSERT_FALSE(read.starts_with("ERROR")) << read;
  const auto json = nlohmann::json::parse(read);
  // Each sheet arrives as a pair of its name and its rows.
  const auto& first = json["sheets"][0];
  EXPECT_EQ(first[0], "abc");
  const auto& rows = first[1];
  // The empty third row is among the four, so "after empty" is found at index 3 and, behind an
  // empty cell, in column 1.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "plain");
  EXPECT_EQ(rows[0][1], "=1+1");
  EXPECT_EQ(rows[0][2], "  blanks  ");
  EXPECT_EQ(rows[0][3], "Привет");
  EXPECT_EQ(rows[0][4], "tab\tin");
  EXPECT_EQ(rows[1][0].get<std::string>(), std::string(32767, 'L'));
  EXPECT_EQ(rows[1][1], "xy");
  EXPECT_EQ(rows[1][2], "nul");
  EXPECT_EQ(rows[1][3], "emoji \xF0\x9F\x98\x80");
  EXPECT_EQ(rows[3][1], "after empty");
  EXPECT_EQ(json["sheets"][1][0], "Second");
  EXPECT_EQ(json["sheets"][1][1][0][0], "only");
}

}  // namespace
}  // namespace veldcrawl::formats
