/*
 * Builds an Excel workbook for one issue type by reading the same filtered rows in successive
 * passes. The first pass writes nothing: it gathers the top-level evidence keys, which fix the
 * columns of the evidence sheets, and notes whether a stored text is too long for a cell. The
 * second turns each issue into one row under those columns, and the third runs only if the first
 * found a long text. In each pass IssuePages hands rows to a lambda, and in the writing passes
 * SheetRun passes them to the one shared writer, opening sheets as needed. A failure at any step
 * is returned at once and ends the export.
 */
#include "commands/reports/evidence.hpp"

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/utf8.hpp"
#include "codecs/json_reader.hpp"
#include "commands/reports/evidence_workbook.hpp"
#include "commands/reports/report_filters.hpp"

namespace veldcrawl::commands::reports {
namespace {

using storage::Value;

// Excel's limit for the text of one cell, counted in UTF-16 units rather than bytes.
constexpr std::size_t kCellUnits = 32767;
// Counted in whole characters. A character takes at most two UTF-16 units, so a part has at most
// 32,000 units and fits in a cell.
constexpr std::size_t kPartCharacters = 16000;
// With the nine fixed columns this gives at most 16,009, under Excel's 16,384 columns per sheet.
constexpr std::size_t kMaxEvidenceFields = 16000;

// The left join keeps an issue that has no matching page, with a null URL. The text ends before
// WHERE because the filter clause is appended to it.
constexpr std::string_view kSelect =
    "SELECT i.id, i.severity, i.title, i.description, i.recommendation, i.evidence_json, u.normalized_url "
    "FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id";

// The order is the priority: evidence with both href and targetUrl shows targetUrl.
constexpr std::array<std::string_view, 7> kObjectKeys{"targetUrl", "resourceUrl", "imageUrl", "href",
                                                      "src",       "canonicalUrl", "object"};

// A null severity or evidence text becomes an empty string, while the optional fields keep null
// apart from empty.
struct IssueRow {
  std::string id;
  std::string severity;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> recommendation;
  std::string evidence_json;
  std::optional<std::string> url;
};

Result<IssueRow> read_issue_row(const storage::Row& row) {
  IssueRow out;
  auto id = row.text("id");
  if (!id) return id.take_error();
  out.id = std::move(*id);
  auto severity = row.opt_text("severity");
  if (!severity) return severity.take_error();
  out.severity = severity->value_or("");
  auto title = row.opt_text("title");
  if (!title) return title.take_error();
  out.title = std::move(*title);
  auto description = row.opt_text("description");
  if (!description) return description.take_error();
  out.description = std::move(*description);
  auto recommendation = row.opt_text("recommendation");
  if (!recommendation) return recommendation.take_error();
  out.recommendation = std::move(*recommendation);
  auto evidence = row.opt_text("evidence_json");
  if (!evidence) return evidence.take_error();
  out.evidence_json = evidence->value_or("");
  auto url = row.opt_text("normalized_url");
  if (!url) return url.take_error();
  out.url = std::move(*url);
  return out;
}

// One pass over the group's issues in id order, a page of 500 at a time, each page after the
// last id of the one before; it ends at the first empty page. The number of rows read.
class IssuePages {
 public:
  // Placeholders are bound by position: the scan id from the filter clause, then the issue type,
  // then the last id on later pages. The cursor condition has to stand before ORDER BY.
  IssuePages(const codecs::ReportExportFilters& filters) {
    const std::string base = std::string(kSelect) + " " + issue_filter_clause(filters) + " AND i.issue_type=?";
    const std::string tail = " ORDER BY i.id LIMIT " + std::to_string(kEvidencePageSize);
    first_sql_ = base + tail;
    next_sql_ = base + " AND i.id > ?" + tail;
  }

  // A short page does not end the loop, so 1,200 issues take four queries: 500, 500, 200 and an
  // empty one. An error from the visitor stops the reading and is returned unchanged.
  Result<std::int64_t> each(storage::Executor& db, std::string_view scan_id, std::string_view issue_type,
                            const std::function<Result<void>(const IssueRow&)>& visit) const {
    std::int64_t count = 0;
    std::optional<std::string> last;
    while (true) {
      std::vector<Value> params{Value(scan_id), Value(issue_type)};
      if (last) params.emplace_back(*last);
      auto rows = db.fetch_all(last ? next_sql_ : first_sql_, params);
      if (!rows) return rows.take_error();
      if (rows->empty()) return count;
      for (const storage::Row& row : *rows) {
        auto issue = read_issue_row(row);
        if (!issue) return issue.take_error();
        auto visited = visit(*issue);
        if (!visited) return visited.take_error();
        ++count;
        // The next page asks for ids strictly greater than this one, which relies on each id
        // appearing once: a repeat that fell on the next page would be skipped.
        last = issue->id;
      }
    }
  }

 private:
  std::string first_sql_;
  std::string next_sql_;
};

// The evidence object of a row, when its text is one JSON object.
std::optional<codecs::Json> evidence_object(std::string_view text) {
  auto parsed = codecs::read_json(text);
  // Broken JSON, an array or a bare value counts as no evidence rather than an error, so the issue
  // still gets its row.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Strings lose their JSON quotes and other values stay JSON: "a" gives a, 12 gives 12, ["x"] stays
// ["x"]. Null gives an empty cell, the same as a missing key.
std::string value_text(const codecs::Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return codecs::write_json(value);
}

// The byte size is tested first because a UTF-8 text never has more UTF-16 units than bytes, so
// most texts need no count. 20,000 Cyrillic letters are 40,000 bytes but 20,000 units, and are not
// long.
bool long_text(const std::optional<std::string>& text) {
  return text && text->size() > kCellUnits && utf16_length(*text) > kCellUnits;
}

// Stands in when the evidence names no object. The tests run in order on substrings, so a type
// containing both "image" and "title" gives "Title".
std::string object_label(std::string_view issue_type, bool russian) {
  if (issue_type.find("title") != std::string_view::npos) return "Title";
  if (issue_type.find("description") != std::string_view::npos) return "Meta description";
  if (issue_type.find("canonical") != std::string_view::npos) return "Canonical";
  if (issue_type.find("h1") != std::string_view::npos) return "H1";
  if (issue_type.find("image") != std::string_view::npos || issue_type.find("alt") != std::string_view::npos) {
    return russian ? "Изображение" : "Image";
  }
  return russian ? "Страница" : "Page";
}

std::string severity_text(const std::string& severity, bool russian) {
  if (!russian) return severity;
  if (severity == "critical") return "Критично";
  if (severity == "warning") return "Предупреждение";
  if (severity == "notice") return "Замечание";
  return severity;
}

// Numbered sheets of one kind: a sheet is started (with its header row) before the first row it
// takes, and the next one after `rows_per_sheet` data rows.
class SheetRun {
 public:
  SheetRun(std::string base, std::vector<std::string> header, std::uint64_t rows_per_sheet)
      : base_(std::move(base)), header_(std::move(header)), rows_per_sheet_(rows_per_sheet) {}

  // With two rows per sheet, five rows give sheets numbered 1, 2 and 3 holding 2, 2 and 1 rows.
  // Rows go to the writer's current sheet, so one run has to finish before another starts on the
  // same writer.
  Result<void> write(EvidenceWorkbookWriter& writer, std::span<const std::string> cells) {
    if (in_sheet_ == 0) {
      ++sheets_;
      auto started = evidence_sheet_header(writer, base_ + " " + std::to_string(sheets_));
      if (!started) return started;
      auto header = write_evidence_rows(writer, header_);
      if (!header) return header;
    }
    auto written = write_evidence_rows(writer, cells);
    if (!written) return written;
    // Only the counter is reset here; the next sheet waits for its first row. An exact multiple
    // therefore leaves no sheet with just a header, and a run without rows makes no sheet.
    if (++in_sheet_ >= rows_per_sheet_) in_sheet_ = 0;
    return base::ok();
  }

 private:
  std::string base_;
  std::vector<std::string> header_;
  std::uint64_t rows_per_sheet_;
  std::uint64_t sheets_ = 0;
  std::uint64_t in_sheet_ = 0;
};

}  // namespace

// Fits only a query that calls the issues table i and the urls table u, as kSelect does.
std::string issue_filter_clause(const codecs::ReportExportFilters& filters) {
  return issue_severity_clause("WHERE i.scan_id = ?", filters) + url_filter_conditions("u.", filters);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte that is not a continuation byte starts a character and counts one unit. A
    // four-byte character needs a surrogate pair, so its lead byte adds a second: a Latin letter,
    // a Cyrillic letter and an emoji are 7 bytes and 4 units.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

Result<void> stream_evidence_workbook(storage::Executor& db, std::string_view scan_id,
                                      const codecs::ReportExportFilters& filters, const EvidenceGroup& group,
                                      bool russian, std::uint64_t rows_per_sheet, formats::SeekableSink& sink) {
  // Zero stands for the default, a full sheet.
  if (rows_per_sheet == 0) rows_per_sheet = kSheetDataRows;
  const IssuePages pages(filters);
  // Empty when the issue type has no shared text; the group's title and the stored texts of each
  // row are used then.
  const std::optional<IssueText> texts = report_issue_text(group.issue_type, russian);

  // Pass 1: the field names and whether any value is too long for a cell.
  bool long_values = false;
  // The set merges the keys of all rows: {b, a} and {c, a} give the columns a, b, c. Nested
  // objects add no columns of their own.
  std::set<std::string> field_set;
  auto first = pages.each(db, scan_id, group.issue_type, [&](const IssueRow& row) -> Result<void> {
    long_values = long_values || long_text(row.url) || long_text(row.title) || long_text(row.description) ||
                  long_text(row.recommendation) || long_text(row.evidence_json);
    if (auto evidence = evidence_object(row.evidence_json)) {
      for (const auto& item : evidence->items()) {
        field_set.insert(item.key());
        // Stops at the 16,001st distinct name, which also bounds the memory the names take.
        if (field_set.size() > kMaxEvidenceFields) return fail(std::string(kTooManyEvidenceFields));
      }
    }
    return base::ok();
  });
  if (!first) return first.take_error();
  const std::vector<std::string> fields(field_set.begin(), field_set.end());
  field_set.clear();

  // Created after the first pass, so too many fields fail before the sink is touched.
  EvidenceWorkbookWriter writer(sink);
  auto described = evidence_sheet_header(writer, russian ? "Описание" : "Description");
  if (!described) return described;
  // Without shared text the two text rows stay as empty cells, so the rows below keep their
  // positions. The count shown is the group's, which is checked only after the second pass.
  std::vector<std::vector<std::string>> description{
      {group.title},
      {group.issue_type},
      {texts ? std::string(texts->description) : std::string()},
      {texts ? std::string(texts->recommendation) : std::string()},
      {"scanId", std::string(scan_id)},
      {russian ? "Найдено случаев" : "Occurrences", std::to_string(group.occurrence_count)}};
  if (long_values) {
    description.push_back({russian ? "Длинные значения полностью сохранены частями на листах «Полные "
                                     "значения». Связь по ID проблемы."
                                   : "Long values are preserved in chunks in the Full values sheets, "
                                     "linked by issue ID."});
  }
  for (const auto& row : description) {
    auto written = write_evidence_rows(writer, row);
    if (!written) return written;
  }

  // Pass 2: one row per issue.
  std::vector<std::string> header =
      russian ? std::vector<std::string>{"ID проблемы", "URL", "Объект", "Серьёзность", "Проблема", "Описание",
                                         "Рекомендация", "Строка исходного кода", "Доказательства JSON"}
              : std::vector<std::string>{"Issue ID", "URL",    "Object",         "Severity",     "Issue",
                                         "Description", "Recommendation", "Source line", "Evidence JSON"};
  // The second pass fills its cells in this same order: the nine fixed columns, then the fields.
  header.insert(header.end(), fields.begin(), fields.end());
  SheetRun evidence_sheets(russian ? "Доказательства" : "Evidence", std::move(header), rows_per_sheet);
  std::vector<std::string> cells;
  auto second = pages.each(db, scan_id, group.issue_type, [&](const IssueRow& row) -> Result<void> {
    const std::optional<codecs::Json> evidence = evidence_object(row.evidence_json);
    cells.clear();
    cells.push_back(row.id);
    cells.push_back(row.url.value_or(""));
    std::optional<std::string> object;
    if (evidence) {
      for (const std::string_view key : kObjectKeys) {
        const auto found = evidence->find(key);
        if (found != evidence->end()) {
          object = value_text(*found);
          break;
        }
      }
    }
    // The fallback label is for evidence with none of the keys. A key that is present with a null
    // value still wins and leaves the cell empty.
    cells.push_back(object ? std::move(*object) : object_label(group.issue_type, russian));
    cells.push_back(severity_text(row.severity, russian));
    cells.push_back(texts ? std::string(texts->title) : group.title);
    cells.push_back(texts ? std::string(texts->description) : row.description.value_or(""));
    cells.push_back(texts ? std::string(texts->recommendation) : row.recommendation.value_or(""));
    std::string source_line;
    if (evidence) {
      const auto found = evidence->find("sourceLine");
      if (found != evidence->end()) source_line = value_text(*found);
    }
    cells.push_back(std::move(source_line));
    // The stored text goes out as it is, even when it could not be read as an object.
    cells.push_back(row.evidence_json);
    // An issue without a field still gets an empty cell, otherwise its later values would slide
    // under the wrong headers.
    for (const std::string& field : fields) {
      std::string cell;
      if (evidence) {
        const auto found = evidence->find(field);
        if (found != evidence->end()) cell = value_text(*found);
      }
      cells.push_back(std::move(cell));
    }
    return evidence_sheets.write(writer, cells);
  });
  if (!second) return second.take_error();
  // The group's count has to come from the same scan, filters and issue type. If it says 120 and
  // this pass read 119 rows, the export fails before the long values are written.
  if (*second != group.occurrence_count) return fail(std::string(kEvidenceScanChanged));

  // Pass 3: long values in parts of 16,000 characters.
  if (long_values) {
    SheetRun full_sheets(russian ? "Полные значения" : "Full values",
                         russian ? std::vector<std::string>{"ID", "Поле", "Часть", "Значение"}
                                 : std::vector<std::string>{"ID", "Field", "Part", "Value"},
                         rows_per_sheet);
    auto third = pages.each(db, scan_id, group.issue_type, [&](const IssueRow& row) -> Result<void> {
      // The pointers refer into the row and are used only during this visit; a null one marks an
      // absent value.
      const std::array<std::pair<std::string_view, const std::string*>, 5> columns{{
          {"normalized_url", row.url ? &*row.url : nullptr},
          {"title", row.title ? &*row.title : nullptr},
          {"description", row.description ? &*row.description : nullptr},
          {"recommendation", row.recommendation ? &*row.recommendation : nullptr},
          {"evidence_json", &row.evidence_json},
      }};
      for (const auto& [name, value] : columns) {
        if (value == nullptr || value->size() <= kCellUnits || utf16_length(*value) <= kCellUnits) continue;
        const std::string_view text = *value;
        std::size_t at = 0;
        // 40,000 Latin letters give parts 1, 2 and 3 of 16,000, 16,000 and 8,000. Joining the
        // parts of one id and field in number order restores the value.
        for (std::uint64_t part = 1; at < text.size(); ++part) {
          std::size_t end = at;
          for (std::size_t n = 0; n < kPartCharacters && end < text.size(); ++n) {
            // Moves by whole characters, so no part ends inside a multi-byte one.
            end += base::utf8_decode_at(text, end).length;
          }
          const std::array<std::string, 4> part_cells{row.id, std::string(name), std::to_string(part),
                                                      std::string(text.substr(at, end - at))};
          auto written = full_sheets.write(writer, part_cells);
          if (!written) return written;
          at = end;
        }
      }
      return base::ok();
    });
    if (!third) return third.take_error();
  }
  // Finishing the workbook takes the writer over, so every sheet has to be written before this.
  return write_evidence_workbook(std::move(writer));
}

Result<std::string> build_evidence_workbook(storage::Executor& db, std::string_view scan_id,
                                            const codecs::ReportExportFilters& filters, const EvidenceGroup& group,
                                            bool russian, std::uint64_t rows_per_sheet) {
  // The sink is local, so after a failure whatever it holds is dropped and the caller gets only
  // the error.
  formats::StringSink sink;
  auto written = stream_evidence_workbook(db, scan_id, filters, group, russian, rows_per_sheet, sink);
  if (!written) return written.take_error();
  return sink.take();
}

}  // namespace veldcrawl::commands::reports
