#include "base/crawl_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/app_root.hpp"
#include "base/time.hpp"

namespace veldcrawl::base {
namespace {

// Writes all of `data` with as few write calls as the kernel allows (one, in practice).
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Where the authority of a URL in free text ends: its path, query or fragment, or white space.
bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `message` with the user information of every URL in it (what lies between "://" and the last
// "@" of the authority) written as "***".
std::string without_url_userinfo(std::string_view message) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = message.find("://"); at != std::string_view::npos; at = message.find("://", at)) {
    const std::size_t begin = at + 3;
    std::size_t end = begin;
    while (end < message.size() && !ends_authority(message[end])) ++end;
    const std::size_t sign = message.substr(begin, end - begin).rfind('@');
    if (sign != std::string_view::npos) {
      out.append(message.substr(copied, begin - copied));
      out.append("***");
      copied = begin + sign;
    }
    at = end;
  }
  out.append(message.substr(copied));
  return out;
}

}  // namespace

Result<std::filesystem::path> crawl_log_path() {
  auto root = app_root_dir();
  if (!root) return root.take_error();
  return *root / "Logs" / "crawl.log";
}

std::string crawl_log_entry(std::string_view stamp, std::string_view message) {
  const std::string text = without_url_userinfo(message);
  std::string line;
  line.reserve(stamp.size() + text.size() + 2);
  line.append(stamp);
  line.push_back(' ');
  for (const char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  line.push_back('\n');
  return line;
}

Result<void> append_crawl_log_line(std::string_view file_name, std::string_view message) {
  auto path = crawl_log_path();
  if (!path) return path.take_error();
  path->replace_filename(file_name);

  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return fail(error.message());

  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  const std::string line = crawl_log_entry(now_rfc3339(), message);
  const bool written = write_all(fd, line);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) return fail(std::strerror(write_errno));
  if (!closed) return fail(std::strerror(errno));
  return {};
}

void crawl_log(std::string message) {
  const Result<void> appended = append_crawl_log_line("crawl.log", message);
  if (appended.ok()) return;
  const std::string report = "failed to write crawl log: " + appended.error() +
                             "; original message: " + without_url_userinfo(message) + "\n";
  // Nothing more can be done when the error output is gone too.
  (void)write_all(STDERR_FILENO, report);
}

}  // namespace veldcrawl::base
