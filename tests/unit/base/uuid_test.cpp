#include "base/uuid.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace veldcrawl::base {
namespace {

TEST(NewUuidV4, HasVersionVariantAndCanonicalShape) {
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    ASSERT_TRUE(is_uuid_text(id)) << id;
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(NewUuidV4, RandomPositionsTakeManyValues) {
  // 122 bits are random. With 512 samples, every random hex position must show most of its 16
  // values, and the variant position all four of 8, 9, a and b; a byte that is never filled, or
  // a fixed nibble, shows up as a single value.
  constexpr int kSamples = 512;
  std::array<std::set<char>, 36> seen;
  for (int i = 0; i < kSamples; ++i) {
    const std::string id = new_uuid_v4();
    for (std::size_t p = 0; p < id.size(); ++p) seen[p].insert(id[p]);
  }
  for (std::size_t p = 0; p < seen.size(); ++p) {
    if (p == 8 || p == 13 || p == 18 || p == 23) {
      EXPECT_EQ(seen[p], std::set<char>{'-'});
    } else if (p == 14) {
      EXPECT_EQ(seen[p], std::set<char>{'4'});
    } else if (p == 19) {
      EXPECT_EQ(seen[p], (std::set<char>{'8', '9', 'a', 'b'}));
    } else {
      EXPECT_GE(seen[p].size(), 12u) << "position " << p;
    }
  }
}

TEST(NewUuidV4, DoesNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 10'000; ++i) ids.insert(new_uuid_v4());
  EXPECT_EQ(ids.size(), 10'000u);
}

TEST(NewUuidV4, AForkedChildDoesNotRepeatItsParentsIds) {
  // Ids are drawn from a buffer of random bytes; after a fork, parent and child must not both
  // hand out what was left in it.
  (void)new_uuid_v4();
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string ids;
    for (int i = 0; i < 4; ++i) ids += new_uuid_v4();
    const bool written = write(pipe_ends[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::set<std::string> parent_ids;
  for (int i = 0; i < 4; ++i) parent_ids.insert(new_uuid_v4());
  std::string from_child(4 * 36, '\0');
  std::size_t got = 0;
  while (got < from_child.size()) {
    const ssize_t n = read(pipe_ends[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, from_child.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string id = from_child.substr(i * 36, 36);
    EXPECT_TRUE(is_uuid_text(id)) << id;
    EXPECT_EQ(parent_ids.count(id), 0u) << id;
  }
}

TEST(NewUuidV4, ThreadsDrawDifferentIds) {
  std::vector<std::string> first(4), second(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      first[t] = new_uuid_v4();
      second[t] = new_uuid_v4();
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  EXPECT_EQ(all.size(), 8u);
}

struct UuidTextCase {
  const char* text;
  bool expected;
};

constexpr UuidTextCase kUuidTextCases[] = {
    {"123e4567-e89b-42d3-a456-426614174000", true},
    {"00000000-0000-0000-0000-000000000000", true},  // the nil UUID
    {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
    {"123e4567-e89b-12d3-a456-426614174000", true},   // version 1 is still UUID text
    {"123E4567-E89B-42D3-A456-426614174000", false},  // upper case
    {"123e4567e89b42d3a456426614174000", false},      // no hyphens
    {"{123e4567-e89b-42d3-a456-426614174000}", false},
    {"123e4567-e89b-42d3-a456-42661417400", false},    // 35 characters
    {"123e4567-e89b-42d3-a456-4266141740000", false},  // 37 characters
    {"123e45678e89b-42d3-a456-426614174000", false},   // hyphen moved
    {"123e4567-e89b-42d3-a456_426614174000", false},
    {"123e4567-e89b-42d3-a456-42661417400g", false},
    {"g23e4567-e89b-42d3-a456-426614174000", false},
    {"123e4567-e89b-42d3-a456-4266141740-0", false},
    {"", false},
};

TEST(IsUuidText, AcceptsOnlyHyphenatedLowerCase) {
  for (const UuidTextCase& c : kUuidTextCases) EXPECT_EQ(is_uuid_text(c.text), c.expected) << c.text;
}

TEST(IsUuidText, RejectsEmbeddedNul) {
  std::string text = "123e4567-e89b-42d3-a456-426614174000";
  text[20] = '\0';
  EXPECT_FALSE(is_uuid_text(text));
}

bool all_zero(const std::byte* begin, const std::byte* end) {
  return std::all_of(begin, end, [](std::byte b) { return b == std::byte{0}; });
}

TEST(FillRandomBytes, FillsTheWholeSpan) {
  std::array<std::byte, 64> a{};
  std::array<std::byte, 64> b{};
  fill_random_bytes(a);
  fill_random_bytes(b);
  EXPECT_FALSE(all_zero(a.data(), a.data() + 32));
  EXPECT_FALSE(all_zero(a.data() + 32, a.data() + 64));
  EXPECT_NE(a, b);
}

TEST(FillRandomBytes, LeavesBytesOutsideTheSpanAlone) {
  std::array<unsigned char, 48> buffer{};
  fill_random_bytes(std::span<unsigned char>(buffer).subspan(16, 16));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 16, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 32, buffer.end(), [](unsigned char c) { return c == 0; }));
  EXPECT_FALSE(std::all_of(buffer.begin() + 16, buffer.begin() + 32, [](unsigned char c) { return c == 0; }));
}

TEST(FillRandomBytes, EmptySpanWritesNothing) {
  std::array<std::byte, 4> buffer{};
  fill_random_bytes(std::span<std::byte>(buffer).first(0));
  fill_random_bytes(std::span<std::byte>{});
  EXPECT_TRUE(all_zero(buffer.data(), buffer.data() + buffer.size()));
}

TEST(FillRandomBytes, CompletesRequestsLargerThanOneKernelRead) {
  // Older kernels return at most 32 MiB - 1 bytes from one getrandom(2) call, so the tail of this
  // buffer is only filled if short reads are continued.
  constexpr std::size_t kSize = (std::size_t{32} << 20) + 4096;
  std::vector<std::byte> buffer(kSize);
  fill_random_bytes(buffer);
  EXPECT_FALSE(all_zero(buffer.data() + kSize - 4096, buffer.data() + kSize - 2048));
  EXPECT_FALSE(all_zero(buffer.data() + kSize - 2048, buffer.data() + kSize));
}

void ignore_signal(int) {}

TEST(FillRandomBytes, CompletesReadsInterruptedBySignals) {
  // A signal handler installed without SA_RESTART makes a long getrandom(2) call return early,
  // with a partial count or EINTR. A timer firing every 100 µs interrupts a 16 MiB read many times.
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_interval.tv_usec = 100;
  timer.it_value.tv_usec = 100;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  constexpr std::size_t kSize = std::size_t{16} << 20;
  std::vector<std::byte> buffer(kSize);
  fill_random_bytes(buffer);

  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  for (std::size_t chunk = 0; chunk < kSize; chunk += 1u << 20) {
    EXPECT_FALSE(all_zero(buffer.data() + chunk, buffer.data() + chunk + 4096)) << chunk;
  }
  EXPECT_FALSE(all_zero(buffer.data() + kSize - 4096, buffer.data() + kSize));
}

}  // namespace
}  // namespace veldcrawl::base
