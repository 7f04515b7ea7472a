// The scan analysis on a large scan written through the page store: 100,000 URL rows (about 90%
// HTML pages answering 200, the rest redirects with their hops, 404s, time-outs, images and PDFs),
// 20 links per page (site-wide navigation, section links, external, nofollow, textless, links to
// redirects and to 404s), 5 images and 10 resources per page, titles and text hashes shared in
// groups of up to 2,000, accessibility counts on most pages, a robots.txt diagnostic, and an
// earlier scan of the project with a few thousand triaged issues.
//
//   analysis_bench generate DIR [URLS]   writes the database into DIR (default 100000 URLs)
//   analysis_bench rules DIR             runs the rule pass alone
//   analysis_bench run DIR               analyses the scan three times: on no stored issues, on
//                                        the same rows again, and after a tenth of the pages
//                                        changed (the changes stay in DIR); prints seconds per run,
//                                        its reading of the stored issues and its write
//                                        transactions, then the seconds of indexing the texts it
//                                        wrote for the issue list's search (which analyze_scan does
//                                        after the writes), the longest time another writer (one every
//                                        100 ms) waited for the write gate, the rows kept, updated,
//                                        inserted and deleted, the issue count, the peak resident
//                                        memory, and then each run's floor (SQLite alone writing
//                                        the same issue rows)
//   analysis_bench search DIR [ROUNDS]   the issue list's search on the scan (analysed first when it
//                                        has no issues): for a text that matches many issues, one
//                                        that matches few, one that matches none and one of two
//                                        characters, the first call of a process of its own
//                                        (statement caches and kept copies cold) and the median of
//                                        ROUNDS (default 5) repeated calls,
//                                        in the default order as an analysis leaves the scan (sorted
//                                        in memory) and with the list order a finished crawl keeps
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyzer/analysis.hpp"
#include "base/uuid.hpp"
#include "commands/issues/issue_list.hpp"
#include "storage/database.hpp"
#include "storage/page_store.hpp"
#include "storage/search_index.hpp"

namespace {

using namespace veldcrawl;
using namespace veldcrawl::storage;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSections = 50;
constexpr std::size_t kPagesPerTransaction = 500;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename T>
T check(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

std::string page_url(std::size_t n) {
  return "https://site.localhost/section-" + std::to_string(n % kSections) + "/page-" + std::to_string(n);
}

// What a URL of the scan is, by its number: 90% HTML pages, then redirects, 404s, time-outs, images
// and PDFs.
enum class Kind { html, redirect, not_found, timeout, image, pdf };
Kind kind_of(std::size_t n) {
  switch (n % 100) {
    case 90:
    case 91:
    case 92:
    case 93:
      return Kind::redirect;
    case 94:
    case 95:
    case 96:
      return Kind::not_found;
    case 97:
      return Kind::timeout;
    case 98:
      return Kind::image;
    case 99:
      return Kind::pdf;
    default:
      return Kind::html;
  }
}

// A URL of the wanted kind near `n` (the numbers repeat their kind every 100).
std::size_t nearby(std::size_t n, std::size_t remainder, std::size_t urls) {
  const std::size_t base = (n / 100) * 100 + remainder;
  return base < urls ? base : remainder;
}

UrlRecord record_of(std::size_t n, std::size_t urls) {
  UrlRecord r;
  r.scan_id = "s2";
  r.url = page_url(n);
  r.normalized_url = r.url;
  r.depth = static_cast<std::int64_t>(1 + n % 4);
  r.url_depth = 2;
  switch (kind_of(n)) {
    case Kind::redirect: {
      r.status_code = n % 3 == 0 ? 302 : 301;
      r.redirect_chain_length = static_cast<std::int64_t>(1 + n % 3);
      r.redirect_final_url = page_url(n % 7 == 0 ? nearby(n, 94, urls) : nearby(n, 5, urls));
      r.indexability_status = "redirected";
      r.indexable = false;
      return r;
    }
    case Kind::not_found:
      r.status_code = 404;
      r.content_type = "text/html";
      return r;
    case Kind::timeout:
      r.error = "Operation timed out after 10000 milliseconds";
      return r;
    case Kind::image:
      r.status_code = 200;
      r.content_type = "image/png";
      return r;
    case Kind::pdf:
      r.status_code = 200;
      r.content_type = "application/pdf";
      return r;
    case Kind::html:
      break;
  }
  r.status_code = 200;
  r.content_type = "text/html; charset=utf-8";
  // Titles shared by groups: the first 20,000 URLs in ten groups of 2,000, the rest in pairs.
  const std::string group = n < 20000 ? "g" + std::to_string(n / 2000) : "p" + std::to_string(n / 2);
  r.title = "Product listing " + group + " | Site";
  r.title_length = static_cast<std::int64_t>(20 + n % 50);
  r.title_key = "product listing " + group + " | site";
  if (n % 7 != 0) {
    r.meta_description =
        "Description of page " + std::to_string(n % 5000) + " with enough words to read well.";
    r.meta_description_length = static_cast<std::int64_t>(60 + n % 120);
    r.meta_description_key = "description of page " + std::to_string(n % 5000);
  }
  if (n % 11 != 0) {
    r.h1 = n % 17 == 0 ? *r.title : "Heading " + std::to_string(n);
    r.h1_count = n % 13 == 0 ? 2 : 1;
    r.h1_key = "heading " + std::to_string(n % 40000);
  }
  r.word_count = static_cast<std::int64_t>(30 + (n * 37) % 800);
  r.text_to_code_ratio = 0.01 + static_cast<double>(n % 30) / 100.0;
  r.text_hash = "hash-" + group;
  r.h2_count = n % 5 == 0 ? 0 : 3;
  // Accessibility counts on most pages.
  r.form_missing_label_count = static_cast<std::int64_t>(n % 3);
  r.empty_button_count = static_cast<std::int64_t>(n % 2);
  r.empty_link_count = n % 5 == 4 ? 0 : 1;
  r.viewport_content = "width=device-width, initial-scale=1";
  r.viewport_valid = true;
  return r;
}

std::vector<LinkRow> links_of(std::size_t n, std::size_t urls) {
  std::vector<LinkRow> links;
  const auto internal = [&](std::size_t target, std::string anchor, std::string placement) {
    LinkRow link;
    link.target_url = page_url(target);
    link.normalized_target_url = link.target_url;
    link.link_type = "internal";
    link.anchor_text = std::move(anchor);
    link.placement = std::move(placement);
    link.source_line = static_cast<std::int64_t>(20 + links.size() * 3);
    links.push_back(std::move(link));
  };
  // Site-wide navigation to eight section hubs.
  for (std::size_t s = 0; s < 8; ++s) internal(s, "Section " + std::to_string(s), "nav");
  // Section links to neighbours, one of them with a generic anchor.
  for (std::size_t k = 1; k <= 5; ++k) {
    internal((n + k * kSections) % urls, k == 5 ? "read more" : "Related page " + std::to_string(k), "main");
  }
  for (std::size_t k = 0; k < 3; ++k) {
    LinkRow link;
    link.target_url = "https://partner" + std::to_string(k) + ".example/offer";
    link.normalized_target_url = link.target_url;
    link.link_type = "external";
    link.anchor_text = "Partner " + std::to_string(k);
    link.placement = "footer";
    links.push_back(std::move(link));
  }
  internal((n + 1) % urls, "Login", "header");
  links.back().nofollow = true;
  links.back().rel = "nofollow";
  internal((n + 2) % urls, "", "main");  // textless
  links.back().anchor_text.reset();
  internal(nearby(n, 90, urls), "Old address", "main");  // to a redirect
  internal(nearby(n, 95, urls), "Gone page", "main");    // to a 404
  return links;
}

void write_page(Executor& tx, std::size_t n, std::size_t urls) {
  const std::string id = check(upsert_url_record(tx, record_of(n, urls)), "upsert");
  const PageRef page{"s2", id};
  const Kind kind = kind_of(n);
  if (kind == Kind::redirect) {
    std::vector<RedirectHopRow> hops;
    const std::size_t count = 1 + n % 3;
    for (std::size_t h = 0; h < count; ++h) {
      RedirectHopRow hop;
      hop.source_url = page_url(n);
      hop.hop_index = static_cast<std::int64_t>(h);
      hop.hop_url = page_url(n) + "?hop=" + std::to_string(h);
      hop.status_code = (n + h) % 3 == 0 ? 302 : 301;
      hops.push_back(std::move(hop));
    }
    check(replace_redirect_chain(tx, page, hops), "hops");
    return;
  }
  if (kind != Kind::html) return;
  check(replace_links(tx, page, links_of(n, urls)), "links");
  std::vector<ImageRow> images;
  for (std::size_t k = 0; k < 5; ++k) {
    ImageRow image;
    image.src = "https://site.localhost/img/" + std::to_string((n + k) % 3000) + ".jpg";
    image.alt_present = k != 4;
    if (k < 3) image.alt = "Picture " + std::to_string(k);
    images.push_back(std::move(image));
  }
  check(replace_images(tx, page, images), "images");
  std::vector<ResourceRow> resources;
  for (std::size_t k = 0; k < 10; ++k) {
    ResourceRow resource;
    const char* type = k < 4 ? "js" : k < 7 ? "css" : "image";
    resource.resource_url = "https://site.localhost/assets/" + std::to_string(k) + "-" +
                            std::to_string(n % 200) +
                            (k < 4   ? ".js"
                             : k < 7 ? ".css"
                                     : ".png");
    resource.normalized_resource_url = resource.resource_url;
    resource.resource_type = type;
    resource.source_line = static_cast<std::int64_t>(5 + k);
    resources.push_back(std::move(resource));
  }
  check(replace_resources(tx, page, resources), "resources");
}

// What the later rule families read, written over the generated pages in a few scan-wide
// statements: response headers (some missing, some HTML caches of a week), viewports (a few
// missing or invalid), social tags, self canonicals and sitemap entries on most pages, hreflang on
// a tenth of the pages (self, an alternate that seldom answers back, x-default, a few invalid
// codes), JSON-LD problem items, resource probe results that make half the pages heavy, a few
// broken assets and plain-HTTP references from the HTTPS pages.
void add_delivery_and_markup_rows(DatabasePool& pool, std::size_t urls) {
  Transaction tx = check(pool.begin(), "begin");
  check(
      tx.execute(
          "UPDATE urls SET "
          "cache_control = CASE WHEN p.n % 23 = 0 THEN NULL WHEN p.n % 29 = 0 THEN 'public, max-age=604800' "
          "ELSE 'max-age=600' END, "
          "strict_transport_security = CASE WHEN p.n % 31 = 0 THEN NULL ELSE 'max-age=63072000' END, "
          "content_security_policy = CASE WHEN p.n % 7 = 3 THEN NULL ELSE 'default-src ''self''' END, "
          "x_content_type_options = CASE WHEN p.n % 37 = 0 THEN 'no-sniff' ELSE 'nosniff' END, "
          "referrer_policy = CASE WHEN p.n % 41 = 0 THEN NULL ELSE 'strict-origin-when-cross-origin' END, "
          "viewport_content = CASE WHEN p.n % 50 = 1 THEN NULL WHEN p.n % 50 = 2 THEN 'width=device-width' "
          "ELSE viewport_content END, "
          "viewport_valid = CASE WHEN p.n % 50 IN (1, 2) THEN 0 ELSE viewport_valid END, "
          "og_title = CASE WHEN p.n % 20 = 0 THEN NULL ELSE title END, "
          "og_description = CASE WHEN p.n % 20 = 0 THEN NULL ELSE 'Shared summary' END, "
          "og_image = CASE WHEN p.n % 20 IN (0, 1) THEN NULL ELSE 'https://site.localhost/share.png' END, "
          "twitter_card = CASE WHEN p.n % 20 = 0 THEN NULL ELSE 'summary_large_image' END, "
          "twitter_image = CASE WHEN p.n % 20 IN (0, 2) THEN NULL ELSE 'https://site.localhost/share.png' "
          "END, "
          "canonical = CASE WHEN p.n % 19 = 0 THEN NULL ELSE normalized_url END, "
          "canonical_is_self = CASE WHEN p.n % 19 = 0 THEN 0 ELSE 1 END, "
          "canonical_is_missing = CASE WHEN p.n % 19 = 0 THEN 1 ELSE 0 END, "
          "found_in_sitemap = CASE WHEN p.n % 9 = 0 THEN 0 ELSE 1 END, "
          "html_lang = CASE WHEN p.n % 30 = 0 THEN 'en_US' ELSE 'en' END, "
          "jsonld_count = CASE WHEN p.n % 25 = 0 OR p.n % 40 = 0 THEN 2 ELSE 1 END, "
          "jsonld_parse_errors = CASE WHEN p.n % 25 = 0 THEN 1 ELSE 0 END, "
          "jsonld_empty_blocks = CASE WHEN p.n % 40 = 0 THEN 1 ELSE 0 END "
          "FROM (SELECT id, CAST(substr(normalized_url, instr(normalized_url, '/page-') + 6) AS INTEGER) AS "
          "n "
          "FROM urls WHERE scan_id = 's2' AND status_code = 200 AND content_type LIKE 'text/html%') AS p "
          "WHERE urls.id = p.id"),
      "page columns");
  // The assets are "https://site.localhost/assets/K-M.ext": K the position on the page, M the page
  // number modulo 200. Images 7 and 8 of an even M weigh 600 kB, which makes the page heavy; every
  // asset of M 13 is missing; asset 0 of M 11 is referenced over plain HTTP.
  check(tx.execute(
            "UPDATE resources SET status_code = CASE WHEN a.m = 13 THEN 404 ELSE 200 END, "
            "content_length = CASE WHEN a.m = 13 THEN 512 WHEN a.k < 4 THEN 150000 WHEN a.k < 7 THEN 100000 "
            "WHEN a.k < 9 AND a.m % 2 = 0 THEN 600000 ELSE 100000 END, "
            "normalized_resource_url = CASE WHEN a.k = 0 AND a.m = 11 THEN "
            "replace(normalized_resource_url, 'https://', 'http://') ELSE normalized_resource_url END "
            "FROM (SELECT id, CAST(substr(resource_url, 31, 1) AS INTEGER) AS k, "
            "CAST(substr(resource_url, 33) AS INTEGER) AS m FROM resources WHERE scan_id = 's2') AS a "
            "WHERE resources.id = a.id"),
        "resource probes");
  check(update_scan_resource_totals(tx, "s2"), "resource totals");
  std::vector<std::pair<std::string, std::size_t>> pages;
  for (const Row& row : check(
           tx.fetch_all("SELECT id, CAST(substr(normalized_url, instr(normalized_url, '/page-') + 6) AS "
                        "INTEGER) AS n FROM urls WHERE scan_id = 's2' AND status_code = 200 AND content_type "
                        "LIKE 'text/html%'"),
           "pages")) {
    pages.emplace_back(check(row.text("id"), "id"), static_cast<std::size_t>(check(row.i64("n"), "n")));
  }
  for (const auto& [id, n] : pages) {
    const PageRef page{"s2", id};
    if (n % 10 == 0) {
      const std::string alternate = page_url((n + 10) % urls);
      const std::vector<HreflangRow> annotations = {{n % 100 == 0 ? "en_US" : "en", page_url(n), page_url(n)},
                                                    {"de", alternate, alternate},
                                                    {"x-default", page_url(0), page_url(0)}};
      check(replace_hreflang_links(tx, page, annotations), "hreflang");
    }
    std::vector<DomItemRow> items;
    if (n % 40 == 0)
      items.push_back({"jsonld_empty", "JSON-LD", "Empty JSON-LD block", {}, R"({"blockIndex":2})", 1, 31});
    if (n % 25 == 0) {
      items.push_back({"jsonld_error",
                       "JSON-LD",
                       "Invalid JSON-LD",
                       {},
                       R"({"blockIndex":1,"error":"expected value","errorLine":3,"errorColumn":9})",
                       0,
                       40});
    }
    if (!items.empty()) check(replace_dom_items(tx, page, items), "dom items");
  }
  check(tx.commit(), "commit");
}

int generate(const std::filesystem::path& folder, std::size_t urls) {
  DatabasePool pool = check(open_database(folder), "open");
  const auto start = Clock::now();
  for (const char* sql : {
           "INSERT INTO projects (id, name, start_url, normalized_start_url, created_at, updated_at) "
           "VALUES ('p', 'Bench', 'https://site.localhost/', 'https://site.localhost/', 'now', 'now')",
           "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) VALUES ('s1', 'p', "
           "'completed', "
           "0, 0, 0, 4, 'Bench', 1, 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
           "INSERT INTO scans (id, project_id, status, max_url_limit, crawl_depth, request_delay_ms, "
           "concurrency, "
           "user_agent, respect_robots_txt, use_sitemap, created_at, updated_at) VALUES ('s2', 'p', "
           "'running', "
           "0, 0, 0, 4, 'Bench', 1, 1, '2026-02-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00')",
           "INSERT INTO crawl_diagnostics (scan_id, reason, count, sample_urls, updated_at) VALUES ('s2', "
           "'robots_disallowed', 120, "
           "'[\"https://site.localhost/private/1\",\"https://site.localhost/private/2\"]', "
           "'now')",
       }) {
    check(pool.execute(sql), "setup");
  }
  for (std::size_t first = 0; first < urls; first += kPagesPerTransaction) {
    Transaction tx = check(pool.begin(), "begin");
    for (std::size_t n = first; n < std::min(urls, first + kPagesPerTransaction); ++n)
      write_page(tx, n, urls);
    check(tx.commit(), "commit");
  }
  const double pages_seconds = seconds_since(start);
  add_delivery_and_markup_rows(pool, urls);
  check(recompute_scan_link_counts(pool, "s2"), "link counts");

  // The earlier scan: 4,000 pages with triaged issues on the same URLs.
  Transaction tx = check(pool.begin(), "begin");
  const char* statuses[] = {"fixed", "ignored", "false_positive", "in_progress"};
  for (std::size_t k = 0; k < 4000; ++k) {
    const std::size_t n = (k * 23) % urls;
    const std::string id = base::new_uuid_v4();
    check(
        tx.execute("INSERT INTO urls (id, scan_id, url, normalized_url, status_code, created_at, updated_at) "
                   "VALUES (?, 's1', ?, ?, 200, 'now', 'now')",
                   {Value(id), Value(page_url(n)), Value(page_url(n))}),
        "earlier url");
    for (const char* type : {"missing_h1", "duplicate_title", "link_missing_anchor_text"}) {
      check(tx.execute(
                "INSERT INTO issues (id, scan_id, url_id, issue_type, severity, issue_status, issue_note, "
                "title, description, recommendation, evidence_json, created_at) VALUES (?, 's1', ?, ?, "
                "'warning', ?, ?, 't', 'd', 'r', '{}', '2026-01-01T00:00:00+00:00')",
                {Value(base::new_uuid_v4()), Value(id), Value(type), Value(statuses[k % 4]),
                 k % 5 == 0 ? Value("checked by the team") : Value()}),
            "earlier issue");
    }
  }
  for (std::size_t s = 0; s < 20; ++s) {
    check(tx.execute(
              "INSERT INTO issue_triage_policies (id, project_id, issue_type, normalized_url, issue_status, "
              "enabled, created_at, updated_at) VALUES (?, 'p', 'internal_nofollow_link', ?, 'ignored', 1, "
              "'now', 'now')",
              {Value(base::new_uuid_v4()), Value(page_url(s))}),
          "policy");
  }
  check(tx.commit(), "commit");
  std::printf("generated %zu URL rows in %.1f s (pages) / %.1f s (all) into %s\n", urls, pages_seconds,
              seconds_since(start), folder.c_str());
  return 0;
}

// Measures how long another writer of the process waits for the write gate: a write transaction
// every 100 ms, as a user saving decisions and settings at a brisk pace would (the crawl benchmark's
// foreground writer).
class LockProbe {
 public:
  explicit LockProbe(DatabasePool& pool) : pool_(pool), thread_([this] { loop(); }) {}
  ~LockProbe() {
    stop_ = true;
    thread_.join();
  }
  double longest_wait_seconds() const { return longest_.load(); }
  void reset() { longest_ = 0; }

 private:
  void loop() {
    while (!stop_) {
      const auto start = Clock::now();
      Transaction tx = check(pool_.begin(), "probe begin");
      const double waited = seconds_since(start);
      check(tx.rollback(), "probe rollback");
      if (waited > longest_) longest_ = waited;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  DatabasePool pool_;
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

int rules_only(const std::filesystem::path& folder) {
  DatabasePool pool = check(open_database(folder), "open");
  const auto start = Clock::now();
  const analyzer::FindingStore findings =
      check(analyzer::run_issue_rules_packed(pool, "s2"), "run_issue_rules_packed");
  std::printf("rule pass: %.2f s, %zu findings, their texts %.0f MB packed\n", seconds_since(start),
              findings.size(), static_cast<double>(findings.text_bytes()) / 1e6);
  return 0;
}

// The pages of the scan change as between two live checkpoints: every tenth page's title length
// moves by one (its length finding changes), every fiftieth loses its H1 (new findings, and its
// H1 findings go) and a third of the pages without a description get one (their findings go).
void change_pages(DatabasePool& pool) {
  Transaction tx = check(pool.begin(), "begin");
  check(
      tx.execute("UPDATE urls SET title_length = title_length + 1 WHERE scan_id = 's2' AND title IS NOT NULL "
                 "AND rowid % 10 = 0"),
      "title lengths");
  check(tx.execute("UPDATE urls SET h1 = NULL, h1_count = 0, h1_key = NULL WHERE scan_id = 's2' AND "
                   "h1 IS NOT NULL AND rowid % 50 = 1"),
        "headings");
  check(tx.execute("UPDATE urls SET meta_description = 'A description written since the last look at page ' "
                   "|| rowid || ', long enough to read well.', meta_description_length = 90, "
                   "meta_description_key = 'written since ' || rowid WHERE scan_id = 's2' AND "
                   "meta_description IS NULL AND status_code = 200 AND rowid % 3 = 0"),
        "descriptions");
  check(tx.commit(), "commit");
}

// SQLite alone on the bench's database: a connection of its own with the analysis writer's
// settings, running the issue rows' statements through the C API only.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      fail("open");
    exec(
        "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; "
        "PRAGMA busy_timeout = 120000; PRAGMA cache_size = -524288; PRAGMA secure_delete = FAST");
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql.c_str());
  }
  sqlite3_stmt* prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
      fail(std::string(sql).c_str());
    return statement;
  }
  // Binds `params` (NULL for none) and steps the statement to its end.
  void run(sqlite3_stmt* statement, std::span<const std::optional<std::string>* const> params) {
    sqlite3_reset(statement);
    for (std::size_t k = 0; k < params.size(); ++k) {
      const int slot = static_cast<int>(k + 1);
      if (params[k]->has_value()) {
        sqlite3_bind_text(statement, slot, (*params[k])->data(), static_cast<int>((*params[k])->size()),
                          SQLITE_STATIC);
      } else {
        sqlite3_bind_null(statement, slot);
      }
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(sqlite3_sql(statement));
  }
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db_));
    std::exit(1);
  }

 private:
  sqlite3* db_ = nullptr;
};

// One issue row of scan s2: the twelve columns in the insert's order.
using IssueRow = std::array<std::optional<std::string>, 12>;
constexpr std::string_view kIssueColumns =
    "id, scan_id, url_id, issue_type, severity, issue_status, issue_note, title, description, "
    "recommendation, "
    "evidence_json, created_at";

// The scan's issues as they stand, in storage order.
std::vector<IssueRow> read_issue_rows(RawDatabase& raw, std::string_view table) {
  sqlite3_stmt* read = raw.prepare("SELECT " + std::string(kIssueColumns) + " FROM " + std::string(table) +
                                   " WHERE scan_id = 's2' ORDER BY rowid");
  std::vector<IssueRow> rows;
  while (sqlite3_step(read) == SQLITE_ROW) {
    IssueRow& row = rows.emplace_back();
    for (int c = 0; c < 12; ++c) {
      if (sqlite3_column_type(read, c) != SQLITE_NULL)
        row[static_cast<std::size_t>(c)] = reinterpret_cast<const char*>(sqlite3_column_text(read, c));
    }
  }
  sqlite3_finalize(read);
  return rows;
}

// Copies the scan's issues into a table of the snapshot file beside the database.
void snapshot_issues(const std::filesystem::path& file, const std::string& table) {
  RawDatabase raw(file);
  raw.exec("PRAGMA cache_size = -2000; ATTACH '" + file.string() +
           "-snapshots' AS snap; DROP TABLE IF EXISTS snap." + table + "; CREATE TABLE snap." + table +
           " AS SELECT " + std::string(kIssueColumns) +
           " FROM main.issues WHERE scan_id = 's2' ORDER BY rowid");
}

std::vector<IssueRow> read_snapshot(RawDatabase& raw, const std::string& table) {
  return read_issue_rows(raw, "snap." + table);
}

// A connection of SQLite alone with the snapshots attached and the issue insert prepared.
struct Floor {
  explicit Floor(const std::filesystem::path& file) : raw(file) {
    raw.exec("ATTACH '" + file.string() + "-snapshots' AS snap");
    insert = raw.prepare("INSERT INTO issues (" + std::string(kIssueColumns) +
                         ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  }
  ~Floor() { sqlite3_finalize(insert); }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  RawDatabase raw;
  sqlite3_stmt* insert = nullptr;
};

// Inserts `rows`, with the ids `new_ids` in place of their own when given.
void insert_rows(RawDatabase& raw, sqlite3_stmt* insert, const std::vector<IssueRow>& rows,
                 const std::vector<std::optional<std::string>>* new_ids = nullptr) {
  std::array<const std::optional<std::string>*, 12> params{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t c = 0; c < 12; ++c) params[c] = &rows[i][c];
    if (new_ids != nullptr) params[0] = &(*new_ids)[i];
    raw.run(insert, params);
  }
}

// Reads every column of the scan's stored issues, as the analysis does before its write
// transaction.
void step_stored_issues(RawDatabase& raw) {
  sqlite3_stmt* read = raw.prepare(
      "SELECT id, issue_type, url_id, severity, title, description, recommendation, evidence_json, "
      "COALESCE(issue_status, 'open'), issue_note, created_at FROM issues WHERE scan_id = 's2' ORDER BY "
      "rowid");
  std::size_t bytes = 0;
  while (sqlite3_step(read) == SQLITE_ROW) {
    for (int c = 0; c < 11; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(read, c));
  }
  sqlite3_finalize(read);
  if (bytes == 0) std::fprintf(stderr, "no stored issues read\n");
}

// Seconds of `body` inside one write transaction of `raw`.
template <typename Body>
double timed_transaction(RawDatabase& raw, Body&& body) {
  const auto start = Clock::now();
  raw.exec("BEGIN IMMEDIATE");
  body();
  raw.exec("COMMIT");
  return seconds_since(start);
}

// Puts `rows` back as the scan's issues (untimed), so that the next floor starts where the
// analysis started.
void restore_rows(RawDatabase& raw, sqlite3_stmt* insert, const std::vector<IssueRow>& rows) {
  raw.exec("BEGIN IMMEDIATE; DELETE FROM issues WHERE scan_id = 's2'");
  insert_rows(raw, insert, rows);
  raw.exec("COMMIT");
}

struct DiffFloor {
  double seconds = 0;       // the writes' transaction
  double read_seconds = 0;  // reading the stored rows before it, on a connection just opened
  std::size_t updated = 0, inserted = 0, deleted = 0;
};

// What the diff does going from `from` to `to`, by id: the reading of the stored rows, then the
// deletes, the in-place updates and the inserts in one transaction.
DiffFloor diff_floor(RawDatabase& raw, sqlite3_stmt* insert, const std::vector<IssueRow>& from,
                     const std::vector<IssueRow>& to) {
  std::unordered_map<std::string_view, const IssueRow*> before;
  for (const IssueRow& row : from) before.emplace(*row[0], &row);
  std::unordered_set<std::string_view> kept;
  std::vector<const IssueRow*> updates, inserts;
  for (const IssueRow& row : to) {
    const auto it = before.find(*row[0]);
    if (it == before.end()) {
      inserts.push_back(&row);
      continue;
    }
    kept.insert(*row[0]);
    if (*it->second != row) updates.push_back(&row);
  }
  std::vector<const std::optional<std::string>*> deletes;
  for (const IssueRow& row : from) {
    if (!kept.contains(*row[0])) deletes.push_back(&row[0]);
  }
  sqlite3_stmt* remove = raw.prepare("DELETE FROM issues WHERE id = ?");
  sqlite3_stmt* update = raw.prepare(
      "UPDATE issues SET severity = ?, title = ?, description = ?, recommendation = ?, evidence_json = ? "
      "WHERE id = ?");
  DiffFloor floor;
  const auto read_start = Clock::now();
  step_stored_issues(raw);
  floor.read_seconds = seconds_since(read_start);
  floor.seconds = timed_transaction(raw, [&] {
    for (const std::optional<std::string>* id : deletes) {
      const std::optional<std::string>* params[] = {id};
      raw.run(remove, params);
    }
    for (const IssueRow* row : updates) {
      const std::optional<std::string>* params[] = {&(*row)[4], &(*row)[7],  &(*row)[8],
                                                    &(*row)[9], &(*row)[10], &(*row)[0]};
      raw.run(update, params);
    }
    for (const IssueRow* row : inserts) {
      std::array<const std::optional<std::string>*, 12> params{};
      for (std::size_t c = 0; c < 12; ++c) params[c] = &(*row)[c];
      raw.run(insert, params);
    }
  });
  sqlite3_finalize(remove);
  sqlite3_finalize(update);
  floor.updated = updates.size();
  floor.inserted = inserts.size();
  floor.deleted = deletes.size();
  return floor;
}

// The floors of a later run, on a database that holds the rows `from`: deleting them and inserting
// the run's rows `to` again with new ids (what the analysis did before it compared), and, from
// `from` once more, the diff's own statements. The database holds `to` afterwards.
void print_later_floors(const std::filesystem::path& file, int round, const std::vector<IssueRow>& from,
                        const std::vector<IssueRow>& to, const analyzer::detail::WriteStats& run) {
  std::vector<std::optional<std::string>> new_ids;
  for (std::size_t i = 0; i < to.size(); ++i) new_ids.emplace_back(base::new_uuid_v4());
  const double replace = [&] {
    Floor floor(file);
    return timed_transaction(floor.raw, [&] {
      floor.raw.exec("DELETE FROM issues WHERE scan_id = 's2'");
      insert_rows(floor.raw, floor.insert, to, &new_ids);
    });
  }();
  {
    Floor setup(file);
    restore_rows(setup.raw, setup.insert, from);
  }
  const DiffFloor diff = [&] {
    Floor floor(file);
    return diff_floor(floor.raw, floor.insert, from, to);
  }();
  std::printf(
      "floor of run %d: %.2f s deleting the earlier rows and inserting its %zu rows (the analysis before it "
      "compared), %.2f s for what the diff writes (%zu updates, %zu inserts, %zu deletes) after %.2f s "
      "reading the stored rows; write transaction / diff floor %.2f, reading / its floor %.2f\n",
      round, replace, to.size(), diff.seconds, diff.updated, diff.inserted, diff.deleted, diff.read_seconds,
      run.write_seconds / diff.seconds, run.read_seconds / diff.read_seconds);
}

int run(const std::filesystem::path& folder) {
  DatabasePool pool = check(open_database(folder), "open");
  // The first run starts from no stored issues, also on a folder that was run before.
  check(pool.execute("DELETE FROM issues WHERE scan_id = 's2'"), "clear");
  {
    const auto start = Clock::now();
    const analyzer::FindingStore findings =
      check(analyzer::run_issue_rules_packed(pool, "s2"), "run_issue_rules_packed");
    std::printf("rule pass alone: %.2f s, %zu findings\n", seconds_since(start), findings.size());
  }
  std::vector<analyzer::detail::WriteStats> runs;
  {
    LockProbe probe(pool);
    const char* what[] = {"first analysis", "again, nothing changed", "after the pages changed"};
    for (int round = 1; round <= 3; ++round) {
      if (round == 3) change_pages(pool);
      probe.reset();
      analyzer::detail::WriteStats stats;
      analyzer::detail::AnalysisOptions options;
      options.stats = &stats;
      const auto start = Clock::now();
      const analyzer::ScanAnalysisResult result = check(
          analyzer::detail::analyze_scan_with(
              pool, "s2", [&](std::string_view id) { return analyzer::run_issue_rules_packed(pool, id); }, options),
          "analyze_scan");
      const double seconds = seconds_since(start);
      // What analyze_scan does after the writes: the texts written indexed for the issue list's
      // search.
      const auto fill_start = Clock::now();
      check(fill_issue_search_index(pool), "fill_issue_search_index");
      const double fill_seconds = seconds_since(fill_start);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::printf(
          "run %d (%s): %.2f s, reading the stored issues %.2f s, write transactions %.2f s (%zu, the "
          "longest %.2f s)%s%s, then indexing their texts for the search %.2f s (longest wait of another "
          "writer %.2f s), %lld issues (%zu kept, %zu updated, %zu inserted, %zu deleted), health score "
          "%lld\n",
          round, what[round - 1], seconds, stats.read_seconds, stats.write_seconds, stats.transactions,
          stats.longest_hold_seconds, stats.reread ? " reading them again" : "",
          stats.large_cache ? " with the large cache" : "", fill_seconds, probe.longest_wait_seconds(),
          static_cast<long long>(result.issues_count), stats.unchanged, stats.updated, stats.inserted,
          stats.deleted, static_cast<long long>(result.health_score.value_or(-1)));
      runs.push_back(stats);
      snapshot_issues(pool.file(), "run" + std::to_string(round));
    }
  }
  const auto carried = check(pool.fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = 's2' AND "
                                            "issue_status != 'open'"),
                             "count");
  std::printf("issues with a carried status: %lld\n", static_cast<long long>(carried.i64("n").value_or(-1)));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

  // The floor: the same issue rows through SQLite alone, the statements of each run in one
  // transaction like the analysis's (the rule pass and the reads before it are not part of it).
  // Each timed transaction runs on a connection opened for it, whose page cache starts empty as
  // the analysis's large one does.
  std::vector<IssueRow> first = [&] {
    Floor setup(pool.file());
    return read_snapshot(setup.raw, "run1");
  }();
  const std::vector<IssueRow> second = [&] {
    Floor setup(pool.file());
    // The first floor starts, as the first run did, from no stored issues.
    setup.raw.exec("DELETE FROM issues WHERE scan_id = 's2'");
    return read_snapshot(setup.raw, "run2");
  }();
  const double insert_floor = [&] {
    Floor floor(pool.file());
    return timed_transaction(floor.raw, [&] { insert_rows(floor.raw, floor.insert, first); });
  }();
  std::printf("floor of run 1: %.2f s inserting its %zu rows; write transaction / floor %.2f\n", insert_floor,
              first.size(), runs[0].write_seconds / insert_floor);
  print_later_floors(pool.file(), 2, first, second, runs[1]);
  first = {};
  const std::vector<IssueRow> third = [&] {
    Floor setup(pool.file());
    return read_snapshot(setup.raw, "run3");
  }();
  print_later_floors(pool.file(), 3, second, third, runs[2]);
  std::filesystem::remove(pool.file().string() + "-snapshots");
  return 0;
}

// One search of the issue list in this process: the first call after the database opened, then
// the median of `rounds` more.
int search_once(const std::filesystem::path& folder, const std::string& text, int rounds) {
  DatabasePool pool = check(open_database(folder), "open");
  commands::issues::IssueListQuery query;
  query.scan_id = "s2";
  query.search = text;
  const auto timed = [&] {
    const auto start = Clock::now();
    const commands::issues::IssueListPage page =
        check(commands::issues::query_issue_list(pool, query), "list");
    return std::pair{seconds_since(start) * 1000.0, page};
  };
  const auto [first_ms, page] = timed();
  std::vector<double> repeated;
  for (int round = 0; round < rounds; ++round) {
    const auto [ms, again] = timed();
    if (again.total != page.total || again.items.size() != page.items.size()) {
      std::fprintf(stderr, "a repeated call answered differently\n");
      return 1;
    }
    repeated.push_back(ms);
  }
  std::sort(repeated.begin(), repeated.end());
  const double median = repeated.empty() ? 0.0 : repeated[repeated.size() / 2];
  std::printf("  \"%s\": first %.1f ms, repeated %.1f ms (median of %d); total %lld, %zu rows\n",
              text.c_str(), first_ms, median, rounds, static_cast<long long>(page.total), page.items.size());
  return 0;
}

int search(const std::filesystem::path& folder, int rounds) {
  {
    DatabasePool pool = check(open_database(folder), "open");
    auto stored = check(pool.fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = 's2'"), "count");
    if (stored.i64("n").value_or(0) == 0) check(analyzer::analyze_scan(pool, "s2"), "analyze_scan");
    // The list order a finished crawl keeps is dropped, so that the first series sorts in memory.
    check(pool.execute("UPDATE issues SET list_rank = NULL WHERE scan_id = 's2' AND list_rank IS NOT NULL"),
          "drop the kept order");
    auto count = check(pool.fetch_one("SELECT COUNT(*) AS n FROM issues WHERE scan_id = 's2'"), "count");
    std::printf("%lld issues in the scan\n", static_cast<long long>(count.i64("n").value_or(-1)));
  }
  // Many matches, few, none, and a text of two characters, which every issue is tested for.
  const char* texts[] = {"missing", "page-4521", "checkout", "h1"};
  for (const bool kept : {false, true}) {
    if (kept) {
      DatabasePool pool = check(open_database(folder), "open");
      check(commands::issues::keep_list_ranks(pool, "s2"), "keep_list_ranks");
    }
    std::printf("%s\n", kept ? "with the kept list order (a finished crawl):"
                             : "as an analysis leaves the scan (the default order sorted in memory):");
    for (const char* text : texts) {
      // Each search in a process of its own, so that its first call finds nothing kept.
      const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      std::vector<std::string> words = {self, "search-one", folder.string(), text, std::to_string(rounds)};
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      pid_t child = 0;
      if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", self.c_str());
        return 1;
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure shows as it is measured, also when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "generate") {
    return generate(args[1], args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 10) : 100000);
  }
  if (args.size() == 2 && args[0] == "run") return run(args[1]);
  if (args.size() == 2 && args[0] == "rules") return rules_only(args[1]);
  if (args.size() >= 2 && args[0] == "search") {
    return search(args[1], args.size() > 2 ? std::atoi(args[2].c_str()) : 5);
  }
  if (args.size() == 4 && args[0] == "search-one")
    return search_once(args[1], args[2], std::atoi(args[3].c_str()));
  std::fprintf(
      stderr,
      "usage: analysis_bench generate DIR [URLS] | analysis_bench run DIR | analysis_bench rules DIR | "
      "analysis_bench search DIR [ROUNDS]\n");
  return 2;
}
