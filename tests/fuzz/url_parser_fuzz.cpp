// Fuzz target for the URL parser and the form-urlencoded codec.
//
// The input is a URL, or a base URL and a URL separated by the first newline (the parser drops
// newlines anyway, so the separator costs no coverage). Whatever the input, parsing must not
// crash or overflow, and a successful parse must be a fixed point: its href parses to the same
// href with the same components, and setting a component to its own value changes nothing. Writing
// its escapes' hex digits in upper case changes only those digits, in the path, query and
// fragment (every "%" and two hex digits there, read from the start, and nothing else), keeps
// every component in place and gives a fixed point again, which doing it twice does not change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

using veldcrawl::base::Url;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `text` with the hex digits of each escape in upper case, read from the start.
std::string upper_case_escapes(std::string_view text) {
  std::string out(text);
  for (std::size_t k = 0; k + 2 < out.size(); ++k) {
    if (out[k] != '%' || !is_hex(out[k + 1]) || !is_hex(out[k + 2])) continue;
    for (std::size_t d = k + 1; d <= k + 2; ++d) {
      if (out[d] >= 'a' && out[d] <= 'f') out[d] = static_cast<char>(out[d] - 'a' + 'A');
    }
    k += 2;
  }
  return out;
}

void check_upper_case_escapes(const Url& url) {
  Url upper = url;
  upper.uppercase_percent_escapes();
  // What lies before the path stays byte for byte; the rest is the definition's.
  const std::size_t path_begin = url.href().size() - url.pathname().size() -
                                 (url.query() ? url.query()->size() + 1 : 0) -
                                 (url.fragment() ? url.fragment()->size() + 1 : 0);
  check(upper.href().size() == url.href().size());
  check(upper.href().substr(0, path_begin) == url.href().substr(0, path_begin));
  check(upper.href().substr(path_begin) ==
        upper_case_escapes(std::string_view(url.href()).substr(path_begin)));
  check(upper.scheme() == url.scheme() && upper.username() == url.username() &&
        upper.password() == url.password());
  check(upper.host() == url.host() && upper.port() == url.port() &&
        upper.has_opaque_path() == url.has_opaque_path());
  check(upper.pathname() == upper_case_escapes(url.pathname()));
  check(upper.query().has_value() == url.query().has_value());
  check(!url.query() || *upper.query() == upper_case_escapes(*url.query()));
  check(upper.fragment().has_value() == url.fragment().has_value());
  check(!url.fragment() || *upper.fragment() == upper_case_escapes(*url.fragment()));
  const auto again = Url::parse(upper.href());
  check(again.ok() && again->href() == upper.href() && again->pathname() == upper.pathname() &&
        again->query() == upper.query() && again->fragment() == upper.fragment());
  Url twice = upper;
  twice.uppercase_percent_escapes();
  check(twice.href() == upper.href());
}

void check_fixed_point(const Url& url) {
  const auto again = Url::parse(url.href());
  check(again.ok());
  check(again->href() == url.href());
  check(again->scheme() == url.scheme());
  check(again->username() == url.username());
  check(again->password() == url.password());
  check(again->has_host() == url.has_host());
  check(again->host() == url.host());
  check(again->port() == url.port());
  check(again->pathname() == url.pathname());
  check(again->has_opaque_path() == url.has_opaque_path());
  check(again->query() == url.query());
  check(again->fragment() == url.fragment());

  // The href is made of its components.
  std::string rebuilt = std::string(url.scheme()) + ":";
  if (url.has_host()) {
    rebuilt += "//";
    if (!url.username().empty() || !url.password().empty()) {
      rebuilt += url.username();
      if (!url.password().empty()) rebuilt += ":" + std::string(url.password());
      rebuilt += "@";
    }
    rebuilt += url.origin_host_port();
  } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
    rebuilt += "/.";
  }
  rebuilt += url.pathname();
  if (url.query()) rebuilt += "?" + std::string(*url.query());
  if (url.fragment()) rebuilt += "#" + std::string(*url.fragment());
  check(rebuilt == url.href());

  Url copy = url;
  copy.set_query(url.query());
  copy.set_fragment(url.fragment());
  copy.set_port(url.port());
  check(copy.href() == url.href());

  copy.set_query(std::nullopt);
  copy.set_fragment(std::nullopt);
  const auto bare = Url::parse(copy.href());
  check(bare.ok() && bare->href() == copy.href());

  check_upper_case_escapes(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto whole = Url::parse(text);
  if (whole.ok()) check_fixed_point(*whole);

  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    const auto base = Url::parse(text.substr(0, newline));
    if (base.ok()) {
      const auto relative = Url::parse(text.substr(newline + 1), &*base);
      if (relative.ok()) check_fixed_point(*relative);
    }
  }

  const auto pairs = veldcrawl::base::parse_form_urlencoded(text);
  const std::string written = veldcrawl::base::serialize_form_urlencoded(pairs);
  check(veldcrawl::base::parse_form_urlencoded(written) == pairs);
  return 0;
}
