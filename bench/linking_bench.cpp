// The internal-linking views on the link-graph benchmark's scan (100,000 pages, 2,000,000 links):
// run `graph_bench 100000 FOLDER` first, then `linking_bench FOLDER [ROUNDS]`. The first run adds
// a baseline scan (a copy of the scan's pages and links, finished a day earlier, with its own
// graph and structure tree), 1,000 "important" and 10 "key" priorities, and finish times.
//
// Prints the milliseconds of the first page-list call with its baseline, then the median of ROUNDS
// (default 3) calls of the list (default order, a search, a sort by PageRank at a deep offset, a
// smart view, a section), the details of the home page, 50 section keys with the baseline, the
// summary, the incoming links of the home page (the most linked), the donors of the home page and
// of a deep page and a CSV, an XLSX and an XLS export of every page (written below FOLDER/app),
// each with the peak resident memory above the level before the call. Beside the first list
// call stands its floor: the statements it runs on both scans (stamps, page rows, the link counts
// kept beside the graph) on a plain SQLite connection, and once the statements that count from the
// links instead; beside the warm list calls, the statements every call still runs (both scans'
// stamps and the project's priorities). Then the memory the current scan's kept figures hold, and
// the bytes both scans' kept link counts take in the database beside the file's size.
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "commands/linking/donor_recommendations.hpp"
#include "commands/linking/link_relations.hpp"
#include "commands/linking/linking_settings.hpp"
#include "commands/linking/linking_summary.hpp"
#include "base/app_root.hpp"
#include "commands/linking/linking_exports.hpp"
#include "commands/linking/page_commands.hpp"
#include "commands/linking/page_figures.hpp"
#include "commands/linking/section_health.hpp"
#include "storage/database.hpp"
#include "storage/link_figures.hpp"
#include "storage/link_graph.hpp"
#include "storage/structure.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::commands::linking;
using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// A figure of /proc/self/status in MB ("VmRSS", "VmHWM").
long status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10) / 1024;
  }
  return -1;
}

// Hands the heap's free pages back and resets the peak to the current level, so that the level
// is what the process holds and the next VmHWM is the peak of what follows.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double median_ms(int rounds, const std::function<void()>& call) {
  std::vector<double> times;
  for (int k = 0; k < rounds; ++k) {
    const auto start = Clock::now();
    call();
    times.push_back(millis_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A plain SQLite connection with the program's settings, for the floor.
class RawDatabase {
 public:
  using Param = std::variant<std::int64_t, std::string>;
  explicit RawDatabase(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("open");
    if (sqlite3_exec(db_,
                     "PRAGMA busy_timeout = 120000; PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; "
                     "PRAGMA cache_size = -65536",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail("pragmas");
    }
  }
  ~RawDatabase() { sqlite3_close(db_); }
  std::size_t run(const std::string& sql, const std::vector<Param>& params) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail("prepare");
    for (std::size_t k = 0; k < params.size(); ++k) {
      const int slot = static_cast<int>(k + 1);
      if (const auto* number = std::get_if<std::int64_t>(&params[k])) {
        sqlite3_bind_int64(statement, slot, *number);
      } else {
        const std::string& text = std::get<std::string>(params[k]);
        sqlite3_bind_text(statement, slot, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
    }
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
    if (rc != SQLITE_DONE) fail("step");
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db_));
    std::exit(1);
  }
  sqlite3* db_ = nullptr;
};

// The baseline, priorities and finish times, once per folder.
void prepare(storage::DatabasePool& pool) {
  auto done = must(pool.fetch_optional("SELECT id FROM scans WHERE id='s0'"), "look-up");
  if (done) return;
  const auto start = Clock::now();
  must(pool.execute_script(
           "BEGIN;"
           "UPDATE scans SET finished_at='2026-02-02T00:00:00Z' WHERE id='s';"
           "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, finished_at, created_at, updated_at) VALUES ('s0', 'p', "
           "'completed', 0, 10, 0, 8, 'bench', 1, 1, '2026-02-01T00:00:00Z', 'now', 'now');"
           "INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, title, indexable, depth, "
           "url_depth, found_in_sitemap, created_at, updated_at) SELECT 'b' || id, 's0', url, normalized_url, "
           "status_code, content_type, title, indexable, depth + (rowid % 3 = 0), url_depth, found_in_sitemap, "
           "created_at, updated_at FROM urls WHERE scan_id='s';"
           "INSERT INTO links (id, scan_id, source_url_id, target_url, normalized_target_url, link_type, "
           "anchor_text, nofollow, placement, dom_order, source_line, created_at) SELECT 'b' || id, 's0', 'b' || "
           "source_url_id, target_url, normalized_target_url, link_type, anchor_text, nofollow, placement, "
           "dom_order, source_line, created_at FROM links WHERE scan_id='s' AND rowid % 10 != 0;"
           "INSERT INTO internal_linking_priorities (project_id, normalized_url, priority, updated_at) SELECT 'p', "
           "normalized_url, CASE WHEN rowid % 100000 < 10 THEN 'key' ELSE 'important' END, 'now' FROM urls "
           "WHERE scan_id='s' AND rowid % 100 = 7 LIMIT 1010;"
           "COMMIT;"),
       "baseline");
  must(storage::rebuild_link_graph(pool, "s0"), "baseline graph");
  must(storage::rebuild_site_structure(pool, "s0"), "baseline structure");
  std::printf("baseline, priorities               %8.0f ms (once per folder)\n", millis_since(start));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: linking_bench FOLDER [ROUNDS]   (FOLDER kept by graph_bench)\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  storage::DatabasePool pool = must(storage::open_database(folder), "open");
  prepare(pool);

  RawDatabase raw(folder / storage::kDatabaseFileName);
  // The stamp of one scan, as read_linking_figures_stamp reads it.
  const auto stamp_floor = [&](const std::string& scan) {
    raw.run("SELECT COUNT(*) AS n, COALESCE(MAX(rowid), 0) AS last_row, MAX(updated_at) AS last_update FROM urls "
            "WHERE scan_id = ?",
            {scan});
    raw.run("SELECT COALESCE((SELECT MIN(rowid) FROM issues WHERE scan_id = ?1), 0) AS first_row, "
            "COALESCE((SELECT MAX(rowid) FROM issues WHERE scan_id = ?1), 0) AS last_row",
            {scan});
    raw.run("SELECT (SELECT status FROM link_graph_meta WHERE scan_id=?1) status,(SELECT built_at FROM "
            "link_graph_meta WHERE scan_id=?1) built_at,(SELECT COUNT(*) FROM url_structure_urls WHERE "
            "scan_id=?1) structure_rows,(SELECT COALESCE(MAX(rowid),0) FROM url_structure_urls WHERE scan_id=?1) "
            "structure_last_row",
            {scan});
  };
  const auto warm_floor = [&] {
    stamp_floor("s");
    stamp_floor("s0");
    raw.run("SELECT normalized_url,priority FROM internal_linking_priorities WHERE project_id=?", {std::string("p")});
  };
  const auto first_floor = [&] {
    warm_floor();
    for (const char* scan : {"s", "s0"}) {
      raw.run(std::string(storage::page_rows_stamp_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_page_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_node_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_structure_statement()), {std::string(scan)});
      raw.run(std::string(storage::kept_link_counts_statement()), {std::string(scan)});
    }
  };
  // What a first call read before the counts were kept: every link of both scans.
  const auto counted_floor = [&] {
    warm_floor();
    for (const char* scan : {"s", "s0"}) {
      raw.run(std::string(linking_figures_page_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_node_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_structure_statement()), {std::string(scan)});
      raw.run(std::string(linking_figures_link_statement()), {std::string(scan)});
    }
  };

  // The floor runs once before the first call, so that both read the rows from the same warm file
  // cache; the first of these reads pays for the disk.
  auto t = Clock::now();
  first_floor();
  std::printf("floor of the first call, cold file %8.0f ms\n", millis_since(t));
  t = Clock::now();
  counted_floor();
  std::printf("statements counting from the links %8.0f ms (both scans' links, once)\n", millis_since(t));
  codecs::LinkingPageListQuery base;
  base.project_id = "p";
  t = Clock::now();
  const LinkingPageListResult first = must(query_linking_pages(pool, base), "list");
  const double first_ms = millis_since(t);
  t = Clock::now();
  first_floor();
  std::printf("first list call with a baseline    %8.0f ms   floor %8.0f ms (%lld pages, baseline %s)\n", first_ms,
              millis_since(t), static_cast<long long>(first.total), first.baseline_scan_id.value_or("none").c_str());

  struct Variant {
    const char* name;
    codecs::LinkingPageListQuery query;
  };
  std::vector<Variant> variants;
  variants.push_back({"list, default order", base});
  auto search = base;
  search.search = "page-7";
  variants.push_back({"list, search", search});
  auto sorted = base;
  sorted.sort_by = "pagerank";
  sorted.sort_direction = "desc";
  sorted.offset = 50000;
  variants.push_back({"list, PageRank desc, offset 50000", sorted});
  auto weak = base;
  weak.smart_view = "weak";
  variants.push_back({"list, smart view weak", weak});
  auto section = base;
  section.node_key = "/section-7/";
  variants.push_back({"list, section", section});

  const double floor = median_ms(rounds, warm_floor);
  for (const Variant& v : variants) {
    const double ours = median_ms(rounds, [&] { must(query_linking_pages(pool, v.query), v.name); });
    std::printf("%-34s %8.0f ms   floor %8.0f ms\n", v.name, ours, floor);
  }

  const std::string home = must(pool.fetch_one("SELECT id FROM urls WHERE scan_id='s' AND normalized_url="
                                               "'https://site.localhost/'"),
                                "home")
                               .text("id")
                               .value();
  const std::string deep_page =
      must(pool.fetch_one("SELECT id FROM urls WHERE scan_id='s' AND normalized_url LIKE '%/leaf-%' "
                          "ORDER BY normalized_url LIMIT 1"),
           "deep page")
          .text("id")
          .value();
  std::printf("%-34s %8.0f ms\n", "details of the home page", median_ms(rounds, [&] {
                must(get_internal_linking_page(pool, {"p", "s", std::nullopt, home}), "details");
              }));
  codecs::LinkingSectionQuery sections{"p", "s", std::string("s0"), {}};
  for (int k = 0; k < 50; ++k) sections.node_keys.push_back("/section-" + std::to_string(k) + "/");
  // Warm views read both stamps and the priorities (sections) or one stamp and their own small
  // statements; beside them, the floor of those statements and, once, the statement that answers
  // the view without kept figures.
  std::printf("%-34s %8.0f ms   floor %8.0f ms\n", "50 section keys with a baseline",
              median_ms(rounds, [&] { must(list_internal_linking_sections(pool, sections), "sections"); }),
              floor);
  // The summary reads the page rows' stamp and the counts kept beside the graph; a scan whose
  // graph was built before they were kept answers from its figures, whose stamp it reads as well.
  const bool summary_kept = must(storage::read_kept_link_summary(pool, "s"), "kept summary").has_value();
  const double summary_floor = median_ms(rounds, [&] {
    raw.run(std::string(storage::page_rows_stamp_statement()), {std::string("s")});
    raw.run(std::string(storage::kept_link_summary_statement()), {std::string("s")});
    if (!summary_kept) stamp_floor("s");
  });
  std::printf("%-34s %8.0f ms   floor %8.0f ms (%s)\n", "summary",
              median_ms(rounds, [&] { must(get_internal_linking_summary(pool, "p"), "summary"); }), summary_floor,
              summary_kept ? "kept counts" : "no kept counts: from the figures");
  const std::string incoming_count =
      "SELECT COUNT(*) n FROM urls target JOIN links l ON l.scan_id=target.scan_id AND "
      "l.normalized_target_url=target.normalized_url AND l.link_type='internal' WHERE target.scan_id=? AND "
      "target.id=?";
  std::printf(
      "%-34s %8.0f ms   floor %8.0f ms\n", "incoming links of the home page",
      median_ms(rounds,
                [&] {
                  must(list_internal_linking_relations(pool, {"s", home, "incoming", 50, 0}), "relations");
                }),
      median_ms(rounds, [&] {
        stamp_floor("s");
        raw.run(incoming_count, {std::string("s"), home});
      }));
  t = Clock::now();
  raw.run(
      "SELECT source.id FROM urls target JOIN links l ON l.scan_id=target.scan_id AND "
      "l.normalized_target_url=target.normalized_url AND l.link_type='internal' JOIN urls source ON "
      "source.scan_id=l.scan_id AND source.id=l.source_url_id WHERE target.scan_id=? AND target.id=? ORDER "
      "BY "
      "source.url,COALESCE(l.source_line,0),l.dom_order,l.id LIMIT 50",
      {std::string("s"), home});
  std::printf("%-34s %8.0f ms\n", "  statement over every link", millis_since(t));
  const auto donor_floor = [&](const std::string& id) {
    const auto start = Clock::now();
    stamp_floor("s");
    raw.run("SELECT normalized_url,title,h1 FROM urls WHERE scan_id=? AND id=?", {std::string("s"), id});
    return millis_since(start);
  };
  for (const auto& [name, id] :
       {std::pair{"donors of the home page", home}, std::pair{"donors of a deep page", deep_page}}) {
    t = Clock::now();
    must(list_link_donor_recommendations(pool, {"p", "s", std::nullopt, id}), "donors");
    const double ours = millis_since(t);
    std::printf("%-34s %8.0f ms   floor %8.0f ms (first call)\n", name, ours, donor_floor(id));
  }
  base::set_app_root_override(folder / "app");
  for (const char* format : {"csv", "xlsx", "xls"}) {
    reset_peak();
    const long before = status_mb("VmRSS");
    t = Clock::now();
    const auto exported =
        must(export_internal_linking_pages(pool, base, {std::string(format), std::nullopt, std::nullopt}), "export");
    const double took = millis_since(t);
    const long peak = status_mb("VmHWM");
    const std::string name = std::string(format) + " export of every page";
    std::printf("%-34s %8.0f ms (%lld rows)   RSS before %ld MB, peak %ld MB (+%ld MB)\n", name.c_str(), took,
                static_cast<long long>(exported.row_count), before, peak, peak - before);
  }
  const auto figures = must(scan_linking_figures(pool, "s"), "figures");
  std::printf("%-34s %8.1f MB\n", "kept figures of the scan", static_cast<double>(figures->bytes()) / 1e6);
  const auto kept = must(pool.fetch_one("SELECT COALESCE(SUM(length(page_counts)+length(linker_start)+"
                                        "length(linkers)),0) AS n FROM link_graph_page_figures"),
                         "kept bytes");
  const auto file = must(pool.fetch_one("SELECT page_count*page_size AS n FROM pragma_page_count(), "
                                        "pragma_page_size()"),
                         "file size");
  const double kept_mb = static_cast<double>(kept.i64("n").value()) / 1e6;
  const double file_mb = static_cast<double>(file.i64("n").value()) / 1e6;
  std::printf("%-34s %8.1f MB of a %.0f MB file (%.2f %%)\n", "kept link counts of both scans",
              kept_mb, file_mb, 100.0 * kept_mb / file_mb);
  return 0;
}
