// The bodies of a run's fetched pages from the end of their fetch to the end of their parse. A
// fetch batch may bring twelve pages of the fetch's 50 MB bound at once, and the parse gate lets
// one such page parse at a time: the others would wait in memory, 550 MB of them. So the bodies
// kept in memory stay within a byte budget (one body always fits), and the rest wait in unnamed
// files (O_TMPFILE, gone with their descriptor) until their parse reads them back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace veldcrawl::crawler {

class WaitingBody;

class WaitingBodies {
 public:
  // Keeps up to `budget_bytes` of bodies in memory and the rest in files in `folder` (the
  // system's temporary folder when it cannot hold them).
  WaitingBodies(std::size_t budget_bytes, std::filesystem::path folder);

  // Takes a fetched body until its parse is done with it (the returned body's end).
  [[nodiscard]] std::shared_ptr<WaitingBody> keep(std::string body);
  // The bytes of the bodies in memory now.
  [[nodiscard]] std::size_t bytes_in_memory() const;

 private:
  struct State {
    State(std::size_t budget_bytes, std::filesystem::path place)
        : budget(budget_bytes), folder(std::move(place)) {}
    std::size_t budget;
    std::filesystem::path folder;
    mutable std::mutex mutex;
    std::size_t in_memory = 0;
  };
  std::shared_ptr<State> state_;
  friend class WaitingBody;
};

class WaitingBody {
 public:
  WaitingBody(const WaitingBody&) = delete;
  WaitingBody& operator=(const WaitingBody&) = delete;
  ~WaitingBody();

  [[nodiscard]] std::size_t size() const { return size_; }
  // True when the body waits in a file.
  [[nodiscard]] bool on_disk() const { return fd_ >= 0; }
  // The body's text: the one in memory, or the file's read into `scratch`. Fails with the system's
  // text when the file cannot be read back.
  [[nodiscard]] Result<std::string_view> text(std::string& scratch) const;

 private:
  friend class WaitingBodies;
  WaitingBody(std::shared_ptr<WaitingBodies::State> state, std::string body, int fd, std::size_t size);

  std::shared_ptr<WaitingBodies::State> state_;
  std::string body_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace veldcrawl::crawler
