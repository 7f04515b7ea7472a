// What the crawl and a parse helper process say to each other over the helper's standard input
// and output, one request and one reply at a time. Each message is one frame: its payload's
// length (4 bytes, little-endian), then the payload, which is the message kind (one byte) and its
// fields in the wire form of parser/parsed_page_wire. A frame larger than kMaxFrameBytes
// is refused by both sides. The helper speaks first, once, with a hello that names the protocol's
// version; then every request gets exactly one reply. Each reply, and the hello, carries the
// helper's CPU time so far, from which the next request's CPU time is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "parser/html_reader.hpp"
#include "parser/parsed_page.hpp"
#include "parser/page_urls.hpp"
#include "platform/charset.hpp"

namespace veldcrawl::parse_pool {

// How the pool starts a program as a parse helper: its arguments are kHelperModeArgument,
// kParentPidArgument and the starting process's id, in this order and nothing else.
inline constexpr std::string_view kHelperModeArgument = "--parse-helper";
inline constexpr std::string_view kParentPidArgument = "--parent-pid";

// Bumped with every change of a message's form.
inline constexpr std::uint64_t kProtocolVersion = 5;
inline constexpr std::size_t kFrameHeaderBytes = 4;
// The largest payload either side accepts: a page body of the fetch's 50 MB bound decoded to
// UTF-8 takes at most 150 MB, and a record stays well below its page's size times two.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{256} << 20;
// The longest Content-Language value a request carries (a header's value, bytes 0x20..0x7E or a
// tab); both sides refuse a longer one or one of other bytes.
inline constexpr std::size_t kMaxContentLanguageBytes = 1024;

// Whether a Content-Language value may go in a request: at most kMaxContentLanguageBytes bytes,
// each a tab or in 0x20..0x7E.
[[nodiscard]] bool is_request_content_language(std::string_view value);

// The exit statuses of a helper that ends by itself: its input ended (0), a request it could not
// read or the loss of its parent (2), an allocation that failed under its address-space backstop.
inline constexpr int kHelperExitDone = 0;
inline constexpr int kHelperExitBadInput = 2;
inline constexpr int kHelperExitOutOfMemory = 86;

enum class MessageKind : std::uint8_t {
  hello = 1,
  parse = 2,
  locate = 3,
  parsed = 4,
  located = 5,
  page_encoding = 6,
  page_encoding_found = 7,
};

// The bounds one request runs under, told to the helper so that it sets its own backstops
// (setrlimit) to match the watch its parent keeps.
struct RequestLimits {
  std::uint64_t cpu_ms = 0;
  std::uint64_t memory_bytes = 0;

  friend bool operator==(const RequestLimits&, const RequestLimits&) = default;
};

// Parse a page: parser::parse_page with these arguments, or parser::parse_page_body when `html`
// holds the page's bytes as fetched (`bytes`), with the Content-Type and the Content-Language they
// came with (read only with the bytes: a request for a text names neither).
struct ParseRequest {
  std::string page_url{};
  std::string start_host{};
  parser::CrawlScope scope = parser::CrawlScope::host_with_www;
  parser::DataLayers layers{};
  std::uint64_t max_parsed_items = parser::kMaxParsedItems;
  RequestLimits limits{};
  bool bytes = false;
  std::optional<std::string> content_type{};
  std::optional<std::string> content_language{};
  // Not owned: the page's text or bytes (a view into the caller's body, or into the received frame).
  std::string_view html{};
};

// The encoding a page's bytes that declare none are read in: parser::undeclared_page_encoding, with
// the host of `page_url` (the URL the bytes came from, which the helper refuses when it does not
// parse) and the response's Content-Language as its hints.
struct PageEncodingRequest {
  RequestLimits limits{};
  std::string page_url{};
  std::optional<std::string> content_language{};
  // Not owned, as a parse request's `html`.
  std::string_view bytes{};
};

// The encoding's name, and what decided it: none (UTF-8 bytes), detected or late_meta; the
// decoder refuses any other source.
struct PageEncodingReply {
  std::uint64_t cpu_ns = 0;
  std::string encoding{};
  platform::EncodingSource source = platform::EncodingSource::none;
};

// Locate one link in a page-source view: html_source::locate_source_links on the view made of
// `source` cut into rows of `row_lengths` bytes, with `final_url` as its base.
struct LocateRequest {
  std::string source{};
  std::string final_url{};
  std::vector<std::uint64_t> row_lengths{};
  std::string target_url{};
  bool missing_anchor = false;
  std::optional<std::string> raw_href{};
  std::optional<std::uint64_t> link_index{};
  RequestLimits limits{};
};

// Where the link was found: its row and its 1-based source line, or neither.
struct Located {
  std::optional<std::uint64_t> target_row{};
  std::optional<std::uint64_t> target_source_line{};

  friend bool operator==(const Located&, const Located&) = default;
};

struct Hello {
  std::uint64_t version = kProtocolVersion;
  std::uint64_t cpu_ns = 0;
};

struct ParsedReply {
  std::uint64_t cpu_ns = 0;
  parser::ParsedPage page{};
};

struct LocatedReply {
  std::uint64_t cpu_ns = 0;
  Located located{};
};

// One frame to send: `head` (the header and every field before the page's text) followed by
// `tail` (the text itself, sent from where it lies without a copy; empty for most messages).
struct OutFrame {
  std::string head;
  std::string_view tail{};
};

[[nodiscard]] OutFrame encode_hello(const Hello& hello);
[[nodiscard]] OutFrame encode_parse_request(const ParseRequest& request);
[[nodiscard]] OutFrame encode_locate_request(const LocateRequest& request);
[[nodiscard]] OutFrame encode_parsed_reply(const ParsedReply& reply);
[[nodiscard]] OutFrame encode_located_reply(const LocatedReply& reply);
[[nodiscard]] OutFrame encode_page_encoding_request(const PageEncodingRequest& request);
[[nodiscard]] OutFrame encode_page_encoding_reply(const PageEncodingReply& reply);

// The payload's length read from a frame header, refused when zero or above kMaxFrameBytes.
[[nodiscard]] Result<std::size_t> frame_length(std::string_view header);
// The kind of a payload (its first byte), whatever its fields; refused when unknown.
[[nodiscard]] Result<MessageKind> payload_kind(std::string_view payload);

// Decodes one payload (a frame without its header) of the kind named; fails when it is another
// kind or not exactly one message in the wire form. A parse request's `html` views `payload`.
[[nodiscard]] Result<Hello> decode_hello(std::string_view payload);
[[nodiscard]] Result<ParseRequest> decode_parse_request(std::string_view payload);
[[nodiscard]] Result<LocateRequest> decode_locate_request(std::string_view payload);
[[nodiscard]] Result<ParsedReply> decode_parsed_reply(std::string_view payload);
[[nodiscard]] Result<LocatedReply> decode_located_reply(std::string_view payload);
// A page-encoding request's `bytes` views `payload`.
[[nodiscard]] Result<PageEncodingRequest> decode_page_encoding_request(std::string_view payload);
[[nodiscard]] Result<PageEncodingReply> decode_page_encoding_reply(std::string_view payload);

// The payload of a frame made by one of the encoders (its head past the header, then its tail).
[[nodiscard]] std::string frame_payload(const OutFrame& frame);

}  // namespace veldcrawl::parse_pool
