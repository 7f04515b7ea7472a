// A small embedded asset table built in the test, with real brotli streams and script hashes.
#pragma once

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "config/asset_table.hpp"

namespace veldcrawl::config::testing {

inline std::string brotli_encode(const std::string& data) {
  // The variable is both input and output: it tells the encoder how much room there is and comes
  // back as the number of bytes written, to which the buffer is then cut.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

inline std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // Builds the form a content security policy expects, including the single quotes, from the raw
  // digest bytes rather than their hexadecimal text.
  return "'sha256-" + base::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

// Owns the bytes the table's views point at.
class TestAssets {
 public:
  explicit TestAssets(std::vector<std::pair<std::string, std::string>> files) {
    // Files enter the table in path order, whatever order the caller lists them in.
    std::sort(files.begin(), files.end());
    for (auto& [path, content] : files) {
      paths_.push_back(path);
      compressed_.push_back(brotli_encode(content));
      // The hash is taken from the plain text, since that is what the browser receives and checks.
      if (path.ends_with(".js")) hashes_.push_back(sha256_source(content));
    }
    // Views are made only once all strings are in place, and nothing is added to the deques
    // afterwards.
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back(EmbeddedFile{paths_[i], compressed_[i]});
    for (const std::string& hash : hashes_) hash_views_.push_back(hash);
    // The page entry is made even when the given files have no index page.
    page_.path = "/index.html";
    table_.files = entries_;
    table_.script_hashes = hash_views_;
    table_.page_hashes = std::span<const PageScriptHashes>(&page_, 1);
  }
  // A copy's table would still point into the original's strings. Deleting the copy also leaves
  // the class without a move, so the addresses stay fixed.
  TestAssets(const TestAssets&) = delete;
  TestAssets& operator=(const TestAssets&) = delete;

  [[nodiscard]] const EmbeddedAssetTable& table() const { return table_; }

 private:
  // A deque does not move its elements when it grows at the end. In a growing vector, short
  // strings would change address and leave views dangling.
  std::deque<std::string> paths_;
  std::deque<std::string> compressed_;
  std::deque<std::string> hashes_;
  std::vector<EmbeddedFile> entries_;
  std::vector<std::string_view> hash_views_;
  PageScriptHashes page_{};
  EmbeddedAssetTable table_{};
};

// The script address must name a file in the sample below.
inline constexpr std::string_view kIndexHtml =
    "<!doctype html><html lang=\"ru\"><head><script type=\"module\" crossorigin "
    "src=\"/assets/index-AbCd1234.js\"></script></head><body><div id=\"root\"></div></body></html>";

// The interface in miniature: a page, an icon, a stylesheet and two scripts.
inline std::vector<std::pair<std::string, std::string>> sample_interface() {
  // Only the two ".js" entries are hashed, so adding a script here changes the hash counts that
  // tests expect.
  return {
      {"/index.html", std::string(kIndexHtml)},
      {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/assets/index-AbCd1234.js", "console.log('main');"},
      {"/assets/ProjectsPage-Zz9_-x01.js", "export const page = 1;"},
      {"/assets/index-Q1w2E3r4.css", "body{margin:0}"},
  };
}

}  // namespace veldcrawl::config::testing
