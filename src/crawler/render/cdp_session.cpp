#include "crawler/render/cdp_session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::crawler::render {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// The browser keeps the connection open after answering even when asked to close it, so the end
// of the answer is found by its length; an answer without one is read until the connection ends.
bool response_complete(std::string_view response) {
  const std::size_t head_end = response.find(kBlankLine);
  if (head_end == std::string_view::npos) return false;
  const std::string_view head = response.substr(0, head_end);
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2);
    line = line.substr(0, line.find("\r\n"));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !base::ascii_iequals(line.substr(0, colon), "content-length"))
      continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end == value.data()) return false;
    return response.size() - head_end - kBlankLine.size() >= length;
  }
  return false;
}

namespace {

// The target list, read over its own connection until its announced length has arrived or the
// browser closes the connection.
Result<std::string> fetch_target_list(std::uint16_t port, std::chrono::milliseconds receive_timeout) {
  auto socket = connect_tcp("127.0.0.1", port);
  if (!socket) return socket.take_error();
  if (auto set = set_socket_timeouts(*socket, receive_timeout, std::chrono::milliseconds(0)); !set) {
    return set.take_error();
  }
  const std::string request =
      "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t sent = ::send(socket->fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return fail(std::error_code(sent < 0 ? errno : EPIPE, std::generic_category()).message());
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string response;
  char buffer[4096];
  while (!response_complete(response)) {
    const ssize_t got = ::recv(socket->fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::error_code(errno, std::generic_category()).message());
    if (got == 0) break;
    response.append(buffer, static_cast<std::size_t>(got));
  }
  if (!base::is_valid_utf8(response)) return fail("stream did not contain valid UTF-8");
  return response;
}

}  // namespace

std::optional<std::uint16_t> parse_devtools_port_file(std::string_view text) {
  const std::size_t line_feed = text.find('\n');
  if (line_feed == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, line_feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  auto port = parse_port_number(line);
  if (!port) return std::nullopt;
  return *port;
}

Result<std::string> devtools_http_body(std::string_view response) {
  const std::size_t head_end = response.find(kBlankLine);
  if (head_end == std::string_view::npos) return fail("Invalid DevTools HTTP response");
  std::string_view body = response.substr(head_end + kBlankLine.size());
  if (const std::size_t next = body.find(kBlankLine); next != std::string_view::npos)
    body = body.substr(0, next);
  return std::string(body);
}

Result<std::string> target_websocket_url(std::string_view body, std::uint16_t port) {
  auto targets = codecs::read_json(body);
  if (!targets) return targets.take_error();
  constexpr std::string_view kNotFound = "DevTools target websocket URL was not found";
  if (!targets->is_array() || targets->empty()) return fail(std::string(kNotFound));
  const codecs::Json& first = targets->front();
  if (!first.is_object()) return fail(std::string(kNotFound));
  const auto found = first.find("webSocketDebuggerUrl");
  if (found == first.end() || !found->is_string()) return fail(std::string(kNotFound));
  std::string url = found->get<std::string>();
  auto address = parse_websocket_url(url);
  if (!address) return address.take_error();
  // Only the browser this session started may be connected to: the URL names the loopback
  // interface and the port read from the port file.
  const bool loopback =
      address->host == "127.0.0.1" || address->host == "localhost" || address->host == "[::1]";
  if (!loopback || address->port != port) {
    return fail("DevTools websocket URL does not name the browser's local port " + std::to_string(port) +
                ": " + url);
  }
  return url;
}

std::optional<codecs::Json> continue_request_params(const codecs::Json& paused, const ScopedHeaders& scoped) {
  if (!paused.is_object()) return std::nullopt;
  const auto request_id = paused.find("requestId");
  if (request_id == paused.end() || !request_id->is_string()) return std::nullopt;
  codecs::Json params = codecs::Json::object();
  params["requestId"] = *request_id;
  const auto request = paused.find("request");
  if (request == paused.end() || !request->is_object()) return params;
  const auto url = request->find("url");
  if (url == request->end() || !url->is_string() || !scoped.applies ||
      !scoped.applies(url->get_ref<const std::string&>())) {
    return params;
  }
  // Fetch.continueRequest's headers replace the request's whole set, so the request's own ones
  // go first, less any that one of ours replaces.
  codecs::Json headers = codecs::Json::array();
  const auto header_entry = [](std::string_view name, std::string_view value) {
    codecs::Json entry = codecs::Json::object();
    entry["name"] = std::string(name);
    entry["value"] = std::string(value);
    return entry;
  };
  if (const auto own = request->find("headers"); own != request->end() && own->is_object()) {
    for (const auto& item : own->items()) {
      const std::string& name = item.key();
      const codecs::Json& value = item.value();
      if (!value.is_string()) continue;
      const bool replaced = std::any_of(scoped.headers.begin(), scoped.headers.end(),
                                        [&name](const auto& ours) { return base::ascii_iequals(ours.name, name); });
      if (!replaced) headers.push_back(header_entry(name, value.get_ref<const std::string&>()));
    }
  }
  for (const auto& header : scoped.headers) headers.push_back(header_entry(header.name, header.value));
  params["headers"] = std::move(headers);
  return params;
}

namespace {

// The reading side of one session: every message read goes through read_message, which captures
// its console errors and, when the session adds request headers, continues a paused request at
// once. A request is therefore never left waiting on the session, and the session's own time
// limits remain the only ones.
struct SessionIo {
  DevToolsWebSocket& socket;
  std::int64_t& next_id;
  // None: the session pauses no request.
  const ScopedHeaders* headers = nullptr;
};

Result<FrameOutcome> read_message(SessionIo& io, std::vector<JsConsoleError>& errors) {
  auto frame = read_ws_frame(io.socket);
  if (!frame || !*frame) return frame;
  const codecs::Json& message = **frame;
  record_console_event(message, errors);
  if (io.headers == nullptr || !message.is_object()) return frame;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "Fetch.requestPaused") return frame;
  const auto params = message.find("params");
  if (params == message.end()) return frame;
  if (auto continued = continue_request_params(*params, *io.headers)) {
    // The reply is not awaited: a request the browser dropped meanwhile answers with an error that
    // changes nothing.
    if (auto sent = send_cdp_command(io.socket, io.next_id, "Fetch.continueRequest", *continued); !sent) {
      return sent.take_error();
    }
  }
  return frame;
}

// Waits until every command of `ids` has been answered and gives the last reply read.
Result<codecs::Json> wait_replies(SessionIo& io, std::vector<std::int64_t> ids, std::vector<JsConsoleError>& errors,
                                  std::chrono::milliseconds reply_wait) {
  const auto started = Clock::now();
  while (true) {
    if (Clock::now() - started > reply_wait) {
      return fail("CDP response " + std::to_string(ids.front()) + " timed out");
    }
    auto frame = read_message(io, errors);
    if (!frame) return frame.take_error();
    if (!*frame) continue;
    codecs::Json& message = **frame;
    if (!message.is_object()) continue;
    const auto found = message.find("id");
    if (found == message.end() || !found->is_number_integer()) continue;
    const auto awaited = std::find(ids.begin(), ids.end(), found->get<std::int64_t>());
    if (awaited == ids.end()) continue;
    if (const auto error = message.find("error"); error != message.end()) {
      return fail("CDP command " + std::to_string(*awaited) + " failed: " + codecs::write_json(*error));
    }
    ids.erase(awaited);
    if (ids.empty()) return std::move(message);
  }
}

}  // namespace

Result<codecs::Json> wait_cdp_response(DevToolsWebSocket& socket, std::int64_t id,
                                       std::vector<JsConsoleError>& errors,
                                       std::chrono::milliseconds reply_wait) {
  std::int64_t no_commands = 0;
  SessionIo io{socket, no_commands};
  return wait_replies(io, {id}, errors, reply_wait);
}

namespace {

// The document's root node (DOM.getDocument), then its markup (DOM.getOuterHTML).
Result<std::string> read_markup(SessionIo& io, std::vector<JsConsoleError>& errors,
                                std::chrono::milliseconds reply_wait) {
  // 9. The document's root node.
  codecs::Json document_params = codecs::Json::object();
  document_params["depth"] = 0;
  document_params["pierce"] = true;
  auto document_id = send_cdp_command(io.socket, io.next_id, "DOM.getDocument", document_params);
  if (!document_id) return document_id.take_error();
  auto document = wait_replies(io, {*document_id}, errors, reply_wait);
  if (!document) return document.take_error();
  std::optional<std::int64_t> node_id;
  if (const auto reply = document->find("result"); reply != document->end() && reply->is_object()) {
    if (const auto root = reply->find("root"); root != reply->end() && root->is_object()) {
      if (const auto node = root->find("nodeId");
          node != root->end() && node->is_number_integer() && !node->is_number_unsigned()) {
        node_id = node->get<std::int64_t>();
      }
    }
  }
  if (!node_id) return fail("DOM.getDocument did not return root nodeId");

  // 10. The markup, with every shadow root the page's elements hold (open or closed, made by
  // markup or by script) written as a declarative one: a template with shadowrootmode first in its
  // host, which the parser reads as the host's content. The browser's own shadow roots (of
  // details, video, input and the like) are not written. A browser that does not know the
  // parameter ignores it and writes the light tree alone, as before.
  codecs::Json markup_params = codecs::Json::object();
  markup_params["nodeId"] = *node_id;
  markup_params["includeShadowDOM"] = true;
  auto markup_id = send_cdp_command(io.socket, io.next_id, "DOM.getOuterHTML", markup_params);
  if (!markup_id) return markup_id.take_error();
  auto markup = wait_replies(io, {*markup_id}, errors, reply_wait);
  if (!markup) return markup.take_error();
  const auto reply = markup->find("result");
  if (reply == markup->end() || !reply->is_object()) return fail("DOM.getOuterHTML did not return outerHTML");
  const auto html = reply->find("outerHTML");
  if (html == reply->end() || !html->is_string()) return fail("DOM.getOuterHTML did not return outerHTML");
  return std::move(html->get_ref<std::string&>());
}

}  // namespace

Result<std::string> read_document_markup(DevToolsWebSocket& socket, std::int64_t& next_id,
                                         std::vector<JsConsoleError>& errors,
                                         std::chrono::milliseconds reply_wait, const ScopedHeaders& headers) {
  SessionIo io{socket, next_id, headers.headers.empty() ? nullptr : &headers};
  return read_markup(io, errors, reply_wait);
}

Result<RenderResult> run_cdp_session(const std::filesystem::path& profile_folder,
                                     Clock::time_point browser_started_at, std::string_view url,
                                     const CdpTimings& timings, const ScopedHeaders& headers) {
  // 1. The port file.
  std::uint16_t port = 0;
  while (true) {
    if (Clock::now() - browser_started_at > timings.port_wait) {
      return fail("DevTools port was not available after " + seconds_text(timings.port_wait) + " seconds");
    }
    if (const auto text = read_whole_file(profile_folder / kPortFileName);
        text && base::is_valid_utf8(*text)) {
      if (const auto parsed = parse_devtools_port_file(*text)) {
        port = *parsed;
        break;
      }
    }
    std::this_thread::sleep_for(timings.port_poll);
  }

  // 2.-4. The target list and the page target's WebSocket URL.
  auto response = fetch_target_list(port, timings.target_list_receive);
  if (!response) return response.take_error();
  auto body = devtools_http_body(*response);
  if (!body) return body.take_error();
  auto websocket_url = target_websocket_url(*body, port);
  if (!websocket_url) return websocket_url.take_error();

  // 5.-6. Connect and send the four commands without waiting.
  auto socket = connect_devtools_websocket(*websocket_url);
  if (!socket) return socket.take_error();
  std::int64_t next_id = 1;
  SessionIo io{*socket, next_id, headers.headers.empty() ? nullptr : &headers};
  std::vector<std::int64_t> enable_ids;
  for (const std::string_view method : {"Runtime.enable", "Log.enable", "Page.enable"}) {
    auto sent = send_cdp_command(*socket, next_id, method);
    if (!sent) return sent.take_error();
    enable_ids.assign(1, *sent);
  }
  if (io.headers != nullptr) {
    // Every request, the document's own first, is paused before it is sent.
    codecs::Json pattern = codecs::Json::object();
    pattern["urlPattern"] = "*";
    pattern["requestStage"] = "Request";
    codecs::Json fetch_params = codecs::Json::object();
    fetch_params["patterns"] = codecs::Json::array({pattern});
    auto sent = send_cdp_command(*socket, next_id, "Fetch.enable", fetch_params);
    if (!sent) return sent.take_error();
    enable_ids.push_back(*sent);
  }
  // The browser may carry out a navigation before it has enabled the domains asked for just
  // before it: a load event that fires before Page.enable took effect is never sent, and a
  // request made before Fetch.enable took effect is not paused. The navigation therefore waits
  // for the replies to Page.enable and Fetch.enable.
  std::vector<JsConsoleError> before_navigation;
  if (auto enabled = wait_replies(io, enable_ids, before_navigation, timings.reply_wait); !enabled) {
    return enabled.take_error();
  }
  codecs::Json navigate = codecs::Json::object();
  navigate["url"] = std::string(url);
  auto navigate_id = send_cdp_command(*socket, next_id, "Page.navigate", navigate);
  if (!navigate_id) return navigate_id.take_error();

  // 7.-8. Load and settle.
  const auto navigated_at = Clock::now();
  RenderResult result;
  bool load_seen = false;
  while (true) {
    if (Clock::now() - navigated_at > timings.load_wait) {
      return fail("render timed out after " + seconds_text(timings.load_wait) + " seconds");
    }
    auto frame = read_message(io, result.js_errors);
    if (!frame) return frame.take_error();
    if (*frame) {
      const codecs::Json& message = **frame;
      if (message.is_object()) {
        if (const auto method = message.find("method");
            method != message.end() && method->is_string() && *method == "Page.loadEventFired") {
          load_seen = true;
        }
        // A navigation the browser could not carry out (no such host, refused connection) is a
        // failed render, not the browser's error page taken as the rendered document.
        if (const auto id = message.find("id");
            id != message.end() && id->is_number_integer() && id->get<std::int64_t>() == *navigate_id) {
          const auto reply = message.find("result");
          if (reply != message.end() && reply->is_object()) {
            const auto error_text = reply->find("errorText");
            if (error_text != reply->end() && error_text->is_string()) {
              return fail("Page.navigate failed: " + error_text->get<std::string>());
            }
          }
        }
      }
    }
    if (load_seen && Clock::now() - navigated_at > timings.settle) break;
  }

  // 9.-10. The document's markup.
  auto markup = read_markup(io, result.js_errors, timings.reply_wait);
  if (!markup) return markup.take_error();
  result.html = std::move(*markup);
  return result;
}

}  // namespace veldcrawl::crawler::render
