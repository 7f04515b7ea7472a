// Fuzz target for the desktop host's reading of its custom scheme's requests (shell/
// asset_request): the origin check and the percent-decoded path that alone goes to the embedded
// asset table's lookup.
//
// The input's first byte chooses the address: even, "veldcrawl://localhost/" and the rest; odd,
// the rest as it is. Whatever it holds, the answer is the same twice and, against the URL as the
// URL parser reads it and the WHATWG URL standard's percent-decode written plainly apart from it:
// - a path comes only for the application's origin, and then exactly when the parsed path has no
//   escape of "/" or "\" and its decoding holds no "\" and no control byte;
// - the path is the decoding of the parsed path, segment by segment: each of its segments is one
//   decoded segment of the URL, in order, none of them "." or "..";
// - looked up in a table of the interface's shape, the path opens the file of its own segments
//   (as itself, with ".html" or with "/index.html") or the index page, nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "config/asset_table.hpp"
#include "fuzz_reference.hpp"
#include "shell/asset_request.hpp"

namespace shell = veldcrawl::shell;
using fuzz_reference::check;
using fuzz_reference::percent_decoded;

namespace {

std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // the leading "/"
  while (true) {
    const std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool escapes_separator(std::string_view raw) {
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const int byte = fuzz_reference::escape_at(raw, at);
    if (byte == '/' || byte == '\\') return true;
  }
  return false;
}

bool is_control_or_backslash(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == '\\';
}

constexpr veldcrawl::config::EmbeddedFile kFiles[] = {
    {"/a/index.html", ""}, {"/assets/app.js", ""}, {"/b.html", ""}, {"/index.html", ""}, {"/secret/x", ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string uri =
      (data[0] & 1) == 0 ? std::string(shell::kAppOriginPrefix) + std::string(rest) : std::string(rest);

  const std::optional<std::string> path = shell::asset_request_path(uri);
  check(shell::asset_request_path(uri) == path);
  const bool own = shell::is_own_origin(uri);
  const auto url = veldcrawl::base::Url::parse(uri);
  check(own == (url && url->scheme() == "veldcrawl" && url->has_host() && url->host() == "localhost" &&
                url->username().empty() && url->password().empty() && !url->port()));
  if (!own) {
    check(!path);
    return 0;
  }
  const std::string_view raw = url->pathname();
  const std::string decoded = percent_decoded(raw);
  bool refused = escapes_separator(raw);
  for (const char c : decoded) refused = refused || is_control_or_backslash(c);
  check(path.has_value() == !refused);
  if (!path) return 0;
  check(*path == decoded);

  const std::vector<std::string> raw_segments = segments_of(raw);
  const std::vector<std::string> segments = segments_of(*path);
  check(segments.size() == raw_segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    check(segments[i] == percent_decoded(raw_segments[i]));
    check(segments[i] != "." && segments[i] != "..");
  }

  const veldcrawl::config::EmbeddedAssetTable table{.files = kFiles};
  const veldcrawl::config::EmbeddedFile* file = veldcrawl::config::find_embedded_file(table, *path);
  check(file != nullptr);
  if (file->path == "/index.html") return 0;
  std::vector<std::string> opened = segments_of(file->path);
  const bool own_segments = opened == segments;
  bool with_html = false;
  if (!segments.empty() && opened.size() == segments.size() && opened.back().ends_with(".html")) {
    std::vector<std::string> bare = opened;
    bare.back().resize(bare.back().size() - 5);
    with_html = bare == segments;
  }
  bool with_index = false;
  if (!opened.empty() && opened.back() == "index.html") {
    std::vector<std::string> folder(opened.begin(), opened.end() - 1);
    with_index = folder == segments;
  }
  check(own_segments || with_html || with_index);
  return 0;
}
