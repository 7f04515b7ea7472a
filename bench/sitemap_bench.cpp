// Memory of a sitemap-heavy crawl: a site served by the fixture site on 127.0.0.1 whose robots.txt
// names SITEMAPS sitemaps of 50,000 page addresses each (the protocol's largest), crawled with
// sitemaps on and a URL limit of LIMIT pages. The sitemap walk must stop once the limit is full and
// hold no more than one document at a time, whatever the sitemaps add up to.
//
//   sitemap_bench [SITEMAPS] [LIMIT] [--no-sitemaps]   (defaults 40 and 20)
//
// Prints the sitemap documents served, the pages stored, the seconds and the process's peak
// resident set size. With --no-sitemaps the same crawl runs without sitemaps: the floor to compare
// with (each run in its own process, as the peak is the process's).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "analyzer/analysis.hpp"
#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "commands/crawl/lifecycle.hpp"
#include "commands/projects/settings.hpp"
#include "crawler/run.hpp"
#include "platform/secret_store.hpp"
#include "site_server.hpp"
#include "storage/database.hpp"
#include "parse_helper/serve.hpp"

namespace {

using namespace veldcrawl;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAddressesPerSitemap = 50'000;

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// "/maps/<m>.xml": a urlset of the pages "/m<m>/<i>".
std::string sitemap_xml(const std::string& origin, std::size_t m) {
  std::string xml;
  xml.reserve(kAddressesPerSitemap * 64);
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  const std::string prefix = "<url><loc>" + origin + "/m" + std::to_string(m) + "/";
  for (std::size_t i = 0; i < kAddressesPerSitemap; ++i) {
    xml += prefix;
    xml += std::to_string(i);
    xml += "</loc><changefreq>daily</changefreq></url>\n";
  }
  xml += "</urlset>\n";
  return xml;
}

}  // namespace

int main(int argc, char** argv) {
  // Its parse helpers are copies of itself.
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv)) return *status;
  std::size_t sitemaps = 40;
  std::int64_t limit = 20;
  bool use_sitemaps = true;
  int position = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-sitemaps") == 0) {
      use_sitemaps = false;
    } else if (position++ == 0) {
      sitemaps = std::strtoull(argv[i], nullptr, 10);
    } else {
      limit = std::strtoll(argv[i], nullptr, 10);
    }
  }
  if (sitemaps < 1 || sitemaps > 1000 || limit < 1 || limit > 100000) {
    std::fprintf(stderr, "usage: sitemap_bench [SITEMAPS 1..1000] [LIMIT 1..100000] [--no-sitemaps]\n");
    return 1;
  }
  const auto folder =
      std::filesystem::temp_directory_path() / ("veldcrawl-sitemap-bench-" + base::new_uuid_v4());
  base::set_app_root_override(folder / "app");
  platform::set_secret_key_path_override(folder / "key");

  fixtures::SiteServer server;
  server.set_logging(false);
  std::atomic<std::size_t> documents{0};
  std::string origin;
  server.generate("site.localhost", [&](std::string_view target) -> std::optional<fixtures::Page> {
    if (target == "/robots.txt") {
      std::string robots = "User-agent: *\nAllow: /\n";
      for (std::size_t m = 0; m < sitemaps; ++m) robots += "Sitemap: " + origin + "/maps/" + std::to_string(m) + ".xml\n";
      return fixtures::Page::text(std::move(robots), "text/plain");
    }
    if (target.starts_with("/maps/") && target.ends_with(".xml")) {
      documents += 1;
      const std::size_t m = std::strtoull(std::string(target.substr(6)).c_str(), nullptr, 10);
      return fixtures::Page::text(sitemap_xml(origin, m), "application/xml");
    }
    return fixtures::Page::html("<!doctype html><html><head><title>Page</title></head><body><a href=\"/\">Home</a>"
                                "</body></html>");
  });
  if (!server.start()) {
    std::fprintf(stderr, "the fixture site could not start\n");
    return 1;
  }
  origin = server.origin("site.localhost");

  storage::DatabasePool pool = must(storage::open_database(folder / "db"), "open");
  codecs::CreateProjectInput input;
  input.name = "Sitemap bench";
  input.start_url = server.url("site.localhost", "/");
  auto& s = input.settings;
  s.max_url_limit = limit;
  s.respect_robots_txt = true;
  s.use_sitemap = use_sitemaps;
  s.crawl_scope = "hostWithWww";
  s.url_parameter_policy = "keepAll";
  s.canonicalized_url_policy = "crawlAll";
  s.collect_seo = s.collect_technical = s.collect_links = s.collect_content = true;
  s.render_mode = "htmlOnly";
  s.crawl_depth = 10;
  s.concurrency = 10;
  s.user_agent = "VeldcrawlBench/1.0";
  const std::string project_id =
      must(commands::projects::create_project(pool, input), "create project").project.id;
  auto transaction = must(pool.begin(), "begin");
  crawler::CrawlRunContext context =
      must(commands::crawl::prepare_crawl_scan(transaction, project_id, {}), "scan");
  must(transaction.commit(), "commit");

  crawler::CrawlApp app;
  app.analyze_scan = analyzer::crawl_analysis_step;
  const auto started = Clock::now();
  auto ended = crawler::run_crawl_inner(app, pool, context);
  if (!ended.ok()) {
    std::fprintf(stderr, "crawl: %s\n", ended.error().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const std::int64_t stored =
      must(pool.fetch_one("SELECT COUNT(*) AS n FROM urls WHERE scan_id = ?", {context.scan_id}), "count")
          .i64("n")
          .value_or(-1);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("sitemaps            %s, %zu listed of %zu addresses each\n", use_sitemaps ? "on" : "off", sitemaps,
              kAddressesPerSitemap);
  std::printf("documents served    %zu\n", documents.load());
  std::printf("pages stored        %lld (URL limit %lld)\n", static_cast<long long>(stored),
              static_cast<long long>(limit));
  std::printf("crawl               %.2f s\n", seconds);
  std::printf("peak RSS            %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  server.stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
