// Page-save throughput of the storage layer: pages with 20 links and 10 resources each, one page
// per transaction (upsert, id read-back, links, resources, inventory merge, totals), then the
// scan-wide steps that run at the end of a crawl and the deletion of the scan.
//
//   storage_bench [PAGES]      (default 100000)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::storage;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(const Result<void>& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string page_url(std::size_t n) { return "https://site.localhost/section-" + std::to_string(n % 50) + "/page-" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const auto folder = std::filesystem::temp_directory_path() / ("veldcrawl-storage-bench-" + base::new_uuid_v4());

  auto opened = open_database(folder);
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    return 1;
  }
  DatabasePool pool = std::move(opened).value();
  for (const char* sql :
       {"INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
        "VALUES ('p', 'Bench', 'https://site.localhost/', 'https://site.localhost/', 'now', 'now')",
        "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
        "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) VALUES "
        "('s', 'p', 'running', 0, 10, 0, 8, 'bench', 1, 1, 'now', 'now')"}) {
    check(pool.execute_script(sql), "set-up");
  }

  std::vector<LinkRow> links(20);
  std::vector<ResourceRow> resources(10);
  const auto start = Clock::now();
  for (std::size_t n = 0; n < pages; ++n) {
    UrlRecord record;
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

    for (std::size_t i = 0; i < links.size(); ++i) {
      const std::string target = page_url((n * 31 + i * 977) % pages);
      links[i] = LinkRow{.target_url = target,
                         .normalized_target_url = target,
                         .link_type = i < 18 ? "internal" : "external",
                         .anchor_text = "Read more about page " + std::to_string(i),
                         .placement = i < 5 ? "nav" : "main",
                         .source_line = static_cast<std::int64_t>(40 + i)};
    }
    for (std::size_t i = 0; i < resources.size(); ++i) {
      // Shared style sheets and scripts, and images of the page's own.
      const std::string url = i < 6 ? "https://site.localhost/assets/site-" + std::to_string(i) + (i < 3 ? ".css" : ".js")
                                    : "https://site.localhost/img/" + std::to_string(n) + "-" + std::to_string(i) + ".jpg";
      resources[i] = ResourceRow{.resource_url = url,
                                 .normalized_resource_url = url,
                                 .resource_type = i < 3 ? "css" : i < 6 ? "js" : "image",
                                 .source_line = static_cast<std::int64_t>(10 + i)};
    }

    auto begun = pool.begin();
    if (!begun.ok()) {
      std::fprintf(stderr, "begin: %s\n", begun.error().c_str());
      return 1;
    }
    Transaction tx = std::move(begun).value();
    auto id = upsert_url_record(tx, record);
    if (!id.ok()) {
      std::fprintf(stderr, "upsert: %s\n", id.error().c_str());
      return 1;
    }
    const PageRef page{"s", *id};
    check(replace_links(tx, page, links), "links");
    check(replace_resources(tx, page, resources), "resources");
    for (const ResourceRow& resource : resources) {
      check(upsert_inventory_row(tx, InventoryRow{.scan_id = "s",
                                                  .resource_url = resource.resource_url,
                                                  .normalized_resource_url = *resource.normalized_resource_url,
                                                  .resource_type = resource.resource_type,
                                                  .first_seen_source_url_id = *id}),
            "inventory");
    }
    check(update_page_resource_totals(tx, *id), "totals");
    check(tx.commit(), "commit");
  }
  const double save_seconds = seconds_since(start);

  auto timed = [&](const char* what, auto&& step) {
    const auto t = Clock::now();
    check(step(), what);
    std::printf("%-34s %8.2f s\n", what, seconds_since(t));
  };

  std::printf("pages saved                        %8zu\n", pages);
  std::printf("page saves                         %8.2f s  (%.0f pages/s)\n", save_seconds,
              static_cast<double>(pages) / save_seconds);
  timed("link counts for the scan", [&] { return recompute_scan_link_counts(pool, "s"); });
  timed("resource totals for the scan", [&] { return update_scan_resource_totals(pool, "s"); });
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

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
