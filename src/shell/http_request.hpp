// The small part of HTTP/1.1 the loopback host speaks: request heads read off a socket and
// responses written back. Pure text functions, so the host's event loop stays small and the
// parsing can be tested on its own.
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

// The reason phrase of the statuses the host sends.
[[nodiscard]] std::string_view status_text(int status);

// A whole response head: status line, the given headers, then Content-Length when `content_length`
// is set, "Transfer-Encoding: chunked" otherwise, and "Connection: close" when asked.
[[nodiscard]] std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::optional<std::size_t> content_length, bool close);

// One chunk of a chunked body.
[[nodiscard]] std::string chunk(std::string_view data);

}  // namespace veldcrawl::shell
