#include "base/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace veldcrawl::base {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Only a bound against a hung test; no test relies on how long anything takes.
constexpr auto kHangGuard = 60s;

// Counts events; a test waits until enough of them happened.
class EventCount {
 public:
  // Records one event.
  void add() {
    {
      const std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits until at least n events happened; false only if the code under test hangs.
  [[nodiscard]] bool wait_for_at_least(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return count_ >= n; });
  }
  // The number of events so far.
  [[nodiscard]] std::size_t value() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// A gate that tasks wait at until the test opens it; opening it twice is harmless.
class Gate {
 public:
  // Blocks until the gate is open.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  // Lets every waiter through, now and later.
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Opens a gate when the test leaves, so that a failed assertion does not leave a pool blocked forever.
// Declare it after the pool so that it runs before the pool's destructor.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

// Tracks how many tasks run at the same time and the most that ever did.
class ConcurrencyMeter {
 public:
  // A task starts.
  void enter() {
    const int now = ++active_;
    int seen = peak_.load();
    while (seen < now && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  // A task ends.
  void leave() { --active_; }
  // The most tasks that ran at once.
  [[nodiscard]] int peak() const { return peak_.load(); }

 private:
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
};

// Signals an EventCount when the thread it belongs to exits.
struct ExitSignal {
  EventCount* target = nullptr;
  ~ExitSignal() {
    if (target != nullptr) target->add();
  }
};
thread_local ExitSignal exit_signal;

// The calling thread's name as the kernel keeps it.
std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return "<error>";
  return buffer.data();
}

// The stack size of the calling thread.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}

// Uses about `frames` MiB of stack, one MiB per call; returns a value that depends on every frame.
int use_stack(int frames) {
  std::array<volatile char, kMiB> frame;
  frame[0] = static_cast<char>(frames);
  frame[kMiB - 1] = static_cast<char>(frames);
  const int deeper = frames > 1 ? use_stack(frames - 1) : 0;
  return deeper + frame[0] + frame[kMiB - 1] - 2 * frames + 1;
}

// ---- Behaviour shared by both pools ----

template <class Pool>
std::unique_ptr<Pool> make_pool(std::size_t threads);

template <>
std::unique_ptr<WorkerPool> make_pool<WorkerPool>(std::size_t threads) {
  return std::make_unique<WorkerPool>(threads);
}

template <>
std::unique_ptr<BlockingPool> make_pool<BlockingPool>(std::size_t threads) {
  return std::make_unique<BlockingPool>(BlockingPoolOptions{threads, 1h});
}

template <class Pool>
class PoolTest : public testing::Test {};

struct PoolNames {
  template <class Pool>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Pool, WorkerPool> ? "WorkerPool" : "BlockingPool";
  }
};

using PoolTypes = testing::Types<WorkerPool, BlockingPool>;
TYPED_TEST_SUITE(PoolTest, PoolTypes, PoolNames);

TYPED_TEST(PoolTest, SubmitReturnsTheTaskResult) {
  auto pool = make_pool<TypeParam>(2);

  EXPECT_EQ(pool->submit([] { return 6 * 7; }).get(), 42);
  EXPECT_EQ(pool->submit([] { return std::string("rendered"); }).get(), "rendered");

  // Move-only callables and move-only results both work.
  auto owned = std::make_unique<int>(5);
  auto moved = pool->submit([owned = std::move(owned)]() mutable { return std::move(owned); }).get();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, 5);

  bool ran = false;
  pool->submit([&ran] { ran = true; }).get();
  EXPECT_TRUE(ran);
}

TYPED_TEST(PoolTest, SubmitHandsTheTaskExceptionToTheFuture) {
  auto pool = make_pool<TypeParam>(1);

  auto failing = pool->submit([]() -> int { throw std::runtime_error("disk full"); });
  try {
    static_cast<void>(failing.get());
    ADD_FAILURE() << "the exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }

  auto odd = pool->submit([] { throw 7; });
  EXPECT_THROW(odd.get(), int);

  // The single thread survived both.
  EXPECT_EQ(pool->submit([] { return 1; }).get(), 1);
}

TYPED_TEST(PoolTest, PostedTaskThatThrowsIsReportedAsOneLineAndThePoolCarriesOn) {
  struct Case {
    std::function<void()> task;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("first line\nsecond line"); }, "first line second line"},
      {[] { throw std::logic_error("plain"); }, "plain"},
      {[] { throw 42; }, "unknown exception"},
  };
  auto pool = make_pool<TypeParam>(1);
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    pool->post(c.task);
    // One thread: the next task starts only after the failure of the previous one was reported.
    const int after = pool->submit([] { return 3; }).get();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(after, 3);
    EXPECT_EQ(err.rfind("veldcrawl: ", 0), 0U) << err;
    EXPECT_NE(err.find(" failed: " + c.reported + "\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
  }
}

TYPED_TEST(PoolTest, TasksPostedFromManyThreadsEachRunExactlyOnce) {
  constexpr std::size_t kProducers = 6;
  constexpr std::size_t kPerProducer = 500;
  auto pool = make_pool<TypeParam>(4);
  std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
  EventCount done;

  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (std::size_t i = 0; i < kPerProducer; ++i) {
        const std::size_t slot = p * kPerProducer + i;
        pool->post([&runs, &done, slot] {
          ++runs[slot];
          done.add();
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();

  ASSERT_TRUE(done.wait_for_at_least(runs.size()));
  pool.reset();  // joins the threads: nothing can run twice after this check
  for (std::size_t slot = 0; slot < runs.size(); ++slot) EXPECT_EQ(runs[slot].load(), 1) << "task " << slot;
}

TYPED_TEST(PoolTest, TasksCanPostFurtherTasks) {
  auto pool = make_pool<TypeParam>(2);
  EventCount done;
  constexpr int kChain = 200;
  std::function<void(int)> link = [&](int left) {
    done.add();
    if (left > 1) pool->post([&link, left] { link(left - 1); });
  };
  pool->post([&link] { link(kChain); });

  ASSERT_TRUE(done.wait_for_at_least(kChain));
  pool.reset();
  EXPECT_EQ(done.value(), static_cast<std::size_t>(kChain));
}

TYPED_TEST(PoolTest, StopRefusesNewWorkButQueuedTasksStillRun) {
  Gate gate;
  EventCount started;
  auto pool = make_pool<TypeParam>(1);
  const OpenOnExit opener{gate};

  pool->post([&] {
    started.add();
    gate.wait();
  });
  ASSERT_TRUE(started.wait_for_at_least(1));
  auto queued = pool->submit([] { return 5; });
  EXPECT_EQ(pool->queued(), 1U);

  pool->stop();

  auto refused = pool->submit([] { return 6; });
  // The refusal happens inside submit(), so the future is already settled; this only reads its state.
  ASSERT_EQ(refused.wait_for(0s), std::future_status::ready) << "a task submitted after stop() was queued";
  try {
    static_cast<void>(refused.get());
    ADD_FAILURE() << "a task submitted after stop() ran";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::make_error_condition(std::future_errc::broken_promise));
  }
  auto token = std::make_shared<int>(0);
  std::atomic<bool> posted_ran{false};
  pool->post([token, &posted_ran] { posted_ran = true; });
  EXPECT_EQ(token.use_count(), 1) << "a refused task must be released, not kept";

  gate.open();
  EXPECT_EQ(queued.get(), 5);
  pool.reset();
  EXPECT_FALSE(posted_ran.load());
}

TYPED_TEST(PoolTest, DestroyingThePoolLosesNoQueuedTask) {
  constexpr std::size_t kQueued = 300;
  Gate gate;
  EventCount started;
  std::atomic<std::size_t> ran{0};
  auto pool = make_pool<TypeParam>(1);

  pool->post([&] {
    started.add();
    gate.wait();
  });
  ASSERT_TRUE(started.wait_for_at_least(1));
  for (std::size_t i = 0; i < kQueued; ++i) pool->post([&ran] { ++ran; });
  EXPECT_EQ(pool->queued(), kQueued);

  // Most of the queue is still waiting when the destructor starts; all of it must run.
  gate.open();
  pool.reset();
  EXPECT_EQ(ran.load(), kQueued);
}

// ---- Worker pool ----

TEST(WorkerPoolTest, RunsTheThreadCountItWasGiven) {
  struct Case {
    std::size_t requested;
    std::size_t expected;
  };
  for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{12, 12}}) {
    const WorkerPool pool(c.requested);
    EXPECT_EQ(pool.thread_count(), c.expected) << "requested " << c.requested;
  }
  const WorkerPool defaulted;
  EXPECT_EQ(defaulted.thread_count(), default_worker_threads());
}

TEST(WorkerPoolTest, DefaultSizeIsOneThreadPerCore) {
  EXPECT_EQ(default_worker_threads(), std::max(1U, std::thread::hardware_concurrency()));
}

TEST(WorkerPoolTest, NeverRunsMoreTasksAtOnceThanItHasThreads) {
  for (const std::size_t threads : {1U, 2U, 4U, 7U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::size_t tasks = 3 * threads + 1;
    Gate gate;
    EventCount started;
    EventCount finished;
    ConcurrencyMeter meter;
    auto pool = std::make_unique<WorkerPool>(threads);
    const OpenOnExit opener{gate};

    for (std::size_t i = 0; i < tasks; ++i) {
      pool->post([&] {
        meter.enter();
        started.add();
        gate.wait();
        meter.leave();
        finished.add();
      });
    }
    // Every thread is now parked at the gate, so nothing else can have started.
    ASSERT_TRUE(started.wait_for_at_least(threads));
    EXPECT_EQ(started.value(), threads);
    EXPECT_EQ(pool->queued(), tasks - threads);

    gate.open();
    ASSERT_TRUE(finished.wait_for_at_least(tasks));
    EXPECT_EQ(meter.peak(), static_cast<int>(threads));
  }
}

// ---- Blocking pool ----

TEST(BlockingPoolTest, DefaultsAre512ThreadsAndTenSecondsKeepAlive) {
  const BlockingPool pool;
  EXPECT_EQ(pool.max_threads(), 512U);
  EXPECT_EQ(pool.keep_alive(), std::chrono::milliseconds(10s));
  EXPECT_EQ(pool.thread_count(), 0U) << "threads start on demand";

  const BlockingPool clamped(BlockingPoolOptions{0, 1s});
  EXPECT_EQ(clamped.max_threads(), 1U);
}

TEST(BlockingPoolTest, GrowsWithBlockedTasksUpToItsMaximumThenQueues) {
  struct Case {
    std::size_t max_threads;
    std::size_t tasks;
  };
  for (const auto& c : {Case{1, 3}, Case{4, 10}, Case{16, 16}, Case{8, 3}, Case{40, 64}}) {
    SCOPED_TRACE("max " + std::to_string(c.max_threads) + ", tasks " + std::to_string(c.tasks));
    const std::size_t running = std::min(c.max_threads, c.tasks);
    Gate gate;
    EventCount started;
    EventCount finished;
    ConcurrencyMeter meter;
    std::vector<std::atomic<int>> runs(c.tasks);
    auto pool = std::make_unique<BlockingPool>(BlockingPoolOptions{c.max_threads, 1h});
    const OpenOnExit opener{gate};

    for (std::size_t i = 0; i < c.tasks; ++i) {
      pool->post([&, i] {
        meter.enter();
        ++runs[i];
        started.add();
        gate.wait();
        meter.leave();
        finished.add();
      });
    }
    ASSERT_TRUE(started.wait_for_at_least(running));
    EXPECT_EQ(started.value(), running);
    EXPECT_EQ(pool->thread_count(), running);
    EXPECT_EQ(pool->queued(), c.tasks - running);

    // Queued tasks run once threads free up.
    gate.open();
    ASSERT_TRUE(finished.wait_for_at_least(c.tasks));
    EXPECT_EQ(meter.peak(), static_cast<int>(running));
    EXPECT_LE(pool->thread_count(), c.max_threads);
    pool.reset();
    for (std::size_t i = 0; i < c.tasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

TEST(BlockingPoolTest, IdleThreadsExitAfterTheKeepAliveAndNewWorkStartsNewOnes) {
  constexpr std::size_t kThreads = 3;
  Gate gate;
  EventCount started;
  EventCount exited;
  BlockingPool pool(BlockingPoolOptions{8, 50ms});
  const OpenOnExit opener{gate};

  for (std::size_t i = 0; i < kThreads; ++i) {
    pool.post([&] {
      exit_signal.target = &exited;
      started.add();
      gate.wait();
    });
  }
  ASSERT_TRUE(started.wait_for_at_least(kThreads));
  EXPECT_EQ(pool.thread_count(), kThreads);

  gate.open();
  // The threads have nothing left to do; each one exits on its own once its keep-alive runs out.
  ASSERT_TRUE(exited.wait_for_at_least(kThreads));
  EXPECT_EQ(pool.thread_count(), 0U);

  EXPECT_EQ(pool.submit([] { return 9; }).get(), 9);
}

TEST(BlockingPoolTest, IdleThreadsStayWithinTheKeepAlive) {
  constexpr std::size_t kThreads = 3;
  Gate gate;
  EventCount started;
  BlockingPool pool(BlockingPoolOptions{kThreads, 1h});
  const OpenOnExit opener{gate};

  std::vector<std::future<void>> done;
  for (std::size_t i = 0; i < kThreads; ++i) {
    done.push_back(pool.submit([&] {
      started.add();
      gate.wait();
    }));
  }
  ASSERT_TRUE(started.wait_for_at_least(kThreads));
  gate.open();
  for (auto& f : done) f.get();

  EXPECT_EQ(pool.thread_count(), kThreads);
  EXPECT_EQ(pool.submit([] { return 4; }).get(), 4);
  EXPECT_EQ(pool.thread_count(), kThreads);
}

// ---- Detached tasks ----

RuntimeOptions small_runtime() {
  return RuntimeOptions{2, BlockingPoolOptions{2, 1s}};
}

TEST(DetachedTaskTest, RunsEveryTaskAndWaitReturnsOnceAllEnded) {
  constexpr std::size_t kTasks = 5;
  Runtime rt(small_runtime());
  Gate gate;
  EventCount started;
  const OpenOnExit opener{gate};
  std::vector<std::atomic<int>> runs(kTasks);
  auto token = std::make_shared<int>(0);

  for (std::size_t i = 0; i < kTasks; ++i) {
    const Result<void> spawned = rt.spawn_detached("crawl-" + std::to_string(i), [&, i, token] {
      ++runs[i];
      started.add();
      gate.wait();
    });
    ASSERT_TRUE(spawned.ok()) << spawned.error();
  }
  ASSERT_TRUE(started.wait_for_at_least(kTasks));
  EXPECT_EQ(rt.detached_running(), kTasks);

  gate.open();
  rt.wait_for_detached();

  EXPECT_EQ(rt.detached_running(), 0U);
  for (std::size_t i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_EQ(token.use_count(), 1) << "a task counts as ended only once its captures are gone";
}

// Records, when the task holding it lets it go, how many detached tasks still count as running.
class RunningAtRelease {
 public:
  RunningAtRelease(Runtime& rt, std::promise<std::size_t>& seen) : rt_(rt), seen_(seen) {}
  RunningAtRelease(const RunningAtRelease&) = delete;
  RunningAtRelease& operator=(const RunningAtRelease&) = delete;
  ~RunningAtRelease() { seen_.set_value(rt_.detached_running()); }

 private:
  Runtime& rt_;
  std::promise<std::size_t>& seen_;
};

TEST(DetachedTaskTest, TaskReleasesItsCapturesBeforeItCountsAsEnded) {
  Runtime rt(small_runtime());
  std::promise<std::size_t> seen;
  auto running_at_release = seen.get_future();

  const Result<void> spawned =
      rt.spawn_detached("crawl", [probe = std::make_shared<RunningAtRelease>(rt, seen)] {});
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  rt.wait_for_detached();

  // The captures went while the task was still counted, so waiting also covered their release.
  EXPECT_EQ(running_at_release.get(), 1U);
}

// A thread-local object that, when its thread exits, takes a while and then marks that it ran: the
// per-thread state of the libraries a crawl uses is freed that way, after the task has returned.
std::atomic<bool> thread_exit_done{false};
struct SlowThreadExit {
  ~SlowThreadExit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread_exit_done = true;
  }
};

TEST(DetachedTaskTest, WaitReturnsOnlyOnceTheTasksThreadHasExited) {
  Runtime rt(small_runtime());
  for (int round = 0; round < 3; ++round) {
    thread_exit_done = false;
    const Result<void> spawned = rt.spawn_detached("crawl", [] {
      thread_local SlowThreadExit slow;
      static_cast<void>(slow);
    });
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    rt.wait_for_detached();
    // Waiting joined the thread, so its thread-local destructors are done and nothing of it runs
    // on while the process would exit.
    EXPECT_TRUE(thread_exit_done.load()) << "round " << round;
  }
}

TEST(DetachedTaskTest, WaitCoversTasksStartedByOtherDetachedTasks) {
  Runtime rt(small_runtime());
  Gate child_may_finish;
  std::atomic<bool> child_done{false};
  std::atomic<bool> spawned_child{false};

  const Result<void> parent = rt.spawn_detached("parent", [&] {
    spawned_child = rt.spawn_detached("child", [&] {
                        child_may_finish.wait();
                        child_done = true;
                      }).ok();
    // The child may only finish once the parent is about to end.
    child_may_finish.open();
  });
  ASSERT_TRUE(parent.ok()) << parent.error();

  rt.wait_for_detached();
  EXPECT_TRUE(spawned_child.load());
  EXPECT_TRUE(child_done.load());
  EXPECT_EQ(rt.detached_running(), 0U);
}

TEST(DetachedTaskTest, ThrowingTaskIsReportedAndCountsAsEnded) {
  Runtime rt(small_runtime());
  testing::internal::CaptureStderr();
  const Result<void> spawned =
      rt.spawn_detached("crawl-7", [] { throw std::runtime_error("robots.txt\nunreadable"); });
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  rt.wait_for_detached();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "veldcrawl: detached task \"crawl-7\" failed: robots.txt unreadable\n");
  EXPECT_EQ(rt.detached_running(), 0U);
}

// Thread names are cut to the 15 bytes Linux keeps, never inside a UTF-8 sequence.
struct NameCase {
  std::string given;
  std::string kept;
};
const std::vector<NameCase> kNameCases = {
    {"crawl", "crawl"},
    {"exactly-15-byte", "exactly-15-byte"},
    {"crawl-example.com-42", "crawl-example.c"},
    {"", ""},
    {"crawl-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "crawl-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
};

TEST(DetachedTaskTest, ThreadCarriesTheTaskName) {
  Runtime rt(small_runtime());
  for (const auto& c : kNameCases) {
    std::promise<std::string> seen;
    auto name = seen.get_future();
    const Result<void> spawned =
        rt.spawn_detached(c.given, [&seen] { seen.set_value(current_thread_name()); });
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    EXPECT_EQ(name.get(), c.kept) << "given " << c.given;
    rt.wait_for_detached();
  }
}

// ---- One-shot thread with a chosen stack ----

TEST(StackThreadTest, ReturnsTheValueOfTheFunction) {
  constexpr std::size_t kStack = 8 * kMiB;
  const Result<int> number = run_on_thread_with_stack("main", kStack, [] { return 17; });
  ASSERT_TRUE(number.ok()) << number.error();
  EXPECT_EQ(*number, 17);

  const Result<std::string> text = run_on_thread_with_stack("main", kStack, [] { return std::string("up"); });
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "up");

  auto owned = std::make_unique<int>(3);
  Result<std::unique_ptr<int>> moved = run_on_thread_with_stack(
      "main", kStack, [owned = std::move(owned)]() mutable { return std::move(owned); });
  ASSERT_TRUE(moved.ok()) << moved.error();
  ASSERT_NE(moved.value(), nullptr);
  EXPECT_EQ(*moved.value(), 3);

  std::thread::id ran_on;
  const Result<void> done =
      run_on_thread_with_stack("main", kStack, [&ran_on] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_NE(ran_on, std::thread::id{});
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // A request below the system minimum is raised to it rather than refused.
  const Result<int> tiny = run_on_thread_with_stack("main", 1, [] { return 2; });
  ASSERT_TRUE(tiny.ok()) << tiny.error();
  EXPECT_EQ(*tiny, 2);
}

TEST(StackThreadTest, ThreadGetsAtLeastTheRequestedStack) {
  for (const std::size_t stack : {kMiB, 8 * kMiB, 64 * kMiB, 256 * kMiB}) {
    const Result<std::size_t> size =
        run_on_thread_with_stack("stack-probe", stack, [] { return current_stack_size(); });
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_GE(*size, stack) << "requested " << stack;
  }
}

TEST(StackThreadTest, DeepRecursionFitsInALargeStack) {
  // 48 MiB of frames would overflow a default 8 MiB thread stack.
  constexpr int kFrames = 48;
  const Result<int> depth = run_on_thread_with_stack("deep", 64 * kMiB, [] { return use_stack(kFrames); });
  ASSERT_TRUE(depth.ok()) << depth.error();
  EXPECT_EQ(*depth, kFrames);
}

TEST(StackThreadTest, ThreadCarriesTheGivenName) {
  for (const auto& c : kNameCases) {
    const Result<std::string> name =
        run_on_thread_with_stack(c.given, kMiB, [] { return current_thread_name(); });
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, c.kept) << "given " << c.given;
  }
}

TEST(StackThreadTest, ExceptionBecomesAnErrorNamingTheThread) {
  struct Case {
    std::function<int()> body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[]() -> int { throw std::runtime_error("bad page"); }, "thread \"parser\" failed: bad page"},
      {[]() -> int { throw std::out_of_range("line\nbreak"); }, "thread \"parser\" failed: line break"},
      {[]() -> int { throw 5; }, "thread \"parser\" failed: unknown exception"},
  };
  for (const auto& c : cases) {
    const Result<int> outcome = run_on_thread_with_stack("parser", kMiB, c.body);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
  }
  const Result<void> nothing =
      run_on_thread_with_stack("parser", kMiB, [] { throw std::runtime_error("x"); });
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "thread \"parser\" failed: x");
}

TEST(StackThreadTest, ImpossibleStackGivesTheCreationErrorInsteadOfRunning) {
  bool ran = false;
  const Result<int> outcome = run_on_thread_with_stack("huge", SIZE_MAX / 2, [&ran] {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(outcome.ok());
  const std::string prefix = "unable to create thread with 8796093022207MiB stack: ";
  EXPECT_EQ(outcome.error().rfind(prefix, 0), 0U) << outcome.error();
  EXPECT_GT(outcome.error().size(), prefix.size()) << "the OS error text is missing";
  EXPECT_FALSE(ran);
}

// ---- The process-wide runtime ----

TEST(RuntimeTest, EveryThreadGetsTheSameRuntime) {
  constexpr std::size_t kThreads = 8;
  std::vector<Runtime*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = &runtime(); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], &runtime()) << "thread " << i;
}

TEST(RuntimeTest, ProcessRuntimeHasDefaultPoolsThatRunWork) {
  Runtime& rt = runtime();
  EXPECT_EQ(rt.workers().thread_count(), default_worker_threads());
  EXPECT_EQ(rt.blocking().max_threads(), 512U);
  EXPECT_EQ(rt.blocking().keep_alive(), std::chrono::milliseconds(10s));

  EXPECT_EQ(rt.workers().submit([] { return 1; }).get(), 1);
  EXPECT_EQ(rt.blocking().submit([] { return 2; }).get(), 2);
  EXPECT_EQ(rt.crawl_workers().thread_count(), default_worker_threads());
  EXPECT_EQ(rt.crawl_workers().submit([] { return 3; }).get(), 3);
}

TEST(RuntimeTest, OptionsShapeThePools) {
  Runtime rt(RuntimeOptions{3, BlockingPoolOptions{5, 250ms}, 2});
  EXPECT_EQ(rt.workers().thread_count(), 3U);
  EXPECT_EQ(rt.blocking().max_threads(), 5U);
  EXPECT_EQ(rt.blocking().keep_alive(), 250ms);
  EXPECT_EQ(rt.crawl_workers().thread_count(), 2U);
  EXPECT_EQ(rt.detached_running(), 0U);
}

// A pool counts a task as unfinished from its post until its captures are gone, and wait_idle
// returns once none is.
TEST(WorkerPoolTest, UnfinishedCountsQueuedAndRunningTasksUntilTheirCapturesGo) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto captured = std::make_shared<int>(0);
  pool.post([released, &started, captured] {
    started.set_value();
    released.wait();
  });
  pool.post([captured] {});
  started.get_future().wait();
  EXPECT_EQ(pool.unfinished(), 2U);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(pool.unfinished(), 0U);
  EXPECT_EQ(captured.use_count(), 1);
}

// A parse a stopped crawl no longer waits for may still run when main returns: the process then
// ends at once with main's code rather than destroying the static objects under that parse.
TEST(RuntimeDeathTest, TheEndOfMainEndsTheProcessWhileACrawlParseRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> started;
        std::promise<void> never;
        runtime().crawl_workers().post([&started, ended = never.get_future().share()] {
          started.set_value();
          ended.wait();
        });
        started.get_future().wait();
        const int code = end_of_main(3);
        std::_Exit(100 + code);
      },
      ::testing::ExitedWithCode(3), "");
  // With nothing running it answers the code for main to return.
  runtime().crawl_workers().wait_idle();
  ASSERT_EQ(runtime().detached_running(), 0U);
  EXPECT_EQ(end_of_main(4), 4);
}

}  // namespace
}  // namespace veldcrawl::base
