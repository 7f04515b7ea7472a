// Child processes for helper programs (the render browser): each child runs in a process group of
// its own with its standard input, output and error on the null device, so that nothing it writes
// can fill a pipe nobody reads, and so that the whole group (the program and every process it
// started) can be ended at once. Every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace veldcrawl::platform {

// The first file named `name` that is executable in one of the absolute folders of `path_value`
// (the form of PATH: folders separated by ":"). Relative and empty entries, which would name the
// current folder, are skipped. A `name` holding a "/" is never looked up.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                                        std::string_view path_value);
// The same lookup in the PATH of this process (none when PATH is unset).
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[1..]) in a new process group, with the environment of
  // this process. A program that cannot be started fails with the system's text.
  [[nodiscard]] static Result<ChildProcess> start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // Ends the group and reaps the child if the owner has not done so.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Waits at most `timeout` for the child to exit and gives its exit status (a signal that ended
  // it counts as 128 + the signal number); none while it still runs.
  [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Sends SIGKILL to every process of the child's group, then waits at most `timeout` for the
  // child to be reaped and for every other member of the group to be gone. True when all are.
  bool kill_group(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Once wait_for has seen the child end: the signal that ended it, or none when it exited by
  // itself (wait_for's 128 + N and an exit code of 128 + N are told apart here).
  [[nodiscard]] std::optional<int> end_signal() const { return end_signal_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> exit_status_{};
  std::optional<int> end_signal_{};
};

// True while any process other than a zombie belongs to process group `group`.
[[nodiscard]] bool process_group_alive(pid_t group);

}  // namespace veldcrawl::platform
