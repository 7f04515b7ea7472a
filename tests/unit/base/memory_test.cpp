#include "base/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veldcrawl::base {
namespace {

// The library's own test of the platform must agree with the one seen here (any C library header
// defines __GLIBC__ on glibc): a test made before that header is read is false on every platform,
// and the allocator's settings and trims then silently compile to nothing.
TEST(HeapTuning, IsCompiledInWhereTheCLibraryIsGlibc) {
#if defined(__GLIBC__)
  EXPECT_TRUE(can_tune_the_heap());
#else
  EXPECT_FALSE(can_tune_the_heap());
#endif
  // Both calls are safe to make at any time, again and again.
  share_heap_arenas();
  void* block = std::malloc(std::size_t{1} << 20);
  ASSERT_NE(block, nullptr);
  std::free(block);
  return_free_memory();
  return_free_memory();
}

}  // namespace
}  // namespace veldcrawl::base
