// The resource and site-structure views on a large database, each command timed through the
// command table (decode, statements, reply) beside the floor: the same statements, as the command
// ran them (captured with their values), replayed on a plain SQLite connection, every row stepped
// and every column read.
//
// The database holds three scans of 100,000 pages of one generated site: "a1" (project "pa", the
// older scan), "b1" (project "pa", the newest full scan, which is measured) and "c1" (project
// "pc"), the last two written interleaved in groups of 1,000 pages, as two projects crawling at
// once write them. Each page has 20 resource references (10 site-wide, 10 from a pool of 49,989),
// one image tag and an issue on every seventh page; each scan has 50,000 inventory rows. Page 777
// holds 250 references, a resource is used on the first 1,000 pages, the folder /catalog/ has
// 20,000 child folders and ten pages carry the rare title word "quokka".
//
//   resource_structure_bench DIR [ROUNDS]   generates the database below DIR when it has none
//                                           (DIR can then be used with veldcrawl-dev invoke --root
//                                           DIR), builds the measured scan's tree, and prints the
//                                           median milliseconds of ROUNDS runs (default 5) of each
//                                           command and of its floor
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "storage/database.hpp"
#include "storage/search_functions.hpp"
#include "storage/structure.hpp"

namespace {

using namespace veldcrawl;
using storage::Value;
using Clock = std::chrono::steady_clock;

// Must stay a multiple of 10,000: generate() writes in steps of that size and would otherwise run
// past the last page.
constexpr int kPages = 100000;
// Together with the 10 site-wide resources and kThousand this makes the 50,000 inventory rows of a
// scan.
constexpr int kPool = 49989;
constexpr int kSiteWide = 10;
constexpr int kCatalog = 20000;
constexpr const char* kStamp = "2026-02-01T00:00:00+00:00";

const char* const kSections[] = {"blog", "news", "docs", "help", "shop", "about", "team", "press"};
// Runs parallel to kTypes: both are indexed by r % 5, so the order of one cannot change without
// the other. Resource 7 is a .css file of type css.
const char* const kExtensions[] = {"png", "js", "css", "pdf", "woff"};
const char* const kTypes[] = {"image", "javascript", "css", "document", "other"};

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Setup and measured commands share this: a failure stops the benchmark with code 1, so no median
// is ever printed from a failed command.
template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// Pages 1 to 20,000 end in a slash and so are folders of their own under /catalog/. Page 20001
// becomes /news/part-1/page-20001. Since 8 and 50 share the factor 2, a section gets 25 part
// folders, not 50.
std::string page_path(int i) {
  if (i == 0) return "/";
  if (i <= kCatalog) return "/catalog/item-" + std::to_string(i) + "/";
  return "/" + std::string(kSections[i % 8]) + "/part-" + std::to_string(i % 50) + "/page-" + std::to_string(i);
}

// The number fixes the extension, and page_references() and write_inventory() both build addresses
// here, so their rows match by URL. Resource 4242 is r4242.css.
std::string pool_url(int r) {
  return "https://veldsite.test/assets/r" + std::to_string(r) + "." + kExtensions[r % 5];
}

std::string site_wide_url(int k) {
  return "https://veldsite.test/static/site-" + std::to_string(k) + (k % 2 ? ".css" : ".js");
}

const std::string kThousand = "https://veldsite.test/special/thousand.js";

// The 20 (or, on page 777, 250) references of page i, in DOM order.
std::vector<std::pair<std::string, std::string>> page_references(int i) {
  std::vector<std::pair<std::string, std::string>> refs;
  for (int k = 0; k < kSiteWide; ++k) refs.emplace_back(site_wide_url(k), k % 2 ? "css" : "javascript");
  for (int j = 0; j < 10; ++j) {
    // On pages 0 to 999 the shared script takes the first pool slot instead of adding one, so
    // these pages also keep 20 references.
    if (j == 0 && i < 1000) {
      refs.emplace_back(kThousand, "javascript");
      continue;
    }
    // Neighbouring pages use neighbouring slices of the pool, which starts again after about 4,999
    // pages: page 4999 covers 49,990 to 49,999, which wraps to resources 1 to 10.
    const int r = (i * 10 + j) % kPool;
    refs.emplace_back(pool_url(r), kTypes[r % 5]);
  }
  // 230 extra scripts on top of the usual 20 make the 250 that the page resources measurement
  // expects.
  if (i == 777) {
    for (int e = 0; e < 230; ++e) refs.emplace_back("https://veldsite.test/extra/e" + std::to_string(e) + ".js", "javascript");
  }
  return refs;
}

// Writes pages from up to but not including to, inside the caller's transaction, which the caller
// commits. Contents depend only on the page number, so the scans hold the same site, and the
// scan's name in each id keeps rows apart.
void write_pages(storage::Transaction& tx, const std::string& scan, int from, int to) {
  for (int i = from; i < to; ++i) {
    const std::string id = scan + "-u" + std::to_string(i);
    const std::string url = "https://veldsite.test" + page_path(i);
    std::string title = "Page " + std::to_string(i) + " " + kSections[i % 8];
    // Matches pages 1, 10001 and so on up to 90001, the ten that the rare-word search looks for.
    if (i % 10000 == 1) title += " quokka";
    must(tx.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, content_type, title, indexable, "
                    "url_depth, resource_total_size, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, 'text/html', ?, 1, 2, ?, ?, ?)",
                    {Value(id), Value(scan), Value(url), Value(url), Value(i % 97 == 0 ? 404 : 200), Value(title),
                     Value(i * 13 % 2000000), Value(kStamp), Value(kStamp)}),
         "page");
    const auto refs = page_references(i);
    // The position n serves as DOM order and also sets the id, size and source line, so a
    // resource's recorded size here varies with its place on the page.
    for (std::size_t n = 0; n < refs.size(); ++n) {
      must(tx.execute("INSERT INTO resources (id, scan_id, source_url_id, resource_url, normalized_resource_url, "
                      "resource_type, status_code, content_length, dom_order, source_line, created_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, 200, ?, ?, ?, ?)",
                      {Value(id + "-r" + std::to_string(n)), Value(scan), Value(id), Value(refs[n].first),
                       Value(refs[n].first), Value(refs[n].second), Value(static_cast<std::int64_t>(n) * 1000),
                       Value(static_cast<std::int64_t>(n)), Value(static_cast<std::int64_t>(10 + n)), Value(kStamp)}),
           "reference");
    }
    // Dividing and multiplying by 5 rounds down to a number whose type is image. Page 10000 gives
    // 50000 % 49989 = 11, which becomes resource 10, a .png.
    const int image = (i * 5) % kPool / 5 * 5;
    must(tx.execute("INSERT INTO images (id, scan_id, source_url_id, src, alt, alt_present, created_at) "
                    "VALUES (?, ?, ?, ?, ?, 1, ?)",
                    {Value(id + "-img"), Value(scan), Value(id), Value(pool_url(image)),
                     Value(i % 3 == 0 ? "" : "Picture"), Value(kStamp)}),
         "image");
    // Severity follows the parity of the page number: page 14 is critical and page 21 a warning.
    if (i % 7 == 0) {
      must(tx.execute("INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, "
                      "recommendation, created_at) VALUES (?, ?, ?, 'missing_h1', ?, 'Missing H1', 'd', 'r', ?)",
                      {Value(id + "-i"), Value(scan), Value(id), Value(i % 2 ? "warning" : "critical"), Value(kStamp)}),
           "issue");
    }
  }
}

// Adds one row for each pool, site-wide and kThousand resource. The pages are written before it,
// so the first-seen page it names already exists.
void write_inventory(storage::Transaction& tx, const std::string& scan) {
  // The number r makes the id, status and size. The factor 7919 scatters sizes so that sorting by
  // contentLength differs from insertion order: r = 1000 gives 7,919,000 % 900,000 = 719,000.
  auto add = [&](const std::string& url, const char* type, const char* scope, int r, int first_page) {
    must(tx.execute("INSERT INTO resource_inventory (id, scan_id, resource_url, normalized_resource_url, resource_type, "
                    "scope, status_code, content_type, content_length, first_seen_source_url_id, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {Value(scan + "-ri" + std::to_string(r)), Value(scan), Value(url), Value(url), Value(type),
                     Value(scope), Value(r % 53 == 0 ? 404 : 200), Value(std::string("application/") + type),
                     Value(static_cast<std::int64_t>(r) * 7919 % 900000),
                     Value(scan + "-u" + std::to_string(first_page)), Value(kStamp), Value(kStamp)}),
         "inventory");
  };
  // Pool rows use the numbers 0 to 49,988, so these start at 49,990 and kThousand takes 50,009.
  // Overlapping numbers would give two rows the same id.
  for (int k = 0; k < kSiteWide; ++k) add(site_wide_url(k), k % 2 ? "css" : "javascript", "internal", kPool + 1 + k, 0);
  add(kThousand, "javascript", "internal", kPool + 20, 0);
  // Resource r sits in slot r % 10 of page r / 10, so 4242 names page 424 as its first. Every
  // fourth resource counts as external, although its address is on the same host.
  for (int r = 0; r < kPool; ++r) add(pool_url(r), kTypes[r % 5], r % 4 ? "internal" : "external", r, r / 10);
}

// Projects and scans are committed first because the later rows refer to them. Pages then go in
// transactions of 10,000, which bounds how much a single commit holds.
void generate(storage::DatabasePool& pool) {
  const Clock::time_point start = Clock::now();
  {
    auto tx = must(pool.begin(), "begin");
    must(tx.execute("INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) VALUES "
                    "('pa', 'Site', 'https://veldsite.test/', 'https://veldsite.test/', ?1, ?1), "
                    "('pc', 'Other', 'https://veldsite.test/', 'https://veldsite.test/', ?1, ?1)",
                    {Value(kStamp)}),
         "projects");
    // Of the two scans of project "pa", b1 has the later date. That matters to the commands called
    // with a project id instead of a scan id.
    for (const auto& [scan, project, created] : {std::tuple{"a1", "pa", "2026-01-01T00:00:00+00:00"},
                                                 std::tuple{"b1", "pa", "2026-02-01T00:00:00+00:00"},
                                                 std::tuple{"c1", "pc", "2026-02-01T00:00:00+00:00"}}) {
      must(tx.execute("INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, "
                      "concurrency, user_agent, respect_robots_txt, use_sitemap, current_url, created_at, updated_at) "
                      "VALUES (?, ?, 'completed', 'idle', 100000, 5, 0, 4, 'VeldcrawlBot', 1, 1, '', ?, ?)",
                      {Value(scan), Value(project), Value(created), Value(created)}),
           "scan");
    }
    must(tx.commit(), "commit");
  }
  auto in_transaction = [&](auto&& body) {
    auto tx = must(pool.begin(), "begin");
    body(tx);
    must(tx.commit(), "commit");
  };
  for (int from = 0; from < kPages; from += 10000) {
    in_transaction([&](storage::Transaction& tx) { write_pages(tx, "a1", from, from + 10000); });
  }
  // The measured scan and another project's scan, written in interleaved groups.
  for (int from = 0; from < kPages; from += 10000) {
    in_transaction([&](storage::Transaction& tx) {
      // One transaction holds ten groups of each scan in turn: b1 pages 0 to 999, c1 pages 0 to
      // 999, b1 pages 1000 to 1999 and so on. The rows of b1 are thus scattered through the
      // tables, as measured reads will find them.
      for (int group = from; group < from + 10000; group += 1000) {
        write_pages(tx, "b1", group, group + 1000);
        write_pages(tx, "c1", group, group + 1000);
      }
    });
  }
  in_transaction([&](storage::Transaction& tx) {
    for (const char* scan : {"a1", "b1", "c1"}) write_inventory(tx, scan);
  });
  // Runs after the last insert so that the query planner's statistics describe the full tables.
  // Gathered earlier, they could lead it to other plans.
  must(pool.execute_script("ANALYZE"), "analyze");
  std::printf("generated 3 scans of %d pages in %.1f s\n", kPages, millis_since(start) / 1000.0);
}

// The statements the pool's connections run, with their values, while capturing.
struct Capture {
  // Guards both the flag and the list, because trace() runs on whichever thread is using a
  // connection.
  std::mutex mutex;
  bool on = false;
  std::vector<std::string> statements;
};

// Called by SQLite as a statement starts on a traced connection. For this event the third argument
// is the statement and the fourth its SQL text. The return value has no meaning yet to SQLite, and
// 0 is the usual answer.
int trace(unsigned type, void* context, void* statement, void* text) {
  auto* capture = static_cast<Capture*>(context);
  if (type != SQLITE_TRACE_STMT) return 0;
  const char* sql = static_cast<const char*>(text);
  // SQLite reports a trigger's inner statements as comments starting with two dashes. Replaying
  // the outer statement would run them again anyway, so they are not recorded.
  if (sql && sql[0] == '-' && sql[1] == '-') return 0;  // a trigger's statement
  // The text with the bound values written in, so replay() needs no binding. SQLite returns null
  // when it lacks memory, hence the test below; the string belongs to the caller, and sqlite3_free
  // accepts null.
  char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  std::lock_guard lock(capture->mutex);
  if (capture->on && expanded && std::string_view(expanded) != "SELECT 1") capture->statements.emplace_back(expanded);
  sqlite3_free(expanded);
  return 0;
}

// Steps every row of each statement and reads every column.
double replay(sqlite3* db, const std::vector<std::string>& statements) {
  // Preparing is part of the time, as each statement is compiled afresh here. The statements run
  // in the order they were captured, on a connection that is not traced, so the replay does not
  // add to the capture.
  const Clock::time_point start = Clock::now();
  for (const std::string& sql : statements) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "replay: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // The type is read before the value, since reading may convert it. Text counts by its
        // length, and other values are fetched as integers.
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        } else {
          bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
        }
      }
    }
    sqlite3_finalize(stmt);
    // Gives the sum a use, so the reads above have an effect on the program; the value compared
    // with is out of reach in practice.
    if (bytes == static_cast<std::size_t>(-1)) std::printf("?");
  }
  return millis_since(start);
}

// Takes a copy because it sorts. Five values give the third and four give the upper of the middle
// two. The list must not be empty, which main() ensures by running at least one round.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Holds references and a borrowed connection, so main() must keep state, capture and raw alive for
// as long as it is used, and closes raw itself.
struct Bench {
  app::ManagedState& state;
  Capture& capture;
  sqlite3* raw;
  int rounds;

  // Runs the command once and gives its reply.
  codecs::Json call(const char* command, const std::string& args_text, std::string* reply_text = nullptr) {
    // Reading the arguments and writing the reply as JSON are both inside the call, so measure()
    // times them along with the command.
    const codecs::Json args = must(codecs::read_json(args_text), "arguments");
    // A name missing from the command table ends the run, so a renamed command shows up at once
    // instead of as a missing row.
    const app::CommandEntry* entry = app::find_command(command);
    if (!entry) {
      std::fprintf(stderr, "no command %s\n", command);
      std::exit(1);
    }
    auto reply = must(entry->body(app::CommandRequest(command, args, state)), command);
    std::string text = codecs::write_json(reply);
    if (reply_text) *reply_text = std::move(text);
    return reply;
  }

  // Each round records the statements of one command call, then replays that same list for the
  // floor. The command's time includes the small cost of recording. The target is only printed,
  // not compared with the result.
  void measure(const char* name, const char* command, const std::string& args, const char* target) {
    std::vector<double> command_ms, floor_ms;
    std::size_t reply_bytes = 0, statements = 0;
    for (int round = 0; round < rounds; ++round) {
      {
        // The lock ends with this block. Held during the call, it would block trace(), which takes
        // the same mutex for each statement.
        std::lock_guard lock(capture.mutex);
        capture.statements.clear();
        capture.on = true;
      }
      std::string reply;
      const Clock::time_point start = Clock::now();
      call(command, args, &reply);
      command_ms.push_back(millis_since(start));
      std::vector<std::string> ran;
      {
        std::lock_guard lock(capture.mutex);
        capture.on = false;
        // Copied under the lock after recording stops, so the replay works on a list that no
        // connection can still change.
        ran = capture.statements;
      }
      floor_ms.push_back(replay(raw, ran));
      // Reply size and statement count are overwritten each round, so the printed figures are
      // those of the last one.
      reply_bytes = reply.size();
      statements = ran.size();
    }
    std::printf("%-44s %9.1f ms   floor %9.1f ms   (%zu statements, reply %zu bytes, target %s)\n", name,
                median(command_ms), median(floor_ms), statements, reply_bytes, target);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: resource_structure_bench DIR [ROUNDS]\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "Data" / "Database";
  // Anything below 1, or text that is no number, becomes one round, since median() needs at least
  // one value.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::filesystem::create_directories(folder);
  // Checked before the database is opened, because opening can create the file and a new database
  // would then look like one already filled.
  const bool fresh = !std::filesystem::exists(folder / storage::kDatabaseFileName);
  app::ManagedState state;
  state.pool.emplace(must(storage::open_database(folder), "open"));
  storage::DatabasePool& pool = *state.pool;
  if (fresh) generate(pool);

  {
    const Clock::time_point start = Clock::now();
    // Runs before tracing is set up, so building the tree neither counts in a measurement nor
    // enters a captured list.
    must(storage::ensure_site_structure(pool, "b1"), "structure");
    std::printf("structure of b1 ensured in %.1f s (built only on the first run)\n", millis_since(start) / 1000.0);
  }

  // Trace every connection of the pool: hold all of them at once so that each exists.
  Capture capture;
  {
    std::vector<storage::PooledConnection> held;
    // Connections are returned when held goes out of scope, but the trace stays on them. Asking
    // one at a time could hand back the same connection, leaving others untraced and their
    // statements missing from the floor.
    for (int i = 0; i < 5; ++i) {
      held.push_back(must(pool.acquire(), "acquire"));
      sqlite3_trace_v2(held.back()->handle(), SQLITE_TRACE_STMT, trace, &capture);
    }
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((folder / storage::kDatabaseFileName).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open the database\n");
    return 1;
  }
  // A negative cache_size is in KiB, so this is 64 MiB. Both settings belong to this connection
  // alone and affect just the floor.
  sqlite3_exec(raw, "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  // The searches' statements call the functions every connection of the program has.
  if (!storage::register_search_functions(raw)) {
    std::fprintf(stderr, "search functions: %s\n", sqlite3_errmsg(raw));
    return 1;
  }

  Bench bench{state, capture, raw, rounds};
  // One untimed call to learn the total, from which the offset of the last 50 rows follows: a
  // total of 9,998 gives 9,948. With fewer than 50 images the offset stays at 0.
  const codecs::Json images = bench.call("list_scan_resources", R"({"query":{"scanId":"b1","category":"images"}})");
  const std::int64_t image_total = images["total"].get<std::int64_t>();
  std::printf("machine shared with other builds: figures are noisy; medians of %d rounds\n", rounds);
  bench.measure("inventory: first page", "list_scan_resources", R"({"query":{"scanId":"b1"}})", "300 ms");
  bench.measure("inventory: images by contentLength, last page", "list_scan_resources",
                R"({"query":{"scanId":"b1","category":"images","sortBy":"contentLength","offset":)" +
                    std::to_string(std::max<std::int64_t>(image_total - 50, 0)) + "}}",
                "300 ms");
  // The text r4242 occurs in the names of resource 4242 and of 42420 to 42429.
  bench.measure("inventory: search \"r4242\"", "list_scan_resources",
                R"({"query":{"scanId":"b1","search":"r4242"}})", "300 ms");
  bench.measure("inventory: sourcePagesCount desc", "list_scan_resources",
                R"({"query":{"scanId":"b1","sortBy":"sourcePagesCount","sortDirection":"desc"}})", "1 s");
  bench.measure("overview", "get_resource_overview", R"({"projectId":"pa"})", "300 ms");
  // The limit of 1000 is above the 250 references of page 777, so it does not cut the list.
  bench.measure("page resources: 250 references", "list_page_resources",
                R"({"query":{"scanId":"b1","urlId":"b1-u777","limit":1000}})", "300 ms");
  bench.measure("source pages: resource on 1,000 pages", "list_resource_source_pages",
                R"({"scanId":"b1","normalizedResourceUrl":")" + kThousand + "\"}", "300 ms");
  // site-0.js stands on each of the 100,000 pages, against the 1,000 of the measurement before.
  bench.measure("source pages: site-wide (100,000 pages)", "list_resource_source_pages",
                R"({"scanId":"b1","normalizedResourceUrl":")" + site_wide_url(0) + "\"}", "2 s");
  bench.measure("structure summary", "get_site_structure_summary", R"({"projectId":"pa"})", "300 ms");
  bench.measure("node list: root", "list_site_structure_nodes", R"({"query":{"scanId":"b1"}})", "300 ms");
  // The 20,000 children of /catalog/ by cursor: the middle and the last page.
  std::string cursor;
  std::string middle_args, last_args;
  int pages = 0;
  // Follows nextCursor until it is null, since a cursor page can only be reached through the one
  // before it. With 20,000 children and 200 a page that is 100 pages, so page 50 exists and its
  // arguments are kept for timing alone.
  for (;;) {
    std::string args = R"({"query":{"scanId":"b1","parentNodeKey":"/catalog/","limit":200)";
    // The first request has no cursor. Later ones add it before the two closing braces, so it
    // lands inside the query object.
    if (!cursor.empty()) args += R"(,"cursor":")" + cursor + "\"";
    args += "}}";
    const codecs::Json page = bench.call("list_site_structure_nodes", args);
    ++pages;
    if (pages == 50) middle_args = args;
    if (page["nextCursor"].is_null()) {
      last_args = args;
      break;
    }
    cursor = page["nextCursor"].get<std::string>();
  }
  std::printf("/catalog/ paged through in %d pages of 200\n", pages);
  bench.measure("node list: /catalog/ page 50 by cursor", "list_site_structure_nodes", middle_args, "300 ms");
  bench.measure("node list: /catalog/ last page by cursor", "list_site_structure_nodes", last_args, "300 ms");
  bench.measure("search: rare word \"quokka\"", "search_site_structure_nodes",
                R"({"query":{"scanId":"b1","query":"quokka"}})", "300 ms");
  // The opposite of the rare word: veldsite is part of the host in every page address, so the
  // search meets the largest number of candidates.
  bench.measure("search: host name \"veldsite\"", "search_site_structure_nodes",
                R"({"query":{"scanId":"b1","query":"veldsite"}})", "300 ms");
  sqlite3_close(raw);
  return 0;
}
