#include "base/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veldcrawl::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

[[noreturn]] void random_source_failed(int error) {
  std::fprintf(stderr, "veldcrawl: fatal: getrandom(2) failed: %s\n", std::strerror(error));
  std::abort();
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

void fill_random_bytes(std::span<std::byte> out) {
  std::byte* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    // Flags 0: block until the kernel pool is initialised, then never block. A single call may
    // return fewer bytes than asked for (large requests, or a signal), so keep going.
    const ssize_t got = getrandom(p, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      random_source_failed(errno);
    }
    p += got;
    left -= static_cast<std::size_t>(got);
  }
}

namespace {

// The random bytes of identifiers come from a per-thread buffer that one getrandom(2) call refills
// with 4 KiB (256 UUIDs): the same kernel CSPRNG output, drawn in bulk instead of one system call
// per id, which a page save (some sixty new ids) would otherwise pay for each. Bytes are handed
// out once and wiped when taken. A forked child must not hand out the bytes its parent will, so a
// fork empties the buffer of the thread that forked, the only thread the child has.
constexpr std::size_t kIdBufferBytes = 4096;

std::atomic<std::uint64_t> fork_generation{0};

void after_fork_in_child() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

struct IdRandomBuffer {
  std::array<unsigned char, kIdBufferBytes> bytes{};
  std::size_t next = kIdBufferBytes;  // the first byte not handed out yet
  std::uint64_t generation = 0;
};

void take_id_random_bytes(std::span<unsigned char, 16> out) {
  // Without the fork handler every id draws its own bytes.
  static const bool buffered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  if (!buffered) {
    fill_random_bytes(std::span<unsigned char>(out));
    return;
  }
  thread_local IdRandomBuffer buffer;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (buffer.generation != generation || kIdBufferBytes - buffer.next < out.size()) {
    fill_random_bytes(std::span<unsigned char>(buffer.bytes));
    buffer.next = 0;
    buffer.generation = generation;
  }
  unsigned char* taken = buffer.bytes.data() + buffer.next;
  std::memcpy(out.data(), taken, out.size());
  std::memset(taken, 0, out.size());
  buffer.next += out.size();
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes;
  take_id_random_bytes(bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10xx

  std::string text(36, '-');
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // leave the hyphen
    text[pos++] = kHexDigits[bytes[i] >> 4];
    text[pos++] = kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

}  // namespace veldcrawl::base
