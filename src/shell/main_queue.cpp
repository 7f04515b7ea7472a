/*
 * A mutex-guarded first-in, first-out queue hands closures from posting threads to the thread
 * inside run().
 */
#include "shell/main_queue.hpp"

#include <utility>

namespace veldcrawl::shell {

bool MainQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void MainQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the work runs, so that the work may itself call post() or stop() without
    // deadlocking on mutex_.
    lock.unlock();
    work();
    lock.lock();
  }
}

void MainQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace veldcrawl::shell
