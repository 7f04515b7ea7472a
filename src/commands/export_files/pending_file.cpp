/*
 * Holds an export file open without an export name, buffers what is written to it, and links it
 * into its folder once complete. create opens the folder first and keeps that descriptor, so the
 * later link, unlink and folder sync act on that same directory even if its path changes
 * meanwhile. Appended bytes gather in buffer_ and flush moves them to offset flushed_, so write_at
 * can patch bytes on either side of that border. A failed disk write sets failed_, after which
 * write and publish refuse. publish runs flush, file sync, link and close in that order, and the
 * destructor removes a hidden name that was not published.
 */
#include "commands/export_files/pending_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/uuid.hpp"

namespace veldcrawl::commands::export_files {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFlushAt = 256 * 1024;
constexpr std::string_view kInvalidName = "invalid export file name";

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// pwrite may store fewer bytes than asked, so the loop advances both the view and the offset until
// nothing is left.
Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Zero bytes written for a non-empty view would repeat forever, so it is reported as an I/O
    // error.
    if (written == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return base::ok();
}

}  // namespace

// A "/" would reach into another folder, and a NUL would cut the name short at c_str(), so the
// file on disk would differ from the returned path.
bool is_plain_name_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  return component.find('/') == std::string_view::npos && component.find('\0') == std::string_view::npos;
}

Result<PendingExportFile> PendingExportFile::create(const fs::path& folder, TempName temp) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(os_error_text(errno));
  if (temp == TempName::unnamed_if_possible) {
    // O_EXCL is left out here because together with O_TMPFILE it forbids linking the file later.
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) return PendingExportFile(folder, dir_fd, fd, std::string());
    // Saved before close, which may overwrite errno.
    const int error = errno;
    // File systems without unnamed files answer one of these; anything else is a real failure.
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL && error != ENOENT) {
      ::close(dir_fd);
      return fail(os_error_text(error));
    }
  }
  const std::string hidden = ".veldcrawl-" + base::new_uuid_v4() + ".tmp";
  const int fd = ::openat(dir_fd, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int error = errno;
    ::close(dir_fd);
    return fail(os_error_text(error));
  }
  return PendingExportFile(folder, dir_fd, fd, hidden);
}

PendingExportFile::PendingExportFile(fs::path folder, int dir_fd, int fd, std::string hidden_name)
    : folder_(std::move(folder)), dir_fd_(dir_fd), fd_(fd), hidden_name_(std::move(hidden_name)) {}

// The source keeps -1 descriptors and an empty hidden name, so its destructor neither closes nor
// unlinks what now belongs here.
PendingExportFile::PendingExportFile(PendingExportFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      hidden_name_(std::exchange(other.hidden_name_, std::string())),
      buffer_(std::move(other.buffer_)),
      flushed_(other.flushed_),
      published_(other.published_),
      failed_(other.failed_) {}

PendingExportFile::~PendingExportFile() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) {
    if (!published_ && !hidden_name_.empty()) ::unlinkat(dir_fd_, hidden_name_.c_str(), 0);
    ::close(dir_fd_);
  }
}

Result<void> PendingExportFile::flush() {
  if (buffer_.empty()) return base::ok();
  auto written = write_all_at(fd_, buffer_, flushed_);
  if (!written.ok()) {
    failed_ = true;
    return written;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  return base::ok();
}

Result<void> PendingExportFile::write(std::string_view bytes) {
  if (fd_ < 0 || published_) return fail("the export file is closed");
  if (failed_) return fail("an earlier write to the export file failed");
  // Keeps the buffer below 262144 bytes: with 200000 buffered and 100000 arriving, the 200000 are
  // flushed and the 100000 buffered. A piece of kFlushAt or more goes straight to disk after the
  // flush.
  if (buffer_.size() + bytes.size() >= kFlushAt) {
    auto flushed = flush();
    if (!flushed.ok()) return flushed;
    if (bytes.size() >= kFlushAt) {
      auto written = write_all_at(fd_, bytes, flushed_);
      if (!written.ok()) {
        failed_ = true;
        return written;
      }
      flushed_ += bytes.size();
      return base::ok();
    }
  }
  buffer_.append(bytes);
  return base::ok();
}

Result<void> PendingExportFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0 || published_) return fail("the export file is closed");
  // Comparing with position() - offset avoids the overflow that offset + size could have.
  if (offset > position() || bytes.size() > position() - offset)
    return fail("write outside the written bytes");
  if (offset >= flushed_) {
    buffer_.replace(static_cast<std::size_t>(offset - flushed_), bytes.size(), bytes);
    return base::ok();
  }
  // The range starts on disk but may run into the buffer. Without this flush, a later one would
  // put the old buffered bytes over the patch.
  auto flushed = flush();
  if (!flushed.ok()) return flushed;
  auto written = write_all_at(fd_, bytes, offset);
  if (!written.ok()) failed_ = true;
  return written;
}

// Links the file as `name`: true when linked, false when the name is taken.
Result<bool> PendingExportFile::link_as(const std::string& name) {
  int rc;
  if (!hidden_name_.empty()) {
    rc = ::linkat(dir_fd_, hidden_name_.c_str(), dir_fd_, name.c_str(), 0);
  } else {
    rc = ::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno == ENOENT) {
      // AT_EMPTY_PATH needs a privilege; the file's /proc link does the same for anyone.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      rc = ::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    }
  }
  if (rc == 0) return true;
  if (errno == EEXIST) return false;
  return fail(os_error_text(errno));
}

Result<fs::path> PendingExportFile::publish(std::string_view stem, std::string_view extension) {
  if (!is_plain_name_component(stem) || !is_plain_name_component(extension))
    return fail(std::string(kInvalidName));
  if (fd_ < 0 || published_) return fail("the export file is closed");
  if (failed_) return fail("an earlier write to the export file failed");
  auto flushed = flush();
  if (!flushed.ok()) return flushed.take_error();
  // Synced before linking, so an export name does not appear ahead of its contents being on disk.
  if (::fsync(fd_) != 0) return fail(os_error_text(errno));
  for (std::uint64_t n = 0;; ++n) {
    std::string name(stem);
    if (n > 0) name.append("-").append(std::to_string(n));
    name.append(".").append(extension);
    auto linked = link_as(name);
    if (!linked.ok()) return linked.take_error();
    // The link attempt itself is the test for a free name, leaving no gap between checking and
    // naming.
    if (!*linked) continue;
    published_ = true;
    if (!hidden_name_.empty()) ::unlinkat(dir_fd_, hidden_name_.c_str(), 0);
    ::fsync(dir_fd_);  // the new name itself on disk; a failure here leaves a complete file
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may have been reused.
    fd_ = -1;
    return folder_ / name;
  }
}

}  // namespace veldcrawl::commands::export_files
