#include "shell/loopback_host.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../config/config_test_support.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "base/app_root.hpp"
#include "base/uuid.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::shell {
namespace {

using namespace std::chrono_literals;

// A plain socket to the server, for what an HTTP client library would not send.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  bool send(std::string_view text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
  // Reads until `marker` arrived (returns everything read), the peer closed or `limit` passed.
  std::string read_until(std::string_view marker, std::chrono::milliseconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received_.find(marker) == std::string::npos && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd polled{fd_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    return received_;
  }
  // Whether the server closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    read_until(std::string(1, '\0') + "never", limit);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// A loopback server on a free port with a miniature interface and its main thread.
class LoopbackServerTest : public ::testing::Test {
 protected:
  virtual LoopbackOptions options() const { return {}; }
  void SetUp() override {
    context_ = config::build_app_context(assets_.table());
    ASSERT_TRUE(server_.bind(options()).ok());
    serving_ = std::thread([this] { server_.serve(); });
    main_ = std::thread([this] { main_queue_.run(); });
    // Wait until the server accepts connections.
    for (int i = 0; i < 6000; ++i) {
      if (client().Get("/favicon.svg")) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  void TearDown() override {
    server_.stop();
    main_queue_.stop();
    serving_.join();
    main_.join();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(30s);
    return c;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  httplib::Headers ipc_headers(std::string label = "main") const {
    return {{"Authorization", "Bearer " + server_.token()}, {"X-Veldcrawl-Window", std::move(label)}};
  }
  codecs::Json post_ipc(const std::string& command, const std::string& body, httplib::Headers headers) {
    auto response = client().Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    EXPECT_TRUE(response);
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    auto json = codecs::read_json(response->body);
    EXPECT_TRUE(json.ok()) << response->body;
    return json.ok() ? *json : codecs::Json(nullptr);
  }

  config::testing::TestAssets assets_{config::testing::sample_interface()};
  config::AppContext context_;
  app::ManagedState state_;
  MainQueue main_queue_;
  LoopbackServer server_{context_, state_, main_queue_};
  std::thread serving_;
  std::thread main_;
};

TEST_F(LoopbackServerTest, ServingLineNamesPortAndA256BitToken) {
  EXPECT_EQ(server_.serving_line(),
            "serving http://127.0.0.1:" + std::to_string(server_.port()) + "/?token=" + server_.token());
  EXPECT_EQ(server_.token().size(), 64u);
  EXPECT_EQ(server_.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(make_launch_token(), make_launch_token());
}

// The host releases the database only after its server has stopped; a copy started then waits
// for the database and must find the port free as well, while the first copy is still exiting.
TEST_F(LoopbackServerTest, AStoppedServerHasGivenUpItsPort) {
  server_.stop();
  serving_.join();
  MainQueue other_queue;
  LoopbackServer other(context_, state_, other_queue);
  LoopbackOptions same;
  same.port = server_.port();
  const auto bound = other.bind(same);
  EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.error());
  serving_ = std::thread([] {});  // joined by TearDown
}

TEST_F(LoopbackServerTest, CommandsNeedTheToken) {
  const std::string name = server_.session_cookie_name();
  const std::string& token = server_.token();
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{{"X-Veldcrawl-Window", "main"}}, 401},
      {{{"Authorization", "Bearer wrong"}, {"X-Veldcrawl-Window", "main"}}, 401},
      {{{"Authorization", "Bearer " + token + "0"}}, 401},
      {{{"Cookie", name + "=nope"}}, 401},
      // The cookie of the name every copy once shared, and names that only begin like this one.
      {{{"Cookie", "veldcrawl_session=" + token}}, 401},
      {{{"Cookie", name + "0=" + token}}, 401},
      {{{"Cookie", name.substr(0, name.size() - 1) + "=" + token}}, 401},
      {{{"Cookie", name + "=" + token + "0"}}, 401},
      {{{"Cookie", "other=1; " + name + "=" + token}}, 200},
      // Another of the same name sent first (set by another server of this host under a longer
      // path) does not hide this server's own.
      {{{"Cookie", name + "=stale; " + name + "=" + token}}, 200},
  };
  for (const Case& c : cases) {
    auto response = client().Post("/ipc/validate_report_logo", c.headers, "{}", "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status) << c.headers.begin()->second;
  }
  auto events = client().Get("/events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
}

TEST_F(LoopbackServerTest, ForeignHostsAndOriginsAreRefused) {
  struct Case {
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {{{"Host", "evil.example:" + std::to_string(server_.port())}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + std::to_string(server_.port())}}, 200},
      {{{"Origin", "http://localhost:" + std::to_string(server_.port())}}, 200},
      {{{"Host", "localhost:" + std::to_string(server_.port())}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = ipc_headers();
    headers.insert(c.headers.begin(), c.headers.end());
    auto response = client().Post("/ipc/list_projects", headers, "{}", "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status) << c.headers.begin()->second;
    auto page = client().Get("/", c.headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, c.status) << c.headers.begin()->second;
  }
}

// An inline command's answer that needs neither a database nor a file.
const std::string kLogoMissing =
    "invalid args `logoDataUrl` for command `validate_report_logo`: command validate_report_logo missing required "
    "key logoDataUrl";

TEST_F(LoopbackServerTest, AnswersThroughTheGuardAndThePermissionSet) {
  struct Case {
    std::string command;
    std::string label;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"list_projects", "splashscreen", "{}", "Application commands are restricted to the main window."},
      {"list_projects", "", "{}", "Application commands are restricted to the main window."},
      {"STOP_CRAWL", "main", "{}", app::command_not_found_text("STOP_CRAWL")},
      {"stop_crawl%20", "main", "{}", app::command_not_found_text("stop_crawl ")},
      {"validate_report_logo", "main", "{}", kLogoMissing},
      {"validate_report_logo", "main", "", kLogoMissing},
      {"list_export_presets", "main", "{}", "The database is not open yet."},
      {"list_projects", "main", "[1]", "invalid arguments for command `list_projects`: expected one JSON object"},
      {"plugin%3Aopener%7Copen_url", "main", R"({"url":"file:///etc/passwd"})",
       "The link opener refuses this URL: only http, https, mailto and tel links are opened."},
      {"plugin%3Aopener%7Copen_url", "main", R"({"url":5})",
       "invalid args `url` for command `plugin:opener|open_url`: expected a string"},
  };
  for (const Case& c : cases) {
    const codecs::Json answer = post_ipc(c.command, c.body, ipc_headers(c.label));
    ASSERT_TRUE(answer.is_object()) << c.command;
    ASSERT_TRUE(answer.contains("error")) << c.command << " " << answer.dump();
    EXPECT_EQ(answer["error"], c.error) << c.command;
  }
  // A key given twice, at the top or inside a record, is taken with its last value: the wrong
  // earlier value is never decoded, so the call reaches the command body.
  for (const char* body : {R"({"query":{"scanId":5},"query":{"scanId":"s1","limit":2}})",
                           R"({"query":{"scanId":5,"scanId":"s1"}})"}) {
    const codecs::Json repeated = post_ipc("list_scan_urls", body, ipc_headers());
    EXPECT_EQ(repeated, codecs::Json::parse(R"({"error":"The database is not open yet."})")) << body;
  }
}

TEST_F(LoopbackServerTest, TheTokenPageSetsAStrictSessionCookieNamedAfterThePort) {
  auto response = client().Get(("/?window=splashscreen&token=" + server_.token()).c_str());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 303);
  EXPECT_EQ(response->get_header_value("Location"), "http://" + host() + "/?window=splashscreen");
  const std::string name = "veldcrawl_session_" + std::to_string(server_.port());
  EXPECT_EQ(server_.session_cookie_name(), name);
  EXPECT_EQ(response->get_header_value("Set-Cookie"),
            name + "=" + server_.token() + "; Path=/; HttpOnly; SameSite=Strict");

  // The page then calls with the cookie and names its window itself.
  const codecs::Json answer =
      post_ipc("validate_report_logo", "{}", {{"Cookie", name + "=" + server_.token()}, {"X-Veldcrawl-Window", "main"}});
  EXPECT_EQ(answer["error"], kLogoMissing);
}

// A wrong token, most often an earlier launch's address from the browser's history, sets no cookie
// and is answered 401 with the interface's page, never kept, so that the page says what to do.
TEST_F(LoopbackServerTest, AWrongTokenGetsThePageWith401AndNoCookie) {
  for (const std::string& target : std::vector<std::string>{"/?token=wrong", "/?token=",
                                                            "/?window=main&token=" + server_.token() + "0",
                                                            "/projects/7?token=" + std::string(64, '0')}) {
    auto response = client().Get(target.c_str(), {{"If-None-Match", "*"}});
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 401) << target;
    EXPECT_EQ(response->body, config::testing::kIndexHtml) << target;
    EXPECT_FALSE(response->has_header("Set-Cookie")) << target;
    EXPECT_FALSE(response->has_header("ETag")) << target;
    EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store") << target;
    EXPECT_NE(response->get_header_value("Content-Security-Policy").find("frame-src 'none'"), std::string::npos) << target;
  }
  // Its page's own calls are refused.
  auto call = client().Post("/ipc/validate_report_logo", {{"X-Veldcrawl-Window", "main"}}, "{}", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 401);
}

// A browser's cookies for 127.0.0.1: one jar for the host whatever the port (RFC 6265 8.5), a
// cookie replacing the one of the same name.
class HostCookieJar {
 public:
  void take(const std::string& set_cookie) {
    const std::string pair = set_cookie.substr(0, set_cookie.find(';'));
    const std::size_t equals = pair.find('=');
    ASSERT_NE(equals, std::string::npos) << set_cookie;
    cookies_[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  [[nodiscard]] std::string header() const {
    std::string joined;
    for (const auto& [name, value] : cookies_) joined += (joined.empty() ? "" : "; ") + name + "=" + value;
    return joined;
  }

 private:
  std::map<std::string, std::string> cookies_;
};

// A second server beside the fixture's, as a second copy of the program would be: its own port,
// token and main thread. Its listening socket queues connections from bind() on.
struct SecondServer {
  SecondServer(const config::AppContext& context, app::ManagedState& state) : server(context, state, queue) {
    bound = server.bind({}).ok();
    serving = std::thread([this] { server.serve(); });
    main = std::thread([this] { queue.run(); });
  }
  ~SecondServer() {
    server.stop();
    queue.stop();
    serving.join();
    main.join();
  }
  SecondServer(const SecondServer&) = delete;
  SecondServer& operator=(const SecondServer&) = delete;

  MainQueue queue;
  LoopbackServer server;
  bool bound = false;
  std::thread serving;
  std::thread main;
};

// Two copies serving at once, both printed addresses opened in one browser: the second visit's
// cookie must not put the first copy's page out of its session, in whichever order the pages call.
TEST_F(LoopbackServerTest, TwoServersOnOneHostKeepTheirSessionsInOneCookieJar) {
  SecondServer second(context_, state_);
  ASSERT_TRUE(second.bound);
  ASSERT_NE(second.server.port(), server_.port());
  LoopbackServer* const servers[] = {&server_, &second.server};
  HostCookieJar jar;
  for (LoopbackServer* server : servers) {
    httplib::Client visit("127.0.0.1", server->port());
    visit.set_read_timeout(30s);
    auto response = visit.Get(("/?token=" + server->token()).c_str());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 303);
    jar.take(response->get_header_value("Set-Cookie"));
  }
  for (int round = 0; round < 2; ++round) {
    for (LoopbackServer* server : servers) {
      httplib::Client page("127.0.0.1", server->port());
      page.set_read_timeout(30s);
      auto response = page.Post("/ipc/validate_report_logo", {{"Cookie", jar.header()}, {"X-Veldcrawl-Window", "main"}},
                                "{}", "application/json");
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200) << "port " << server->port() << ", cookies " << jar.header();
      EXPECT_NE(response->body.find("missing required key logoDataUrl"), std::string::npos) << response->body;
      // Its event stream is let in too; the head is enough.
      RawClient events(server->port());
      events.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nCookie: " +
                  jar.header() + "\r\n\r\n");
      EXPECT_TRUE(events.read_until("\r\n\r\n").starts_with("HTTP/1.1 200 ")) << "port " << server->port();
    }
  }
}

TEST_F(LoopbackServerTest, TheTokenPageRedirectsOnlyWithinThisHost) {
  struct Case {
    std::string target;
    std::string location;
  };
  const Case cases[] = {
      {"//evil.test/?token=", "http://" + host() + "//evil.test/"},
      {"/%2F%2Fevil.test?token=", "http://" + host() + "/%2F%2Fevil.test"},
      {"/projects/7?a=b%20c&token=", "http://" + host() + "/projects/7?a=b+c"},
  };
  for (const Case& c : cases) {
    RawClient raw(server_.port());
    raw.send("GET " + c.target + server_.token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    const std::string reply = raw.read_until("\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 303 ")) << reply;
    EXPECT_NE(reply.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << reply;
  }
}

TEST_F(LoopbackServerTest, FilesComeFromTheTableAndPagesCarryThePolicy) {
  for (const char* path : {"/", "/projects/7", "/no/such/route"}) {
    auto response = client().Get(path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, config::testing::kIndexHtml) << path;
    const std::string policy = response->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find(config::testing::sha256_source("console.log('main');")), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  }
  auto script = client().Get("/assets/index-AbCd1234.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "console.log('main');");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));
}

TEST_F(LoopbackServerTest, FilesGoOutAsStoredBrotliBytesAndCacheByName) {
  struct Case {
    std::string path;
    std::string accept;
    bool brotli;
    std::string cache;
  };
  const Case cases[] = {
      {"/assets/index-AbCd1234.js", "gzip, deflate, br", true, "public, max-age=31536000, immutable"},
      {"/assets/index-AbCd1234.js", "gzip, br;q=0", false, "public, max-age=31536000, immutable"},
      {"/assets/index-AbCd1234.js", "", false, "public, max-age=31536000, immutable"},
      {"/", "br", true, "no-cache"},
      {"/favicon.svg", "identity", false, "no-cache"},
  };
  for (const Case& c : cases) {
    RawClient raw(server_.port());
    std::string request = "GET " + c.path + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
    if (!c.accept.empty()) request += "Accept-Encoding: " + c.accept + "\r\n";
    raw.send(request + "\r\n");
    raw.closed_within(20s);
    const std::string reply = raw.read_until("never");
    const std::size_t split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << c.path;
    const std::string head = reply.substr(0, split + 2);
    const std::string body = reply.substr(split + 4);
    const auto entry = context_.assets.find(c.path == "/" ? "/index.html" : c.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(head.find("\r\nCache-Control: " + c.cache + "\r\n"), std::string::npos) << c.path << head;
    EXPECT_EQ(head.find("Content-Encoding: br") != std::string::npos, c.brotli) << c.path << " " << c.accept;
    EXPECT_EQ(body, c.brotli ? std::string(entry->compressed) : *config::brotli_decode(entry->compressed)) << c.path;
  }
}

TEST_F(LoopbackServerTest, ThePageIsRevalidatedByItsEntityTag) {
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  const std::string tag = page->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  auto again = client().Get("/", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  auto other = client().Get("/", {{"If-None-Match", "\"other\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
}

TEST_F(LoopbackServerTest, EventsStreamAsServerSentEvents) {
  std::string received;
  std::thread reader([&] {
    httplib::Client c = client();
    c.Get("/events", {{"Authorization", "Bearer " + server_.token()}}, [&](const char* data, std::size_t size) {
      received.append(data, size);
      return received.find("\n\n") == std::string::npos;
    });
  });
  for (int i = 0; i < 12000 && app::event_hub().subscriber_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  app::event_hub().publish("crawl-progress", codecs::Json{{"crawled", 3}});
  reader.join();
  EXPECT_EQ(received, "event: crawl-progress\ndata: {\"crawled\":3}\n\n");
}

// A command that goes through the main queue and answers at once there.
const std::string kQuickCommand = "POST /ipc/validate_report_logo HTTP/1.1\r\nContent-Length: 2\r\n";

TEST_F(LoopbackServerTest, TheTokenIsCheckedBeforeTheBodyIsRead) {
  // Heads that announce 64 MiB and send none of it: refused at once, without waiting for a body.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawClient>(server_.port()));
    clients.back()->send("POST /ipc/list_projects HTTP/1.1\r\nHost: " + host() +
                         "\r\nContent-Length: 67108864\r\nX-Veldcrawl-Window: main\r\n\r\n");
  }
  for (auto& raw : clients) {
    const std::string reply = raw->read_until("The loopback token is missing or wrong.", 120s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    // Well before the 30 s a body may take to arrive, after which any connection is dropped.
    EXPECT_TRUE(raw->closed_within(25s));
  }
  // With the token, a body larger than any command takes is refused before it is read.
  RawClient large(server_.port());
  large.send("POST /ipc/create_project HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
             server_.token() + "\r\nContent-Length: " + std::to_string(25u << 20) + "\r\n\r\n");
  EXPECT_TRUE(large.read_until("\r\n\r\n", 120s).starts_with("HTTP/1.1 413 "));
}

TEST_F(LoopbackServerTest, SlowClientsAndOpenStreamsDoNotHoldACommand) {
  // 64 connections that trickle an endless head, and 16 event streams.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (int round = 0; round < 80 && trickling.load(); ++round) {
      for (auto& raw : slow) raw->send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(250ms);
    }
  });
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<RawClient>(server_.port()));
    streams.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + server_.token() +
                         "\r\n\r\n");
  }
  const auto started = std::chrono::steady_clock::now();
  RawClient command(server_.port());
  command.send(kQuickCommand + "Host: " + host() + "\r\nAuthorization: Bearer " + server_.token() +
               "\r\nX-Veldcrawl-Window: main\r\n\r\n{}");
  const std::string reply = command.read_until("missing required key", 8s);
  const auto took = std::chrono::steady_clock::now() - started;
  trickling = false;
  trickle.join();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
  EXPECT_NE(reply.find("missing required key logoDataUrl"), std::string::npos) << reply;
  EXPECT_LT(took, 8s);
  for (auto& stream : streams) EXPECT_TRUE(stream->read_until("\r\n\r\n").starts_with("HTTP/1.1 200 "));

  // A seventeenth stream of the same client is refused; the others keep receiving.
  RawClient extra(server_.port());
  extra.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + server_.token() + "\r\n\r\n");
  EXPECT_TRUE(extra.read_until("\r\n\r\n").starts_with("HTTP/1.1 503 "));
  app::event_hub().publish("crawl:progress", codecs::Json{{"crawled", 1}});
  for (auto& stream : streams) EXPECT_NE(stream->read_until("data: {\"crawled\":1}").find("event: crawl:progress"), std::string::npos);
}

class ShortHeadDeadlineTest : public LoopbackServerTest {
 protected:
  LoopbackOptions options() const override {
    LoopbackOptions shortened;
    shortened.head_deadline = 300ms;
    return shortened;
  }
};

TEST_F(ShortHeadDeadlineTest, AHeadNotFinishedInTimeEndsTheConnection) {
  RawClient slow(server_.port());
  slow.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n");
  std::thread trickle([&] {
    for (int i = 0; i < 20; ++i) {
      if (!slow.send("X-Slow: 1\r\n")) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Well before the minute an idle connection is kept.
  EXPECT_TRUE(slow.closed_within(45s));
  trickle.join();
  // A whole request in time is still answered.
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// The browser's way to open an export: GET /export-file?path=P, through the resolver that
// open_export_file uses, on an application root of its own.
class ExportFileRouteTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("veldcrawl-export-route-" + base::new_uuid_v4());
    std::filesystem::create_directories(root_ / "Reports" / "Exports" / "Copies");
    write(root_ / "Reports" / "client-report.html", kReport);
    write(root_ / "Reports" / "Exports" / "urls \"list\" (1).csv", "url,status\nhttps://site.localhost/,200\n");
    write(root_ / "Reports" / "summary.pdf", "%PDF-1.4\n");
    write(root_ / "secret.csv", "password\n");
    std::filesystem::create_directories(root_ / "Data");
    write(root_ / "Data" / "table.csv", "d\n");
    std::filesystem::create_symlink(root_ / "secret.csv", root_ / "Reports" / "Exports" / "link.csv");
    std::filesystem::create_directory_symlink(root_ / "Data", root_ / "Reports" / "Exports" / "Linked");
    std::filesystem::create_directories(root_ / "Reports" / "Exports" / "folder.csv");
    std::filesystem::create_hard_link(root_ / "secret.csv", root_ / "Reports" / "Exports" / "hard-link.csv");
    base::set_app_root_override(root_);
    LoopbackServerTest::SetUp();
  }
  void TearDown() override {
    LoopbackServerTest::TearDown();
    base::set_app_root_override(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The route's target for `path`, percent-encoded.
  static std::string target(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = std::string(kExportFileRoute) + "?path=";
    for (const char ch : path) {
      const auto byte = static_cast<unsigned char>(ch);
      if (std::isalnum(byte) || ch == '/' || ch == '.' || ch == '-' || ch == '_') {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
    }
    return out;
  }
  httplib::Result get(const std::string& path, httplib::Headers headers) {
    return client().Get(target(path).c_str(), headers);
  }
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + server_.token()}}; }

  static constexpr std::string_view kReport =
      "<!doctype html><html><head><title>Report</title></head><body><h1>Report</h1>"
      "<script>fetch('/ipc/delete_project')</script></body></html>";
  std::filesystem::path root_;
};

TEST_F(ExportFileRouteTest, AnExportFileComesWithTheTokenOrTheSessionCookie) {
  const std::string report = (root_ / "Reports" / "client-report.html").string();
  for (const httplib::Headers& headers :
       {bearer(), httplib::Headers{{"Cookie", server_.session_cookie_name() + "=" + server_.token()}}}) {
    auto response = get(report, headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, kReport);
  }
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + server_.token() + "0"}},
        httplib::Headers{{"Cookie", server_.session_cookie_name() + "=wrong"}}}) {
    auto response = get(report, headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body.find("<h1>"), std::string::npos);
  }
  // A token in the address is not how this route is asked.
  auto in_query = client().Get((target(report) + "&token=" + server_.token()).c_str());
  ASSERT_TRUE(in_query);
  EXPECT_EQ(in_query->status, 401);
  httplib::Headers foreign = bearer();
  foreign.emplace("Origin", "http://evil.example");
  auto from_elsewhere = get(report, foreign);
  ASSERT_TRUE(from_elsewhere);
  EXPECT_EQ(from_elsewhere->status, 403);
}

TEST_F(ExportFileRouteTest, EachTypeIsServedSafely) {
  struct Case {
    std::filesystem::path path;
    std::string content_type;
    std::string disposition;
    bool sandboxed;
  };
  const Case cases[] = {
      {root_ / "Reports" / "client-report.html", "text/html; charset=utf-8",
       "inline; filename=\"client-report.html\"; filename*=UTF-8''client-report.html", true},
      {root_ / "Reports" / "Exports" / "urls \"list\" (1).csv", "text/csv; charset=utf-8",
       "attachment; filename=\"urls _list_ (1).csv\"; filename*=UTF-8''urls%20%22list%22%20%281%29.csv", true},
      {root_ / "Reports" / "summary.pdf", "application/pdf",
       "inline; filename=\"summary.pdf\"; filename*=UTF-8''summary.pdf", false},
  };
  for (const Case& c : cases) {
    auto response = get(c.path.string(), bearer());
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(response->get_header_value("Content-Type"), c.content_type) << c.path;
    // The client library decodes header values; the name's escapes are checked on the wire.
    RawClient raw(server_.port());
    raw.send("GET " + target(c.path.string()) + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
             server_.token() + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.read_until("\r\n\r\n").find("\r\nContent-Disposition: " + c.disposition + "\r\n"),
              std::string::npos)
        << c.path;
    EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store") << c.path;
    const std::string policy = response->get_header_value("Content-Security-Policy");
    if (c.sandboxed) {
      // An opaque origin without scripts: the report's script can reach no command.
      EXPECT_TRUE(policy.starts_with("sandbox; default-src 'none';")) << policy;
      EXPECT_EQ(policy.find("allow-"), std::string::npos) << policy;
    } else {
      EXPECT_EQ(policy, "") << c.path;
    }
  }
}

TEST_F(ExportFileRouteTest, OnlyARegularExportFileInsideReportsIsServed) {
  const std::string outside = "export file must be inside the application exports directory";
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"a file in the root", (root_ / "secret.csv").string(), 404, outside},
      {"a file in Data", (root_ / "Data" / "table.csv").string(), 404, outside},
      {"a climb out of Reports", (root_ / "Reports" / "Exports" / ".." / ".." / "secret.csv").string(), 404, outside},
      {"a link out of Reports", (root_ / "Reports" / "Exports" / "link.csv").string(), 404, outside},
      {"a folder that is a link out of Reports", (root_ / "Reports" / "Exports" / "Linked" / "table.csv").string(),
       404, outside},
      {"a folder", (root_ / "Reports" / "Exports" / "folder.csv").string(), 404,
       "export file must be a file, not a folder"},
      {"a hard link to a file out of Reports", (root_ / "Reports" / "Exports" / "hard-link.csv").string(),
       404, "export file must not have another hard link"},
      {"Reports itself", (root_ / "Reports").string(), 404, outside},
      {"a relative path", "Reports/client-report.html", 404, "failed to resolve export file path: "},
      {"a missing file", (root_ / "Reports" / "gone.html").string(), 404, "failed to resolve export file path: "},
      {"no path", "", 400, "The export file's path is missing."},
  };
  for (const Case& c : cases) {
    auto response = get(c.path, bearer());
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_TRUE(response->body.starts_with(c.body)) << c.name << ": " << response->body;
    EXPECT_EQ(response->body.find("password"), std::string::npos) << c.name;
  }
  auto without_parameter = client().Get(std::string(kExportFileRoute).c_str(), bearer());
  ASSERT_TRUE(without_parameter);
  EXPECT_EQ(without_parameter->status, 400);
}

TEST_F(ExportFileRouteTest, ALargeFileArrivesWholeAndHeadSendsOnlyItsLength) {
  std::string bytes(3u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u) >> 5);
  const std::filesystem::path bundle = root_ / "Reports" / "bundle.zip";
  write(bundle, bytes);
  auto response = get(bundle.string(), bearer());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "application/zip");
  EXPECT_TRUE(response->get_header_value("Content-Disposition").starts_with("attachment; ")); 
  EXPECT_TRUE(response->body == bytes) << response->body.size();

  RawClient raw(server_.port());
  raw.send("HEAD " + target(bundle.string()) + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
           server_.token() + "\r\n\r\n" + "GET /favicon.svg HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  const std::string reply = raw.read_until("image/svg+xml");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos);
  // The next answer on the connection follows the head at once: no body was sent.
  const std::size_t end_of_head = reply.find("\r\n\r\n");
  EXPECT_TRUE(reply.substr(end_of_head + 4).starts_with("HTTP/1.1 200 ")) << reply.substr(0, 400);
}

}  // namespace
}  // namespace veldcrawl::shell
