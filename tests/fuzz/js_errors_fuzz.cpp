// The reader of the console messages of a rendered page (crawler/render/js_errors). The input is
// a first byte giving how many errors are held already (0 to 24), then one DevTools message as
// JSON text. Whatever the message holds:
// - at most one error is added, and none once 20 are held;
// - an added error begins "console.error: ", "console.assert: ", "exception: " or "log.error: ",
//   is valid UTF-8 of at most 300 characters with its white space collapsed (no leading,
//   trailing or doubled space);
// - a console call of type error or assert, an uncaught exception and a log entry of level error
//   each add one while fewer than 20 are held;
// - the summary counts the errors held and is at most 2000 characters, absent without errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_utils.hpp"
#include "base/unicode.hpp"
#include "codecs/json_writer.hpp"
#include "crawler/render/js_errors.hpp"

namespace render = veldcrawl::crawler::render;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether the message is one of the three kinds that carry an error.
bool carries_error(const veldcrawl::codecs::Json& message) {
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) return false;
  const std::string method = message["method"];
  const veldcrawl::codecs::Json params = message.contains("params") ? message["params"] : veldcrawl::codecs::Json();
  if (method == "Runtime.consoleAPICalled") {
    return params.is_object() && params.contains("type") && (params["type"] == "error" || params["type"] == "assert");
  }
  if (method == "Runtime.exceptionThrown") return params.is_object() && params.contains("exceptionDetails");
  if (method == "Log.entryAdded") {
    return params.is_object() && params.contains("entry") && params["entry"].is_object() &&
           params["entry"].contains("level") && params["entry"]["level"] == "error";
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t held = data[0] % 25;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const veldcrawl::codecs::Json message = veldcrawl::codecs::Json::parse(text, nullptr, false);
  if (message.is_discarded()) return 0;

  std::vector<render::JsConsoleError> errors(held, "console.error: earlier");
  render::record_console_event(message, errors);
  check(errors.size() <= std::max(held, render::kMaxJsErrors));
  const bool added = errors.size() == held + 1;
  check(added || errors.size() == held);
  check(added == (held < render::kMaxJsErrors && carries_error(message)));
  if (added) {
    const std::string& error = errors.back();
    check(starts_with(error, "console.error: ") || starts_with(error, "console.assert: ") ||
          starts_with(error, "exception: ") || starts_with(error, "log.error: "));
    check(veldcrawl::base::is_valid_utf8(error));
    check(veldcrawl::base::code_point_count(error) <= render::kMaxJsErrorCharacters);
    check(error.front() != ' ' && error.back() != ' ' && error.find("  ") == std::string::npos);
    check(error == veldcrawl::base::collapse_whitespace(error));
  }

  const veldcrawl::parser::ParsedPage page;
  const render::RenderedPageUpdate update = render::summarize_js_errors(page, page, 0, errors);
  check(update.js_error_count == static_cast<std::int64_t>(errors.size()));
  check(update.js_error_summary.has_value() == !errors.empty());
  if (update.js_error_summary) {
    check(veldcrawl::base::code_point_count(*update.js_error_summary) <= render::kMaxJsErrorSummaryCharacters);
  }
  check(!update.rendered_dom_changed);
  return 0;
}
