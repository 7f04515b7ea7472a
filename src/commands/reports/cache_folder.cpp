/*
 * Creates a uniquely named folder below Cache and ties its lifetime to a move-only owner whose
 * destructor deletes the tree.
 */
#include "commands/reports/cache_folder.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "base/app_root.hpp"
#include "base/uuid.hpp"

namespace veldcrawl::commands::reports {

Result<CacheFolder> CacheFolder::create(std::string_view prefix) {
  auto root = base::app_root_dir();
  if (!root) return fail(root.error());
  const std::filesystem::path cache = *root / "Cache";
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  if (error) return fail(error.message());
  // The guard owns the path before the folder exists, so a half-made folder goes too.
  CacheFolder folder(cache / (std::string(prefix) + base::new_uuid_v4()));
  // When the folder already exists, create_directory returns false with no error set, so that case
  // gets the file_exists text in place of a success message.
  if (!std::filesystem::create_directory(folder.path(), error)) {
    return fail(error ? error.message() : std::make_error_code(std::errc::file_exists).message());
  }
  return folder;
}

CacheFolder::~CacheFolder() {
  // A moved-from owner holds a null pointer and must skip the removal.
  if (!path_) return;
  for (int attempt = 1; attempt <= 20; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(*path_, error);
    if (!error || error == std::errc::no_such_file_or_directory) return;
    if (attempt < 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace veldcrawl::commands::reports
