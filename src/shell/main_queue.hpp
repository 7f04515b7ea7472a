// The loopback host's main thread: a queue of work run one item at a time, in order, the way the
// desktop host's event loop runs it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace veldcrawl::shell {

class MainQueue {
 public:
  // Queues `work`; returns false once the queue was stopped (the work is dropped).
  bool post(std::function<void()> work);
  // Runs queued work on the calling thread until stop(); work queued before stop() still runs.
  void run();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
};

}  // namespace veldcrawl::shell
