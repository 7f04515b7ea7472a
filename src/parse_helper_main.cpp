// veldcrawl-parse: the helper process in which the program parses outside HTML (parse_pool/). It
// is started by the program with `--parent-pid PID`, reads requests on its standard input and
// answers them on its standard output until its input ends.
#include <unistd.h>

#include "parse_helper/serve.hpp"

int main(int argc, char** argv) {
  if (!veldcrawl::parse_helper::prepare_process(argc, argv))
    return veldcrawl::parse_pool::kHelperExitBadInput;
  return veldcrawl::parse_helper::serve(STDIN_FILENO, STDOUT_FILENO);
}
