// The program's entry.
#include "shell/run.hpp"

int main(int argc, char** argv) {
  return veldcrawl::shell::run(argc, argv);
}
