// The process's heap as the system sees it.
#pragma once

namespace veldcrawl::base {

// Whether this build's C library has the calls below (glibc); where it has not, they do nothing.
bool can_tune_the_heap();

// Hands the memory that the allocator holds free, in every thread's arena, back to the system.
// glibc keeps what a thread frees in that thread's arena, and memory freed in the middle of an
// arena stays resident until it is used again or handed back; a large job that follows a crawl (its
// fetch and parse threads free hundreds of MB) would otherwise add its own peak on top. Does
// nothing where the C library has no such call.
void return_free_memory();

// Makes the process's threads share at most eight allocator arenas, so that what one thread frees
// more often serves another's allocation rather than staying resident in an arena of its own.
// Called once at start-up, before any thread is started.
// Does nothing where the C library has no such setting.
void share_heap_arenas();

}  // namespace veldcrawl::base
