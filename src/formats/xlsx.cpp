/*
 * Builds XLSX workbooks: cell texts become worksheet XML, and the worksheets and the fixed package
 * parts become entries of a ZIP archive. XlsxStreamWriter does the work, and build_xlsx_workbook
 * drives it over sheets held in memory. Rows gather in one buffer that is passed to the open ZIP
 * entry when it grows large; it must be emptied before another entry starts, or its rows would
 * land there. Sheet names, file numbers and relationship ids are counted in the same order, which
 * ties the workbook to its worksheets. finish must come last.
 */
#include "formats/xlsx.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::formats {
namespace {

constexpr std::size_t kMaxCellUnits = 32767;
constexpr std::size_t kMaxSheetNameCharacters = 31;
constexpr std::size_t kRowFlushAt = 64 * 1024;

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kStylesType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// Closes the styleSheet element that xlsx_package_parts opens in front of it. The count attributes
// must match the elements listed, and cells that name no style take the one format in cellXfs.
constexpr std::string_view kStylesBody =
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs></styleSheet>)";

// Counts from 1. The workbook relationships spell out the same file names relative to xl/, so the
// two must change together.
std::string worksheet_name(std::size_t i) {
  return "xl/worksheets/sheet" + std::to_string(i) + ".xml";
}

std::string worksheet_prolog() {
  std::string out(kDeclaration);
  out.append("<worksheet xmlns=\"").append(kSpreadsheetNamespace).append("\"><sheetData>");
  return out;
}

constexpr std::string_view kWorksheetEpilog = "</sheetData></worksheet>";

bool is_forbidden_in_sheet_name(char32_t c) {
  return c == '*' || c == '/' || c == ':' || c == '?' || c == '[' || c == '\\' || c == ']';
}

// Cell references join the column's letters and the row number, so two cells in row 3 are A3 and
// B3. The texts sit inline in the cells, which spares the package a shared string table.
template <typename Cells>
void append_row_element(std::string& out, std::uint64_t row, const Cells& cells, bool preserve) {
  const std::string number = std::to_string(row);
  out.append("<row r=\"").append(number).append("\">");
  std::uint64_t column = 0;
  for (const auto& cell : cells) {
    out.append("<c r=\"").append(column_letters(column++)).append(number).append("\" t=\"inlineStr\"><is>");
    out.append(preserve ? "<t xml:space=\"preserve\">" : "<t>");
    out.append(escape_xml(cell));
    out.append("</t></is></c>");
  }
  out.append("</row>");
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Counts the text as read, not as written: an ampersand is one unit though its entity takes five
  // characters.
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0xFFFE || c == 0xFFFF) continue;
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    // A character beyond U+FFFF needs two units, so with 32,766 used it no longer fits. Stopping
    // here, instead of passing over it, keeps a narrower character after it from slipping in.
    if (units + width > kMaxCellUnits) break;
    units += width;
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      default:
        base::utf8_append(out, c);
    }
  }
  return out;
}

std::string column_letters(std::uint64_t index) {
  std::string letters;
  std::uint64_t n = index;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    // These digits run from 1 to 26 with no zero, hence the minus one. For index 27 the first
    // round gives B and leaves 27 / 26 - 1 = 0, then the second gives A and stops: AB.
    n = n / 26 - 1;
  }
  return letters;
}

std::string sanitize_sheet_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const base::Utf8Step step = base::utf8_decode_at(name, pos);
    if (!(step.valid && is_forbidden_in_sheet_name(step.code_point)))
      kept.append(name.substr(pos, step.length));
    pos += step.length;
  }
  // Trimmed after the removal, which may bare a space: "/ Q1" leaves " Q1".
  const std::string_view trimmed = base::trim_white_space(kept);
  if (trimmed.empty()) return "Sheet";
  std::size_t end = 0;
  // Steps over whole characters, so the cut never splits a UTF-8 sequence; a name of 31 three-byte
  // characters keeps all 93 bytes.
  for (std::size_t count = 0; end < trimmed.size() && count < kMaxSheetNameCharacters; ++count) {
    end += base::utf8_decode_at(trimmed, end).length;
  }
  return std::string(trimmed.substr(0, end));
}

void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string> cells, bool preserve) {
  append_row_element(out, row, cells, preserve);
}

void append_xlsx_row(std::string& out, std::uint64_t row, std::span<const std::string_view> cells,
                     bool preserve) {
  append_row_element(out, row, cells, preserve);
}

std::vector<PackagePart> xlsx_package_parts(std::span<const std::string> sheet_names) {
  const std::size_t n = sheet_names.size();
  std::vector<PackagePart> parts;
  parts.reserve(5);

  std::string types(kDeclaration);
  types.append("<Types xmlns=\"").append(kContentTypesNamespace).append("\">");
  types.append(
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)");
  types.append(R"(<Default Extension="xml" ContentType="application/xml"/>)");
  types.append(
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)");
  types.append(
      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)");
  // A sheet without its own override would count as plain application/xml under the default above.
  for (std::size_t i = 1; i <= n; ++i) {
    types.append("<Override PartName=\"/").append(worksheet_name(i));
    types.append(
        R"(" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)");
  }
  types.append("</Types>");
  parts.push_back({"[Content_Types].xml", std::move(types)});

  std::string rels(kDeclaration);
  rels.append("<Relationships xmlns=\"").append(kPackageRelationshipsNamespace).append("\">");
  rels.append("<Relationship Id=\"rId1\" Type=\"")
      .append(kOfficeDocumentType)
      .append("\" Target=\"xl/workbook.xml\"/>");
  rels.append("</Relationships>");
  parts.push_back({"_rels/.rels", std::move(rels)});

  std::string workbook(kDeclaration);
  workbook.append("<workbook xmlns=\"").append(kSpreadsheetNamespace).append("\" xmlns:r=\"");
  workbook.append(kRelationshipsNamespace).append("\"><sheets>");
  // Sheet i is given the relationship id that the workbook relationships below map to its file, so
  // both loops must number alike.
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string index = std::to_string(i);
    // Sanitised before it is escaped: the other way round, entities would count towards the 31
    // characters and could be cut in two.
    workbook.append("<sheet name=\"").append(escape_xml(sanitize_sheet_name(sheet_names[i - 1])));
    workbook.append("\" sheetId=\"").append(index).append("\" r:id=\"rId").append(index).append("\"/>");
  }
  workbook.append("</sheets></workbook>");
  parts.push_back({"xl/workbook.xml", std::move(workbook)});

  std::string workbook_rels(kDeclaration);
  workbook_rels.append("<Relationships xmlns=\"").append(kPackageRelationshipsNamespace).append("\">");
  for (std::size_t i = 1; i <= n; ++i) {
    const std::string index = std::to_string(i);
    workbook_rels.append("<Relationship Id=\"rId").append(index).append("\" Type=\"").append(kWorksheetType);
    workbook_rels.append("\" Target=\"worksheets/sheet").append(index).append(".xml\"/>");
  }
  // The styles take the id after the last sheet's: two sheets use rId1 and rId2, and the styles
  // rId3.
  workbook_rels.append("<Relationship Id=\"rId").append(std::to_string(n + 1)).append("\" Type=\"");
  workbook_rels.append(kStylesType).append("\" Target=\"styles.xml\"/></Relationships>");
  parts.push_back({"xl/_rels/workbook.xml.rels", std::move(workbook_rels)});

  std::string styles(kDeclaration);
  styles.append("<styleSheet xmlns=\"").append(kSpreadsheetNamespace).append("\">").append(kStylesBody);
  parts.push_back({"xl/styles.xml", std::move(styles)});
  return parts;
}

Result<std::string> write_stored_zip(std::span<const PackagePart> parts) {
  StringSink sink;
  ZipWriter zip(sink);
  for (const PackagePart& part : parts) {
    auto started = zip.start_entry(part.name, kStoredZeroDate);
    if (!started.ok()) return started.take_error();
    auto written = zip.write(part.bytes);
    if (!written.ok()) return written.take_error();
  }
  auto finished = zip.finish();
  if (!finished.ok()) return finished.take_error();
  return sink.take();
}

Result<std::string> build_xlsx_workbook(std::span<const XlsxSheet> sheets) {
  std::vector<std::string> names;
  names.reserve(sheets.size());
  // The names are needed in advance because the parts that list the sheets are written before the
  // first sheet's rows.
  for (const XlsxSheet& sheet : sheets) names.push_back(sheet.name);
  StringSink sink;
  XlsxStreamWriter writer(sink, std::move(names));
  for (const XlsxSheet& sheet : sheets) {
    auto begun = writer.begin_sheet();
    if (!begun.ok()) return begun.take_error();
    for (const auto& row : sheet.rows) {
      auto added = writer.add_row(std::span<const std::string>(row));
      if (!added.ok()) return added.take_error();
    }
  }
  auto finished = writer.finish();
  if (!finished.ok()) return finished.take_error();
  return sink.take();
}

XlsxStreamWriter::XlsxStreamWriter(SeekableSink& sink, std::vector<std::string> sheet_names)
    : zip_(sink), names_(std::move(sheet_names)) {}

// With parts_last_ set, names_ grows as sheets begin and the parts are left to finish, when the
// list is whole.
XlsxStreamWriter::XlsxStreamWriter(SeekableSink& sink) : zip_(sink), parts_last_(true) {}

Result<void> XlsxStreamWriter::write_parts() {
  for (const PackagePart& part : xlsx_package_parts(names_)) {
    auto started = zip_.start_entry(part.name, kStoredZeroDate);
    if (!started.ok()) return started;
    auto written = zip_.write(part.bytes);
    if (!written.ok()) return written;
  }
  return base::ok();
}

Result<void> XlsxStreamWriter::flush_rows(bool force) {
  // Rows are held back until 64 KB have gathered, so the archive is not handed them one by one;
  // force sends whatever remains.
  if (buffer_.empty() || (!force && buffer_.size() < kRowFlushAt)) return base::ok();
  auto written = zip_.write(buffer_);
  buffer_.clear();
  return written;
}

// The buffer is forced out at once, because begin_sheet overwrites it and finish goes on to other
// entries. The ZIP entry itself stays open until the next one starts or the archive is finished.
Result<void> XlsxStreamWriter::end_sheet() {
  buffer_.append(kWorksheetEpilog);
  sheet_open_ = false;
  return flush_rows(true);
}

Result<void> XlsxStreamWriter::begin_sheet() {
  if (sheets_begun_ >= names_.size()) return fail("more sheets than sheet names");
  if (sheets_begun_ == 0 && !parts_last_) {
    auto parts = write_parts();
    if (!parts.ok()) return parts;
  }
  // The old sheet's last rows and closing tags must go out while its entry is still the open one.
  if (sheet_open_) {
    auto ended = end_sheet();
    if (!ended.ok()) return ended;
  }
  ++sheets_begun_;
  auto started = zip_.start_entry(worksheet_name(sheets_begun_), kStoredZeroDate);
  if (!started.ok()) return started;
  sheet_open_ = true;
  row_ = 0;
  buffer_ = worksheet_prolog();
  return base::ok();
}

Result<void> XlsxStreamWriter::begin_sheet(std::string name) {
  if (!parts_last_) return fail("the sheet names were fixed up front");
  // Makes one more name than sheets begun, which is what the check in the other begin_sheet asks
  // for.
  names_.push_back(std::move(name));
  return begin_sheet();
}

Result<void> XlsxStreamWriter::add_row(std::span<const std::string> cells) {
  if (!sheet_open_) return fail("no sheet has been begun");
  append_row_element(buffer_, ++row_, cells, false);
  return flush_rows(false);
}

Result<void> XlsxStreamWriter::add_row(std::span<const std::string_view> cells) {
  if (!sheet_open_) return fail("no sheet has been begun");
  append_row_element(buffer_, ++row_, cells, false);
  return flush_rows(false);
}

Result<void> XlsxStreamWriter::finish() {
  if (parts_last_) {
    // A workbook needs a sheet, so a writer that was never given one adds an empty one here.
    if (names_.empty()) {
      auto begun = begin_sheet("Sheet");
      if (!begun.ok()) return begun;
    }
    if (sheet_open_) {
      auto ended = end_sheet();
      if (!ended.ok()) return ended;
    }
    auto parts = write_parts();
    if (!parts.ok()) return parts;
    return zip_.finish();
  }
  // With no names no begin_sheet call succeeds, so the parts it would have written first are
  // written here.
  if (names_.empty()) {
    auto parts = write_parts();
    if (!parts.ok()) return parts;
  }
  // The parts list every name, so each sheet still needs its worksheet file; if none was begun,
  // the first round also writes the parts.
  while (sheets_begun_ < names_.size()) {
    auto begun = begin_sheet();
    if (!begun.ok()) return begun;
  }
  if (sheet_open_) {
    auto ended = end_sheet();
    if (!ended.ok()) return ended;
  }
  return zip_.finish();
}

}  // namespace veldcrawl::formats
