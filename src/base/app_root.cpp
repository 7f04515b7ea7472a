#include "base/app_root.hpp"

#include <mutex>
#include <system_error>

namespace veldcrawl::base {
namespace {

std::mutex override_mutex;
std::optional<std::filesystem::path> root_override;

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
