// The CSV dialect: cell escaping, rows, the formula guard, the reader, and PDF string escaping.
#include "formats/csv.hpp"

#include <gtest/gtest.h>

namespace veldcrawl::formats {
namespace {

using Rows = CsvRows;

// Shows bytes as hex pairs, so that a mismatch in line ends or marks is readable. The cast matters
// where char is signed: a byte such as 0xEF would be negative and index outside kDigits.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// Quoting depends only on characters that would confuse the reader. Outer spaces, tabs, semicolons
// and apostrophes stay bare, and "=1+1" passes unchanged because the formula guard is a separate
// step the caller applies first.
TEST(CsvCell, IsQuotedOnlyForCommaQuoteCrLfOrALeadingByteOrderMark) {
  struct Case {
    std::string_view cell;
    std::string_view written;
  };
  const Case cases[] = {
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"line\r\nbreak", "\"line\r\nbreak\""},
      {"  padded  ", "  padded  "},
      {"tab\there;semi'apos", "tab\there;semi'apos"},
      {"=1+1", "=1+1"},
      {"Привет мир", "Привет мир"},
      {"\xEF\xBB\xBF"
       "first",
       "\"\xEF\xBB\xBF"
       "first\""},
      {"inner \xEF\xBB\xBF", "inner \xEF\xBB\xBF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_csv_cell(c.cell), c.written) << c.cell;
  EXPECT_EQ(hex(escape_csv_cell("a,b")), "22 61 2C 62 22");
}

// A file's first cell that begins with U+FEFF keeps it: the reader skips the marks in front of the
// first cell, so written bare it would lose its own.
TEST(CsvRow, AFirstCellBeginningWithAByteOrderMarkReadsBackWhole) {
  // The first row gives a file with two marks in a row, the file's own and the cell's. The quotes
  // around the cell stand between them, so the reader stops skipping at the quote.
  const Rows rows{{"\xEF\xBB\xBF"
                   "a",
                   "b"},
                  {"\xEF\xBB\xBF"}};
  std::string file(kUtf8Bom);
  for (const auto& row : rows) write_csv_row(file, std::span<const std::string>(row));
  EXPECT_EQ(parse_csv_text(file), rows);
}

// write_csv_row appends to its string, which is why out is cleared between the checks. Three empty
// cells give two commas and a line feed; a single empty cell gives only the line feed, which the
// reader turns back into a row with one empty cell.
TEST(CsvRow, JoinsWithCommasAndEndsWithOneLf) {
  std::string out;
  write_csv_row(out, {"a", "", "b"});
  EXPECT_EQ(hex(out), "61 2C 2C 62 0A");
  out.clear();
  write_csv_row(out, {"", "", ""});
  EXPECT_EQ(hex(out), "2C 2C 0A");
  out.clear();
  write_csv_row(out, {""});
  EXPECT_EQ(out, "\n");

  // The mark is put in by whoever starts the file; write_csv_row does not add it.
  std::string file(kUtf8Bom);
  write_csv_row(file, {"URL", "Title"});
  write_csv_row(file, {"https://a.test/", "x, y"});
  EXPECT_EQ(file, "\xEF\xBB\xBFURL,Title\nhttps://a.test/,\"x, y\"\n");
}

// The guard looks past leading apostrophes: if a formula character follows, and the text is not a
// number such as "-5" or "-2e10", it adds one more apostrophe. Because "'=x" becomes "''=x",
// removing exactly one always restores the original, while "'plain" is never touched in either
// direction. A leading space means the text does not start a formula.
TEST(CsvGuard, PrefixesFormulaStartsButNotNumbers) {
  struct Case {
    std::string_view text;
    std::string_view guarded;
  };
  const Case cases[] = {
      {"=1+1", "'=1+1"},
      {"'=x", "''=x"},
      {"=HYPERLINK(\"http://a.test\")", "'=HYPERLINK(\"http://a.test\")"},
      {"+cmd", "'+cmd"},
      {"-x", "'-x"},
      {"-", "'-"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"''@a", "'''@a"},
      {"-5", "-5"},
      {"+1.5", "+1.5"},
      {"0.25", "0.25"},
      {"-2e10", "-2e10"},
      {"a=b", "a=b"},
      {"'plain", "'plain"},
      {"'", "'"},
      {"", ""},
      {" =x", " =x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard_csv_text(c.text), c.guarded) << c.text;
    EXPECT_EQ(unguard_csv_text(guard_csv_text(c.text)), c.text) << c.text;
    // Through a written file and the reader's stripping mode.
    std::string file(kUtf8Bom);
    // The guard works on the cell's text before quoting, so "\rx" becomes "'\rx" first and is then
    // quoted for its carriage return. The reader has to undo the two in the opposite order.
    write_csv_row(file, {guard_csv_text(c.text), "next"});
    const Rows rows = parse_csv_text(file, CsvGuard::strip);
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0][0], c.text);
  }
}

TEST(CsvReader, ReadsTheDialectAndItsNeighbours) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Rows rows;
  };
  // A final line break ends the last row and opens no new one, but an empty line in the middle is
  // a row with one empty cell. A quote inside an unquoted cell also switches quoting on and is
  // itself dropped, so "a\"b,c\"d" is the one cell "ab,cd".
  const Case cases[] = {
      {"bom lf",
       "\xEF\xBB\xBF"
       "a,b\n1,2",
       {{"a", "b"}, {"1", "2"}}},
      {"bom crlf",
       "\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       {{"a", "b"}, {"1", "2"}}},
      {"empty cells", "a,b\n,", {{"a", "b"}, {"", ""}}},
      {"doubled quote", "\"x\"\"y\"", {{"x\"y"}}},
      {"quoted comma and breaks", "\"a,b\nc\r\nd\",e\n", {{"a,b\nc\r\nd", "e"}}},
      {"two boms",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       {{"a"}}},
      {"only boms", "\xEF\xBB\xBF\xEF\xBB\xBF", {}},
      {"quote then text", "\"ab\"c", {{"abc"}}},
      {"quote in unquoted cell", "a\"b,c\"d", {{"ab,cd"}}},
      {"unclosed quote", "\"abc\ndef", {{"abc\ndef"}}},
      // A quote starts a cell, so a last line of one empty quoted cell is a row, as it is with
      // its line feed and as the URL list's line splitter reads it.
      {"last line an empty quoted cell", "a\n\"\"", {{"a"}, {""}}},
      {"a lone quote", "\"", {{""}}},
      {"an empty quoted cell then a carriage return", "\"\"\r", {{""}}},
      {"empty middle line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"ragged rows", "a,b,c\n1\n", {{"a", "b", "c"}, {"1"}}},
      {"inner bom kept", "a\xEF\xBB\xBF", {{"a\xEF\xBB\xBF"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_csv_text(c.text), c.rows) << c.name;
    // The same rows when the text arrives in two pieces split anywhere, and a byte at a time.
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
      Rows rows;
      // A new reader for each split, because it carries its state from one feed to the next.
      CsvRowReader reader;
      const CsvRowReader::RowCallback keep = [&rows](std::vector<std::string>& row) -> Result<void> {
        rows.push_back(row);
        return base::ok();
      };
      ASSERT_TRUE(reader.feed(c.text.substr(0, split), keep).ok());
      // At split 1 the rest follows one byte at a time, so every boundary in the text is crossed
      // in a single pass.
      if (split == 1) {
        for (const char byte : c.text.substr(split)) ASSERT_TRUE(reader.feed(std::string_view(&byte, 1), keep).ok());
      } else {
        ASSERT_TRUE(reader.feed(c.text.substr(split), keep).ok());
      }
      // Only finish can deliver a last row that has no line break after it, and the text of a
      // quote that was never closed.
      ASSERT_TRUE(reader.finish(keep).ok());
      EXPECT_EQ(rows, c.rows) << c.name << " split at " << split;
    }
  }
  CsvRowReader stopping;
  int seen = 0;
  // An error from the callback ends the feed at once and is returned: of three complete rows only
  // the first is seen.
  const auto refuse = stopping.feed("a\nb\nc\n", [&seen](std::vector<std::string>&) -> Result<void> {
    ++seen;
    return fail("stop");
  });
  EXPECT_FALSE(refuse.ok());
  EXPECT_EQ(seen, 1);
  // The same text in both modes: keep leaves the apostrophes, and strip takes one from each
  // guarded cell, so "''=y" becomes "'=y".
  EXPECT_EQ(parse_csv_text("'=x,''=y", CsvGuard::keep), (Rows{{"'=x", "''=y"}}));
  EXPECT_EQ(parse_csv_text("'=x,''=y", CsvGuard::strip), (Rows{{"=x", "'=y"}}));
}

TEST(CsvWriterSink, WritesTheSameBytesAsRowsInMemoryAcrossFlushes) {
  StringSink sink;
  CsvWriter writer(sink);
  std::string expected(kUtf8Bom);
  const std::string long_cell(1000, 'x');
  // About 600 rows of a little over 1000 bytes make more than 600,000 bytes, with a quoted cell in
  // each row, so lost or repeated bytes at a buffer's edge would show.
  for (int i = 0; i < 600; ++i) {
    const std::vector<std::string> cells{std::to_string(i), long_cell, "a,\"b\""};
    write_csv_row(expected, cells);
    ASSERT_TRUE(writer.row(std::span<const std::string>(cells)).ok());
  }
  // The sink is compared only after flush, since the writer may still hold rows until then.
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(sink.bytes(), expected);

  StringSink empty_sink;
  CsvWriter empty(empty_sink);
  // Even with no rows the output is the byte order mark, which the writer supplies itself, unlike
  // write_csv_row.
  ASSERT_TRUE(empty.flush().ok());
  EXPECT_EQ(empty_sink.bytes(), kUtf8Bom);
}

// Parentheses delimit a PDF literal string and the backslash escapes within it, so these three get
// a backslash. Characters outside space to "~" become one "?" each, however many bytes they take
// in UTF-8.
TEST(PdfText, EscapesOneCharacterIntoPrintableAscii) {
  struct Case {
    char32_t character;
    std::string_view escaped;
  };
  const Case cases[] = {
      {U'(', "\\("}, {U')', "\\)"}, {U'\\', "\\\\"}, {U'~', "~"}, {U' ', " "}, {U'a', "a"},    {0x7F, "?"},
      {U'\t', "?"},  {U'\n', "?"},  {0x00, "?"},     {U'é', "?"}, {U'ж', "?"}, {0x1F600, "?"},
  };
  // The cast prints the character's number on failure; C++20 has no stream output for char32_t on
  // a narrow stream.
  for (const Case& c : cases)
    EXPECT_EQ(escape_pdf_text(c.character), c.escaped) << static_cast<int>(c.character);
}

}  // namespace
}  // namespace veldcrawl::formats
