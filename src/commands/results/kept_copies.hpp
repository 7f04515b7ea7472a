// A few values kept between calls under their keys, newest use first, for the result views that
// poll: a value is shared, never changed once stored, and the oldest goes once `capacity` is passed.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace veldcrawl::commands::results {

template <typename Key, typename Value>
class KeptCopies {
 public:
  explicit KeptCopies(std::size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const Value> find(const Key& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->first == key)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    return nullptr;
  }
  void store(Key key, std::shared_ptr<const Value> value) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(std::move(key), std::move(value));
    while (entries_.size() > capacity_) entries_.pop_back();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::pair<Key, std::shared_ptr<const Value>>> entries_;
};

}  // namespace veldcrawl::commands::results
