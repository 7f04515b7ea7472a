#include "app/dispatcher.hpp"

#include <exception>
#include <utility>

#include "base/runtime.hpp"

namespace veldcrawl::app {

std::string command_not_found_text(std::string_view command) {
  return "Command `" + std::string(command) + "` was not found.";
}

bool guard_main_window_invoke(InvokeCall call, ManagedState& state) {
  return guard_main_window_invoke_in(command_table(), std::move(call), state);
}

bool guard_main_window_invoke_in(std::span<const CommandEntry> table, InvokeCall call, ManagedState& state) {
  if (call.window_label != "main") {
    call.resolver.reject(std::string(kRestrictedWindowText));
    return true;
  }
  return dispatch_command_in(table, std::move(call), state);
}

void run_command(const CommandEntry& entry, InvokeCall& call, ManagedState& state) {
  try {
    const CommandRequest request(entry.name, call.args, state);
    Result<codecs::Json> reply = entry.body(request);
    if (reply) {
      call.resolver.resolve(*reply);
    } else {
      call.resolver.reject(reply.error());
    }
  } catch (const std::exception& error) {
    call.resolver.reject(error.what());
  } catch (...) {
    call.resolver.reject("Command `" + std::string(entry.name) + "` failed with an unknown error.");
  }
}

bool dispatch_command(InvokeCall call, ManagedState& state) {
  return dispatch_command_in(command_table(), std::move(call), state);
}

bool dispatch_command_in(std::span<const CommandEntry> table, InvokeCall call, ManagedState& state) {
  const CommandEntry* entry = find_command_in(table, call.command);
  if (!entry) return false;
  if (entry->mode == CommandMode::inline_call) {
    run_command(*entry, call, state);
    return true;
  }
  auto task = [entry, task_call = std::move(call), &state]() mutable {
    run_command(*entry, task_call, state);
  };
  if (entry->mode == CommandMode::blocking_task) {
    base::runtime().blocking().post(std::move(task));
  } else {
    base::runtime().workers().post(std::move(task));
  }
  return true;
}

}  // namespace veldcrawl::app
