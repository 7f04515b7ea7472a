// The parse helper's side of the protocol (parse_pool/protocol.hpp): the program `veldcrawl-parse`
// reads requests on its standard input, answers each on its standard output, one at a time, and
// ends at the end of its input.
#pragma once

#include <functional>
#include <string_view>

#include "parse_pool/protocol.hpp"

namespace veldcrawl::parse_helper {

// Called (when set) with each request's kind and text (the page, or the page source) before it is
// served: true when it has answered the request itself (a test's helper that misbehaves on
// command). Nothing in the program sets it.
using RequestHook = std::function<bool(parse_pool::MessageKind kind, std::string_view text, int out_fd)>;

// The first steps of the program: asks the kernel to kill this process when its parent (the
// thread that started it) ends, and checks that the parent named on the command line
// (`--parent-pid PID`) is still the parent; switches core files off. False when the process
// must end at once (no parent, or arguments it does not know).
[[nodiscard]] bool prepare_process(int argc, char** argv);

// Says hello on `out_fd`, then serves the requests read from `in_fd` until its end; the exit
// status: kHelperExitDone at the end of the input, kHelperExitBadInput for a frame it cannot
// read, kHelperExitOutOfMemory when an allocation failed.
[[nodiscard]] int serve(int in_fd, int out_fd, const RequestHook& hook = {});

}  // namespace veldcrawl::parse_helper
