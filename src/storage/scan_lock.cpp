#include "storage/scan_lock.hpp"

#include <utility>

namespace veldcrawl::storage {

ScanLockTable::Guard::Guard(Guard&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), entry_(other.entry_) {}

ScanLockTable::Guard::~Guard() {
  if (table_ != nullptr) table_->release(entry_);
}

ScanLockTable::Guard ScanLockTable::lock(std::string_view scan_id) {
  Entries::iterator entry;
  {
    std::lock_guard table(mutex_);
    entry = entries_.find(scan_id);
    if (entry == entries_.end()) entry = entries_.try_emplace(std::string(scan_id)).first;
    ++entry->second.users;  // keeps the entry while this caller waits
  }
  entry->second.mutex.lock();
  return Guard(this, entry);
}

void ScanLockTable::release(Entries::iterator entry) {
  entry->second.mutex.unlock();
  std::lock_guard table(mutex_);
  if (--entry->second.users == 0) entries_.erase(entry);
}

std::size_t ScanLockTable::active_scans() const {
  std::lock_guard table(mutex_);
  return entries_.size();
}

std::size_t ScanLockTable::users(std::string_view scan_id) const {
  std::lock_guard table(mutex_);
  const auto entry = entries_.find(scan_id);
  return entry == entries_.end() ? 0 : entry->second.users;
}

}  // namespace veldcrawl::storage
