// Page parse throughput against the bare HTML5 parse, on one core.
//
//   build/release/bench/parse_bench [pages] [rounds]
//   build/release/bench/parse_bench --hostile
//
// Generates a deterministic corpus of realistic pages in memory (default 240 pages, 10 KB to 2 MB:
// head with meta tags, stylesheets, preloads, scripts and JSON-LD; header and navigation menus;
// articles with headings, paragraphs, inline links and tables; product grids with lazy images and
// source sets; long footer link lists), then times, over several rounds, the full page parse with
// every data layer and the HTML5 parser alone (parse and free the tree) over the same bytes. Prints
// the best round of each in MB/s and their ratio; the target is a full parse at most twice as slow
// as the bare one. Then the same pages read from their bytes (parse_page_body): with their meta
// charset, without it, and with it moved past the first 1024 bytes (read twice). Then the same pages parsed
// as the crawl parses them, in a helper process (a copy of this program in its helper mode, one request at a
// time), and a small page many times in process and in the helper: the cost of the round trip.
//
// With --limits: pages of the fetch's limit on a body (50 MiB) and of a quarter and half of it, in
// three shapes (one tag of a million attributes; a million tags of ten attributes; 160,000
// paragraphs followed by a heading and 1000 links), each parsed in a process of its own: seconds,
// MB/s, peak RSS, the links and the heading kept; then how soon a parse returns once stopped.
//
// With --file PAGE: one page from a file, its word count, text hash and links as the crawl stores
// them.
//
// With --helper PAGE...: each page sent to a parse helper process of its own (a copy of this
// program in its helper mode, as the crawl parses pages), under limits far above the crawl's so that the
// figures are read whatever they come to: the helper's CPU time and its peak resident memory (VmHWM, its
// whole process, the request's copy of the page included) beside the limits the crawl gives a page of that
// size (CPU 10 s + 1 s a MiB, resident memory 1 GiB + 16 bytes a byte of the page) and the fraction of each,
// and what the record holds. One line a page, as `name=value` fields, for the benchmark scripts to read.
//
// With --undeclared [MB] [rounds]: pages of MB megabytes (10) that name no encoding, French and
// Danish in windows-1252, Polish in ISO-8859-2, Russian in windows-1251 and Japanese in
// Shift_JIS, and of random bytes above ASCII (the detection's costliest page), without and with an
// html lang attribute: the detection of their encoding alone and their whole reading as the crawl
// reads them (parse_page_body).
//
// With --hostile: the two pages that cost most for their size, at several sizes, each parsed in a
// child process of its own so that its peak resident memory can be read: a page of nested div
// elements (25,000 to 200,000 deep) and a page of minimal links (125,000 to 1,000,000). Prints the
// seconds and the peak RSS per size, and beside them the bare HTML5 parse of the same bytes (of the
// depth-bounded text for the nested page, the text the parser is given), so the growth can be read.
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/url.hpp"
#include "parse_helper/serve.hpp"
#include "parse_pool/helper_pool.hpp"
#include "parser/html_stand_ins.hpp"
#include "parser/page_body.hpp"
#include "parser/parse_page.hpp"
#include "parser/source_lines.hpp"
#include "platform/charset.hpp"
#include "platform/encoding_detection.hpp"
#include "platform/http.hpp"

namespace {

namespace parser = veldcrawl::parser;

class PageGenerator {
 public:
  explicit PageGenerator(std::uint64_t seed) : random_(seed) {}

  std::string page(std::size_t index, std::size_t target_bytes) {
    std::string out;
    out.reserve(target_bytes + 64 * 1024);
    const std::string slug = "/" + pick(kSections) + "/" + word() + "-" + std::to_string(index);
    head(out, slug);
    out += "<body class=\"page page-" + std::to_string(index % 7) + "\">\n";
    header(out);
    out += "<main id=\"content\">\n";
    while (out.size() < target_bytes) {
      switch (below(5)) {
        case 0: article(out); break;
        case 1: table(out); break;
        case 2: product_grid(out); break;
        case 3: link_list(out, 20 + below(80)); break;
        default: article(out); break;
      }
    }
    out += "</main>\n";
    footer(out);
    out += "<script src=\"/static/js/vendor." + hex() + ".js\" defer></script>\n";
    out += "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
           "gtag('js',new Date());if(a<b&&c>d){console.log('<a href=x>')}</script>\n";
    out += "</body>\n</html>\n";
    return out;
  }

 private:
  static constexpr const char* kSections[] = {"blog", "products", "category", "news", "help", "services", "about"};
  static constexpr const char* kWords[] = {
      "garden", "kitchen", "review",  "guide",   "summer", "winter",  "price",   "delivery", "warranty",
      "modern", "classic", "compact", "premium", "steel",  "cotton",  "outdoor", "digital",  "travel",
      "family", "office",  "repair",  "install", "quick",  "natural", "organic", "custom",   "wireless"};

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  template <std::size_t N>
  std::string pick(const char* const (&list)[N]) {
    return list[below(N)];
  }
  std::string word() { return pick(kWords); }
  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += word();
    }
    return out;
  }
  std::string hex() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) out += kDigits[below(16)];
    return out;
  }
  std::string internal_url() {
    std::string url = "/" + pick(kSections) + "/" + word() + "-" + word();
    if (below(4) == 0) url += "?page=" + std::to_string(1 + below(20)) + "&amp;sort=" + word();
    if (below(10) == 0) url += "#" + word();
    return url;
  }
  std::string any_url() {
    switch (below(10)) {
      case 0: return "https://partner-" + word() + ".example/" + word();
      case 1: return "https://site.example" + internal_url();
      case 2: return "/files/" + word() + ".pdf";
      default: return internal_url();
    }
  }

  void head(std::string& out, const std::string& slug) {
    const std::string title = words(3 + below(6));
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<title>" + title + " | Site Example</title>\n";
    out += "<meta name=\"description\" content=\"" + words(20) + "\">\n";
    out += "<meta name=\"robots\" content=\"index, follow, max-image-preview:large\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<meta property=\"og:title\" content=\"" + title + "\">\n";
    out += "<meta property=\"og:description\" content=\"" + words(12) + "\">\n";
    out += "<meta property=\"og:image\" content=\"https://cdn.site.example/og/" + hex() + ".jpg\">\n";
    out += "<meta property=\"og:type\" content=\"article\">\n";
    out += "<meta name=\"twitter:card\" content=\"summary_large_image\">\n";
    out += "<link rel=\"canonical\" href=\"https://site.example" + slug + "\">\n";
    for (const char* lang : {"de", "fr", "es", "x-default"}) {
      out += "<link rel=\"alternate\" hreflang=\"" + std::string(lang) + "\" href=\"https://site.example/" + lang +
             slug + "\">\n";
    }
    for (int i = 0; i < 3; ++i) out += "<link rel=\"stylesheet\" href=\"/static/css/" + hex() + ".css\">\n";
    out += "<link rel=\"preload\" href=\"/static/fonts/inter-" + hex() + ".woff2\" as=\"font\" crossorigin>\n";
    out += "<link rel=\"icon\" href=\"/favicon.ico\">\n";
    for (int i = 0; i < 4; ++i) out += "<script src=\"/static/js/chunk-" + hex() + ".js\" async></script>\n";
    out += "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[{\"@type\":"
           "\"Organization\",\"name\":\"Site Example\",\"url\":\"https://site.example/\"},{\"@type\":\"BreadcrumbList\","
           "\"itemListElement\":[{\"@type\":\"ListItem\",\"position\":1,\"name\":\"" +
           word() + "\"}]}]}</script>\n";
    out += "<style>.nav a:hover{color:#c00}.grid{display:grid;grid-template-columns:repeat(4,1fr)}</style>\n";
    out += "</head>\n";
  }

  void header(std::string& out) {
    out += "<header class=\"site-header\"><a href=\"/\" class=\"logo\"><img src=\"/img/logo.svg\" alt=\"Site\"></a>\n";
    out += "<nav class=\"nav\"><ul>\n";
    const std::size_t items = 10 + below(40);
    for (std::size_t i = 0; i < items; ++i) {
      out += "<li><a href=\"" + internal_url() + "\">" + words(1 + below(2)) + "</a>";
      if (below(3) == 0) {
        out += "<ul class=\"sub\">";
        for (int k = 0; k < 6; ++k) out += "<li><a href=\"" + internal_url() + "\">" + word() + "</a></li>";
        out += "</ul>";
      }
      out += "</li>\n";
    }
    out += "</ul></nav>\n<form action=\"/search\"><input type=\"search\" name=\"q\" placeholder=\"Search\">"
           "<button type=\"submit\"><svg viewBox=\"0 0 24 24\"><path d=\"M1 1h22v22H1z\"/></svg></button></form>\n";
    out += "</header>\n";
  }

  void article(std::string& out) {
    const std::string level = std::to_string(1 + below(3));
    out += "<article class=\"post\">\n<h" + level + ">" + words(4 + below(5)) + "</h" + level + ">\n";
    const std::size_t paragraphs = 3 + below(8);
    for (std::size_t p = 0; p < paragraphs; ++p) {
      out += "<p>";
      const std::size_t sentences = 2 + below(5);
      for (std::size_t s = 0; s < sentences; ++s) {
        out += words(6 + below(14));
        if (below(3) == 0) out += " <a href=\"" + any_url() + "\">" + words(2) + "</a>";
        if (below(6) == 0) out += " <strong>" + words(2) + "</strong>";
        out += ". ";
      }
      out += "</p>\n";
      if (below(4) == 0) out += "<h2>" + words(3 + below(3)) + "</h2>\n";
      if (below(5) == 0) {
        out += "<figure><img src=\"/img/" + hex() + ".jpg\" srcset=\"/img/" + hex() + "-480.jpg 480w, /img/" + hex() +
               "-960.jpg 960w\" sizes=\"(max-width: 600px) 480px, 960px\" alt=\"" + words(3) +
               "\" loading=\"lazy\"><figcaption>" + words(5) + "</figcaption></figure>\n";
      }
    }
    out += "</article>\n";
  }

  void table(std::string& out) {
    out += "<table class=\"details\"><thead><tr><th>Name</th><th>Value</th><th>Unit</th><th>Note</th></tr></thead><tbody>\n";
    const std::size_t rows = 5 + below(40);
    for (std::size_t r = 0; r < rows; ++r) {
      out += "<tr><td>" + word() + "</td><td>" + std::to_string(below(100000)) + "</td><td>" + word() +
             "</td><td>" + words(3) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
  }

  void product_grid(std::string& out) {
    out += "<section class=\"grid\">\n";
    const std::size_t cards = 8 + below(24);
    for (std::size_t c = 0; c < cards; ++c) {
      const std::string url = internal_url();
      out += "<div class=\"card\" data-id=\"" + std::to_string(below(1000000)) + "\"><a href=\"" + url + "\">";
      if (below(2) == 0) {
        out += "<img data-src=\"/img/p/" + hex() + ".webp\" src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" alt=\"" +
               words(2) + "\">";
      } else {
        out += "<picture><source srcset=\"/img/p/" + hex() + ".avif 1x, /img/p/" + hex() +
               "@2x.avif 2x\" type=\"image/avif\"><img src=\"/img/p/" + hex() + ".jpg\" alt=\"\"></picture>";
      }
      out += "</a><h3><a href=\"" + url + "\">" + words(3) + "</a></h3><span class=\"price\">" +
             std::to_string(below(500)) + ".99</span><button class=\"add\" aria-label=\"Add to cart\"></button></div>\n";
    }
    out += "</section>\n";
  }

  void link_list(std::string& out, std::size_t count) {
    out += "<ul class=\"links\">\n";
    for (std::size_t i = 0; i < count; ++i) out += "<li><a href=\"" + any_url() + "\">" + words(2 + below(3)) + "</a></li>\n";
    out += "</ul>\n";
  }

  void footer(std::string& out) {
    out += "<footer class=\"site-footer\">\n";
    for (int column = 0; column < 4; ++column) {
      out += "<div class=\"col\"><h4>" + word() + "</h4>";
      link_list(out, 15 + below(30));
      out += "</div>\n";
    }
    out += "<p>&copy; 2024 Site Example &middot; <a href=\"/privacy\">Privacy</a> &middot; <a href=\"/terms\">Terms</a></p>\n";
    out += "<noscript><img src=\"https://pixel.example/p.gif\" alt=\"\"></noscript>\n</footer>\n";
  }

  std::mt19937_64 random_;
};

// Page sizes spread evenly on a log scale from 10 KB to 2 MB, so that small pages dominate the
// count and large ones the bytes, as on a real site.
std::vector<std::string> generate(std::size_t count) {
  PageGenerator generator(20240611);
  std::mt19937_64 sizes(99);
  std::vector<std::string> pages;
  pages.reserve(count);
  const double low = std::log(10.0 * 1024);
  const double high = std::log(2.0 * 1024 * 1024);
  for (std::size_t i = 0; i < count; ++i) {
    const double f = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
    const auto target = static_cast<std::size_t>(std::exp(low + (high - low) * f));
    pages.push_back(generator.page(i, target));
  }
  std::shuffle(pages.begin(), pages.end(), sizes);
  return pages;
}

template <typename F>
double best_seconds(int rounds, F&& body) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

std::string nested_page(std::size_t depth) {
  std::string out = "<!DOCTYPE html><html><head><title>Deep</title></head><body>\n";
  out.reserve(depth * 11 + 200);
  for (std::size_t i = 0; i < depth; ++i) out += "<div>";
  out += "<a href=\"/deep\">deep</a>";
  for (std::size_t i = 0; i < depth; ++i) out += "</div>";
  out += "\n</body></html>\n";
  return out;
}

std::string link_page(std::size_t links) {
  std::string out = "<!DOCTYPE html><html><head><title>Links</title></head><body>\n";
  out.reserve(links * 20 + 200);
  for (std::size_t i = 0; i < links; ++i) {
    out += "<a href=/";
    out += std::to_string(i);
    out += ">x</a>\n";
  }
  out += "</body></html>\n";
  return out;
}

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `body` in a child process; returns its peak RSS in MB (the child prints its own figures).
double in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void hostile_row(const char* what, std::size_t size, const std::function<std::string()>& make, bool bound_depth) {
  const double full_rss = in_child([&] {
    const std::string html = make();
    const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/hostile");
    std::size_t links = 0;
    const double took = seconds_of([&] {
      const parser::ParsedPage page = parser::parse_page(page_url, "site.example",
                                                         veldcrawl::parser::CrawlScope::host_with_www,
                                                         parser::DataLayers::all(), html);
      links = page.links.size();
    });
    std::printf("%-6s %9zu  %6.1f MB  parse_page %7.3f s  links %8zu", what, size,
                static_cast<double>(html.size()) / 1e6, took, links);
  });
  std::printf("  peak %7.1f MB", full_rss);
  const double bare_rss = in_child([&] {
    std::string html = make();
    if (bound_depth) {
      // What the reader gives the parser of the page's first piece.
      parser::HtmlReader reader(html, parser::HtmlReadLimits{});
      if (std::optional<parser::HtmlPiece> piece = reader.next_piece()) html = std::string(piece->text(html));
    }
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    const double took = seconds_of([&] {
      GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
      // Freed by the process's end: the parser's own free recurses as deep as the tree.
      (void)output;
    });
    std::printf("  | bare %7.3f s", took);
  });
  std::printf("  peak %7.1f MB\n", bare_rss);
}

int run_hostile() {
  std::puts("hostile pages, all data layers; each figure from its own process (machine shared: noisy)");
  for (const std::size_t depth : {25000u, 50000u, 100000u, 200000u}) {
    hostile_row("deep", depth, [depth] { return nested_page(depth); }, true);
  }
  for (const std::size_t links : {125000u, 250000u, 500000u, 1000000u}) {
    hostile_row("links", links, [links] { return link_page(links); }, false);
  }
  return 0;
}

// The fetch's limit on a body (platform/http.hpp): the largest page a crawl parses.
constexpr std::size_t kFetchLimit = 50u * 1024u * 1024u;

// One tag of `attributes` attributes, padded to about `bytes`.
std::string one_tag_page(std::size_t attributes, std::size_t bytes) {
  std::string out = "<!DOCTYPE html><html><head><title>Tag</title></head><body><div";
  out.reserve(bytes + 64);
  const std::size_t value = bytes / attributes > 12 ? bytes / attributes - 12 : 1;
  const std::string padding(value, 'x');
  for (std::size_t i = 0; i < attributes; ++i) {
    out += " a";
    out += std::to_string(i);
    out += "=";
    out += padding;
  }
  out += ">text</div><a href=/after>after</a></body></html>\n";
  return out;
}

// `tags` elements of ten attributes each.
std::string ten_attribute_page(std::size_t tags) {
  std::string out = "<!DOCTYPE html><html><head><title>Tags</title></head><body>\n";
  out.reserve(tags * 50 + 200);
  for (std::size_t i = 0; i < tags; ++i) out += "<i a=1 b=1 c=1 d=1 e=1 f=1 g=1 h=1 j=1 k=1>w</i>\n";
  out += "<a href=/after>after</a></body></html>\n";
  return out;
}

// `elements` paragraphs of about 320 bytes of words, then a heading and `links` links.
std::string elements_then_links_page(std::size_t elements, std::size_t links) {
  std::string out = "<!DOCTYPE html><html><head><title>Long</title></head><body>\n";
  out.reserve(elements * 330 + links * 40 + 200);
  std::string words;
  for (int i = 0; words.size() < 310; ++i) words += "word" + std::to_string(i % 97) + " ";
  for (std::size_t i = 0; i < elements; ++i) {
    out += "<p class=c>";
    out += words;
    out += "</p>\n";
  }
  out += "<h1>Next chapter</h1>\n";
  for (std::size_t i = 0; i < links; ++i) out += "<a href=\"/chapter/" + std::to_string(i) + "\">next</a>\n";
  out += "</body></html>\n";
  return out;
}

void limit_row(const char* what, std::size_t count, const std::function<std::string()>& make) {
  const double rss = in_child([&] {
    const std::string html = make();
    const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/limit");
    parser::ParsedPage page;
    const double took = seconds_of([&] {
      page = parser::parse_page(page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www,
                                parser::DataLayers::all(), html);
    });
    std::printf("%-10s %8zu  %6.1f MB  parse_page %7.3f s  %6.1f MB/s  links %5zu (dropped %llu)  h1 %-14s "
                "words %9llu  attributes dropped %8llu",
                what, count, static_cast<double>(html.size()) / 1e6, took,
                static_cast<double>(html.size()) / 1e6 / took, page.links.size(),
                static_cast<unsigned long long>(page.dropped.links), page.h1 ? page.h1->c_str() : "-",
                static_cast<unsigned long long>(page.word_count),
                static_cast<unsigned long long>(page.dropped.attributes));
  });
  std::printf("  peak %7.1f MB\n", rss);
}

// How long a parse of the largest shape runs on once its stop is requested.
void stop_row(const std::function<std::string()>& make, double after_seconds) {
  in_child([&] {
    const std::string html = make();
    const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/limit");
    std::stop_source source;
    std::chrono::steady_clock::time_point returned;
    std::thread parse([&] {
      const parser::ParsedPage page =
          parser::parse_page(page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www,
                             parser::DataLayers::all(), html, nullptr, source.get_token());
      returned = std::chrono::steady_clock::now();
      (void)page;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(after_seconds));
    const auto requested = std::chrono::steady_clock::now();
    source.request_stop();
    parse.join();
    std::printf("stop requested %.2f s into the parse of %.1f MB: returned %.3f s later\n", after_seconds,
                static_cast<double>(html.size()) / 1e6,
                std::max(0.0, std::chrono::duration<double>(returned - requested).count()));
  });
}

// `only`, when not empty, names the one shape to run ("one-tag", "ten-attrs", "elem+links", "stop").
int run_limits(std::string_view only) {
  std::puts("pages of the fetch limit (50 MiB) and of 1/4 and 1/2 of it, all data layers, each in its own process");
  const auto wanted = [&](std::string_view shape) { return only.empty() || only == shape; };
  for (const std::size_t part : {4u, 2u, 1u}) {
    const std::size_t attributes = 1000000 / part;
    if (wanted("one-tag")) limit_row("one-tag", attributes, [=] { return one_tag_page(attributes, kFetchLimit / part); });
  }
  for (const std::size_t part : {4u, 2u, 1u}) {
    const std::size_t tags = 1000000 / part;
    if (wanted("ten-attrs")) limit_row("ten-attrs", tags, [=] { return ten_attribute_page(tags); });
  }
  for (const std::size_t part : {4u, 2u, 1u}) {
    const std::size_t elements = 160000 / part;
    if (wanted("elem+links")) {
      limit_row("elem+links", elements, [=] { return elements_then_links_page(elements, 1000); });
    }
  }
  if (!wanted("stop")) return 0;
  for (const double after : {0.1, 0.5, 1.0, 4.0, 8.0, 12.0}) stop_row([] { return ten_attribute_page(1000000); }, after);
  return 0;
}

// One page from a file, as the crawl stores it: its word count, text hash, links and time.
int run_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  std::string html;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) html.append(buffer, n);
  std::fclose(file);
  const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/page.html");
  parser::ParsedPage page;
  const double took = seconds_of([&] {
    page = parser::parse_page(page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www,
                              parser::DataLayers::all(), html);
  });
  std::printf("%.1f MB  parse_page %.3f s  words %llu  text characters %llu  text hash %s  links %zu (dropped %llu)"
              "  last link %s\n",
              static_cast<double>(html.size()) / 1e6, took, static_cast<unsigned long long>(page.word_count),
              static_cast<unsigned long long>(page.text_length), page.text_hash ? page.text_hash->c_str() : "-",
              page.links.size(), static_cast<unsigned long long>(page.dropped.links),
              page.links.empty() ? "-" : page.links.back().target_url.c_str());
  return 0;
}

// A paragraph and a heading in each of five legacy encodings, as the bytes of a page that names
// none: French in windows-1252 (curly apostrophes, guillemets), Danish in windows-1252 (which the
// byte-statistics detector takes for ISO-8859-15, so that the detection weighs both readings and
// asks ICU's statistics), Polish in ISO-8859-2, Russian in windows-1251, Japanese in Shift_JIS.
struct UndeclaredText {
  const char* name;
  const char* lang;
  std::string_view heading;
  std::string_view paragraph;
};

const UndeclaredText kUndeclaredTexts[] = {
    {"windows-1252", "fr",
     "M\xE9"
     "diath\xE8que",
     "La m\xE9"
     "diath\xE8que est ouverte du mardi au samedi ; l\x92"
     "entr\xE9"
     "e est gratuite et les \xE9l\xE8ves y "
     "pr\xE9parent la f\xEAte de fin d\x92"
     "ann\xE9"
     "e, \xAB cr\xE8me br\xFBl\xE9"
     "e \xBB comprise."},
    {"windows-1252", "da",
     "\xC5"
     "bningstider",
     "Bageriet p\xE5 hj\xF8rnet har bagt rugbr\xF8"
     "d og wienerbr\xF8"
     "d siden 1951; vi har \xE5"
     "bent alle hverdage fra kl. 7 til 18, og en stor kop kaffe og et stykke kage koster 45 kr."},
    {"ISO-8859-2", "pl",
     "Wiadomo\xB6"
     "ci",
     "Nasza piekarnia dzia\xB3"
     "a od 1989 roku i codziennie rano piecze chleb na zakwasie; sklep jest czynny od poniedzia\xB3ku do "
     "soboty, w "
     "niedziele zamkni\xEAte."},
    {"windows-1251", "ru", "\xCF\xE5\xEA\xE0\xF0\xED\xFF",
     "\xCD\xE0\xF8\xE0 \xEF\xE5\xEA\xE0\xF0\xED\xFF \xF0\xE0\xE1\xEE\xF2\xE0\xE5\xF2 \xF1 1994 "
     "\xE3\xEE\xE4\xE0 \xE8 "
     "\xEA\xE0\xE6\xE4\xEE\xE5 \xF3\xF2\xF0\xEE \xEF\xE5\xF7\xB8\xF2 \xF5\xEB\xE5\xE1 \xEF\xEE "
     "\xF1\xF2\xE0\xF0\xFB\xEC "
     "\xF0\xE5\xF6\xE5\xEF\xF2\xE0\xEC; \xE4\xEE\xF1\xF2\xE0\xE2\xEA\xE0 \xEF\xEE \xE3\xEE\xF0\xEE\xE4\xF3 "
     "\xE2 "
     "\xF2\xE5\xF7\xE5\xED\xE8\xE5 \xE4\xED\xFF."},
    {"Shift_JIS", "ja", "\x89\xEF\x8E\xD0\x8AT\x97v",
     "\x93\x96\x8E\xD0\x82\xCD\x88\xEA\x8B\xE3\x8E\xB5\x93\xF1\x94N\x82\xC9\x91n\x8B\xC6\x82\xB5\x81"
     "A\x90\xB8\x96\xA7"
     "\x95\x94\x95i\x82\xCC\x90\xBB\x91\xA2\x82\xC6\x94\xCC\x94\x84\x82\xF0\x8Ds\x82\xC1\x82\xC4\x82\xA8\x82"
     "\xE8\x82\xDC"
     "\x82\xB7\x81"
     "B\x89"
     "c\x8B\xC6\x8E\x9E\x8A\xD4\x82\xCD\x8C\xDF\x91O\x8F\x5C\x8E\x9E\x82\xA9\x82\xE7\x8C\xDF\x8C"
     "\xE3\x8E\xB5\x8E\x9E\x82\xDC\x82\xC5\x82\xC5\x82\xB7\x81"
     "B"},
};

// A page of about `bytes` bytes in `text`'s encoding that names no encoding: its heading as title
// and H1, then numbered paragraphs of its text, each with a link; with the html element's lang
// attribute when `with_lang`.
std::string undeclared_page(const UndeclaredText& text, std::size_t bytes, bool with_lang) {
  std::string page = "<!doctype html><html";
  if (with_lang) page += std::string(" lang=\"") + text.lang + "\"";
  page += "><head><title>";
  page += text.heading;
  page += "</title><link rel=\"stylesheet\" href=\"/site.css\"></head><body><h1>";
  page += text.heading;
  page += "</h1>";
  for (std::size_t n = 0; page.size() < bytes; ++n) {
    page += "<p>" + std::to_string(n) + ". ";
    page += text.paragraph;
    page += " <a href=\"/p" + std::to_string(n) + "\">" + std::to_string(n) + "</a></p>\n";
  }
  page += "</body></html>";
  return page;
}

// Pages of `megabytes` MB that name no encoding, in each of the five texts and of bytes above ASCII
// at random (the costliest for the detection), without and with
// an html lang attribute: the detection of their encoding alone (detect_undeclared_encoding on the
// bytes) and the whole reading as the crawl reads them (parse_page_body: detection, decoding, parse
// and record), the best of `rounds` rounds of each, and the encoding found.
int run_undeclared(double megabytes, int rounds) {
  const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/page.html");
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  // The costliest page for the detection: words of bytes above ASCII that no encoding reads as a
  // language, so that every reading is weighed.
  std::string noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 400; ++i) {
    state = state * 1103515245u + 12345u;
    noise += (state >> 16) % 7 == 0 ? ' ' : static_cast<char>(0x80 + (state >> 16) % 0x80);
  }
  std::vector<UndeclaredText> texts(std::begin(kUndeclaredTexts), std::end(kUndeclaredTexts));
  texts.push_back(UndeclaredText{"noise", "xx", "\x81\x82\x83", noise});
  for (const UndeclaredText& text : texts) {
    for (const bool with_lang : {false, true}) {
      const std::string page = undeclared_page(text, bytes, with_lang);
      double detect_best = 1e9;
      double read_best = 1e9;
      std::string_view encoding;
      std::string_view read_encoding;
      for (int round = 0; round < rounds; ++round) {
        detect_best = std::min(detect_best, seconds_of([&] {
                                 encoding = veldcrawl::platform::detect_undeclared_encoding(page).encoding;
                               }));
        read_best = std::min(read_best, seconds_of([&] {
                               read_encoding =
                                   parser::parse_page_body(page_url, "site.example",
                                                           parser::CrawlScope::host_with_www,
                                                           parser::DataLayers::all(), page, "text/html")
                                       .encoding;
                             }));
      }
      std::printf("%-12s %s %-7s %5.1f MB  detection %7.2f ms (%.*s)  parse_page_body %8.1f ms (%.*s)\n",
                  text.name, text.lang, with_lang ? "lang" : "no lang",
                  static_cast<double>(page.size()) / 1e6, detect_best * 1e3,
                  static_cast<int>(encoding.size()), encoding.data(), read_best * 1e3,
                  static_cast<int>(read_encoding.size()), read_encoding.data());
    }
  }
  return 0;
}

// Every occurrence of `what` in `text` with `with` written before it.
std::string written_before(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size() + what.size())) {
    text.insert(at, with);
  }
  return text;
}

// What the characters the HTML5 parser would replace by U+FFFD cost: the scan for them that every
// page's reader makes (HtmlStandIns::for_text) beside the page parse, and the parse of the same
// pages holding some (a noncharacter before every paragraph's end, a control before every link's
// and a C1 control before every list item's), given to the parser as stand-ins, beside the parse of
// the pages as they are. The two parses alternate, round by round.
int run_stand_ins(std::size_t count, int rounds) {
  const std::vector<std::string> pages = generate(count);
  std::vector<std::string> holding;
  std::size_t bytes = 0;
  std::size_t replaced = 0;
  for (const std::string& page : pages) {
    std::string held = written_before(page, "</p>", "\xEF\xB7\xA8");
    held = written_before(std::move(held), "</a>", "\x01");
    held = written_before(std::move(held), "</li>", "\xC2\x85");
    replaced += parser::find_replaced_by_parser(held).size();
    bytes += page.size();
    holding.push_back(std::move(held));
  }
  std::size_t sink = 0;
  const double scan = best_seconds(rounds, [&] {
    for (const std::string& page : pages) sink += parser::HtmlStandIns::for_text(page).has_value() ? 1 : 0;
  });
  const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/products/page");
  const auto parse_all = [&](const std::vector<std::string>& corpus) {
    for (const std::string& html : corpus) {
      const parser::ParsedPage page = parser::parse_page(page_url, "site.example",
                                                         veldcrawl::parser::CrawlScope::host_with_www,
                                                         parser::DataLayers::all(), html);
      sink += page.links.size() + page.word_count;
    }
  };
  double plain = 1e300;
  double with = 1e300;
  for (int r = 0; r < rounds; ++r) {
    plain = std::min(plain, best_seconds(1, [&] { parse_all(pages); }));
    with = std::min(with, best_seconds(1, [&] { parse_all(holding); }));
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%zu pages, %.1f MB, best of %d rounds\n", pages.size(), mb, rounds);
  std::printf("scan for the characters (every page):  %.0f MB/s  (%.3f s, %.2f%% of parse_page)\n", mb / scan, scan,
              100.0 * scan / plain);
  std::printf("parse_page, pages as they are:          %.1f MB/s  (%.3f s)\n", mb / plain, plain);
  std::printf("parse_page, %zu characters given as stand-ins: %.1f MB/s  (%.3f s, %.2f times)\n", replaced,
              mb / with, with, with / plain);
  return sink == 0 ? 1 : 0;
}

// The limits the crawl parses a page of `bytes` bytes under (the pool's defaults, which a sanitized
// build raises), in seconds and MiB.
double cpu_limit_seconds(std::size_t bytes) {
  return std::chrono::duration<double>(veldcrawl::parse_pool::HelperLimits{}.for_request(bytes).cpu).count();
}
double memory_limit_mib(std::size_t bytes) {
  return static_cast<double>(veldcrawl::parse_pool::HelperLimits{}.for_request(bytes).memory_bytes) / (1024.0 * 1024.0);
}

// The CPU time of a process, in seconds (its clock, read while it lives); -1 when unreadable.
double process_cpu_seconds(pid_t pid) {
  clockid_t clock = 0;
  timespec now{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when unreadable.
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Each page in a helper process of its own; one line of figures a page.
int run_in_helpers(int count, char** paths) {
  const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/page.html");
  for (int i = 0; i < count; ++i) {
    std::ifstream file(paths[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot open %s\n", paths[i]);
      return 1;
    }
    std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    veldcrawl::parse_pool::HelperPoolOptions options;
    options.max_helpers = 1;
    options.nice = 0;
    options.limits.cpu = std::chrono::seconds(900);
    options.limits.memory_bytes = std::uint64_t{32} << 30;
    options.limits.wall = std::chrono::seconds(1800);
    veldcrawl::parse_pool::HelperPool helpers(options);
    veldcrawl::parse_pool::ParseRequest request;
    request.page_url = page_url.href();
    request.start_host = "site.example";
    request.layers = parser::DataLayers::all();
    request.html = html;
    const auto started = std::chrono::steady_clock::now();
    auto parsed = helpers.parse(std::move(request));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string name = paths[i];
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (!parsed) {
      std::printf("page=%s bytes=%zu failed=%s\n", name.c_str(), html.size(), parsed.error().text.c_str());
      std::fflush(stdout);
      continue;
    }
    // The helper waits, idle, for the next request: its clock and high-water mark hold the parse.
    const std::vector<pid_t> pids = helpers.helper_pids();
    const double cpu = pids.empty() ? -1 : process_cpu_seconds(pids.front());
    const long peak_kib = pids.empty() ? -1 : status_kib(pids.front(), "VmHWM");
    const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
    const parser::ParsedPage& page = parsed.value();
    std::printf(
        "page=%s bytes=%zu cpu_s=%.2f wall_s=%.2f peak_mib=%.0f cpu_limit_s=%.1f memory_limit_mib=%.0f "
        "cpu_fraction=%.3f memory_fraction=%.3f title=%s words=%llu links=%zu links_dropped=%llu images=%zu "
        "resources=%zu dom_items=%zu\n",
        name.c_str(), html.size(), cpu, wall, peak_mib, cpu_limit_seconds(html.size()),
        memory_limit_mib(html.size()), cpu / cpu_limit_seconds(html.size()),
        peak_mib / memory_limit_mib(html.size()), page.title ? "yes" : "no",
        static_cast<unsigned long long>(page.word_count), page.links.size(),
        static_cast<unsigned long long>(page.dropped.links), page.images.size(), page.resources.size(),
        page.dom_items.size());
    std::fflush(stdout);
  }
  return 0;
}

void usage() {
  std::puts(
      "usage: parse_bench [pages] [rounds] | parse_bench --hostile | parse_bench --limits [SHAPE] |\n"
      "       parse_bench --file PAGE | parse_bench --helper PAGE... | parse_bench --undeclared [MB] "
      "[rounds] |\n"
      "       parse_bench --stand-ins [pages] [rounds]\n"
      "  pages   number of generated pages, 10 KB to 2 MB each (default 240, at least 1)\n"
      "  rounds  timed rounds of each parse; the best is reported (default 5)\n"
      "Prints MB/s of the full page parse (every data layer) and of the bare HTML5 parse over the same\n"
      "pages, and the ratio of their times (target: at most 2).\n"
      "--hostile: seconds and peak RSS of nested and many-link pages at several sizes.\n"
      "--limits: pages of the fetch limit and of 1/4 and 1/2 of it shaped as one tag of 1,000,000\n"
      "attributes, 1,000,000 tags of ten attributes, 160,000 elements then a heading and 1000 links;\n"
      "then how soon a parse of the largest returns once its stop is requested; SHAPE runs one of\n"
      "one-tag, ten-attrs, elem+links, stop.\n"
      "--file PAGE: one HTML page from a file: its word count, text hash, links and time.\n"
      "--helper PAGE...: each page parsed in a helper process of its own: the helper's CPU time and\n"
      "peak resident memory beside the limits of a page of its size, and what the record holds.\n"
      "--undeclared [MB] [rounds]: pages of MB megabytes (10) that name no encoding, in windows-1252\n"
      "(French, Danish), ISO-8859-2, windows-1251, Shift_JIS and random bytes, without and with an\n"
      "html lang: the detection of their encoding alone and their whole reading (parse_page_body),\n"
      "best of rounds (5), in milliseconds.\n"
      "--stand-ins: the scan every page's reader makes for the characters the HTML5 parser would\n"
      "replace by U+FFFD, beside the page parse, and the parse of the pages holding some.");
}

}  // namespace

int main(int argc, char** argv) {
  // Its parse helpers are copies of itself.
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv)) return *status;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--hostile") == 0) return run_hostile();
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--limits") == 0) return run_limits(argc == 3 ? argv[2] : "");
  if (argc == 3 && std::strcmp(argv[1], "--file") == 0) return run_file(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--helper") == 0) return run_in_helpers(argc - 2, argv + 2);
  if (argc >= 2 && argc <= 4 && std::strcmp(argv[1], "--undeclared") == 0) {
    const double megabytes = argc > 2 ? std::strtod(argv[2], nullptr) : 10.0;
    const long rounds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 5;
    if (megabytes <= 0 || rounds < 1) {
      usage();
      return 2;
    }
    return run_undeclared(megabytes, static_cast<int>(rounds));
  }
  if (argc >= 2 && argc <= 4 && std::strcmp(argv[1], "--stand-ins") == 0) {
    const long pages_arg = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 120;
    const long rounds_arg = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 5;
    if (pages_arg < 1 || rounds_arg < 1) {
      usage();
      return 2;
    }
    return run_stand_ins(static_cast<std::size_t>(pages_arg), static_cast<int>(rounds_arg));
  }
  const long pages_arg = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 240;
  const long rounds_arg = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
  if (pages_arg < 1 || rounds_arg < 1 || argc > 3) {
    usage();
    return 2;
  }
  const std::vector<std::string> pages = generate(static_cast<std::size_t>(pages_arg));
  const int rounds = static_cast<int>(rounds_arg);
  std::size_t bytes = 0;
  std::size_t largest = 0;
  for (const auto& page : pages) {
    bytes += page.size();
    largest = std::max(largest, page.size());
  }
  std::printf("%zu pages, %.1f MB (largest %.2f MB), best of %d rounds\n", pages.size(),
              static_cast<double>(bytes) / 1e6, static_cast<double>(largest) / 1e6, rounds);
  std::size_t bounded = 0;
  for (const auto& page : pages) {
    parser::HtmlReader reader(page, parser::HtmlReadLimits{});
    const std::optional<parser::HtmlPiece> piece = reader.next_piece();
    bounded += piece && (piece->owned || !piece->last) ? 1 : 0;
  }
  std::printf("pages the reader changed or cut: %zu (an ordinary page never is)\n", bounded);

  const veldcrawl::base::Url page_url = *veldcrawl::base::Url::parse("https://site.example/products/page");
  const parser::DataLayers layers = parser::DataLayers::all();
  std::size_t sink = 0;
  const double full = best_seconds(rounds, [&] {
    for (const auto& html : pages) {
      const parser::ParsedPage page =
          parser::parse_page(page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www, layers, html);
      sink += page.links.size() + page.resources.size() + page.dom_items.size();
    }
  });

  // The pages read from their bytes as the crawl reads them (parse_page_body): as they are, their
  // meta charset in the first 1024 bytes (parsed once); without it, nothing naming their encoding
  // (read as UTF-8, their meta elements looked at once parsed), beside the text decoded first and
  // parsed, as the crawl did before; and with it after 1,200 bytes of script, naming windows-1252
  // (parsed twice).
  const std::string early_meta = "<meta charset=\"utf-8\">\n";
  std::vector<std::string> undeclared;
  std::vector<std::string> late;
  for (const auto& html : pages) {
    std::string without = html;
    if (const std::size_t at = without.find(early_meta); at != std::string::npos) without.erase(at, early_meta.size());
    std::string moved = without;
    if (const std::size_t at = moved.find("<head>\n"); at != std::string::npos) {
      moved.insert(at + 7, "<script>var config = '" + std::string(1200, 'x') + "';</script>\n<meta charset=\"windows-1252\">\n");
    }
    undeclared.push_back(std::move(without));
    late.push_back(std::move(moved));
  }
  const auto body_seconds = [&](const std::vector<std::string>& bodies) {
    return best_seconds(rounds, [&] {
      for (const auto& body : bodies) {
        const parser::DecodedPage decoded = parser::parse_page_body(
            page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www, layers, body, "text/html");
        sink += decoded.page.links.size() + static_cast<std::size_t>(decoded.source);
      }
    });
  };
  const double body_declared = body_seconds(pages);
  const double body_undeclared = body_seconds(undeclared);
  const double text_undeclared = best_seconds(rounds, [&] {
    for (const auto& body : undeclared) {
      const std::string text = veldcrawl::platform::decode_html_body_text(body, "text/html");
      const parser::ParsedPage page =
          parser::parse_page(page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www, layers, text);
      sink += page.links.size();
    }
  });
  const double body_late = body_seconds(late);

  // The parse options the page parser itself uses.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  const double bare = best_seconds(rounds, [&] {
    for (const auto& html : pages) {
      GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
      sink += output->root != nullptr;
      gumbo_destroy_output(&options, output);
    }
  });

  // The crawl's way: each page sent to one helper process, its record read back.
  veldcrawl::parse_pool::HelperPoolOptions helper_options;
  helper_options.max_helpers = 1;
  veldcrawl::parse_pool::HelperPool helpers(helper_options);
  const auto in_helper = [&](const std::string& html) {
    veldcrawl::parse_pool::ParseRequest request;
    request.page_url = page_url.href();
    request.start_host = "site.example";
    request.layers = layers;
    request.html = html;
    auto parsed = helpers.parse(std::move(request));
    if (!parsed) {
      std::fprintf(stderr, "the helper failed: %s\n", parsed.error().text.c_str());
      std::exit(1);
    }
    sink += parsed.value().links.size() + parsed.value().resources.size() + parsed.value().dom_items.size();
  };
  const double helper = best_seconds(rounds, [&] {
    for (const auto& html : pages) in_helper(html);
  });
  // The fixed cost of a round trip: a small page, many times.
  const std::string small =
      "<!doctype html><title>Small</title><p>One paragraph <a href=/a>and a link</a>.</p>";
  constexpr int kSmallPages = 2000;
  const double small_local = best_seconds(rounds, [&] {
    for (int i = 0; i < kSmallPages; ++i) {
      const parser::ParsedPage page = parser::parse_page(
          page_url, "site.example", veldcrawl::parser::CrawlScope::host_with_www, layers, small);
      sink += page.links.size();
    }
  });
  const double small_helper = best_seconds(rounds, [&] {
    for (int i = 0; i < kSmallPages; ++i) in_helper(small);
  });

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("parse_page (all layers): %8.1f MB/s  (%.3f s)\n", mb / full, full);
  std::printf("bare HTML5 parse:        %8.1f MB/s  (%.3f s)\n", mb / bare, bare);
  std::printf("ratio parse_page / bare: %8.2f  (target <= 2.00)\n", full / bare);
  std::printf("parse_page_body, meta in the first 1024 bytes: %8.1f MB/s  (%.3f s, %.2f times parse_page)\n",
              mb / body_declared, body_declared, body_declared / full);
  std::printf("parse_page_body, no charset named:            %8.1f MB/s  (%.3f s; decoded, then parse_page: %.3f s)\n",
              mb / body_undeclared, body_undeclared, text_undeclared);
  std::printf("parse_page_body, meta after 1,200 bytes:      %8.1f MB/s  (%.3f s, parsed twice)\n", mb / body_late,
              body_late);
  std::printf("parse_page in a helper:  %8.1f MB/s  (%.3f s, %.2f times in process)\n", mb / helper, helper,
              helper / full);
  std::printf("a small page:            %8.1f us in process, %.1f us in a helper (%d pages)\n",
              small_local * 1e6 / kSmallPages, small_helper * 1e6 / kSmallPages, kSmallPages);
  std::printf("checksum %zu\n", sink);
  return 0;
}
