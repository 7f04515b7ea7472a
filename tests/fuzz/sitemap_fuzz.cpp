// Fuzz target for the sitemap reader.
//
// Whatever the input, reading must not crash, leak or overflow; every entry is non-empty with its
// white space cleaned (no blank at either end, no two blanks in a row); the location bound keeps
// exactly the first entries of the unbounded reading, and a document cut by the size bound gives
// a prefix of the entries of the whole document. gzip data inflate within their bound, a smaller
// bound inflating a prefix of what a larger one does, and a body is read whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crawler/sitemap.hpp"

using veldcrawl::crawler::inflate_gzip;
using veldcrawl::crawler::InflatedGzip;
using veldcrawl::crawler::read_sitemap_body;
using veldcrawl::crawler::read_sitemap_document;
using veldcrawl::crawler::SitemapCut;
using veldcrawl::crawler::SitemapDocument;
using veldcrawl::crawler::SitemapLimits;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_prefix(const SitemapDocument& part, const SitemapDocument& whole) {
  if (part.entries.size() > whole.entries.size()) return false;
  for (std::size_t i = 0; i < part.entries.size(); ++i) {
    if (part.entries[i] != whole.entries[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SitemapDocument whole = read_sitemap_document(text);
  check(whole.cut == SitemapCut::none);
  for (const auto& entry : whole.entries) {
    check(!entry.empty());
    check(entry.front() != ' ' && entry.back() != ' ');
    check(entry.find("  ") == std::string_view::npos);
  }

  const SitemapDocument few = read_sitemap_document(text, SitemapLimits{2, size});
  check(few.entries.size() <= 2);
  check(is_prefix(few, whole));
  check((few.cut == SitemapCut::location_limit) == (whole.entries.size() > 2));

  if (size > 1) {
    const SitemapDocument half = read_sitemap_document(text, SitemapLimits{1000, size / 2});
    check(half.cut == SitemapCut::size_limit || half.cut == SitemapCut::location_limit);
    check(is_prefix(half, whole));
  }

  constexpr std::size_t kBound = 1 << 16;
  constexpr std::size_t kSmall = 64;
  const InflatedGzip inflated = inflate_gzip(text, kBound);
  check(inflated.bytes.size() <= kBound);
  const InflatedGzip small = inflate_gzip(text, kSmall);
  check(small.bytes.size() <= kSmall);
  check(inflated.bytes.compare(0, small.bytes.size(), small.bytes) == 0);
  check(small.cut == (inflated.bytes.size() > kSmall || inflated.cut));
  const SitemapDocument body = read_sitemap_body(text, std::nullopt, SitemapLimits{1000, kBound});
  check(body.entries.size() <= 1000);
  return 0;
}
