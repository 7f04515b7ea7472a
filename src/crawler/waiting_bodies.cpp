#include "crawler/waiting_bodies.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/descriptors.hpp"

namespace veldcrawl::crawler {
namespace {

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// An unnamed file in `folder` (O_TMPFILE), or a named one unlinked at once where the file system
// has no unnamed files; -1 when neither can be made.
int unnamed_file(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = (folder / "veldcrawl-body-XXXXXX").string();
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(pattern.c_str());
  return named;
}

// The body in a new unnamed file; -1 when it cannot be written whole.
int spill(const std::filesystem::path& folder, std::string_view body) {
  for (const std::filesystem::path& place : {folder, std::filesystem::temp_directory_path()}) {
    if (place.empty()) continue;
    std::error_code ignored;
    std::filesystem::create_directories(place, ignored);
    const int fd = unnamed_file(place);
    if (fd < 0) continue;
    if (platform::write_all(fd, body)) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

WaitingBodies::WaitingBodies(std::size_t budget_bytes, std::filesystem::path folder)
    : state_(std::make_shared<State>(budget_bytes, std::move(folder))) {}

std::size_t WaitingBodies::bytes_in_memory() const {
  const std::lock_guard lock(state_->mutex);
  return state_->in_memory;
}

std::shared_ptr<WaitingBody> WaitingBodies::keep(std::string body) {
  const std::size_t size = body.size();
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->in_memory == 0 || state_->in_memory + size <= state_->budget) {
      state_->in_memory += size;
      return std::shared_ptr<WaitingBody>(new WaitingBody(state_, std::move(body), -1, size));
    }
  }
  const int fd = spill(state_->folder, body);
  if (fd < 0) {
    // No file could take it: it waits in memory after all, past the budget.
    const std::lock_guard lock(state_->mutex);
    state_->in_memory += size;
    return std::shared_ptr<WaitingBody>(new WaitingBody(state_, std::move(body), -1, size));
  }
  return std::shared_ptr<WaitingBody>(new WaitingBody(state_, std::string(), fd, size));
}

WaitingBody::WaitingBody(std::shared_ptr<WaitingBodies::State> state, std::string body, int fd,
                         std::size_t size)
    : state_(std::move(state)), body_(std::move(body)), fd_(fd), size_(size) {}

WaitingBody::~WaitingBody() {
  if (fd_ >= 0) {
    ::close(fd_);
    return;
  }
  const std::lock_guard lock(state_->mutex);
  state_->in_memory -= size_;
}

Result<std::string_view> WaitingBody::text(std::string& scratch) const {
  if (fd_ < 0) return std::string_view(body_);
  scratch.resize(size_);
  std::size_t got = 0;
  while (got < size_) {
    const ssize_t read = ::pread(fd_, scratch.data() + got, size_ - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return fail("the page's body could not be read back: " + system_text(errno));
    if (read == 0) return fail("the page's body was cut short in its file");
    got += static_cast<std::size_t>(read);
  }
  return std::string_view(scratch);
}

}  // namespace veldcrawl::crawler
