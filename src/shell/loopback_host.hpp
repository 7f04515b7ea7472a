// The loopback host: the interface and the command bridge over HTTP on 127.0.0.1, for a browser on
// this machine, for tests and for machines without a display.
//
//   POST /ipc/<command>   Authorization: Bearer TOKEN (or the session cookie), X-Veldcrawl-Window:
//                         label, body one JSON object -> 200 {"ok": reply} or {"error": text}
//   GET  /?token=TOKEN    sets the HttpOnly, SameSite=Strict session cookie and reloads without it;
//                         a wrong token gets 401 with the interface's page, which says what to do
//   GET  /events          (same authentication) crawl events as server-sent events
//   GET  /export-file?path=P  (same authentication) the export file P, once the resolver that
//                         open_export_file uses has accepted it: the browser's way to open an
//                         export; refusals answer 404 with the resolver's text
//   GET  anything else    the embedded interface, HTML with its content-security policy
//
// Requests whose Host is not this server, or whose Origin is another origin, get 403; requests
// without the token get 401, before any of their body is read. Browsers keep one cookie jar for a
// host whatever its port (RFC 6265 8.5), so the session cookie is named after the port: copies of
// the program serving on other ports of 127.0.0.1 each set their own and never replace this one.
// One thread serves every connection without blocking: commands go to the main queue, and a slow
// client or an open event stream holds no thread. Files go out as the stored brotli bytes to clients that accept them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "base/result.hpp"
#include "config/app_config.hpp"
#include "shell/main_queue.hpp"

namespace veldcrawl::shell {

inline constexpr std::string_view kExportFileRoute = "/export-file";

// A fresh 256-bit secret as 64 lower-case hex digits.
[[nodiscard]] std::string make_launch_token();

// The port `--serve` listens on unless told otherwise: the same one every launch, so the
// browser's storage for the page (its language and theme) is there again next time.
inline constexpr std::uint16_t kDefaultLoopbackPort = 47615;

struct LoopbackOptions {
  // 0 picks a free port.
  std::uint16_t port = 0;
  // When `port` is taken, listen on a free port instead (and say so) rather than fail.
  bool free_port_when_taken = false;
  // Empty: a fresh token.
  std::string token{};
  // How long a client may take to send a whole request head before it is dropped.
  std::chrono::milliseconds head_deadline{10000};
};

// The server itself, without process concerns (signals, stdout), so tests can run it in-process.
class LoopbackServer {
 public:
  LoopbackServer(const config::AppContext& context, app::ManagedState& state, MainQueue& main_queue);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:port; the error names the port.
  Result<void> bind(const LoopbackOptions& options);
  // Serves until stop(); call after bind(), from a thread of its own.
  void serve();
  void stop();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // The name of the session cookie that this server sets and reads, "veldcrawl_session_PORT";
  // valid after bind().
  [[nodiscard]] std::string session_cookie_name() const;
  // "serving http://127.0.0.1:PORT/?token=TOKEN"
  [[nodiscard]] std::string serving_line() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `veldcrawl --serve`: opens the database, serves until SIGINT or SIGTERM and returns the exit code.
// Fatal start-up errors end the process with exit code 101.
[[nodiscard]] int run_loopback_host(config::AppContext& context, app::ManagedState& state, const LoopbackOptions& options);

}  // namespace veldcrawl::shell
