// Whole reads and writes on a file descriptor, through interrupted calls and short counts.
#pragma once

#include <cstddef>
#include <string_view>

namespace veldcrawl::platform {

// Writes every byte of `bytes`; false when a write fails (its errno kept) or writes nothing.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Reads exactly `size` bytes into `into`; false at the end of the input or on an error, with
// `got` the bytes read before it (0 at an end before any byte).
[[nodiscard]] bool read_exactly(int fd, char* into, std::size_t size, std::size_t& got);

}  // namespace veldcrawl::platform
