#include "base/url.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldcrawl::base {
namespace {

// ---------------------------------------------------------------------------------------------
// The web-platform-tests URL parsing cases

// The cases write lone UTF-16 surrogates as JSON escapes. A URL's input is a scalar value
// string; the platform's conversion turns a lone surrogate into U+FFFD before parsing, so the
// loader does the same (the expected results are written for that). nlohmann::json would refuse
// the escapes otherwise.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto escape_value = [&](std::size_t k) -> int {
    if (k + 6 > text.size() || text[k] != '\\' || text[k + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t d = k + 2; d < k + 6; ++d) {
      const char c = text[d];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] != 'u') {  // any other escape
      out.append(text, k, 2);
      ++k;
      continue;
    }
    const int value = escape_value(k);
    if (value >= 0xD800 && value <= 0xDBFF) {
      const int next = escape_value(k + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, k, 12);
        k += 11;
      } else {
        out.append("\\uFFFD");
        k += 5;
      }
    } else if (value >= 0xDC00 && value <= 0xDFFF) {
      out.append("\\uFFFD");
      k += 5;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

nlohmann::json load_url_cases() {
  std::ifstream file(VELDCRAWL_FIXTURES "/url/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

std::string expected_host(const Url& url) {
  std::string host(url.host());
  if (url.port()) host += ":" + std::to_string(*url.port());
  return host;
}

TEST(UrlStandardCases, EveryCaseParsesOrFailsAsExpected) {
  const nlohmann::json cases = load_url_cases();
  ASSERT_TRUE(cases.is_array());
  int total = 0;
  int passed = 0;
  int skipped = 0;
  for (const auto& test : cases) {
    // Strings between the cases are comments.
    if (!test.is_object()) continue;
    ++total;
    const std::string input = test.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input);

    std::optional<Url> base;
    if (!test.at("base").is_null()) {
      auto parsed_base = Url::parse(test.at("base").get<std::string>());
      ASSERT_TRUE(parsed_base.ok()) << "base " << test.at("base") << ": " << parsed_base.error();
      base = std::move(*parsed_base);
    }
    // No case falls outside what the parser implements (every scheme, host kind and path form
    // is covered), so nothing is skipped; `skipped` stays in the report to show that.
    const auto url = Url::parse(input, base ? &*base : nullptr);
    if (test.contains("failure")) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      if (!url.ok()) ++passed;
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    bool all_equal = true;
    const auto expect_member = [&](const char* member, std::string_view actual) {
      const std::string expected = test.at(member).get<std::string>();
      if (actual == expected) return;
      all_equal = false;
      ADD_FAILURE() << member << ": got \"" << actual << "\", expected \"" << expected << "\"";
    };
    expect_member("href", url->href());
    expect_member("protocol", std::string(url->scheme()) + ":");
    expect_member("username", url->username());
    expect_member("password", url->password());
    expect_member("host", expected_host(*url));
    expect_member("hostname", url->host());
    expect_member("port", url->port() ? std::to_string(*url->port()) : "");
    expect_member("pathname", url->pathname());
    const auto query = url->query();
    expect_member("search", query && !query->empty() ? "?" + std::string(*query) : "");
    const auto fragment = url->fragment();
    expect_member("hash", fragment && !fragment->empty() ? "#" + std::string(*fragment) : "");
    // The standard guarantees that the serialization reads back as itself.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), url->href());
    if (all_equal && again->href() == url->href()) ++passed;
  }
  EXPECT_GT(total, 600);
  EXPECT_EQ(passed + skipped, total);
  std::cout << "[ url cases ] passed " << passed << ", skipped " << skipped << "\n";
}

// ---------------------------------------------------------------------------------------------
// Parsing and serialising

struct HrefCase {
  std::string_view input;
  std::string_view base;  // "" for none
  std::string_view href;
};

constexpr HrefCase kHrefCases[] = {
    {"HTTP://EXAMPLE.com:80/a/../b#f", "", "http://example.com/b#f"},
    {"http://bücher.de", "", "http://xn--bcher-kva.de/"},
    {"http:h.test", "", "http://h.test/"},
    {"/p?q=100%", "http://h/", "http://h/p?q=100%"},
    {"  http://h/a b\t\n?c d#e f  ", "", "http://h/a%20b?c%20d#e%20f"},
    {"https://h:443/", "", "https://h/"},
    {"https://h:0443/", "", "https://h/"},
    {"ws://h:443/", "", "ws://h:443/"},
    {"http://h/a/./b/%2e/c/%2E%2e/d", "", "http://h/a/b/d"},
    {"http://h/a/b/..", "", "http://h/a/"},
    {"http://h/../../x", "", "http://h/x"},
    {"http:\\\\h\\a\\b", "", "http://h/a/b"},
    {"foo:\\\\h\\a", "", "foo:\\\\h\\a"},
    {"http://user:pa:ss@h/", "", "http://user:pa%3Ass@h/"},
    {"http://a@b@h/", "", "http://a%40b@h/"},
    {"http://:@h/", "", "http://h/"},
    {"http://h?q'x", "", "http://h/?q%27x"},
    {"foo://h?q'x", "", "foo://h?q'x"},
    {"mailto:Someone@Example.com", "", "mailto:Someone@Example.com"},
    {"data:text/plain,a b", "", "data:text/plain,a b"},
    {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/"},
    {"foo://HoSt/", "", "foo://HoSt/"},
    {"file:///C|/x", "", "file:///C:/x"},
    {"file://C:/x/../../y", "", "file:///C:/y"},
    {"file://localhost/x", "", "file:///x"},
    {"x", "file:///C:/a/b", "file:///C:/a/x"},
    {"/y", "file:///C:/a/b", "file:///C:/y"},
    {"?q", "http://h/a/b?old#f", "http://h/a/b?q"},
    {"#g", "http://h/a/b?old#f", "http://h/a/b?old#g"},
    {"", "http://h/a/b?old#f", "http://h/a/b?old"},
    {"../c", "http://h/a/b/", "http://h/a/c"},
    {"//other/x", "https://h/a", "https://other/x"},
    {"#frag", "mailto:x", "mailto:x#frag"},
    {"http:x", "http://h/a/b", "http://h/a/x"},
    {"https:x", "http://h/a/b", "https://x/"},
};

TEST(UrlParse, SerializesAsTheStandardDoes) {
  for (const auto& c : kHrefCases) {
    SCOPED_TRACE(std::string(c.input) + " against " + std::string(c.base));
    const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.input, c.base);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(UrlParse, ComponentsAreViewsOfTheSerialization) {
  const auto url = Url::parse("HTTPS://us%65r:p%40ss@Sub.Example.COM:8443/a/b%2Fc/?x=1&y#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_TRUE(url->has_host());
  EXPECT_EQ(url->host(), "sub.example.com");
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->default_port(), std::optional<std::uint16_t>(443));
  EXPECT_EQ(url->pathname(), "/a/b%2Fc/");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string_view>{"a", "b%2Fc", ""}));
  EXPECT_EQ(url->query(), std::optional<std::string_view>("x=1&y"));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("top"));
  EXPECT_EQ(url->origin_host_port(), "sub.example.com:8443");
  EXPECT_FALSE(url->has_opaque_path());

  const auto opaque = Url::parse("mailto:a@b.c?subject=x");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->pathname(), "a@b.c");
  EXPECT_TRUE(opaque->path_segments().empty());
  EXPECT_EQ(opaque->query(), std::optional<std::string_view>("subject=x"));
  EXPECT_EQ(opaque->fragment(), std::nullopt);
  EXPECT_EQ(opaque->default_port(), std::nullopt);

  const auto empty_parts = Url::parse("http://h/?#");
  ASSERT_TRUE(empty_parts.ok());
  EXPECT_EQ(empty_parts->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty_parts->fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(empty_parts->port(), std::nullopt);

  const auto file = Url::parse("file:///docs/x");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->has_host());
  EXPECT_EQ(file->host(), "");
  EXPECT_EQ(file->path_segments(), (std::vector<std::string_view>{"docs", "x"}));

  const auto hostless = Url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(hostless.ok());
  EXPECT_EQ(hostless->pathname(), "//not-a-host/");
  EXPECT_EQ(hostless->path_segments(), (std::vector<std::string_view>{"", "not-a-host", ""}));
}

struct HostCase {
  std::string_view input;
  std::string_view host;
};

constexpr HostCase kHostCases[] = {
    // IPv4 in its number forms.
    {"http://192.168.0.1/", "192.168.0.1"},
    {"http://0xC0.0250.0.1/", "192.168.0.1"},
    {"http://3232235521/", "192.168.0.1"},
    {"http://0xc0a80001/", "192.168.0.1"},
    {"http://192.11010049/", "192.168.0.1"},
    {"http://192.168.1/", "192.168.0.1"},
    {"http://1.2.3.4./", "1.2.3.4"},
    {"http://0x/", "0.0.0.0"},
    {"http://00/", "0.0.0.0"},
    {"http://0x7f.1/", "127.0.0.1"},
    {"http://%31%32%37.0.0.1/", "127.0.0.1"},
    {"http://１２７.0.0.1/", "127.0.0.1"},  // full-width digits map to ASCII
    {"http://1.2.3.09a/", "1.2.3.09a"},     // last label is not a number: a domain
    // IPv6 compression and embedded IPv4.
    {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
    {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
    {"http://[1:0:0:0:2:0:0:3]/", "[1::2:0:0:3]"},
    {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
    {"http://[1:2:3:4:5:6:7::]/", "[1:2:3:4:5:6:7:0]"},
    {"http://[ABCD::]/", "[abcd::]"},
    {"foo://[::1]/", "[::1]"},
    // Domains.
    {"http://EXAMPLE.COM./", "example.com."},
    {"http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
    {"http://BÜCHER.de/", "xn--bcher-kva.de"},
    {"http://faß.de/", "xn--fa-hia.de"},  // non-transitional: ß stays
    {"http://a..b/", "a..b"},
    {"foo://EX%41mple/", "EX%41mple"},  // opaque hosts keep case and escapes
};

TEST(UrlHost, ParsesEveryHostForm) {
  for (const auto& c : kHostCases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->host(), c.host);
  }
}

struct FailureCase {
  std::string_view input;
  std::string_view base;
  std::string_view error;
};

constexpr FailureCase kFailureCases[] = {
    {"example.com/path", "", "relative URL without a base"},
    {"", "", "relative URL without a base"},
    {"x", "mailto:a", "relative URL with a cannot-be-a-base base"},
    {"http://", "", "empty host"},
    {"http://user@/x", "", "empty host"},
    {"http://:80/", "", "empty host"},
    {"foo://:80/", "", "empty host"},
    {"http://h:65536/", "", "invalid port number"},
    {"http://h:99999999999999999999/", "", "invalid port number"},
    {"http://h:8a/", "", "invalid port number"},
    {"http://a b:99999/", "", "invalid domain character"},  // the host is read before the port
    {"http://a b/", "", "invalid domain character"},
    {"http://a%25b/", "", "invalid domain character"},
    {"http://a<b/", "", "invalid domain character"},
    {"foo://a b/", "", "invalid domain character"},
    {"http://1.2.3.256/", "", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
    {"http://0x100000000/", "", "invalid IPv4 address"},
    {"http://1.2.3.08/", "", "invalid IPv4 address"},
    {"http://foo.09/", "", "invalid IPv4 address"},
    {"http://foo.0x10/", "", "invalid IPv4 address"},  // ends in a number, so it must be an address
    {"http://[::1/", "", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
    {"http://[1::2::3]/", "", "invalid IPv6 address"},
    {"http://[::1.2.3.256]/", "", "invalid IPv6 address"},
    {"http://[g::]/", "", "invalid IPv6 address"},
    {"http://xn--a/", "", "invalid international domain name"},
    {"http://a\xE2\x80\x8D"
     "b/",
     "", "invalid international domain name"},                      // ZWJ outside a joiner context
    {"http://\xC2\xAD/", "", "invalid international domain name"},  // maps to the empty name
    {"http://\xFF/", "", "invalid international domain name"},      // ill-formed UTF-8
};

TEST(UrlParse, FailsWithTheDocumentedTexts) {
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.input);
    const auto url = c.base.empty() ? Url::parse(c.input) : Url::parse(c.input, c.base);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(UrlParse, NullBaseMeansNoBase) {
  const auto relative = Url::parse("/x", nullptr);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "relative URL without a base");
  const auto absolute = Url::parse("http://h/x", nullptr);
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ(absolute->href(), "http://h/x");
}

TEST(UrlParse, BaseTextThatFailsIsTheError) {
  const auto url = Url::parse("/x", "http://[::1");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "invalid IPv6 address");
}

TEST(UrlParse, IllFormedUtf8OutsideTheHostIsPercentEncodedByteForByte) {
  const auto url = Url::parse("http://h/a\xFF?b\xC3#c\x80");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "http://h/a%FF?b%C3#c%80");
}

// ---------------------------------------------------------------------------------------------
// Setters

TEST(UrlSetters, FragmentIsEncodedWithTheFragmentSet) {
  auto url = Url::parse("http://h/p?q#old");
  ASSERT_TRUE(url.ok());
  url->set_fragment("a b`%41");
  EXPECT_EQ(url->href(), "http://h/p?q#a%20b%60%41");
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("a%20b%60%41"));
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "http://h/p?q");
  EXPECT_EQ(url->fragment(), std::nullopt);
  url->set_fragment("");
  EXPECT_EQ(url->href(), "http://h/p?q#");
}

TEST(UrlSetters, QueryKeepsEscapesAndMovesTheFragment) {
  auto url = Url::parse("http://h/p?old#frag");
  ASSERT_TRUE(url.ok());
  url->set_query("a=100%&b=%20 c#d'");
  EXPECT_EQ(url->href(), "http://h/p?a=100%&b=%20%20c%23d%27#frag");
  EXPECT_EQ(url->query(), std::optional<std::string_view>("a=100%&b=%20%20c%23d%27"));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("frag"));
  EXPECT_EQ(url->pathname(), "/p");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "http://h/p#frag");
  EXPECT_EQ(url->query(), std::nullopt);

  auto other = Url::parse("foo://h/p");
  ASSERT_TRUE(other.ok());
  other->set_query("it's");
  EXPECT_EQ(other->href(), "foo://h/p?it's");  // ' is encoded only in special URLs
}

TEST(UrlSetters, RemovingTheLastPartOfAnOpaqueUrlKeepsItAFixedPoint) {
  auto url = Url::parse("sc:a  #f");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->pathname(), "a  ");
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "sc:a");
  EXPECT_EQ(Url::parse(url->href())->href(), url->href());
}

TEST(UrlSetters, PortDropsTheDefaultAndShiftsTheRest) {
  auto url = Url::parse("http://u@h:81/p?q#f");
  ASSERT_TRUE(url.ok());
  url->set_port(8080);
  EXPECT_EQ(url->href(), "http://u@h:8080/p?q#f");
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8080));
  EXPECT_EQ(url->pathname(), "/p");
  EXPECT_EQ(url->query(), std::optional<std::string_view>("q"));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>("f"));
  url->set_port(80);
  EXPECT_EQ(url->href(), "http://u@h/p?q#f");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->origin_host_port(), "h");
  url->set_port(443);
  EXPECT_EQ(url->origin_host_port(), "h:443");
  url->set_port(std::nullopt);
  EXPECT_EQ(url->href(), "http://u@h/p?q#f");

  auto file = Url::parse("file:///x");
  ASSERT_TRUE(file.ok());
  file->set_port(99);  // file URLs cannot have a port
  EXPECT_EQ(file->href(), "file:///x");
}

TEST(UrlSetters, ClearingCredentialsKeepsEveryOtherComponent) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"http://user:pw@h.test:8080/a/@b?q=@#f@", "http://h.test:8080/a/@b?q=@#f@"},
      {"https://user@h.test/", "https://h.test/"},
      {"http://:pw@h.test/", "http://h.test/"},
      {"http://a%40b:c%3Ad@[::1]:81/", "http://[::1]:81/"},
      {"sc://u:p@host/x", "sc://host/x"},
      {"http://h.test/@user", "http://h.test/@user"},
      {"mailto:a@b.test", "mailto:a@b.test"},
      {"file:///x", "file:///x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok());
    url->clear_credentials();
    EXPECT_EQ(url->href(), c.expected);
    EXPECT_FALSE(url->has_credentials());
    // The offsets moved with the text: every component reads as a fresh parse reads it.
    auto fresh = Url::parse(c.expected);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(url->host(), fresh->host());
    EXPECT_EQ(url->port(), fresh->port());
    EXPECT_EQ(url->pathname(), fresh->pathname());
    EXPECT_EQ(url->query(), fresh->query());
    EXPECT_EQ(url->fragment(), fresh->fragment());
    EXPECT_EQ(url->username(), "");
    EXPECT_EQ(url->password(), "");
  }
  // The setters after it still find their parts.
  auto url = Url::parse("http://u:p@h.test:81/p?q#f");
  ASSERT_TRUE(url.ok());
  url->clear_credentials();
  url->set_port(82);
  url->set_query("z");
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "http://h.test:82/p?z");
}

// RFC 3986 6.2.2.1: the hex digits of an escape in upper case, nothing else touched.
TEST(UrlSetters, UpperCasingEscapesChangesOnlyTheirHexDigits) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.test/miasto/%c5%82odz", "https://h.test/miasto/%C5%82odz"},
      {"https://h.test/%C5%82", "https://h.test/%C5%82"},
      {"https://h.test/%e2%80%a4%E2%80%a4/x", "https://h.test/%E2%80%A4%E2%80%A4/x"},
      // Only a..f after "%" change: other letters, the host and the scheme stay.
      {"https://ab.test/abcdef/%2fcafe", "https://ab.test/abcdef/%2Fcafe"},
      {"https://h.test:8080/p?q=%c3%a9&r=ab#%7e", "https://h.test:8080/p?q=%C3%A9&r=ab#%7E"},
      // A "%" that starts no escape, and the text after an escape, are kept as they are.
      {"https://h.test/100%/%zz/%a/%ag", "https://h.test/100%/%zz/%a/%ag"},
      {"https://h.test/%%ab", "https://h.test/%%AB"},
      {"https://h.test/%25ab", "https://h.test/%25ab"},
      {"https://h.test/%25%ab", "https://h.test/%25%AB"},
      {"https://h.test/x%c", "https://h.test/x%c"},
      {"https://h.test/x%cd", "https://h.test/x%CD"},
      // The user information is not touched; a hostless URL's path is.
      {"https://u%3a:p%3a@h.test/%3a", "https://u%3a:p%3a@h.test/%3A"},
      {"mailto:a%2eb@x.test", "mailto:a%2Eb@x.test"},
      {"https://h.test/", "https://h.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok());
    url->uppercase_percent_escapes();
    EXPECT_EQ(url->href(), c.expected);
    // Every component keeps its place: a fresh parse of the result reads the same parts.
    auto fresh = Url::parse(c.expected);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(url->href(), fresh->href());
    EXPECT_EQ(url->username(), fresh->username());
    EXPECT_EQ(url->host(), fresh->host());
    EXPECT_EQ(url->port(), fresh->port());
    EXPECT_EQ(url->pathname(), fresh->pathname());
    EXPECT_EQ(url->query(), fresh->query());
    EXPECT_EQ(url->fragment(), fresh->fragment());
    // Once upper-cased, doing it again changes nothing.
    url->uppercase_percent_escapes();
    EXPECT_EQ(url->href(), c.expected);
  }
}

// A stored text of one or more lines: each line that is a web URL is written as the member writes
// it, any other line stays as it is.
TEST(UppercaseWebUrlEscapes, WritesEachWebUrlLineAsTheCrawlSpellsIt) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.test/miasto/%c5%82odz", "https://h.test/miasto/%C5%82odz"},
      {"http://h.test/?q=%c3%a9#%7e", "http://h.test/?q=%C3%A9#%7E"},
      {"https://h.test?q=%c3%a9", "https://h.test?q=%C3%A9"},
      {"https://h.test/100%/%zz/%a/%%ab/%25ab/x%c", "https://h.test/100%/%zz/%a/%%AB/%25ab/x%c"},
      {"https://h.test/x%cd", "https://h.test/x%CD"},
      // The user information, the scheme and a text that is no web URL stay.
      {"https://u%3a:p%3a@h.test/%3a", "https://u%3a:p%3a@h.test/%3A"},
      {"https://h.test", "https://h.test"},
      {"mailto:a%2eb@x.test", "mailto:a%2eb@x.test"},
      {"/relative/%c5%82", "/relative/%c5%82"},
      {"HTTPS://h.test/%c5", "HTTPS://h.test/%c5"},
      {"", ""},
      // An hreflang target: its code line stays, its URL line is written anew; a line break ends
      // an escape.
      {"de-at\nhttps://h.test/%c3%b6", "de-at\nhttps://h.test/%C3%B6"},
      {"https://h.test/%c\nab\nhttps://h.test/%ab", "https://h.test/%c\nab\nhttps://h.test/%AB"},
      {"\nhttps://h.test/%fe\n", "\nhttps://h.test/%FE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string written = uppercase_web_url_escapes(c.input);
    EXPECT_EQ(written, c.expected);
    EXPECT_EQ(uppercase_web_url_escapes(written), written);
    // A line that is a serialized web URL comes out as the URL's own upper-casing writes it.
    auto url = Url::parse(c.input);
    if (url.ok() && url->href() == c.input && (url->scheme() == "http" || url->scheme() == "https")) {
      url->uppercase_percent_escapes();
      EXPECT_EQ(url->href(), written);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, ParsesPlusEscapesAndMissingValues) {
  EXPECT_EQ(
      parse_form_urlencoded("a=1&b=x+y%20z&&c&=v&d=%zz%4&e=%E2%82%AC&f=a=b"),
      (Pairs{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"", "v"}, {"d", "%zz%4"}, {"e", "€"}, {"f", "a=b"}}));
  EXPECT_EQ(parse_form_urlencoded("x=%FF"), (Pairs{{"x", "\uFFFD"}}));
  EXPECT_EQ(parse_form_urlencoded("%2B=%2b"), (Pairs{{"+", "+"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&").empty());
}

TEST(FormUrlencoded, SerializesWithPlusAndUpperCaseEscapes) {
  const Pairs pairs{{"a b", "x+y"}, {"*-._", "~!'()"}, {"e", "€"}, {"empty", ""}, {"%", "100%"}};
  const std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=x%2By&*-._=%7E%21%27%28%29&e=%E2%82%AC&empty=&%25=100%25");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

TEST(FormUrlencoded, RoundTripsThroughTheParser) {
  // "+" and "%20" both read as a space and write as "+"; an invalid escape stays literal and
  // its "%" is escaped on the way out.
  const Pairs parsed = parse_form_urlencoded("q=a+b%20c&bad=%G1%&u=%C3%BC");
  EXPECT_EQ(parsed, (Pairs{{"q", "a b c"}, {"bad", "%G1%"}, {"u", "ü"}}));
  const std::string written = serialize_form_urlencoded(parsed);
  EXPECT_EQ(written, "q=a+b+c&bad=%25G1%25&u=%C3%BC");
  EXPECT_EQ(parse_form_urlencoded(written), parsed);
}

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  EXPECT_EQ(percent_decode("a%20b%2fc%"), "a b/c%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("+"), "+");
}

}  // namespace
}  // namespace veldcrawl::base
