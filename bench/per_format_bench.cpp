// The per-format export commands and the report preferences save, through their command bodies.
//
//   per_format_bench urls-csv DIR   (after `exports_bench generate DIR`) export_urls_csv of the
//                                   scan (100,000 URLs by default): seconds, rows, file size and the
//                                   peak resident memory above its level before the call, beside
//                                   the floor (the same dataset statement stepped by SQLite alone on
//                                   a plain connection, every column read, measured the same way in
//                                   the same process first)
//   per_format_bench issues-csv DIR (after `veldcrawl-dev seed-scan --root DIR --issues-per-page 6`)
//                                   export_issues_csv_with_options of the seeded scan's issues
//   per_format_bench overview-title DIR  (on the same scan) export_url_overview_csv of every page
//                                   sorted by title, an order no index serves; both measured as
//                                   urls-csv is, beside the floor (the command's statement stepped by
//                                   SQLite alone with its default settings on a plain connection)
//   per_format_bench prefs DIR      save_report_preferences with a PNG logo of 2 MiB in a fresh
//                                   database below DIR: the first save (the logo decoded), the
//                                   median of 20 saves of the same settings (the logo, once passed, not
//                                   checked again) and of 20 saves that change the logo, beside the
//                                   floor (SQLite alone running the same upsert with the same
//                                   document text)
//   per_format_bench calls DIR... [--only WORD,...]
//                                   every export command of the command table once on each folder's
//                                   scan (seed-scan or export_run_bench generate), each call in a
//                                   process of its own with the heap trimmed first, the folders side
//                                   by side: rows, seconds, file size and the peak resident memory
//                                   above the level before the call, beside the floor (the call's
//                                   reads, captured from the pool's connections, replayed by SQLite
//                                   alone with its default settings) and the statements it ran
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/export_commands.hpp"
#include "app/result_commands.hpp"
#include "base/app_root.hpp"
#include "base/base64.hpp"
#include "codecs/json_reader.hpp"
#include "commands/reports/dataset_csv.hpp"
#include "commands/reports/preferences.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_row.hpp"
#include "storage/database.hpp"

namespace {

using namespace veldcrawl;
using Clock = std::chrono::steady_clock;

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A figure of /proc/self/status in MB ("VmRSS", "VmHWM").
long status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10) / 1024;
  }
  return -1;
}

// Resets the peak to the current level, so that the next VmHWM is the peak of what follows.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void is_html_page_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto text = [&](int i) -> std::optional<std::string_view> {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(argv[i])),
                            static_cast<std::size_t>(sqlite3_value_bytes(argv[i])));
  };
  sqlite3_result_int(context, storage::is_html_page(text(0), text(1), text(2)) ? 1 : 0);
}

// Steps `sql` on a plain SQLite connection with its default settings and reads every column as
// text; `values` bound in order.
void step_floor(const std::filesystem::path& file, const std::string& sql, const std::vector<storage::Value>& values) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_create_function(db, "is_html_page", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, is_html_page_function,
                          nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    if (const auto* number = std::get_if<std::int64_t>(&values[i].storage())) {
      sqlite3_bind_int64(statement, at, *number);
    } else if (const auto* text = std::get_if<std::string>(&values[i].storage())) {
      sqlite3_bind_text(statement, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    }
  }
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      sqlite3_column_text(statement, i);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (bytes == 0) std::fprintf(stderr, "floor read nothing\n");
}

// The floor, then one call of `command`, each with its time and its peak resident memory above
// the level before it.
void measure(const char* name, const std::filesystem::path& dir, const std::string& sql,
             const std::vector<storage::Value>& values, const std::function<codecs::Json()>& command) {
  reset_peak();
  const long floor_before = status_mb("VmRSS");
  const auto floor_start = Clock::now();
  step_floor(dir / "Data" / "Database" / "marrowfield.sqlite", sql, values);
  const double floor_ms = ms_since(floor_start);
  const long floor_peak = status_mb("VmHWM");

  reset_peak();
  const long before = status_mb("VmRSS");
  const auto start = Clock::now();
  const codecs::Json reply = command();
  const double took = ms_since(start);
  const long peak = status_mb("VmHWM");
  std::printf("%-16s rows %lld  %.2f s  %.1f MB file  RSS before %ld MB, peak %ld MB (+%ld MB)\n", name,
              reply["rowCount"].get<long long>(), took / 1000, reply["fileSize"].get<double>() / 1e6, before,
              peak, peak - before);
  std::printf("floor            %.2f s  RSS before %ld MB, peak %ld MB (+%ld MB)\n", floor_ms / 1000,
              floor_before, floor_peak, floor_peak - floor_before);
}

void urls_csv(const std::filesystem::path& dir) {
  base::set_app_root_override(dir);
  app::ManagedState state;
  state.pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const codecs::Json args = {{"projectId", "p"}};
  measure("export_urls_csv", dir, commands::reports::dataset_sql(commands::reports::Dataset::urls, {}),
          {storage::Value("s")}, [&] {
            return must(app::export_urls_csv_command(app::CommandRequest("export_urls_csv", args, state)),
                        "export_urls_csv");
          });
}

// The ids of the one project and its last scan that seed-scan wrote.
std::pair<std::string, std::string> seeded_scan(storage::DatabasePool& pool) {
  const storage::Row row = must(pool.fetch_one("SELECT p.id, COALESCE(p.last_scan_id, (SELECT s.id FROM scans s WHERE "
                                               "s.project_id = p.id ORDER BY s.created_at DESC LIMIT 1)) AS scan_id "
                                               "FROM projects p LIMIT 1"),
                                "project");
  return {must(row.text("id"), "project id"), must(row.text("scan_id"), "scan id")};
}

void issues_csv(const std::filesystem::path& dir) {
  base::set_app_root_override(dir);
  app::ManagedState state;
  state.pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const auto [project_id, scan_id] = seeded_scan(*state.pool);
  const codecs::Json args = {{"projectId", project_id}, {"filters", codecs::Json::object()}};
  measure("issues csv", dir, commands::reports::dataset_sql(commands::reports::Dataset::issues, {}),
          {storage::Value(scan_id)}, [&] {
            return must(app::export_issues_csv_with_options_command(
                            app::CommandRequest("export_issues_csv_with_options", args, state)),
                        "export_issues_csv_with_options");
          });
}

void overview_by_title(const std::filesystem::path& dir) {
  base::set_app_root_override(dir);
  app::ManagedState state;
  state.pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const auto [project_id, scan_id] = seeded_scan(*state.pool);
  codecs::UrlListQuery query;
  query.scan_id = scan_id;
  query.sort_by = "title";
  query.sort_direction = "asc";
  const commands::results::UrlListFilter filter = commands::results::build_url_list_filter(query);
  const std::string sql = "SELECT " + commands::results::url_row_column_list() + " FROM urls" + filter.where +
                          " ORDER BY " + std::string(filter.sort_column) + " " +
                          std::string(filter.sort_direction) + ", id ASC";
  const codecs::Json args = {{"query", {{"scanId", scan_id}, {"sortBy", "title"}, {"sortDirection", "asc"}}}};
  measure("overview title", dir, sql, filter.values, [&] {
    return must(app::export_url_overview_csv_command(app::CommandRequest("export_url_overview_csv", args, state)),
                "export_url_overview_csv");
  });
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An RGBA PNG of noise stored without compression: 1,000 by 520 pixels, just under 2 MiB.
std::string noise_png(std::uint32_t seed) {
  const std::uint32_t width = 1000;
  const std::uint32_t height = 520;
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header.append("\x08\x06\x00\x00\x00", 5);
  png_chunk(out, "IHDR", header);
  std::string raw;
  std::uint32_t state = seed;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 4; ++x) {
      state = state * 1664525u + 1013904223u;
      raw.push_back(static_cast<char>(state >> 24));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 0);
  packed.resize(size);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

codecs::Json settings_with_logo(const std::string& png) {
  return {{"settings",
           {{"format", "pdf"},
            {"outputs", {"html", "pdf"}},
            {"resources", {"urls"}},
            {"sections", {"cover", "summary"}},
            {"branding", {{"logoDataUrl", "data:image/png;base64," + base::base64_encode(png)}}}}}};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void prefs(const std::filesystem::path& dir) {
  app::ManagedState state;
  state.pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const std::string png = noise_png(1);
  if (png.size() > 2'097'152) std::fprintf(stderr, "the logo is larger than 2 MiB\n");
  const codecs::Json same = settings_with_logo(png);
  const auto save = [&](const codecs::Json& args) {
    const auto start = Clock::now();
    must(app::save_report_preferences_command(app::CommandRequest("save_report_preferences", args, state)),
         "save");
    return ms_since(start);
  };
  const double first = save(same);
  std::vector<double> repeated;
  for (int i = 0; i < 20; ++i) repeated.push_back(save(same));
  std::vector<codecs::Json> others;
  for (std::uint32_t i = 0; i < 20; ++i) others.push_back(settings_with_logo(noise_png(100 + i)));
  std::vector<double> changed;
  for (const codecs::Json& args : others) changed.push_back(save(args));

  // The floor: the same upsert of the same document text on a plain connection.
  const std::string document =
      must(commands::reports::report_preferences_document(same["settings"]), "document");
  sqlite3* db = nullptr;
  if (sqlite3_open((dir / "Data" / "Database" / "marrowfield.sqlite").c_str(), &db) != SQLITE_OK)
    std::exit(1);
  std::vector<double> floor;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO report_preferences(id,value_json) VALUES(1,?) "
                       "ON CONFLICT(id) DO UPDATE SET value_json=excluded.value_json",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    if (sqlite3_step(statement) != SQLITE_DONE) std::fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    floor.push_back(ms_since(start));
  }
  sqlite3_close(db);
  std::printf("save_report_preferences, logo %.2f MiB (%zu bytes of data URL)\n",
              static_cast<double>(png.size()) / 1048576.0, document.size());
  std::printf("  first save (logo decoded)      %7.1f ms\n", first);
  std::printf("  same settings again (median)   %7.1f ms\n", median(repeated));
  std::printf("  a new logo each time (median)  %7.1f ms\n", median(changed));
  std::printf("  floor: the upsert alone        %7.1f ms\n", median(floor));
}


// --- every export command, one process a call ---------------------------------------------------

// The export commands of the command table with the arguments of one call each; "$P" and "$S"
// stand for the seeded project and its scan.
struct ExportCall {
  const char* name;
  const char* command;
  const char* args;
  // A call of this process before the measured one, not measured: the linking list that keeps the
  // scan's figures, so that the export's own share shows beside the cold call.
  const char* warm_command = nullptr;
  const char* warm_args = nullptr;
};

constexpr const char* kLinkingList = "list_internal_linking_pages";
constexpr const char* kLinkingListArgs = R"({"query":{"projectId":"$P","scanId":"$S"}})";

constexpr const char* kReportSections = R"(["cover","summary","kpi","priorities","issues","recommendations","contact"])";

const std::vector<ExportCall>& export_calls() {
  static const std::vector<ExportCall> calls = {
      {"urls csv", "export_urls_csv", R"({"projectId":"$P"})"},
      {"urls csv, success", "export_urls_csv_with_options",
       R"({"projectId":"$P","filters":{"urlStatusGroup":"success"}})"},
      {"issues csv", "export_issues_csv", R"({"projectId":"$P"})"},
      {"issues csv, all", "export_issues_csv_with_options", R"({"projectId":"$P","filters":{}})"},
      {"issues csv, warning+indexable", "export_issues_csv_with_options",
       R"({"projectId":"$P","filters":{"issueSeverity":"warning","indexability":"indexable"}})"},
      {"resources csv", "export_resources_csv", R"({"projectId":"$P"})"},
      {"resources csv, success", "export_resources_csv_with_options",
       R"({"projectId":"$P","filters":{"urlStatusGroup":"success"}})"},
      {"redirects csv", "export_redirects_csv", R"({"projectId":"$P"})"},
      {"redirects csv, all", "export_redirects_csv_with_options", R"({"projectId":"$P","filters":{}})"},
      {"overview csv by url", "export_url_overview_csv", R"({"query":{"scanId":"$S"}})"},
      {"overview csv by title", "export_url_overview_csv",
       R"({"query":{"scanId":"$S","sortBy":"title","sortDirection":"asc"}})"},
      {"overview xlsx by title", "export_url_overview_with_options",
       R"({"query":{"scanId":"$S","sortBy":"title","sortDirection":"asc"},"options":{"format":"xlsx"}})"},
      {"overview xls", "export_url_overview_with_options",
       R"({"query":{"scanId":"$S"},"options":{"format":"xls"}})"},
      {"linking csv", "export_internal_linking_pages_csv", R"({"query":{"projectId":"$P","scanId":"$S"}})"},
      {"linking xlsx", "export_internal_linking_pages_with_options",
       R"({"query":{"projectId":"$P","scanId":"$S"},"options":{"format":"xlsx"}})"},
      {"linking xls", "export_internal_linking_pages_with_options",
       R"({"query":{"projectId":"$P","scanId":"$S"},"options":{"format":"xls"}})"},
      {"linking csv, figures kept", "export_internal_linking_pages_csv",
       R"({"query":{"projectId":"$P","scanId":"$S"}})", kLinkingList, kLinkingListArgs},
      {"linking xlsx, figures kept", "export_internal_linking_pages_with_options",
       R"({"query":{"projectId":"$P","scanId":"$S"},"options":{"format":"xlsx"}})", kLinkingList, kLinkingListArgs},
      {"linking xls, figures kept", "export_internal_linking_pages_with_options",
       R"({"query":{"projectId":"$P","scanId":"$S"},"options":{"format":"xls"}})", kLinkingList, kLinkingListArgs},
      {"audit html", "export_html_report", R"({"projectId":"$P"})"},
      {"audit html, options", "export_html_report_with_options", R"({"projectId":"$P","options":{"scanId":"$S"}})"},
      {"report xlsx", "export_xlsx_report", R"({"projectId":"$P"})"},
      {"report xlsx, options", "export_xlsx_report_with_options", R"({"projectId":"$P","options":{"scanId":"$S"}})"},
      {"summary pdf", "export_pdf_report", R"({"projectId":"$P"})"},
      {"summary pdf, options", "export_pdf_report_with_options", R"({"projectId":"$P","options":{"scanId":"$S"}})"},
      {"tracker tasks", "export_tracker_tasks_json", R"({"projectId":"$P"})"},
      {"tracker tasks, options", "export_tracker_tasks_json_with_options",
       R"({"projectId":"$P","options":{"provider":"jira","filters":{}}})"},
      {"project backup", "export_project_backup", R"({"projectId":"$P"})"},
      {"create: urls csv", "create_export",
       R"({"request":{"projectId":"$P","format":"csv","resources":["urls"]}})"},
      {"create: urls xlsx", "create_export",
       R"({"request":{"projectId":"$P","format":"xlsx","resources":["urls"]}})"},
      {"create: urls json", "create_export",
       R"({"request":{"projectId":"$P","format":"json","resources":["urls"]}})"},
      {"create: issues csv", "create_export",
       R"({"request":{"projectId":"$P","format":"csv","resources":["issues"]}})"},
      {"create: issues xlsx", "create_export",
       R"({"request":{"projectId":"$P","format":"xlsx","resources":["issues"]}})"},
      {"create: issues json", "create_export",
       R"({"request":{"projectId":"$P","format":"json","resources":["issues"]}})"},
      {"create: resources xlsx", "create_export",
       R"({"request":{"projectId":"$P","format":"xlsx","resources":["resources"]}})"},
      {"create: redirects xlsx", "create_export",
       R"({"request":{"projectId":"$P","format":"xlsx","resources":["redirects"]}})"},
      {"create: audit html", "create_export",
       R"({"request":{"projectId":"$P","format":"html","resources":["issues"],"sections":$SECTIONS}})"},
      {"create: summary pdf", "create_export",
       R"({"request":{"projectId":"$P","format":"pdf","resources":["issues"],"sections":$SECTIONS}})"},
      {"create: tracker tasks", "create_export",
       R"({"request":{"projectId":"$P","format":"json","resources":["trackerTasks"]}})"},
      {"create: client html", "create_export",
       R"({"request":{"projectId":"$P","format":"html","resources":["urls"],"outputs":["html"],"sections":$SECTIONS}})"},
      {"create: bundle + evidence", "create_export",
       R"({"request":{"projectId":"$P","format":"html","resources":["urls"],"outputs":["html","xlsx","csv"],"sections":$SECTIONS,"includeEvidence":true}})"},
  };
  return calls;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Hands the heap's free pages back and resets the peak to the current level, so that the level is
// what the process holds and the next VmHWM is the peak of what follows.
void trim_and_reset_peak() {
  malloc_trim(0);
  reset_peak();
}

// The statements the pool's connections run while capturing, with their values.
struct Capture {
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> statements;
};

int capture_statement(unsigned type, void* context, void* statement, void* text) {
  auto* capture = static_cast<Capture*>(context);
  if (type != SQLITE_TRACE_STMT) return 0;
  const char* sql = static_cast<const char*>(text);
  if (sql && sql[0] == '-' && sql[1] == '-') return 0;  // a trigger's statement
  char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  std::lock_guard lock(capture->mutex);
  if (capture->on && expanded) capture->statements.emplace_back(expanded);
  sqlite3_free(expanded);
  return 0;
}

// What one call measured, handed from its process to the parent.
struct CallFigures {
  long long rows = 0;
  double seconds = 0;
  double file_mb = 0;
  long before_mb = 0;
  long above_mb = 0;
  long kept_mb = 0;
  double floor_seconds = 0;
  long floor_above_mb = 0;
  int statements = 0;
  char error[240] = {};
};

// The reads of `statements` (SELECT and WITH) replayed on a plain read-only connection with
// SQLite's default settings, every row stepped and every column read.
int replay_reads(const std::filesystem::path& file, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_create_function(db, "is_html_page", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, is_html_page_function,
                          nullptr, nullptr);
  int replayed = 0;
  for (const std::string& sql : statements) {
    const std::size_t start = sql.find_first_not_of(" \n\t(");
    const std::string head = start == std::string::npos ? "" : sql.substr(start, 6);
    if (head != "SELECT" && head != "select" && head.substr(0, 4) != "WITH") continue;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      continue;  // a function or table of the program's own connections
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) sqlite3_column_text(statement, i);
    }
    sqlite3_finalize(statement);
    ++replayed;
  }
  sqlite3_close(db);
  return replayed;
}

// One call of `call` on the seeded scan below `dir`, in this process.
CallFigures run_call(const std::filesystem::path& dir, const ExportCall& call) {
  CallFigures figures;
  const auto failed = [&](const std::string& text) {
    std::snprintf(figures.error, sizeof figures.error, "%s", text.c_str());
    return figures;
  };
  base::set_app_root_override(dir);
  app::ManagedState state;
  state.pool = must(storage::open_database(dir / "Data" / "Database"), "open");
  const auto [project_id, scan_id] = seeded_scan(*state.pool);
  Capture capture;
  {
    // Every connection of the pool opened and traced.
    std::vector<storage::PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
      held.push_back(must(state.pool->acquire(), "acquire"));
      sqlite3_trace_v2(held.back()->handle(), SQLITE_TRACE_STMT, capture_statement, &capture);
    }
  }
  const auto arguments = [&](const char* given) {
    std::string text = replace_all(given, "$SECTIONS", kReportSections);
    text = replace_all(text, "$P", project_id);
    text = replace_all(text, "$S", scan_id);
    return must(codecs::read_json(text), "arguments");
  };
  if (call.warm_command) {
    const app::CommandEntry* warm = app::find_command(call.warm_command);
    if (!warm) return failed("no such command");
    const codecs::Json warm_args = arguments(call.warm_args);
    if (auto warmed = warm->body(app::CommandRequest(call.warm_command, warm_args, state)); !warmed.ok())
      return failed(warmed.error());
  }
  const app::CommandEntry* entry = app::find_command(call.command);
  if (!entry) return failed("no such command");
  const codecs::Json args = arguments(call.args);

  capture.on = true;
  trim_and_reset_peak();
  figures.before_mb = status_mb("VmRSS");
  const auto start = Clock::now();
  auto reply = entry->body(app::CommandRequest(call.command, args, state));
  figures.seconds = ms_since(start) / 1000;
  figures.above_mb = status_mb("VmHWM") - figures.before_mb;
  {
    std::lock_guard lock(capture.mutex);
    capture.on = false;
  }
  if (!reply.ok()) return failed(reply.error());
  // What the call left in the process (caches it keeps for later calls).
  malloc_trim(0);
  figures.kept_mb = status_mb("VmRSS") - figures.before_mb;
  if (const auto rows = reply->find("rowCount"); rows != reply->end()) figures.rows = rows->get<long long>();
  if (const auto path = reply->find("filePath"); path != reply->end()) {
    const std::filesystem::path file(path->get<std::string>());
    std::error_code ec;
    figures.file_mb = static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6;
    std::filesystem::remove(file, ec);
  }

  trim_and_reset_peak();
  const long floor_before = status_mb("VmRSS");
  const auto floor_start = Clock::now();
  figures.statements = replay_reads(dir / "Data" / "Database" / storage::kDatabaseFileName, capture.statements);
  figures.floor_seconds = ms_since(floor_start) / 1000;
  figures.floor_above_mb = status_mb("VmHWM") - floor_before;
  return figures;
}

// `call` on `dir` in a process of its own, so that no call inherits another's heap.
CallFigures call_in_child(const std::filesystem::path& dir, const ExportCall& call) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const CallFigures figures = run_call(dir, call);
    if (write(fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  CallFigures figures;
  const ssize_t got = read(fds[0], &figures, sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof figures)) std::snprintf(figures.error, sizeof figures.error, "the call's process failed");
  return figures;
}

// Every export command (or those whose names contain one of `only`) on each folder's seeded scan,
// the folders side by side.
void export_calls_side_by_side(const std::vector<std::filesystem::path>& dirs, const std::vector<std::string>& only) {
  std::printf("%-30s", "call");
  for (const auto& dir : dirs) std::printf(" | %-50s", dir.filename().c_str());
  std::printf("\n%-30s", "");
  for (std::size_t i = 0; i < dirs.size(); ++i)
    std::printf(" | %9s %7s %8s %6s %5s %6s %4s", "rows", "s", "file MB", "+MB", "kept", "floor", "stm");
  std::printf("\n");
  for (const ExportCall& call : export_calls()) {
    if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& word) {
          return std::string_view(call.name).find(word) != std::string_view::npos;
        })) {
      continue;
    }
    std::printf("%-30s", call.name);
    std::fflush(stdout);
    for (const auto& dir : dirs) {
      const CallFigures figures = call_in_child(dir, call);
      if (figures.error[0] != '\0') {
        std::printf(" | failed: %-42.42s", figures.error);
        continue;
      }
      std::printf(" | %9lld %7.2f %8.1f %6ld %5ld %6ld %4d", figures.rows, figures.seconds, figures.file_mb,
                  figures.above_mb, figures.kept_mb, figures.floor_above_mb, figures.statements);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "calls") {
    std::vector<std::filesystem::path> dirs;
    std::vector<std::string> only;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--only" && i + 1 < argc) {
        for (std::string_view rest = argv[++i]; !rest.empty();) {
          const std::size_t comma = rest.find(',');
          only.emplace_back(rest.substr(0, comma));
          rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
      } else {
        dirs.emplace_back(arg);
      }
    }
    export_calls_side_by_side(dirs, only);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "urls-csv") {
    urls_csv(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "issues-csv") {
    issues_csv(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "overview-title") {
    overview_by_title(argv[2]);
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "prefs") {
    prefs(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: per_format_bench urls-csv|issues-csv|overview-title|prefs DIR\n"
                       "       per_format_bench calls DIR... [--only WORD,...]\n");
  return 2;
}
