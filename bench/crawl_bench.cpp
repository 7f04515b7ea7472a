// Crawl throughput end to end: a URL list of generated pages served by the fixture site on
// 127.0.0.1, crawled with zero delays at concurrency 20 (fetch, parse on the worker pool, page rows
// in group commits, frontier bookkeeping), with every data layer on.
//
//   crawl_bench [PAGES]      (default 10000)
//
// Prints the crawl's seconds, pages per second and the process's peak resident set size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/projects/settings.hpp"
#include "crawler/run.hpp"
#include "platform/secret_store.hpp"
#include "site_server.hpp"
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

// A page of about 6 KB: navigation, 20 links, headings, text, images and a few assets.
std::string page_html(std::size_t n) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Product " + std::to_string(n) +
      " - Bench shop</title><meta name=\"description\" content=\"Page " + std::to_string(n) +
      " of the generated shop.\"><link rel=\"canonical\" href=\"/p" + std::to_string(n) +
      "\"><link rel=\"stylesheet\" href=\"/assets/site.css\"><script src=\"/assets/app.js\"></script>"
      "</head><body><header><nav>";
  for (int i = 0; i < 8; ++i)
    html += "<a href=\"/section-" + std::to_string(i) + "/\">Section " + std::to_string(i) + "</a>";
  html += "</nav></header><main><h1>Product " + std::to_string(n) + "</h1>";
  for (int i = 0; i < 12; ++i) {
    html += "<p>Paragraph " + std::to_string(i) +
            " with enough words to look like a product description of a real online shop page. <a href=\"/p" +
            std::to_string((n * 7 + static_cast<std::size_t>(i)) % 100000) + "\">Related item</a></p>";
  }
  for (int i = 0; i < 5; ++i)
    html += "<img src=\"/img/" + std::to_string(n) + "-" + std::to_string(i) + ".jpg\" alt=\"Photo\">";
  html += "</main><footer><a href=\"/about\">About</a></footer></body></html>";
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const auto folder =
      std::filesystem::temp_directory_path() / ("veldcrawl-crawl-bench-" + base::new_uuid_v4());
  base::set_app_root_override(folder / "app");
  platform::set_secret_key_path_override(folder / "key");

  fixtures::SiteServer server;
  std::vector<std::string> list;
  list.reserve(pages);
  for (std::size_t n = 0; n < pages; ++n) {
    const std::string target = "/p" + std::to_string(n);
    server.route("site.localhost", target, fixtures::Page::html(page_html(n)));
  }
  if (!server.start()) {
    std::fprintf(stderr, "the fixture site could not start\n");
    return 1;
  }
  for (std::size_t n = 0; n < pages; ++n)
    list.push_back(server.url("site.localhost", "/p" + std::to_string(n)));

  storage::DatabasePool pool = must(storage::open_database(folder / "db"), "open");
  codecs::CreateProjectInput input;
  input.name = "Bench";
  input.start_url = server.url("site.localhost", "/");
  auto& s = input.settings;
  s.max_url_limit = static_cast<std::int64_t>(pages) + 10;
  s.crawl_scope = "hostWithWww";
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.collect_seo = s.collect_technical = s.collect_links = s.collect_content = true;
  s.collect_structured_data = s.collect_images = s.collect_accessibility = s.collect_security = true;
  s.collect_international = s.collect_social = true;
  s.collect_resources = true;
  s.render_mode = "htmlOnly";
  s.crawl_depth = 5;
  s.concurrency = 20;
  s.user_agent = "VeldcrawlBench/1.0";
  s.crawl_url_list = list;
  const std::string project_id =
      must(commands::projects::create_project(pool, input), "create project").project.id;
  auto transaction = must(pool.begin(), "begin");
  crawler::CrawlRunContext context =
      must(commands::crawl::prepare_crawl_scan(transaction, project_id, {}), "scan");
  must(transaction.commit(), "commit");

  crawler::CrawlApp app;
  const auto started = Clock::now();
  must(crawler::run_crawl_inner(app, pool, context), "crawl");
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  auto row =
      must(pool.fetch_one("SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?", {context.scan_id}), "count");
  const std::int64_t stored = row.i64("n").value_or(-1);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("pages stored      %lld of %zu\n", static_cast<long long>(stored), pages);
  std::printf("crawl seconds     %.2f\n", seconds);
  std::printf("pages per second  %.0f\n", static_cast<double>(stored) / seconds);
  std::printf("peak RSS          %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  server.stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return stored == static_cast<std::int64_t>(pages) ? 0 : 1;
}
