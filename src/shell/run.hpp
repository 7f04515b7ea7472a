// The program's start-up: the shared steps, then the desktop host, or the loopback host with
// --serve or when there is no display.
#pragma once

namespace veldcrawl::shell {

// Runs the program and returns its exit code; fatal start-up errors end the process with 101.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace veldcrawl::shell
