#include "platform/http.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ca_roots.hpp"
#include "raw_server.hpp"
#include "site_server.hpp"

namespace veldcrawl::platform {
namespace {

using fixtures::Page;
using fixtures::RawServer;
using fixtures::SiteServer;
using namespace std::chrono_literals;

std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  if (options.user_agent.empty()) options.user_agent = "veldcrawl-test/1.0";
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.ok());
  return client.ok() ? client.value() : nullptr;
}

// Runs the client until every started transfer has been reported, keyed by id.
std::map<TransferId, Result<HttpResponse>> wait_all(HttpClient& client) {
  std::map<TransferId, Result<HttpResponse>> done;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (client.running() > 0 && std::chrono::steady_clock::now() < give_up) {
    for (HttpCompletion& completion : client.wait(250ms)) {
      EXPECT_FALSE(done.contains(completion.id)) << "reported twice: " << completion.id;
      done.emplace(completion.id, std::move(completion.outcome));
    }
  }
  return done;
}

Result<HttpResponse> get_one(HttpClient& client, HttpRequest request) {
  const TransferId id = client.start(std::move(request));
  auto done = wait_all(client);
  EXPECT_EQ(done.size(), 1u);
  if (!done.contains(id)) return fail("not reported");
  return std::move(done.at(id));
}

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A port on 127.0.0.1 that refuses connections: bound, so no other server can take it while the
// test runs, but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Page home = Page::html("<p>home</p>");
    home.headers = {{"X-Robots-Tag", "noindex"}, {"Cache-Control", "no-cache"}, {"Cache-Control", "private"}};
    site_.route("site.localhost", "/", home);
    site_.route("other.localhost", "/", Page::html("<p>other</p>"));
    site_.route("site.localhost", "/echo", Page::html("echo"));
    site_.route("site.localhost", "/moved", Page::redirect(301, "/"));
    site_.route("site.localhost", "/large", Page::text(std::string(2u * 1024u * 1024u, 'x'), "text/html"));
    Page slow = Page::html("slow");
    slow.delay = 300ms;
    site_.route("site.localhost", "/slow", slow);
    Page hang = Page::html("never");
    hang.never_answers = true;
    site_.route("site.localhost", "/hang", hang);
    ASSERT_TRUE(site_.start());
  }

  SiteServer site_;
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBodyThroughWaitAndFetch) {
  auto client = make_client();
  const auto before = std::chrono::steady_clock::now();
  for (const bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "fetch" : "wait");
    HttpRequest request{.url = site_.url("site.localhost", "/")};
    const Result<HttpResponse> response = blocking ? client->fetch(request) : get_one(*client, request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "<p>home</p>");
    EXPECT_FALSE(response->body_error);
    EXPECT_GE(response->headers_at, before);
    EXPECT_EQ(first_header_value(response->headers, "x-robots-tag"), "noindex");
    EXPECT_EQ(first_header_value(response->headers, "CONTENT-TYPE"), "text/html; charset=utf-8");
    EXPECT_EQ(first_header_value(response->headers, "cache-control"), "no-cache");
    std::vector<std::string> cache_control;
    for (const HttpHeader& header : response->headers) {
      if (header.name == "Cache-Control") cache_control.push_back(header.value);
    }
    EXPECT_EQ(cache_control, (std::vector<std::string>{"no-cache", "private"}));
    EXPECT_FALSE(first_header_value(response->headers, "location"));
  }
  EXPECT_EQ(site_.count("site.localhost", "/"), 2u);
}

TEST_F(HttpClientTest, NeverFollowsRedirects) {
  auto client = make_client();
  const auto response = client->fetch({.url = site_.url("site.localhost", "/moved")});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 301);
  EXPECT_EQ(first_header_value(response->headers, "Location"), "/");
  EXPECT_EQ(site_.count("site.localhost", "/"), 0u);
}

TEST(HttpClientWire, KeepsFinalHeadersInOrderAsReceivedAndDropsInterimOnes) {
  RawServer raw(
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
      "HTTP/1.1 200 OK\r\nZ-Last: 1\r\nset-cookie: a=1\r\nA-First:   2  \r\nSet-Cookie: b=2\r\n"
      "Folded: one\r\n  two\r\nEmpty:\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ASSERT_TRUE(raw.start());
  auto client = make_client();
  const auto response = client->fetch({.url = raw.url("site.localhost", "/")});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "ok");
  std::vector<std::pair<std::string, std::string>> got;
  for (const HttpHeader& header : response->headers) got.emplace_back(header.name, header.value);
  const std::vector<std::pair<std::string, std::string>> want{
      {"Z-Last", "1"},       {"set-cookie", "a=1"}, {"A-First", "2"},        {"Set-Cookie", "b=2"},
      {"Folded", "one two"}, {"Empty", ""},         {"Content-Length", "2"}, {"Connection", "close"}};
  EXPECT_EQ(got, want);
}

// Responses libcurl reads without complaint, each with lines that only the status line's place,
// the end of the block or the trailer part tell apart.
TEST(HttpClientWire, ReadsOnlyTheFinalBlocksFieldsWhereLibcurlEndsIt) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string response;
    Fields fields;
    std::string body;
  };
  const Case cases[] = {
      {"a field line that starts like a status line is a field line",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nHTTP/1.1 500: x\r\nX-B: 2\r\nContent-Length: 2\r\nConnection: "
       "close\r\n\r\nok",
       {{"X-A", "1"}, {"HTTP/1.1 500", "x"}, {"X-B", "2"}, {"Content-Length", "2"}, {"Connection", "close"}},
       "ok"},
      {"trailer fields, even one that starts like a status line, are not the response's",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
       "2\r\nok\r\n0\r\nHTTP/1.1 500: x\r\nX-Robots-Tag: noindex\r\n\r\n",
       {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}},
       "ok"},
      {"a line that starts with a CR ends the block, as libcurl ends it",
       "HTTP/1.1 200 OK\r\nA: 1\r\nConnection: close\r\n\rX: 1\r\nbody",
       {{"A", "1"}, {"Connection", "close"}},
       "body"},
      {"a bare CR in a line is a space",
       "HTTP/1.1 200 OK\r\nA: x\ry\r\nB: 1\r\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       {{"A", "x y"}, {"B", "1"}, {"Content-Length", "2"}, {"Connection", "close"}},
       "ok"},
  };
  auto client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.response);
    ASSERT_TRUE(raw.start());
    const auto response = client->fetch({.url = raw.url("site.localhost", "/")});
    EXPECT_TRUE(response.ok()) << response.error();
    if (!response.ok()) continue;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    Fields got;
    for (const HttpHeader& header : response->headers) got.emplace_back(header.name, header.value);
    EXPECT_EQ(got, c.fields);
  }
}

TEST(HttpClientWire, ResponseHeadersPastTheBoundAreReportedAsSuch) {
  // 5,000 headers of 80 bytes: more header bytes than the client accepts.
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 5000; ++i)
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'v') + "\r\n";
  RawServer raw(head + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
  ASSERT_TRUE(raw.start());
  auto client = make_client();
  const std::string url = raw.url("site.localhost", "/many-headers");
  const auto response = client->fetch({.url = url});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "response headers too large for url (" + url + ")");
}

TEST(HttpClientWire, SendsUserAgentDefaultHeadersAndCredentialsOnlyWhenAsked) {
  SiteServer site;
  site.route("site.localhost", "/", Page::html("x"));
  ASSERT_TRUE(site.start());
  HttpClientOptions options;
  options.user_agent = "veldcrawl bot/2";
  options.headers = {{"X-Custom", "one"}, {"Accept-Language", "de"}};
  options.credential_headers = {{"Cookie", "session=abc"}, {"Authorization", "Bearer t0ken"}};
  auto client = make_client(options);
  ASSERT_TRUE(client->fetch({.url = site.url("site.localhost", "/")}).ok());
  ASSERT_TRUE(client->fetch({.url = site.url("site.localhost", "/"), .with_credentials = true}).ok());
  ASSERT_TRUE(
      client->fetch({.url = site.url("site.localhost", "/"), .headers = {{"Range", "bytes=0-"}}}).ok());
  const auto log = site.requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& entry : log) {
    EXPECT_EQ(entry.header("User-Agent"), "veldcrawl bot/2");
    EXPECT_EQ(entry.header("X-Custom"), "one");
    EXPECT_EQ(entry.header("Accept-Language"), "de");
    const std::string encodings = entry.header("Accept-Encoding").value_or("");
    EXPECT_NE(encodings.find("gzip"), std::string::npos);
    EXPECT_NE(encodings.find("deflate"), std::string::npos);
    EXPECT_NE(encodings.find("br"), std::string::npos);
  }
  EXPECT_FALSE(log[0].header("Cookie"));
  EXPECT_FALSE(log[0].header("Authorization"));
  EXPECT_EQ(log[1].header("Cookie"), "session=abc");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer t0ken");
  EXPECT_FALSE(log[2].header("Cookie"));
  EXPECT_EQ(log[2].header("Range"), "bytes=0-");
  EXPECT_FALSE(log[0].header("Range"));
}

// A user name or password written in a URL would go out as Basic authentication: such a URL is
// refused before any byte is sent, and so is a redirect target with them that the client follows.
TEST(HttpClientWire, SendsNoCredentialsWrittenInAUrl) {
  SiteServer site;
  site.route("site.localhost", "/", Page::html("x"));
  ASSERT_TRUE(site.start());
  const std::string authority = "site.localhost:" + std::to_string(site.port());
  site.route("site.localhost", "/hop", Page::redirect(302, "http://ann:pw@" + authority + "/"));
  auto client = make_client();
  for (const std::string& url : {"http://ann:pw@" + authority + "/", "http://ann@" + authority + "/",
                                "http://:pw@" + authority + "/"}) {
    SCOPED_TRACE(url);
    const auto response = client->fetch({.url = url});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "builder error for url (" + url + ")");
    const auto started = get_one(*client, {.url = url});
    EXPECT_FALSE(started.ok());
  }
  EXPECT_TRUE(site.requests().empty());

  // A followed redirect reaches "/" without user information, and never with it.
  site.route("site.localhost", "/plain-hop", Page::redirect(302, "http://" + authority + "/"));
  const auto plain = client->fetch({.url = site.url("site.localhost", "/plain-hop"), .max_redirects = 3});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(site.count("site.localhost", "/"), 1u);
  const auto followed = client->fetch({.url = site.url("site.localhost", "/hop"), .max_redirects = 3});
  if (followed.ok()) EXPECT_EQ(followed->status, 302);
  EXPECT_EQ(site.count("site.localhost", "/hop"), 1u);
  EXPECT_EQ(site.count("site.localhost", "/"), 1u);
  for (const auto& entry : site.requests()) EXPECT_FALSE(entry.header("Authorization")) << entry.target;
}

TEST_F(HttpClientTest, HeadRequestsHaveNoBody) {
  auto client = make_client();
  const auto response =
      get_one(*client, {.url = site_.url("site.localhost", "/"), .method = HttpMethod::head});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body);
  EXPECT_FALSE(response->body_error);
  ASSERT_EQ(site_.requests().size(), 1u);
  EXPECT_EQ(site_.requests()[0].method, "HEAD");
}

TEST(HttpClientWire, UnwantedBodyIsNotDownloadedAndIsNoError) {
  // The body never arrives in full: reading it would run into the time-out.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 1000000\r\n\r\n%PDF-1.7",
                RawServer::After::stall);
  ASSERT_TRUE(raw.start());
  HttpClientOptions options;
  options.request_timeout = 600s;
  auto client = make_client(options);
  std::int64_t seen_status = 0;
  std::string seen_type;
  HttpRequest request{.url = raw.url("site.localhost", "/doc.pdf")};
  request.want_body = [&](std::int64_t status, std::span<const HttpHeader> headers) {
    seen_status = status;
    seen_type = std::string(first_header_value(headers, "content-type").value_or(""));
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  const auto response = get_one(*client, request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body);
  EXPECT_FALSE(response->body_error);
  EXPECT_EQ(first_header_value(response->headers, "Content-Length"), "1000000");
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(seen_type, "application/pdf");

  // Wanted, the same body runs into the time-out while it is read (the head has arrived long
  // before it, however busy the machine).
  request.want_body = [](std::int64_t, std::span<const HttpHeader>) { return true; };
  options.request_timeout = 3s;
  const auto read = make_client(options)->fetch(request);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->status, 200);
  EXPECT_FALSE(read->body);
  EXPECT_EQ(read->body_error,
            "request or response body error for url (" + request.url + "): operation timed out");
}

TEST(HttpClientWire, BodyCutShortIsABodyError) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<html>");
  ASSERT_TRUE(raw.start());
  auto client = make_client();
  const std::string url = raw.url("site.localhost", "/");
  const auto response = client->fetch({.url = url});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body);
  EXPECT_EQ(response->body_error, "request or response body error for url (" + url + ")");
}

// A body that breaks off after its headers, each way libcurl reports it (a chunked body whose last
// chunk never comes: CURLE_PARTIAL_FILE; a connection reset mid-body: CURLE_RECV_ERROR), is a body
// error beside the status, never a body.
TEST(HttpClientWire, BodiesThatBreakOffAreBodyErrors) {
  struct Case {
    const char* name;
    std::string response;
    RawServer::After after;
  };
  const Case cases[] = {
      {"chunked body without its last chunk",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n<html>\r\n",
       RawServer::After::close},
      {"connection reset mid-body",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<html>",
       RawServer::After::reset},
      {"Content-Length never reached",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n<html>",
       RawServer::After::close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.response, c.after);
    ASSERT_TRUE(raw.start());
    auto client = make_client();
    const std::string url = raw.url("site.localhost", "/");
    const auto response = client->fetch({.url = url});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->body);
    EXPECT_EQ(response->body_error, "request or response body error for url (" + url + ")");
  }
}

TEST_F(HttpClientTest, ErrorTextsNameTheFailedStepAndTheUrl) {
  // Only the hanging page runs into the time-out; the other failures get time enough on a loaded
  // machine not to.
  HttpClientOptions quick_options;
  quick_options.request_timeout = 400ms;
  quick_options.connect_timeout = 400ms;
  auto quick = make_client(quick_options);
  auto patient = make_client();
  const std::string hang = site_.url("site.localhost", "/hang");
  const RefusingPort refusing;
  const std::string refused = "http://site.localhost:" + std::to_string(refusing.port()) + "/";
  // A TLS handshake with a plain HTTP server fails.
  const std::string not_tls = "https://site.localhost:" + std::to_string(site_.port()) + "/";
  struct Case {
    std::string url;
    std::string error;
    HttpClient* client;
  };
  const std::vector<Case> cases{
      {hang, "error sending request for url (" + hang + "): operation timed out", quick.get()},
      {refused, "error sending request for url (" + refused + ")", patient.get()},
      {not_tls, "error sending request for url (" + not_tls + ")", patient.get()},
      {"ftp://site.localhost/file", "builder error for url (ftp://site.localhost/file)", patient.get()},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)", patient.get()},
      {"not a url", "builder error for url (not a url)", patient.get()},
  };
  std::map<std::pair<HttpClient*, TransferId>, std::string> expected;
  for (const Case& c : cases) expected[{c.client, c.client->start({.url = c.url})}] = c.error;
  std::size_t reported = 0;
  for (HttpClient* client : {quick.get(), patient.get()}) {
    for (const auto& [id, outcome] : wait_all(*client)) {
      ++reported;
      const std::string& want = expected[{client, id}];
      ASSERT_FALSE(outcome.ok()) << want;
      EXPECT_EQ(outcome.error(), want);
    }
  }
  EXPECT_EQ(reported, cases.size());
  for (const Case& c : cases) {
    const auto blocking = c.client->fetch({.url = c.url});
    ASSERT_FALSE(blocking.ok()) << c.url;
    EXPECT_EQ(blocking.error(), c.error);
  }
  const auto bad_header =
      patient->fetch({.url = site_.url("site.localhost", "/"), .headers = {{"X-A", "1\r\nX-B: 2"}}});
  ASSERT_FALSE(bad_header.ok());
  EXPECT_EQ(bad_header.error(), "builder error for url (" + site_.url("site.localhost", "/") + ")");
}

TEST(HttpClientWire, ConnectTimeOutIsATimeOut) {
  // A listener whose accept queue is full: the kernel drops further connection attempts, so the
  // client's connect never completes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    static_cast<void>(::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  HttpClientOptions options;
  options.connect_timeout = 300ms;
  options.request_timeout = 600s;
  auto client = make_client(options);
  const std::string url = "http://site.localhost:" + std::to_string(ntohs(address.sin_port)) + "/";
  const auto start = std::chrono::steady_clock::now();
  const auto response = client->fetch({.url = url});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "error sending request for url (" + url + "): operation timed out");
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(HttpClientWire, DecodesCompressedBodiesAndReportsBrokenOnes) {
  const std::string text = "<p>" + std::string(5000, 'b') + "</p>";
  SiteServer site;
  const auto compressed = [](std::string body, std::string encoding) {
    Page page = Page::text(std::move(body), "text/html");
    page.headers = {{"Content-Encoding", std::move(encoding)}};
    return page;
  };
  site.route(
      "site.localhost", "/gzip",
      compressed(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca"
                             "\x2c\x50\x48\xca\x4f\xa9\x04\x00\xad\xd6\xc9\x4c\x0f\x00\x00\x00",
                             35),
                 "gzip"));
  site.route("site.localhost", "/deflate",
             compressed(std::string(
                            "\x78\x9c\xcb\x48\xcd\xc9\xc9\x57\x48\x49\x4d\xcb\x49\x2c\x49\x55\x48\xca\x4f\xa9"
                            "\x04\x00\x40\xf4\x06\xd8",
                            26),
                        "deflate"));
  site.route("site.localhost", "/br", compressed(brotli(text), "br"));
  site.route("site.localhost", "/broken", compressed("this is not gzip at all", "gzip"));
  ASSERT_TRUE(site.start());
  auto client = make_client();
  struct Case {
    std::string target;
    std::string body;
  };
  for (const Case& c :
       std::vector<Case>{{"/gzip", "hello gzip body"}, {"/deflate", "hello deflate body"}, {"/br", text}}) {
    SCOPED_TRACE(c.target);
    const auto response = client->fetch({.url = site.url("site.localhost", c.target)});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, c.body);
  }
  const std::string broken = site.url("site.localhost", "/broken");
  const auto response = get_one(*client, {.url = broken});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body);
  EXPECT_EQ(response->body_error, "error decoding response body for url (" + broken + ")");
}

TEST_F(HttpClientTest, BodyLargerThanTheBoundIsABodyError) {
  const std::string url = site_.url("site.localhost", "/large");
  struct Case {
    std::size_t max_body_bytes;
    std::optional<std::string> body_error;
  };
  const std::vector<Case> cases{
      {1024u * 1024u, "response body larger than 1 MB for url (" + url + ")"},
      {1000u, "response body larger than 1000 bytes for url (" + url + ")"},
      {2u * 1024u * 1024u, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_body_bytes);
    HttpClientOptions options;
    options.max_body_bytes = c.max_body_bytes;
    auto client = make_client(options);
    const auto response = get_one(*client, {.url = url});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_error, c.body_error);
    EXPECT_EQ(response->body.has_value(), !c.body_error.has_value());
  }
}

TEST_F(HttpClientTest, CancelledTransfersAreNeverReported) {
  auto client = make_client();
  const auto idle_start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->wait(600s).empty());  // nothing running: returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - idle_start, 60s);
  const TransferId hang = client->start({.url = site_.url("site.localhost", "/hang")});
  const TransferId builder = client->start({.url = "ftp://site.localhost/"});
  const TransferId home = client->start({.url = site_.url("site.localhost", "/")});
  EXPECT_EQ(client->running(), 3u);
  client->cancel(hang);
  client->cancel(builder);
  client->cancel(9999);
  EXPECT_EQ(client->running(), 1u);
  const auto done = wait_all(*client);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done.contains(home));
  EXPECT_EQ(client->running(), 0u);
}

TEST_F(HttpClientTest, RunsManyTransfersAtOnce) {
  auto client = make_client();
  std::set<TransferId> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string host = i % 2 == 0 ? "site.localhost" : "other.localhost";
    ids.insert(client->start(
        {.url = i % 2 == 0 ? site_.url(host, "/slow?n=" + std::to_string(i)) : site_.url(host, "/")}));
  }
  EXPECT_EQ(client->running(), 20u);
  // A wait that ends by its time-out returns whatever completed, possibly nothing.
  const auto early = client->wait(1ms);
  auto done = wait_all(*client);
  for (const auto& completion : early) done.emplace(completion.id, completion.outcome);
  ASSERT_EQ(done.size(), 20u);
  for (const auto& [id, outcome] : done) {
    EXPECT_TRUE(ids.contains(id));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status, 200);
  }
  // The ten slow requests (300 ms each) arrived together, not one after the other (that would take
  // 2.7 s) nor after a dropped connection attempt's one-second retry.
  std::vector<std::chrono::steady_clock::time_point> slow;
  for (const auto& entry : site_.requests()) {
    if (entry.target.starts_with("/slow")) slow.push_back(entry.at);
  }
  ASSERT_EQ(slow.size(), 10u);
  EXPECT_LT(*std::max_element(slow.begin(), slow.end()) - *std::min_element(slow.begin(), slow.end()), 900ms);
}

TEST_F(HttpClientTest, ClientsOnSeveralThreadsAtOnceEachWork) {
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, &succeeded] {
      auto client = HttpClient::create({.user_agent = "veldcrawl-test"});
      if (!client.ok()) return;
      const TransferId id = client.value()->start({.url = site_.url("other.localhost", "/")});
      for (const auto& completion : wait_all(*client.value())) {
        if (completion.first == id && completion.second.ok() && completion.second->body == "<p>other</p>")
          ++succeeded;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded, 8);
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HttpClientProxy, UpperCaseHttpProxyCarriesPlainHttpRequests) {
  SiteServer proxy;
  ASSERT_TRUE(proxy.start());
  const RefusingPort refusing;
  const std::string target = "http://proxied.localhost:" + std::to_string(refusing.port()) + "/page";
  for (const bool cgi : {false, true}) {
    SCOPED_TRACE(cgi ? "under CGI" : "plain");
    ScopedEnvironment environment;
    environment.set("http_proxy", nullptr);
    environment.set("no_proxy", nullptr);
    environment.set("NO_PROXY", nullptr);
    environment.set("ALL_PROXY", nullptr);
    environment.set("all_proxy", nullptr);
    environment.set("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    environment.set("REQUEST_METHOD", cgi ? "GET" : nullptr);
    proxy.clear_log();
    auto client = make_client();
    const auto response = client->fetch({.url = target});
    if (cgi) {
      // Under CGI the variable may come from the client's Proxy header and is not used.
      EXPECT_FALSE(response.ok());
      EXPECT_TRUE(proxy.requests().empty());
    } else {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->status, 404);  // the fixture knows no such host
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].target, target);
      EXPECT_EQ(proxy.requests()[0].host, "proxied.localhost");
    }
  }
}

TEST(HttpClientProxy, NoProxyBypassesTheProxy) {
  SiteServer proxy;
  ASSERT_TRUE(proxy.start());
  SiteServer site;
  site.route("site.localhost", "/", Page::html("direct"));
  ASSERT_TRUE(site.start());
  ScopedEnvironment environment;
  environment.set("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  environment.set("HTTP_PROXY", nullptr);
  environment.set("no_proxy", nullptr);
  environment.set("NO_PROXY", "site.localhost");
  auto client = make_client();
  const auto response = client->fetch({.url = site.url("site.localhost", "/")});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "direct");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClientRoots, EmbedsTheMozillaRootList) {
  const std::string_view pem = embedded_ca_roots();
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
  std::size_t count = 0;
  for (std::size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = pem.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace veldcrawl::platform
