/*
 * Assembles the ZIP of a client report: HTML page, PDF, appendix workbook, CSV tables and evidence
 * workbooks, as the request and the document call for them. Tables are streamed, not held in
 * memory: a dataset's CSV passes through LocalizedCsvSink into a ScratchFile, and that one file
 * then feeds both the appendix and the CSV entry. Workbooks are likewise finished in a scratch
 * file before they are copied into the ZIP. Evidence groups are collected and named by a separate
 * function; the build reads them from the document.
 */
#include "commands/reports/bundle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "commands/reports/appendix.hpp"
#include "commands/reports/cache_folder.hpp"
#include "commands/reports/chrome_pdf.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/html.hpp"
#include "commands/reports/package.hpp"
#include "formats/csv.hpp"
#include "formats/xlsx.hpp"
#include "formats/zip.hpp"

namespace veldcrawl::commands::reports {
namespace {

using storage::Value;

// Serves both as the fill level at which the write buffer is flushed and as the size of one read.
constexpr std::size_t kChunk = 256 * 1024;
// Counted in UTF-8 bytes, not letters: 160 bytes hold 160 ASCII characters but only 80 Cyrillic
// letters.
constexpr std::size_t kMaxEntryTitleBytes = 160;

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// A temporary file in the bundle's Cache folder: written through a buffer, patched in place (the
// ZIP writer's local headers), read back in chunks, and removed when dropped.
class ScratchFile final : public formats::SeekableSink {
 public:
  static Result<std::unique_ptr<ScratchFile>> create(const std::filesystem::path& path) {
    // O_EXCL refuses a path that already exists, so each scratch file needs a name of its own
    // within the folder. Mode 0600 limits access to the owner, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_text(errno));
    return std::unique_ptr<ScratchFile>(new ScratchFile(path, fd));
  }
  // A copy would close the same descriptor and remove the same file a second time.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() override {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  Result<void> write(std::string_view bytes) override {
    buffer_.append(bytes);
    // Small writes gather in the buffer, so a disk error may surface at a later write or flush
    // than the one that supplied the bytes.
    if (buffer_.size() >= kChunk) return flush();
    return base::ok();
  }
  // The logical end of the file, buffered bytes included: 1000 flushed and 24 waiting give 1024.
  // Offsets taken from it hold no matter when the flush happens.
  [[nodiscard]] std::uint64_t position() const override { return flushed_ + buffer_.size(); }
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    // Flushing first puts the range to patch on disk and makes flushed_ cover everything written
    // so far.
    auto flushed = flush();
    if (!flushed) return flushed;
    // A patch may overwrite but not extend the file. Comparing with flushed_ - offset avoids the
    // overflow that offset + size could have. With 100 bytes written, 10 bytes at offset 90 pass
    // and 11 are refused.
    if (offset > flushed_ || bytes.size() > flushed_ - offset) return fail("write outside the written bytes");
    return write_all(bytes, static_cast<off_t>(offset));
  }

  Result<void> flush() {
    // The counter and the buffer change only after the whole buffer is written, so a repeated
    // flush after a failure starts again at the same offset.
    auto written = write_all(buffer_, static_cast<off_t>(flushed_));
    if (!written) return written;
    flushed_ += buffer_.size();
    buffer_.clear();
    return base::ok();
  }

  // Hands the whole file to `each` in chunks.
  template <class Each>
  Result<void> read_back(Each&& each) {
    auto flushed = flush();
    if (!flushed) return flushed;
    std::string chunk(kChunk, '\0');
    // Each call starts at offset 0, which lets one file be read back more than once. The view
    // given to `each` points into a chunk that the next read overwrites, so the callback must use
    // or copy the bytes before it returns.
    for (std::uint64_t at = 0; at < flushed_;) {
      const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
      // The file is shorter than flushed_ says. Without this test the loop would never advance.
      if (got == 0) return fail("temporary file ended early");
      auto handled = each(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      if (!handled) return handled;
      at += static_cast<std::uint64_t>(got);
    }
    return base::ok();
  }

 private:
  ScratchFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  Result<void> write_all(std::string_view bytes, off_t offset) {
    // pwrite may take only part of the bytes, so the loop carries on with the rest; a call
    // interrupted by a signal is simply repeated.
    while (!bytes.empty()) {
      const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
      offset += written;
    }
    return base::ok();
  }

  std::filesystem::path path_;
  int fd_;
  std::string buffer_;
  std::uint64_t flushed_ = 0;
};

// Takes the CSV dialect of a dataset as it is written and stores its dataset sheet text (the
// rows of build_dataset_sheet) in a scratch file.
class LocalizedCsvSink final : public formats::ByteSink {
 public:
  LocalizedCsvSink(ScratchFile& file, bool russian, const ReportDocument* document)
      : file_(file), localizer_(russian, document) {
    // The first row must reach the localizer as the header, because that fixes the column
    // positions the data rows rely on. The callback captures `this`, so the sink has to stay where
    // it was built.
    each_ = [this](std::vector<std::string>& row) -> Result<void> {
      if (first_) {
        localizer_.header(row);
        first_ = false;
      } else {
        localizer_.row(row);
      }
      line_.clear();
      formats::write_csv_row(line_, row);
      return file_.write(line_);
    };
  }
  Result<void> write(std::string_view bytes) override {
    // The byte-order mark goes out once, ahead of the first chunk. Chunks may end in the middle of
    // a row, which is why one reader_ is kept across calls.
    if (!started_) {
      started_ = true;
      auto bom = file_.write(formats::kUtf8Bom);
      if (!bom) return bom;
    }
    return reader_.feed(bytes, each_);
  }
  // Must follow the last write: ending the reader can still yield a final row, and that row has to
  // be written before the flush.
  Result<void> finish() {
    auto finished = reader_.finish(each_);
    if (!finished) return finished;
    return file_.flush();
  }

 private:
  ScratchFile& file_;
  DatasetSheetLocalizer localizer_;
  formats::CsvRowReader reader_;
  formats::CsvRowReader::RowCallback each_;
  std::string line_;
  bool first_ = true;
  bool started_ = false;
};

Result<void> copy_into_entry(formats::ZipWriter& zip, std::string_view name, ScratchFile& file) {
  auto started = zip.start_entry(name);
  if (!started) return started;
  return file.read_back([&zip](std::string_view chunk) { return zip.write(chunk); });
}

bool has_output(const codecs::ExportRequest& request, codecs::ReportOutputFormat output) {
  return std::find(request.outputs.begin(), request.outputs.end(), output) != request.outputs.end();
}

// One scan table, localized, in its scratch file.
struct BundleTable {
  Dataset dataset;
  std::string_view english_sheet;
  std::string_view russian_sheet;
  std::string_view entry;
  std::unique_ptr<ScratchFile> file;
  // Passed to appendix_sheet_names as the number of data rows, so it must not count the header.
  std::int64_t rows = 0;
};

Result<void> write_appendix(const std::vector<BundleTable*>& order, const ReportDocument& document, bool russian,
                            std::uint64_t rows_per_sheet, ScratchFile& file) {
  // The writer takes all sheet names up front and begin_sheet() takes none, so the names must
  // stand in exactly the order in which sheets are begun below: the summary, then each table with
  // its continuation sheets.
  std::vector<std::string> names{russian ? "Сводка" : "Summary"};
  for (const BundleTable* table : order) {
    for (std::string& name : appendix_sheet_names(russian ? table->russian_sheet : table->english_sheet,
                                                  table->rows, rows_per_sheet)) {
      names.push_back(std::move(name));
    }
  }
  formats::XlsxStreamWriter writer(file, std::move(names));
  auto begun = writer.begin_sheet();
  if (!begun) return begun;
  for (const auto& row : build_summary_sheet(document)) {
    auto added = writer.add_row(row);
    if (!added) return added;
  }
  for (BundleTable* table : order) {
    auto sheet = writer.begin_sheet();
    if (!sheet) return sheet;
    std::vector<std::string> header;
    bool have_header = false;
    std::uint64_t in_sheet = 0;
    formats::CsvRowReader reader(formats::CsvGuard::strip);
    const formats::CsvRowReader::RowCallback each = [&](std::vector<std::string>& row) -> Result<void> {
      if (!have_header) {
        have_header = true;
        header = row;
        return writer.add_row(row);
      }
      // Tested before a row is added, so a table that exactly fills its sheet opens no further
      // one. With 1000 per sheet, row 1001 begins the second sheet and 2000 rows end there,
      // matching the two names that appendix_sheet_names gave.
      if (in_sheet == rows_per_sheet) {
        auto next = writer.begin_sheet();
        if (!next) return next;
        auto repeated = writer.add_row(header);
        if (!repeated) return repeated;
        in_sheet = 0;
      }
      ++in_sheet;
      return writer.add_row(row);
    };
    auto read = table->file->read_back([&](std::string_view chunk) { return reader.feed(chunk, each); });
    if (!read) return read;
    auto finished = reader.finish(each);
    if (!finished) return finished;
  }
  auto done = writer.finish();
  if (!done) return done;
  return file.flush();
}

}  // namespace

std::string clean_evidence_title(std::string_view title) {
  static constexpr std::string_view kDropped = "<>:\"/\\|?*";
  std::string out;
  std::size_t total = 0;
  for (std::size_t at = 0; at < title.size();) {
    const base::Utf8Step step = base::utf8_decode_at(title, at);
    const std::string_view character = title.substr(at, step.length);
    at += step.length;
    const char32_t c = step.code_point;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    // Characters are removed, not replaced: "a/b" becomes "ab". The test against 0x80 protects the
    // narrowing cast, which would otherwise turn U+012F into 0x2F, the slash.
    if (c < 0x80 && kDropped.find(static_cast<char>(c)) != std::string_view::npos) continue;
    // An ill-formed byte stands as U+FFFD, as a file name cannot hold it.
    std::string encoded;
    if (step.valid) {
      encoded = std::string(character);
    } else {
      base::utf8_append(encoded, base::kReplacementCharacter);
    }
    // Each character is counted whole before it is added, so the cut never falls inside a
    // multi-byte sequence.
    total += encoded.size();
    if (total > kMaxEntryTitleBytes) break;
    out += encoded;
  }
  std::string trimmed(base::trim_white_space(out));
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  return trimmed;
}

Result<std::vector<EvidenceGroup>> collect_evidence_groups(storage::Executor& db, std::string_view scan_id,
                                                           const codecs::ReportExportFilters& filters,
                                                           bool russian) {
  // Gives one row per issue type. Its priority is the highest among its issues: 70, 45, 20 or 10
  // by severity plus five times the page weight, so a warning of weight 2 scores 45 + 10 = 55.
  // Ties are broken by type name, which keeps the numbering stable. The left join lets issues
  // without a matching page through to the filter.
  const std::string sql =
      "SELECT i.issue_type AS issue_type, MIN(i.title) AS title, COUNT(*) AS count, "
      "MAX((CASE i.severity WHEN 'critical' THEN 70 WHEN 'warning' THEN 45 WHEN 'notice' THEN 20 ELSE 10 END) "
      "+ 5 * (" +
      std::string(report_page_weight_sql()) +
      ")) AS priority FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id " +
      issue_filter_clause(filters) + " GROUP BY i.issue_type ORDER BY priority DESC, i.issue_type ASC";
  auto rows = db.fetch_all(sql, {Value(scan_id)});
  if (!rows) return rows.take_error();
  std::vector<EvidenceGroup> groups;
  for (const storage::Row& row : *rows) {
    auto type = row.text("issue_type");
    if (!type) return type.take_error();
    auto stored_title = row.opt_text("title");
    if (!stored_title) return stored_title.take_error();
    auto count = row.i64("count");
    if (!count) return count.take_error();
    EvidenceGroup group;
    group.issue_type = std::move(*type);
    // The type's title in the report language; a type the titles do not know keeps its issues' own.
    if (const auto title = report_issue_title(group.issue_type, russian)) {
      group.title = std::string(*title);
    } else {
      group.title = stored_title->value_or("");
    }
    // Numbers start at 1 and follow the priority order. As part of the entry name they keep two
    // types with the same cleaned title apart.
    group.number = groups.size() + 1;
    group.entry_name = std::string(russian ? "Приложение" : "Appendix") + " " + std::to_string(group.number) +
                       " \u2014 " + clean_evidence_title(group.title) + ".xlsx";
    group.occurrence_count = *count;
    groups.push_back(std::move(group));
  }
  return groups;
}

Result<std::int64_t> build_report_bundle(storage::Executor& db, const codecs::ExportRequest& request,
                                         std::string_view scan_id, const ReportDocument& document,
                                         const std::optional<std::filesystem::path>& pdf_engine,
                                         formats::SeekableSink& out, const BundleOptions& options) {
  using codecs::ReportOutputFormat;
  const bool russian = is_russian_report(document);
  // Zero stands for the default size, and replacing it here keeps a zero from reaching the sheet
  // arithmetic.
  const std::uint64_t rows_per_sheet = options.rows_per_sheet == 0 ? kSheetDataRows : options.rows_per_sheet;
  formats::ZipWriter zip(out);
  std::int64_t row_count = 0;

  if (has_output(request, ReportOutputFormat::html)) {
    auto added = write_zip_entry(zip, "report.html", render_client_report_html(document));
    if (!added) return added.take_error();
  }
  if (has_output(request, ReportOutputFormat::pdf)) {
    std::filesystem::path engine;
    // The engine is looked up only when a PDF is wanted and the caller gave none, so other
    // requests do not depend on finding one.
    if (pdf_engine) {
      engine = *pdf_engine;
    } else {
      auto resolved = resolve_pdf_engine_path();
      if (!resolved) return resolved.take_error();
      engine = std::move(*resolved);
    }
    auto pdf = render_report_pdf(engine, document);
    if (!pdf) return pdf.take_error();
    auto added = write_zip_entry(zip, "report.pdf", *pdf);
    if (!added) return added.take_error();
  }

  const bool xlsx = has_output(request, ReportOutputFormat::xlsx);
  const bool csv = has_output(request, ReportOutputFormat::csv);
  const bool evidence = !document.evidence_groups.empty();
  // Declared out here so that the folder outlives the scratch files inside it. Evidence is part of
  // the condition because the last loop dereferences `scratch` even when neither xlsx nor csv was
  // requested.
  std::optional<CacheFolder> scratch;
  if (xlsx || csv || evidence) {
    auto folder = CacheFolder::create("bundle-");
    if (!folder) return folder.take_error();
    scratch.emplace(std::move(*folder));
  }

  if (xlsx || csv) {
    std::array<BundleTable, 4> tables{{
        {Dataset::urls, "Affected URLs", "Затронутые URL", "csv/urls.csv", nullptr, 0},
        {Dataset::issues, "Issues", "Проблемы", "csv/issues.csv", nullptr, 0},
        {Dataset::resources, "Resources", "Ресурсы", "csv/resources.csv", nullptr, 0},
        {Dataset::redirects, "Redirects", "Редиректы", "csv/redirects.csv", nullptr, 0},
    }};
    for (BundleTable& table : tables) {
      auto file = ScratchFile::create(scratch->path() / (std::string(dataset_name(table.dataset)) + ".csv"));
      if (!file) return file.take_error();
      table.file = std::move(*file);
      // Only the issues table gets the document. The others have their headers translated for a
      // Russian report and their data rows left alone.
      LocalizedCsvSink localized(*table.file, russian, table.dataset == Dataset::issues ? &document : nullptr);
      CsvDatasetSink sink(localized);
      auto run = write_dataset(db, table.dataset, request.project_id, scan_id, request.filters, sink);
      if (!run) return run.take_error();
      auto finished = localized.finish();
      if (!finished) return finished.take_error();
      table.rows = run->row_count;
      // Counted once per table, even when the rows go into both the workbook and a CSV entry.
      row_count += run->row_count;
    }
    if (xlsx) {
      auto file = ScratchFile::create(scratch->path() / "appendix.xlsx");
      if (!file) return file.take_error();
      // The workbook puts issues ahead of URLs, while the CSV entries below keep the order of the
      // array.
      const std::vector<BundleTable*> order{&tables[1], &tables[0], &tables[2], &tables[3]};
      auto written = write_appendix(order, document, russian, rows_per_sheet, **file);
      if (!written) return written.take_error();
      auto copied = copy_into_entry(zip, "appendix.xlsx", **file);
      if (!copied) return copied.take_error();
    }
    if (csv) {
      for (BundleTable& table : tables) {
        auto copied = copy_into_entry(zip, table.entry, *table.file);
        if (!copied) return copied.take_error();
      }
    }
  }

  // Evidence workbooks go in whenever the document lists groups, whatever outputs were requested.
  // Each scratch file is dropped at the end of its pass, so only one of them takes up disk space
  // at a time.
  for (const EvidenceGroup& group : document.evidence_groups) {
    auto file = ScratchFile::create(scratch->path() / ("evidence-" + std::to_string(group.number) + ".xlsx"));
    if (!file) return file.take_error();
    auto written =
        stream_evidence_workbook(db, document.scan_id, request.filters, group, russian, rows_per_sheet, **file);
    if (!written) return written.take_error();
    auto copied = copy_into_entry(zip, group.entry_name, **file);
    if (!copied) return copied.take_error();
    row_count += group.occurrence_count;
  }

  // Reached only when every entry succeeded. An earlier return does not take back bytes already in
  // `out`, so after an error the caller holds an unfinished archive.
  auto finished = zip.finish();
  if (!finished) return finished.take_error();
  return row_count;
}

}  // namespace veldcrawl::commands::reports
