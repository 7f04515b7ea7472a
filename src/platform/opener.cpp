#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/url.hpp"

extern char** environ;

namespace veldcrawl::platform {
namespace {

// Starts `program argument` and reaps it in the background; the handler may run for long.
Result<void> launch(const std::string& argument) {
  const std::string program = opener_program();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return fail("cannot start " + program + ": " + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::ok();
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
  return launch(parsed->href());
}

Result<void> open_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("The file cannot be opened: its path is not absolute.");
  return launch(path.string());
}

Result<void> reveal_item_in_dir(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("The item cannot be shown: its path is not absolute.");
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return fail("The item cannot be shown: " + path.string() + " does not exist.");
  const std::filesystem::path folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
  return launch(folder.string());
}

}  // namespace veldcrawl::platform
