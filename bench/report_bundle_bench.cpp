// The report bundle on the synthetic scan of report_package_bench (100,000 pages, 2,000,000 links,
// 500,000 issues in 12 types): the appendix workbook, the four CSV tables and one evidence
// workbook per issue type, streamed into a new file.
//
//   report_package_bench generate DIR     writes the database (see that benchmark)
//   report_bundle_bench run DIR           builds the bundle into DIR/bundle-N.zip and prints its
//                                         time, size and row count, the resident memory before
//                                         and the peak after, beside the floor: SQLite alone
//                                         preparing and stepping the same statements (the four
//                                         tables once, the evidence pages of each type three
//                                         times, by the same keys) over the same rows
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/reports/bundle.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/document.hpp"
#include "commands/reports/package.hpp"
#include "base/app_root.hpp"
#include "storage/database.hpp"

namespace {

using namespace veldcrawl;
using Clock = std::chrono::steady_clock;

// Unwraps a Result or ends the process: on failure it prints the error after the label and exits
// with 1, so code after a call can rely on the value. The value is moved out of the by-value
// parameter.
template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  // For a Result<void> this branch is discarded at compile time, as there is no value to return.
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The highest resident size of the process so far, which never falls again. Linux reports
// ru_maxrss in kilobytes, so one division by 1024 gives megabytes.
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The second field of statm is the resident size in pages: with 4096-byte pages, 25,600 of them
// give 100 MB. If the file can't be read, the result is 0.
long current_rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The bundle written into a new file, patched in place.
class FileSink final : public formats::SeekableSink {
 public:
  // The "x" in the mode makes fopen fail when the file exists, so an earlier bundle is never
  // overwritten.
  explicit FileSink(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wbx")) {
    if (file_ == nullptr) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~FileSink() override { std::fclose(file_); }
  Result<void> write(std::string_view bytes) override {
    // write_at leaves the file position inside the data already written, so each append first
    // seeks back to the end.
    std::fseek(file_, 0, SEEK_END);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail("write failed");
    // Counts appended bytes only, and only after a full write. A patch replaces bytes already
    // counted, so position() matches the file's length as long as patches stay within it.
    size_ += bytes.size();
    return base::ok();
  }
  [[nodiscard]] std::uint64_t position() const override { return size_; }
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    std::fseek(file_, static_cast<long>(offset), SEEK_SET);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return fail("write failed");
    return base::ok();
  }

 private:
  std::FILE* file_;
  std::uint64_t size_ = 0;
};

// Steps the statement until it returns no further row, and reads every column as text so that
// SQLite has to fetch and convert each value. The statement must already be bound.
void step_all(sqlite3* db, sqlite3_stmt* statement, std::size_t& bytes, std::string* last_id) {
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const unsigned char* text = sqlite3_column_text(statement, c);
      if (text != nullptr) bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
    }
    // Overwritten on each row, so it ends as the id of the last one. A page without rows leaves
    // the caller's value unchanged, which is what ends the paging in floor_seconds. Column 0 must
    // be the id.
    if (last_id != nullptr) *last_id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  (void)db;
}

// The caller owns the returned statement and must finalize it before closing the database.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "floor prepare: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

// SQLite alone on the bundle's statements: each table's query once, and for each evidence group
// three passes of pages of 500 after the last id.
double floor_seconds(const std::filesystem::path& database, const std::vector<commands::reports::EvidenceGroup>& groups) {
  using namespace commands::reports;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::exit(1);
  std::size_t bytes = 0;
  // The clock starts after the database is opened and stops before it is closed, so the floor
  // covers preparing, binding, stepping and finalizing.
  const auto start = Clock::now();
  for (const Dataset dataset : {Dataset::urls, Dataset::issues, Dataset::resources, Dataset::redirects}) {
    sqlite3_stmt* statement = prepare(db, dataset_sql(dataset, {}));
    sqlite3_bind_text(statement, 1, "s", 1, SQLITE_STATIC);
    step_all(db, statement, bytes, nullptr);
    sqlite3_finalize(statement);
  }
  // The filter clause has to supply the WHERE and the first parameter, the scan id, because the
  // issue type is bound as parameter 2 and the last id as parameter 3.
  const std::string base =
      "SELECT i.id, i.severity, i.title, i.description, i.recommendation, i.evidence_json, u.normalized_url "
      "FROM issues i LEFT JOIN urls u ON u.id = i.url_id AND u.scan_id = i.scan_id " +
      issue_filter_clause({}) + " AND i.issue_type=?";
  sqlite3_stmt* first = prepare(db, base + " ORDER BY i.id LIMIT 500");
  sqlite3_stmt* next = prepare(db, base + " AND i.id > ? ORDER BY i.id LIMIT 500");
  for (const EvidenceGroup& group : groups) {
    for (int pass = 0; pass < 3; ++pass) {
      std::string last;
      std::string before;
      // A statement that has been stepped must be reset before it accepts new bindings.
      sqlite3_reset(first);
      sqlite3_bind_text(first, 1, "s", 1, SQLITE_STATIC);
      sqlite3_bind_text(first, 2, group.issue_type.c_str(), -1, SQLITE_TRANSIENT);
      step_all(db, first, bytes, &last);
      // Stops when a page brings no new id. With 1,200 issues the pages hold 500, 500, 200 and 0
      // rows, and the empty one leaves last equal to before. A type without issues leaves last
      // empty, so the second statement isn't run.
      while (!last.empty() && last != before) {
        before = last;
        sqlite3_reset(next);
        sqlite3_bind_text(next, 1, "s", 1, SQLITE_STATIC);
        sqlite3_bind_text(next, 2, group.issue_type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(next, 3, before.c_str(), -1, SQLITE_TRANSIENT);
        step_all(db, next, bytes, &last);
      }
    }
  }
  sqlite3_finalize(first);
  sqlite3_finalize(next);
  const double took = seconds_since(start);
  sqlite3_close(db);
  if (bytes == 0) std::fprintf(stderr, "floor read nothing\n");
  return took;
}

void run(const std::filesystem::path& dir) {
  using namespace commands::reports;
  base::set_app_root_override(dir);
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  // Read once the database is open, so the printed growth leaves out the cost of opening it.
  const long rss_before = current_rss_mb();
  const auto start = Clock::now();
  const ReportPackage package = must(build_report_package(pool, "p", {}), "package");
  codecs::ExportRequest request;
  request.project_id = "p";
  request.outputs = {codecs::ReportOutputFormat::xlsx, codecs::ReportOutputFormat::csv};
  request.include_evidence = true;
  ReportDocument document = must(build_report_document(package, request), "document");
  document.evidence_groups = must(collect_evidence_groups(pool, package.scan.id, {}, false), "groups");
  std::filesystem::path out;
  // The condition assigns the candidate path and tests it, so out ends as the first free name:
  // with bundle-1.zip and bundle-2.zip present, it is bundle-3.zip.
  for (int n = 1; std::filesystem::exists(out = dir / ("bundle-" + std::to_string(n) + ".zip")); ++n) {
  }
  std::int64_t rows = 0;
  {
    // The block closes the sink, which flushes the buffered bytes, before the time is taken and
    // the file's size is read.
    FileSink sink(out);
    rows = must(build_report_bundle(pool, request, package.scan.id, document, std::nullopt, sink), "bundle");
  }
  const double took = seconds_since(start);
  // Must be read before floor_seconds runs in this same process, or the floor's own memory could
  // raise the peak.
  const long rss_peak = peak_rss_mb();
  const double floor = floor_seconds(dir / "Data" / "Database" / "marrowfield.sqlite", document.evidence_groups);
  std::printf("bundle (xlsx, csv, %zu evidence workbooks): %.1f s, %.0f MB, %lld rows; RSS before %ld MB, peak %ld MB "
              "(+%ld MB); floor (SQLite alone, same statements) %.1f s\n",
              document.evidence_groups.size(), took,
              static_cast<double>(std::filesystem::file_size(out)) / (1024 * 1024), static_cast<long long>(rows),
              rss_before, rss_peak, rss_peak - rss_before, floor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "run") {
    run(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: report_bundle_bench run DIR (the database of report_package_bench generate DIR)\n");
  return 2;
}
