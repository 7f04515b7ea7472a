#include "base/runtime.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <system_error>

namespace veldcrawl::base {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// How far below the process the crawl pool's threads are scheduled.
constexpr int kCrawlWorkerNice = 10;
// Linux thread names hold 15 bytes plus the terminating zero.
constexpr std::size_t kThreadNameBytes = 15;

// Names the calling thread, cutting the name to what the kernel keeps without splitting a UTF-8 sequence.
void name_current_thread(std::string_view name) {
  std::size_t length = std::min(name.size(), kThreadNameBytes);
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) --length;
  }
  const std::string cut(name.substr(0, length));
  pthread_setname_np(pthread_self(), cut.c_str());
}

// The message of the exception being handled, as one line.
std::string current_exception_message() {
  std::string message;
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  std::replace_if(
      message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return message;
}

// Runs a task whose exceptions nobody else receives; they are reported on stderr as one line.
void run_reporting(const std::function<void()>& task, std::string_view what) noexcept {
  try {
    task();
  } catch (...) {
    const std::string line =
        "veldcrawl: " + std::string(what) + " failed: " + current_exception_message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// Lowers the calling thread's scheduling priority by `steps` nice values: on Linux each thread has
// its own. A refusal leaves the thread as it is.
void lower_current_thread_priority(int steps) {
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  static_cast<void>(::setpriority(PRIO_PROCESS, thread, std::min(current + steps, 19)));
}

[[nodiscard]] std::string os_error(int code) {
  return std::generic_category().message(code);
}

// What a new pthread starts with; owned by the thread once pthread_create succeeded.
struct ThreadStart {
  std::string name;
  std::function<void()> body;  // must not throw
};

void* thread_entry(void* raw) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  name_current_thread(start->name);
  start->body();
  return nullptr;
}

// Starts a pthread running body; stack_bytes 0 keeps the default stack. Returns 0 or the OS error code.
[[nodiscard]] int start_thread(std::string name, std::size_t stack_bytes, bool detached,
                               std::function<void()> body, pthread_t& thread) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return rc;
  int rc = 0;
  if (stack_bytes != 0) {
    rc = pthread_attr_setstacksize(&attr, std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
  }
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    rc = pthread_create(&thread, &attr, &thread_entry, start.get());
    if (rc == 0) static_cast<void>(start.release());
  }
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace

namespace detail {

Result<void> run_on_new_thread(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  std::optional<std::string> failure;
  auto guarded = [&body, &failure] {
    try {
      body();
    } catch (...) {
      failure = current_exception_message();
    }
  };
  pthread_t thread{};
  if (const int rc = start_thread(name, stack_bytes, false, guarded, thread); rc != 0) {
    return fail("unable to create thread with " + std::to_string(stack_bytes / kMiB) +
                "MiB stack: " + os_error(rc));
  }
  // The body is ours to wait for: it refers to this frame.
  pthread_join(thread, nullptr);
  if (failure) return fail("thread \"" + name + "\" failed: " + *failure);
  return base::ok();
}

}  // namespace detail

std::size_t default_worker_threads() {
  return std::max(1U, std::thread::hardware_concurrency());
}

// ---- WorkerPool ----

WorkerPool::WorkerPool(std::size_t threads, std::string thread_name, int nice) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i)
      threads_.emplace_back([this, thread_name, nice] { run_worker(thread_name, nice); });
  } catch (...) {
    stop();
    for (auto& thread : threads_) thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stop();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;  // refused: the task is destroyed unrun, after the lock is released
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

std::size_t WorkerPool::queued() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t WorkerPool::unfinished() const {
  const std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

void WorkerPool::wait_idle() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::run_worker(const std::string& name, int nice) {
  name_current_thread(name);
  if (nice != 0) lower_current_thread_priority(nice);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    run_reporting(task, "worker task");
    task = nullptr;  // its captures go before the task counts as finished
    {
      const std::lock_guard lock(mutex_);
      --running_;
      if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
  }
}

// ---- BlockingPool ----

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : max_threads_(std::max<std::size_t>(options.max_threads, 1)), keep_alive_(options.keep_alive) {}

BlockingPool::~BlockingPool() {
  stop();
  std::unique_lock lock(mutex_);
  all_exited_.wait(lock, [this] { return threads_.empty(); });
  std::thread last = std::move(last_retired_);
  lock.unlock();
  // Each retired thread joins the one that retired before it, so this join covers them all.
  if (last.joinable()) last.join();
}

void BlockingPool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // the refused task is destroyed on return
  }
  queue_.push_back(std::move(task));
  // Every idle thread will take one queued task; start a thread for each task beyond that.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      std::thread thread([this] { run_thread(); });
      const auto id = thread.get_id();
      threads_.emplace(id, std::move(thread));
      ++idle_;
    } catch (const std::system_error& e) {
      std::function<void()> orphan;
      if (threads_.empty()) {  // nobody would ever run it
        orphan = std::move(queue_.back());
        queue_.pop_back();
      }
      lock.unlock();
      std::fputs(("veldcrawl: blocking pool cannot start a thread: " + std::string(e.what()) + "\n").c_str(),
                 stderr);
      return;
    }
  }
  lock.unlock();
  wake_.notify_one();
}

void BlockingPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

std::size_t BlockingPool::thread_count() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::queued() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void BlockingPool::run_thread() {
  name_current_thread("vc-blocking");
  std::unique_lock lock(mutex_);
  // The thread that started us counted us idle already.
  while (wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); })) {
    if (queue_.empty()) break;  // stopping and drained
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    run_reporting(task, "blocking task");
    task = nullptr;  // release the captures before we count as idle again
    lock.lock();
    ++idle_;
  }
  --idle_;
  // Hand our own handle to the next thread that retires (or to the destructor) and join the thread that
  // retired before us: exited threads never pile up unjoined.
  const auto self = threads_.find(std::this_thread::get_id());
  std::thread previous = std::exchange(last_retired_, std::move(self->second));
  threads_.erase(self);
  if (threads_.empty()) all_exited_.notify_all();
  lock.unlock();
  if (previous.joinable()) previous.join();
}

// ---- Runtime ----

Runtime::Runtime(const RuntimeOptions& options)
    : workers_(options.worker_threads),
      crawl_workers_(options.crawl_threads, "vc-parse", kCrawlWorkerNice),
      blocking_(options.blocking),
      detached_(std::make_shared<DetachedCount>()) {}

Result<void> Runtime::spawn_detached(std::string name, std::function<void()> task) {
  join_finished();
  {
    const std::lock_guard lock(detached_->mutex);
    ++detached_->running;
  }
  const std::string what = "detached task \"" + name + "\"";
  auto body = [count = detached_, job = std::move(task), what]() mutable {
    run_reporting(job, what);
    job = nullptr;
    const std::lock_guard lock(count->mutex);
    count->finished.push_back(pthread_self());
    if (--count->running == 0) count->ended.notify_all();
  };
  // Joinable: a task's thread still runs its thread-local destructors (the TLS and HTTP libraries'
  // per-thread state) after the task ends, and wait_for_detached joins it so that none of that is
  // cut off by the process's exit.
  pthread_t thread{};
  if (const int rc = start_thread(std::move(name), 0, false, std::move(body), thread); rc != 0) {
    const std::lock_guard lock(detached_->mutex);
    if (--detached_->running == 0) detached_->ended.notify_all();
    return fail("unable to start " + what + ": " + os_error(rc));
  }
  return base::ok();
}

void Runtime::wait_for_detached() {
  {
    std::unique_lock lock(detached_->mutex);
    detached_->ended.wait(lock, [this] { return detached_->running == 0; });
  }
  join_finished();
}

void Runtime::join_finished() {
  std::vector<pthread_t> finished;
  {
    const std::lock_guard lock(detached_->mutex);
    finished.swap(detached_->finished);
  }
  // Each of these has returned from its task: joining waits only for its thread's own exit.
  for (const pthread_t thread : finished) pthread_join(thread, nullptr);
}

std::size_t Runtime::detached_running() const {
  const std::lock_guard lock(detached_->mutex);
  return detached_->running;
}

Runtime& runtime() {
  // Deliberately leaked: no destructor runs at exit while detached tasks may still use the pools.
  static Runtime* const instance = new Runtime();
  return *instance;
}

int end_of_main(int code) {
  if (runtime().detached_running() == 0 && runtime().crawl_workers().unfinished() == 0) return code;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace veldcrawl::base
