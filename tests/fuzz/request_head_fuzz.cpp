// Fuzz target for the loopback host's request heads.
//
// The input is what a client sent: its head ends at the first CR LF CR LF, as the host finds it.
// Whatever it holds, the reader must not crash or overflow; a head it accepts has an upper-case
// method, a target path without blanks or controls, lower-case token header names with trimmed
// values free of controls, at most 100 headers, the Content-Length its one header gives and the
// flags its headers and version give; and that head written back out (the query as a form, the
// version of the request line) reads back as the very same head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "shell/http_request.hpp"

using veldcrawl::shell::RequestHead;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool lower_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!lower_alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Whether a Connection value lists the "close" option (RFC 9110 7.6.1: comma-separated, any case).
bool lists_close(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    std::string lower(item);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower == "close") return true;
    start = end + 1;
  }
  return false;
}

void check_shape(const RequestHead& head, std::string_view version) {
  check(!head.method.empty());
  for (const char c : head.method) check(c >= 'A' && c <= 'Z');
  check(head.raw_path.starts_with('/'));
  for (const char c : head.raw_path) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '?');
  check(head.path == veldcrawl::base::percent_decode(head.raw_path));
  check(head.headers.size() <= 100);
  bool has_length = false;
  bool has_host = false;
  bool close = version == "HTTP/1.0";
  for (const auto& [name, value] : head.headers) {
    check(is_token(name));
    check(value.empty() ||
          (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t'));
    for (const char c : value) check((static_cast<unsigned char>(c) >= 0x20 || c == '\t') && c != 0x7F);
    if (name == "content-length") {
      // Digits alone, the number they write.
      check(!has_length);
      has_length = true;
      for (const char c : value) check(c >= '0' && c <= '9');
      const std::size_t zeros = value.find_first_not_of('0');
      const std::string_view digits =
          zeros == std::string::npos ? "0" : std::string_view(value).substr(zeros);
      check(std::to_string(head.content_length) == digits);
    }
    if (name == "host") {
      check(!has_host);
      has_host = true;
    }
    check(name != "transfer-encoding");
    if (name == "connection" && lists_close(value)) close = true;
  }
  if (!has_length) check(head.content_length == 0);
  check(has_host || version == "HTTP/1.0");
  check(head.close_after == close);
  check(head.expects_continue == head.header("expect").has_value());
}

bool same_head(const RequestHead& a, const RequestHead& b) {
  return a.method == b.method && a.raw_path == b.raw_path && a.path == b.path && a.query == b.query &&
         a.headers == b.headers && a.close_after == b.close_after && a.content_length == b.content_length &&
         a.expects_continue == b.expects_continue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Only a whole head is read.
  const auto whole = veldcrawl::shell::parse_request_head(input);
  check(whole.ok() || !whole.error().empty());
  if (!input.ends_with("\r\n\r\n")) check(!whole.ok());

  const auto end = veldcrawl::shell::find_head_end(input);
  if (!end) {
    check(input.find("\r\n\r\n") == std::string_view::npos);
    return 0;
  }
  check(*end >= 4 && *end <= size && input.substr(*end - 4, 4) == "\r\n\r\n");
  check(input.find("\r\n\r\n") + 4 == *end);
  const std::string_view text = input.substr(0, *end);
  const auto head = veldcrawl::shell::parse_request_head(text);
  if (!head) {
    check(!head.error().empty());
    return 0;
  }
  const std::string_view line = text.substr(0, text.find("\r\n"));
  const std::string_view version = line.substr(line.rfind(' ') + 1);
  check(version == "HTTP/1.1" || version == "HTTP/1.0");
  check_shape(*head, version);

  std::string again = head->method + " " + head->raw_path;
  if (!head->query.empty()) again += "?" + veldcrawl::base::serialize_form_urlencoded(head->query);
  again += " " + std::string(version) + "\r\n";
  for (const auto& [name, value] : head->headers) again += name + ": " + value + "\r\n";
  again += "\r\n";
  const auto reread = veldcrawl::shell::parse_request_head(again);
  check(reread.ok());
  check(same_head(*head, *reread));
  return 0;
}
