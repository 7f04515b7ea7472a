// The process's heap as the system sees it.
#pragma once

namespace veldcrawl::base {

// Hands the memory that the allocator holds free, in every thread's arena, back to the system.
// glibc keeps what a thread frees in that thread's arena, and memory freed in the middle of an
// arena stays resident until it is used again or handed back; a large job that follows a crawl (its
// fetch and parse threads free hundreds of MB) would otherwise add its own peak on top. Does
// nothing where the C library has no such call.
void return_free_memory();

}  // namespace veldcrawl::base
