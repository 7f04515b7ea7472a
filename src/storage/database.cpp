#include "storage/database.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "storage/migrations.hpp"
#include "storage/recovery.hpp"
#include "storage/schema.hpp"
#include "storage/search_index.hpp"

namespace veldcrawl::storage {

namespace {

// An exclusive advisory lock on a file beside the database, held until destroyed. flock() locks
// belong to the open file description, so a second open of the file, in this or another process,
// is refused while the first is held; the kernel drops the lock when the process ends, however
// it ends.
class InstanceLock {
 public:
  static Result<std::shared_ptr<InstanceLock>> take(const std::filesystem::path& folder,
                                                     std::chrono::milliseconds wait) {
    const auto path = folder / kInstanceLockFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
    const auto until = std::chrono::steady_clock::now() + wait;
    int taken = ::flock(fd, LOCK_EX | LOCK_NB);
    while (taken != 0 && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      taken = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (taken != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return fail(database_in_use_message(folder));
      return fail(path.string() + ": " + std::strerror(error));
    }
    return std::make_shared<InstanceLock>(fd);
  }
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock() { ::close(fd_); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_;
};

// Creates the database file readable and writable by its owner only. SQLite gives its -wal and
// -shm files the same permissions. An existing file keeps its mode.
Result<void> create_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return ok();
  }
  if (errno == EEXIST) return ok();
  return fail(file.string() + ": " + std::strerror(errno));
}

}  // namespace

std::string database_in_use_message(const std::filesystem::path& folder) {
  return "Another copy of Veldcrawl is already using the database in " + folder.string() +
         ". Close it and start again.";
}

Result<DatabasePool> open_database(const std::filesystem::path& folder, PoolOptions options) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());

  auto lock = InstanceLock::take(folder, options.lock_wait);
  if (!lock.ok()) return lock.take_error();

  const auto file = folder / kDatabaseFileName;
  if (auto created = create_private_file(file); !created.ok()) return created.take_error();

  auto opened = DatabasePool::open({.file = file}, options);
  if (!opened.ok()) return opened.take_error();
  DatabasePool pool = std::move(opened).value();
  pool.attach(std::move(lock).value());

  if (auto schema = create_base_schema(pool); !schema.ok()) return schema.take_error();
  if (auto migrated = migrate_schema(pool); !migrated.ok()) return migrated.take_error();
  if (auto search = create_url_search_index(pool); !search.ok()) return search.take_error();
  if (auto search = create_issue_search_index(pool); !search.ok()) return search.take_error();
  if (auto recovered = recover_interrupted_crawls(pool); !recovered.ok()) return recovered.take_error();
  return pool;
}

}  // namespace veldcrawl::storage
