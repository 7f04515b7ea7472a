#include "shell/http_request.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/url.hpp"

namespace veldcrawl::shell {
namespace {

constexpr std::size_t kMaxHeaders = 100;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// True when a comma-separated header value names `token` (case-insensitive).
bool lists_token(std::string_view value, std::string_view token) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    if (lower(trim(value.substr(start, end - start))) == token) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> RequestHead::query_value(std::string_view key) const {
  for (const auto& [name, value] : query) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  const std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return end + 4;
}

Result<RequestHead> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return fail("incomplete request head");
  head.remove_suffix(2);
  RequestHead request;

  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return fail("malformed request line");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return fail("malformed request line");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("unsupported HTTP version");
  if (target.empty() || target.front() != '/') return fail("the target is not a path");
  if (std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return fail("malformed request line");
  }
  request.method = std::string(method);
  request.close_after = version == "HTTP/1.0";

  std::string_view path = target;
  std::string_view query;
  if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    path = target.substr(0, mark);
    query = target.substr(mark + 1);
  }
  if (const std::size_t fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
  request.raw_path = std::string(path);
  request.path = base::percent_decode(path);
  request.query = base::parse_form_urlencoded(query);

  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  bool has_length = false;
  bool has_host = false;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return fail("malformed header");
    const std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) {
      return fail("malformed header");
    }
    const std::string_view value = trim(field.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      return fail("malformed header");
    }
    if (request.headers.size() == kMaxHeaders) return fail("too many headers");
    std::string key = lower(name);
    if (key == "content-length") {
      std::size_t length = 0;
      const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (has_length || value.empty() || error != std::errc{} || stop != value.data() + value.size()) {
        return fail("invalid Content-Length");
      }
      has_length = true;
      request.content_length = length;
    } else if (key == "transfer-encoding") {
      return fail("transfer-coded request bodies are not accepted");
    } else if (key == "host") {
      if (has_host) return fail("repeated Host");
      has_host = true;
    } else if (key == "connection") {
      if (lists_token(value, "close")) request.close_after = true;
    } else if (key == "expect") {
      if (lower(value) != "100-continue") return fail("unsupported expectation");
      request.expects_continue = true;
    }
    request.headers.emplace_back(std::move(key), std::string(value));
  }
  if (!has_host && version == "HTTP/1.1") return fail("missing Host");
  return request;
}

RequestReader::Received RequestReader::receive(int fd) {
  char buffer[kReadChunk];
  std::size_t want = sizeof buffer;
  if (body_length_) want = std::min(want, *body_length_ - std::min(in_.size(), *body_length_));
  const ssize_t got = ::recv(fd, buffer, want, 0);
  if (got > 0) {
    if (!streaming_) in_.append(buffer, static_cast<std::size_t>(got));
    return Received::bytes;
  }
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Received::ended;
  return Received::none_now;
}

bool RequestReader::wants_bytes() const {
  if (body_length_) return in_.size() < *body_length_;
  return in_.size() <= max_head_bytes_;
}

std::optional<std::string> RequestReader::take_head() {
  if (body_length_) return std::nullopt;
  const std::optional<std::size_t> end = find_head_end(in_);
  if (!end || *end > max_head_bytes_) return std::nullopt;
  std::string head = in_.substr(0, *end);
  in_.erase(0, *end);
  return head;
}

bool RequestReader::head_too_large() const {
  const std::optional<std::size_t> end = find_head_end(in_);
  return end ? *end > max_head_bytes_ : in_.size() > max_head_bytes_;
}

void RequestReader::await_body(std::size_t length) {
  body_length_ = length;
}

std::optional<std::string> RequestReader::take_body() {
  if (!body_length_ || in_.size() < *body_length_) return std::nullopt;
  std::string body = in_.substr(0, *body_length_);
  in_.erase(0, *body_length_);
  body_length_.reset();
  return body;
}

std::string_view status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::optional<std::size_t> content_length, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (content_length) {
    head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  } else {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

std::string chunk(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string size;
  std::size_t n = data.size();
  do {
    size.insert(size.begin(), kHex[n & 0x0f]);
    n >>= 4;
  } while (n != 0);
  return size + "\r\n" + std::string(data) + "\r\n";
}

}  // namespace veldcrawl::shell
