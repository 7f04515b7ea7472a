#include "shell/invoke_router.hpp"

#include <utility>

#include "app/dispatcher.hpp"
#include "codecs/json_reader.hpp"
#include "platform/opener.hpp"

namespace veldcrawl::shell {
namespace {

// The link opener's two commands: {url} and {path}.
void run_opener_command(const config::CapabilitySet& capabilities, const app::InvokeCall& call) {
  const bool open_url = call.command == config::kOpenUrlCommand;
  const char* key = open_url ? "url" : "path";
  const auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) {
    call.resolver.reject("invalid args `" + std::string(key) + "` for command `" + call.command +
                         "`: expected a string");
    return;
  }
  const std::string value = it->get<std::string>();
  Result<void> outcome = base::ok();
  if (open_url) {
    if (!capabilities.opener_url_allowed(value)) {
      call.resolver.reject("The link opener refuses this URL: only http, https, mailto and tel links are opened.");
      return;
    }
    outcome = platform::open_url(value);
  } else {
    outcome = platform::reveal_item_in_dir(value);
  }
  if (outcome) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(outcome.error());
  }
}

}  // namespace

std::string ok_envelope(std::string_view reply_json) {
  std::string out;
  codecs::JsonObject object(out);
  object.key("ok");
  out.append(reply_json.empty() ? std::string_view("null") : reply_json);
  object.close();
  return out;
}

std::string error_envelope(std::string_view text) {
  std::string out;
  codecs::JsonObject object(out);
  codecs::write_json_str_field(object, "error", text);
  object.close();
  return out;
}

std::string answer_envelope(const app::InvokeAnswer& answer) {
  return answer.ok ? ok_envelope(answer.body) : error_envelope(answer.body);
}

Result<codecs::Json> parse_call_arguments(std::string_view command, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return codecs::Json::object();
  // A key given twice in an object keeps its last value, at every depth; the decoders then see
  // each key once.
  auto value = codecs::read_json(text);
  if (!value) return fail("invalid arguments for command `" + std::string(command) + "`: " + value.error());
  if (!value->is_object()) {
    return fail("invalid arguments for command `" + std::string(command) + "`: expected one JSON object");
  }
  return value;
}

void route_invoke(ShellCore& core, app::InvokeCall call, bool local_content) {
  const config::CallSource source{call.window_label, local_content};
  switch (core.context.capabilities.check(call.command, source)) {
    case config::Admission::unknown_command:
      call.resolver.reject(app::command_not_found_text(call.command));
      return;
    case config::Admission::refused_source:
      call.resolver.reject(std::string(app::kRestrictedWindowText));
      return;
    case config::Admission::admitted:
      break;
  }
  if (call.command == config::kOpenUrlCommand || call.command == config::kRevealItemCommand) {
    run_opener_command(core.context.capabilities, call);
    return;
  }
  const app::Resolver resolver = call.resolver;
  const std::string command = call.command;
  if (!app::guard_main_window_invoke(std::move(call), core.state)) {
    resolver.reject(app::command_not_found_text(command));
  }
}

}  // namespace veldcrawl::shell
