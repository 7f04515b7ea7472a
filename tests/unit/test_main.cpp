// The main of every unit-test program. Started by its own parse pool (the pool starts the running
// program in its helper mode), a test program is a parse helper that misbehaves on command, for the
// tests of the helper pool and of the crawl: it serves requests as the program's helpers do,
// except that a request whose text (the page, or the page source) holds one of these words does
// what it says instead of answering:
//   fake-helper:crash            ends by SIGABRT
//   fake-helper:crash-once=PATH  ends by SIGABRT when no file PATH exists, which it creates first,
//                                and answers when it does (a helper that dies once, then serves)
//   fake-helper:spin             spins on the CPU without end
//   fake-helper:stall            waits without end, using no CPU time
//   fake-helper:stall-once=PATH  waits without end when no file PATH exists, which it creates
//                                first, and answers when it does (a helper that hangs once)
//   fake-helper:allocate         allocates and touches memory without end
//   fake-helper:garbage          answers bytes that are no reply, then waits for the next request
// Every other start runs the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "parse_helper/serve.hpp"

namespace {

[[noreturn]] void spin() {
  volatile unsigned long long turns = 0;
  while (true) turns = turns + 1;
}

[[noreturn]] void allocate() {
  // Kept reachable so that nothing can drop the writes.
  static std::vector<char*> blocks;
  constexpr std::size_t kBlock = std::size_t{16} << 20;
  while (true) {
    char* block = static_cast<char*>(std::malloc(kBlock));
    if (block == nullptr) std::abort();
    std::memset(block, 0x5a, kBlock);
    blocks.push_back(block);
  }
}

// The path after `word` (found at `at`), up to the next space, quote or "<".
std::string once_path(std::string_view text, std::string_view word, std::size_t at) {
  const std::size_t start = at + word.size();
  const std::size_t end = text.find_first_of(" \t\r\n\"'<", start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// True the first time a command of `word` is seen for its path: it creates the file.
bool first_time(std::string_view text, std::string_view word, std::size_t at) {
  const std::string path = once_path(text, word, at);
  const int made = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (made < 0) return false;
  ::close(made);
  return true;
}

bool misbehave(veldcrawl::parse_pool::MessageKind /*kind*/, std::string_view text, int out_fd) {
  static constexpr std::string_view kCrashOnce = "fake-helper:crash-once=";
  static constexpr std::string_view kStallOnce = "fake-helper:stall-once=";
  if (const std::size_t at = text.find(kCrashOnce); at != std::string_view::npos) {
    if (first_time(text, kCrashOnce, at)) std::abort();
    return false;
  }
  if (const std::size_t at = text.find(kStallOnce); at != std::string_view::npos) {
    if (first_time(text, kStallOnce, at)) {
      while (true) ::pause();
    }
    return false;
  }
  if (text.find("fake-helper:crash") != std::string_view::npos) std::abort();
  if (text.find("fake-helper:spin") != std::string_view::npos) spin();
  if (text.find("fake-helper:stall") != std::string_view::npos) {
    while (true) ::pause();
  }
  if (text.find("fake-helper:allocate") != std::string_view::npos) allocate();
  if (text.find("fake-helper:garbage") != std::string_view::npos) {
    // A frame of 16 bytes whose kind no message has.
    static constexpr char kGarbage[] =
        "\x10\x00\x00\x00\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0";
    (void)!::write(out_fd, kGarbage, sizeof kGarbage - 1);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = veldcrawl::parse_helper::run_helper_mode(argc, argv, misbehave)) return *status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
