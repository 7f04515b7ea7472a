#include "commands/export_files/export_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "base/app_root.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace veldcrawl::commands::export_files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileUrlFailure = "failed to build export file URL";
constexpr std::string_view kOutsideTree = "export file must be inside the application exports directory";
// A file inside the tree that the program never writes there: another extension, or no regular
// file (a FIFO, a device).
constexpr std::string_view kNotAnExport =
    "export file must be a file this program exports (csv, xlsx, xls, json, html, pdf or zip)";
// A folder inside the tree, whatever its name ("sub.csv" too): no export is a folder.
constexpr std::string_view kFolder = "export file must be a file, not a folder";
// A file with a second name may be linked from anywhere on the same file system, so its name
// inside the tree says nothing about where its contents belong.
constexpr std::string_view kOtherLinks = "export file must not have another hard link";
constexpr std::string_view kEmptySlug = "marrowfield";
constexpr std::size_t kCopyChunkBytes = 1 << 20;
constexpr std::array<std::string_view, 7> kExportExtensions{"csv",  "xlsx", "xls", "json",
                                                            "html", "pdf",  "zip"};

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

bool keeps_in_file_url(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return false;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case '/':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return false;
    default:
      return true;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last "." of a name; none without a ".", when the only "." is the first
// character, or for "..".
std::optional<std::string> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string file_stamp() {
  return base::format_file_stamp(std::chrono::system_clock::now());
}

// The stem of write_report_output_file.
std::string report_output_stem(std::string_view project_name, std::string_view kind,
                               std::optional<std::string_view> file_name) {
  if (file_name) {
    const std::string_view trimmed = base::trim_white_space(*file_name);
    if (!trimmed.empty()) return slugify_file_stem(trimmed);
  }
  return slugify_file_stem(project_name) + "-" + slugify_file_stem(kind) + "-" + file_stamp();
}

Result<codecs::ExportResult> publish_and_describe(PendingExportFile file, const std::string& stem,
                                                  std::string_view extension, std::int64_t row_count) {
  auto path = file.publish(stem, extension);
  if (!path.ok()) return path.take_error();
  return build_export_result(*path, row_count);
}

Result<codecs::ExportResult> write_with_stem(std::string_view extension, const std::string& stem,
                                             std::string_view contents, std::int64_t row_count) {
  auto file = begin_export_file(extension);
  if (!file.ok()) return file.take_error();
  auto written = file->write(contents);
  if (!written.ok()) return written.take_error();
  return publish_and_describe(std::move(file).value(), stem, extension, row_count);
}

// A pending file in `folder` for a name the caller chose, refused before anything is created.
Result<PendingExportFile> begin_named_file(const fs::path& folder, std::string_view stem,
                                           std::string_view extension) {
  if (!is_plain_name_component(stem) || !is_plain_name_component(extension)) {
    return fail("invalid export file name");
  }
  return PendingExportFile::create(folder);
}

}  // namespace

std::string export_url_error() {
  return "Failed to create export URL";
}

fs::path export_dir_for_format(const fs::path& root, std::string_view extension) {
  if (extension == "html" || extension == "pdf" || extension == "zip") return root / "Reports";
  return root / "Reports" / "Exports";
}

std::string slugify_file_stem(std::string_view text) {
  std::string slug;
  slug.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::utf8_decode_at(text, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      slug.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      slug.push_back('-');
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return std::string(kEmptySlug);
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

Result<fs::path> create_unique_export_file(const fs::path& folder, std::string_view stem,
                                           std::string_view extension, std::string_view contents) {
  auto file = begin_named_file(folder, stem, extension);
  if (!file.ok()) return file.take_error();
  auto written = file->write(contents);
  if (!written.ok()) return written.take_error();
  return file->publish(stem, extension);
}

Result<fs::path> create_unique_export_file(const fs::path& folder, std::string_view stem,
                                           std::string_view extension, int source_fd) {
  auto file = begin_named_file(folder, stem, extension);
  if (!file.ok()) return file.take_error();
  std::string chunk(kCopyChunkBytes, '\0');
  for (;;) {
    const ssize_t got = ::read(source_fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    auto written = file->write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    if (!written.ok()) return written.take_error();
  }
  return file->publish(stem, extension);
}

Result<std::string> export_file_url(const fs::path& absolute_path) {
  if (!absolute_path.is_absolute()) return fail(std::string(kFileUrlFailure));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  bool any = false;
  for (const fs::path& part : absolute_path.relative_path()) {
    const std::string component = part.string();
    if (component.empty()) continue;  // a trailing separator
    if (!base::is_valid_utf8(component)) return fail(std::string(kFileUrlFailure));
    any = true;
    url.push_back('/');
    for (const char ch : component) {
      const auto c = static_cast<unsigned char>(ch);
      if (keeps_in_file_url(c)) {
        url.push_back(ch);
      } else {
        url.push_back('%');
        url.push_back(kHex[c >> 4]);
        url.push_back(kHex[c & 0xF]);
      }
    }
  }
  if (!any) url.push_back('/');
  return url;
}

Result<codecs::ExportResult> build_export_result(const fs::path& path, std::int64_t row_count) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  auto url = export_file_url(canonical);
  if (!url.ok()) return url.take_error();
  const std::string last = canonical.filename().string();

  codecs::ExportResult result;
  result.file_name = last.empty() || !base::is_valid_utf8(last) ? "export" : last;
  result.file_path = base::to_valid_utf8(canonical.string());
  result.file_url = std::move(url).value();
  result.row_count = row_count;
  result.history_id = std::nullopt;
  result.format = name_extension(last);
  if (result.format && !base::is_valid_utf8(*result.format))
    result.format = base::to_valid_utf8(*result.format);
  result.resources = {};
  const std::uintmax_t size = fs::file_size(canonical, ec);
  result.file_size = ec ? 0 : static_cast<std::int64_t>(size);
  result.created_at = base::now_rfc3339();
  return result;
}

Result<PendingExportFile> begin_export_file(std::string_view extension) {
  auto root = base::app_root_dir();
  if (!root.ok()) return root.take_error();
  const fs::path folder = export_dir_for_format(*root, extension);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return PendingExportFile::create(folder);
}

Result<codecs::ExportResult> write_export_file(std::string_view project_name, std::string_view kind,
                                               std::string_view extension, std::string_view contents,
                                               std::int64_t row_count) {
  const std::string stem = slugify_file_stem(project_name) + "-" + std::string(kind) + "-" + file_stamp();
  return write_with_stem(extension, stem, contents, row_count);
}

Result<codecs::ExportResult> write_export_file(PendingExportFile file, std::string_view project_name,
                                               std::string_view kind, std::string_view extension,
                                               std::int64_t row_count) {
  const std::string stem = slugify_file_stem(project_name) + "-" + std::string(kind) + "-" + file_stamp();
  return publish_and_describe(std::move(file), stem, extension, row_count);
}

Result<codecs::ExportResult> write_report_output_file(std::string_view project_name, std::string_view kind,
                                                      std::string_view extension,
                                                      std::optional<std::string_view> file_name,
                                                      std::string_view contents, std::int64_t row_count) {
  return write_with_stem(extension, report_output_stem(project_name, kind, file_name), contents, row_count);
}

Result<codecs::ExportResult> write_report_output_file(PendingExportFile file, std::string_view project_name,
                                                      std::string_view kind, std::string_view extension,
                                                      std::optional<std::string_view> file_name,
                                                      std::int64_t row_count) {
  return publish_and_describe(std::move(file), report_output_stem(project_name, kind, file_name), extension,
                              row_count);
}

CheckedExportFile::CheckedExportFile(CheckedExportFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

CheckedExportFile::~CheckedExportFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The names of `path` below `base` (an absolute path without "." or ".." components), "." and
// empty components dropped; none when the path does not begin with base or has a ".." anywhere.
std::optional<std::vector<std::string>> names_below(const fs::path& path, const fs::path& base) {
  std::vector<std::string> names;
  for (const fs::path& component : path) {
    const std::string name = component.string();
    if (name == "..") return std::nullopt;
    if (name.empty() || name == ".") continue;
    names.push_back(name);
  }
  std::vector<std::string> base_names;
  for (const fs::path& component : base) {
    if (!component.empty() && component != ".") base_names.push_back(component.string());
  }
  if (names.size() < base_names.size() || !std::equal(base_names.begin(), base_names.end(), names.begin()))
    return std::nullopt;
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(base_names.size()));
  return names;
}

// A failure of the open: a link met on the way (ELOOP; ENOTDIR where O_DIRECTORY met one, or a
// file, in the middle) or a name climbing out (EXDEV) is a path outside the tree.
Result<int> open_failure(int code) {
  if (code == ELOOP || code == ENOTDIR || code == EXDEV) return fail(std::string(kOutsideTree));
  return fail("failed to resolve export file path: " + os_error_text(code));
}

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// A descriptor that only names the file, for fstat: opening it so reads nothing and does nothing
// to a device or FIFO.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// One step at a time from a descriptor: every folder opened from the one before with O_NOFOLLOW |
// O_DIRECTORY, so a link anywhere on the way fails the open instead of being followed.
Result<int> walk_beneath(int folder_fd, std::span<const std::string> names, int flags) {
  int current = folder_fd;
  const auto close_current = [&current, folder_fd] {
    if (current != folder_fd) ::close(current);
  };
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const int next = ::openat(current, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    close_current();
    if (next < 0) return open_failure(code);
    current = next;
  }
  const int fd = ::openat(current, names.back().c_str(), flags);
  const int code = errno;
  close_current();
  if (fd < 0) return open_failure(code);
  return fd;
}

Result<int> open_beneath_with(int folder_fd, std::span<const std::string> names, BeneathWalk walk,
                              int flags) {
  if (names.empty()) return fail(std::string(kOutsideTree));
  std::string relative;
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      return fail(std::string(kOutsideTree));
    }
    if (!relative.empty()) relative.push_back('/');
    relative += name;
  }
#ifdef SYS_openat2
  if (walk == BeneathWalk::kernel_or_walk) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS) return open_failure(errno);
  }
#else
  (void)walk;
#endif
  return walk_beneath(folder_fd, names, flags);
}

// Whether `names` below the folder name a folder, looked at through a descriptor opened as
// open_beneath opens (no link followed); false when it cannot be opened so.
bool names_a_folder_beneath(int folder_fd, std::span<const std::string> names) {
  auto fd = open_beneath_with(folder_fd, names, BeneathWalk::kernel_or_walk, kLookFlags);
  if (!fd) return false;
  struct stat info {};
  const bool folder = ::fstat(*fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(*fd);
  return folder;
}

}  // namespace

Result<int> open_beneath(int folder_fd, std::span<const std::string> names, BeneathWalk walk) {
  return open_beneath_with(folder_fd, names, walk, kFileFlags);
}

Result<CheckedExportFile> open_export_file_in_exports_dir(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  const fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return fail("failed to resolve exports dir: " + ec.message());
  // A relative path would depend on the process's current folder.
  if (!path.is_absolute()) return fail("failed to resolve export file path: the path is not absolute");
  // The names below the folder come from the path as written, never from resolving it: resolving
  // and then opening leaves a gap in which a folder on the way can become a link. A ".." is taken
  // by the text alone; what is left must still lie below the folder.
  const fs::path written = path.lexically_normal();
  auto names = names_below(written, canonical_base);
  if (!names && base.is_absolute()) names = names_below(written, base.lexically_normal());
  if (!names || names->empty()) return fail(std::string(kOutsideTree));
  const int folder = ::open(canonical_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail("failed to resolve exports dir: " + os_error_text(errno));
  const auto extension = name_extension(names->back());
  if (!extension || std::find(kExportExtensions.begin(), kExportExtensions.end(), ascii_lower(*extension)) ==
                        kExportExtensions.end()) {
    // Not opened to be read: only looked at (O_PATH), to say whether it is a folder.
    const bool is_folder = names_a_folder_beneath(folder, *names);
    ::close(folder);
    return fail(std::string(is_folder ? kFolder : kNotAnExport));
  }
  auto fd = open_beneath(folder, *names);
  ::close(folder);
  if (!fd) return fd.take_error();
  fs::path checked = canonical_base;
  for (const std::string& name : *names) checked /= name;
  CheckedExportFile file(std::move(checked), *fd);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail("failed to resolve export file path: " + os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::string(kFolder));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotAnExport));
  if (info.st_nlink > 1) return fail(std::string(kOtherLinks));
  return file;
}

Result<fs::path> resolve_export_file_in_exports_dir(const fs::path& path, const fs::path& base) {
  auto file = open_export_file_in_exports_dir(path, base);
  if (!file.ok()) return file.take_error();
  return file->path();
}

}  // namespace veldcrawl::commands::export_files
