// URL normalisation throughput on one core: 1,000,000 generated URLs of the kinds a crawl meets
// (mixed-case hosts, explicit default ports, fragments, queries of several parameters with utm_*
// tracking among them, percent-escapes, "." and ".." segments), under the "drop_tracking" policy.
//
//   build/release/bench/url_normalize_bench [count]
//
// Prints URLs per second for parse + normalise (the crawl's path for a discovered link) and for
// normalise alone on pre-parsed URLs, the best of several runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "crawler/url_policy.hpp"

namespace {

using veldcrawl::base::Url;
using veldcrawl::crawler::normalize_url;
using veldcrawl::crawler::UrlParameterSettings;

// The fixed seed makes each run measure the same URLs. The generator's output is set by the C++
// standard, and a plain modulo is used because the results of the standard distributions may
// differ between libraries. Adding, removing or reordering a pick call changes every URL after it,
// and with that the checksum and the comparability of earlier figures.
std::vector<std::string> generate(std::size_t count) {
  std::mt19937_64 random(20240601);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* const kHosts[] = {"Example.com", "WWW.Example.COM", "shop.example.com", "Blog.Example.org",
                                       "www.news-site.co.uk", "CDN.Static-Assets.net", "m.example.de",
                                       "xn--bcher-kva.example"};
  static const char* const kSegments[] = {"products", "Category", "blog", "2024", "05", "article-title-here",
                                          "caf%C3%A9", "a%20b", ".", "..", "index.html", "search", "p", "Men's-Shoes"};
  static const char* const kNames[] = {"id", "page", "sort", "q", "utm_source", "utm_medium", "utm_campaign",
                                       "gclid", "fbclid", "ref", "lang", "color", "Size", "filter[]"};
  // Includes an empty value, a lone "%" and an unescaped space, so the parser also meets imperfect
  // input.
  static const char* const kValues[] = {"1", "42", "asc", "red+shoes", "newsletter", "cpc", "spring%20sale",
                                        "EAIaIQobChMI", "%7Euser", "", "en-GB", "a%2Fb", "100%", "x y"};
  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = pick(4) == 0 ? "HTTP://" : "https://";
    url += kHosts[pick(std::size(kHosts))];
    // One URL in five names its port, and it is the default of the scheme chosen above, so it is
    // redundant.
    if (pick(5) == 0) url += url.starts_with("HTTP:") ? ":80" : ":443";
    const std::size_t depth = 1 + pick(5);
    for (std::size_t d = 0; d < depth; ++d) {
      url += '/';
      url += kSegments[pick(std::size(kSegments))];
    }
    // Seven URLs in ten get a query of one to six parameters. Names are drawn independently, so
    // one may occur twice in the same query.
    if (pick(10) < 7) {
      const std::size_t params = 1 + pick(6);
      for (std::size_t p = 0; p < params; ++p) {
        url += p == 0 ? '?' : '&';
        url += kNames[pick(std::size(kNames))];
        url += '=';
        url += kValues[pick(std::size(kValues))];
      }
    }
    if (pick(3) == 0) url += "#section-" + std::to_string(pick(10));
    urls.push_back(std::move(url));
  }
  return urls;
}

// Keeps the fastest run, since other load on the machine can only add time. `runs` must be at
// least 1, or the starting value of 1e300 comes back.
template <typename F>
double best_seconds(int runs, F&& body) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 1'000'000;
  const std::vector<std::string> texts = generate(count);
  const UrlParameterSettings settings{"drop_tracking", {}};

  std::vector<Url> parsed;
  parsed.reserve(count);
  // Parsing here, outside the timed loops, supplies the input for the normalise-only measurement
  // and stops the program if a generated URL is rejected, so that the rates below are not raised
  // by skipped URLs.
  for (const auto& text : texts) {
    auto url = Url::parse(text);
    if (!url.ok()) {
      std::fprintf(stderr, "generated URL does not parse: %s (%s)\n", text.c_str(), url.error().c_str());
      return 1;
    }
    parsed.push_back(std::move(url).value());
  }

  // Adding up the result lengths and printing the sum keeps the compiler from dropping the
  // measured work. Every loop runs three times, so the sum covers all nine passes; for the same
  // count it changes only when the resulting URLs change in length.
  std::size_t checksum = 0;
  const double both = best_seconds(3, [&] {
    for (const auto& text : texts) {
      auto url = Url::parse(text);
      if (!url.ok()) continue;
      if (const auto normal = normalize_url(*url, settings)) checksum += normal->href().size();
    }
  });
  // Works on the URLs parsed beforehand, so the difference from the loop above is mainly the cost
  // of parsing.
  const double alone = best_seconds(3, [&] {
    for (const auto& url : parsed) {
      if (const auto normal = normalize_url(url, settings)) checksum += normal->href().size();
    }
  });
  // Calls href() as the other two loops do, so that building the text is part of all three
  // timings.
  const double parse_only = best_seconds(3, [&] {
    for (const auto& text : texts) {
      auto url = Url::parse(text);
      if (url.ok()) checksum += url->href().size();
    }
  });

  std::printf("urls: %zu (checksum %zu)\n", count, checksum);
  // The rates divide by the time of the best single pass, not of all three, so `count` is the
  // right numerator.
  std::printf("parse + normalize: %.0f URLs/s\n", static_cast<double>(count) / both);
  std::printf("normalize only:    %.0f URLs/s\n", static_cast<double>(count) / alone);
  std::printf("parse only:        %.0f URLs/s\n", static_cast<double>(count) / parse_only);
  return 0;
}
