// Per-scan mutual exclusion inside this process: work on one scan waits for the previous holder,
// work on other scans goes ahead in parallel.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace veldcrawl::storage {

class ScanLockTable {
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;  // holders and waiters; the entry goes when the last one leaves
  };
  // A map, whose iterators stay valid while other entries come and go.
  using Entries = std::map<std::string, Entry, std::less<>>;

 public:
  // Holds the lock of one scan until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class ScanLockTable;
    Guard(ScanLockTable* table, Entries::iterator entry) : table_(table), entry_(entry) {}
    ScanLockTable* table_;
    Entries::iterator entry_;
  };

  ScanLockTable() = default;
  ScanLockTable(const ScanLockTable&) = delete;
  ScanLockTable& operator=(const ScanLockTable&) = delete;

  // Waits until no other caller holds the lock of `scan_id`, then holds it.
  [[nodiscard]] Guard lock(std::string_view scan_id);
  // Scans with a holder or a waiter.
  std::size_t active_scans() const;
  // The holder and the waiters of `scan_id`'s lock.
  std::size_t users(std::string_view scan_id) const;

 private:
  void release(Entries::iterator entry);

  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace veldcrawl::storage
