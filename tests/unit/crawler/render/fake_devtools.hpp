// A stand-in for a browser's DevTools endpoint on 127.0.0.1: it answers the target list over HTTP
// and upgrades WebSocket connections, then hands each one to the test's script, which reads the
// client's frames and sends frames of its own, byte for byte. Every read has a time-out, so a
// failing test never hangs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veldcrawl::crawler::render::testing {

// One accepted connection after its upgrade.
class FakeConnection {
 public:
  explicit FakeConnection(int fd) : fd_(fd) {}
  [[nodiscard]] int fd() const { return fd_; }

  // Reads exactly `length` bytes; empty when the peer closed or 5 s passed.
  std::optional<std::string> read_bytes(std::size_t length) {
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = ::recv(fd_, out.data() + done, length - done, 0);
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return out;
  }

  // One frame from the client: its raw header bytes and its unmasked payload.
  struct Frame {
    std::string header;
    std::string payload;
  };
  std::optional<Frame> read_frame() {
    auto head = read_bytes(2);
    if (!head) return std::nullopt;
    Frame frame{*head, {}};
    std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7f;
    if (length >= 126) {
      auto extended = read_bytes(length == 126 ? 2 : 8);
      if (!extended) return std::nullopt;
      frame.header += *extended;
      length = 0;
      for (const char byte : *extended) length = (length << 8) | static_cast<unsigned char>(byte);
    }
    std::string mask;
    if ((static_cast<unsigned char>((*head)[1]) & 0x80) != 0) {
      auto key = read_bytes(4);
      if (!key) return std::nullopt;
      mask = *key;
      frame.header += mask;
    }
    auto payload = read_bytes(static_cast<std::size_t>(length));
    if (!payload) return std::nullopt;
    for (std::size_t i = 0; !mask.empty() && i < payload->size(); ++i) {
      (*payload)[i] = static_cast<char>((*payload)[i] ^ mask[i % 4]);
    }
    frame.payload = std::move(*payload);
    return frame;
  }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // The header of an unmasked server frame with `opcode` and a payload of `length` bytes.
  static std::string frame_header(unsigned char opcode, std::uint64_t length) {
    std::string header(1, static_cast<char>(0x80 | opcode));
    if (length < 126) {
      header.push_back(static_cast<char>(length));
    } else if (length < 65536) {
      header.push_back(static_cast<char>(126));
      header.push_back(static_cast<char>(length >> 8));
      header.push_back(static_cast<char>(length & 0xff));
    } else {
      header.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8)
        header.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    return header;
  }
  void send_text(std::string_view payload) {
    send_raw(frame_header(1, payload.size()));
    send_raw(payload);
  }

 private:
  int fd_;
};

class FakeDevTools {
 public:
  using Script = std::function<void(FakeConnection&)>;

  explicit FakeDevTools(Script script) : script_(std::move(script)) {}
  ~FakeDevTools() { stop(); }

  // The target list body; by default one page target on this server's port.
  void set_list_body(std::function<std::string(int port)> body) { list_body_ = std::move(body); }
  // The reply head of the upgrade.
  void set_handshake_reply(std::string reply) { handshake_reply_ = std::move(reply); }

  bool start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (::listen(listener_, 16) != 0) return false;
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    std::lock_guard lock(mutex_);
    for (const int fd : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string websocket_url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/FAKE";
  }

  // Writes a port file for this server into `profile`, as the browser does.
  void write_port_file(const std::filesystem::path& profile) const {
    std::filesystem::create_directories(profile);
    std::ofstream(profile / "DevToolsActivePort") << port_ << "\n/devtools/browser/FAKE\n";
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    FakeConnection connection(fd);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto byte = connection.read_bytes(1);
      if (!byte) return;
      head += *byte;
    }
    if (head.starts_with("GET /json/list ")) {
      const std::string body =
          list_body_ ? list_body_(port_)
                     : R"([ {"type": "page", "webSocketDebuggerUrl": ")" + websocket_url() + R"("} ])";
      connection.send_raw("HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) +
                          "\r\nContent-Type:application/json; charset=UTF-8\r\n\r\n" + body);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      handshake_heads_.push_back(head);
    }
    connection.send_raw(handshake_reply_);
    if (script_) script_(connection);
  }

  Script script_;
  std::function<std::string(int)> list_body_{};
  std::string handshake_reply_ =
      "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;

 public:
  // The request heads of the upgrades, in arrival order.
  std::vector<std::string> handshake_heads() {
    std::lock_guard lock(mutex_);
    return handshake_heads_;
  }

 private:
  std::vector<std::string> handshake_heads_;
};

}  // namespace veldcrawl::crawler::render::testing
