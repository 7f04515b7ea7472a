// An export file that is written first and named last. The bytes go to an unnamed file
// (O_TMPFILE) in the target folder, or, where the file system refuses that, to a hidden
// ".veldcrawl-*.tmp" name; publish() forces them to disk and links the file under the first free
// name "stem.ext", "stem-1.ext", ... in one step that never replaces a file. A file dropped
// unpublished leaves nothing under an export name, whether the writer failed or the process died.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "formats/sink.hpp"

namespace veldcrawl::commands::export_files {

// How the pending file is held before it is published.
enum class TempName { unnamed_if_possible, hidden };

class PendingExportFile final : public formats::SeekableSink {
 public:
  // A new empty file in `folder`, which must exist. Errors: the operating system's text.
  static Result<PendingExportFile> create(const std::filesystem::path& folder,
                                          TempName temp = TempName::unnamed_if_possible);
  PendingExportFile(PendingExportFile&& other) noexcept;
  PendingExportFile& operator=(PendingExportFile&&) = delete;
  PendingExportFile(const PendingExportFile&) = delete;
  // Closes the file; an unpublished file is gone with it.
  ~PendingExportFile() override;

  Result<void> write(std::string_view bytes) override;
  [[nodiscard]] std::uint64_t position() const override { return flushed_ + buffer_.size(); }
  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override;

  // Syncs the file and links it as "stem.ext", or "stem-N.ext" for the first free N, and returns
  // its path. A stem or extension that is empty, "." or "..", or holds "/" or NUL is refused with
  // "invalid export file name"; a file is published at most once.
  Result<std::filesystem::path> publish(std::string_view stem, std::string_view extension);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // True while the file is held under a hidden name (the file system refused an unnamed file).
  [[nodiscard]] bool hidden() const { return !hidden_name_.empty(); }

 private:
  PendingExportFile(std::filesystem::path folder, int dir_fd, int fd, std::string hidden_name);
  Result<void> flush();
  Result<bool> link_as(const std::string& name);

  std::filesystem::path folder_;
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string hidden_name_;
  std::string buffer_;
  std::uint64_t flushed_ = 0;
  bool published_ = false;
  bool failed_ = false;
};

// True when `component` can be one plain name in a folder: not empty, not "." or "..", no "/"
// and no NUL.
[[nodiscard]] bool is_plain_name_component(std::string_view component);

}  // namespace veldcrawl::commands::export_files
