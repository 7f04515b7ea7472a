/*
 * Turns a request path into a file ready to serve from the embedded, brotli-compressed table. The
 * path is matched against a few candidate names, the file found is decompressed, and its content
 * type follows from its stored name. HTML files also receive the content-security policy with the
 * script hashes of that page added. Lookups rely on the table being sorted by path.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace veldcrawl::config {

std::optional<std::string> brotli_decode(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round drains up to 64 KiB, so a body of 150,000 bytes needs at least three. The loop also
  // ends when the decoder wants more input, since all of it was supplied at the start.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // Truncated or empty input ends without success, and bytes left after the stream leave
  // available_in above 0; both count as failure, so a partial body is never returned.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

const EmbeddedFile* EmbeddedAssetTable::find(std::string_view path) const {
  // Binary search, so `files` must be in ascending byte order of path; in an unsorted table
  // existing files could be missed.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  return brotli_decode(file->compressed);
}

// The table-wide hashes come first, then those of entries whose path equals `path` exactly. The
// result holds views, so the table's text must outlive it.
std::vector<std::string_view> EmbeddedAssetTable::hashes_for_page(std::string_view path) const {
  std::vector<std::string_view> hashes(script_hashes.begin(), script_hashes.end());
  for (const PageScriptHashes& page : page_hashes) {
    if (page.path == path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

std::string_view content_type_for_path(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},                  {".png", "image/png"},
      {".ico", "image/x-icon"},                   {".json", "application/json"},
      {".woff2", "font/woff2"},                   {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},      {".webp", "image/webp"},
  };
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Each extension includes its dot, so "data.json" cannot match ".js" and the order of the table
  // is free. The comparison is case-sensitive: "LOGO.PNG" gets the fallback type.
  for (const Type& type : kTypes) {
    if (name.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = policy.substr(start, end - start);
    if (!out.empty()) out += "; ";
    out += directive;
    // With one hash H, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
    // script-src 'self' H". A policy without such a directive comes back with no hashes.
    if (directive.starts_with("script-src")) {
      for (const std::string_view hash : hashes) {
        out += ' ';
        out += hash;
      }
    }
    // After the last directive `end` is the policy's size, so this steps past it and ends the
    // loop.
    start = end + 2;
  }
  return out;
}

// For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". An
// unknown path therefore yields the main page, and nullptr is left for a table without one.
const EmbeddedFile* find_embedded_file(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const std::string candidates[] = {
      "/" + std::string(path),
      "/" + std::string(path) + ".html",
      "/" + std::string(path) + "/index.html",
      "/index.html",
  };
  for (const std::string& candidate : candidates) {
    if (const EmbeddedFile* file = table.find(candidate)) return file;
  }
  return nullptr;
}

std::optional<ServedFile> serve_embedded_file(const EmbeddedAssetTable& table, std::string_view request_path,
                                              std::string_view content_security_policy) {
  const EmbeddedFile* file = find_embedded_file(table, request_path);
  if (file == nullptr) return std::nullopt;
  std::optional<std::string> body = brotli_decode(file->compressed);
  if (!body) return std::nullopt;
  ServedFile served;
  // Path and type come from the file found, not the request, so a request that fell back to the
  // main page is served as HTML with a policy.
  served.path = std::string(file->path);
  served.content_type = std::string(content_type_for_path(file->path));
  served.body = std::move(*body);
  if (file->path.ends_with(".html")) {
    const std::vector<std::string_view> hashes = table.hashes_for_page(file->path);
    served.content_security_policy = policy_with_script_hashes(content_security_policy, hashes);
  }
  return served;
}

}  // namespace veldcrawl::config
