// The page parses of one crawl on the crawl pool, bounded by the HTML they parse at once.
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

// A parse holds several times its page's size while it runs (the HTML5 tree), and its parsed record
// stays until the page is stored, at the end of its fetch batch: a batch of twenty pages of a few
// MB each (a documentation site's index pages; one 6 MB page alone takes 150 MB to parse) would
// otherwise be parsed side by side and wait together. The gate lets a parse start on the pool
// while the bytes of the pages in parse or waiting to be stored stay within its limit; a page
// larger than the limit goes alone. A page's bytes leave the gate when its result is let go (its
// `hold`), or with its future when the result is never taken. The others wait in the gate, in the
// order they came, and the page that leaves starts the next that fit, so no pool thread waits
// (the pool serves every crawl of the process). Results taken in the order of submission never
// wait on each other: the first one waiting runs once those before it are let go. A run that stops
// drops its futures unwaited: each parse then ends on its own, and its bytes leave with it.
class ParseGate {
 public:
  // The pool a crawl's gate runs its parses on: the runtime's crawl pool, apart from the threads
  // that run the application's commands.
  [[nodiscard]] static base::WorkerPool& crawl_pool() { return base::runtime().crawl_workers(); }

  ParseGate(base::WorkerPool& pool, std::size_t limit_bytes);
  ParseGate(const ParseGate&) = delete;
  ParseGate& operator=(const ParseGate&) = delete;

  // Keeps a page's bytes in the gate while it lives.
  using Hold = std::shared_ptr<const void>;
  template <class T>
  struct Gated {
    T value;
    Hold hold;
  };

  // Runs `parse` of a page of `bytes` on the pool once it fits; its result (or exception) comes
  // through the future, with the hold of its bytes.
  template <class F>
  [[nodiscard]] auto submit(std::size_t bytes, F parse) -> std::future<Gated<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    auto slot = std::make_shared<std::shared_ptr<const void>>();
    auto [runner, future] = base::detail::package_task(
        [slot, parse = std::move(parse)]() mutable { return Gated<R>{parse(), std::move(*slot)}; });
    state_->post(state_, bytes, std::move(runner), std::move(slot));
    return std::move(future);
  }

  // The bytes of the parses running now (for the tests).
  [[nodiscard]] std::size_t bytes_in_flight() const;

 private:
  // Shared with the queued and running tasks, which may outlive the gate.
  struct State {
    // Receives the page's hold as the task starts; the task hands it to its result.
    using Slot = std::shared_ptr<std::shared_ptr<const void>>;
    State(base::WorkerPool& workers, std::size_t limit_bytes) : pool(&workers), limit(limit_bytes) {}
    base::WorkerPool* pool;
    std::size_t limit;
    mutable std::mutex mutex;
    std::size_t in_flight = 0;
    struct Waiting {
      std::size_t bytes;
      std::function<void()> task;
      Slot slot;
    };
    std::deque<Waiting> waiting;

    static void post(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task, Slot slot);
    static void start(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task, Slot slot);
    [[nodiscard]] bool fits(std::size_t bytes) const { return in_flight == 0 || in_flight + bytes <= limit; }
  };
  std::shared_ptr<State> state_;
};

}  // namespace veldcrawl::crawler
