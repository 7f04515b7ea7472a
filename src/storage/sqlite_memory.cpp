#include "storage/sqlite_memory.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace veldcrawl::storage {
namespace {

constexpr std::size_t kHeader = kBlockHeaderBytes;

struct KeptChunks {
  std::mutex mutex;
  std::vector<void*> blocks;  // each a whole allocation, header included
};

KeptChunks& kept() {
  static KeptChunks* chunks = [] {
    auto* made = new KeptChunks;  // never destroyed: SQLite may free blocks during exit
    made->blocks.reserve(kKeptJournalChunks);
    return made;
  }();
  return *chunks;
}

void* block_of(void* user) {
  return static_cast<unsigned char*>(user) - kHeader;
}
void* user_of(void* block) {
  return static_cast<unsigned char*>(block) + kHeader;
}
int size_of_block(void* block) {
  std::int64_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return static_cast<int>(size);
}
void* with_size(void* block, int size) {
  const std::int64_t stored = size;
  std::memcpy(block, &stored, sizeof stored);
  return user_of(block);
}

void* allocate(int size) {
  if (size <= 0) return nullptr;
  if (size == kJournalChunkBytes) {
    KeptChunks& chunks = kept();
    std::lock_guard lock(chunks.mutex);
    if (!chunks.blocks.empty()) {
      void* block = chunks.blocks.back();
      chunks.blocks.pop_back();
      return user_of(block);
    }
  }
  void* block = std::malloc(kHeader + static_cast<std::size_t>(size));
  if (block == nullptr) return nullptr;
  return with_size(block, size);
}

void release(void* user) {
  if (user == nullptr) return;
  void* block = block_of(user);
  if (size_of_block(block) == kJournalChunkBytes) {
    KeptChunks& chunks = kept();
    std::lock_guard lock(chunks.mutex);
    if (chunks.blocks.size() < kKeptJournalChunks) {
      chunks.blocks.push_back(block);
      return;
    }
  }
  std::free(block);
}

int size_of(void* user) {
  return user == nullptr ? 0 : size_of_block(block_of(user));
}

void* reallocate(void* user, int size) {
  if (user == nullptr) return allocate(size);
  if (size <= 0) {
    release(user);
    return nullptr;
  }
  const int old_size = size_of(user);
  if (old_size == kJournalChunkBytes || size == kJournalChunkBytes) {
    // A kept size moves through the kept blocks, so a block in them is never given to realloc.
    void* moved = allocate(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, user, static_cast<std::size_t>(old_size < size ? old_size : size));
    release(user);
    return moved;
  }
  void* block = std::realloc(block_of(user), kHeader + static_cast<std::size_t>(size));
  if (block == nullptr) return nullptr;
  return with_size(block, size);
}

int round_up(int size) {
  return (size + 7) & ~7;
}

int start(void*) {
  return SQLITE_OK;
}

void stop(void*) {
  KeptChunks& chunks = kept();
  std::lock_guard lock(chunks.mutex);
  for (void* block : chunks.blocks) std::free(block);
  chunks.blocks.clear();
}

}  // namespace

bool install_sqlite_allocator() {
  static const sqlite3_mem_methods methods = {allocate, release, reallocate, size_of, round_up, start, stop, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

std::size_t kept_journal_chunks() {
  KeptChunks& chunks = kept();
  std::lock_guard lock(chunks.mutex);
  return chunks.blocks.size();
}

}  // namespace veldcrawl::storage
