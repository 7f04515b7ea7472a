// The small part of HTTP/1.1 the loopback host speaks: request heads and bodies read off a socket
// and responses written back. Text functions and the reader of a connection's bytes, so the host's
// event loop stays small and the reading can be tested on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace veldcrawl::shell {

struct RequestHead {
  std::string method{};
  // The target's path as sent ("/ipc/plugin%3Aopener"), and percent-decoded ("/ipc/plugin:opener").
  std::string raw_path{};
  std::string path{};
  // The query pairs in order, decoded as a form ("+" is a space).
  std::vector<std::pair<std::string, std::string>> query{};
  // Header names in lower case, values trimmed, in order.
  std::vector<std::pair<std::string, std::string>> headers{};
  // HTTP/1.0, or "Connection: close".
  bool close_after = false;
  // The Content-Length (0 when absent).
  std::size_t content_length = 0;
  bool expects_continue = false;

  // The first value of header `lower_name`, or nullopt.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
  [[nodiscard]] std::optional<std::string_view> query_value(std::string_view key) const;
};

// Where a head ends in `buffer`: the offset just past its CR LF CR LF, or nullopt while incomplete.
[[nodiscard]] std::optional<std::size_t> find_head_end(std::string_view buffer);

// Parses a complete head (up to and including CR LF CR LF). Fails with a short reason for a
// malformed request line or header, a target that is not a path, a chunked or otherwise
// transfer-coded body, and a missing, repeated or invalid Content-Length or Host.
[[nodiscard]] Result<RequestHead> parse_request_head(std::string_view head);

// The bytes one connection sends, read as its requests (RFC 9112 section 6.3: a request's body is
// the Content-Length bytes after its head, none without one; parse_request_head refuses a
// transfer-coded one): the head up to the first CR LF CR LF, when it ends within the head bound,
// then the body the host awaits, then the next head. Bytes that arrive with a head stay for what
// follows it, in order.
// The longest request head the loopback host reads, its CR LF CR LF included.
inline constexpr std::size_t kMaxRequestHeadBytes = 16u << 10;

class RequestReader {
 public:
  // The most bytes one receive takes.
  static constexpr std::size_t kReadChunk = 64u << 10;

  explicit RequestReader(std::size_t max_head_bytes = kMaxRequestHeadBytes)
      : max_head_bytes_(max_head_bytes) {}

  enum class Received {
    bytes,     // some bytes arrived
    none_now,  // nothing to read now (or the call was interrupted)
    ended,     // the peer closed the connection, or it failed
  };
  // One receive from the socket `fd`: at most kReadChunk bytes, and while a body is awaited no
  // more than it lacks, so that a receive never takes a byte past it. Once streaming(), what
  // arrives is dropped.
  Received receive(int fd);
  // Whether a request being read takes more bytes: not once the body awaited has arrived whole, nor
  // once the bytes of a head not yet ended pass the head bound.
  [[nodiscard]] bool wants_bytes() const;

  // The next head, CR LF CR LF included, once it has arrived and ends within the head bound; it is
  // taken from the bytes.
  [[nodiscard]] std::optional<std::string> take_head();
  // The bytes hold no head that ends within the head bound.
  [[nodiscard]] bool head_too_large() const;
  // The next `length` bytes are the body of the head just taken.
  void await_body(std::size_t length);
  // The awaited body once it has arrived whole; it is taken from the bytes.
  [[nodiscard]] std::optional<std::string> take_body();
  // From now on the connection is an event stream, whose client has nothing to say.
  void stream() { streaming_ = true; }

  // The bytes received and not yet taken.
  [[nodiscard]] std::size_t buffered() const { return in_.size(); }
  [[nodiscard]] bool awaits_body() const { return body_length_.has_value(); }

 private:
  std::size_t max_head_bytes_;
  std::string in_{};
  std::optional<std::size_t> body_length_{};
  bool streaming_ = false;
};

// The reason phrase of the statuses the host sends.
[[nodiscard]] std::string_view status_text(int status);

// A whole response head: status line, the given headers, then Content-Length when `content_length`
// is set, "Transfer-Encoding: chunked" otherwise, and "Connection: close" when asked.
[[nodiscard]] std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::optional<std::size_t> content_length, bool close);

// One chunk of a chunked body.
[[nodiscard]] std::string chunk(std::string_view data);

}  // namespace veldcrawl::shell
