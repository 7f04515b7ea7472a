#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace veldcrawl::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The process group and state of one /proc entry; the state letter follows the command name in
// parentheses, which may itself hold spaces and parentheses.
bool read_group_and_state(const std::filesystem::path& stat_file, pid_t& group, char& state) {
  // Read with the system calls themselves: a process that exits between the open and the read
  // makes the read fail (ESRCH), which a stream buffer read through its iterators reports by
  // throwing. Such a process is simply no longer there.
  const int fd = ::open(stat_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      if (got < 0) return false;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream rest(text.substr(name_end + 1));
  long parent = 0;
  long group_id = 0;
  if (!(rest >> state >> parent >> group_id)) return false;
  group = static_cast<pid_t>(group_id);
  return true;
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const std::size_t colon = path_value.find(':');
    const std::string_view folder = path_value.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(name);
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_value.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_program_on_path(name, path);
}

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  if (const int code = posix_spawn_file_actions_init(&actions); code != 0) return fail(system_text(code));
  posix_spawnattr_t attributes;
  if (const int code = posix_spawnattr_init(&attributes); code != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(system_text(code));
  }
  int code = 0;
  for (int fd = 0; fd <= 2 && code == 0; ++fd) {
    code = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Group 0: the child leads a new group whose id is its own pid. Signals the parent ignores or
  // blocks are reset, so the child can be ended by any signal.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (code == 0) code = posix_spawnattr_setpgroup(&attributes, 0);
  if (code == 0) code = posix_spawnattr_setsigmask(&attributes, &none);
  if (code == 0) code = posix_spawnattr_setsigdefault(&attributes, &all);
  if (code == 0) {
    code = posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  pid_t pid = -1;
  if (code == 0) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    code = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) return fail(system_text(code));
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_status_(other.exit_status_), end_signal_(other.end_signal_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill_group();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      exit_status_ = decode_status(status);
      if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
      return exit_status_;
    }
    if (reaped < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): nothing left to wait for.
      exit_status_ = -1;
      return exit_status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::kill_group(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return true;
  const auto deadline = Clock::now() + timeout;
  ::kill(-pid_, SIGKILL);
  const auto left = [&deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  const bool reaped = wait_for(left()).has_value();
  // Members the browser started (its zygote, renderers) die with the same signal; they are not
  // our children, so their end is watched through /proc.
  while (process_group_alive(pid_) && Clock::now() < deadline) {
    ::kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool done = reaped && !process_group_alive(pid_);
  if (reaped) pid_ = -1;
  return done;
}

bool process_group_alive(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t member_group = 0;
    char state = '?';
    if (!read_group_and_state(entry.path() / "stat", member_group, state)) continue;
    if (member_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace veldcrawl::platform
