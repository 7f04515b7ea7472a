#include "base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veldcrawl::base {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void keep_large_blocks_out_of_the_heap() {
#if defined(__GLIBC__)
  // Setting the threshold also stops glibc from moving it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace veldcrawl::base
