// The header lines of one transfer as libcurl's header callback hands them over: one whole line at
// a time with its line break (libcurl never cuts a header line), the status line of each response
// first, then its field lines and the empty line that ends them (RFC 9112 sections 4 and 5).
// Interim (1xx) responses come before the final one, the trailer fields of a chunked body after it,
// and, when libcurl follows a redirect itself, the next response's lines after those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace veldcrawl::platform {

// The most header bytes of one transfer the client accepts, every response and trailer counted
// (libcurl's own bound, which it reports only as a receive error).
inline constexpr std::size_t kMaxResponseHeaderBytes = 300 * 1024;

// What libcurl knows of the transfer when it hands over a line.
struct HeaderLineContext {
  // The status code libcurl read from the status line of the response the line belongs to.
  std::int64_t status = 0;
  // The redirects libcurl has followed so far.
  std::int64_t redirects = 0;
};

// Reads the lines into the final response's fields, in received order and with their names as
// received:
// - the first line of a response is its status line, whatever it holds (libcurl ends a transfer
//   whose response starts otherwise), and no later line is one: a field line that starts "HTTP/"
//   is a field line;
// - before a line is read, each bare CR (one not part of the CR LF that ends the line) and each
//   NUL becomes a space (RFC 9112 section 2.2, RFC 9110 section 5.5);
// - a field line is a name before the first colon and a value after it, trimmed of spaces and
//   tabs; a line without a colon is not one and is dropped;
// - a line that starts with a space or a tab continues the line before it (obsolete line folding,
//   RFC 9112 section 5.2): joined to a kept field's value with one space in place of the fold, or
//   dropped with a line that was dropped (and right after a status line);
// - a line that starts with CR or LF ends the block, as libcurl ends it: an interim response's
//   fields are dropped there and its next line is the next status line; the final response's
//   block ends the reading of fields;
// - after the final block, lines are trailer fields, never the response's, until the redirect
//   count grows: libcurl then hands over the next response, whose status line starts afresh;
// - once the lines so far pass the byte bound, nothing more is read.
class ResponseHeaderReader {
 public:
  enum class Line {
    status,       // a status line: the fields read so far are dropped
    field,        // a field line, kept
    continued,    // a continuation joined to the kept field before it
    dropped,      // a line that is not a field line, or a continuation of one
    interim_end,  // the end of an interim response's block: its fields are dropped
    final_end,    // the end of the final response's block: fields() are the response's
    trailer,      // a line after the final block, not kept
    too_large,    // the lines have passed the byte bound: the transfer must end
  };

  explicit ResponseHeaderReader(std::size_t max_bytes = kMaxResponseHeaderBytes) : max_bytes_(max_bytes) {}

  // Reads one line as the header callback receives it.
  Line read(std::string_view line, HeaderLineContext context);

  // The fields of the response being read; once final_headers(), the final response's.
  [[nodiscard]] const std::vector<HttpHeader>& fields() const { return fields_; }
  [[nodiscard]] std::vector<HttpHeader> take_fields() { return std::move(fields_); }
  // The final response's block has ended (and no redirect's response has begun since).
  [[nodiscard]] bool final_headers() const { return state_ == State::after_final; }
  // The lines have passed the byte bound.
  [[nodiscard]] bool too_large() const { return too_large_; }

 private:
  enum class State { status_line, fields, after_final };

  Line read_field_line(std::string_view line);

  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool too_large_ = false;
  State state_ = State::status_line;
  // The line before was a kept field (or a continuation of one), so a fold continues its value.
  bool folding_ = false;
  // The redirect count when the final block ended.
  std::int64_t redirects_at_final_ = 0;
  std::vector<HttpHeader> fields_{};
};

}  // namespace veldcrawl::platform
