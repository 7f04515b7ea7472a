// The program's entry.
#include "base/memory.hpp"
#include "parse_helper/serve.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // Started by its own parse pool, the program is one of its parse helpers and nothing else: this
  // is decided before anything of the program starts.
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv)) return *status;
  veldcrawl::base::share_heap_arenas();
  return veldcrawl::shell::run(argc, argv);
}
