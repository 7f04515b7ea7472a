// Random identifiers and random bytes from the operating system's CSPRNG.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace veldcrawl::base {

// Fills `out` with cryptographically secure random bytes from getrandom(2). Never falls back to a
// weaker generator: if the kernel cannot supply randomness the process aborts with a message.
void fill_random_bytes(std::span<std::byte> out);

// Same as above, for callers that keep their bytes as unsigned char.
inline void fill_random_bytes(std::span<unsigned char> out) {
  fill_random_bytes(std::as_writable_bytes(out));
}

// A new random (version 4, RFC 9562) UUID as 36 lower-case characters,
// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx". Its 122 random bits are getrandom(2) output, drawn
// in bulk into a per-thread buffer that a fork empties.
[[nodiscard]] std::string new_uuid_v4();

// True when `text` is a UUID in hyphenated lower-case form (8-4-4-4-12 hex digits), of any version.
[[nodiscard]] bool is_uuid_text(std::string_view text);

}  // namespace veldcrawl::base
