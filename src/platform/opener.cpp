#include "platform/opener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.hpp"
#include "base/url.hpp"

extern char** environ;

namespace veldcrawl::platform {
namespace {

// How long the opener has to say that it failed. Desktop openers hand the file to a running
// service and exit at once; a generic one runs the handler in the foreground, so a program still
// running by then is taken as opened.
constexpr auto kOpenerVerdict = std::chrono::milliseconds(2000);
constexpr std::size_t kMaxReasonBytes = 400;
constexpr std::size_t kMaxKeptOutput = 64u << 10;

// Copies what the opener (or a handler it started) writes from now on to our error output, until
// every writer has closed the pipe.
void forward_later(int output_fd) {
  std::thread([output_fd] {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(output_fd, buffer, sizeof buffer);
      if (got > 0) {
        [[maybe_unused]] const ssize_t put = ::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(output_fd);
  }).detach();
}

// Reaps the opener whenever it ends; the handler it runs may take long.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void write_to_error_output(std::string_view text) {
  if (!text.empty()) [[maybe_unused]] const ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
}

// The last non-empty line of `output`, without surrounding blanks, bounded in length.
std::string last_line(std::string_view output) {
  std::size_t end = output.size();
  while (end > 0) {
    const std::size_t newline = output.rfind('\n', end - 1);
    const std::size_t from = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = output.substr(from, end - from);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (!line.empty()) return base::to_valid_utf8(line.substr(0, kMaxReasonBytes));
    end = newline == std::string_view::npos ? 0 : newline;
  }
  return {};
}

// Starts `program argument` with its standard input on the null device and its output on a pipe,
// and waits a moment for its verdict: an opener that ends with a failure fails the call, with the
// last line it wrote as the reason (xdg-open: "no method available for opening ..."); one that
// succeeds or is still running has opened. Nothing the opener writes reaches our standard output,
// which the loopback host keeps for its one serving line; it goes to our error output instead.
Result<void> launch(const std::string& argument, std::string_view what) {
  const std::string program = opener_program();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string(what) + ": " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  const int output_fd = pipe_fds[0];
  if (rc != 0) {
    ::close(output_fd);
    return fail(std::string(what) + ": cannot start " + program + ": " + std::strerror(rc));
  }

  std::string output;
  bool output_open = true;
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerVerdict;
  while (!status) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = raw;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int slice = static_cast<int>(std::min<long long>(left, 20));
    if (!output_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    // What the opener writes, and the pipe's end, wake the wait early; its exit is polled for.
    pollfd polled{output_fd, POLLIN, 0};
    if (::poll(&polled, 1, slice) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output_fd, buffer, sizeof buffer);
    if (got > 0 && output.size() < kMaxKeptOutput) output.append(buffer, static_cast<std::size_t>(got));
    if (got == 0) output_open = false;
  }

  if (!status) {
    // Still running: the handler has the file.
    write_to_error_output(output);
    reap_later(pid);
    if (output_open) {
      forward_later(output_fd);
    } else {
      ::close(output_fd);
    }
    return base::ok();
  }
  if (output_open) {
    // A handler the opener started may hold the pipe still: take only what is there already.
    ::fcntl(output_fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(output_fd, buffer, sizeof buffer)) > 0) {
      if (output.size() < kMaxKeptOutput) output.append(buffer, static_cast<std::size_t>(got));
    }
    if (got == 0) {
      ::close(output_fd);
    } else {
      ::fcntl(output_fd, F_SETFL, 0);
      forward_later(output_fd);
    }
  } else {
    ::close(output_fd);
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    write_to_error_output(output);
    return base::ok();
  }
  std::string reason = last_line(output);
  if (reason.empty()) {
    reason = WIFEXITED(*status) ? program + " exited with status " + std::to_string(WEXITSTATUS(*status))
                                : program + " was ended by signal " + std::to_string(WTERMSIG(*status));
  }
  return fail(std::string(what) + ": " + reason);
}

}  // namespace

std::string opener_program() {
  if (const char* value = std::getenv("VELDCRAWL_OPENER"); value && *value) return value;
  return "xdg-open";
}

bool is_openable_url(std::string_view url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Result<void> open_url(std::string_view url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return fail("The link cannot be opened: it is not a valid URL.");
  const std::string_view scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return fail("The link cannot be opened: only http, https, mailto and tel links are opened.");
  }
  return launch(parsed->href(), "The link cannot be opened");
}

Result<void> open_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("The file cannot be opened: its path is not absolute.");
  return launch(path.string(), "The file cannot be opened");
}

Result<void> reveal_item_in_dir(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("The item cannot be shown: its path is not absolute.");
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fail("The item cannot be shown: " + path.string() + " does not exist.");
  const std::filesystem::path folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
  return launch(folder.string(), "The folder cannot be shown");
}

}  // namespace veldcrawl::platform
