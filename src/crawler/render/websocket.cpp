/*
 * Implements the client side of a WebSocket connection over a blocking TCP socket.
 * connect_devtools_websocket splits the URL, connects, sets the time-outs and performs the
 * handshake, then hands the socket to a DevToolsWebSocket. From there send_cdp_command turns a
 * command into JSON and sends it as one masked text frame, while read_frame takes at most one
 * frame per call and parses text payloads as JSON. A partly read frame header is kept in the
 * object between calls, so a receive time-out there is an empty outcome rather than a failure.
 * Errors travel up as the text of a Result.
 */
#include "crawler/render/websocket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/unicode.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::crawler::render {
namespace {

// The sample nonce of RFC 6455 section 1.3, Base64-encoded. The browser's accept key is not
// checked, so a fixed key serves.
constexpr std::string_view kHandshakeKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kEndOfHead = "\r\n\r\n";
// The key is written into each frame, so the receiver can undo the mask whatever its value.
constexpr unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};
constexpr std::string_view kEndOfStream = "failed to fill whole buffer";

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

bool would_block(int code) {
  // A recv that runs into SO_RCVTIMEO reports one of these codes, which is how read_frame tells a
  // time-out from a broken connection.
  return code == EAGAIN || code == EWOULDBLOCK;
}

// Reads up to `length` bytes once, retrying interruptions: the count (0 at the end of the stream)
// or -1 with errno set.
ssize_t receive_some(int fd, char* data, std::size_t length) {
  while (true) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// Reads exactly `length` bytes; a time-out is a failure like any other error.
Result<void> receive_exact(int fd, char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = receive_some(fd, data + done, length - done);
    // The loop asks for at least one byte each time, so 0 can only mean that the peer closed the
    // stream.
    if (got == 0) return fail(std::string(kEndOfStream));
    if (got < 0) return fail(errno_text(errno));
    // recv may give less than asked: if 4 of 10 bytes arrive, the next call asks for 6 at offset
    // 4.
    done += static_cast<std::size_t>(got);
  }
  return base::ok();
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 2147483647u);
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the whole process.
    const ssize_t sent = ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail(errno_text(errno));
    if (sent == 0) return fail("failed to write whole buffer");
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return base::ok();
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // The cast stops bytes from 0x80 up being sign-extended where char is signed. Bytes 0x01 0x2c
  // give 1 * 256 + 44 = 300.
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

// The header length a frame needs once its first two bytes are known.
std::size_t header_length(unsigned char second) {
  // The low seven bits hold the length or a marker for a longer one, the top bit announces a
  // four-byte mask key. 0x05 gives 2, 0x7e gives 4, and 0xff gives 2 + 8 + 4 = 14, the largest
  // result.
  std::size_t length = 2;
  const unsigned char short_length = second & 0x7f;
  if (short_length == 126) length += 2;
  if (short_length == 127) length += 8;
  if ((second & 0x80) != 0) length += 4;
  return length;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor now owned here.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Socket> connect_tcp(const std::string& host, std::uint16_t port) {
  std::string name = host;
  // The address parser keeps the brackets of an IPv6 host, but getaddrinfo wants the bare literal:
  // "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are accepted, and the loop below tries them in the order the
  // resolver gives.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); code != 0) {
    // EAI_SYSTEM means the real reason is in errno; the other codes have texts of their own.
    return fail(code == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(code)));
  }
  int last_error = ECONNREFUSED;
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    Socket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (socket.fd() < 0) {
      last_error = errno;
      continue;
    }
    int connected = -1;
    do {
      connected = ::connect(socket.fd(), address->ai_addr, address->ai_addrlen);
    } while (connected < 0 && errno == EINTR);
    if (connected == 0) {
      ::freeaddrinfo(found);
      // Small commands go out at once instead of waiting to be combined. The call's result is
      // ignored, because the connection works without the option.
      const int one = 1;
      ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return socket;
    }
    // Read before the socket leaves scope, since the close in its destructor may change errno.
    last_error = errno;
  }
  ::freeaddrinfo(found);
  return fail(errno_text(last_error));
}

Result<void> set_socket_timeouts(const Socket& socket, std::chrono::milliseconds receive,
                                 std::chrono::milliseconds send) {
  // Splits milliseconds into seconds and microseconds: 250 becomes 0 s and 250000 us, 2000 becomes
  // 2 s and 0 us.
  const auto as_timeval = [](std::chrono::milliseconds value) {
    timeval out{};
    out.tv_sec = static_cast<time_t>(value.count() / 1000);
    out.tv_usec = static_cast<suseconds_t>((value.count() % 1000) * 1000);
    return out;
  };
  const timeval receive_value = as_timeval(receive);
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &receive_value, sizeof receive_value) != 0) {
    return fail(errno_text(errno));
  }
  const timeval send_value = as_timeval(send);
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_value, sizeof send_value) != 0) {
    return fail(errno_text(errno));
  }
  return base::ok();
}

Result<std::uint16_t> parse_port_number(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // Catches a lone "+", which would otherwise pass both loops and give 0.
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint32_t value = 0;
  // All characters are checked before any arithmetic, so "99999x" is reported as an invalid digit
  // and not as too large.
  for (const char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
  }
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 65535 or less before the next multiplication,
    // so 32 bits cannot overflow however long the text is.
    if (value > 65535) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

Result<WebSocketAddress> parse_websocket_url(std::string_view url) {
  if (url.size() < 5 || !url.starts_with("ws://")) return fail("DevTools websocket URL must use ws://");
  const std::string_view rest = url.substr(5);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("DevTools websocket URL is missing path");
  const std::string_view authority = rest.substr(0, slash);
  WebSocketAddress address;
  address.path = "/" + std::string(rest.substr(slash + 1));
  // A bracketed IPv6 literal holds colons of its own; its port follows the "]".
  std::size_t colon = std::string_view::npos;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // In "[::1]:9222" the bracket closes at 4 and the colon is at 5, giving host "[::1]" and port
    // "9222". Without a colon right after the bracket the port counts as missing.
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  if (colon == std::string_view::npos) return fail("DevTools websocket URL is missing port");
  address.host = std::string(authority.substr(0, colon));
  auto port = parse_port_number(authority.substr(colon + 1));
  if (!port) return port.take_error();
  address.port = *port;
  return address;
}

std::string build_text_frame(std::string_view payload) {
  std::string frame;
  // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask key.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x81));
  const std::uint64_t length = payload.size();
  if (length < 126) {
    // The top bit says that the payload is masked: a length of 5 is written as 0x85.
    frame.push_back(static_cast<char>(length | 0x80));
  } else if (length < 65536) {
    // The mask bit plus 126, the marker for a 16-bit length, high byte first: 300 follows as 0x01
    // 0x2c.
    frame.push_back(static_cast<char>(0xfe));
    frame.push_back(static_cast<char>((length >> 8) & 0xff));
    frame.push_back(static_cast<char>(length & 0xff));
  } else {
    // The mask bit plus 127, the marker for a 64-bit length, high byte first.
    frame.push_back(static_cast<char>(0xff));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  for (const unsigned char byte : kMask) frame.push_back(static_cast<char>(byte));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The four key bytes repeat over the payload: "A" (0x41) at index 0 becomes 0x41 ^ 0x37 =
    // 0x76.
    frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ kMask[i % 4]));
  }
  return frame;
}

Result<FrameOutcome> DevToolsWebSocket::read_frame() {
  const int fd = socket_.fd();
  // The header: two bytes, then the extended length and the mask key they announce. A time-out
  // while it is incomplete keeps what arrived for the next read.
  while (true) {
    // Worked out anew on each pass: first 2 bytes, then the full header once the second byte is
    // known. Never asking for more leaves the payload in the socket for receive_exact.
    const std::size_t wanted = header_.size() < 2 ? 2 : header_length(static_cast<unsigned char>(header_[1]));
    if (header_.size() >= wanted) break;
    char buffer[14];
    const ssize_t got = receive_some(fd, buffer, wanted - header_.size());
    if (got == 0) return fail(std::string(kEndOfStream));
    if (got < 0) {
      // header_ stays as it is, and the empty outcome lets the caller check its deadlines before
      // reading on.
      if (would_block(errno)) return FrameOutcome{};
      return fail(errno_text(errno));
    }
    header_.append(buffer, static_cast<std::size_t>(got));
    if (header_.size() >= 2 && header_.size() < header_length(static_cast<unsigned char>(header_[1]))) {
      // An announced length can be checked as soon as it is complete, before the mask key.
      const unsigned char short_length = static_cast<unsigned char>(header_[1]) & 0x7f;
      if (short_length == 127 && header_.size() >= 10) {
        const std::uint64_t length = big_endian(std::string_view(header_).substr(2, 8));
        if (length > kMaxWebSocketMessage) {
          // The payload stays unread in the stream, so no later read could find the start of a
          // frame; the connection is finished after this failure.
          header_.clear();
          return fail("WebSocket message is too large: " + std::to_string(length) + " bytes");
        }
      }
    }
  }
  // Emptying header_ before the payload is read makes the next call start on a new frame.
  const std::string header = std::exchange(header_, std::string());
  const unsigned char first = static_cast<unsigned char>(header[0]);
  const unsigned char second = static_cast<unsigned char>(header[1]);
  const unsigned char short_length = second & 0x7f;
  std::uint64_t length = short_length;
  // Ends up as the offset of the mask key: 2, 4 or 10, depending on the length form.
  std::size_t at = 2;
  if (short_length == 126) {
    length = big_endian(std::string_view(header).substr(2, 2));
    at = 4;
  } else if (short_length == 127) {
    length = big_endian(std::string_view(header).substr(2, 8));
    at = 10;
  }
  // Still needed after the check in the loop, which is skipped when the last read completes the
  // header, as with an unmasked 10-byte one. It must come before the allocation below.
  if (length > kMaxWebSocketMessage) {
    return fail("WebSocket message is too large: " + std::to_string(length) + " bytes");
  }
  std::string payload(static_cast<std::size_t>(length), '\0');
  if (length > 0) {
    // A time-out here is an error because the header is already used up and the read could not be
    // resumed.
    if (auto read = receive_exact(fd, payload.data(), payload.size()); !read) return read.take_error();
  }
  if ((second & 0x80) != 0) {
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<char>(static_cast<unsigned char>(payload[i]) ^
                                     static_cast<unsigned char>(header[at + i % 4]));
    }
  }
  // The low four bits are the opcode: 1 is text, 8 is close.
  switch (first & 0x0f) {
    case 1: {
      auto message = codecs::read_json(payload);
      if (!message) return message.take_error();
      return FrameOutcome{std::move(*message)};
    }
    case 8:
      return fail("WebSocket closed by browser");
    default:
      // The payload was consumed above, so the stream stands at the next frame. The caller cannot
      // tell this outcome from a time-out.
      return FrameOutcome{};
  }
}

Result<void> DevToolsWebSocket::send_text(std::string_view payload) {
  return send_all(socket_.fd(), build_text_frame(payload));
}

Result<DevToolsWebSocket> connect_devtools_websocket(std::string_view url) {
  auto address = parse_websocket_url(url);
  if (!address) return address.take_error();
  auto socket = connect_tcp(address->host, address->port);
  if (!socket) return socket.take_error();
  // Set before the handshake so that it is bounded too; there, unlike in read_frame, a receive
  // time-out is a failure.
  if (auto set = set_socket_timeouts(*socket, std::chrono::milliseconds(250), std::chrono::seconds(2));
      !set) {
    return set.take_error();
  }
  std::string request = "GET " + address->path + " HTTP/1.1\r\n";
  request += "Host: " + address->host + ":" + std::to_string(address->port) + "\r\n";
  request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + std::string(kHandshakeKey) + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n\r\n";
  if (auto sent = send_all(socket->fd(), request); !sent) return sent.take_error();

  // One byte at a time, so that no byte of a frame after the head is taken.
  std::string head;
  while (!head.ends_with(kEndOfHead)) {
    char byte = 0;
    const ssize_t got = receive_some(socket->fd(), &byte, 1);
    if (got == 0) return fail(std::string(kEndOfStream));
    if (got < 0) return fail(errno_text(errno));
    head.push_back(byte);
    // Checked after the byte is added: a head that ends at exactly 8192 bytes passes, a byte more
    // fails.
    if (head.size() > kMaxHandshakeHead) return fail("WebSocket handshake response is too large");
  }
  // The reply may hold any bytes, and the failure text below quotes it.
  std::string text = base::to_valid_utf8(head);
  if (!text.starts_with("HTTP/1.1 101")) return fail("WebSocket handshake failed: " + text);
  return DevToolsWebSocket(std::move(*socket));
}

Result<std::int64_t> send_cdp_command(DevToolsWebSocket& socket, std::int64_t& counter,
                                      std::string_view method, const std::optional<codecs::Json>& params) {
  // The counter moves on before the send, so an id is not reused even when sending fails. A
  // counter of 1 sends id 1 and is left at 2.
  const std::int64_t id = counter++;
  codecs::Json message = codecs::Json::object();
  message["id"] = id;
  message["method"] = std::string(method);
  if (params) message["params"] = *params;
  if (auto sent = socket.send_text(codecs::write_json(message)); !sent) return sent.take_error();
  return id;
}

}  // namespace veldcrawl::crawler::render
