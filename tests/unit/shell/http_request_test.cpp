#include "shell/http_request.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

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

// A socket pair whose reading end does not block, as the host's connections are.
class SocketPair {
 public:
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    EXPECT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
  }
  ~SocketPair() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  [[nodiscard]] int reading() const { return fds_[0]; }
  void send(std::string_view bytes) const {
    EXPECT_EQ(::send(fds_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void close_sending() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(RequestReader, TakesEachHeadAndTheBodyItDeclaresWhereverTheBytesAreCut) {
  const std::string post = "POST /ipc/x HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n";
  const std::string body = "{\"a\":\"b\r\n\"}";
  const std::string next = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string stream = post + body + next;
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{13}, stream.size()}) {
    SCOPED_TRACE(cut);
    SocketPair pair;
    RequestReader reader(1024);
    std::vector<std::string> read;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      pair.send(std::string_view(stream).substr(at, cut));
      while (reader.wants_bytes()) {
        const bool awaiting = reader.awaits_body();
        if (reader.receive(pair.reading()) != RequestReader::Received::bytes) break;
        // A receive while a body is awaited takes no byte past it.
        if (awaiting) EXPECT_LE(reader.buffered(), body.size());
        while (true) {
          if (reader.awaits_body()) {
            const auto taken = reader.take_body();
            if (!taken) break;
            read.push_back(*taken);
          } else {
            const auto head = reader.take_head();
            if (!head) break;
            read.push_back(*head);
            const auto parsed = parse_request_head(*head);
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            if (parsed->content_length > 0) reader.await_body(parsed->content_length);
          }
        }
      }
    }
    EXPECT_EQ(read, (std::vector<std::string>{post, body, next}));
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_FALSE(reader.head_too_large());
    pair.close_sending();
    EXPECT_EQ(reader.receive(pair.reading()), RequestReader::Received::ended);
  }
}

TEST(RequestReader, AHeadMustEndWithinTheBound) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";  // 27 bytes
  struct Case {
    std::string sent;
    std::size_t bound;
    bool taken;
    bool too_large;
  };
  const Case cases[] = {
      {head, head.size(), true, false},
      {head, head.size() - 1, false, true},
      {std::string(40, 'x'), 40, false, false},
      {std::string(41, 'x'), 40, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + " under " + std::to_string(c.bound));
    SocketPair pair;
    pair.send(c.sent);
    RequestReader reader(c.bound);
    ASSERT_EQ(reader.receive(pair.reading()), RequestReader::Received::bytes);
    EXPECT_EQ(reader.head_too_large(), c.too_large);
    EXPECT_EQ(reader.wants_bytes(), c.sent.size() <= c.bound);
    EXPECT_EQ(reader.take_head().has_value(), c.taken);
  }
}

TEST(RequestReader, AnEventStreamsClientIsNotHeard) {
  SocketPair pair;
  RequestReader reader(1024);
  reader.stream();
  pair.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(reader.receive(pair.reading()), RequestReader::Received::bytes);
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.receive(pair.reading()), RequestReader::Received::none_now);
}

}  // namespace
}  // namespace veldcrawl::shell
