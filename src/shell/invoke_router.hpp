// What both hosts do with a call from a page before the core sees it: decode the arguments, check
// the permission set, send link-opener calls to the opener and everything else through the guard.
#pragma once

#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/invoke_call.hpp"
#include "base/result.hpp"
#include "codecs/json_writer.hpp"
#include "config/app_config.hpp"

namespace veldcrawl::shell {

// What a host shares with the calls it routes. Both members outlive the host's event loop.
struct ShellCore {
  const config::AppContext& context;
  app::ManagedState& state;
};

// Reads a call's argument text: one JSON object (an empty text counts as {}). A key repeated in
// any object of it is taken with its last value.
[[nodiscard]] Result<codecs::Json> parse_call_arguments(std::string_view command, std::string_view text);

// The bridge's answer texts, the same for both hosts: {"ok": <reply>} and {"error": "<text>"}.
[[nodiscard]] std::string ok_envelope(std::string_view reply_json);
[[nodiscard]] std::string error_envelope(std::string_view text);
[[nodiscard]] std::string answer_envelope(const app::InvokeAnswer& answer);

// Routes one call; runs on the host's main thread. The call is answered exactly once (task commands
// answer later, from a worker). `local_content` says whether the calling page is one of our own
// embedded pages under the application's origin.
void route_invoke(ShellCore& core, app::InvokeCall call, bool local_content);

}  // namespace veldcrawl::shell
