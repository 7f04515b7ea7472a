// Fuzz target for the loopback host's reading of what a connection sends (shell/http_request's
// RequestReader): request heads and the bodies after them, read through a socket pair as the
// host reads its connections, the host's steps around the reader played by the target.
//
// The input's first byte picks the head bound (its high bit: the host's own, else 32 to 540
// bytes); in the second, bit i (of i modulo 8) says whether the host takes the body of the i-th
// head that declares one, or answers without reading it and so ends the connection; the low three
// bits of the third are how many piece sizes follow (each 1 to 255 bytes, 0 for 4096; none: one
// piece); the rest is what the client sends, written piece by piece, the reader reading whatever
// it takes between two pieces, then the sending side closed. The host's steps: a head its head
// reader refuses, one past the bound, a body not taken and the end of a request that asked to
// close end the connection; else the next request follows.
// Against a direct reading of the stream (RFC 9112 section 6.3), whatever the cuts:
// - each head is the bytes up to the first CR LF CR LF after the one before, taken when it ends
//   within the bound, too large when it ends past it or more than the bound has come without one;
// - the body of an accepted head is the next N bytes, N the value of its one Content-Length field
//   (none: 0), read here from the head's lines on their own; a Transfer-Encoding is refused;
// - a receive while a body is awaited takes no byte past it, and what arrived and was not taken
//   (a head not ended, a body not whole) is held, every byte of it, when the stream ends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_reference.hpp"
#include "shell/http_request.hpp"

namespace shell = veldcrawl::shell;
using fuzz_reference::check;

namespace {

// What the reading gave, in order.
struct Event {
  enum class Kind { head, body, too_large } kind;
  std::string bytes;
  bool operator==(const Event&) const = default;
};

struct Plan {
  std::size_t bound;
  std::uint8_t takes;
};

bool takes_body(const Plan& plan, std::size_t bodies_declared) {
  return ((plan.takes >> (bodies_declared % 8)) & 1) != 0;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The field value of `name` in a head's lines (the first, as there is at most one in a head the
// host accepts), or none.
std::optional<std::string_view> field_of(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        fuzz_reference::same_ignoring_ascii_case(line.substr(0, colon), name))
      return trim_blanks(line.substr(colon + 1));
  }
  return std::nullopt;
}

// The reading of the whole stream at once; `held` is what is left at its end (when the connection
// is still open).
struct Reading {
  std::vector<Event> events;
  bool ended_by_host = false;
  std::size_t held = 0;
};

Reading read_directly(std::string_view stream, const Plan& plan) {
  Reading reading;
  std::size_t at = 0;
  std::size_t bodies_declared = 0;
  while (true) {
    const std::size_t end = stream.find("\r\n\r\n", at);
    if (end == std::string_view::npos) {
      if (stream.size() - at > plan.bound) {
        reading.events.push_back({Event::Kind::too_large, {}});
        reading.ended_by_host = true;
      } else {
        reading.held = stream.size() - at;
      }
      return reading;
    }
    const std::size_t head_end = end + 4;
    if (head_end - at > plan.bound) {
      reading.events.push_back({Event::Kind::too_large, {}});
      reading.ended_by_host = true;
      return reading;
    }
    const std::string_view head = stream.substr(at, head_end - at);
    reading.events.push_back({Event::Kind::head, std::string(head)});
    at = head_end;
    const auto parsed = shell::parse_request_head(head);
    if (field_of(head, "transfer-encoding")) check(!parsed.ok());
    if (!parsed.ok()) {
      reading.ended_by_host = true;
      return reading;
    }
    std::size_t length = 0;
    if (const auto value = field_of(head, "content-length")) {
      check(!value->empty());
      for (const char c : *value) {
        check(c >= '0' && c <= '9');
        check(length <= (SIZE_MAX - static_cast<std::size_t>(c - '0')) / 10);
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    if (length > 0) {
      if (!takes_body(plan, bodies_declared++)) {
        reading.ended_by_host = true;
        return reading;
      }
      if (stream.size() - at < length) {
        reading.held = stream.size() - at;
        return reading;
      }
      reading.events.push_back({Event::Kind::body, std::string(stream.substr(at, length))});
      at += length;
    }
    if (parsed->close_after) {
      reading.ended_by_host = true;
      return reading;
    }
  }
}

// The host's side of one connection, around the reader.
struct Host {
  shell::RequestReader reader;
  Plan plan;
  std::vector<Event> events{};
  std::size_t bodies_declared = 0;
  bool ended_by_host = false;
  bool ended_by_peer = false;

  // The requests the bytes so far hold.
  void advance() {
    while (!ended_by_host) {
      if (reader.awaits_body()) {
        std::optional<std::string> body = reader.take_body();
        if (!body) return;
        events.push_back({Event::Kind::body, std::move(*body)});
        // The answer is sent; the last request of the connection ends it.
        if (close_after) ended_by_host = true;
        continue;
      }
      std::optional<std::string> head = reader.take_head();
      if (!head) {
        if (reader.head_too_large()) {
          events.push_back({Event::Kind::too_large, {}});
          ended_by_host = true;
        }
        return;
      }
      events.push_back({Event::Kind::head, *head});
      const auto parsed = shell::parse_request_head(*head);
      if (!parsed.ok()) {
        ended_by_host = true;
        return;
      }
      close_after = parsed->close_after;
      if (parsed->content_length > 0) {
        if (!takes_body(plan, bodies_declared++)) {
          ended_by_host = true;
          return;
        }
        reader.await_body(parsed->content_length);
        body_length = parsed->content_length;
        continue;
      }
      if (close_after) ended_by_host = true;
    }
  }

  // Reads what the socket holds, as the host does when it is readable.
  void read_from(int fd) {
    while (!ended_by_host && !ended_by_peer && reader.wants_bytes()) {
      const bool awaiting = reader.awaits_body();
      const shell::RequestReader::Received got = reader.receive(fd);
      if (got == shell::RequestReader::Received::ended) ended_by_peer = true;
      if (got != shell::RequestReader::Received::bytes) return;
      if (awaiting) check(reader.buffered() <= body_length);
      advance();
    }
  }

  bool close_after = false;
  std::size_t body_length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const Plan plan{(data[0] & 0x80) != 0 ? shell::kMaxRequestHeadBytes : 32 + (data[0] & 0x7Fu) * 4, data[1]};
  const std::size_t cut_count = data[2] & 7;
  if (size < 3 + cut_count) return 0;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cut_count; ++i) cuts.push_back(data[3 + i] == 0 ? 4096 : data[3 + i]);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 3 + cut_count, size - 3 - cut_count);

  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  check(::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0);
  Host host{shell::RequestReader(plan.bound), plan};
  std::size_t piece = 0;
  for (std::string_view rest = stream; !rest.empty() && !host.ended_by_host;) {
    const std::size_t length =
        cuts.empty() ? rest.size() : std::min(rest.size(), cuts[piece++ % cuts.size()]);
    const ssize_t sent = ::send(fds[1], rest.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A piece the socket's buffer cannot hold goes in parts, the reader taking what came between.
    check(sent > 0 || errno == EAGAIN);
    if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
    host.read_from(fds[0]);
  }
  ::shutdown(fds[1], SHUT_WR);
  host.read_from(fds[0]);

  const Reading want = read_directly(stream, plan);
  check(host.events == want.events);
  check(host.ended_by_host == want.ended_by_host);
  if (!want.ended_by_host) check(host.ended_by_peer && host.reader.buffered() == want.held);
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
