#include "shell/loopback_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "../config/config_test_support.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "codecs/json_reader.hpp"

namespace veldcrawl::shell {
namespace {

using namespace std::chrono_literals;

// A loopback server on a free port with a miniature interface and its main thread.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = config::build_app_context(assets_.table());
    ASSERT_TRUE(server_.bind(LoopbackOptions{}).ok());
    serving_ = std::thread([this] { server_.serve(); });
    main_ = std::thread([this] { main_queue_.run(); });
    // Wait until the server accepts connections.
    for (int i = 0; i < 500; ++i) {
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

TEST_F(LoopbackServerTest, CommandsNeedTheToken) {
  for (const httplib::Headers& headers : {
           httplib::Headers{{"X-Veldcrawl-Window", "main"}},
           httplib::Headers{{"Authorization", "Bearer wrong"}, {"X-Veldcrawl-Window", "main"}},
           httplib::Headers{{"Authorization", "Bearer " + server_.token() + "0"}},
           httplib::Headers{{"Cookie", std::string(kSessionCookieName) + "=nope"}},
       }) {
    auto response = client().Post("/ipc/list_projects", headers, "{}", "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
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
      {"list_link_donor_recommendations", "main", "{}", "Command `list_link_donor_recommendations` is not implemented yet in this build."},
      {"list_link_donor_recommendations", "main", "", "Command `list_link_donor_recommendations` is not implemented yet in this build."},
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
  const codecs::Json duplicate = post_ipc("list_projects", R"({"a":1,"a":2})", ipc_headers());
  EXPECT_NE(duplicate["error"].get<std::string>().find("invalid arguments for command `list_projects`"),
            std::string::npos);
}

TEST_F(LoopbackServerTest, TheTokenPageSetsAStrictSessionCookie) {
  auto wrong = client().Get("/?token=wrong");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);

  auto response = client().Get(("/?window=splashscreen&token=" + server_.token()).c_str());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 303);
  EXPECT_EQ(response->get_header_value("Location"), "/?window=splashscreen");
  const std::string cookie = response->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, std::string(kSessionCookieName) + "=" + server_.token() + "; Path=/; HttpOnly; SameSite=Strict");

  // The page then calls with the cookie and names its window itself.
  const codecs::Json answer = post_ipc(
      "list_link_donor_recommendations", "{}",
      {{"Cookie", std::string(kSessionCookieName) + "=" + server_.token()}, {"X-Veldcrawl-Window", "main"}});
  EXPECT_EQ(answer["error"], "Command `list_link_donor_recommendations` is not implemented yet in this build.");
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

TEST_F(LoopbackServerTest, EventsStreamAsServerSentEvents) {
  std::string received;
  std::thread reader([&] {
    httplib::Client c = client();
    c.Get("/events", {{"Authorization", "Bearer " + server_.token()}}, [&](const char* data, std::size_t size) {
      received.append(data, size);
      return received.find("\n\n") == std::string::npos;
    });
  });
  for (int i = 0; i < 500 && app::event_hub().subscriber_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  app::event_hub().publish("crawl-progress", codecs::Json{{"crawled", 3}});
  reader.join();
  EXPECT_EQ(received, "event: crawl-progress\ndata: {\"crawled\":3}\n\n");
}

}  // namespace
}  // namespace veldcrawl::shell
