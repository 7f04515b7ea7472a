// Every export file: its folder below the application root, its name (a slug of the project's
// name, the kind and the UTC stamp), its publishing (create-new, never replacing a file, nothing
// left under an export name after a failure), the ExportResult that describes it, and the one
// checked resolver that confines a path the interface sends to the reports tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codecs/replies.hpp"
#include "commands/export_files/pending_file.hpp"

namespace veldcrawl::commands::export_files {

// "Failed to create export URL": the internal-linking export's text when its file has no URL.
[[nodiscard]] std::string export_url_error();

// root/Reports for "html", "pdf" and "zip" (compared exactly), root/Reports/Exports otherwise.
[[nodiscard]] std::filesystem::path export_dir_for_format(const std::filesystem::path& root,
                                                          std::string_view extension);

// ASCII letters (lower-cased), digits and "_" kept, every other character one "-", hyphens
// trimmed at both ends; "marrowfield" when nothing is left.
[[nodiscard]] std::string slugify_file_stem(std::string_view text);

// Writes `contents` as a new file folder/stem.ext (or stem-N.ext), synced before it is named.
[[nodiscard]] Result<std::filesystem::path> create_unique_export_file(const std::filesystem::path& folder,
                                                                      std::string_view stem,
                                                                      std::string_view extension,
                                                                      std::string_view contents);

// The same for a file read from `source` (an open descriptor, read from its current offset to its
// end in chunks): memory stays bounded whatever the size, and nothing is named unless the whole
// source was copied. A read failure's text is the operating system's.
[[nodiscard]] Result<std::filesystem::path> create_unique_export_file(const std::filesystem::path& folder,
                                                                      std::string_view stem,
                                                                      std::string_view extension,
                                                                      int source_fd);

// "file://" and each component of the absolute path percent-encoded (controls, space, '"', "#",
// "%", "/", "<", ">", "?", "`", "{", "}" and every non-ASCII byte); a component that is not valid
// UTF-8 fails with "failed to build export file URL".
[[nodiscard]] Result<std::string> export_file_url(const std::filesystem::path& absolute_path);

// The ExportResult of a written file: canonical path, name, URL, format, size, creation time.
[[nodiscard]] Result<codecs::ExportResult> build_export_result(const std::filesystem::path& path,
                                                               std::int64_t row_count);

// A pending file in the folder of `extension` below the application root (created with its
// parents), for builders that stream their file.
[[nodiscard]] Result<PendingExportFile> begin_export_file(std::string_view extension);

// Names the file "<slug>-<kind>-<stamp>.<ext>" in its folder and describes it.
[[nodiscard]] Result<codecs::ExportResult> write_export_file(std::string_view project_name,
                                                             std::string_view kind,
                                                             std::string_view extension,
                                                             std::string_view contents,
                                                             std::int64_t row_count);
// The same for a file filled by begin_export_file's caller.
[[nodiscard]] Result<codecs::ExportResult> write_export_file(PendingExportFile file,
                                                             std::string_view project_name,
                                                             std::string_view kind,
                                                             std::string_view extension,
                                                             std::int64_t row_count);

// As write_export_file, but a given file name (trimmed, not empty) is slugged as the whole stem;
// without one the stem is slug(project)-slug(kind)-stamp.
[[nodiscard]] Result<codecs::ExportResult> write_report_output_file(
    std::string_view project_name, std::string_view kind, std::string_view extension,
    std::optional<std::string_view> file_name, std::string_view contents, std::int64_t row_count);
[[nodiscard]] Result<codecs::ExportResult> write_report_output_file(
    PendingExportFile file, std::string_view project_name, std::string_view kind, std::string_view extension,
    std::optional<std::string_view> file_name, std::int64_t row_count);

// How open_beneath opens: the kernel's openat2, or the walk where the kernel has none (ENOSYS);
// or the walk alone.
enum class BeneathWalk { kernel_or_walk, walk };

// Opens the file `names` (plain names: none empty, ".", ".." or holding "/") below the folder open
// as `folder_fd`, read-only and non-blocking, following no symbolic link on the way or at the end:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk that opens each folder from the
// one before with O_NOFOLLOW | O_DIRECTORY. A link, a name that is not plain, or a file where a
// folder should be fails with "export file must be inside the application exports directory",
// anything else with "failed to resolve export file path: " and the system's text. The caller
// owns the descriptor.
[[nodiscard]] Result<int> open_beneath(int folder_fd, std::span<const std::string> names,
                                       BeneathWalk walk = BeneathWalk::kernel_or_walk);

// The canonical path of an export file inside `base` (the Reports folder): the absolute path,
// its ".." taken lexically, must begin with the canonical base (or base as given) component by
// component and name a regular file (opened below the base by open_beneath, so that no link anywhere is
// followed and what is checked is what is open; checked with fstat) with an export extension
// (csv, xlsx, xls, json, html, pdf, zip). A link, anywhere on the way, is refused like a path
// outside; a folder, whatever its name, as a folder ("export file must be a file, not a folder",
// told by fstat on a descriptor that only names it when its name has no export extension); a
// FIFO or device, or a name of another extension or none, as no export ("export file must be a
// file this program exports (csv, xlsx, xls, json, html, pdf or zip)"); a file with
// more than one hard link (st_nlink > 1, read on the open descriptor) is refused too, since its
// other name may lie outside the tree. Errors: "failed to resolve export file path: ...", "failed
// to resolve exports dir: ...", "export file must be inside the application exports directory",
// the text of a folder, the text of no export, "export file must not have another hard link".
[[nodiscard]] Result<std::filesystem::path> resolve_export_file_in_exports_dir(
    const std::filesystem::path& path, const std::filesystem::path& base);

// A file that passed the resolver, held open: its canonical path and the read-only descriptor its
// checks were made on, so what is read is the file that was checked. Closed with the object.
class CheckedExportFile {
 public:
  CheckedExportFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  CheckedExportFile(CheckedExportFile&& other) noexcept;
  CheckedExportFile& operator=(CheckedExportFile&&) = delete;
  CheckedExportFile(const CheckedExportFile&) = delete;
  ~CheckedExportFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// resolve_export_file_in_exports_dir, keeping the checked file open; the same refusals.
[[nodiscard]] Result<CheckedExportFile> open_export_file_in_exports_dir(const std::filesystem::path& path,
                                                                        const std::filesystem::path& base);

}  // namespace veldcrawl::commands::export_files
