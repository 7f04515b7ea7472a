// The readable form of URLs as a document of 100,000 rows asks for it, on one core: URLs of ASCII
// alone (no escape, no punycode label), URLs with a Greek path of escapes, and URLs whose host is
// an IDN in punycode (half of them one that passes the spoof checks, half one that stays).
//
//   build/release/bench/readable_url_bench [count]
//
// Prints nanoseconds per URL of each kind: the first pass of the process (ICU's objects opened,
// the table of letters filled as the code points are met) and the best of five passes after it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/readable_url.hpp"

namespace {

using veldcrawl::base::readable_url;

std::vector<std::string> generate(std::size_t count, int kind) {
  std::mt19937_64 random(20261226 + static_cast<unsigned>(kind));
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* const kSegments[] = {"products",           "category",   "blog",   "2026",
                                          "article-title-here", "index.html", "search", "p",
                                          "mens-shoes",         "about-us"};
  // ειδήσεις, μόνο-μέσω, αθλητικά, οικονομία
  static const char* const kGreek[] = {"%CE%B5%CE%B9%CE%B4%CE%AE%CF%83%CE%B5%CE%B9%CF%82",
                                       "%CE%BC%CF%8C%CE%BD%CE%BF-%CE%BC%CE%AD%CF%83%CF%89",
                                       "%CE%B1%CE%B8%CE%BB%CE%B7%CF%84%CE%B9%CE%BA%CE%AC",
                                       "%CE%BF%CE%B9%CE%BA%CE%BF%CE%BD%CE%BF%CE%BC%CE%AF%CE%B1"};
  // münchen.de, каталог.рф, ελληνικά.example; then аррӏе.com and pаypal.com, which stay.
  static const char* const kIdnHosts[] = {"xn--mnchen-3ya.de", "xn--80aajzhsz.xn--p1ai",
                                          "xn--hxargifdar.example", "xn--80ak6aa92e.com",
                                          "xn--pypal-4ve.com"};
  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = "https://";
    url += kind == 2 ? kIdnHosts[i % 2 == 0 ? pick(3) : 3 + pick(2)] : "www.example.com";
    const std::size_t depth = 1 + pick(4);
    for (std::size_t d = 0; d < depth; ++d) {
      url += '/';
      url += kind == 1 ? kGreek[pick(std::size(kGreek))] : kSegments[pick(std::size(kSegments))];
    }
    if (pick(2) == 0) url += "?page=" + std::to_string(pick(100));
    urls.push_back(std::move(url));
  }
  return urls;
}

double seconds_of(const std::vector<std::string>& urls, std::size_t& checksum) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& url : urls) checksum += readable_url(url).size();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count =
      argc > 1 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10)) : 100'000;
  static const char* const kNames[] = {"ASCII URL", "Greek path", "IDN host"};
  std::size_t checksum = 0;
  std::printf("urls of each kind: %zu\n", count);
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<std::string> urls = generate(count, kind);
    const double first = seconds_of(urls, checksum);
    double best = 1e300;
    for (int run = 0; run < 5; ++run) best = std::min(best, seconds_of(urls, checksum));
    const double per_url = 1e9 / static_cast<double>(count);
    std::printf("%-11s first pass %8.1f ns/URL, then %8.1f ns/URL (%s)\n", kNames[kind], first * per_url,
                best * per_url, readable_url(urls[0]).c_str());
  }
  std::printf("checksum %zu\n", checksum);
  return 0;
}
