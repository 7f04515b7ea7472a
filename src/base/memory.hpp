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

// Makes the allocator serve every block of 128 KiB or more with a mapping of its own, returned to
// the system when it is freed. glibc raises that threshold (up to 32 MiB) each time such a block is
// freed, and from then on large blocks (a page's body, a parse's buffers, a large page's rows)
// come from the arenas, where the small blocks allocated among them keep the freed space
// resident. The threads share at most eight arenas, so what one thread frees more often serves
// another's allocation rather than staying resident in an arena of its own.
// Called once at start-up, before any thread is started.
// Does nothing where the C library has no such setting.
void keep_large_blocks_out_of_the_heap();

}  // namespace veldcrawl::base
