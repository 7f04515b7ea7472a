#include "base/app_root.hpp"

#include <mutex>
#include <system_error>

namespace veldcrawl::base {
namespace {

// Never destroyed: a task still running on a detached thread (a crawl writing its log) may read
// the root while the process ends and runs the destructors of static objects.
std::mutex& override_mutex = *new std::mutex();
std::optional<std::filesystem::path>& root_override = *new std::optional<std::filesystem::path>();

}  // namespace

Result<std::filesystem::path> app_root_dir() {
  {
    const std::lock_guard lock(override_mutex);
    if (root_override) return *root_override;
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return fail("Application directory is unavailable");
  }
  return executable.parent_path();
}

void set_app_root_override(std::optional<std::filesystem::path> root) {
  const std::lock_guard lock(override_mutex);
  root_override = std::move(root);
}

}  // namespace veldcrawl::base
