// SQLite's memory allocator for this process.
//
// A savepoint keeps the original of every database page its statements change, and the writers'
// connection keeps those journals in memory (see Connection::open): in chunks of 1,024 bytes, about
// four for each 4 KiB page, freed all at once when the savepoint is released or rolled back. A
// crawled page of a link-dense site changes hundreds of index pages, so each page saved allocated
// and freed thousands of such blocks; in a profile of a documentation site's crawl the C library's
// allocator took a seventh of the writer thread, much of it sorting those blocks back into its
// free lists.
//
// The allocator keeps freed blocks of that size (up to kKeptJournalChunks of them, 8 MiB) for the
// next allocation of the same size; every other size goes to malloc and free as before.
#pragma once

#include <cstddef>

namespace veldcrawl::storage {

// The size of a statement journal's chunk in an in-memory journal.
inline constexpr int kJournalChunkBytes = 1024;
// Freed chunks kept for reuse at most.
inline constexpr std::size_t kKeptJournalChunks = 8192;
// Every block carries its size in this many bytes in front of it (which keeps it as aligned as
// malloc's).
inline constexpr std::size_t kBlockHeaderBytes = 16;

// Makes the allocator SQLite's, before SQLite starts (sqlite3_initialize). Returns false, with SQLite
// left as it was, when SQLite had started before in this process.
bool install_sqlite_allocator();

// The freed chunks the allocator keeps at this moment (for tests and the memory report).
std::size_t kept_journal_chunks();

}  // namespace veldcrawl::storage
