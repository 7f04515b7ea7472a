/*
 * Checks the header code on both sides of a fetch: building request headers from a scan's
 * settings, and reading response headers, including the search of Link headers for a relation. The
 * larger tests are tables whose case names are printed on failure, and no database is used. Name
 * and value rules recur throughout: a control byte makes a setting an error when sending, but only
 * makes the header count as absent when reading.
 */
#include "crawler/headers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/run_context.hpp"

namespace veldcrawl::crawler {
namespace {

using platform::HttpHeader;

// An empty error means the build must succeed, and only then are the two expected lists compared.
// Custom headers and credentials are listed apart because the build result holds them in separate
// lists.
struct BuildCase {
  std::string name;
  std::vector<codecs::CustomHeaderInput> custom;
  std::string cookie;
  codecs::AuthProfileInput auth;
  std::vector<std::pair<std::string, std::string>> custom_expected;
  std::vector<std::pair<std::string, std::string>> credentials_expected;
  std::string error;
};

// Keeps order and the spelling of names, so comparing the result also checks both.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<HttpHeader>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& header : headers) out.emplace_back(header.name, header.value);
  return out;
}

TEST(BuildRequestHeaders, CasesOfTheSettings) {
  codecs::AuthProfileInput basic;
  // The password is left unset: the expected value encodes the user name and a colon with nothing
  // after it, so an empty password still sends the header.
  basic.kind = "basic";
  basic.username = "ann";
  codecs::AuthProfileInput bearer;
  bearer.kind = "bearer";
  bearer.bearer_token = "tok\x01";
  codecs::AuthProfileInput bearer_ok;
  bearer_ok.kind = "bearer";
  bearer_ok.bearer_token = "abc";
  // A repeated custom name is matched without regard to case, and its new value goes into the
  // first one's place: X-A, X-B, x-a gives X-A with the last value, then X-B. Tabs and bytes above
  // 0x7F pass in a value, while other control bytes and DEL fail the whole build. Error texts are
  // compared in full.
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
    // A failed build has no headers to read, so the case ends here, before built is dereferenced.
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

// Values of one name, in any case, are trimmed and joined with a comma and a blank. A value that
// is blank, or that holds a non-ASCII or control byte, is dropped, and with no value left the
// result is nullopt, not an empty string.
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

  // The captured fields follow the same rules as the join, and the content length stays text.
  const CapturedHeaders captured = capture_response_headers(headers);
  EXPECT_EQ(captured.cache_control, "no-cache, max-age=0");
  EXPECT_EQ(captured.content_length, "12");
  EXPECT_EQ(captured.server, std::nullopt);
  EXPECT_EQ(captured.x_robots_tag, std::nullopt);
}

// nullopt in canonical means that no link of the headers may match.
struct LinkCase {
  std::string_view name;
  std::vector<HttpHeader> headers;
  std::optional<std::string> canonical;
};

TEST(FirstLinkTarget, ReadsLinkHeadersAsTheRfcDoes) {
  // The leading slash makes this one byte longer than kMaxLinkTargetBytes, the smallest target
  // that is over the bound.
  const std::string long_target = "/" + std::string(kMaxLinkTargetBytes, 'a');
  // What a bad part costs differs by case. A target that is too long loses only its own link, and
  // the next link in the header still counts. Junk after a parameter ends that header's links, but
  // a later Link header is still read. A control byte drops its whole header. The first rel and
  // the first anchor of a link decide, and a non-empty anchor rules the link out.
  const std::vector<LinkCase> cases = {
      {"quoted rel", {{"Link", R"(<https://site/c>; rel="canonical")"}}, "https://site/c"},
      {"token rel, no blanks", {{"Link", "</c>;rel=canonical"}}, "/c"},
      {"names and types in any case", {{"LINK", R"(</c>; REL="Canonical")"}}, "/c"},
      {"one of several types", {{"Link", R"(</c>; rel="alternate  canonical")"}}, "/c"},
      {"tab between the types", {{"Link", "</c>; rel=\"alternate\tcanonical\""}}, "/c"},
      {"second link of a header",
       {{"Link", R"(</style.css>; rel=preload; as=style, </c>; rel="canonical")"}},
       "/c"},
      {"second header", {{"Link", R"(</a>; rel="next")"}, {"link", R"(</c>; rel="canonical")"}}, "/c"},
      {"first of two canonicals",
       {{"Link", R"(</one>; rel="canonical", </two>; rel="canonical")"}},
       "/one"},
      {"comma inside the target", {{"Link", R"(</a,b>; rel="canonical")"}}, "/a,b"},
      {"comma and semicolon inside a quoted parameter",
       {{"Link", R"(</a>; title="x, y; rel=canonical", </c>; rel=canonical)"}},
       "/c"},
      {"escaped quote inside a quoted parameter",
       {{"Link", R"(</a>; title="\", rel=canonical", </c>; rel="canonical")"}},
       "/c"},
      {"only the first rel counts", {{"Link", R"(</a>; rel="next"; rel="canonical")"}}, std::nullopt},
      {"a rel* is another parameter", {{"Link", R"(</a>; rel*=UTF-8''canonical)"}}, std::nullopt},
      {"another relation", {{"Link", R"(</a>; rel="canonicalize")"}}, std::nullopt},
      {"the type in another parameter", {{"Link", R"(</a>; title="canonical")"}}, std::nullopt},
      {"no parameters", {{"Link", "</a>"}}, std::nullopt},
      {"anchor names another context", {{"Link", R"(</a>; rel=canonical; anchor="/other")"}}, std::nullopt},
      {"empty anchor is the response", {{"Link", R"(</a>; rel=canonical; anchor="")"}}, "/a"},
      {"only the first anchor counts", {{"Link", R"(</a>; Anchor=""; rel=canonical; anchor="/x")"}}, "/a"},
      {"other header names", {{"X-Link", R"(</a>; rel=canonical)"}, {"Links", R"(</b>; rel=canonical)"}},
       std::nullopt},
      {"target without its closing bracket", {{"Link", R"(</a; rel=canonical)"}}, std::nullopt},
      {"garbage ends the header's links",
       {{"Link", R"(</a>; rel="next" junk, </b>; rel=canonical)"}, {"Link", R"(</c>; rel=canonical)"}},
       "/c"},
      {"a value that is no link", {{"Link", R"(rel=canonical; </a>)"}}, std::nullopt},
      {"control byte skips the header",
       {{"Link", "</a>; rel=canonical\x01"}, {"Link", "</b>; rel=canonical"}},
       "/b"},
      {"target longer than the bound",
       {{"Link", "<" + long_target + ">; rel=canonical, </short>; rel=canonical"}},
       "/short"},
      {"blank target kept as written", {{"Link", R"(< /c >; rel=canonical)"}}, " /c "},
      {"no Link header", {{"Content-Type", "text/html"}}, std::nullopt},
  };
  for (const LinkCase& c : cases) EXPECT_EQ(first_link_target(c.headers, "canonical"), c.canonical) << c.name;
}

TEST(FirstLinkTarget, LongHeadersInOnePass) {
  // Thousands of unterminated quotes and parameters: each byte is read once.
  std::string parameters = "</a>";
  // Each round adds an opening quote and an escaped one. A scan that went back to the start at
  // every quote would take time growing with the square of the length. This header yields no
  // canonical link, so the answer must come from the second.
  for (int i = 0; i < 100000; ++i) parameters += "; x=\"\\\"";
  std::string links;
  for (int i = 0; i < 100000; ++i) links += "</a>; rel=next, ";
  // The only canonical link comes after 100,000 others, so the search has to reach the very end of
  // the value.
  links += "</c>; rel=canonical";
  const std::vector<HttpHeader> headers = {{"Link", parameters}, {"Link", links}};
  EXPECT_EQ(first_link_target(headers, "canonical"), "/c");
}

// Names are stricter than values: a name can't be empty or hold a colon or a non-ASCII byte, while
// a value may hold tabs, blanks and bytes up to 0xFF. A carriage return is refused because it
// could end the header line early.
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
