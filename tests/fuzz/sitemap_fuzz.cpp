// Fuzz target for the sitemap reader.
//
// Whatever the input, reading must not crash, leak or overflow; every entry is non-empty with its
// white space cleaned (no blank at either end, no two blanks in a row); the location bound keeps
// exactly the first entries of the unbounded reading, and a document cut by the size bound gives
// a prefix of the entries of the whole document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crawler/sitemap.hpp"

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
  return 0;
}
