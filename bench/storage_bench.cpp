// Page-save throughput of the storage layer as the crawl writes pages: pages with 20 links and
// 10 resources each, in groups of 1, 20 and 100 pages per transaction with every page inside its
// own savepoint. A page is its upsert with the id read-back, its links and resources, the
// inventory merge, its resource totals, the frontier offers of its links (one INSERT OR IGNORE
// ... RETURNING) and the done mark of its own frontier row. After the last group size: the
// scan-wide steps that run at the end of a crawl, the database size and the deletion of the scan.
//
//   storage_bench [PAGES] [GROUP,GROUP,...]      (default 20000 pages; groups 1,20,100)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::storage;
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is adjusted, so a long run still gives a
// true duration.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A failed step ends the whole process with status 1, so no figure is printed for a run in which a
// statement failed. std::exit does not unwind the stack, so nothing after the failing call runs,
// including the folder removal at the end of the loop in main.
void check(const Result<void>& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
}

// Same failure handling as check, for results that carry a value. The result is taken by value so
// that its content can be moved out, which move-only values such as an open transaction would
// need.
template <typename T>
T take(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

// The error_code overload reports failure without throwing, so a file that does not exist counts
// as 0 bytes. That matters for the "-wal" file, which need not be there when main asks for it.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The URL depends on n alone, so the frontier seeding, the page record and the link targets agree
// on it without sharing a table. Page 123 gives "/section-23/page-123"; the page number in the
// path keeps URLs distinct although only 50 sections exist.
std::string page_url(std::size_t n) {
  return "https://site.localhost/section-" + std::to_string(n % 50) + "/page-" + std::to_string(n);
}

constexpr std::size_t kLinks = 20;
constexpr std::size_t kResources = 10;

struct Page {
  UrlRecord record;
  std::vector<LinkRow> links;
  std::vector<ResourceRow> resources;
};

// Builds page n from its number alone, so each group size saves the same pages. `pages` must not
// be 0, as it is the modulus that keeps link targets within the site; main rejects 0 before coming
// here.
Page make_page(std::size_t n, std::size_t pages) {
  Page page;
  UrlRecord& record = page.record;
  // Must match the id of the scan row that open_bench_database inserts and the "s" bound in
  // offer_links and save_page.
  record.scan_id = "s";
  record.url = record.normalized_url = page_url(n);
  record.status_code = 200;
  record.content_type = "text/html; charset=utf-8";
  record.server = "nginx";
  record.cache_control = "max-age=600";
  record.title = "Page " + std::to_string(n) + " of the benchmark site, with a realistic title";
  record.title_key = record.title;
  record.title_count = 1;
  record.title_length = 60;
  record.meta_description = "A description of page " + std::to_string(n) + " long enough to be a real one.";
  record.meta_description_key = record.meta_description;
  record.h1 = "Heading " + std::to_string(n);
  record.h1_key = record.h1;
  record.canonical = record.normalized_url;
  record.canonical_is_self = true;
  // Depths cycle through 0 to 6; offer_links queues the links one level deeper, so 1 to 7.
  record.depth = static_cast<std::int64_t>(n % 7);
  record.url_depth = 2;
  record.word_count = 640;
  record.text_length = 4200;
  record.html_length = 38000;
  record.text_to_code_ratio = 4200.0 / 38000.0;
  record.content_hash = "0123456789abcdef";
  record.text_hash = "fedcba9876543210";
  record.render_status = "detect_only";
  record.response_time_ms = 120;

  page.links.resize(kLinks);
  // With n = 3 and 20000 pages, link 2 goes to (93 + 1954) % 20000 = page 2047. At that size links
  // 1 to 19 of a page have distinct targets, because 19 * 977 = 18563 stays below 20000; with few
  // pages the same target can appear more than once.
  for (std::size_t i = 0; i < kLinks; ++i) {
    // Link 0 is a page no one linked before, as a crawl finds about one new URL a page; the others
    // lead to pages of the site that are known already.
    const std::string target = i == 0 ? page_url(n) + "/next" : page_url((n * 31 + i * 977) % pages);
    page.links[i] = LinkRow{.target_url = target,
                            .normalized_target_url = target,
                            .link_type = i < 18 ? "internal" : "external",
                            .anchor_text = "Read more about page " + std::to_string(i),
                            .placement = i < 5 ? "nav" : "main",
                            .source_line = static_cast<std::int64_t>(40 + i)};
  }
  page.resources.resize(kResources);
  // Indexes 0 to 2 are style sheets, 3 to 5 scripts and 6 to 9 images. Only the image URLs contain
  // n, so 20000 pages name 6 + 4 * 20000 = 80006 different resources, and the inventory merge
  // meets the first six again on every page after the first.
  for (std::size_t i = 0; i < kResources; ++i) {
    // Shared style sheets and scripts, and images of the page's own.
    const std::string url =
        i < 6 ? "https://site.localhost/assets/site-" + std::to_string(i) + (i < 3 ? ".css" : ".js")
              : "https://site.localhost/img/" + std::to_string(n) + "-" + std::to_string(i) + ".jpg";
    page.resources[i] = ResourceRow{.resource_url = url,
                                    .normalized_resource_url = url,
                                    .resource_type = i < 3   ? "css"
                                                     : i < 6 ? "js"
                                                             : "image",
                                    .source_line = static_cast<std::int64_t>(10 + i)};
  }
  return page;
}

// The frontier statements of the crawl: the offers of a page's links in one statement, and the
// done mark of the page's own row.
std::string frontier_offer_sql(std::size_t rows) {
  std::string sql =
      "INSERT OR IGNORE INTO crawl_frontier (id, scan_id, url, normalized_url, depth, state, created_at, "
      "updated_at) VALUES ";
  // Each row takes seven parameters, in the order offer_links binds them; the state is a literal.
  // Twenty rows make 140 parameters. `rows` must be at least 1, since VALUES with no row is not
  // valid SQL.
  for (std::size_t i = 0; i < rows; ++i)
    sql += i == 0 ? "(?, ?, ?, ?, ?, 'queued', ?, ?)" : ", (?, ?, ?, ?, ?, 'queued', ?, ?)";
  // RETURNING gives back only the rows that were really inserted, so the offers skipped by OR
  // IGNORE are missing from the result and its size is the number of new URLs.
  return sql + " RETURNING normalized_url";
}
// Bind order is the time stamp, the scan id, then the normalized URL, as in the `done` array of
// save_page.
constexpr std::string_view kDoneMark =
    "UPDATE crawl_frontier SET state = 'done', updated_at = ? WHERE scan_id = ? AND normalized_url = ?";

// Offers the links of one page and returns how many were new to the frontier. The statement text
// is built once for exactly kLinks rows, so page.links must hold that many; any other number would
// not match its placeholders.
std::size_t offer_links(Executor& db, const Page& page) {
  static const std::string sql = frontier_offer_sql(kLinks);
  const Value stamp(base::now_rfc3339());
  std::vector<Value> values;
  values.reserve(kLinks * 7);
  for (const LinkRow& link : page.links) {
    // From here to the end of the loop body the order follows the column list in
    // frontier_offer_sql. The same stamp serves as created_at and updated_at, and one clock
    // reading covers the whole page.
    values.emplace_back(base::new_uuid_v4());
    values.emplace_back("s");
    values.emplace_back(link.target_url);
    values.emplace_back(*link.normalized_target_url);
    values.emplace_back(page.record.depth + 1);
    values.push_back(stamp);
    values.push_back(stamp);
  }
  return take(db.fetch_all(sql, values), "frontier offers").size();
}

// The upsert comes first because the id it returns ties the links, resources, inventory rows and
// totals to the page. Any failure exits through check or take, so a page is not left half saved in
// a run that goes on. It accepts any Executor, and main passes the page's savepoint.
void save_page(Executor& db, const Page& page) {
  const std::string id = take(upsert_url_record(db, page.record), "upsert");
  const PageRef ref{"s", id};
  check(replace_links(db, ref, page.links), "links");
  check(replace_resources(db, ref, page.resources), "resources");
  std::vector<InventoryRow> inventory;
  inventory.reserve(page.resources.size());
  for (const ResourceRow& resource : page.resources) {
    inventory.push_back(InventoryRow{.scan_id = "s",
                                     .resource_url = resource.resource_url,
                                     .normalized_resource_url = *resource.normalized_resource_url,
                                     .resource_type = resource.resource_type,
                                     .first_seen_source_url_id = id});
  }
  check(upsert_inventory_rows(db, inventory), "inventory");
  check(update_page_resource_totals(db, ref), "totals");
  offer_links(db, page);
  const Value done[] = {Value(base::now_rfc3339()), Value("s"), Value(page.record.normalized_url)};
  // Only an error stops the run here; the number of rows changed is not looked at. The row to mark
  // exists because open_bench_database seeded it under the same page_url.
  take(db.execute(kDoneMark, done), "done mark");
}

// Creates the database with one project, one scan and the seeded frontier. The project goes in
// before the scan that refers to it. main calls this before starting its clock, so none of it
// counts towards the save time.
DatabasePool open_bench_database(const std::filesystem::path& folder, std::size_t pages) {
  DatabasePool pool = take(open_database(folder), "open");
  for (const char* sql :
       {"INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
        "VALUES ('p', 'Bench', 'https://site.localhost/', 'https://site.localhost/', 'now', 'now')",
        "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, "
        "concurrency, "
        "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) VALUES "
        "('s', 'p', 'running', 0, 10, 0, 8, 'bench', 1, 1, 'now', 'now')"}) {
    check(pool.execute_script(sql), "set-up");
  }
  // Every page to be saved is in the frontier already, claimed, as when the crawl fetched it.
  Transaction tx = take(pool.begin(), "begin");
  // All seed rows share one transaction, so the set-up pays for a single commit instead of one per
  // page.
  for (std::size_t n = 0; n < pages; ++n) {
    const std::string url = page_url(n);
    const Value values[] = {Value(base::new_uuid_v4()), Value(url), Value(url)};
    take(tx.execute("INSERT INTO crawl_frontier (id, scan_id, url, normalized_url, depth, state, created_at, "
                    "updated_at) VALUES (?, 's', ?, ?, 0, 'in_progress', 'now', 'now')",
                    values),
         "frontier seed");
  }
  check(tx.commit(), "commit");
  return pool;
}

// Turns "1,20,100" into {1, 20, 100}. A trailing comma is accepted, so "20," gives {20}, while
// "20x" exits with status 2 because no number starts at the "x". Empty text gives no groups, and
// then main runs nothing.
std::vector<std::size_t> parse_groups(const char* text) {
  std::vector<std::size_t> groups;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    const auto size = std::strtoull(at, &end, 10);
    // strtoull leaves `end` at the start when it finds no digits. Zero is refused because main
    // advances by the group size and would loop forever on it.
    if (end == at || size == 0) {
      std::fprintf(stderr, "group sizes are positive numbers separated by commas\n");
      std::exit(2);
    }
    groups.push_back(size);
    at = *end == ',' ? end + 1 : end;
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 here and is refused by the check below.
  const std::size_t pages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::vector<std::size_t> groups = parse_groups(argc > 2 ? argv[2] : "1,20,100");
  if (pages == 0) {
    std::fprintf(stderr, "PAGES must be a positive number\n");
    return 2;
  }

  std::printf("pages per run                      %8zu (%zu links, %zu resources a page)\n", pages, kLinks,
              kResources);
  // Each group size starts on a new database in its own folder, so rows and file growth from one
  // run do not affect the next.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t group = groups[g];
    const auto folder =
        std::filesystem::temp_directory_path() / ("veldcrawl-storage-bench-" + base::new_uuid_v4());
    // The optional lets the pool be destroyed at a chosen point, before its folder is deleted at
    // the end of the loop body.
    std::optional<DatabasePool> opened;
    opened.emplace(open_bench_database(folder, pages));
    DatabasePool& pool = *opened;

    const auto start = Clock::now();
    // The last group may be shorter: 250 pages in groups of 100 are saved as 100, 100 and 50.
    for (std::size_t first = 0; first < pages; first += group) {
      const std::size_t end = std::min(pages, first + group);
      std::vector<Page> batch;
      batch.reserve(end - first);
      // The pages are built before the transaction begins, so it stays open only for the saving.
      // The building still falls within the measured time.
      for (std::size_t n = first; n < end; ++n) batch.push_back(make_page(n, pages));
      Transaction tx = take(pool.begin(), "begin");
      for (const Page& page : batch) {
        Savepoint savepoint = take(Savepoint::open(tx), "savepoint");
        save_page(savepoint, page);
        // Releasing merges the page into the surrounding transaction; it becomes durable only with
        // the commit of the group. A group of 1 therefore pays for a commit on every page.
        check(savepoint.release(), "release");
      }
      check(tx.commit(), "commit");
    }
    const double save_seconds = seconds_since(start);
    std::printf("groups of %-4zu page saves          %8.2f s  (%.0f pages/s)\n", group, save_seconds,
                static_cast<double>(pages) / save_seconds);
    std::fflush(stdout);

    // These steps work on the whole scan, so they run once, on the database written with the last
    // group size given.
    if (g + 1 == groups.size()) {
      auto timed = [&](const char* what, auto&& step) {
        const auto t = Clock::now();
        check(step(), what);
        std::printf("%-34s %8.2f s\n", what, seconds_since(t));
      };
      timed("link counts for the scan", [&] { return recompute_scan_link_counts(pool, "s"); });
      timed("resource totals for the scan", [&] { return update_scan_resource_totals(pool, "s"); });
      // Moves the content of the write-ahead log into the main file and cuts the log to zero
      // length, so that the size printed next covers all the data. It has to come before the
      // deletion below, which would change what is measured.
      check(pool.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
      const auto db_file = pool.file();
      std::printf("database size                      %8.1f MB (WAL %.1f MB after checkpoint)\n",
                  static_cast<double>(file_size_or_zero(db_file)) / 1e6,
                  static_cast<double>(file_size_or_zero(db_file.string() + "-wal")) / 1e6);
      timed("delete the scan (cascades)", [&]() -> Result<void> {
        auto deleted = pool.execute("DELETE FROM scans WHERE id = 's'");
        if (!deleted.ok()) return deleted.take_error();
        return ok();
      });
    }
    // Closes the database before its files are removed.
    opened.reset();
    std::error_code ignored;
    // A failed clean-up does not turn a finished measurement into an error.
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
