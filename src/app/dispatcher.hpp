// The command guard and the dispatcher: the core's entry for every call a host admitted.
#pragma once

#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/invoke_call.hpp"

namespace veldcrawl::app {

// The answer to a call from any window but "main".
inline constexpr std::string_view kRestrictedWindowText = "Application commands are restricted to the main window.";

// The hosts' answer to a name that is no command (or that the permission set does not hold).
[[nodiscard]] std::string command_not_found_text(std::string_view command);

// Runs on the host's main thread for every admitted call. A call from the web view labelled
// exactly "main" goes to dispatch_command, whose result is returned; any other caller is answered
// with kRestrictedWindowText at once and the call counts as handled.
bool guard_main_window_invoke(InvokeCall call, ManagedState& state);

// Finds the command by its whole name. Inline commands run and answer before this returns; task
// commands move to a worker of the runtime and this returns at once. An unknown name returns false
// without answering: the host answers with command_not_found_text. `state` must outlive every task.
bool dispatch_command(InvokeCall call, ManagedState& state);

// The guard and the dispatcher over another table (tests use tables of their own); `table` must
// outlive every task it starts.
bool guard_main_window_invoke_in(std::span<const CommandEntry> table, InvokeCall call, ManagedState& state);
bool dispatch_command_in(std::span<const CommandEntry> table, InvokeCall call, ManagedState& state);

// Runs one body and answers the call: the reply, or the error text. A stray exception becomes its
// message.
void run_command(const CommandEntry& entry, InvokeCall& call, ManagedState& state);

}  // namespace veldcrawl::app
