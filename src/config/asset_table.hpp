// The embedded web interface: a read-only table from a file's path to its brotli-compressed bytes,
// with the content-security hashes of its scripts. The build packs it from the interface's built
// files; nothing of the interface is read from disk at run time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veldcrawl::config {

// One file: its path below the interface root with a leading "/" ("/index.html",
// "/assets/index-AbCd1234.js") and its content as one brotli stream.
struct EmbeddedFile {
  std::string_view path;
  std::string_view compressed;
};

// The hashes of one HTML page's own inline scripts.
struct PageScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssetTable {
  // Sorted by path, byte-wise.
  std::span<const EmbeddedFile> files{};
  // "'sha256-<base64>'" for every script file of the table.
  std::span<const std::string_view> script_hashes{};
  std::span<const PageScriptHashes> page_hashes{};

  // The decoded file at exactly `path`, decompressed anew on every call.
  [[nodiscard]] std::optional<std::string> get(std::string_view path) const;
  // The compressed entry at exactly `path`, or nullptr.
  [[nodiscard]] const EmbeddedFile* find(std::string_view path) const;
  // The script hashes followed by the page's own inline-script hashes.
  [[nodiscard]] std::vector<std::string_view> hashes_for_page(std::string_view path) const;
};

// The interface this program was built with (generated at build time).
[[nodiscard]] EmbeddedAssetTable embedded_interface();

// One answer of the host's file server.
struct ServedFile {
  // The table key that answered.
  std::string path{};
  std::string content_type{};
  std::string body{};
  // Set for HTML files: the production policy with the page's script hashes.
  std::optional<std::string> content_security_policy{};
};

// The entry that answers a request path (no query): a leading "/" is removed and an empty path
// means "index.html"; then "/" + path, path + ".html", path + "/index.html" and "index.html" are
// tried in turn. nullptr only when the table has no "/index.html".
[[nodiscard]] const EmbeddedFile* find_embedded_file(const EmbeddedAssetTable& table, std::string_view request_path);
// The same, decoded, with its content type and, for HTML, its policy.
[[nodiscard]] std::optional<ServedFile> serve_embedded_file(const EmbeddedAssetTable& table,
                                                            std::string_view request_path,
                                                            std::string_view content_security_policy);

// `policy` with `hashes` appended to its script-src directive.
[[nodiscard]] std::string policy_with_script_hashes(std::string_view policy,
                                                    std::span<const std::string_view> hashes);

// The content type the host sends for a file path, by its extension.
[[nodiscard]] std::string_view content_type_for_path(std::string_view path);

// Decodes one brotli stream; nullopt when it is not a valid, complete stream.
[[nodiscard]] std::optional<std::string> brotli_decode(std::string_view compressed);

}  // namespace veldcrawl::config
