// Fuzz target for the reading of a rendered page's markup over DevTools (crawler/render/
// cdp_session, `read_document_markup`): DOM.getDocument, then DOM.getOuterHTML of the root node its
// reply names, with the browser's events and other replies in between, through a socket pair.
//
// The input is a first byte (the first command id less one), a second (bit 0: the session adds
// request headers, so that it continues each paused request; bit 1: the stream ends one byte
// short; bit 2: the markup is written with every non-ASCII character escaped; bits 3 to 7: how
// many errors are held already, 0 to 24), then one frame a line. A line beginning "ping:",
// "pong:", "binary:" or "close:" is a frame of that opcode with the rest as its payload; "doc:"
// is a reply to the first command whose result's root has the rest as its nodeId (JSON text as it
// is); "html:" a reply to the id the second command would have, with the rest as its result's
// outerHTML, written as a JSON string here; "paused:" a Fetch.requestPaused event whose request id
// is the rest; any other line a text frame as it is. Against a direct reading of the two waits:
// - the frames are read in order, each message shown to the error capture and, with headers, each
//   paused request the continue parameters name continued at once with the next id;
// - the first message answering DOM.getDocument (sent with the first id, depth 0, piercing) ends
//   the first wait: its error fails the reading, else its result.root.nodeId, a signed integer,
//   is the node DOM.getOuterHTML asks for (with includeShadowDOM, the next id then);
// - the first message answering that ends the second wait: its error fails, else its
//   result.outerHTML, a string, is the markup, exactly the text the JSON reader reads, and the
//   line's text itself when an "html:" line of valid UTF-8 wrote it;
// - a frame the reader refuses, a close frame and the end of the stream fail with the reader's
//   error; the commands the session sent are exactly those, in order, and nothing is read past
//   the second reply.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unicode.hpp"
#include "codecs/json_reader.hpp"
#include "codecs/json_writer.hpp"
#include "crawler/render/cdp_session.hpp"
#include "devtools_reference.hpp"
#include "fuzz_reference.hpp"

namespace render = veldcrawl::crawler::render;
using fuzz_reference::check;
using veldcrawl::codecs::Json;

namespace {

// A JSON string of `text` (RFC 8259 section 7), every byte as it is but for the quotation mark,
// the reverse solidus and controls; with `ascii`, each character of valid UTF-8 beyond ASCII as
// \u escapes (a surrogate pair past U+FFFF).
std::string json_string(std::string_view text, bool ascii) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unit = [](std::string& out, unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += text[i++];
    } else if (byte < 0x20) {
      unit(out, byte);
      ++i;
    } else if (byte < 0x80 || !ascii) {
      out += text[i++];
    } else {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      unsigned code = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
      for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (code >= 0x10000) {
        unit(out, 0xD800 + ((code - 0x10000) >> 10));
        unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        unit(out, code);
      }
      i += length;
    }
  }
  return out + "\"";
}

struct Frame {
  unsigned opcode = 1;
  std::string payload;
  // The text an "html:" line wrote as the outerHTML.
  std::optional<std::string> markup{};
};

std::vector<Frame> frames_of(std::string_view text, std::int64_t first_id, bool with_headers, bool ascii) {
  static constexpr std::pair<std::string_view, unsigned> kKinds[] = {
      {"ping:", 9}, {"pong:", 10}, {"binary:", 2}, {"close:", 8}};
  std::vector<Frame> frames;
  // The id the second command would have if the paused events before the first "doc:" line are
  // all continued: a guess for writing "html:" lines, which the reading below never relies on.
  std::int64_t second_id = first_id + 1;
  bool document_answered = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Frame frame;
    frame.payload = std::string(line);
    for (const auto& [prefix, opcode] : kKinds) {
      if (line.starts_with(prefix)) {
        frame.opcode = opcode;
        frame.payload = std::string(line.substr(prefix.size()));
        break;
      }
    }
    if (line.starts_with("doc:")) {
      frame.payload = "{\"id\":" + std::to_string(first_id) +
                      ",\"result\":{\"root\":{\"nodeId\":" + std::string(line.substr(4)) +
                      ",\"nodeName\":\"#document\"}}}";
      document_answered = true;
    } else if (line.starts_with("html:")) {
      frame.markup = std::string(line.substr(5));
      frame.payload = "{\"id\":" + std::to_string(second_id) +
                      ",\"result\":{\"outerHTML\":" + json_string(*frame.markup, ascii) + "}}";
    } else if (line.starts_with("paused:")) {
      frame.payload = "{\"method\":\"Fetch.requestPaused\",\"params\":{\"requestId\":" +
                      json_string(line.substr(7), false) +
                      ",\"request\":{\"url\":\"https://a.test/x\",\"headers\":{\"Accept\":\"*/*\"}}}}";
      if (with_headers && !document_answered) ++second_id;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The payloads of the frames the client sent (RFC 6455 section 5.2, masked).
std::vector<std::string> client_payloads(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (!bytes.empty()) {
    check(bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x81 &&
          (static_cast<unsigned char>(bytes[1]) & 0x80) != 0);
    std::uint64_t length = static_cast<unsigned char>(bytes[1]) & 0x7F;
    std::size_t at = 2;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extended > 0) {
      check(bytes.size() >= 2 + extended);
      length = 0;
      for (std::size_t i = 0; i < extended; ++i)
        length = (length << 8) | static_cast<unsigned char>(bytes[at++]);
    }
    check(bytes.size() >= at + 4 && bytes.size() - at - 4 >= length);
    const std::string_view key = bytes.substr(at, 4);
    std::string payload(bytes.substr(at + 4, static_cast<std::size_t>(length)));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    payloads.push_back(std::move(payload));
    bytes.remove_prefix(at + 4 + static_cast<std::size_t>(length));
  }
  return payloads;
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

Json command(std::int64_t id, std::string_view method, Json params) {
  Json out = Json::object();
  out["id"] = id;
  out["method"] = std::string(method);
  out["params"] = std::move(params);
  return out;
}

// The reading as the waits are defined, frame by frame.
struct Reading {
  std::optional<std::string> markup;
  std::optional<std::string> failure;
  std::vector<Json> commands;
  std::vector<render::JsConsoleError> errors;
  std::size_t frames_read = 0;
};

Reading read_directly(const std::vector<Frame>& frames, std::size_t whole_frames, std::int64_t first_id,
                      const render::ScopedHeaders* headers, std::size_t held) {
  Reading reading;
  reading.errors.assign(held, "console.error: earlier");
  std::int64_t next_id = first_id;
  Json document_params = Json::object();
  document_params["depth"] = 0;
  document_params["pierce"] = true;
  reading.commands.push_back(command(next_id, "DOM.getDocument", document_params));
  std::int64_t awaited = next_id++;
  bool second = false;
  for (std::size_t i = 0;; ++i) {
    if (i >= whole_frames) {
      reading.failure = "failed to fill whole buffer";
      return reading;
    }
    reading.frames_read = i + 1;
    const Frame& frame = frames[i];
    if (frame.opcode == 8) {
      reading.failure = "WebSocket closed by browser";
      return reading;
    }
    if (frame.opcode != 1) continue;
    auto message = veldcrawl::codecs::read_json(frame.payload);
    if (!message) {
      reading.failure = message.error();
      return reading;
    }
    render::record_console_event(*message, reading.errors);
    if (headers != nullptr) {
      const Json* method = member(*message, "method");
      const Json* params = member(*message, "params");
      if (method != nullptr && *method == "Fetch.requestPaused" && params != nullptr) {
        if (auto continued = render::continue_request_params(*params, *headers))
          reading.commands.push_back(command(next_id++, "Fetch.continueRequest", std::move(*continued)));
      }
    }
    if (!devtools_reference::answers(*message, awaited)) continue;
    if (const Json* error = member(*message, "error")) {
      reading.failure =
          "CDP command " + std::to_string(awaited) + " failed: " + veldcrawl::codecs::write_json(*error);
      return reading;
    }
    const Json* result = member(*message, "result");
    if (!second) {
      const Json* root = result != nullptr ? member(*result, "root") : nullptr;
      const Json* node = root != nullptr ? member(*root, "nodeId") : nullptr;
      if (node == nullptr || !node->is_number_integer() || node->is_number_unsigned()) {
        reading.failure = "DOM.getDocument did not return root nodeId";
        return reading;
      }
      Json markup_params = Json::object();
      markup_params["nodeId"] = node->get<std::int64_t>();
      markup_params["includeShadowDOM"] = true;
      reading.commands.push_back(command(next_id, "DOM.getOuterHTML", markup_params));
      awaited = next_id++;
      second = true;
      continue;
    }
    const Json* html = result != nullptr ? member(*result, "outerHTML") : nullptr;
    if (html == nullptr || !html->is_string()) {
      reading.failure = "DOM.getOuterHTML did not return outerHTML";
      return reading;
    }
    reading.markup = html->get<std::string>();
    if (frame.markup && veldcrawl::base::is_valid_utf8(*frame.markup))
      check(*reading.markup == *frame.markup);
    return reading;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t first_id = std::int64_t{data[0]} + 1;
  const bool with_headers = (data[1] & 1) != 0;
  const bool cut_short = (data[1] & 2) != 0;
  const bool ascii = (data[1] & 4) != 0;
  const std::size_t held = (data[1] >> 3) % 25;
  const std::vector<Frame> frames = frames_of(
      std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), first_id, with_headers, ascii);
  std::string stream;
  for (const Frame& frame : frames) stream += devtools_reference::browser_frame(frame.opcode, frame.payload);
  std::size_t whole_frames = frames.size();
  if (cut_short && !stream.empty()) {
    stream.pop_back();
    --whole_frames;
  }
  render::ScopedHeaders headers;
  if (with_headers) {
    headers.headers = {{"Cookie", "session=1"}};
    headers.applies = [](std::string_view url) { return url.starts_with("https://a.test/"); };
  }

  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  // The browser's side: its frames written, then its sending side closed; what the session sends
  // read until the session's end of the pair closes.
  std::thread browser([fd = fds[1], &stream] {
    for (std::string_view rest = stream; !rest.empty();) {
      const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::string sent_by_session;
  std::thread listener([fd = fds[1], &sent_by_session] {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      sent_by_session.append(buffer, static_cast<std::size_t>(got));
    }
  });

  std::vector<render::JsConsoleError> errors(held, "console.error: earlier");
  std::int64_t next_id = first_id;
  veldcrawl::Result<std::string> markup = veldcrawl::fail("not read");
  std::optional<veldcrawl::Result<render::FrameOutcome>> after;
  {
    render::DevToolsWebSocket socket{render::Socket(fds[0])};
    markup = render::read_document_markup(socket, next_id, errors, std::chrono::hours(1), headers);
    if (markup.ok()) after = socket.read_frame();
  }
  browser.join();
  listener.join();
  ::close(fds[1]);

  const Reading want = read_directly(frames, whole_frames, first_id, with_headers ? &headers : nullptr, held);
  if (want.failure) {
    check(!markup.ok() && markup.error() == *want.failure);
  } else {
    check(markup.ok() && *markup == *want.markup);
    // Nothing past the second reply was read: the next read gives the next frame's reading.
    check(after.has_value());
    if (want.frames_read < whole_frames) {
      const Frame& next = frames[want.frames_read];
      if (next.opcode == 8) {
        check(!after->ok() && after->error() == "WebSocket closed by browser");
      } else if (next.opcode == 1) {
        const auto message = veldcrawl::codecs::read_json(next.payload);
        check(message.ok() ? after->ok() && after->value() == *message
                           : !after->ok() && after->error() == message.error());
      } else {
        check(after->ok() && !after->value().has_value());
      }
    } else {
      check(!after->ok() && after->error() == "failed to fill whole buffer");
    }
  }
  check(errors == want.errors);
  check(next_id == first_id + static_cast<std::int64_t>(want.commands.size()));
  const std::vector<std::string> payloads = client_payloads(sent_by_session);
  check(payloads.size() == want.commands.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto sent = veldcrawl::codecs::read_json(payloads[i]);
    check(sent.ok() && *sent == want.commands[i]);
  }
  return 0;
}
