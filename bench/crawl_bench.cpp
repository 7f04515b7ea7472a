// Crawl throughput end to end: a generated site served by the fixture site on 127.0.0.1, crawled by
// its links from the start page with zero delays at concurrency 20 (fetch, parse on the worker
// pool, page rows, child rows and link admission in group commits, frontier bookkeeping), with
// every data layer on.
//
//   crawl_bench [PAGES]      (default 10000, at most 100000)
//   crawl_bench --hostile    (the hostile fixture site at full size, served by a child process)
//   crawl_bench --docs [PAGES]  (the shape of an API documentation site: 100 links and DOM items a
//                                page, and twenty index pages of up to 10 MB in one batch)
//   crawl_bench --ungated ...   (every page parsed as soon as it is fetched, without the parse gate)
//   crawl_bench --undeclared [PAGES]  (the same site naming no encoding: each page's is detected,
//                                      French, Russian and Japanese pages in their legacy encodings)
//
// With --hostile: first the peak RSS of the bare HTML5 parse and of the page parse of the site's
// costliest page (a million links) alone, each in a process of its own; then the crawl of the
// whole site: each URL's row, the bounds and skip reasons recorded, whether each hostile page is
// in the scan, the seconds and the crawling process's peak RSS.
//
// Prints the crawl phase's seconds (up to the final analysis), pages per second, where the crawl
// thread's time went, the worst wait of a foreground write issued every 100 ms during the crawl
// phase (and apart from it during the final analysis and the end steps), the final analysis's
// seconds and the process's peak resident set size; then the floor of
// the same rows (SQLite alone writing them in the crawl's group size, see write_floor.hpp) and the
// ratio of the crawl to it.
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analyzer/analysis.hpp"
#include "app/crawl_commands.hpp"
#include "base/memory.hpp"
#include "base/app_root.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "codecs/json_writer.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/projects/settings.hpp"
#include "parser/parse_page.hpp"
#include "crawler/run.hpp"
#include "platform/secret_store.hpp"
#include "site_server.hpp"
#include "storage/database.hpp"
#include "write_floor.hpp"
#include "parse_helper/serve.hpp"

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

// The generated site: "/" and "/p1" ... "/p<N-1>", page n being "/p<n>" ("/" for 0). Each page
// has about 6 KB of HTML with 30 internal links (5 navigation links, 20 to its children n*20+1 ...
// n*20+20 while they exist, else to other pages, and 5 related pages), 3 shared assets and 5 images
// of its own. Every page is reached by links, the last ones at depth 4 for 100,000 pages.
std::string page_path(std::size_t n) {
  return n == 0 ? "/" : "/p" + std::to_string(n);
}

std::string page_html(std::size_t n, std::size_t pages) {
  const std::string number = std::to_string(n);
  std::string html;
  html.reserve(8192);
  html += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Product " + number +
          " - Bench shop</title><meta name=\"description\" content=\"Page " + number +
          " of the generated shop.\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<link rel=\"canonical\" href=\"" +
          page_path(n) +
          "\"><link rel=\"stylesheet\" href=\"/assets/site.css\"><link rel=\"stylesheet\" "
          "href=\"/assets/print.css\"><script src=\"/assets/app.js\"></script></head><body><header><nav>";
  for (std::size_t i = 0; i < 5; ++i)
    html += "<a href=\"" + page_path(i) + "\">Section " + std::to_string(i) + "</a>";
  html += "</nav></header><main><h1>Product " + number + "</h1><h2>Details</h2>";
  for (std::size_t j = 1; j <= 20; ++j) {
    const std::size_t child = n * 20 + j;
    const std::size_t target = child < pages ? child : (n * 31 + j * 977) % pages;
    html += "<p>Paragraph " + std::to_string(j) +
            " with enough words to look like a product description of a real online shop page. <a href=\"" +
            page_path(target) + "\">Item " + std::to_string(target) + "</a></p>";
  }
  html += "<h2>Related</h2><ul>";
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t related = (n * 7919 + k * 104729 + 13) % pages;
    html += "<li><a href=\"" + page_path(related) + "\">Related " + std::to_string(related) + "</a></li>";
  }
  html += "</ul>";
  for (std::size_t i = 0; i < 5; ++i)
    html += "<img src=\"/img/" + number + "-" + std::to_string(i) + ".jpg\" alt=\"Photo " +
            std::to_string(i) + "\">";
  html += "</main><footer>Bench shop</footer></body></html>";
  return html;
}

// The site that names no encoding (--undeclared): the same pages without their meta charset,
// served as "text/html", their title, heading and paragraphs in turn French in windows-1252,
// Russian in windows-1251 and Japanese in Shift_JIS (the html element's lang names the language of
// every second page), so that each page's encoding is detected from its bytes.
struct UndeclaredLanguage {
  const char* lang;
  std::string_view title;
  std::string_view paragraph;
};

const UndeclaredLanguage kUndeclaredLanguages[] = {
    {"fr",
     "M\xE9"
     "diath\xE8que",
     "La m\xE9"
     "diath\xE8que est ouverte du mardi au samedi ; l\x92"
     "entr\xE9"
     "e est gratuite et les \xE9l\xE8ves y "
     "pr\xE9parent la f\xEAte de fin d\x92"
     "ann\xE9"
     "e."},
    {"ru", "\xCF\xE5\xEA\xE0\xF0\xED\xFF",
     "\xCD\xE0\xF8\xE0 \xEF\xE5\xEA\xE0\xF0\xED\xFF \xF0\xE0\xE1\xEE\xF2\xE0\xE5\xF2 \xF1 1994 "
     "\xE3\xEE\xE4\xE0 \xE8 "
     "\xEA\xE0\xE6\xE4\xEE\xE5 \xF3\xF2\xF0\xEE \xEF\xE5\xF7\xB8\xF2 \xF5\xEB\xE5\xE1."},
    {"ja", "\x89\xEF\x8E\xD0\x8AT\x97v",
     "\x93\x96\x8E\xD0\x82\xCD\x88\xEA\x8B\xE3\x8E\xB5\x93\xF1\x94N\x82\xC9\x91n\x8B\xC6\x82\xB5\x81"
     "A\x90\xB8\x96\xA7"
     "\x95\x94\x95i\x82\xCC\x90\xBB\x91\xA2\x82\xC6\x94\xCC\x94\x84\x82\xF0\x8Ds\x82\xC1\x82\xC4\x82\xA8\x82"
     "\xE8\x82\xDC"
     "\x82\xB7\x81"
     "B"},
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string undeclared_page_html(std::size_t n, std::size_t pages) {
  const UndeclaredLanguage& language = kUndeclaredLanguages[n % std::size(kUndeclaredLanguages)];
  std::string html = page_html(n, pages);
  html = replace_all(std::move(html), "<meta charset=\"utf-8\">", "");
  html = replace_all(std::move(html), " lang=\"en\"",
                     n % 2 == 0 ? std::string(" lang=\"") + language.lang + "\"" : std::string());
  html = replace_all(std::move(html), "<h1>Product ", "<h1>" + std::string(language.title) + " ");
  return replace_all(std::move(html),
                     "with enough words to look like a product description of a real online shop page.",
                     language.paragraph);
}

// The documentation site's shape (--docs): pages of about 100 links and 100 DOM items each, most
// links around a code element as an API reference writes them, and twenty index pages of
// 2,500 to 50,000 links (about 0.5 to 10 MB), all linked from the start page, so that they are
// fetched and parsed in the same batch.
constexpr std::size_t kIndexPages = 20;

std::string docs_page_html(std::size_t n, std::size_t pages) {
  const std::string number = std::to_string(n);
  std::string html;
  html.reserve(16384);
  html += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Class" + number +
          " (Bench API)</title><meta name=\"description\" content=\"declaration: module bench, class Class" +
          number + "\"><link rel=\"stylesheet\" href=\"/assets/site.css\"><script src=\"/assets/app.js\">"
          "</script></head><body><header><nav><ul>";
  for (std::size_t i = 0; i < 10; ++i)
    html += "<li><a href=\"" + page_path(i) + "\">Package " + std::to_string(i) + "</a></li>";
  if (n == 0) {
    for (std::size_t i = 1; i <= kIndexPages; ++i)
      html += "<li><a href=\"/i" + std::to_string(i) + "\">Index " + std::to_string(i) + "</a></li>";
  }
  html += "</ul></nav></header><main><h1>Class Class" + number + "</h1><section><dl>";
  for (std::size_t k = 0; k < 90; ++k) {
    const std::size_t target = k < 20 && n * 20 + k + 1 < pages ? n * 20 + k + 1 : (n * 97 + k * 131 + 7) % pages;
    html += "<dt><a href=\"" + page_path(target) + "\"><code>method" + std::to_string(k) +
            "()</code></a></dt><dd><div class=\"block\">Returns the value of <code>Class" +
            std::to_string(target) + "</code> for this instance.</div></dd>";
  }
  html += "</dl></section></main><footer><a href=\"/p1\">Legal</a></footer></body></html>";
  return html;
}

std::string docs_index_html(std::size_t index, std::size_t pages) {
  const std::size_t links = 2500 * index;
  std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Index " +
                     std::to_string(index) + " (Bench API)</title></head><body><main><h1>Index</h1><dl>";
  html.reserve(links * 220);
  for (std::size_t k = 0; k < links; ++k) {
    const std::size_t target = (index * 7919 + k * 13) % pages;
    html += "<dt><a href=\"" + page_path(target) + "#method" + std::to_string(k % 90) +
            "()\"><span class=\"member-name-link\">method" + std::to_string(k % 90) +
            "()</span></a> - Method in class <a href=\"" + page_path(target) + "\">Class" +
            std::to_string(target) + "</a></dt><dd><div class=\"block\">Returns a value.</div></dd>";
  }
  html += "</dl></main></body></html>";
  return html;
}

// The page number of a request target, none for anything that is not a page of the site.
std::optional<std::size_t> page_number(std::string_view target, std::size_t pages) {
  if (target == "/") return 0;
  if (!target.starts_with("/p")) return std::nullopt;
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(target.data() + 2, target.data() + target.size(), n);
  if (error != std::errc() || end != target.data() + target.size() || n == 0 || n >= pages)
    return std::nullopt;
  return n;
}

// Raises the peaks of the process's anonymous and file-backed resident memory (KiB) to what
// /proc/self/status shows now.
void sample_resident(long& anon_kib, long& file_kib) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    long kib = 0;
    if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) anon_kib = std::max(anon_kib, kib);
    if (std::sscanf(line, "RssFile: %ld", &kib) == 1) file_kib = std::max(file_kib, kib);
  }
  std::fclose(status);
}

double seconds_of(std::int64_t nanos) {
  return static_cast<double>(nanos) / 1e9;
}

}  // namespace

// A project crawling `start_url` with every data layer, zero delays and concurrency 20, and its
// new scan.
crawler::CrawlRunContext bench_scan(storage::DatabasePool& pool, const char* name, std::string start_url,
                                    std::int64_t max_urls) {
  codecs::CreateProjectInput input;
  input.name = name;
  input.start_url = std::move(start_url);
  auto& s = input.settings;
  s.max_url_limit = max_urls;
  s.crawl_scope = "hostWithWww";
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.collect_seo = s.collect_technical = s.collect_links = s.collect_content = true;
  s.collect_structured_data = s.collect_images = s.collect_accessibility = s.collect_security = true;
  s.collect_international = s.collect_social = true;
  s.collect_resources = true;
  s.render_mode = "htmlOnly";
  s.crawl_depth = 10;
  s.concurrency = 20;
  s.user_agent = "VeldcrawlBench/1.0";
  const std::string project_id =
      must(commands::projects::create_project(pool, input), "create project").project.id;
  auto transaction = must(pool.begin(), "begin");
  crawler::CrawlRunContext context =
      must(commands::crawl::prepare_crawl_scan(transaction, project_id, {}), "scan");
  must(transaction.commit(), "commit");
  return context;
}

// Serves the hostile site from a child process, so that its pages stay out of the crawl's memory;
// the child ends when the pipe to it closes. Gives the port, or 0.
int serve_hostile_site_in_child() {
  int to_parent[2];
  int to_child[2];
  if (pipe(to_parent) != 0 || pipe(to_child) != 0) return 0;
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    close(to_parent[0]);
    close(to_child[1]);
    fixtures::SiteServer server;
    server.set_logging(false);
    fixtures::route_hostile_site(server, "site.localhost");
    int port = server.start() ? server.port() : 0;
    if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(1);
    char byte = 0;
    while (read(to_child[0], &byte, 1) > 0) {
    }
    server.stop();
    _exit(0);
  }
  close(to_parent[1]);
  close(to_child[0]);
  int port = 0;
  if (read(to_parent[0], &port, sizeof port) != sizeof port) return 0;
  return port;
}

// Runs `body` in a child process of its own; gives the child's peak RSS in MB, or -1.
double child_peak_mb(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The hostile site's pages (route_hostile_site) with what a crawl must store for each.
struct HostileTarget {
  const char* target;
  const char* expected;
};
constexpr HostileTarget kHostileTargets[] = {
    {"/", "a page"},
    {"/deep", "a page, nesting bounded"},
    {"/many-links", "a page, its lists and its parse bounded"},
    {"/huge", "the body-size error"},
    {"/gzip-bomb", "the body-size error"},
    {"/trickle", "the timeout error"},
    {"/invalid-bytes", "a page"},
    {"/long-url", "a page"},
    {"/to-file", "a redirect, not followed"},
    {"/many-headers", "the header-size error"},
};

int run_hostile() {
  // The costliest page for its size alone, parsed without a crawl, before the crawl's own process
  // has grown: the bare HTML5 parse (the tree that a parse of the whole page would build) and the
  // page parse.
  const fixtures::HostileSizes sizes;
  const double bare_mb = child_peak_mb([&] {
    const std::string html = fixtures::hostile_many_links_page(sizes.links);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    // Left to the process's end, as its free recurses as deep as the tree.
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    (void)output;
  });
  const double page_mb = child_peak_mb([&] {
    const std::string html = fixtures::hostile_many_links_page(sizes.links);
    const base::Url page_url = *base::Url::parse("http://site.localhost/many-links");
    const parser::ParsedPage page =
        parser::parse_page(page_url, "site.localhost", parser::CrawlScope::host_with_www,
                                    parser::DataLayers::all(), html);
    std::printf("/many-links alone (%zu links, %.1f MB): %zu links kept, %llu counted past the bounds, "
                "%llu attributes past the bound of a tag\n",
                sizes.links, static_cast<double>(html.size()) / 1e6, page.links.size(),
                static_cast<unsigned long long>(page.dropped.links),
                static_cast<unsigned long long>(page.dropped.attributes));
  });
  std::printf("  peak RSS of its bare HTML5 parse %.0f MB, of its page parse %.0f MB (each in a process of its own)\n",
              bare_mb, page_mb);

  const int port = serve_hostile_site_in_child();
  if (port == 0) {
    std::fprintf(stderr, "the hostile site could not start\n");
    return 1;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("veldcrawl-crawl-bench-" + base::new_uuid_v4());
  base::set_app_root_override(folder / "app");
  platform::set_secret_key_path_override(folder / "key");
  storage::DatabasePool pool = must(storage::open_database(folder / "db"), "open");
  const std::string origin = "http://site.localhost:" + std::to_string(port);
  const crawler::CrawlRunContext context = bench_scan(pool, "Hostile", origin + "/", 1000);
  crawler::CrawlApp app;
  app.analyze_scan = analyzer::crawl_analysis_step;
  // Peak anonymous and file-backed resident memory, sampled every 50 ms while the crawl runs; the
  // anonymous peak apart for the fetching and parsing (up to the final analysis) and for the final
  // analysis and the end steps.
  std::atomic<bool> crawling{true};
  std::atomic<bool> final_analysis{false};
  app.events = [&final_analysis](std::string_view name, const codecs::Json& payload) {
    if (name == "crawl:analysis_updated" && payload["phase"] == "final_analysis") final_analysis = true;
  };
  long peak_anon_kib = 0;
  long peak_file_kib = 0;
  long peak_crawl_anon_kib = 0;
  long peak_end_anon_kib = 0;
  std::thread sampler([&] {
    while (crawling.load()) {
      long anon = 0;
      long file = 0;
      sample_resident(anon, file);
      peak_anon_kib = std::max(peak_anon_kib, anon);
      peak_file_kib = std::max(peak_file_kib, file);
      long& phase_peak = final_analysis.load() ? peak_end_anon_kib : peak_crawl_anon_kib;
      phase_peak = std::max(phase_peak, anon);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto started = Clock::now();
  must(crawler::run_crawl_inner(app, pool, context), "crawl");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  crawling = false;
  sampler.join();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  const auto rows = must(pool.fetch_all("SELECT normalized_url, status_code, error, outlinks_count FROM urls "
                                        "WHERE scan_id = ? ORDER BY normalized_url",
                                        {context.scan_id}),
                         "rows");
  for (const auto& row : rows) {
    std::string url = row.opt_text("normalized_url").value_or(std::nullopt).value_or("");
    if (url.size() > 60) url = url.substr(0, 57) + "...";
    const auto status = row.opt_i64("status_code").value_or(std::nullopt);
    const std::string error = row.opt_text("error").value_or(std::nullopt).value_or("");
    std::printf("%-60s %4s %8lld  %.70s\n", url.c_str(), status ? std::to_string(*status).c_str() : "-",
                static_cast<long long>(row.opt_i64("outlinks_count").value_or(std::nullopt).value_or(0)),
                error.c_str());
  }
  const auto diagnostics = must(pool.fetch_all("SELECT reason, count, sample_urls FROM crawl_diagnostics "
                                               "WHERE scan_id = ? ORDER BY reason",
                                               {context.scan_id}),
                                "diagnostics");
  std::puts("bounds and skip reasons:");
  for (const auto& row : diagnostics) {
    std::string samples = row.opt_text("sample_urls").value_or(std::nullopt).value_or("");
    if (samples.size() > 70) samples = samples.substr(0, 67) + "...";
    std::printf("  %-26s %8lld  %s\n", row.opt_text("reason").value_or(std::nullopt).value_or("").c_str(),
                static_cast<long long>(row.opt_i64("count").value_or(std::nullopt).value_or(0)), samples.c_str());
  }
  // Each page of the site must be in the scan: with its error, or stored as a page.
  std::size_t missing = 0;
  std::puts("hostile pages:");
  for (const HostileTarget& page : kHostileTargets) {
    const std::string url = origin + page.target;
    const auto found = must(pool.fetch_all("SELECT status_code, error FROM urls WHERE scan_id = ? AND "
                                           "normalized_url = ?",
                                           {context.scan_id, url}),
                            "page");
    if (found.empty()) ++missing;
    const std::string error =
        found.empty() ? "" : found.front().opt_text("error").value_or(std::nullopt).value_or("");
    std::printf("  %-15s %-8s expected %-40s %s\n", page.target, found.empty() ? "MISSING" : "stored",
                page.expected, error.empty() ? "" : "(error stored)");
  }
  std::printf("crawl with final analysis  %.2f s (the trickle holds a fetch for the 30 s request limit)\n", seconds);
  std::printf("peak RSS                   %.0f MB (the crawling process; the site runs in another); sampled peaks: "
              "anonymous %.0f MB, file-backed %.0f MB (target: under 600 MB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(peak_anon_kib) / 1024.0,
              static_cast<double>(peak_file_kib) / 1024.0);
  std::printf("anonymous peak             %.0f MB fetching and parsing, %.0f MB in the final analysis and the end "
              "steps\n",
              static_cast<double>(peak_crawl_anon_kib) / 1024.0, static_cast<double>(peak_end_anon_kib) / 1024.0);
  std::printf("hostile pages missing from the scan: %zu of %zu\n", missing, std::size(kHostileTargets));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return missing == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  // Its parse helpers are copies of itself.
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv)) return *status;
  base::share_heap_arenas();
  if (argc == 2 && std::string_view(argv[1]) == "--hostile") return run_hostile();
  // --ungated parses every page as soon as it is fetched, as the crawl did before its parse gate.
  bool docs = false;
  bool ungated = false;
  bool undeclared = false;
  while (argc > 1 && (std::string_view(argv[1]) == "--docs" || std::string_view(argv[1]) == "--ungated" ||
                      std::string_view(argv[1]) == "--undeclared")) {
    const std::string_view flag(argv[1]);
    (flag == "--docs" ? docs : flag == "--ungated" ? ungated : undeclared) = true;
    --argc;
    ++argv;
  }
  const std::size_t site_pages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  // The documentation site's index pages come on top of its numbered pages.
  const std::size_t pages = docs ? site_pages + kIndexPages : site_pages;
  if (pages < 2 || pages > 100000) {
    std::fprintf(stderr, "PAGES must be between 2 and 100000 (the URL limit's range)\n");
    return 1;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("veldcrawl-crawl-bench-" + base::new_uuid_v4());
  base::set_app_root_override(folder / "app");
  platform::set_secret_key_path_override(folder / "key");

  fixtures::SiteServer server;
  server.set_logging(false);
  server.generate(
      "site.localhost",
      [site_pages, docs, undeclared](std::string_view target) -> std::optional<fixtures::Page> {
        if (docs && target.starts_with("/i")) {
          std::size_t index = 0;
          const auto [end, error] = std::from_chars(target.data() + 2, target.data() + target.size(), index);
          if (error != std::errc() || end != target.data() + target.size() || index == 0 ||
              index > kIndexPages)
            return std::nullopt;
          return fixtures::Page::html(docs_index_html(index, site_pages));
        }
        const auto n = page_number(target, site_pages);
        if (!n) return std::nullopt;
        if (undeclared) return fixtures::Page::text(undeclared_page_html(*n, site_pages), "text/html");
        return fixtures::Page::html(docs ? docs_page_html(*n, site_pages) : page_html(*n, site_pages));
      });
  if (!server.start()) {
    std::fprintf(stderr, "the fixture site could not start\n");
    return 1;
  }

  storage::DatabasePool pool = must(storage::open_database(folder / "db"), "open");
  const crawler::CrawlRunContext context =
      bench_scan(pool, "Bench", server.url("site.localhost", "/"), static_cast<std::int64_t>(pages));

  crawler::CrawlPhaseTimes times;
  crawler::CrawlApp app;
  app.analyze_scan = analyzer::crawl_analysis_step;
  app.phase_times = &times;
  // The application's last end step, timed: what the result views keep of the finished scan.
  Clock::duration keeping{};
  app.keep_scan_figures = [&keeping](storage::DatabasePool& db, std::string_view scan_id) {
    const auto begun = Clock::now();
    auto kept = app::keep_finished_scan_figures(db, scan_id);
    keeping += Clock::now() - begun;
    return kept;
  };
  if (ungated) app.parse_bytes_at_once = std::numeric_limits<std::size_t>::max();
  // The crawl phase ends when the final analysis is announced.
  std::optional<Clock::time_point> crawl_ended;
  std::atomic<bool> crawling{true};
  app.events = [&crawl_ended, &crawling](std::string_view name, const codecs::Json& payload) {
    if (name == "crawl:analysis_updated" && payload["phase"] == "final_analysis") {
      crawl_ended = Clock::now();
      crawling = false;
    }
  };
  // A foreground write (a project's timestamp, as a settings save writes it) every 100 ms while
  // the crawl runs, timed from its begin to its commit: the worst during the crawl phase, and
  // apart from it the worst during the final analysis and the end steps after it.
  Clock::duration worst_write{};
  Clock::duration worst_write_after{};
  std::int64_t writes = 0;
  std::int64_t writes_after = 0;
  std::atomic<bool> running{true};
  // The peaks of the anonymous and the file-backed resident memory (the database's memory map
  // counts as file-backed) and of the WAL file's length, sampled with each foreground write.
  long peak_anon_kib = 0;
  long peak_file_kib = 0;
  std::uintmax_t peak_wal_bytes = 0;
  const std::filesystem::path wal_file = folder / "db" / (std::string(storage::kDatabaseFileName) + "-wal");
  std::thread foreground([&] {
    while (running) {
      const bool in_crawl = crawling;
      const auto asked = Clock::now();
      {
        auto transaction = must(pool.begin(), "foreground begin");
        must(transaction.execute("UPDATE projects SET updated_at = ? WHERE id = ?",
                                 {base::now_rfc3339(), context.project_id}),
             "foreground write");
        must(transaction.commit(), "foreground commit");
      }
      const Clock::duration waited = Clock::now() - asked;
      // A write that began in the crawl phase and ended after it counts for neither.
      if (in_crawl && crawling) {
        worst_write = std::max(worst_write, waited);
        ++writes;
        sample_resident(peak_anon_kib, peak_file_kib);
        std::error_code missing;
        const std::uintmax_t wal_bytes = std::filesystem::file_size(wal_file, missing);
        if (!missing) peak_wal_bytes = std::max(peak_wal_bytes, wal_bytes);
      } else if (!in_crawl && running) {
        worst_write_after = std::max(worst_write_after, waited);
        ++writes_after;
      }
      std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
    }
  });
  const auto started = Clock::now();
  must(crawler::run_crawl_inner(app, pool, context), "crawl");
  const auto finished = Clock::now();
  crawling = false;
  running = false;
  foreground.join();
  const double crawl_seconds =
      std::chrono::duration<double>(crawl_ended.value_or(finished) - started).count();
  const double analysis_seconds =
      std::chrono::duration<double>(finished - crawl_ended.value_or(finished)).count();

  const auto count = [&](const char* sql) {
    return must(pool.fetch_one(sql, {context.scan_id}), "count").i64("n").value_or(-1);
  };
  const std::int64_t stored = count("SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?");
  const std::int64_t links = count("SELECT COUNT(*) AS n FROM links WHERE scan_id = ?");
  const std::int64_t images = count("SELECT COUNT(*) AS n FROM images WHERE scan_id = ?");
  const std::int64_t resources = count("SELECT COUNT(*) AS n FROM resources WHERE scan_id = ?");
  const std::int64_t max_depth = count("SELECT MAX(depth) AS n FROM urls WHERE scan_id = ?");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("pages stored        %lld of %zu (deepest at depth %lld)\n", static_cast<long long>(stored),
              pages, static_cast<long long>(max_depth));
  std::printf("child rows          %lld links, %lld images, %lld resources\n", static_cast<long long>(links),
              static_cast<long long>(images), static_cast<long long>(resources));
  std::printf("crawl phase         %.2f s\n", crawl_seconds);
  std::printf("pages per second    %.0f\n", static_cast<double>(stored) / crawl_seconds);
  std::printf("  fetch batches     %.2f s\n", seconds_of(times.fetch));
  std::printf("  storing pages     %.2f s (besides %.2f s waiting for parses and %.2f s at the write gate)\n",
              seconds_of(times.store - times.parse_wait - times.gate_wait), seconds_of(times.parse_wait),
              seconds_of(times.gate_wait));
  std::printf("  resource audit    %.2f s (probing the resources the pages named, after the last batch)\n",
              seconds_of(times.resource_audit));
  std::printf("  parse work        %.2f s summed over the worker threads\n", seconds_of(times.parse_work));
  const std::int64_t groups = std::max<std::int64_t>(times.groups, 1);
  std::printf("  write groups      %lld, %.0f pages each\n", static_cast<long long>(groups),
              static_cast<double>(stored) / static_cast<double>(groups));
  std::printf("  live analyses     %lld, %.2f s on their own thread (%.1f %% of the crawl phase), the crawl "
              "thread waited %.2f s for them\n",
              static_cast<long long>(times.live_checkpoints.load()), seconds_of(times.live_analysis),
              100.0 * seconds_of(times.live_analysis) / crawl_seconds, seconds_of(times.live_wait));
  std::printf("foreground writes   %lld, the worst waited %.1f ms\n", static_cast<long long>(writes),
              std::chrono::duration<double, std::milli>(worst_write).count());
  std::printf("  after the crawl   %lld, the worst waited %.1f ms (the final analysis and the end steps)\n",
              static_cast<long long>(writes_after), std::chrono::duration<double, std::milli>(worst_write_after).count());
  std::printf("resident in crawl   at most %.0f MB anonymous, %.0f MB file-backed\n",
              static_cast<double>(peak_anon_kib) / 1024.0, static_cast<double>(peak_file_kib) / 1024.0);
  std::printf("WAL file in crawl   at most %.0f MB\n", static_cast<double>(peak_wal_bytes) / 1e6);
  std::printf("final analysis      %.2f s (with the end steps after it)\n", analysis_seconds);
  std::printf("  kept figures      %.2f s (the last end step: list keys, summary, segments, insights)\n",
              std::chrono::duration<double>(keeping).count());
  std::printf("peak RSS            %.0f MB (through the final analysis, %u cores)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0, std::thread::hardware_concurrency());
  // The floor takes as long again at 100,000 pages: what the crawl measured shows before it.
  std::fflush(stdout);
  server.stop();

  // The floor: the same rows into a fresh database made by the schema code, in the same group size.
  std::string floor_scan_id;
  {
    storage::DatabasePool floor_pool = must(storage::open_database(folder / "floor"), "open floor");
    floor_scan_id = bench_scan(floor_pool, "Floor", server.url("site.localhost", "/"), 1).scan_id;
  }
  const write_floor::Floor floor =
      write_floor::run((folder / "db" / storage::kDatabaseFileName).string(), context.scan_id,
                       (folder / "floor" / storage::kDatabaseFileName).string(), floor_scan_id,
                       (stored + groups - 1) / groups);
  if (!floor.error.empty()) {
    std::fprintf(stderr, "write floor: %s\n", floor.error.c_str());
    return 1;
  }
  std::printf("write floor         %.2f s for %lld pages, %lld rows in %lld groups (SQLite alone; %s)\n",
              floor.seconds, static_cast<long long>(floor.pages), static_cast<long long>(floor.rows),
              static_cast<long long>(floor.groups), write_floor::describe({}).c_str());
  std::printf("floor's commits     the longest %.1f ms (a write that comes during a group waits for its commit)\n",
              floor.longest_commit_seconds * 1000);
  std::printf("crawl / floor       %.2f (the crawl phase), %.2f (the crawl phase less the resource audit, which "
              "writes no page), %.2f (storing pages)\n",
              crawl_seconds / floor.seconds, (crawl_seconds - seconds_of(times.resource_audit)) / floor.seconds,
              seconds_of(times.store - times.parse_wait - times.gate_wait) / floor.seconds);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return stored == static_cast<std::int64_t>(pages) ? 0 : 1;
}
