#include "crawler/headers.hpp"

#include <gtest/gtest.h>

#include "crawler/run_context.hpp"

namespace veldcrawl::crawler {
namespace {

using platform::HttpHeader;

struct BuildCase {
  std::string name;
  std::vector<codecs::CustomHeaderInput> custom;
  std::string cookie;
  codecs::AuthProfileInput auth;
  std::vector<std::pair<std::string, std::string>> custom_expected;
  std::vector<std::pair<std::string, std::string>> credentials_expected;
  std::string error;
};

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<HttpHeader>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& header : headers) out.emplace_back(header.name, header.value);
  return out;
}

TEST(BuildRequestHeaders, CasesOfTheSettings) {
  codecs::AuthProfileInput basic;
  basic.kind = "basic";
  basic.username = "ann";
  codecs::AuthProfileInput bearer;
  bearer.kind = "bearer";
  bearer.bearer_token = "tok\x01";
  codecs::AuthProfileInput bearer_ok;
  bearer_ok.kind = "bearer";
  bearer_ok.bearer_token = "abc";
  const std::vector<BuildCase> cases = {
      {"nothing", {}, "", {}, {}, {}, ""},
      {"spaces-only cookie sends none", {}, "   ", {}, {}, {}, ""},
      {"cookie trimmed", {}, "  a=1; b=2 ", {}, {}, {{"Cookie", "a=1; b=2"}}, ""},
      {"basic with empty password", {}, "", basic, {}, {{"Authorization", "Basic YW5uOg=="}}, ""},
      {"bearer", {}, "", bearer_ok, {}, {{"Authorization", "Bearer abc"}}, ""},
      {"bearer with a control byte",
       {},
       "",
       bearer,
       {},
       {},
       "Invalid bearer auth header: failed to parse header value"},
      {"custom headers in order, later name replaces",
       {{"X-A", "1"}, {"X-B", "tab\there"}, {"x-a", "\xc3\xa9"}},
       "",
       {},
       {{"X-A", "\xc3\xa9"}, {"X-B", "tab\there"}},
       {},
       ""},
      {"bad name",
       {{"Bad Name", "v"}},
       "",
       {},
       {},
       {},
       "Invalid custom header name: invalid HTTP header name"},
      {"control byte in a value",
       {{"X-A", "a\x02z"}},
       "",
       {},
       {},
       {},
       "Invalid custom header value for X-A: failed to parse header value"},
      {"DEL in the cookie", {}, "a\x7f", {}, {}, {}, "Invalid cookie header: failed to parse header value"},
  };
  for (const auto& c : cases) {
    CrawlRunContext context;
    context.custom_headers = c.custom;
    context.cookie_header = c.cookie;
    context.auth_profile = c.auth;
    auto built = build_request_headers(context);
    if (!c.error.empty()) {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(built.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.error();
    EXPECT_EQ(pairs(built->custom), c.custom_expected) << c.name;
    EXPECT_EQ(pairs(built->credentials), c.credentials_expected) << c.name;
  }
}

TEST(JoinHeaderValues, KeepsVisibleAsciiValuesTrimmedAndJoined) {
  const std::vector<HttpHeader> headers = {
      {"Cache-Control", "no-cache"}, {"cache-control", "   max-age=0  "},
      {"Server", "caf\xc3\xa9"},     {"X-Empty", "   "},
      {"Content-Length", "12"},      {"X-Robots-Tag", "noindex\x01"},
  };
  EXPECT_EQ(join_header_values(headers, "cache-control"), "no-cache, max-age=0");
  EXPECT_EQ(join_header_values(headers, "server"), std::nullopt);
  EXPECT_EQ(join_header_values(headers, "x-empty"), std::nullopt);
  EXPECT_EQ(join_header_values(headers, "missing"), std::nullopt);

  const CapturedHeaders captured = capture_response_headers(headers);
  EXPECT_EQ(captured.cache_control, "no-cache, max-age=0");
  EXPECT_EQ(captured.content_length, "12");
  EXPECT_EQ(captured.server, std::nullopt);
  EXPECT_EQ(captured.x_robots_tag, std::nullopt);
}

TEST(HeaderRules, NameTokensAndValueBytes) {
  EXPECT_TRUE(is_header_name_token("X-Custom_1.a~"));
  EXPECT_FALSE(is_header_name_token(""));
  EXPECT_FALSE(is_header_name_token("X:Y"));
  EXPECT_FALSE(is_header_name_token("X\xc3\xa9"));
  EXPECT_TRUE(is_header_value_text("a\tb \xff"));
  EXPECT_FALSE(is_header_value_text("a\rb"));
  EXPECT_FALSE(is_header_value_text("a\x7f"));
}

}  // namespace
}  // namespace veldcrawl::crawler
