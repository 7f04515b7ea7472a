// The page parses of one crawl on the worker pool, bounded by the HTML they parse at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "base/runtime.hpp"

namespace veldcrawl::crawler {

// A parse holds several times its page's size while it runs (the HTML5 tree, then the parsed
// record), and the heap keeps what the largest moment took: a batch of twenty pages of a few MB
// each, parsed side by side, left the process some 600 MB larger for the rest of the crawl.
// The gate lets parses start on the pool while the bytes of the pages being parsed stay within its
// limit; a page larger than the limit is parsed alone. The others wait in the gate, in the order
// they came, and the parse that ends starts the next that fits, so no worker thread waits on
// another parse (the pool runs the application's commands too).
class ParseGate {
 public:
  ParseGate(base::WorkerPool& pool, std::size_t limit_bytes);
  ParseGate(const ParseGate&) = delete;
  ParseGate& operator=(const ParseGate&) = delete;

  // Runs `parse` of a page of `bytes` on the pool once it fits; its result (or exception) comes
  // through the future.
  template <class F>
  [[nodiscard]] auto submit(std::size_t bytes, F parse) -> std::future<std::invoke_result_t<F&>> {
    auto [runner, future] = base::detail::package_task(std::move(parse));
    state_->post(state_, bytes, std::move(runner));
    return std::move(future);
  }

  // The bytes of the parses running now (for the tests).
  [[nodiscard]] std::size_t bytes_in_flight() const;

 private:
  // Shared with the queued and running tasks, which may outlive the gate.
  struct State {
    State(base::WorkerPool& workers, std::size_t limit_bytes) : pool(&workers), limit(limit_bytes) {}
    base::WorkerPool* pool;
    std::size_t limit;
    mutable std::mutex mutex;
    std::size_t in_flight = 0;
    std::deque<std::pair<std::size_t, std::function<void()>>> waiting;

    static void post(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task);
    static void start(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task);
    [[nodiscard]] bool fits(std::size_t bytes) const { return in_flight == 0 || in_flight + bytes <= limit; }
  };
  std::shared_ptr<State> state_;
};

}  // namespace veldcrawl::crawler
