// The program's entry.
#include "base/memory.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  veldcrawl::base::keep_large_blocks_out_of_the_heap();
  return veldcrawl::shell::run(argc, argv);
}
