// Fuzz target for the WebSocket frame reader of the DevTools client (RFC 6455 section 5.2).
//
// After the first byte (its lowest bit: deliver the first frame's header in two parts, the second
// byte saying where to cut), the input is what the browser sends: frames of any opcode, length
// form, mask and payload. It is written into one end of a socket pair and read from the other as
// the session reads it. Each read must give what a direct reading of the frame format gives (a
// text frame's JSON document or the JSON reader's error, a close frame's error, nothing for any
// other opcode, the size error for a length above the limit, the end-of-stream error for a frame
// cut short), so a reader that took a byte too many or too few would go astray at the next frame;
// a header cut short by a read that finds nothing more is kept and completed by the next read. A
// frame the client builds has the shortest length form and a mask, and unmasks to its payload.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codecs/json_reader.hpp"
#include "crawler/render/websocket.hpp"

namespace render = veldcrawl::crawler::render;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// What one read should give: a message, nothing, or an error text.
struct Expected {
  enum class Kind { message, nothing, error } kind = Kind::nothing;
  std::string text{};  // the payload of a message, or the error
};

// One frame of `bytes` from `at`, as RFC 6455 section 5.2 lays it out; moves `at` past it.
struct Frame {
  bool complete = false;
  bool too_large = false;
  std::size_t header_length = 0;
  std::uint64_t length = 0;
  unsigned opcode = 0;
  bool fin = false;
  bool masked = false;
  std::string payload{};
};

Frame read_frame_at(std::string_view bytes, std::size_t& at) {
  Frame frame;
  const std::string_view rest = bytes.substr(at);
  if (rest.size() < 2) return frame;
  const auto first = static_cast<unsigned char>(rest[0]);
  const auto second = static_cast<unsigned char>(rest[1]);
  frame.fin = (first & 0x80) != 0;
  frame.opcode = first & 0x0F;
  frame.masked = (second & 0x80) != 0;
  const unsigned short_length = second & 0x7F;
  const std::size_t extended = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
  frame.header_length = 2 + extended + (frame.masked ? 4 : 0);
  if (rest.size() < 2 + extended) return frame;
  frame.length = short_length;
  if (extended > 0) {
    frame.length = 0;
    for (std::size_t i = 0; i < extended; ++i)
      frame.length = (frame.length << 8) | static_cast<unsigned char>(rest[2 + i]);
  }
  if (frame.length > render::kMaxWebSocketMessage) {
    frame.too_large = true;
    return frame;
  }
  if (rest.size() < frame.header_length || rest.size() - frame.header_length < frame.length) return frame;
  frame.payload = std::string(rest.substr(frame.header_length, static_cast<std::size_t>(frame.length)));
  if (frame.masked) {
    const std::string_view key = rest.substr(2 + extended, 4);
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
    }
  }
  frame.complete = true;
  at += frame.header_length + frame.payload.size();
  return frame;
}

Expected expected_read(const Frame& frame) {
  if (frame.too_large) {
    return {Expected::Kind::error,
            "WebSocket message is too large: " + std::to_string(frame.length) + " bytes"};
  }
  if (!frame.complete) return {Expected::Kind::error, "failed to fill whole buffer"};
  if (frame.opcode == 1) {
    auto message = veldcrawl::codecs::read_json(frame.payload);
    if (!message) return {Expected::Kind::error, message.error()};
    return {Expected::Kind::message, frame.payload};
  }
  if (frame.opcode == 8) return {Expected::Kind::error, "WebSocket closed by browser"};
  return {Expected::Kind::nothing, {}};
}

void check_read(const veldcrawl::Result<render::FrameOutcome>& got, const Expected& expected) {
  switch (expected.kind) {
    case Expected::Kind::error:
      check(!got.ok() && got.error() == expected.text);
      return;
    case Expected::Kind::nothing:
      check(got.ok() && !got->has_value());
      return;
    case Expected::Kind::message:
      check(got.ok() && got->has_value());
      check(**got == *veldcrawl::codecs::read_json(expected.text));
      return;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    check(sent > 0);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  check(flags >= 0 && ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0);
}

// Reads `stream` frame by frame through the client, checking each read; `cut`, when set, is where
// the first frame's header is split between a read that finds nothing more and the next one.
void replay(std::string_view stream, std::optional<std::size_t> cut) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const int writer = fds[1];
  render::DevToolsWebSocket socket{render::Socket(fds[0])};
  const int reader = fds[0];
  std::size_t at = 0;

  if (cut) {
    write_all(writer, stream.substr(0, *cut));
    set_blocking(reader, false);
    const auto early = socket.read_frame();
    // A 64-bit length is checked as soon as it has arrived, before the mask key.
    std::size_t probe = 0;
    const Frame whole = read_frame_at(stream.substr(0, *cut), probe);
    if (whole.too_large) {
      check_read(early, expected_read(whole));
      ::close(writer);
      return;
    }
    check(early.ok() && !early->has_value());
    set_blocking(reader, true);
    write_all(writer, stream.substr(*cut));
  } else {
    write_all(writer, stream);
  }
  ::shutdown(writer, SHUT_WR);

  while (true) {
    const Frame frame = read_frame_at(stream, at);
    const Expected expected = expected_read(frame);
    check_read(socket.read_frame(), expected);
    if (expected.kind == Expected::Kind::error) break;
  }
  ::close(writer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Everything written must fit in the socket's buffer, as nothing reads while it is written.
  if (size < 2 || size > 65538) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::optional<std::size_t> cut;
  if ((data[0] & 1) != 0 && stream.size() >= 2) {
    std::size_t probe = 0;
    const std::size_t header = read_frame_at(stream, probe).header_length;
    cut = std::min<std::size_t>(data[1] % header, stream.size());
  }
  replay(stream, cut);

  // The client's own frame: FIN and text, the shortest length form, masked, the payload back.
  const std::string frame = render::build_text_frame(stream);
  std::size_t at = 0;
  const Frame built = read_frame_at(frame, at);
  check(built.complete && at == frame.size());
  check(built.fin && built.opcode == 1 && built.masked && built.payload == stream);
  const std::size_t form = stream.size() < 126 ? 2 : stream.size() < 65536 ? 4 : 10;
  check(built.header_length == form + 4);
  return 0;
}
