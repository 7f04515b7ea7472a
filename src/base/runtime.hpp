// The process runtime: a worker pool for command tasks, a worker pool of its own for the crawls' page
// parses (so that no parse, however long, keeps a command waiting for a thread), a blocking pool for
// work that blocks (browser renders, PDF jobs), detached long-lived tasks (one per crawl) and one-shot
// threads with a chosen stack.
//
// Shutdown rule for both pools: stop() (and the destructor, which calls it) refuses new work but every
// task already queued still runs; the destructor then joins the pool's threads. A refused post() is
// dropped silently; a refused submit() yields a future whose get() throws std::future_error
// (broken_promise). Never destroy a pool from one of its own tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace veldcrawl::base {

namespace detail {

// Wraps f into a copyable runner whose result, or exception, lands in the returned future. When the
// runner is destroyed without having run, the future reports broken_promise.
template <class F>
[[nodiscard]] auto package_task(F f) {
  using R = std::invoke_result_t<F&>;
  auto shared = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto future = shared->get_future();
  std::function<void()> runner = [task = std::move(shared)] { (*task)(); };
  return std::pair{std::move(runner), std::move(future)};
}

// Runs body on a new joinable thread named name with a stack of at least stack_bytes and waits for it.
// body's exceptions come back as the error text.
[[nodiscard]] Result<void> run_on_new_thread(std::string name, std::size_t stack_bytes,
                                             std::function<void()> body);

// Gives a pool with post(std::function<void()>) the submit() that returns a future.
template <class Pool>
class SubmitsTasks {
 public:
  // Queues f and returns the future of its result; f's exception is stored in the future.
  template <class F>
  [[nodiscard]] auto submit(F f) -> std::future<std::invoke_result_t<F&>> {
    auto [runner, future] = package_task(std::move(f));
    static_cast<Pool*>(this)->post(std::move(runner));
    return std::move(future);
  }
};

}  // namespace detail

// The worker-pool size used when none is given: one thread per processor core, at least one.
[[nodiscard]] std::size_t default_worker_threads();

// A fixed set of threads running tasks from one shared queue.
class WorkerPool : public detail::SubmitsTasks<WorkerPool> {
 public:
  // Starts `threads` threads (0 counts as 1) named `thread_name` (at most 15 bytes are kept),
  // each `nice` steps below the process's scheduling priority (0 keeps it; Linux schedules each
  // thread by its own nice value). Throws std::system_error when no thread can be started.
  explicit WorkerPool(std::size_t threads = default_worker_threads(), std::string thread_name = "vc-worker",
                      int nice = 0);
  // Stops accepting work, lets the queued tasks finish and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; an exception escaping it is reported on stderr and the worker carries on.
  void post(std::function<void()> task);

  // Refuses new work from now on; queued tasks still run. Does not wait.
  void stop();

  // How many threads the pool runs.
  [[nodiscard]] std::size_t thread_count() const { return threads_.size(); }
  // How many tasks wait for a thread.
  [[nodiscard]] std::size_t queued() const;
  // How many tasks wait or run (a task counts until its captures are destroyed).
  [[nodiscard]] std::size_t unfinished() const;
  // Blocks until no task waits or runs, including tasks posted while waiting.
  void wait_idle() const;

 private:
  void run_worker(const std::string& name, int nice);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Settings of a BlockingPool.
struct BlockingPoolOptions {
  // Upper bound on the number of threads; 0 counts as 1.
  std::size_t max_threads = 512;
  // How long an idle thread waits for work before it exits.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
};

// Threads for blocking work, started on demand up to a maximum; idle threads exit after the keep-alive.
// When every thread is busy and the maximum is reached, tasks wait in the queue.
class BlockingPool : public detail::SubmitsTasks<BlockingPool> {
 public:
  // A pool with the default settings (512 threads, 10 s keep-alive).
  BlockingPool() : BlockingPool(BlockingPoolOptions{}) {}
  // A pool with the given settings; starts no thread yet.
  explicit BlockingPool(BlockingPoolOptions options);
  // Stops accepting work, lets the queued tasks finish and joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a task, starting a thread when none is free; exceptions are reported on stderr.
  void post(std::function<void()> task);

  // Refuses new work from now on; queued tasks still run. Does not wait.
  void stop();

  // How many threads are alive right now (busy or idle).
  [[nodiscard]] std::size_t thread_count() const;
  // How many tasks wait for a thread.
  [[nodiscard]] std::size_t queued() const;
  // The most threads this pool will start.
  [[nodiscard]] std::size_t max_threads() const { return max_threads_; }
  // How long an idle thread lingers.
  [[nodiscard]] std::chrono::milliseconds keep_alive() const { return keep_alive_; }

 private:
  void run_thread();

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  // Threads not running a task, including those just started.
  std::size_t idle_ = 0;
  std::unordered_map<std::thread::id, std::thread> threads_;
  // The thread that left its loop last; it waits to be joined by the next one to leave.
  std::thread last_retired_;
};

// Settings of a Runtime.
struct RuntimeOptions {
  // Threads of the worker pool.
  std::size_t worker_threads = default_worker_threads();
  // Settings of the blocking pool.
  BlockingPoolOptions blocking{};
  // Threads of the crawl pool.
  std::size_t crawl_threads = default_worker_threads();
};

// The process-wide pools plus the bookkeeping of detached tasks.
class Runtime {
 public:
  // A runtime with the default settings.
  Runtime() : Runtime(RuntimeOptions{}) {}
  // A runtime with the given settings.
  explicit Runtime(const RuntimeOptions& options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The pool for command tasks.
  [[nodiscard]] WorkerPool& workers() { return workers_; }
  // The pool for the crawls' CPU work (page parses), apart from the command tasks: a parse may run
  // for seconds on a hostile page, and a run no longer waiting for one (a cancel) leaves it to end
  // on its own. Its threads are named "vc-parse" and run at a lower priority (nice 10) than the
  // rest of the process, so that on busy cores a command's thread and the crawl thread that
  // stores the pages are served before the parses.
  [[nodiscard]] WorkerPool& crawl_workers() { return crawl_workers_; }
  // The pool for blocking work.
  [[nodiscard]] BlockingPool& blocking() { return blocking_; }

  // Runs task to completion on its own detached thread named name (cut to 15 bytes). An exception
  // escaping the task is reported on stderr. Fails when the thread cannot be created.
  Result<void> spawn_detached(std::string name, std::function<void()> task);
  // Blocks until no detached task of this runtime runs, including ones started while waiting, and
  // their threads have exited. A task counts as ended once it returned and its captures were
  // destroyed. Never call it from such a task.
  void wait_for_detached();
  // How many detached tasks of this runtime are running.
  [[nodiscard]] std::size_t detached_running() const;

 private:
  // Shared with the detached threads so that it outlives the Runtime if they do.
  struct DetachedCount {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    std::vector<pthread_t> finished;  // threads whose task ended, not yet joined
  };

  // Joins the threads whose task has ended.
  void join_finished();

  WorkerPool workers_;
  WorkerPool crawl_workers_;
  BlockingPool blocking_;
  std::shared_ptr<DetachedCount> detached_;
};

// The process-wide runtime, created on first use. It is never destroyed, so that detached tasks still
// running while the process exits keep working pools.
[[nodiscard]] Runtime& runtime();

// The end of a program's main: answers `code` for main to return while no detached task of the
// process-wide runtime runs and no crawl parse is left unfinished. While one still runs (a crawl
// nobody stopped, or the parse a stopped crawl no longer waits for), returning from main would
// destroy the static objects it uses under it; the standard streams are then flushed and the
// process ends at once with `code`, as a kill would end it (the next start finds a crawl that was
// running interrupted and keeps it paused).
[[nodiscard]] int end_of_main(int code);

// Runs f on a new thread named name whose stack has at least stack_bytes, waits for it without a time
// limit and returns f's value. Fails with "unable to create thread with <N>MiB stack: <OS error>" when
// the thread cannot be created, or with a text naming the thread and the message when f throws.
template <class F>
[[nodiscard]] auto run_on_thread_with_stack(std::string name, std::size_t stack_bytes, F f)
    -> Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    return detail::run_on_new_thread(std::move(name), stack_bytes, [&f] { f(); });
  } else {
    std::optional<R> value;
    Result<void> outcome =
        detail::run_on_new_thread(std::move(name), stack_bytes, [&] { value.emplace(f()); });
    if (!outcome) return outcome.take_error();
    return std::move(*value);
  }
}

}  // namespace veldcrawl::base
