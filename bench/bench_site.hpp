// The generated site of the scan-result benchmarks: its addresses, one page row as a kept site
// serves it, and the small helpers every benchmark of them uses.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "storage/page_store.hpp"

namespace veldcrawl::bench {

using storage::UrlRecord;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kBatch = 1000;

inline double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
T must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

inline const char* const kSections[] = {"products", "blog",   "services", "category", "news",
                                        "docs",     "help",   "shop",     "about",    "team",
                                        "careers",  "events", "press",    "legal"};

inline std::string address(std::size_t n) {
  if (n == 0) return "https://site.localhost/";
  return "https://site.localhost/" + std::string(kSections[n % std::size(kSections)]) + "/item-" +
         std::to_string(n);
}

// One page of a scan; `later` marks the newer scan, where a few pages changed.
inline UrlRecord page_of(std::string_view scan, std::size_t n, bool later) {
  UrlRecord r;
  r.scan_id = std::string(scan);
  r.url = address(n);
  r.normalized_url = r.url;
  r.depth = static_cast<std::int64_t>(n % 5);
  r.url_depth = n == 0 ? 0 : 2;
  switch (n % 50) {
    case 47:  // a missing page
      r.status_code = 404;
      r.content_type = "text/html";
      return r;
    case 48:  // a stored image
      r.url += ".png";
      r.normalized_url = r.url;
      r.status_code = 200;
      r.content_type = "image/png";
      return r;
    case 49:  // a time-out
      r.error = "Operation timed out after 10000 milliseconds";
      return r;
    default:
      break;
  }
  r.status_code = later && n % 97 == 0 ? 301 : 200;
  r.content_type = "text/html; charset=utf-8";
  // Titles shared by groups: the first 20,000 pages in groups of 2,000, the rest in pairs.
  const std::string group = n < 20000 ? "g" + std::to_string(n / 2000) : "p" + std::to_string(n / 2);
  r.title = "Item listing " + group + " | Site";
  r.title_count = 1;
  r.title_length = static_cast<std::int64_t>(r.title->size());
  r.title_key = "item listing " + group + " | site";
  if (n % 3 != 0) {
    r.meta_description =
        "About item " + std::to_string(n) + ", with enough words to describe it well enough here.";
    r.meta_description_count = 1;
    r.meta_description_length = static_cast<std::int64_t>(r.meta_description->size());
    r.meta_description_key = "about item " + std::to_string(n);
  }
  if (n % 4 != 0) {
    r.h1 = "Item " + std::to_string(n);
    r.h1_count = 1;
    r.h1_length = static_cast<std::int64_t>(r.h1->size());
    r.h1_key = "item " + std::to_string(n);
  }
  r.h2_count = n % 2 == 0 ? 0 : 2;
  r.word_count = static_cast<std::int64_t>(n % 5 == 0 ? 80 : 400 + n % 300);
  r.text_to_code_ratio = 0.2;
  r.text_hash = "text-" + std::to_string(n);
  r.og_type = n % 7 == 0 ? std::optional<std::string>("product") : std::nullopt;
  r.canonical = r.url;
  r.canonical_is_self = true;
  r.viewport_content = "width=device-width, initial-scale=1";
  r.viewport_valid = true;
  // Security and cache headers and social tags as a well-kept site sends them, with a few pages
  // missing some, so that pages carry about five issues each.
  r.cache_control = "no-cache";
  r.strict_transport_security = "max-age=31536000";
  if (n % 20 != 5) r.content_security_policy = "default-src 'self'";
  r.x_content_type_options = "nosniff";
  r.referrer_policy = "strict-origin-when-cross-origin";
  if (n % 25 != 3) {
    r.og_title = r.title;
    r.og_description = "Item " + std::to_string(n);
    r.og_image = "https://site.localhost/images/" + std::to_string(n) + ".png";
    r.twitter_card = "summary";
    r.twitter_image = *r.og_image;
  }
  r.indexable = true;
  return r;
}

}  // namespace veldcrawl::bench
