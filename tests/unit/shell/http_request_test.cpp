#include "shell/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldcrawl::shell {
namespace {

TEST(HttpRequest, ParsesPathQueryAndHeaders) {
  auto head = parse_request_head(
      "POST /ipc/plugin%3Aopener%7Copen_url?a=b+c&token=x%2By&flag HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\nContent-Length: 12\r\nX-Veldcrawl-Window:  main \r\n"
      "Connection: keep-alive, Close\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->raw_path, "/ipc/plugin%3Aopener%7Copen_url");
  EXPECT_EQ(head->path, "/ipc/plugin:opener|open_url");
  EXPECT_EQ(head->query_value("a"), "b c");
  EXPECT_EQ(head->query_value("token"), "x+y");
  EXPECT_EQ(head->query_value("flag"), "");
  EXPECT_EQ(head->header("x-veldcrawl-window"), "main");
  EXPECT_EQ(head->content_length, 12u);
  EXPECT_TRUE(head->close_after);
  EXPECT_TRUE(head->expects_continue);
}

TEST(HttpRequest, RefusesMalformedAndAmbiguousHeads) {
  const char* cases[] = {
      "GET / HTTP/1.1\r\n\r\n",                                                        // no Host
      "GET http://evil.test/ HTTP/1.1\r\nHost: a\r\n\r\n",                             // not a path
      "GET / HTTP/2\r\nHost: a\r\n\r\n",                                               // version
      "get / HTTP/1.1\r\nHost: a\r\n\r\n",                                             // method
      "GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n",                                         // control byte
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",              // coded body
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",  // two lengths
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",                      // bad length
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", // overflow
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",                                  // two hosts
      "GET / HTTP/1.1\r\nHost a\r\n\r\n",                                              // no colon
      "GET / HTTP/1.1\r\nBad Name: 1\r\nHost: a\r\n\r\n",                              // name
      "GET / HTTP/1.1\r\nHost: a\r\n",                                                 // incomplete
  };
  for (const char* text : cases) EXPECT_FALSE(parse_request_head(text).ok()) << text;
  EXPECT_TRUE(parse_request_head("GET / HTTP/1.0\r\n\r\n").ok());
  EXPECT_TRUE(parse_request_head("GET / HTTP/1.0\r\n\r\n")->close_after);
}

TEST(HttpRequest, FindsTheEndOfAHead) {
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
}

TEST(HttpRequest, WritesHeadsAndChunks) {
  EXPECT_EQ(response_head(200, {{"Content-Type", "text/plain"}}, 5, false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(response_head(401, {}, std::nullopt, true),
            "HTTP/1.1 401 Unauthorized\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(chunk(std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
}

}  // namespace
}  // namespace veldcrawl::shell
