#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/ascii.hpp"
#include "platform/ca_roots.hpp"
#include "platform/response_header_reader.hpp"

namespace veldcrawl::platform {
namespace {

constexpr std::size_t kMegabyte = 1024u * 1024u;

// libcurl's process-wide set-up runs once, whichever thread creates the first client.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

std::string with_url(std::string_view phrase, const std::string& url) {
  std::string text(phrase);
  text += " for url (";
  text += url;
  text += ')';
  return text;
}

std::string body_limit_text(std::size_t max_body_bytes) {
  if (max_body_bytes % kMegabyte == 0) return std::to_string(max_body_bytes / kMegabyte) + " MB";
  return std::to_string(max_body_bytes) + " bytes";
}

// The encodings this libcurl can decode, in the order they are offered.
std::string accept_encoding() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string offer;
  const auto add = [&offer](const char* name) {
    if (!offer.empty()) offer += ", ";
    offer += name;
  };
  if ((info->features & CURL_VERSION_LIBZ) != 0) {
    add("gzip");
    add("deflate");
  }
  if ((info->features & CURL_VERSION_BROTLI) != 0) add("br");
  if ((info->features & CURL_VERSION_ZSTD) != 0) add("zstd");
  return offer;
}

// libcurl reads http_proxy, HTTPS_PROXY/https_proxy, ALL_PROXY/all_proxy and NO_PROXY/no_proxy by
// itself but, on purpose, not the upper-case HTTP_PROXY: under CGI that name carries the client's
// "Proxy:" request header ("httpoxy"). The client takes HTTP_PROXY for http URLs when http_proxy is
// not set and the process is not a CGI script (no REQUEST_METHOD), as other HTTP clients do.
std::optional<std::string> upper_case_http_proxy() {
  if (std::getenv("http_proxy") != nullptr || std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;
  const char* value = std::getenv("HTTP_PROXY");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// True when any proxy variable libcurl or this client reads is set (then an https proxy may need
// the root list even for an http request).
bool proxy_configured() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

// A header as libcurl takes it: "Name: value", or "Name;" for an empty value.
bool append_header(HeaderList& list, const HttpHeader& header) {
  std::string line = header.name;
  line += header.value.empty() ? ";" : ": " + header.value;
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// True for an http or https URL without user information: libcurl would send a user name and
// password written in a URL as Basic authentication, and a URL's credentials are never ours to
// send (the crawl's own go as configured headers).
bool is_http_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_DISALLOW_USER) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
      const std::string_view name(scheme);
      ok = name == "http" || name == "https";
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return ok;
}

// The state of one transfer while libcurl runs it.
struct Transfer {
  TransferId id = 0;
  HttpRequest request;
  std::size_t max_body_bytes = 0;
  // Owned for transfers of the multi handle; `handle` is the one in use either way.
  EasyHandle easy;
  CURL* handle = nullptr;
  HeaderList headers;
  HttpResponse response;
  std::string body;
  // The body is not wanted: the transfer was ended after the headers on purpose.
  bool body_skipped = false;
  bool body_too_large = false;
  // A callback failed (out of memory, or an exception from the body decision).
  bool callback_failed = false;
  // The header lines so far: the final response's fields, the end of its block, the byte bound.
  ResponseHeaderReader header_lines;

  // The final response's block has ended: the body is wanted or not.
  void on_final_headers(long status) {
    response.status = status;
    response.headers_at = std::chrono::steady_clock::now();
    if (request.method == HttpMethod::head || !request.want_body) return;
    body_skipped = !request.want_body(response.status, header_lines.fields());
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  long redirects = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer->handle, CURLINFO_REDIRECT_COUNT, &redirects);
  try {
    const ResponseHeaderReader::Line line =
        transfer->header_lines.read(std::string_view(data, length), HeaderLineContext{status, redirects});
    if (line == ResponseHeaderReader::Line::too_large) return 0;
    if (line == ResponseHeaderReader::Line::final_end) transfer->on_final_headers(status);
  } catch (...) {
    transfer->callback_failed = true;
    return 0;
  }
  // A different count than given ends the transfer: the body is never downloaded.
  return transfer->body_skipped ? 0 : length;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->response.body_bytes += length;
  if (const auto keep = transfer->request.keep_body_bytes) {
    const std::size_t room = *keep > transfer->body.size() ? *keep - transfer->body.size() : 0;
    try {
      transfer->body.append(data, std::min(room, length));
    } catch (...) {
      transfer->callback_failed = true;
      return 0;
    }
    return length;
  }
  if (transfer->body.size() + length > transfer->max_body_bytes) {
    transfer->body_too_large = true;
    return 0;
  }
  try {
    transfer->body.append(data, length);
  } catch (...) {
    transfer->callback_failed = true;
    return 0;
  }
  return length;
}

}  // namespace

std::optional<std::string_view> first_header_value(std::span<const HttpHeader> headers,
                                                   std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (base::ascii_iequals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  std::string accept_encoding;
  std::optional<std::string> http_proxy;
  CURLM* multi = nullptr;
  // Kept for blocking fetches, so their connections are reused from one to the next.
  EasyHandle fetch_easy;
  TransferId next_id = 1;
  std::unordered_map<TransferId, std::unique_ptr<Transfer>> running;
  // Transfers that ended before reaching libcurl (the request could not be built).
  std::list<HttpCompletion> ready;

  ~Impl() {
    for (auto& [id, transfer] : running) curl_multi_remove_handle(multi, transfer->easy.get());
    running.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Sets up `easy` for the transfer; false when the request cannot be built.
  bool configure(CURL* easy, Transfer& transfer) {
    const HttpRequest& request = transfer.request;
    if (!is_http_url(request.url)) return false;
    HeaderList list;
    // A name or value that would end the header line early cannot be sent as one header.
    const auto add_all = [&list](const std::vector<HttpHeader>& headers) {
      for (const HttpHeader& header : headers) {
        if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value)) return false;
        if (!append_header(list, header)) return false;
      }
      return true;
    };
    if (!add_all(options.headers)) return false;
    if (request.with_credentials && !add_all(options.credential_headers)) return false;
    if (!add_all(request.headers)) return false;
    transfer.headers = std::move(list);
    transfer.handle = easy;

    bool ok = true;
    const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    curl_blob roots{};
    const std::string_view pem = embedded_ca_roots();
    roots.data = const_cast<char*>(pem.data());
    roots.len = pem.size();
    roots.flags = CURL_BLOB_NOCOPY;

    set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    // The same for every Location libcurl follows itself: a redirect target with a user name or
    // password ends the transfer instead of sending them.
    set(curl_easy_setopt(easy, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L));
    if (request.max_redirects > 0) set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count())));
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count())));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get()));
    set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    if (!accept_encoding.empty())
      set(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, accept_encoding.c_str()));
    if (request.method == HttpMethod::head) set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    // Only the embedded roots are trusted: the system's certificate folder is not consulted. libcurl
    // copies a root list into every handle's TLS settings, so a plain http request (the bulk of a
    // crawl on an http site) goes without it unless a proxy may need it.
    const bool https = request.url.size() >= 6 && base::ascii_iequals(std::string_view(request.url).substr(0, 6), "https:");
    if (https) set(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots));
    if (https || proxy_configured()) set(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr));
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (http_proxy && request.url.size() >= 5 &&
        base::ascii_iequals(std::string_view(request.url).substr(0, 5), "http:")) {
      set(curl_easy_setopt(easy, CURLOPT_PROXY, http_proxy->c_str()));
    }
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer));
    return ok;
  }

  // The completion of a transfer that libcurl ended with `code`.
  static Result<HttpResponse> outcome(Transfer& transfer, CURLcode code) {
    const std::string& url = transfer.request.url;
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    if (code == CURLE_TOO_MANY_REDIRECTS) return fail(with_url("error following redirect", url));
    if (transfer.header_lines.too_large()) return fail(with_url("response headers too large", url));
    if (!transfer.header_lines.final_headers()) {
      if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
        return fail(with_url("builder error", url));
      }
      std::string text = with_url("error sending request", url);
      if (timed_out) text += ": operation timed out";
      return fail(std::move(text));
    }
    HttpResponse response = std::move(transfer.response);
    response.headers = transfer.header_lines.take_fields();
    char* effective = nullptr;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
      response.final_url = effective;
    } else {
      response.final_url = url;
    }
    if (transfer.body_skipped || transfer.request.method == HttpMethod::head) return response;
    if (code == CURLE_OK) {
      response.body = std::move(transfer.body);
    } else if (transfer.body_too_large) {
      response.body_error =
          with_url("response body larger than " + body_limit_text(transfer.max_body_bytes), url);
    } else if (code == CURLE_BAD_CONTENT_ENCODING) {
      response.body_error = with_url("error decoding response body", url);
    } else {
      response.body_error = with_url("request or response body error", url);
      if (timed_out) *response.body_error += ": operation timed out";
    }
    return response;
  }

  std::unique_ptr<Transfer> make_transfer(HttpRequest request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->max_body_bytes = options.max_body_bytes;
    return transfer;
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (const CURLcode init = global_init_once(); init != CURLE_OK) return fail(curl_easy_strerror(init));
  std::shared_ptr<HttpClient> client(new HttpClient());
  Impl& impl = *client->impl_;
  impl.options = std::move(options);
  impl.accept_encoding = accept_encoding();
  impl.http_proxy = upper_case_http_proxy();
  impl.multi = curl_multi_init();
  if (impl.multi == nullptr) return fail("could not create the HTTP transfer set");
  return client;
}

TransferId HttpClient::start(HttpRequest request) {
  Impl& impl = *impl_;
  const TransferId id = impl.next_id++;
  std::unique_ptr<Transfer> transfer = impl.make_transfer(std::move(request));
  transfer->id = id;
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy || !impl.configure(transfer->easy.get(), *transfer) ||
      curl_multi_add_handle(impl.multi, transfer->easy.get()) != CURLM_OK) {
    impl.ready.push_back(HttpCompletion{id, fail(with_url("builder error", transfer->request.url))});
    return id;
  }
  impl.running.emplace(id, std::move(transfer));
  return id;
}

void HttpClient::cancel(TransferId id) {
  Impl& impl = *impl_;
  if (const auto found = impl.running.find(id); found != impl.running.end()) {
    curl_multi_remove_handle(impl.multi, found->second->easy.get());
    impl.running.erase(found);
    return;
  }
  impl.ready.remove_if([id](const HttpCompletion& completion) { return completion.id == id; });
}

std::vector<HttpCompletion> HttpClient::wait(std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  std::vector<HttpCompletion> ended;
  while (!impl.ready.empty()) {
    ended.push_back(std::move(impl.ready.front()));
    impl.ready.pop_front();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl.running.empty()) {
    int still_running = 0;
    curl_multi_perform(impl.multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(impl.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(impl.multi, message->easy_handle);
      const auto found = impl.running.find(transfer->id);
      ended.push_back(HttpCompletion{transfer->id, Impl::outcome(*transfer, code)});
      impl.running.erase(found);
    }
    if (!ended.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    curl_multi_poll(impl.multi, nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)),
                    nullptr);
  }
  return ended;
}

std::size_t HttpClient::running() const {
  return impl_->running.size() + impl_->ready.size();
}

void HttpClient::wake() {
  curl_multi_wakeup(impl_->multi);
}

Result<HttpResponse> HttpClient::fetch(HttpRequest request) {
  Impl& impl = *impl_;
  if (!impl.fetch_easy) {
    impl.fetch_easy.reset(curl_easy_init());
  } else {
    curl_easy_reset(impl.fetch_easy.get());
  }
  std::unique_ptr<Transfer> transfer = impl.make_transfer(std::move(request));
  if (!impl.fetch_easy || !impl.configure(impl.fetch_easy.get(), *transfer)) {
    return fail(with_url("builder error", transfer->request.url));
  }
  const CURLcode code = curl_easy_perform(impl.fetch_easy.get());
  return Impl::outcome(*transfer, code);
}

const HttpClientOptions& HttpClient::options() const {
  return impl_->options;
}

}  // namespace veldcrawl::platform
