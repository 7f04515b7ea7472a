// Child processes: their own group, stdio on the null device, waits with deadlines, group kill,
// and the PATH lookup that never searches the current folder.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/uuid.hpp"

namespace veldcrawl::platform {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("veldcrawl-process-test-" + base::new_uuid_v4());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path folder_;
};

TEST_F(ProcessTest, RunsInItsOwnGroupWithStdioOnTheNullDevice) {
  const auto out = folder_ / "out";
  auto child = ChildProcess::start(
      "/bin/sh",
      {"-c", "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > " + out.string() +
                 "; ps -o pgid= -p $$ >> " + out.string() + "; echo noise; echo more >&2; exit 3"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait_for(120s), 3);
  const std::string text = read(out);
  EXPECT_EQ(text.substr(0, text.find_last_of('\n', text.size() - 2) + 1),
            "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(std::stol(text.substr(text.find_last_of('\n', text.size() - 2) + 1)), child->pid());
  EXPECT_NE(child->pid(), ::getpgrp());
}

TEST_F(ProcessTest, WaitsEndAtTheirDeadlineAndTheGroupIsKilledWhole) {
  const auto pid_file = folder_ / "grandchild";
  auto child =
      ChildProcess::start("/bin/sh", {"-c", "sleep 600 & echo $! > " + pid_file.string() + "; sleep 600"});
  ASSERT_TRUE(child) << child.error();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child->wait_for(200ms), std::nullopt);
  // Far from the ten minutes a wait for the child would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  for (int i = 0; i < 12000 && read(pid_file).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(read(pid_file).empty());
  EXPECT_TRUE(process_group_alive(child->pid()));
  const pid_t group = child->pid();
  EXPECT_TRUE(child->kill_group(120s));
  EXPECT_FALSE(process_group_alive(group));
}

TEST_F(ProcessTest, AnEndBySignalIsToldApartFromTheSameExitCode) {
  auto killed = ChildProcess::start("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->wait_for(120s), 128 + SIGTERM);
  EXPECT_EQ(killed->end_signal(), SIGTERM);
  auto exited = ChildProcess::start("/bin/sh", {"-c", "exit 143"});
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->wait_for(120s), 143);
  EXPECT_EQ(exited->end_signal(), std::nullopt);
}

TEST_F(ProcessTest, DroppingAChildEndsIt) {
  pid_t group = 0;
  {
    auto child = ChildProcess::start("/bin/sleep", {"30"});
    ASSERT_TRUE(child) << child.error();
    group = child->pid();
    EXPECT_TRUE(process_group_alive(group));
  }
  EXPECT_FALSE(process_group_alive(group));
}

TEST_F(ProcessTest, AProgramThatCannotStartFails) {
  auto missing = ChildProcess::start(folder_ / "none", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = ChildProcess::start(folder_, {});
  EXPECT_FALSE(folder);
}

TEST_F(ProcessTest, PathLookupSkipsRelativeEntries) {
  const auto program = folder_ / "tool";
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto plain = folder_ / "plain";
  std::ofstream(plain) << "text";
  std::filesystem::current_path(folder_);
  EXPECT_EQ(find_program_on_path("tool", ""), std::nullopt);
  EXPECT_EQ(find_program_on_path("tool", ".::relative"), std::nullopt);
  EXPECT_EQ(find_program_on_path("tool", "/nonexistent:" + folder_.string()), program);
  EXPECT_EQ(find_program_on_path("plain", folder_.string()), std::nullopt);
  EXPECT_EQ(find_program_on_path("./tool", folder_.string()), std::nullopt);
  EXPECT_EQ(find_program_on_path("sh", "/bin"), std::filesystem::path("/bin/sh"));
  std::filesystem::current_path("/");
}

}  // namespace
}  // namespace veldcrawl::platform
