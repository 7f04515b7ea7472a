// The export run on a synthetic scan: 100,000 pages, 2,000,000 links, 3,000,000 resource rows,
// 500,000 issues and a three-hop redirect on every tenth page.
//
//   export_run_bench generate DIR [PAGES]   writes the database into DIR/Data/Database (INSERT ...
//                                           SELECT over a counter, one transaction)
//   export_run_bench preview DIR [ROUNDS]   median milliseconds of preview_export without filters and
//                                           with the "success" and "indexable" filters, each beside its
//                                           floor: the same four COUNT statements on a plain SQLite
//                                           connection
//   export_run_bench run DIR JOB            one create_export in this process: JOB is "urls-csv",
//                                           "urls-xlsx", "urls-json" (all 133 URL columns) or
//                                           "issues-xlsx"; seconds, file size, the resident memory
//                                           before the run and the peak after it, and the floor (the
//                                           dataset's statement stepped on a plain SQLite connection,
//                                           every column read as text)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "codecs/url_list_query.hpp"
#include "commands/reports/constructor.hpp"
#include "commands/reports/counts.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/export_run.hpp"
#include "commands/reports/report_filters.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_row.hpp"
#include "storage/database.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::commands;
using Clock = std::chrono::steady_clock;
using storage::Value;

// Unwraps a Result or ends the process with exit code 1 after printing `what` and the error, so
// the code below reads as a straight sequence with no error paths. std::exit does not destroy
// local objects, so a transaction that is still open at that point is never committed. The `if
// constexpr` lets the same helper take a Result<void>, which has no value to move out.
template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// steady_clock never steps backwards, so a change of the system time during a long run cannot
// distort a measurement.
double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ru_maxrss is counted in kilobytes on Linux, hence the single division. It is a high-water mark
// for the whole process and does not fall when memory is freed, which is why the moment of the
// call matters in run().
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// The second field of statm is the resident size in pages; the first, the total size, is read only
// to get past it. With 4096-byte pages, 25600 resident pages give 100 MB. If the file cannot be
// read the result is 0.
long current_rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

std::filesystem::path database_file(const std::filesystem::path& dir) {
  return dir / "Data" / "Database" / std::string(storage::kDatabaseFileName);
}

// A counter 0 .. n-1 as a table expression.
std::string counter(std::size_t n) {
  // The recursion adds a row while k is below n - 1, so the last value is n - 1 itself: n = 3
  // gives the condition k < 2 and the rows 0, 1, 2.
  return "(WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < " +
         std::to_string(n - 1) + ") SELECT k FROM c)";
}

// Rows refer to each other through ids computed from the counter ('u' || k for pages), so no
// insert has to look up a parent. The project id 'p' and scan id 's' are the ones preview() and
// run() ask for; change them together.
void generate(const std::filesystem::path& dir, std::size_t pages) {
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const auto start = Clock::now();
  // Without this, SQLite would commit after each INSERT. It also means that a failing insert
  // leaves none of the rows behind.
  auto tx = must(pool.begin(), "begin");
  const std::string stamp = "'2026-01-01T00:00:00+00:00'";
  must(tx.execute(std::string("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, "
                              "updated_at) VALUES ('p', 'Bench Site', 'https://site.localhost', "
                              "'https://site.localhost/', ") +
                  stamp + ", " + stamp + ")"),
       "project");
  must(tx.execute(
           std::string("INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, "
                       "request_delay_ms, concurrency, user_agent, respect_robots_txt, use_sitemap, "
                       "created_at, updated_at) VALUES ('s', 'p', 'completed', 100000, 10, 0, 10, 'bench', "
                       "1, 0, ") +
           stamp + ", " + stamp + ")"),
       "scan");
  // An SQL expression, not a value: SQLite evaluates it per row. k = 85 gives section-5/page-85.
  // It fills both the url and the normalized_url column.
  const std::string page = "'https://site.localhost/section-' || (k % 40) || '/page-' || k";
  // The divisors 20 and 7 share no factor, so status and indexability vary independently: page 140
  // is both 404 and noindex. With 100,000 pages, 5,000 are 404 and 14,286 are noindex. The printf
  // repeats 'x' 400 times, which makes the policy text 420 characters long and each row wide
  // enough for reading it to cost something.
  must(tx.execute(
           "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, title, "
           "meta_description, h1, content_security_policy, indexable, indexability_status, depth, "
           "url_depth, word_count, text_to_code_ratio, inlinks_count, outlinks_count, created_at, "
           "updated_at) SELECT 'u' || k, 's', " +
           page + ", " + page +
           ", CASE WHEN k % 20 = 0 THEN 404 ELSE 200 END, 'text/html; charset=utf-8', 'Page ' || k || ', "
           "a title', 'A description of page ' || k, 'Heading ' || k, 'default-src ''self''; ' || "
           "printf('%.*c', 400, 'x'), k % 7 != 0, CASE WHEN k % 7 = 0 THEN 'noindex' ELSE 'indexable' "
           "END, k % 6, 2, 420, 0.125, 20, 20, " +
           stamp + ", " + stamp + " FROM " + counter(pages)),
       "urls");
  // Integer division gives each page a run of 20 consecutive links. Link 41 belongs to u2 and
  // points at page 287, and the modulo keeps targets below the page count.
  must(
      tx.execute(
          "INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, "
          "anchor_text, created_at) SELECT 'l' || k, 's', 'u' || (k / 20), "
          "'https://site.localhost/section-1/page-' || ((k * 7) % " +
          std::to_string(pages) + "), 'https://site.localhost/section-1/page-' || ((k * 7) % " +
          std::to_string(pages) + "), 'internal', 'anchor ' || k, " + stamp + " FROM " + counter(pages * 20)),
      "links");
  // Thirty rows per page, numbered 0 to 29 in dom_order, drawn from 300 distinct scripts so the
  // same URL recurs across pages. Row 305 belongs to u10, names app-5.js and has order 5.
  must(tx.execute(
           "INSERT INTO resources (id, scan_id, source_url_id, resource_url, normalized_resource_url, "
           "resource_type, status_code, content_type, content_length, dom_order, created_at) SELECT 'r' || "
           "k, 's', 'u' || (k / 30), 'https://site.localhost/assets/app-' || (k % 300) || '.js', "
           "'https://site.localhost/assets/app-' || (k % 300) || '.js', 'script', 200, "
           "'text/javascript', 2048, k % 30, " +
           stamp + " FROM " + counter(pages * 30)),
       "resources");
  // Each page gets all five issue types once: one critical, one notice and three warnings. The
  // critical severity therefore matches a fifth of the rows.
  must(tx.execute(
           "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
           "recommendation, created_at) SELECT 'i' || k, 's', 'u' || (k / 5), CASE k % 5 WHEN 0 THEN "
           "'missing_h2' WHEN 1 THEN 'thin_content' WHEN 2 THEN 'title_too_long' WHEN 3 THEN "
           "'broken_link' ELSE 'missing_alt' END, CASE k % 5 WHEN 3 THEN 'critical' WHEN 0 THEN 'notice' "
           "ELSE 'warning' END, 'Issue title ' || (k % 5), 'What is wrong', 'Fix it', " +
           stamp + " FROM " + counter(pages * 5)),
       "issues");
  // Three consecutive rows form one chain, with hop_index 0, 1, 2. Rows 3 to 5 all belong to u10,
  // and row 4 leads from hop-4 to hop-5. Dividing by 10 before multiplying by 3 in the row count
  // keeps every chain complete.
  must(tx.execute(
           "INSERT INTO redirect_chains (id, scan_id, source_url_id, source_url, hop_index, hop_url, "
           "status_code, location, final_url, created_at) SELECT 'h' || k, 's', 'u' || ((k / 3) * 10), "
           "'https://site.localhost/page-' || ((k / 3) * 10), k % 3, 'https://site.localhost/hop-' || k, "
           "301, 'https://site.localhost/hop-' || (k + 1), 'https://site.localhost/final', " +
           stamp + " FROM " + counter(pages / 10 * 3)),
       "redirects");
  must(tx.commit(), "commit");
  // Gathers the statistics SQLite's query planner uses to choose indexes and join order. It comes
  // after the commit so that they describe the full tables.
  must(pool.execute("ANALYZE"), "analyze");
  std::printf("generated %zu pages, %zu links, %zu resources, %zu issues in %.1f s\n", pages, pages * 20,
              pages * 30, pages * 5, millis_since(start) / 1000);
}

// A plain SQLite connection of the benchmark's database.
struct PlainConnection {
  sqlite3* db = nullptr;
  // Read-only, so a missing file is an error here and is not created. SQLite normally hands back a
  // handle even when opening fails, which is what sqlite3_errmsg reads.
  explicit PlainConnection(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "floor open: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  ~PlainConnection() { sqlite3_close(db); }

  // Steps `sql` with its values, reading every column as text; returns the first column of the
  // last row as an integer.
  std::int64_t step(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      // The URL table's HTML-page test is a function of our connections; a plain one lacks it.
      std::fprintf(stderr, "floor prepare: %s\n", sqlite3_errmsg(db));
      // The benchmark carries on after this, so a floor time printed below such a message does not
      // include the statement.
      return -1;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& value = values[i].storage();
      // SQLite numbers parameters from 1. A value that is neither text nor an integer stays
      // unbound, which SQLite treats as NULL.
      const int index = static_cast<int>(i + 1);
      if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(statement, index, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(statement, index, *number);
      }
    }
    std::int64_t first = 0;
    std::size_t bytes = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      first = sqlite3_column_int64(statement, 0);
      for (int c = 0; c < columns; ++c) {
        // sqlite3_column_text converts the value, and sqlite3_column_bytes then gives the length
        // of that text, so the order matters. A NULL column returns a null pointer and adds
        // nothing.
        if (sqlite3_column_text(statement, c))
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
      }
    }
    sqlite3_finalize(statement);
    // Even a COUNT of zero reads as the one-byte text "0", so this message means that no row came
    // back or that all its columns were NULL or empty.
    if (bytes == 0) std::fprintf(stderr, "floor read nothing\n");
    return first;
  }
};

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// with four rounds, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The four statements of the preview's counts, as the count operations build them.
std::vector<std::string> count_statements(const codecs::ReportExportFilters& filters) {
  // The LEFT JOIN keeps issues that have no matching page, while the resource and redirect counts
  // below drop such rows through their INNER JOIN.
  const std::string issues =
      "SELECT COUNT(*) FROM issues i LEFT JOIN urls u ON u.id=i.url_id AND u.scan_id=i.scan_id ";
  const auto joined = [&](std::string_view table) {
    return "SELECT COUNT(*) FROM " + std::string(table) +
           " r INNER JOIN urls u ON u.id = r.source_url_id AND u.scan_id = r.scan_id WHERE r.scan_id = ?" +
           reports::url_filter_conditions("u.", filters);
  };
  // Each statement starts with one placeholder for the scan id, the only value preview() binds.
  return {reports::url_filter_clause("SELECT COUNT(*) FROM urls WHERE scan_id = ?", filters),
          issues + reports::issue_severity_clause("WHERE i.scan_id = ?", filters) +
              reports::url_filter_conditions("u.", filters),
          joined("resources"), joined("redirect_chains")};
}

// Both connections are opened before the clock starts. Each round times the export's preview and
// then the floor, so a slow spell of the machine tends to affect both medians.
void preview(const std::filesystem::path& dir, int rounds) {
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  PlainConnection plain(database_file(dir));
  struct Case {
    const char* name;
    codecs::ReportExportFilters filters;
  };
  // The filters are filled by position, so the order of the members in ReportExportFilters decides
  // what each string means here.
  const Case cases[] = {{"no filters", {}},
                        {"success", {"success", std::nullopt, std::nullopt}},
                        {"indexable, critical", {std::nullopt, "indexable", "critical"}}};
  for (const Case& c : cases) {
    codecs::ExportRequest request;
    request.project_id = "p";
    request.outputs = {codecs::ReportOutputFormat::html, codecs::ReportOutputFormat::csv};
    request.sections = {"cover"};
    request.filters = c.filters;
    std::vector<double> ours, floor;
    reports::ExportPreview last;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      last = must(reports::preview_export(pool, request), "preview");
      ours.push_back(millis_since(start));
      start = Clock::now();
      const Value scan("s");
      // The same filters go into the request and into these statements. Building the SQL text
      // counts towards the floor time, which is tiny beside running it.
      for (const std::string& sql : count_statements(c.filters)) plain.step(sql, {scan});
      floor.push_back(millis_since(start));
    }
    std::printf(
        "preview_export %-22s %8.1f ms  floor %8.1f ms  (urls %lld issues %lld resources %lld redirects "
        "%lld)\n",
        c.name, median(ours), median(floor), static_cast<long long>(last.urls),
        static_cast<long long>(last.issues), static_cast<long long>(last.resources),
        static_cast<long long>(last.redirects));
  }
}

// Handles one job per process because the peak memory is a process-wide maximum: a second job
// would inherit the peak of the first.
void run(const std::filesystem::path& dir, std::string_view job) {
  base::set_app_root_override(dir);
  auto pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  codecs::ExportRequest request;
  request.project_id = "p";
  std::string floor_sql;
  std::vector<Value> floor_values;
  if (job.substr(0, 5) == "urls-") {
    request.resources = {codecs::ExportDataset::urls};
    std::vector<std::string> all;
    for (const auto& column : reports::export_column_catalog(codecs::ExportDataset::urls))
      all.emplace_back(column.id);
    request.columns["urls"] = all;
    const results::UrlListFilter filter = results::build_url_list_filter(codecs::default_url_list_query("s"));
    // The values must stay in the order of the placeholders inside filter.where. The trailing id
    // settles ties in the sort column, so the row order is fixed.
    floor_sql = "SELECT " + results::url_row_column_list() + " FROM urls" + filter.where + " ORDER BY " +
                std::string(filter.sort_column) + " " + std::string(filter.sort_direction) + ", id ASC";
    floor_values = filter.values;
  } else if (job == "issues-xlsx") {
    request.resources = {codecs::ExportDataset::issues};
    floor_sql = reports::dataset_sql(reports::Dataset::issues, {});
    floor_values = {Value("s")};
  } else {
    std::fprintf(stderr, "unknown job %.*s\n", static_cast<int>(job.size()), job.data());
    std::exit(2);
  }
  // The part after the dash picks the format: "urls-csv" gives "csv". JSON is the fall-through for
  // anything that is not csv or xlsx.
  const std::string_view format = job.substr(job.find('-') + 1);
  request.format = format == "csv"    ? codecs::ExportFormat::csv
                   : format == "xlsx" ? codecs::ExportFormat::xlsx
                                      : codecs::ExportFormat::json;
  // Read after the database is open and the request is built, so the growth printed at the end
  // belongs to the export.
  const long before = current_rss_mb();
  const auto start = Clock::now();
  const codecs::ExportResult result = must(reports::execute_export_request(pool, request), "create_export");
  const double took = millis_since(start) / 1000;
  // Must be read before the floor runs, or the memory of the plain connection could raise the
  // peak.
  const long peak = peak_rss_mb();
  PlainConnection plain(database_file(dir));
  const auto floor_start = Clock::now();
  plain.step(floor_sql, floor_values);
  const double floor = millis_since(floor_start) / 1000;
  // File size is in millions of bytes, while the memory figures are in units of 1024 * 1024 bytes.
  std::printf(
      "create_export %-11s rows %7lld  %6.2f s  floor %6.2f s  %8.1f MB  RSS before %ld MB, peak %ld MB "
      "(+%ld MB)\n",
      std::string(job).c_str(), static_cast<long long>(result.row_count), took, floor,
      static_cast<double>(result.file_size) / 1e6, before, peak, peak - before);
}

}  // namespace

// Exit codes: 0 when the mode finished, 1 when a step inside it failed, 2 for a missing or unknown
// mode, too few arguments or an unknown job. The optional number falls back to 100,000 pages or 5
// rounds.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "generate") {
    generate(argv[2], argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 100000);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "preview") {
    preview(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "run") {
    run(argv[2], argv[3]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: export_run_bench generate DIR [PAGES] | preview DIR [ROUNDS] | run DIR "
               "urls-csv|urls-xlsx|urls-json|issues-xlsx\n");
  return 2;
}
