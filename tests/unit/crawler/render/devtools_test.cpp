// The DevTools WebSocket client and the render session against a fake DevTools endpoint: frame
// sizes both ways, the limits, the failures with their texts, and the session's steps.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codecs/json_reader.hpp"
#include "crawler/render/cdp_session.hpp"
#include "crawler/render/websocket.hpp"
#include "fake_devtools.hpp"
#include "storage_test_support.hpp"

namespace veldcrawl::crawler::render {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeDevTools;

TEST(WebSocketUrl, SplitsAndRefusesAsThePartsSay) {
  // Port 0 marks a case that must be refused, and `host_or_error` then holds the whole failure
  // text instead of the host.
  struct Case {
    std::string_view url;
    std::string_view host_or_error;
    std::uint16_t port;
    std::string_view path;
  };
  // The port is read as a 16-bit number: a leading "+" is accepted, 99999 does not fit, and a lone
  // "+" or a "-" counts as an invalid digit. An IPv6 host keeps its brackets. A missing path and a
  // missing port have texts of their own.
  const Case cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/ABC", "127.0.0.1", 9222, "/devtools/page/ABC"},
      {"ws://127.0.0.1:+9222/x", "127.0.0.1", 9222, "/x"},
      {"ws://[::1]:9222/x", "[::1]", 9222, "/x"},
      {"ws://127.0.0.1:9222", "DevTools websocket URL is missing path", 0, ""},
      {"ws://localhost/x", "DevTools websocket URL is missing port", 0, ""},
      {"wss://127.0.0.1:9222/x", "DevTools websocket URL must use ws://", 0, ""},
      {"ws:/", "DevTools websocket URL must use ws://", 0, ""},
      {"ws://127.0.0.1:99999/x", "number too large to fit in target type", 0, ""},
      {"ws://127.0.0.1:/x", "cannot parse integer from empty string", 0, ""},
      {"ws://127.0.0.1:+/x", "invalid digit found in string", 0, ""},
      {"ws://127.0.0.1:-1/x", "invalid digit found in string", 0, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_websocket_url(c.url);
    if (c.port == 0) {
      ASSERT_FALSE(parsed) << c.url;
      EXPECT_EQ(parsed.error(), c.host_or_error) << c.url;
    } else {
      ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
      EXPECT_EQ(parsed->host, c.host_or_error);
      EXPECT_EQ(parsed->port, c.port);
      EXPECT_EQ(parsed->path, c.path);
    }
  }
}

TEST(PortFile, OnlyACompleteFirstLineGivesThePort) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // The line feed is what proves the number is complete: "92" could be the beginning of "9222".
  // Spaces and a CR around the number are ignored, but an empty first line is not skipped in
  // favour of the second, and 70000 does not fit a port.
  const Case cases[] = {
      {"9222\n/devtools/browser/abc\n", 9222},
      {"  9222  \n", 9222},
      {"9222\r\n", 9222},
      {"+9222\n", 9222},
      // Still being written: no line feed yet.
      {"9222", std::nullopt},
      {"92", std::nullopt},
      {"", std::nullopt},
      {"\n9222\n", std::nullopt},
      {"port\n", std::nullopt},
      {"70000\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_devtools_port_file(c.text), c.port) << c.text;
}

TEST(TargetList, TakesTheFirstTargetOnTheBrowsersOwnPort) {
  // The body starts after the first blank line and ends at the next one, so the trailer is left
  // out. A head without its blank line is an error, not an empty body.
  EXPECT_EQ(devtools_http_body("HTTP/1.1 200 OK\r\nA: b\r\n\r\n[1]\r\n\r\ntrailer").value(), "[1]");
  EXPECT_EQ(devtools_http_body("HTTP/1.1 200 OK\r\n").error(), "Invalid DevTools HTTP response");

  constexpr std::string_view kNotFound = "DevTools target websocket URL was not found";
  // Only the first entry of the list is looked at. In the third case the second target has a
  // usable URL, yet the result is still "not found". A value that is not a string counts as no
  // URL, while broken JSON reports its own position.
  EXPECT_EQ(target_websocket_url("[]", 9222).error(), kNotFound);
  EXPECT_EQ(target_websocket_url("{}", 9222).error(), kNotFound);
  EXPECT_EQ(
      target_websocket_url(R"([{"id":"a"},{"webSocketDebuggerUrl":"ws://127.0.0.1:9222/x"}])", 9222).error(),
      kNotFound);
  EXPECT_EQ(target_websocket_url(R"([{"webSocketDebuggerUrl":7}])", 9222).error(), kNotFound);
  EXPECT_TRUE(target_websocket_url("[", 9222).error().find(" at line 1 column") != std::string::npos);
  // All three spellings of the local host are accepted, and the URL comes back exactly as the
  // browser wrote it.
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    const std::string url = "ws://" + std::string(host) + ":9222/devtools/page/A";
    EXPECT_EQ(target_websocket_url(R"([{"webSocketDebuggerUrl":")" + url + R"("}])", 9222).value(), url);
  }
  // Another host, or another port than the one the port file named, is never connected to.
  for (const std::string_view url : {"ws://192.0.2.1:9222/x", "ws://127.0.0.1:9333/x"}) {
    auto refused = target_websocket_url(R"([{"webSocketDebuggerUrl":")" + std::string(url) + R"("}])", 9222);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "DevTools websocket URL does not name the browser's local port 9222: " + std::string(url));
  }
}

TEST(WebSocketFrames, OutgoingLengthsUseTheShortestForm) {
  // The server's callback fills this list by reference, so it is declared before the server and
  // read only after server.stop().
  std::vector<FakeConnection::Frame> frames;
  FakeDevTools server([&frames](FakeConnection& connection) {
    for (int i = 0; i < 3; ++i) {
      auto frame = connection.read_frame();
      if (!frame) return;
      frames.push_back(std::move(*frame));
    }
  });
  ASSERT_TRUE(server.start());
  auto socket = connect_devtools_websocket(server.websocket_url());
  ASSERT_TRUE(socket) << socket.error();
  // The sizes sit on the borders of the three length forms: 125 is the last that fits in the
  // second byte, 126 the first to need two more bytes, and 65536 the first to need eight.
  for (const std::size_t size : {125u, 126u, 65536u}) {
    ASSERT_TRUE(socket->send_text(std::string(size, 'x')));
  }
  server.stop();
  ASSERT_EQ(frames.size(), 3u);
  // Byte 0 is FIN + text; byte 1 carries the mask bit; the 4 mask bytes follow the length.
  EXPECT_EQ(frames[0].header.substr(0, 2), std::string("\x81\xfd", 2));
  // Two fixed bytes and four mask bytes make 6. The two longer forms add their length bytes: 2 + 2
  // + 4 = 8 and 2 + 8 + 4 = 14.
  EXPECT_EQ(frames[0].header.size(), 6u);
  // The string takes an explicit length because the header holds zero bytes, at which a plain
  // literal would end. The length is big-endian: 126 is 00 7e, and 65536 in the next form is six
  // bytes 00 00 00 00 00 01 followed by 00 00.
  EXPECT_EQ(frames[1].header.substr(0, 4), std::string("\x81\xfe\x00\x7e", 4));
  EXPECT_EQ(frames[1].header.size(), 8u);
  EXPECT_EQ(frames[2].header.substr(0, 10), std::string("\x81\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(frames[2].header.size(), 14u);
  EXPECT_EQ(frames[0].payload, std::string(125, 'x'));
  EXPECT_EQ(frames[2].payload, std::string(65536, 'x'));

  const auto heads = server.handshake_heads();
  ASSERT_EQ(heads.size(), 1u);
  // The whole request head is compared, so a change in the order or spelling of its headers fails
  // here.
  EXPECT_EQ(
      heads[0],
      "GET /devtools/page/FAKE HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WebSocketFrames, CommandsCarryIdMethodAndParamsCompactly) {
  std::vector<std::string> payloads;
  FakeDevTools server([&payloads](FakeConnection& connection) {
    for (int i = 0; i < 2; ++i) {
      if (auto frame = connection.read_frame()) payloads.push_back(frame->payload);
    }
  });
  ASSERT_TRUE(server.start());
  auto socket = connect_devtools_websocket(server.websocket_url());
  ASSERT_TRUE(socket) << socket.error();
  // The counter is passed by reference and holds the next id to use. Each call returns the id it
  // sent and moves the counter on, so after ids 1 and 2 it stands at 3.
  std::int64_t counter = 1;
  EXPECT_EQ(send_cdp_command(*socket, counter, "Runtime.enable").value(), 1);
  codecs::Json params = codecs::Json::object();
  params["url"] = "http://site.localhost/";
  EXPECT_EQ(send_cdp_command(*socket, counter, "Page.navigate", params).value(), 2);
  EXPECT_EQ(counter, 3);
  server.stop();
  ASSERT_EQ(payloads.size(), 2u);
  // A command without params has no "params" key at all, neither null nor an empty object.
  EXPECT_EQ(payloads[0], R"({"id":1,"method":"Runtime.enable"})");
  EXPECT_EQ(payloads[0].size(), 34u);
  EXPECT_EQ(payloads[1], R"({"id":2,"method":"Page.navigate","params":{"url":"http://site.localhost/"}})");
}

// Reads frames until one gives a message or a failure, at most `reads` times.
Result<FrameOutcome> read_until_outcome(DevToolsWebSocket& socket, int reads = 40) {
  for (int i = 0; i < reads; ++i) {
    // There are three outcomes: a failure, a message, or an empty optional when the read gave no
    // message, as after a time-out or a ping. Only the last one is worth another read.
    auto frame = read_ws_frame(socket);
    if (!frame || *frame) return frame;
  }
  // With a receive time-out of a quarter of a second, 40 reads without data take about ten
  // seconds. The caller then sees an empty outcome, which its own check reports.
  return FrameOutcome{};
}

TEST(WebSocketFrames, IncomingFramesAndTheirLimits) {
  // What the server sends after the upgrade, one case per connection.
  struct Case {
    std::string_view name;
    std::function<void(FakeConnection&)> send;
    std::string expected;  // the message's JSON, or "error: " and the failure text
  };
  // The two quote characters bring this JSON string to exactly the limit, which must still pass.
  // The "too large" case sends only a header that announces one byte more, so the refusal has to
  // come from the announced length, before any payload is read.
  const std::string big_string(kMaxWebSocketMessage - 2, 'a');
  const Case cases[] = {
      {"text", [](FakeConnection& c) { c.send_text(R"({"id":1})"); }, R"({"id":1})"},
      {"16-bit length", [](FakeConnection& c) { c.send_text("\"" + std::string(300, 'b') + "\""); },
       "\"" + std::string(300, 'b') + "\""},
      {"largest message", [&big_string](FakeConnection& c) { c.send_text("\"" + big_string + "\""); },
       "\"" + big_string + "\""},
      {"too large",
       [](FakeConnection& c) { c.send_raw(FakeConnection::frame_header(1, kMaxWebSocketMessage + 1)); },
       "error: WebSocket message is too large: 8388609 bytes"},
      {"ping then text",
       [](FakeConnection& c) {
         // The ping has no payload and gives no message, so the read goes on to the text frame
         // behind it.
         c.send_raw(FakeConnection::frame_header(9, 0));
         c.send_text("[]");
       },
       "[]"},
      {"close", [](FakeConnection& c) { c.send_raw(FakeConnection::frame_header(8, 0)); },
       "error: WebSocket closed by browser"},
      {"not json", [](FakeConnection& c) { c.send_text("{"); }, "error: "},
      {"peer gone", [](FakeConnection& c) { ::shutdown(c.fd(), SHUT_RDWR); },
       "error: failed to fill whole buffer"},
      // A header split by a pause longer than the receive time-out is completed by the next read.
      {"header cut by the time-out",
       [](FakeConnection& c) {
         // A length of 70000 needs the 64-bit form, and server frames carry no mask, so this
         // header has 2 + 8 = 10 bytes. They are sent as 1, 5 and 4 with pauses between them. A
         // client that forgot the partial header at a time-out would take the rest for a new
         // frame.
         const std::string header = FakeConnection::frame_header(1, 70000);
         c.send_raw(header.substr(0, 1));
         std::this_thread::sleep_for(400ms);
         c.send_raw(header.substr(1, 5));
         std::this_thread::sleep_for(400ms);
         c.send_raw(header.substr(6));
         // The quotes count towards the announced length: 1 + 69998 + 1 = 70000.
         c.send_raw("\"" + std::string(69998, 'c') + "\"");
       },
       "\"" + std::string(69998, 'c') + "\""},
  };
  for (const Case& c : cases) {
    FakeDevTools server([&c](FakeConnection& connection) {
      c.send(connection);
      // Keep the connection open while the client reads.
      (void)connection.read_bytes(1);
    });
    ASSERT_TRUE(server.start());
    {
      // The socket lives in a block of its own so that it is gone before server.stop(), while the
      // handler may still be waiting for a byte from it.
      auto socket = connect_devtools_websocket(server.websocket_url());
      ASSERT_TRUE(socket) << socket.error();
      auto outcome = read_until_outcome(*socket);
      if (c.expected.starts_with("error: ")) {
        ASSERT_FALSE(outcome) << c.name;
        // Only the beginning of the text is compared, after the 7 characters of "error: " are
        // removed. For "not json" nothing remains to compare, hence the extra check for the
        // position in the message.
        EXPECT_TRUE(outcome.error().starts_with(c.expected.substr(7))) << c.name << ": " << outcome.error();
        if (c.name == "not json") {
          EXPECT_NE(outcome.error().find(" at line 1 column"), std::string::npos);
        }
      } else {
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
        // The first check covers the Result and this one the optional inside it. Both must hold
        // before the double dereference below.
        ASSERT_TRUE(*outcome) << c.name;
        EXPECT_EQ(codecs::write_json(**outcome), c.expected) << c.name;
      }
    }
    server.stop();
  }
}

TEST(WebSocketFrames, NoDataWithinTheTimeOutGivesNothing) {
  FakeDevTools server([](FakeConnection& connection) { (void)connection.read_bytes(1); });
  ASSERT_TRUE(server.start());
  auto socket = connect_devtools_websocket(server.websocket_url());
  ASSERT_TRUE(socket) << socket.error();
  const auto started = std::chrono::steady_clock::now();
  auto outcome = read_ws_frame(*socket);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome);
  // A time-out is not a failure: the Result is good and holds no message, so a caller can check
  // its own deadline and read again.
  EXPECT_FALSE(*outcome);
  // The lower limit is a little under the real time-out, so that a timer that fires slightly early
  // does not fail the test.
  EXPECT_GE(waited, 200ms);
  // The receive time-out is a quarter of a second, not a wait without end.
  EXPECT_LT(waited, 20s);
}

TEST(WebSocketHandshake, ReplyHeadRules) {
  struct Case {
    std::string reply;
    std::string error;  // empty: accepted
  };
  const std::string accepted = "HTTP/1.1 101 Switching Protocols\r\n";
  // A head of exactly 8192 bytes with its end, and one byte more without the end.
  std::string exact = accepted + "X-Pad: ";
  // The 4 bytes taken off are the closing "\r\n\r\n". The start of the head is 41 bytes long, so
  // the padding is 8192 - 41 - 4 = 8147 and the head fills the limit exactly.
  exact += std::string(8192 - exact.size() - 4, 'p') + "\r\n\r\n";
  std::string over = accepted + "X-Pad: " + std::string(9000, 'p');
  // A reply with another status puts its whole head into the failure text, line breaks included.
  // The over-long head never ends, so only the limit can stop the reading.
  const Case cases[] = {
      {accepted + "\r\n", ""},
      {exact, ""},
      {over, "WebSocket handshake response is too large"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "WebSocket handshake failed: HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    FakeDevTools server([](FakeConnection& connection) { (void)connection.read_bytes(1); });
    server.set_handshake_reply(c.reply);
    ASSERT_TRUE(server.start());
    {
      auto socket = connect_devtools_websocket(server.websocket_url());
      if (c.error.empty()) {
        EXPECT_TRUE(socket) << socket.error();
      } else {
        ASSERT_FALSE(socket);
        EXPECT_EQ(socket.error(), c.error);
      }
    }
    server.stop();
  }
}

// The scripted browser side of one session: the four commands, events, then replies to 5 and 6.
struct SessionScript {
  std::vector<std::string> before_load{};
  bool load_event = true;
  std::string navigate_reply = R"({"id":4,"result":{"frameId":"F"}})";
  std::string document_reply = R"({"id":5,"result":{"root":{"nodeId":1}}})";
  std::vector<std::string> during_document{};
  std::string markup_reply = R"({"id":6,"result":{"outerHTML":"<html><body>ok</body></html>"}})";
  std::vector<std::string> methods{};

  // The replies carry fixed ids, so the script works only if the session numbers its commands 1 to
  // 6 in this order. An added command would shift the ids, and the replies here would no longer
  // match. A read that fails ends the script early, and `methods` then shows how far the session
  // got.
  void operator()(FakeConnection& connection) {
    // All three enabling commands are read before any reply goes out, so a session that waited for
    // an answer after each one would stall here.
    for (int i = 0; i < 3; ++i) {
      auto frame = connection.read_frame();
      if (!frame) return;
      methods.push_back(codecs::read_json(frame->payload).value().at("method").get<std::string>());
    }
    // The navigation comes only once Page.enable has been answered.
    connection.send_text(R"({"id":1,"result":{}})");
    // Log.enable, id 2, gets no reply in this script, so the session must not wait for one.
    connection.send_text(R"({"id":3,"result":{}})");
    auto navigate = connection.read_frame();
    if (!navigate) return;
    methods.push_back(codecs::read_json(navigate->payload).value().at("method").get<std::string>());
    // These events arrive ahead of the reply to Page.navigate, so the session has to handle events
    // while it waits for that reply.
    for (const auto& event : before_load) connection.send_text(event);
    connection.send_text(navigate_reply);
    if (load_event) connection.send_text(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})");
    auto document = connection.read_frame();
    if (!document) return;
    methods.push_back(codecs::read_json(document->payload).value().at("method").get<std::string>());
    // By now the load event has passed. Events sent here reach the session while it waits for the
    // reply to DOM.getDocument.
    for (const auto& event : during_document) connection.send_text(event);
    connection.send_text(document_reply);
    auto markup = connection.read_frame();
    if (!markup) return;
    methods.push_back(codecs::read_json(markup->payload).value().at("method").get<std::string>());
    connection.send_text(markup_reply);
    (void)connection.read_bytes(1);
  }
};

class CdpSessionTest : public ::testing::Test {
 protected:
  Result<RenderResult> run(SessionScript& script, CdpTimings timings) {
    // The script is captured by reference, so the caller can read its `methods` once run() has
    // returned.
    FakeDevTools server([&script](FakeConnection& connection) { script(connection); });
    if (list_body_) server.set_list_body(list_body_);
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // result, so this is an EXPECT and the run goes on after a failure.
    EXPECT_TRUE(server.start());
    // The port file is written after the start, because the session finds the endpoint through
    // this file in the profile folder.
    server.write_port_file(folder_.path());
    auto result = run_cdp_session(folder_.path(), Clock::now(), "http://site.localhost/", timings);
    // The server is stopped before the result is returned, so the script is no longer being
    // written to when the test looks at it.
    server.stop();
    return result;
  }
  // Only the settle time is shortened, and the other limits keep their defaults. Tests that need
  // no particular wait use this to stay short.
  static CdpTimings quick() {
    CdpTimings timings;
    timings.settle = 100ms;
    return timings;
  }

  storage::testing::ScratchFolder folder_;
  // When this is empty, the fake endpoint answers with its own target list. A test sets it before
  // run() to replace the body.
  std::function<std::string(int)> list_body_{};
};

TEST_F(CdpSessionTest, RendersAndCapturesErrorsInOrder) {
  SessionScript script;
  // The arguments of one console call are joined with a space, the string by its value and the
  // number as "42", which gives "console.error: boom 42".
  script.before_load = {
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"type":"string","value":"boom"},{"type":"number","value":42,"description":"42"}]}})"};
  script.during_document = {
      R"({"method":"Log.entryAdded","params":{"entry":{"level":"error","text":"late"}}})"};
  auto result = run(script, quick());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->html, "<html><body>ok</body></html>");
  // The errors come in order of arrival and from both sources. "late" was sent after the load
  // event, so collecting must go on while the document is fetched.
  EXPECT_EQ(result->js_errors, (std::vector<std::string>{"console.error: boom 42", "log.error: late"}));
  EXPECT_EQ(script.methods,
            (std::vector<std::string>{"Runtime.enable", "Log.enable", "Page.enable", "Page.navigate",
                                      "DOM.getDocument", "DOM.getOuterHTML"}));
}

TEST_F(CdpSessionTest, TheSettleTimeHoldsThePageBack) {
  SessionScript script;
  CdpTimings timings;
  timings.settle = 1200ms;
  const auto started = Clock::now();
  auto result = run(script, timings);
  ASSERT_TRUE(result) << result.error();
  // The clock started before the server did, so the measured time includes the setup and can only
  // be longer than the settle time. There is no upper limit, which keeps a slow machine from
  // failing the test.
  EXPECT_GE(Clock::now() - started, 1200ms);
}

TEST_F(CdpSessionTest, FailuresCarryTheirTexts) {
  // `change` alters one reply of a fresh script, so each case fails at exactly one step and the
  // steps before it run as usual.
  struct Case {
    std::string_view name;
    std::function<void(SessionScript&)> change;
    std::string error;
  };
  // An error object in a reply is passed on as compact JSON after the command's id. A node id must
  // be a whole number: 3.5 is refused with the same text as a missing one, not rounded.
  const Case cases[] = {
      {"command 5 error",
       [](SessionScript& s) { s.document_reply = R"({"id":5,"error":{"code":-32000,"message":"No node"}})"; },
       R"(CDP command 5 failed: {"code":-32000,"message":"No node"})"},
      {"fractional node id",
       [](SessionScript& s) { s.document_reply = R"({"id":5,"result":{"root":{"nodeId":3.5}}})"; },
       "DOM.getDocument did not return root nodeId"},
      {"no node id", [](SessionScript& s) { s.document_reply = R"({"id":5,"result":{"root":{}}})"; },
       "DOM.getDocument did not return root nodeId"},
      {"no markup", [](SessionScript& s) { s.markup_reply = R"({"id":6,"result":{}})"; },
       "DOM.getOuterHTML did not return outerHTML"},
      // The browser could not load the page: its error page is not taken as the rendered page.
      {"navigation failed",
       [](SessionScript& s) {
         // The script still sends the load event after this reply, so the event alone does not
         // prove that the page loaded. The session has to look for errorText in the reply itself.
         s.navigate_reply = R"({"id":4,"result":{"frameId":"F","errorText":"net::ERR_NAME_NOT_RESOLVED"}})";
       },
       "Page.navigate failed: net::ERR_NAME_NOT_RESOLVED"},
  };
  for (const Case& c : cases) {
    SessionScript script;
    c.change(script);
    auto result = run(script, quick());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(CdpSessionTest, AnEmptyTargetListFindsNoTarget) {
  // The list is valid JSON with no entry, and the session returns the text of the target lookup
  // unchanged.
  list_body_ = [](int) { return std::string("[]"); };
  SessionScript script;
  auto result = run(script, quick());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DevTools target websocket URL was not found");
}

TEST_F(CdpSessionTest, NoPortFileWithinTheLimit) {
  CdpTimings timings;
  // The long wait separates the two ways of counting: from the given browser start it is already
  // over, while from the call it would last ten minutes. The failure text names this value in
  // seconds.
  timings.port_wait = 600s;
  const auto started = Clock::now();
  // The browser started longer ago than the wait: the limit has passed already.
  auto result = run_cdp_session(folder_.path() / "none", started - 601s, "http://site.localhost/", timings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DevTools port was not available after 600 seconds");
  // Counted from the browser start, not from the call (that would be ten minutes).
  EXPECT_LT(Clock::now() - started, 60s);
}

// The product's 20-second load limit, as it stands.
TEST_F(CdpSessionTest, NoLoadEventTimesOutAfterTwentySeconds) {
  SessionScript script;
  // The navigation is still answered, so the session gets as far as waiting for the load event,
  // and the script waits for a DOM.getDocument that does not come.
  script.load_event = false;
  const auto started = Clock::now();
  // Default timings are used on purpose, since the limit under test is the default one. This makes
  // the test take at least 20 seconds.
  auto result = run(script, CdpTimings{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "render timed out after 20 seconds");
  EXPECT_GE(Clock::now() - started, 20s);
  // Not a wait without end, nor a second limit after the first (the session's own steps take a
  // small part of the margin on a busy machine).
  EXPECT_LT(Clock::now() - started, 35s);
}

ScopedHeaders site_headers() {
  ScopedHeaders scoped;
  scoped.headers = {{"X-Gate", "pass"}, {"Cookie", "session=1"}, {"Authorization", "Bearer t"}};
  // The slash after the host belongs to the rule: without it, a longer host name that merely
  // begins with "site.localhost" would match and receive the headers.
  scoped.applies = [](std::string_view url) { return url.starts_with("http://site.localhost/"); };
  return scoped;
}

TEST(ContinueRequest, TheHeadersGoOnlyWhereTheRuleSendsThem) {
  // An empty `params` means that the event cannot be answered, because without a request id there
  // is nothing to continue.
  struct Case {
    std::string_view name;
    std::string paused;
    std::optional<std::string> params;
  };
  // Header names are compared without regard to case, so the request's "cookie" gives way to our
  // "Cookie" and is not sent twice. Outside the rule the reply holds only the request id, with no
  // "headers" key, which leaves the request as the browser made it.
  const Case cases[] = {
      {"in scope: the request's own headers, less the ones replaced, then ours",
       R"({"requestId":"7","request":{"url":"http://site.localhost/a.js","headers":{"Accept":"*/*","cookie":"old=1","Referer":"http://site.localhost/"}}})",
       R"({"requestId":"7","headers":[{"name":"Accept","value":"*/*"},{"name":"Referer","value":"http://site.localhost/"},{"name":"X-Gate","value":"pass"},{"name":"Cookie","value":"session=1"},{"name":"Authorization","value":"Bearer t"}]})"},
      {"another host: continued unchanged",
       R"({"requestId":"8","request":{"url":"http://other.localhost/a.js","headers":{"Accept":"*/*"}}})",
       R"({"requestId":"8"})"},
      {"no URL: continued unchanged", R"({"requestId":"9","request":{}})", R"({"requestId":"9"})"},
      {"no request id", R"({"request":{"url":"http://site.localhost/"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto params = continue_request_params(codecs::read_json(c.paused).value(), site_headers());
    if (!c.params) {
      EXPECT_FALSE(params) << c.name;
      continue;
    }
    ASSERT_TRUE(params) << c.name;
    // The written JSON is compared as text, so the order counts: the request's remaining headers
    // first, then ours in the order they were given.
    EXPECT_EQ(codecs::write_json(*params), *c.params) << c.name;
  }
}

// With headers to add, the session enables request interception and navigates only once both
// Page.enable and Fetch.enable have been answered (in whichever order), and every paused request
// is continued as it is read: during the load and while a reply is awaited.
TEST_F(CdpSessionTest, EveryPausedRequestIsContinuedWhereverItIsRead) {
  // Each command is noted as its method and, where there are any, its params as compact JSON. The
  // single comparison at the end then checks order and content together.
  std::vector<std::string> commands;
  const auto paused = [](std::string_view id, std::string_view url) {
    return R"({"method":"Fetch.requestPaused","params":{"requestId":")" + std::string(id) +
           R"(","request":{"url":")" + std::string(url) + R"(","headers":{"Accept":"*/*"}}}})";
  };
  // Reads one command and notes its method and params.
  const auto take = [&commands](FakeConnection& connection) -> std::optional<codecs::Json> {
    auto frame = connection.read_frame();
    if (!frame) return std::nullopt;
    auto message = codecs::read_json(frame->payload).value();
    commands.push_back(message.at("method").get<std::string>() +
                       (message.contains("params") ? " " + codecs::write_json(message.at("params")) : ""));
    return message;
  };
  FakeDevTools server([&](FakeConnection& connection) {
    // With headers to add there are four enabling commands instead of three, so Page.navigate gets
    // id 5 here and not 4.
    for (int i = 0; i < 4; ++i)
      if (!take(connection)) return;
    // Fetch.enable is answered before Page.enable, the reverse of the order sent, so a session
    // that expects the replies in sequence would not get past this point.
    connection.send_text(R"({"id":4,"result":{}})");
    connection.send_text(R"({"id":3,"result":{}})");
    if (!take(connection)) return;  // Page.navigate, id 5
    connection.send_text(paused("r1", "http://site.localhost/"));
    connection.send_text(paused("r2", "http://other.localhost/pixel.png"));
    connection.send_text(R"({"id":5,"result":{"frameId":"F"}})");
    connection.send_text(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})");
    // The continues use ids from the same counter: r1 takes 6 and r2 takes 7, which leaves 8 for
    // DOM.getDocument. They get no reply in this script, so the session must not wait for one.
    for (int i = 0; i < 3; ++i)  // two continues, then DOM.getDocument (id 8)
      if (!take(connection)) return;
    // This request is paused while the session waits for reply 8. The script withholds that reply
    // until the continue has come, so a session that put the event aside would block both sides.
    connection.send_text(paused("r3", "http://site.localhost/late.js"));
    if (!take(connection)) return;  // its continue
    connection.send_text(R"({"id":8,"result":{"root":{"nodeId":1}}})");
    if (!take(connection)) return;  // DOM.getOuterHTML
    // The id is 10 because the continue for r3 took 9.
    connection.send_text(R"({"id":10,"result":{"outerHTML":"<html></html>"}})");
    (void)connection.read_bytes(1);
  });
  ASSERT_TRUE(server.start());
  server.write_port_file(folder_.path());
  auto result = run_cdp_session(folder_.path(), Clock::now(), "http://site.localhost/", quick(), site_headers());
  server.stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->html, "<html></html>");
  // The request's own Accept header comes first, since a list of headers sent with a continue has
  // to include those that should stay. Only r1 and r3 are in scope and carry this list, while r2
  // goes on with its id alone.
  const std::string ours =
      R"([{"name":"Accept","value":"*/*"},{"name":"X-Gate","value":"pass"},{"name":"Cookie","value":"session=1"},{"name":"Authorization","value":"Bearer t"}])";
  EXPECT_EQ(commands,
            (std::vector<std::string>{
                "Runtime.enable", "Log.enable", "Page.enable",
                R"(Fetch.enable {"patterns":[{"urlPattern":"*","requestStage":"Request"}]})",
                R"(Page.navigate {"url":"http://site.localhost/"})",
                R"(Fetch.continueRequest {"requestId":"r1","headers":)" + ours + "}",
                R"(Fetch.continueRequest {"requestId":"r2"})", R"(DOM.getDocument {"depth":0,"pierce":true})",
                R"(Fetch.continueRequest {"requestId":"r3","headers":)" + ours + "}",
                R"(DOM.getOuterHTML {"nodeId":1,"includeShadowDOM":true})"}));
}

}  // namespace
}  // namespace veldcrawl::crawler::render
