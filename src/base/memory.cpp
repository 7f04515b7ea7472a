#include "base/memory.hpp"

// A C library header first: glibc's <features.h>, which defines __GLIBC__, comes with it; before it
// the test below is false even on glibc, and both calls compiled to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veldcrawl::base {

bool can_tune_the_heap() {
#if defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void keep_large_blocks_out_of_the_heap() {
#if defined(__GLIBC__)
  // Setting the threshold also stops glibc from moving it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // At most four arenas. glibc gives threads arenas of their own (up to eight a core), and each
  // keeps the high-water mark of what its threads freed: a crawl's fetch and parse threads take
  // turns with a documentation site's large pages, and every arena that served one kept that
  // page's parse (a crawl of its twenty index pages: 551 MB with the default, 358 MB with four).
  // One arena brought that to 214 MB but slowed the crawl by two fifths; four cost nothing
  // measurable.
  mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace veldcrawl::base
