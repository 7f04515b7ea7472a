// The opener tells its caller when it fails: a stand-in opener program plays xdg-open failing with
// a message, failing without one, succeeding, and running on as a handler in the foreground.
#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/uuid.hpp"

namespace veldcrawl::platform {
namespace {

namespace fs = std::filesystem;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("veldcrawl-opener-" + base::new_uuid_v4());
    fs::create_directories(folder_);
    std::ofstream(folder_ / "report.csv") << "a,b\n";
  }
  void TearDown() override {
    ::unsetenv("VELDCRAWL_OPENER");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Makes `body` (a shell script; "$1" is what it is asked to open) the opener.
  void use_opener(const std::string& body) {
    const fs::path script = folder_ / "opener.sh";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("VELDCRAWL_OPENER", script.c_str(), 1);
  }
  std::string read(const fs::path& path) const {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Whether `file` holds a pid (a line ending with a newline) within a hang guard.
  bool wait_for_pid(const fs::path& file) const {
    for (int i = 0; i < 12000; ++i) {
      const std::string text = read(file);
      if (!text.empty() && text.back() == '\n') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void end_handler(const fs::path& file) const {
    const std::string text = read(file);
    if (!text.empty()) ::kill(static_cast<pid_t>(std::stol(text)), SIGTERM);
  }

  fs::path folder_;
};

TEST_F(OpenerTest, AFailingOpenerFailsTheCallWithTheLastLineItWrote) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const fs::path file = folder_ / "report.csv";
  const Case cases[] = {
      {"xdg-open without a desktop",
       "echo \"/usr/bin/xdg-open: 882: www-browser: not found\" >&2\n"
       "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3",
       "The file cannot be opened: xdg-open: no method available for opening '" + file.string() + "'"},
      {"a message on the standard output, blank lines after it", "echo 'no handler  '; echo; echo '  ' >&2; exit 4",
       "The file cannot be opened: no handler"},
      {"no message at all", "exit 4", "The file cannot be opened: " + (folder_ / "opener.sh").string() +
                                          " exited with status 4"},
      {"ended by a signal", "kill -TERM $$", "The file cannot be opened: " + (folder_ / "opener.sh").string() +
                                                 " was ended by signal 15"},
  };
  for (const Case& c : cases) {
    use_opener(c.script);
    auto opened = open_file(file);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  use_opener("echo \"no file manager for $1\" >&2; exit 1");
  auto shown = reveal_item_in_dir(file);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), "The folder cannot be shown: no file manager for " + folder_.string());
}

TEST_F(OpenerTest, AnOpenerThatCannotStartFailsTheCall) {
  ::setenv("VELDCRAWL_OPENER", (folder_ / "missing-opener").c_str(), 1);
  auto opened = open_file(folder_ / "report.csv");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("The file cannot be opened: cannot start ")) << opened.error();
}

TEST_F(OpenerTest, ASucceedingOpenerIsGivenThePathAndReadsNothing) {
  const fs::path record = folder_ / "argument.txt";
  // The opener's standard input is the null device: reading it ends at once.
  use_opener("printf '%s' \"$1\" > '" + record.string() + "'; cat >> '" + record.string() + "'");
  auto opened = open_file(folder_ / "report.csv");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(read(record), (folder_ / "report.csv").string());
}

TEST_F(OpenerTest, AHandlerStillRunningAfterTheVerdictHasOpened) {
  // A generic opener runs the handler in the foreground and stays until it is closed; a handler
  // it starts may keep the output pipe open after the opener itself has ended.
  // Each handler runs ten minutes unless the test ends it (through the pid it records), so that
  // a call that waited for it would take far longer than the bounds below on any machine.
  const fs::path started = folder_ / "started";
  const fs::path handler = folder_ / "handler.pid";
  use_opener("touch '" + started.string() + "'; sleep 600 & echo $! > '" + handler.string() +
             "'; wait; echo late >&2");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_file(folder_ / "report.csv").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
  // The handler was started (it may not have run yet when the verdict came).
  EXPECT_TRUE(wait_for_pid(handler));
  EXPECT_TRUE(fs::exists(started));
  end_handler(handler);

  use_opener("(sleep 600) & echo $! > '" + handler.string() + "'; exit 0");
  const auto handed_on = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_file(folder_ / "report.csv").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - handed_on, std::chrono::seconds(60));
  EXPECT_TRUE(wait_for_pid(handler));
  end_handler(handler);
}

}  // namespace
}  // namespace veldcrawl::platform
