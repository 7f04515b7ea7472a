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

void share_heap_arenas() {
#if defined(__GLIBC__)
  // At most eight arenas. glibc gives threads arenas of their own (up to eight a core), and each
  // keeps the high-water mark of what its threads freed: a crawl's fetch and parse threads take
  // turns with a documentation site's large pages, and every arena that served one kept that
  // page's parse. Its crawl (10,000 pages, twenty index pages of 1 to 6 MB) peaked at 568 MB with
  // glibc's defaults and 373 MB with four arenas; four made it 8 % slower and eight about as fast.
  // The threshold above which blocks get a mapping of their own stays glibc's: fixed at 128 KiB,
  // it brought that peak lower still but made a crawl of small generated pages more than twice as
  // slow (a mapping made, faulted in and returned for each such block).
  mallopt(M_ARENA_MAX, 8);
#endif
}

}  // namespace veldcrawl::base
