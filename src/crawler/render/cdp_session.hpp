// One DevTools render session with a freshly started headless browser: wait for its debugging
// port, find the page target, open the WebSocket, navigate, wait for the load event and the
// settle time, read the serialised DOM (its shadow roots written as declarative ones). Console
// errors, uncaught exceptions and error log entries seen meanwhile are captured; with request
// headers to add, every request of the page is paused and continued (DevTools Fetch domain).
// Stopping the browser is the caller's job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crawler/render/js_errors.hpp"
#include "crawler/render/websocket.hpp"
#include "platform/http.hpp"

namespace veldcrawl::crawler::render {

using Clock = std::chrono::steady_clock;

// What a successful render gives: the root node's outerHTML, shadow roots included, and the
// errors in capture order.
struct RenderResult {
  std::string html{};
  std::vector<JsConsoleError> js_errors{};
};

// The time limits of a session. The defaults are the product's; tests shorten them.
struct CdpTimings {
  // The port file must hold a port within this time of the browser start.
  std::chrono::milliseconds port_wait{std::chrono::seconds(20)};
  std::chrono::milliseconds port_poll{50};
  // Receive time-out of the target-list request.
  std::chrono::milliseconds target_list_receive{2000};
  // The load event must come within this time of the navigation.
  std::chrono::milliseconds load_wait{std::chrono::seconds(20)};
  // The page is taken only once this time has passed since the navigation.
  std::chrono::milliseconds settle{std::chrono::seconds(5)};
  // Each awaited command reply must come within this time.
  std::chrono::milliseconds reply_wait{std::chrono::seconds(20)};
};

// Request headers for the page's own requests (the crawl's custom headers, Cookie and
// Authorization, all secrets): a request gets them only when `applies` accepts its URL, the same
// rule the crawl's fetch follows. With at least one header, every request of the page is paused
// before it is sent and continued at once, with the headers merged in (replacing any of the same
// name) when `applies` says so and unchanged otherwise; without any, nothing is paused.
struct ScopedHeaders {
  std::vector<platform::HttpHeader> headers{};
  std::function<bool(std::string_view url)> applies{};
};

// The name of the file in which the browser publishes its debugging port.
inline constexpr std::string_view kPortFileName = "DevToolsActivePort";

// The port of a port file's text: its first line, which must be complete (end in a line feed, so
// that a file read while the browser writes it is not taken), without a CR before the LF, white
// space trimmed, a 16-bit decimal number. None otherwise.
[[nodiscard]] std::optional<std::uint16_t> parse_devtools_port_file(std::string_view text);

// True once the target list response's head has arrived with a Content-Length and at least that
// many body bytes after it.
[[nodiscard]] bool response_complete(std::string_view response);
// The body of the target list response: the text after the first blank line, up to the next.
[[nodiscard]] Result<std::string> devtools_http_body(std::string_view response);
// The first target's "webSocketDebuggerUrl", which must name the browser's own port on the
// loopback interface (127.0.0.1, localhost or [::1]).
[[nodiscard]] Result<std::string> target_websocket_url(std::string_view body, std::uint16_t port);

// The parameters of Fetch.continueRequest for one Fetch.requestPaused event's params: the request
// id alone, or with the request's own headers and `scoped.headers` when `scoped.applies` accepts
// the request's URL. None when the event names no request id.
[[nodiscard]] std::optional<codecs::Json> continue_request_params(const codecs::Json& paused,
                                                                  const ScopedHeaders& scoped);

// Waits for the reply to command `id`, capturing errors from every message read meanwhile.
[[nodiscard]] Result<codecs::Json> wait_cdp_response(DevToolsWebSocket& socket, std::int64_t id,
                                                     std::vector<JsConsoleError>& errors,
                                                     std::chrono::milliseconds reply_wait);

// The rendered document's markup: DOM.getDocument (depth 0, piercing), then DOM.getOuterHTML of
// the root node its reply names, with every shadow root (includeShadowDOM). Each reply is awaited
// as wait_cdp_response awaits one, the errors of every message read meanwhile captured in
// `errors`; with request headers, each paused request is continued as soon as it is read. The
// commands take their ids from `next_id`. Besides the wait's failures, fails with "DOM.getDocument
// did not return root nodeId" when the first reply's result.root.nodeId is no signed 64-bit
// integer and "DOM.getOuterHTML did not return outerHTML" when the second's result.outerHTML is no
// string; else gives that string as the JSON reader read it.
[[nodiscard]] Result<std::string> read_document_markup(DevToolsWebSocket& socket, std::int64_t& next_id,
                                                       std::vector<JsConsoleError>& errors,
                                                       std::chrono::milliseconds reply_wait,
                                                       const ScopedHeaders& headers = {});

[[nodiscard]] Result<RenderResult> run_cdp_session(const std::filesystem::path& profile_folder,
                                                   Clock::time_point browser_started_at, std::string_view url,
                                                   const CdpTimings& timings = {},
                                                   const ScopedHeaders& headers = {});

}  // namespace veldcrawl::crawler::render
