// veldcrawl-dev seed-scan: a project with one completed full scan of the benchmarks' generated
// site, written into the database under --root as a crawl writes its pages, for trying the result
// views at scale without crawling; --issues-per-page N gives every page N issues of rotating types.
// Like a crawl's end, it then builds the scan's site-structure tree and link graph and keeps what
// the views keep of a finished scan.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/crawl_commands.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "codecs/json_writer.hpp"
#include "generated_site.hpp"
#include "storage/database.hpp"
#include "storage/link_graph.hpp"
#include "storage/search_index.hpp"
#include "storage/structure.hpp"

namespace veldcrawl::dev {
namespace {

int seed_usage(std::string_view message) {
  std::cerr << "veldcrawl-dev: " << message << "\n\nusage: veldcrawl-dev seed-scan --root DIR [--pages N] [--name NAME] "
               "[--issues-per-page N]\n";
  return 2;
}

// The rotating issue types of --issues-per-page: type, severity, title and evidence.
constexpr const char* kSeedIssues[][4] = {
    {"title_too_long", "warning", "Title too long", R"({"field": "title", "length": 72})"},
    {"missing_meta_description", "warning", "Missing meta description", R"({"field": "metaDescription"})"},
    {"http_4xx_page", "critical", "4xx page", R"({"statusCode": "404", "finalStatus": "HTTP 404 Not Found"})"},
    {"image_missing_alt", "notice", "Image missing alt", R"({"resourceType": "image", "sourceLine": 12})"},
    {"low_word_count", "notice", "Low word count", R"({"wordCount": 40})"},
    {"missing_h2", "notice", "Missing H2", "{}"},
};

// N issues on every page of the scan, one INSERT ... SELECT per rank; the k-th issue of the row
// takes the type (rowid + k) modulo the list.
Result<void> seed_issues(storage::DatabasePool& pool, std::string_view scan_id, std::size_t per_page, std::string_view now) {
  using storage::Value;
  auto tx = pool.begin();
  if (!tx) return tx.take_error();
  const std::int64_t types = static_cast<std::int64_t>(std::size(kSeedIssues));
  for (std::size_t rank = 0; rank < per_page; ++rank) {
    for (std::int64_t type = 0; type < types; ++type) {
      auto inserted = tx->execute(
          "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, title, description, recommendation, "
          "evidence_json, created_at) SELECT ?1 || '-' || ?2 || '-' || rowid, ?1, id, ?4, ?5, ?6, ?6, ?6, ?7, ?8 "
          "FROM urls WHERE scan_id = ?1 AND (rowid + ?2) % ?9 = ?3",
          {Value(std::string(scan_id)), Value(static_cast<std::int64_t>(rank)), Value(type),
           Value(kSeedIssues[type][0]), Value(kSeedIssues[type][1]), Value(kSeedIssues[type][2]),
           Value(kSeedIssues[type][3]), Value(std::string(now)), Value(types)});
      if (!inserted) return inserted.take_error();
    }
  }
  return tx->commit();
}

}  // namespace

int run_seed_scan(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> root;
  std::size_t pages = 100000;
  std::string name = "Generated site";
  std::size_t issues_per_page = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg != "--root" && arg != "--pages" && arg != "--name" && arg != "--issues-per-page") {
      return seed_usage("unknown option " + std::string(arg));
    }
    if (i + 1 >= args.size()) return seed_usage(std::string(arg) + " needs a value");
    const std::string_view value = args[++i];
    if (arg == "--root") {
      root = std::filesystem::path(value);
    } else if (arg == "--name") {
      name = std::string(value);
    } else if (arg == "--issues-per-page") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), issues_per_page);
      if (error != std::errc() || end != value.data() + value.size() || issues_per_page > 100) {
        return seed_usage("bad --issues-per-page " + std::string(value));
      }
    } else {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pages);
      if (error != std::errc() || end != value.data() + value.size() || pages == 0 || pages > 10000000) {
        return seed_usage("bad --pages " + std::string(value));
      }
    }
  }
  if (!root) return seed_usage("seed-scan needs --root DIR");

  auto pool = storage::open_database(*root / "Data" / "Database");
  if (!pool) {
    std::cerr << pool.error() << "\n";
    return 1;
  }
  const auto start = bench::Clock::now();
  const std::string project_id = base::new_uuid_v4();
  const std::string scan_id = base::new_uuid_v4();
  const std::string now = base::now_rfc3339();
  const std::string start_url = bench::address(0);
  using storage::Value;
  auto project = pool->execute(
      "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at, last_scan_id, "
      "last_scan_status, last_scanned_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'completed', ?)",
      {Value(project_id), Value(name), Value(start_url), Value(start_url), Value(now), Value(now), Value(scan_id),
       Value(now)});
  if (!project) {
    std::cerr << project.error() << "\n";
    return 1;
  }
  const Value count(static_cast<std::int64_t>(pages));
  auto scan = pool->execute(
      "INSERT INTO scans (id, project_id, status, phase, max_url_limit, crawl_depth, request_delay_ms, concurrency, "
      "user_agent, respect_robots_txt, use_sitemap, total_discovered, total_crawled, started_at, finished_at, "
      "created_at, updated_at) VALUES (?, ?, 'completed', 'idle', ?, 10, 0, 4, 'Veldcrawl', 1, 1, ?, ?, ?, ?, ?, ?)",
      {Value(scan_id), Value(project_id), count, count, count, Value(now), Value(now), Value(now), Value(now)});
  if (!scan) {
    std::cerr << scan.error() << "\n";
    return 1;
  }
  bench::write_scan(*pool, scan_id, pages, false);
  if (issues_per_page > 0) {
    if (auto seeded = seed_issues(*pool, scan_id, issues_per_page, now); !seeded) {
      std::cerr << seeded.error() << "\n";
      return 1;
    }
    // As the analysis leaves the issues it wrote: indexed for the issue list's search.
    if (auto filled = storage::fill_issue_search_index(*pool); !filled) {
      std::cerr << filled.error() << "\n";
      return 1;
    }
  }
  if (auto structure = storage::rebuild_site_structure(*pool, scan_id); !structure) {
    std::cerr << structure.error() << "\n";
    return 1;
  }
  if (auto graph = storage::rebuild_link_graph(*pool, scan_id); !graph) {
    std::cerr << graph.error() << "\n";
    return 1;
  }
  // The crawl's end step: what the views keep of a finished scan.
  if (auto kept = app::keep_finished_scan_figures(*pool, scan_id); !kept) {
    std::cerr << kept.error() << "\n";
    return 1;
  }
  codecs::Json out = codecs::Json::object();
  out["projectId"] = project_id;
  out["scanId"] = scan_id;
  out["pages"] = static_cast<std::int64_t>(pages);
  out["issues"] = static_cast<std::int64_t>(pages * issues_per_page);
  out["seconds"] = bench::millis_since(start) / 1000.0;
  std::cout << codecs::write_json(out) << std::endl;
  return 0;
}

}  // namespace veldcrawl::dev
