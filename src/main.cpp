// The program's entry.
#include "base/memory.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  veldcrawl::base::share_heap_arenas();
  return veldcrawl::shell::run(argc, argv);
}
