// A private working folder "<prefix><uuid>" directly below the application root's "Cache",
// owned from the moment its path is formed and removed with everything in it when the owner is
// dropped, on every way out. Removal is retried while another program holds the folder (20
// attempts, 50 ms apart); a folder that stays is left in Cache and the owner's result stands.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace veldcrawl::commands::reports {

class CacheFolder {
 public:
  // Creates Cache (with its parents) and the new folder itself; the application root's text or
  // the operating system's text on failure.
  [[nodiscard]] static Result<CacheFolder> create(std::string_view prefix);
  CacheFolder(CacheFolder&& other) noexcept = default;
  CacheFolder& operator=(CacheFolder&&) = delete;
  CacheFolder(const CacheFolder&) = delete;
  ~CacheFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return *path_; }

 private:
  explicit CacheFolder(std::filesystem::path path)
      : path_(std::make_unique<std::filesystem::path>(std::move(path))) {}
  std::unique_ptr<std::filesystem::path> path_;
};

}  // namespace veldcrawl::commands::reports
