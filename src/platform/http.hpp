// The crawl's HTTP client on libcurl: HTTP/1.1 over TCP or TLS (server certificates checked
// against the Mozilla root list embedded at build time), http and https only, redirects never
// followed, connect and whole-request time-outs, gzip/deflate/br decoding, proxies from the usual
// environment variables (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY).
//
// One client drives many transfers on one libcurl multi handle from one thread: start() queues a
// transfer, wait() runs the transfers for at most a given time and hands back the ones that ended.
// fetch() is a blocking single request on its own handle, for the few sequential requests of a
// run (robots.txt, sitemaps); it never disturbs the transfers of wait(), and it may run on another
// thread than theirs (one thread for the transfers, one for fetch()).
//
// A URL with a user name or password is refused (the builder error) and so is a redirect target
// with them that the client follows: libcurl would send them as Basic authentication.
//
// Error texts name the failed step and the URL:
//   "error sending request for url (URL)"            connect, DNS, TLS, send failures
//   "request or response body error for url (URL)"   the body could not be read
//   "error decoding response body for url (URL)"     content decoding failed
//   "builder error for url (URL)"                    the request could not be built
//   "response body larger than 50 MB for url (URL)"  the body passed the size bound
// and a time-out (connect or whole request) appends ": operation timed out". The size bound is
// named in MB, or in bytes when `max_body_bytes` is not a whole number of MB.
//
// Proxies: libcurl itself reads http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY (either case, but
// only lower-case http_proxy, since under CGI HTTP_PROXY carries the client's "Proxy:" header). The
// client also takes upper-case HTTP_PROXY for http URLs when http_proxy is unset and the process is
// not a CGI script (REQUEST_METHOD unset).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace veldcrawl::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The first value of header `name` (ASCII case-insensitive) in received order, as received.
[[nodiscard]] std::optional<std::string_view> first_header_value(std::span<const HttpHeader> headers,
                                                                 std::string_view name);

struct HttpClientOptions {
  std::string user_agent{};
  // Sent with every request, in this order.
  std::vector<HttpHeader> headers{};
  // Sent only with requests whose `with_credentials` is set, in this order after `headers` (a
  // crawl's custom headers, Cookie and Authorization).
  std::vector<HttpHeader> credential_headers{};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // A body larger than this (after content decoding) fails the transfer.
  std::size_t max_body_bytes = 50u * 1024u * 1024u;
};

enum class HttpMethod { get, head };

// Whether the body of a response is read, decided once its headers have arrived.
using BodyDecision = std::function<bool(std::int64_t status, std::span<const HttpHeader> headers)>;

struct HttpRequest {
  std::string url;
  HttpMethod method = HttpMethod::get;
  // Adds the client's credential headers.
  bool with_credentials = false;
  // Further headers of this request only (a Range header, say).
  std::vector<HttpHeader> headers{};
  // Null reads every body. A body that is not wanted is never downloaded: the transfer ends as
  // soon as the headers are in, and the response has no body.
  BodyDecision want_body{};
  // Redirects the client follows itself, at most this many (0: none; the crawl follows its own).
  // More fail with "error following redirect for url (URL)".
  long max_redirects = 0;
  // Keeps only the first this many body bytes and counts the rest, with no bound on the size.
  std::optional<std::size_t> keep_body_bytes{};
};

struct HttpResponse {
  std::int64_t status = 0;
  // The final response's headers in received order, names as received (no status line, no
  // headers of interim 1xx responses).
  std::vector<HttpHeader> headers{};
  // When the last header line arrived (before any body byte).
  std::chrono::steady_clock::time_point headers_at{};
  // The body bytes after content decoding, when it was wanted and read (never for HEAD).
  std::optional<std::string> body{};
  // Set instead of `body` when the body was wanted but could not be read; the error text forms
  // above.
  std::optional<std::string> body_error{};
  // The URL of the final response (the request's URL unless the client followed redirects).
  std::string final_url{};
  // The body bytes that arrived, kept or not (see `keep_body_bytes`).
  std::uint64_t body_bytes = 0;
};

using TransferId = std::uint64_t;

struct HttpCompletion {
  TransferId id = 0;
  // The response, or the error text when no response arrived.
  Result<HttpResponse> outcome;
};

class HttpClient {
 public:
  // Builds the client; fails with the library's text when it cannot be set up.
  [[nodiscard]] static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Queues a transfer; it runs while wait() runs. A URL that is not http or https completes with
  // the builder error.
  [[nodiscard]] TransferId start(HttpRequest request);
  // Abandons a transfer that has not completed yet; it is never reported. Unknown ids are ignored.
  void cancel(TransferId id);
  // Runs the transfers until at least one has ended or `timeout` has passed, and returns the ended
  // ones (possibly none). Returns at once with nothing when no transfer is running.
  [[nodiscard]] std::vector<HttpCompletion> wait(std::chrono::milliseconds timeout);
  // Transfers started and not yet reported or cancelled.
  [[nodiscard]] std::size_t running() const;
  // Makes a wait() in progress (or the next one) return at once. The one call that may come from
  // another thread than the one that drives the transfers.
  void wake();

  // One blocking request on its own handle, with the same options.
  [[nodiscard]] Result<HttpResponse> fetch(HttpRequest request);

  const HttpClientOptions& options() const;

 private:
  HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes a body to UTF-8 text as the WHATWG Encoding Standard's decode does: a byte-order mark
// wins, else the encoding the charset parameter of `content_type` names, else (no parameter, or a
// label the standard does not know) UTF-8; malformed sequences become U+FFFD.
[[nodiscard]] std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

// Decodes an HTML page's body as the HTML standard's encoding sniffing does: a byte-order mark
// wins, else the encoding the charset parameter of `content_type` names, else the one
// prescan_html_encoding (charset.hpp) finds in a meta element of the first 1024 bytes, else UTF-8
// when the bytes are UTF-8, else the encoding detected from them (detect_undeclared_encoding);
// malformed sequences become U+FFFD. When none of the first three decides, a meta element the
// parse meets later may still change the encoding (parser::parse_page_body).
[[nodiscard]] std::string decode_html_body_text(std::string_view bytes,
                                                std::optional<std::string_view> content_type);

}  // namespace veldcrawl::platform
