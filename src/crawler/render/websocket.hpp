// The program's own minimal WebSocket client (RFC 6455) for the render browser's DevTools
// endpoint: plain TCP on the local machine, no TLS, no extensions, text messages that each hold
// one JSON document. Reads return within the 250 ms receive time-out, so the caller can check its
// own deadlines between reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "codecs/json_writer.hpp"

namespace veldcrawl::crawler::render {

// The largest incoming message accepted: 8 MiB.
inline constexpr std::uint64_t kMaxWebSocketMessage = 8u * 1024u * 1024u;
// The longest opening-handshake reply head accepted, its final CR LF CR LF included.
inline constexpr std::size_t kMaxHandshakeHead = 8192;

// A connected TCP socket, closed when dropped (never with a close frame).
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  ~Socket();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Connects to `host` and `port` (names resolved as usual); the system's text on failure.
[[nodiscard]] Result<Socket> connect_tcp(const std::string& host, std::uint16_t port);
// Sets the receive and send time-outs of a socket (zero: none).
[[nodiscard]] Result<void> set_socket_timeouts(const Socket& socket, std::chrono::milliseconds receive,
                                               std::chrono::milliseconds send);

// The parts of a target's WebSocket URL "ws://host:port/path".
struct WebSocketAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};
// Splits the URL; fails with "DevTools websocket URL must use ws://", "... is missing path",
// "... is missing port" or the number parser's text for a bad port. A bracketed IPv6 host
// ("[::1]") keeps its brackets.
[[nodiscard]] Result<WebSocketAddress> parse_websocket_url(std::string_view url);
// Parses a 16-bit unsigned decimal number: ASCII digits with one optional leading "+". Fails with
// "cannot parse integer from empty string", "invalid digit found in string" or "number too large
// to fit in target type".
[[nodiscard]] Result<std::uint16_t> parse_port_number(std::string_view text);

// One frame as this client sends it: FIN and text opcode, the payload length in the shortest
// form, the mask bit and the fixed mask, the masked payload.
[[nodiscard]] std::string build_text_frame(std::string_view payload);

// What one read gave: a message, nothing (no frame within the time-out, or a frame without a
// message: ping, pong, binary, continuation).
using FrameOutcome = std::optional<codecs::Json>;

class DevToolsWebSocket {
 public:
  explicit DevToolsWebSocket(Socket socket) : socket_(std::move(socket)) {}
  // Reads one frame (see FrameOutcome). A header cut short by the receive time-out is kept and
  // completed by the next read, so a slow sender never desynchronises the stream; a time-out
  // inside a payload fails.
  [[nodiscard]] Result<FrameOutcome> read_frame();
  // Sends one text frame.
  [[nodiscard]] Result<void> send_text(std::string_view payload);

 private:
  Socket socket_;
  // The bytes of a frame header read so far.
  std::string header_{};
};

// Opens the connection: URL checks, TCP connect, 250 ms receive and 2 s send time-outs, the
// opening handshake (reply must begin "HTTP/1.1 101").
[[nodiscard]] Result<DevToolsWebSocket> connect_devtools_websocket(std::string_view url);
// Sends {"id":counter,"method":method[,"params":params]} and increments the counter; gives the id.
[[nodiscard]] Result<std::int64_t> send_cdp_command(DevToolsWebSocket& socket, std::int64_t& counter,
                                                    std::string_view method,
                                                    const std::optional<codecs::Json>& params = std::nullopt);
// read_frame as a free function.
[[nodiscard]] inline Result<FrameOutcome> read_ws_frame(DevToolsWebSocket& socket) {
  return socket.read_frame();
}

}  // namespace veldcrawl::crawler::render
