// Fuzz target for what the DevTools session reads before its WebSocket opens: the port file, the
// target list's HTTP response and its body, the page target's "webSocketDebuggerUrl" and the
// parts of that URL.
//
// Every reader gets the whole input. Whatever it holds, nothing crashes or overflows; a port is an
// optional "+" and digits up to 65535, with the documented error texts otherwise; the port file's
// port is its complete trimmed first line; a WebSocket URL that splits writes back, with its port
// as a plain number, to the same parts; the body is what lies between the first blank line and the
// next; a response that is complete stays complete as more bytes arrive, and one written with a
// Content-Length is complete exactly when that many body bytes have come; a target URL is taken
// only from the first target and only when it names the loopback interface and the given port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/json_reader.hpp"
#include "crawler/render/cdp_session.hpp"
#include "crawler/render/websocket.hpp"

namespace render = veldcrawl::crawler::render;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The port number by its definition, or the error text it must fail with.
std::optional<std::uint16_t> reference_port(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "invalid digit found in string";
    return std::nullopt;
  }
  const std::size_t zeros = text.find_first_not_of('0');
  const std::string_view digits = zeros == std::string_view::npos ? "0" : text.substr(zeros);
  if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) {
    error = "number too large to fit in target type";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(std::stoul(std::string(digits)));
}

void check_port(std::string_view text) {
  std::string error;
  const auto expected = reference_port(text, error);
  const auto port = render::parse_port_number(text);
  check(port.ok() == expected.has_value());
  if (port.ok()) {
    check(*port == *expected);
  } else {
    check(port.error() == error);
  }
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void check_port_file(std::string_view text) {
  const auto port = render::parse_devtools_port_file(text);
  const std::size_t line_feed = text.find('\n');
  if (line_feed == std::string_view::npos) {
    check(!port);
    return;
  }
  std::string_view line = text.substr(0, line_feed);
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  std::string error;
  check(port == reference_port(line, error));
}

void check_websocket_url(std::string_view url) {
  const auto address = render::parse_websocket_url(url);
  if (!address) {
    const std::string& error = address.error();
    check(error == "DevTools websocket URL must use ws://" ||
          error == "DevTools websocket URL is missing path" ||
          error == "DevTools websocket URL is missing port" ||
          error == "cannot parse integer from empty string" || error == "invalid digit found in string" ||
          error == "number too large to fit in target type");
    return;
  }
  check(url.starts_with("ws://"));
  check(address->path.starts_with('/'));
  check(address->host.find('/') == std::string::npos);
  check(address->host.starts_with('[') || address->host.find(':') == std::string::npos);
  check(url.substr(5).starts_with(address->host + ":"));
  check(url.ends_with(address->path.substr(1)));
  const std::string written = "ws://" + address->host + ":" + std::to_string(address->port) + address->path;
  const auto again = render::parse_websocket_url(written);
  check(again.ok() && again->host == address->host && again->port == address->port &&
        again->path == address->path);
}

void check_http_body(std::string_view response) {
  const auto body = render::devtools_http_body(response);
  const std::size_t blank = response.find("\r\n\r\n");
  if (blank == std::string_view::npos) {
    check(!body.ok() && body.error() == "Invalid DevTools HTTP response");
    return;
  }
  check(body.ok());
  check(body->find("\r\n\r\n") == std::string::npos);
  check(response.substr(blank + 4).starts_with(*body));
  const std::string_view after = response.substr(blank + 4 + body->size());
  check(after.empty() || after.starts_with("\r\n\r\n"));
}

// Complete is for good: more bytes never make a complete response incomplete again.
void check_complete(std::string_view response, std::string_view more) {
  if (!render::response_complete(response)) return;
  check(response.find("\r\n\r\n") != std::string_view::npos);
  check(render::response_complete(std::string(response) + std::string(more)));
}

// A response as the browser writes it, with `length` announced and `body` sent.
void check_announced(std::string_view body) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  check(render::response_complete(head + std::string(body)));
  if (!body.empty()) check(!render::response_complete(head + std::string(body.substr(0, body.size() - 1))));
  check(!render::response_complete(head.substr(0, head.size() - 2)));
}

void check_target(std::string_view body) {
  constexpr std::string_view kNotFound = "DevTools target websocket URL was not found";
  const auto targets = veldcrawl::codecs::read_json(body);
  if (!targets) {
    const auto any = render::target_websocket_url(body, 9222);
    check(!any.ok() && any.error() == targets.error());
    return;
  }
  const veldcrawl::codecs::Json* url = nullptr;
  if (targets->is_array() && !targets->empty() && targets->front().is_object()) {
    const auto found = targets->front().find("webSocketDebuggerUrl");
    if (found != targets->front().end() && found->is_string()) url = &*found;
  }
  if (!url) {
    const auto none = render::target_websocket_url(body, 9222);
    check(!none.ok() && none.error() == kNotFound);
    return;
  }
  const std::string& text = url->get_ref<const std::string&>();
  const auto address = render::parse_websocket_url(text);
  if (!address) {
    const auto bad = render::target_websocket_url(body, 9222);
    check(!bad.ok() && bad.error() == address.error());
    return;
  }
  const bool loopback =
      address->host == "127.0.0.1" || address->host == "localhost" || address->host == "[::1]";
  const auto same_port = render::target_websocket_url(body, address->port);
  check(same_port.ok() == loopback);
  if (same_port.ok()) check(*same_port == text);
  const auto other_port = render::target_websocket_url(body, static_cast<std::uint16_t>(address->port + 1));
  check(!other_port.ok() &&
        other_port.error().starts_with("DevTools websocket URL does not name the browser's "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_port(input);
  check_port_file(input);
  check_websocket_url(input);
  check_http_body(input);
  check_complete(input.substr(0, size / 2), input.substr(size / 2));
  check_complete(input, input);
  check_announced(input);
  const auto body = render::devtools_http_body(input);
  check_target(body ? std::string_view(*body) : input);
  return 0;
}
