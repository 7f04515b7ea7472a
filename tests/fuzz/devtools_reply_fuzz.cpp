// The wait for one DevTools command's reply (crawler/render/cdp_session, `wait_cdp_response`):
// the messages and events the browser sends meanwhile, read through a socket pair. The input is
// a first byte (the awaited command id), a second (its low bits: how many errors are held already,
// 0 to 24; its high bit: the stream ends one byte short), then one frame a line: a line beginning
// "ping:", "pong:", "binary:" or "close:" is a frame of that opcode with the rest as its payload,
// any other line a text frame. Against a direct reading of the wait, written here on its own:
// - every message read is shown to the error capture, so the errors held are those the capture
//   gives for the messages up to the reply, in order, and none after it;
// - the first message that is an object whose "id" is a whole number equal to the awaited one ends
//   the wait: with "CDP command " id " failed: " and the compact JSON of its "error" when it has
//   that member, else with the message itself; replies to other ids, events, JSON that is not an
//   object and frames without a message are passed over;
// - a text frame that is not JSON, a close frame and the end of the stream end it with the
//   reader's error ("WebSocket closed by browser", "failed to fill whole buffer");
// - after the reply, the next read gives the next frame: the wait reads nothing beyond its reply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/json_reader.hpp"
#include "crawler/render/cdp_session.hpp"
#include "devtools_reference.hpp"

namespace render = veldcrawl::crawler::render;
using veldcrawl::codecs::Json;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Frame {
  unsigned opcode = 1;
  std::string payload;
};

std::vector<Frame> frames_of(std::string_view text) {
  static constexpr std::pair<std::string_view, unsigned> kKinds[] = {
      {"ping:", 9}, {"pong:", 10}, {"binary:", 2}, {"close:", 8}};
  std::vector<Frame> frames;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Frame frame;
    for (const auto& [prefix, opcode] : kKinds) {
      if (line.starts_with(prefix)) {
        frame.opcode = opcode;
        line.remove_prefix(prefix.size());
        break;
      }
    }
    frame.payload = std::string(line);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// What a read of `frame` gives: a message, nothing, or an error text.
struct Read {
  std::optional<Json> message;
  std::optional<std::string> error;
};

Read read_of(const Frame* frame) {
  if (frame == nullptr) return {std::nullopt, "failed to fill whole buffer"};
  if (frame->opcode == 8) return {std::nullopt, "WebSocket closed by browser"};
  if (frame->opcode != 1) return {};
  auto message = veldcrawl::codecs::read_json(frame->payload);
  if (!message) return {std::nullopt, message.error()};
  return {std::move(*message), std::nullopt};
}

void check_read(const veldcrawl::Result<render::FrameOutcome>& got, const Read& want) {
  if (want.error) {
    check(!got.ok() && got.error() == *want.error);
  } else {
    check(got.ok() && got->has_value() == want.message.has_value());
    if (want.message) check(**got == *want.message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int64_t id = data[0];
  const std::size_t held = data[1] % 25;
  const bool cut_short = (data[1] & 0x80) != 0;
  const std::vector<Frame> frames = frames_of(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  std::string stream;
  for (const Frame& frame : frames) stream += devtools_reference::browser_frame(frame.opcode, frame.payload);
  // Everything written must fit in the socket's buffer, as nothing reads while it is written.
  if (stream.size() > 65536) return 0;
  std::size_t whole_frames = frames.size();
  if (cut_short && !stream.empty()) {
    stream.pop_back();
    --whole_frames;
  }

  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  for (std::string_view rest = stream; !rest.empty();) {
    const ssize_t sent = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
    check(sent > 0);
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fds[1], SHUT_WR);
  render::DevToolsWebSocket socket{render::Socket(fds[0])};

  std::vector<render::JsConsoleError> errors(held, "console.error: earlier");
  const auto got = render::wait_cdp_response(socket, id, errors, std::chrono::hours(1));

  // The wait as read directly.
  std::vector<render::JsConsoleError> want_errors(held, "console.error: earlier");
  std::size_t next = 0;
  std::optional<Json> reply;
  std::optional<std::string> failure;
  while (!reply && !failure) {
    Read read = read_of(next < whole_frames ? &frames[next] : nullptr);
    ++next;
    if (read.error) {
      failure = *read.error;
    } else if (read.message) {
      render::record_console_event(*read.message, want_errors);
      if (devtools_reference::answers(*read.message, id)) {
        if (read.message->contains("error")) {
          failure = "CDP command " + std::to_string(id) + " failed: " + veldcrawl::codecs::write_json((*read.message)["error"]);
        } else {
          reply = std::move(read.message);
        }
      }
    }
  }
  if (failure) {
    check(!got.ok() && got.error() == *failure);
  } else {
    check(got.ok() && *got == *reply);
    // Nothing past the reply was read.
    check_read(socket.read_frame(), read_of(next < whole_frames ? &frames[next] : nullptr));
  }
  check(errors == want_errors);
  ::close(fds[1]);
  return 0;
}
