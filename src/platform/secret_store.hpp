// Protection of the crawl secrets (authentication passwords and bearer tokens) at rest.
//
// Secrets are sealed with AES-256-GCM under a per-user 32-byte key that lives in a key file only
// the user can read: $XDG_CONFIG_HOME/veldcrawl/secret.key, or $HOME/.config/veldcrawl/secret.key
// when XDG_CONFIG_HOME is unset, empty or relative (XDG Base Directory Specification). The key is
// created on first use (folder 0700, file 0600). A key file that exists but cannot be read, has
// the wrong size, is not a regular file, belongs to another user or is open to group or others is
// an error; it is never replaced, since that would make every stored secret unreadable.
//
// Protected bytes: one format byte (1), a random 12-byte nonce, the ciphertext and the 16-byte
// authentication tag. Removing the protection checks the tag, so tampered or truncated bytes and
// bytes sealed under another key fail. Error texts never contain the secret.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::platform {

// Seals `plain` under the user's key, creating the key file when there is none.
[[nodiscard]] Result<std::string> protect_secret(std::string_view plain);

// Opens bytes sealed by protect_secret; fails when they were altered or sealed under another key.
[[nodiscard]] Result<std::string> unprotect_secret(std::string_view protected_bytes);

// Where the key file is (or would be created).
[[nodiscard]] Result<std::filesystem::path> secret_key_path();

// Tests only: makes the store use `path` as its key file from now on; nullopt restores the
// per-user location.
void set_secret_key_path_override(std::optional<std::filesystem::path> path);

}  // namespace veldcrawl::platform
