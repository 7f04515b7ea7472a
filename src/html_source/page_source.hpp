// The page-source viewer: a page's HTML as its server sends it now, cut into display rows that
// carry their 1-based source lines, with one chosen link located on its row and line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"
#include "codecs/replies.hpp"
#include "parse_pool/helper_pool.hpp"
#include "platform/encoding_detection.hpp"

namespace veldcrawl::html_source {

// Bodies longer than this are cut for display: 5 MiB.
inline constexpr std::uint64_t kSourceCap = 5242880;
// The most characters one display row holds.
inline constexpr std::size_t kRowWidth = 240;
inline constexpr std::string_view kSourceViewerUserAgent = "Veldcrawl Source Viewer";

// The link to locate.
struct SourceTarget {
  // Compared only when `raw_href` is absent.
  std::string target_url{};
  // The link must have no anchor text and no child element.
  bool missing_anchor = false;
  // The href exactly as the page parser read it.
  std::optional<std::string> raw_href{};
  // The 0-based position among the page's counted links.
  std::optional<std::uint64_t> link_index{};
};

struct PageSourceView {
  std::string url{};
  std::string final_url{};
  std::uint16_t status_code = 0;
  std::optional<std::string> content_type{};
  std::string source{};
  std::optional<std::uint64_t> target_row{};
  std::optional<std::uint64_t> target_source_line{};
  std::vector<codecs::SourceDisplayRow> display_rows{};
  std::uint64_t byte_length = 0;
  bool truncated = false;
  // The encoding the source was decoded from, as the crawl decodes the page, and what decided it
  // (platform::encoding_source_name: "byteOrderMark", "header", "meta", "lateMeta", "detected",
  // "default").
  std::string encoding = "UTF-8";
  std::string encoding_source = "default";
};

// The view of a response: `body` holds at least the first kSourceCap bytes of a body of
// `byte_length` bytes (more are ignored), decoded as the crawl decodes a page, with U+FFFD for
// every bad sequence. A byte-order mark, the charset of `content_type` or a meta element of the
// first 1024 bytes decides the encoding (platform::sniff_html_encoding); where none does,
// `undeclared` is the encoding the page is read in (parser::undeclared_page_encoding of the same
// bytes and hints, which a parse helper answers: detected, or named by a meta element the parser
// meets), and without it the encoding detected from the bytes and `hints` (the Content-Language
// and the final URL's host; platform::detect_undeclared_encoding).
[[nodiscard]] PageSourceView build_page_source_view(
    const base::Url& url, std::string final_url, std::uint16_t status_code,
    std::optional<std::string> content_type, std::string_view body, std::uint64_t byte_length,
    std::optional<platform::HtmlEncoding> undeclared = std::nullopt,
    const platform::EncodingHints& hints = {});
// Sets the target row and line when exactly one link of the source matches the target.
void locate_source_links(PageSourceView& view, const SourceTarget& target);
// The reply: one compact object, keys "url" to "truncated", then "encoding" and "encodingSource".
[[nodiscard]] std::string write_page_source_view(const PageSourceView& view);

struct PageSourceOptions {
  // The whole exchange: connecting, the request, redirects, the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // The helper processes that locate the target (the page's HTML is read by the HTML parser
  // there, under the crawl's limits); none: the process's pool.
  parse_pool::HelperPool* helpers = nullptr;
};

// locate_source_links in one of `helpers`' processes: a helper that fails (a crash, a limit)
// leaves the target absent.
void locate_source_links_in_helper(PageSourceView& view, const SourceTarget& target,
                                   parse_pool::HelperPool& helpers);

// Fetches `url` with a client of its own (redirects followed, at most 10) and builds its view.
// The body is streamed: its first kSourceCap bytes are kept and the rest only counted. When
// nothing before the parse decides the page's encoding, a helper process reads the kept bytes for
// a later meta element (a helper that fails leaves them UTF-8). The target is located in a helper
// process (locate_source_links_in_helper).
[[nodiscard]] Result<PageSourceView> get_page_source(std::string_view url,
                                                     const std::optional<SourceTarget>& target,
                                                     const PageSourceOptions& options = {});

}  // namespace veldcrawl::html_source
