// The program's entry. Start-up (folders, database, the desktop and loopback hosts) is added on
// top of the foundation libraries; until then the executable only reports its version.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::puts("veldcrawl " VELDCRAWL_VERSION);
    return 0;
  }
  std::puts("veldcrawl " VELDCRAWL_VERSION
            ": the desktop and loopback hosts are not part of this build yet (see README.md).");
  return 0;
}
