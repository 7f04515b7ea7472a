// The parse gate: page parses on a worker pool with a bound on the bytes parsed or waiting to be
// stored at once, a page larger than the bound alone, the waiting ones in the order they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "crawler/parse_gate.hpp"

namespace veldcrawl::crawler {
namespace {

// What the parses saw while they ran: the gate's bytes in flight at each start, and the order of
// the starts.
struct Observed {
  std::mutex mutex;
  std::vector<std::size_t> in_flight_at_start;
  std::vector<int> started;
};

std::vector<std::future<ParseGate::Gated<int>>> submit_all(ParseGate& gate, Observed& seen, const std::vector<std::size_t>& sizes) {
  std::vector<std::future<ParseGate::Gated<int>>> futures;
  for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
    futures.push_back(gate.submit(sizes[static_cast<std::size_t>(i)], [&gate, &seen, i] {
      {
        const std::lock_guard lock(seen.mutex);
        seen.in_flight_at_start.push_back(gate.bytes_in_flight());
        seen.started.push_back(i);
      }
      // Long enough for the other workers to start whatever the gate lets through meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return i;
    }));
  }
  return futures;
}

TEST(ParseGate, TheBytesParsedAtOnceStayWithinTheLimitAndALargerPageRunsAlone) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"small pages side by side", 100, {10, 10, 10, 10, 10, 10, 10, 10}},
      {"pages that fill the limit in pairs", 100, {50, 50, 50, 50, 50, 50}},
      {"pages larger than the limit between small ones", 100, {10, 500, 10, 10, 300, 10, 90, 20}},
      {"empty bodies", 100, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::WorkerPool> pool(std::in_place, 4);
    ParseGate gate(*pool, c.limit);
    Observed seen;
    auto futures = submit_all(gate, seen, c.sizes);
    for (int i = 0; i < static_cast<int>(futures.size()); ++i) EXPECT_EQ(futures[static_cast<std::size_t>(i)].get().value, i);
    // A parse leaves the gate just after its result is ready: the pool is joined before the gate
    // is read.
    pool.reset();
    ASSERT_EQ(seen.started.size(), c.sizes.size());
    for (std::size_t k = 0; k < seen.started.size(); ++k) {
      const std::size_t own = c.sizes[static_cast<std::size_t>(seen.started[k])];
      const std::size_t at_start = seen.in_flight_at_start[k];
      if (own > c.limit) {
        EXPECT_EQ(at_start, own) << "page " << seen.started[k] << " of " << own << " bytes ran beside others";
      } else {
        EXPECT_LE(at_start, c.limit) << "page " << seen.started[k];
      }
    }
    EXPECT_EQ(gate.bytes_in_flight(), 0u);
  }
}

TEST(ParseGate, APageThatWaitsIsNotPassedByTheSmallerOnesAfterIt) {
  // What the gate decides is which pages it admits, in which order, and when: a page is admitted
  // when its bytes enter the gate, at the submit or as an earlier page leaves. The order in which
  // the pool's threads then begin the admitted parses is the pool's, so the test reads the bytes
  // in the gate after each submit and each release, which change only at admissions and releases.
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    // The bytes in the gate after all the submits, then after the results are let go one by one
    // in submission order.
    std::vector<std::size_t> in_gate;
  };
  const Case cases[] = {
      // The second waits for the first; the third and fourth would fit beside the first but come
      // after the second, so they are admitted with it.
      {"small pages behind a waiting one", {60, 60, 10, 10}, {60, 80, 20, 10, 0}},
      // The third does not fit beside the second: it waits for it, and so does the fourth, which
      // would fit.
      {"admitted one at a time", {60, 60, 50, 10}, {60, 60, 60, 10, 0}},
      // A page larger than the limit waits for the gate to empty, and the small ones after it wait
      // for it to leave.
      {"a large page between small ones", {30, 500, 10, 10}, {30, 500, 20, 10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::WorkerPool> pool(std::in_place, 4);
    ParseGate gate(*pool, 100);
    std::vector<std::future<ParseGate::Gated<int>>> futures;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      futures.push_back(gate.submit(c.sizes[i], [i] { return static_cast<int>(i); }));
    }
    EXPECT_EQ(gate.bytes_in_flight(), c.in_gate[0]) << "after the submits";
    for (std::size_t i = 0; i < futures.size(); ++i) {
      {
        // Taken and held: the page's bytes stay in the gate, and nothing behind it is admitted.
        ParseGate::Gated<int> taken = futures[i].get();
        EXPECT_EQ(taken.value, static_cast<int>(i));
        EXPECT_EQ(gate.bytes_in_flight(), c.in_gate[i]) << "while page " << i << " is held";
      }
      EXPECT_EQ(gate.bytes_in_flight(), c.in_gate[i + 1]) << "after page " << i << " was let go";
    }
    pool.reset();
  }
}

TEST(ParseGate, APagesBytesStayInTheGateUntilItsResultIsLetGo) {
  std::optional<base::WorkerPool> pool(std::in_place, 2);
  ParseGate gate(*pool, 100);
  auto first = gate.submit(80, [] { return 1; });
  auto second = gate.submit(80, [] { return 2; });
  {
    ParseGate::Gated<int> taken = first.get();
    EXPECT_EQ(taken.value, 1);
    // The first page's record is still held (not stored yet): the second may not parse beside it.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(gate.bytes_in_flight(), 80u);
  }
  EXPECT_EQ(second.get().value, 2);
  // A result never taken leaves the gate with its future.
  auto dropped = std::make_optional(gate.submit(80, [] { return 3; }));
  dropped->wait();
  dropped.reset();
  auto next = gate.submit(80, [] { return 4; });
  EXPECT_EQ(next.get().value, 4);
  pool.reset();
  EXPECT_EQ(gate.bytes_in_flight(), 0u);
}

TEST(ParseGate, AParseThatThrowsOrThatAStoppedPoolRefusesLeavesTheGate) {
  std::optional<base::WorkerPool> pool(std::in_place, 2);
  ParseGate gate(*pool, 100);
  auto thrown = gate.submit(80, []() -> int { throw std::runtime_error("bad page"); });
  auto after = gate.submit(80, [] { return 7; });
  EXPECT_THROW(thrown.get(), std::runtime_error);
  EXPECT_EQ(after.get().value, 7);

  pool->stop();
  // Refused unrun: each future reports the broken promise, and the one waiting behind the first is
  // started (and refused) in turn instead of waiting for ever.
  auto refused = gate.submit(80, [] { return 1; });
  auto behind = gate.submit(80, [] { return 2; });
  EXPECT_THROW(refused.get(), std::future_error);
  EXPECT_THROW(behind.get(), std::future_error);
  pool.reset();
  EXPECT_EQ(gate.bytes_in_flight(), 0u);
}

// A parse that no longer ends, on a hostile page, holds one of the crawl pool's threads; the
// interface's commands run on threads of their own meanwhile.
TEST(ParseGate, ACommandRunsWhileEveryCrawlParseThreadIsBusy) {
  base::WorkerPool& parses = ParseGate::crawl_pool();
  const std::size_t threads = parses.thread_count();
  ParseGate gate(parses, std::size_t{1} << 20);
  std::latch started(static_cast<std::ptrdiff_t>(threads));
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<ParseGate::Gated<int>>> busy;
  for (std::size_t i = 0; i < threads; ++i) {
    busy.push_back(gate.submit(1, [&started, released] {
      started.count_down();
      released.wait();
      return 1;
    }));
  }
  started.wait();
  // Dispatched as the command table's task commands are.
  std::future<int> command = base::runtime().workers().submit([] { return 42; });
  const bool answered = command.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the command waited behind the parses";
  EXPECT_EQ(command.get(), 42);
  for (auto& parse : busy) EXPECT_EQ(parse.get().value, 1);
  parses.wait_idle();
  EXPECT_EQ(gate.bytes_in_flight(), 0u);
}

// A run that stops drops the future of a parse still running: the page's bytes stay in the gate
// until that parse ends, and then leave and let the next page in.
TEST(ParseGate, AParseDroppedWhileItRunsLeavesTheGateWhenItEnds) {
  std::optional<base::WorkerPool> pool(std::in_place, 2);
  ParseGate gate(*pool, 100);
  std::latch started(1);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto running = std::make_optional(gate.submit(80, [&started, released] {
    started.count_down();
    released.wait();
    return 1;
  }));
  auto behind = gate.submit(80, [] { return 2; });
  started.wait();
  running.reset();
  EXPECT_EQ(gate.bytes_in_flight(), 80u);
  EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  {
    ParseGate::Gated<int> next = behind.get();
    EXPECT_EQ(next.value, 2);
    EXPECT_EQ(gate.bytes_in_flight(), 80u);
  }
  pool->wait_idle();
  EXPECT_EQ(gate.bytes_in_flight(), 0u);
  pool.reset();
}

}  // namespace
}  // namespace veldcrawl::crawler
