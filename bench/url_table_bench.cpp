// The URL explorer's table and details on a large scan: 100,000 HTML pages of the generated site
// of the summary benchmark, widened as real pages come (a 1 KB Content-Security-Policy header,
// response facts, sizes), beside about 5,000 stored resources, 200,000 issues, 2,000 recrawl task rows
// and the built site-structure tree; one page carries 500 links and 20 images.
//
//   url_table_bench generate DIR [PAGES [letters]]
//                                          writes the database into DIR; with "letters" the HTML
//                                          pages' paths, titles and first headings are Cyrillic
//                                          (the paths percent-encoded, as a crawl stores them)
//   url_table_bench export DIR csv|xlsx|floor
//                                          one URL overview export of every page (30 default
//                                          columns) into DIR/app, or its floor (the export's
//                                          statement stepped on the bare API, every column read),
//                                          alone in the process: its time and its peak RSS above
//                                          the level before it
//   url_table_bench searches DIR [ROUNDS]  the searches of `run` alone
//   url_table_bench structure DIR [ROUNDS] times the structure search for four texts (words of the
//                                          titles in ASCII and in letters, one in capitals, one
//                                          that no page holds)
//   url_table_bench run DIR [ROUNDS]       times list_scan_urls pages of 100 rows (default order;
//                                          the indexable view with status 200 by title descending
//                                          at offset 50,000; a search; two in Cyrillic letters,
//                                          one in capitals; a structure node) and
//                                          get_scan_url_details of the page with 500 links, each
//                                          ROUNDS times (default 10), beside the floor: the same
//                                          statements with the same values run on the bare
//                                          SQLite API of the same connection, rows stepped and
//                                          every column read; then the explorer's three panels
//                                          (insights, quality matrix, segments) over the newest
//                                          full scan of the project, beside the same floor
#include <sqlite3.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "generated_site.hpp"
#include "codecs/url_list_query.hpp"
#include "commands/results/url_details.hpp"
#include "commands/results/url_export.hpp"
#include "commands/results/url_filters.hpp"
#include "commands/results/url_overview.hpp"
#include "commands/results/url_table.hpp"
#include "commands/structure/search.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"
#include "storage/structure.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::bench;
using storage::DatabasePool;
using storage::Transaction;
using storage::Value;

constexpr std::string_view kScan = "s1";

std::string csp_header() {
  std::string csp = "default-src 'self'; script-src 'self'";
  for (int k = 0; csp.size() < 1024; ++k) csp += " https://cdn" + std::to_string(k) + ".site.localhost";
  csp += "; object-src 'none'";
  return csp;
}

std::string stamp_of(std::size_t n) {
  // Ten pages a second, as a crawl stores them: equal creation times in groups of ten.
  const std::size_t seconds = n / 10;
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-%02zuT%02zu:%02zu:%02zu+00:00", 1 + seconds / 86400,
                seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  return text;
}

// The page addresses and texts of a site written in Cyrillic letters, for `generate ... letters`:
// the paths percent-encoded as a crawl stores them, the titles shared by the same groups, the first
// headings "Страница номер N", which the addresses do not hold.
const char* const kCyrillicSections[] = {"товары",    "блог",    "услуги",  "категория", "новости",
                                         "документы", "помощь",  "магазин", "о-нас",     "команда",
                                         "вакансии",  "события", "пресса",  "правовая"};

std::string percent_encoded(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

void write_in_letters(UrlRecord& r, std::size_t n) {
  r.url = "https://site.localhost/" +
          percent_encoded(std::string(kCyrillicSections[n % std::size(kCyrillicSections)]) + "/товар-" +
                          std::to_string(n));
  r.normalized_url = r.url;
  const std::string group = n < 20000 ? "g" + std::to_string(n / 2000) : "p" + std::to_string(n / 2);
  r.title = "Листинг " + group + " | Сайт";
  r.title_key = "листинг " + group + " | сайт";
  r.title_length = static_cast<std::int64_t>(r.title->size());
  if (r.h1) {
    r.h1 = "Страница номер " + std::to_string(n);
    r.h1_key = "страница номер " + std::to_string(n);
    r.h1_length = static_cast<std::int64_t>(r.h1->size());
  }
}

int generate(const std::filesystem::path& folder, std::size_t pages, bool letters) {
  DatabasePool pool = must(storage::open_database(folder), "open");
  const auto start = Clock::now();
  must(pool.execute(
           "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) VALUES "
           "('p', 'Bench', 'https://site.localhost/', 'https://site.localhost/', 'now', 'now')"),
       "project");
  must(pool.execute(
           "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, user_agent, respect_robots_txt, use_sitemap, total_discovered, total_crawled, "
           "created_at, updated_at) VALUES ('s1', 'p', 'completed', 'idle', 0, 0, 0, 4, 'Bench', 1, 1, 0, 0, "
           "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')"),
       "scan");
  const std::string csp = csp_header();
  std::vector<std::string> html_ids;
  std::size_t resources = 0;
  std::size_t scripts = 0;
  std::size_t n = 0;
  // The summary site stores one image per fifty rows; scripts make up the rest of 5,000 resources.
  const std::size_t resource_target = 5000 * pages / 100000;
  const std::size_t script_target = resource_target - (pages + resource_target) / 49;
  while (html_ids.size() < pages) {
    Transaction tx = must(pool.begin(), "begin");
    for (std::size_t k = 0; k < kBatch && html_ids.size() < pages; ++k, ++n) {
      UrlRecord r = page_of(kScan, n, false);
      const bool image = n % 50 == 48;
      if (letters && !image && r.title) write_in_letters(r, n);
      if (!image && scripts < script_target && (n % 50 == 20 || n % 50 == 21)) {
        ++scripts;
        r.url = "https://site.localhost/assets/app-" + std::to_string(n) + ".js?v=3";
        r.normalized_url = r.url;
        r.content_type = "application/javascript";
      }
      r.content_security_policy = csp;
      r.server = "nginx/1.24.0";
      r.last_modified = "Mon, 01 Jan 2026 00:00:00 GMT";
      r.content_length = std::to_string(20000 + n % 30000);
      r.content_encoding = "br";
      r.response_time_ms = static_cast<std::int64_t>(40 + n % 700);
      r.found_in_sitemap = n % 10 != 0;
      r.sitemap_source = "https://site.localhost/sitemap.xml";
      r.html_lang = "en";
      r.og_site_name = "Site";
      r.og_url = r.url;
      r.text_length = 2000 + static_cast<std::int64_t>(n % 5000);
      r.html_length = 30000 + static_cast<std::int64_t>(n % 20000);
      r.content_hash = "html-" + std::to_string(n);
      r.created_at = stamp_of(n);
      const std::string id = must(storage::upsert_url_record(tx, r), "page");
      const bool resource = image || r.content_type == "application/javascript";
      if (resource) {
        ++resources;
      } else {
        html_ids.push_back(id);
      }
    }
    must(tx.commit(), "commit");
  }
  must(pool.execute(
           "UPDATE urls SET resource_total_size = (length(id) * 7919 + unicode(substr(id, 3, 1)) * 31337) % "
           "2100000, inlinks_count = unicode(substr(id, 5, 1)) % 40 WHERE scan_id = 's1'"),
       "sizes");

  // The details page: 500 links and 20 images, no stored DOM items.
  const std::string details_page = html_ids[html_ids.size() / 2];
  {
    Transaction tx = must(pool.begin(), "begin");
    std::vector<storage::LinkRow> links;
    for (std::size_t k = 0; k < 500; ++k) {
      storage::LinkRow link;
      link.target_url = address(k * 97 % pages);
      link.normalized_target_url = link.target_url;
      link.link_type = k % 10 == 0 ? "external" : "internal";
      link.anchor_text = "Item " + std::to_string(k);
      link.placement = "main";
      links.push_back(std::move(link));
    }
    must(storage::replace_links(tx, storage::PageRef{kScan, details_page}, links), "links");
    std::vector<storage::ImageRow> images;
    for (std::size_t k = 0; k < 20; ++k) {
      storage::ImageRow image;
      image.src = "https://site.localhost/images/" + std::to_string(k) + ".png";
      image.alt = k % 3 == 0 ? std::nullopt : std::optional<std::string>("Image " + std::to_string(k));
      images.push_back(std::move(image));
    }
    must(storage::replace_images(tx, storage::PageRef{kScan, details_page}, images), "images");
    must(tx.commit(), "commit");
  }

  // Two issues a page, and a recrawl task of 2,000 pages: half still running, half failed.
  {
    Transaction tx = must(pool.begin(), "begin");
    const char* const types[] = {"missing_h1", "duplicate_title", "thin_content", "missing_meta_description"};
    for (std::size_t k = 0; k < html_ids.size() * 2; ++k) {
      must(tx.execute(
               "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, title, "
               "description, recommendation, evidence_json, created_at) VALUES (?, 's1', ?, ?, ?, 'open', "
               "'Issue', 'The page has an issue.', 'Fix it.', '{}', 'now')",
               {Value(base::new_uuid_v4()), Value(html_ids[k / 2]), Value(types[k % 4]),
                Value(k % 3 == 0 ? "critical" : "warning")}),
           "issue");
    }
    must(tx.execute(
             "INSERT INTO selected_url_recrawl_tasks (id, project_id, source_scan_id, temp_scan_id, status, "
             "created_at, updated_at) VALUES ('t1', 'p', 's1', 's1', 'running', 'now', 'now')"),
         "task");
    for (std::size_t k = 0; k < 2000 && k < html_ids.size(); ++k) {
      must(tx.execute(
               "INSERT INTO selected_url_recrawl_task_urls (id, task_id, project_id, source_scan_id, "
               "source_url_id, normalized_url, status, error, created_at, updated_at) VALUES (?, 't1', 'p', "
               "'s1', ?, 'x', ?, ?, ?, ?)",
               {Value(base::new_uuid_v4()), Value(html_ids[k * 37 % html_ids.size()]),
                Value(k % 2 == 0 ? "running" : "failed"),
                Value(k % 2 == 0 ? std::optional<std::string>() : std::optional<std::string>("timed out")),
                Value(stamp_of(k)), Value(stamp_of(k))}),
           "task url");
    }
    must(tx.commit(), "commit");
  }
  must(storage::rebuild_site_structure(pool, kScan), "structure");
  std::printf("%zu HTML pages, %zu resources, %zu issues written in %.1f s into %s\n", html_ids.size(),
              resources, html_ids.size() * 2, millis_since(start) / 1000.0, folder.c_str());
  return 0;
}

// The bare SQLite API on the pool's connection: each statement prepared once, then per call reset,
// bound, stepped to the end with every column read.
class Floor {
 public:
  explicit Floor(sqlite3* db) : db_(db) {}
  ~Floor() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Rows stepped; the text of column 0 of every row is handed to `each`.
  template <typename Each>
  std::size_t run(const std::string& sql, const std::vector<Value>& values, Each each) {
    sqlite3_stmt* statement = prepare(sql);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t k = 0; k < values.size(); ++k) {
      const int at = static_cast<int>(k + 1);
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::int64_t>) {
              sqlite3_bind_int64(statement, at, v);
            } else if constexpr (std::is_same_v<V, double>) {
              sqlite3_bind_double(statement, at, v);
            } else if constexpr (std::is_same_v<V, std::string>) {
              sqlite3_bind_text(statement, at, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
            } else {
              sqlite3_bind_null(statement, at);
            }
          },
          values[k].storage());
    }
    std::size_t rows = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            sink_ += static_cast<std::size_t>(sqlite3_column_int64(statement, c));
            break;
          case SQLITE_FLOAT:
            sink_ += static_cast<std::size_t>(sqlite3_column_double(statement, c));
            break;
          case SQLITE_TEXT:
            sqlite3_column_text(statement, c);
            sink_ += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
            break;
          default:
            break;
        }
      }
      each(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    return rows;
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    for (auto& [text, statement] : statements_) {
      if (text == sql) return statement;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
    statements_.emplace_back(sql, statement);
    return statement;
  }

  sqlite3* db_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
  std::size_t sink_ = 0;
};

// CPU time of the calling thread, which runs the statements: less affected than wall time by other
// programs on a loaded machine.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The floor of one table page: the pass over the filter's columns, then the page's projection.
double table_floor(Floor& floor, const codecs::UrlListQuery& query) {
  const auto started = Clock::now();
  const commands::results::UrlListFilter filter = commands::results::build_url_list_filter(query);
  const std::int64_t limit = commands::results::url_table_limit(query.limit);
  const std::int64_t offset = commands::results::url_table_offset(query.offset);
  std::vector<std::string> ids;
  std::int64_t position = 0;
  floor.run("SELECT id FROM urls" + filter.where + " ORDER BY " + std::string(filter.sort_column) + " " +
                std::string(filter.sort_direction) + ", id ASC",
            filter.values, [&](const char* id) {
              if (position >= offset && position < offset + limit) ids.emplace_back(id);
              ++position;
            });
  if (!ids.empty()) {
    std::string sql =
        "SELECT " + commands::results::url_row_projection_sql() + " FROM urls WHERE scan_id = ? AND id IN (";
    std::vector<Value> values{Value(query.scan_id)};
    for (std::size_t k = 0; k < ids.size(); ++k) {
      sql += k == 0 ? "?" : ", ?";
      values.emplace_back(ids[k]);
    }
    floor.run(sql + ")", values, [](const char*) {});
  }
  return millis_since(started);
}

// The statements as a single COUNT and a single projected page (ORDER BY with LIMIT and OFFSET):
// the plain form, for reference.
double single_statement_form(Floor& floor, const codecs::UrlListQuery& query) {
  const auto started = Clock::now();
  const commands::results::UrlListFilter filter = commands::results::build_url_list_filter(query);
  floor.run("SELECT COUNT(*) FROM urls" + filter.where, filter.values, [](const char*) {});
  std::vector<Value> values = filter.values;
  values.emplace_back(commands::results::url_table_limit(query.limit));
  values.emplace_back(commands::results::url_table_offset(query.offset));
  floor.run("SELECT " + commands::results::url_row_projection_sql() + " FROM urls" + filter.where +
                " ORDER BY " + std::string(filter.sort_column) + " " + std::string(filter.sort_direction) +
                ", id ASC LIMIT ? OFFSET ?",
            values, [](const char*) {});
  return millis_since(started);
}

int run(const std::filesystem::path& folder, int rounds, bool searches_only) {
  DatabasePool pool = must(storage::open_database(folder), "open");
  // The floor runs on a connection of the same pool, held for the whole run.
  storage::PooledConnection connection = must(pool.acquire(), "acquire");
  Floor floor(connection->handle());

  struct Case {
    const char* name;
    codecs::UrlListQuery query;
  };
  Case cases[] = {
      {"default order", {.scan_id = "s1", .limit = 100}},
      {"view + status, title desc @50000",
       {.scan_id = "s1",
        .limit = 100,
        .offset = 50000,
        .sort_by = "title",
        .sort_direction = "desc",
        .status_codes = std::vector<std::int64_t>{200},
        .smart_view_id = "indexable"}},
      {"search \"listing g3\"", {.scan_id = "s1", .limit = 100, .search = "listing g3"}},
      // Letters outside ASCII, as typed in the titles of the site in letters, and in capitals that
      // only folding finds in its first headings.
      {"search \"Листинг g3\"", {.scan_id = "s1", .limit = 100, .search = "Листинг g3"}},
      {"search \"СТРАНИЦА\"", {.scan_id = "s1", .limit = 100, .search = "СТРАНИЦА"}},
      {"structure node /blog/", {.scan_id = "s1", .limit = 100, .structure_node_key = "blog"}},
  };
  std::printf("%-34s %8s %8s %10s %8s %8s %8s %8s %14s\n", "list_scan_urls (100 rows)", "total", "items",
              "domain ms", "cpu ms", "+JSON ms", "floor ms", "cpu ms", "1-statement ms");
  for (const Case& c : cases) {
    if (searches_only && !c.query.search) continue;
    std::vector<double> domain, domain_cpu, with_json, floors, floors_cpu, single;
    commands::results::UrlTablePage page;
    for (int k = 0; k < rounds; ++k) {
      double cpu = thread_cpu_ms();
      auto started = Clock::now();
      page = must(commands::results::list_scan_urls(pool, c.query), "list");
      domain.push_back(millis_since(started));
      domain_cpu.push_back(thread_cpu_ms() - cpu);
      started = Clock::now();
      page = must(commands::results::list_scan_urls(pool, c.query), "list");
      const std::string reply = commands::results::serialize_url_table_page(page);
      with_json.push_back(millis_since(started));
      cpu = thread_cpu_ms();
      floors.push_back(table_floor(floor, c.query));
      floors_cpu.push_back(thread_cpu_ms() - cpu);
      single.push_back(single_statement_form(floor, c.query));
    }
    std::printf("%-34s %8lld %8zu %10.1f %8.1f %8.1f %8.1f %8.1f %14.1f\n", c.name,
                static_cast<long long>(page.total), page.items.size(), median(domain), median(domain_cpu),
                median(with_json), median(floors), median(floors_cpu), median(single));
  }
  if (searches_only) return 0;

  const Value params[] = {Value("s1")};
  const std::string page_id = must(
      must(pool.fetch_one(
               "SELECT source_url_id FROM links WHERE scan_id = ? GROUP BY source_url_id ORDER BY COUNT(*) "
               "DESC LIMIT 1",
               params),
           "details page")
          .text("source_url_id"),
      "id");
  std::vector<double> details, details_floor;
  std::size_t items = 0, bytes = 0;
  for (int k = 0; k < rounds; ++k) {
    auto started = Clock::now();
    const auto loaded = must(commands::results::load_scan_url_details(pool, "s1", page_id), "details");
    const std::string reply = commands::results::serialize_url_details(loaded);
    details.push_back(millis_since(started));
    items = loaded.dom_items.size();
    bytes = reply.size();
    started = Clock::now();
    const std::vector<Value> both{Value("s1"), Value(page_id)};
    floor.run("SELECT " + commands::results::url_row_projection_sql() +
                  " FROM urls WHERE scan_id = ? AND id = ? LIMIT 1",
              both, [](const char*) {});
    const char* const child_statements[] = {
        "SELECT id, item_type, label, primary_value, secondary_value, meta_value, dom_order, source_line "
        "FROM "
        "url_dom_items WHERE scan_id = ? AND source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
        "SELECT id, hreflang, href, normalized_href, dom_order FROM hreflang_links WHERE scan_id = ? AND "
        "source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
        "SELECT id, target_url, normalized_target_url, link_type, anchor_text, dom_order FROM links WHERE "
        "scan_id = ? "
        "AND source_url_id = ? ORDER BY dom_order ASC, created_at ASC",
        "SELECT id, src, alt, dom_order FROM images WHERE scan_id = ? AND source_url_id = ? ORDER BY "
        "dom_order ASC, "
        "created_at ASC"};
    for (const char* sql : child_statements) floor.run(sql, both, [](const char*) {});
    details_floor.push_back(millis_since(started));
  }
  std::printf("get_scan_url_details: %zu items, %zu bytes: %.2f ms with JSON, floor %.2f ms\n", items, bytes,
              median(details), median(details_floor));

  // The panels: each command's domain call (scan lookup, statement, fold) and its JSON, beside the
  // panel's one statement stepped on the bare API.
  struct Panel {
    const char* name;
    std::string sql;
    std::size_t (*call)(DatabasePool&);
  };
  const Panel panels[] = {
      {"get_url_overview_insights", commands::results::url_overview_insights_sql(),
       [](DatabasePool& p) {
         return commands::results::serialize_url_overview_insights(
                    *must(commands::results::build_url_overview_insights(p, "p"), "insights"))
             .size();
       }},
      {"get_url_quality_matrix", commands::results::url_quality_matrix_sql(),
       [](DatabasePool& p) {
         return commands::results::serialize_url_quality_matrix(
                    *must(commands::results::build_url_quality_matrix(p, "p"), "matrix"))
             .size();
       }},
      {"list_url_segments", commands::results::url_segments_sql(),
       [](DatabasePool& p) {
         return commands::results::serialize_url_segments(must(commands::results::list_url_segments(p, "p"), "segments"))
             .size();
       }},
  };
  std::printf("%-28s %8s %10s %8s %10s %8s\n", "panel", "bytes", "domain ms", "cpu ms", "floor ms", "cpu ms");
  for (const Panel& panel : panels) {
    std::vector<double> domain, domain_cpu, floors, floors_cpu;
    std::size_t reply = 0;
    for (int k = 0; k < rounds; ++k) {
      double cpu = thread_cpu_ms();
      auto started = Clock::now();
      reply = panel.call(pool);
      domain.push_back(millis_since(started));
      domain_cpu.push_back(thread_cpu_ms() - cpu);
      cpu = thread_cpu_ms();
      started = Clock::now();
      floor.run(panel.sql, {Value("s1")}, [](const char*) {});
      floors.push_back(millis_since(started));
      floors_cpu.push_back(thread_cpu_ms() - cpu);
    }
    std::printf("%-28s %8zu %10.1f %8.1f %10.1f %8.1f\n", panel.name, reply, median(domain), median(domain_cpu),
                median(floors), median(floors_cpu));
  }
  return 0;
}

// The resident set now and at its peak, in MiB (Linux).
double resident_mib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0.0;
  char line[256];
  double kib = 0.0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib / 1024.0;
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The structure search on the same scan: median milliseconds of search_site_structure_nodes (its
// tree built first, as the generator leaves it) for words of the titles in ASCII and in letters.
int structure_search(const std::filesystem::path& folder, int rounds) {
  DatabasePool pool = must(storage::open_database(folder), "open");
  std::printf("%-40s %8s %10s %8s\n", "search_site_structure_nodes", "nodes", "domain ms", "cpu ms");
  for (const char* text : {"listing g3", "Листинг g3", "СТРАНИЦА", "quokka"}) {
    std::vector<double> domain, domain_cpu;
    std::size_t nodes = 0;
    for (int k = 0; k < rounds; ++k) {
      const double cpu = thread_cpu_ms();
      const auto started = Clock::now();
      nodes = must(commands::structure::search_site_structure_nodes(pool, {.scan_id = "s1", .query = text}),
                   "search")
                  .size();
      domain.push_back(millis_since(started));
      domain_cpu.push_back(thread_cpu_ms() - cpu);
    }
    std::printf("%-40s %8zu %10.1f %8.1f\n", (std::string("\"") + text + "\"").c_str(), nodes, median(domain),
                median(domain_cpu));
  }
  return 0;
}

int export_job(const std::filesystem::path& folder, const std::string& job) {
  DatabasePool pool = must(storage::open_database(folder), "open");
  base::set_app_root_override(folder / "app");
  const codecs::UrlListQuery query{.scan_id = "s1"};
  const double prior = resident_mib();
  const auto started = Clock::now();
  if (job == "floor") {
    storage::PooledConnection connection = must(pool.acquire(), "acquire");
    Floor floor(connection->handle());
    const commands::results::UrlListFilter filter = commands::results::build_url_list_filter(query);
    const std::size_t rows = floor.run("SELECT " + commands::results::url_row_column_list() + " FROM urls" +
                                           filter.where + " ORDER BY " + std::string(filter.sort_column) + " " +
                                           std::string(filter.sort_direction) + ", id ASC",
                                       filter.values, [](const char*) {});
    std::printf("export floor: %zu rows in %.0f ms, peak RSS %.1f MiB above %.1f MiB\n", rows,
                millis_since(started), peak_resident_mib() - prior, prior);
    return 0;
  }
  const auto result = must(commands::results::export_url_overview(pool, query, {.format = job}), "export");
  std::printf("export %s: %lld rows, %lld bytes in %.0f ms, peak RSS %.1f MiB above %.1f MiB\n", job.c_str(),
              static_cast<long long>(result.row_count), static_cast<long long>(result.file_size),
              millis_since(started), peak_resident_mib() - prior, prior);
  std::filesystem::remove(result.file_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    return generate(args[1], args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 10) : 100000,
                    args.size() > 3 && args[3] == "letters");
  }
  if (args.size() >= 3 && args[0] == "export") return export_job(args[1], args[2]);
  if (args.size() >= 2 && args[0] == "structure")
    return structure_search(args[1], args.size() > 2 ? std::atoi(args[2].c_str()) : 10);
  if (args.size() >= 2 && (args[0] == "run" || args[0] == "searches"))
    return run(args[1], args.size() > 2 ? std::atoi(args[2].c_str()) : 10, args[0] == "searches");
  std::fprintf(stderr, "usage: url_table_bench generate DIR [PAGES [letters]] | url_table_bench run|searches|structure DIR [ROUNDS] | url_table_bench export DIR "
               "csv|xlsx|floor\n");
  return 2;
}
