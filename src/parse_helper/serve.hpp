// The parse helper's side of the protocol (parse_pool/protocol.hpp): the helper mode of the
// program, in which it reads requests on its standard input, answers each on its standard output,
// one at a time, and ends at the end of its input. Every program that parses in helpers enters
// it first thing in main:
//
//   if (const auto status = parse_helper::run_helper_mode(argc, argv)) return *status;
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "parse_pool/protocol.hpp"

namespace veldcrawl::parse_helper {

// Called (when set) with each request's kind and text (the page, or the page source) before it is
// served: true when it has answered the request itself (a test's helper that misbehaves on
// command). Nothing in the program sets it.
using RequestHook = std::function<bool(parse_pool::MessageKind kind, std::string_view text, int out_fd)>;

// The helper mode, decided before anything else of the program starts (no windows, no database,
// no application folders, no thread): when the arguments ask for it (kHelperModeArgument first)
// it prepares the process, serves its requests with `hook` and gives the exit status; otherwise
// it records that the program serves as its own helper (parse_pool::enable_self_helpers) and
// gives none, and the program goes on.
[[nodiscard]] std::optional<int> run_helper_mode(int argc, char** argv, const RequestHook& hook = {});

// True when the arguments start the program as a parse helper.
[[nodiscard]] bool is_helper_invocation(int argc, char** argv);

// The first steps of a helper: asks the kernel to kill this process when its parent (the thread
// that started it) ends, and checks that the parent named on the command line
// (`--parse-helper --parent-pid PID`) is still the parent; switches core files off. False when
// the process must end at once (no parent, or arguments it does not know).
[[nodiscard]] bool prepare_process(int argc, char** argv);

// Says hello on `out_fd`, then serves the requests read from `in_fd` until its end; the exit
// status: kHelperExitDone at the end of the input, kHelperExitBadInput for a frame it cannot
// read, kHelperExitOutOfMemory when an allocation failed.
[[nodiscard]] int serve(int in_fd, int out_fd, const RequestHook& hook = {});

}  // namespace veldcrawl::parse_helper
