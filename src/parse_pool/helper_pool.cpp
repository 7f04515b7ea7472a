#include "parse_pool/helper_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/runtime.hpp"

extern char** environ;

namespace veldcrawl::parse_pool {
namespace {

using Clock = std::chrono::steady_clock;

// The running program, started again as a helper.
constexpr const char* kSelfProgram = "/proc/self/exe";

std::atomic<bool> self_helpers{false};

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

HelperError helper_error(HelperFailure kind, std::string text) {
  return HelperError{kind, std::move(text)};
}

std::string megabytes(std::uint64_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::string milliseconds(std::chrono::milliseconds span) {
  return std::to_string(span.count()) + " ms";
}

// A started helper before its hello: its process and the parent's end of its socket.
struct Spawned {
  pid_t pid = -1;
  int socket = -1;
};

#if defined(__SANITIZE_ADDRESS__)
#define VELDCRAWL_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDCRAWL_POOL_SANITIZED 1
#endif
#endif

// The environment of a helper: the program's own. AddressSanitizer keeps up to 256 MiB of freed
// memory in quarantine by default, and a helper's resident size is what its limit watches: a
// parse of a 6 MB documentation index page, 147 MB in a build without it, then peaks at 692 MB,
// and at 364 MB with a quarantine of 16 MiB, which a sanitized build's helpers get (options the
// program was given in ASAN_OPTIONS still win, as they come after it).
std::vector<std::string> helper_environment() {
  std::vector<std::string> out;
#if defined(VELDCRAWL_POOL_SANITIZED)
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=16";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("ASAN_OPTIONS=")) {
      asan += ':';
      asan += text.substr(13);
    } else {
      out.emplace_back(text);
    }
  }
  out.push_back(std::move(asan));
#else
  for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
#endif
  return out;
}

// Starts `program` in the helper mode with its standard input and output on one end of a socket
// pair (a socket, not a pipe: a write to a helper that died fails with EPIPE through MSG_NOSIGNAL
// instead of raising SIGPIPE in the whole program), its standard error shared with this process
// (where the sanitizers report), every other descriptor closed, no signal blocked or ignored.
// `name` is the helper's argv[0].
Result<Spawned> spawn_helper(const std::filesystem::path& program, const std::string& name) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(system_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int code = posix_spawn_file_actions_init(&actions);
  if (code != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return fail(system_text(code));
  }
  code = posix_spawnattr_init(&attributes);
  if (code != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    ::close(ends[1]);
    return fail(system_text(code));
  }
  code = posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  if (code == 0) code = posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (code == 0) code = posix_spawnattr_setsigmask(&attributes, &none);
  if (code == 0) code = posix_spawnattr_setsigdefault(&attributes, &all);
  if (code == 0) {
    code = posix_spawnattr_setflags(&attributes,
                                    static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  pid_t pid = -1;
  if (code == 0) {
    std::string first = name;
    std::string mode(kHelperModeArgument);
    std::string flag(kParentPidArgument);
    std::string parent = std::to_string(::getpid());
    char* argv[] = {first.data(), mode.data(), flag.data(), parent.data(), nullptr};
    std::vector<std::string> environment = helper_environment();
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    code = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (code != 0) {
    ::close(ends[0]);
    return fail(name + ": " + system_text(code));
  }
  return Spawned{pid, ends[0]};
}

// The text of a wait status.
std::string status_text(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    return std::string("ended by signal ") + std::to_string(signal) +
           (name ? std::string(" (SIG") + name + ")" : "");
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

RequestLimits request_limits(const RequestBounds& bounds) {
  return RequestLimits{static_cast<std::uint64_t>(bounds.cpu.count()), bounds.memory_bytes};
}

// Whether a call that failed so is tried once more, on a fresh helper: a helper that could not
// start, ended before it answered, answered amiss or stopped answering says nothing of the page
// yet. A limit passed, or a stop, is the call's answer.
bool tried_again(HelperFailure kind) {
  return kind == HelperFailure::crashed || kind == HelperFailure::unreadable ||
         kind == HelperFailure::not_started || kind == HelperFailure::stalled;
}

// A request larger than a frame may be is not sent.
std::optional<HelperError> check_size(const OutFrame& frame, std::string_view what) {
  const std::size_t payload = frame.head.size() - kFrameHeaderBytes + frame.tail.size();
  if (payload <= kMaxFrameBytes) return std::nullopt;
  return helper_error(HelperFailure::unreadable, "the " + std::string(what) + " of " + megabytes(payload) +
                                                     " is larger than a request to the parse helper may be");
}

}  // namespace

std::string_view failure_name(HelperFailure kind) {
  switch (kind) {
    case HelperFailure::time_limit:
      return "time_limit";
    case HelperFailure::memory_limit:
      return "memory_limit";
    case HelperFailure::crashed:
      return "crashed";
    case HelperFailure::unreadable:
      return "unreadable";
    case HelperFailure::not_started:
      return "not_started";
    case HelperFailure::stopped:
      return "stopped";
    case HelperFailure::stalled:
      return "stalled";
  }
  return "crashed";
}

namespace {
// A build with AddressSanitizer gets three times each default limit (see the README).
#if defined(VELDCRAWL_POOL_SANITIZED)
constexpr std::int64_t kSanitizedScale = 3;
#else
constexpr std::int64_t kSanitizedScale = 1;
#endif
}  // namespace

std::chrono::milliseconds HelperLimits::default_cpu_limit() {
  return std::chrono::milliseconds(kSanitizedScale * 10000);
}

std::chrono::milliseconds HelperLimits::default_cpu_per_mib() {
  return std::chrono::milliseconds(kSanitizedScale * 1000);
}

std::uint64_t HelperLimits::default_memory_limit() {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  return kSanitizedScale * kGiB;
}

std::uint64_t HelperLimits::default_memory_per_byte() {
  return kSanitizedScale * 16;
}

RequestBounds HelperLimits::for_request(std::size_t bytes) const {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  RequestBounds out;
  const auto more_ms = static_cast<std::uint64_t>(cpu_per_mib.count()) * bytes / kMiB;
  out.cpu = cpu + std::chrono::milliseconds(static_cast<std::int64_t>(more_ms));
  out.memory_bytes = memory_bytes + memory_per_byte * static_cast<std::uint64_t>(bytes);
  out.wall = wall;
  out.stopped = stopped;
  return out;
}

void enable_self_helpers() {
  self_helpers.store(true, std::memory_order_release);
}

bool self_helpers_enabled() {
  return self_helpers.load(std::memory_order_acquire);
}

// One helper process: its socket, its CPU clock and resident-size file, and whether and why this
// side killed it. The process is reaped only by the thread that owns the helper, under `mutex_`,
// so a kill from a stop callback on another thread never reaches a process id already reused.
class HelperProcess {
 public:
  HelperProcess(Spawned spawned) : pid_(spawned.pid), socket_(spawned.socket) {
    statm_ = ::open(("/proc/" + std::to_string(pid_) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
    stat_ = ::open(("/proc/" + std::to_string(pid_) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    has_cpu_clock_ = ::clock_getcpuclockid(pid_, &cpu_clock_) == 0;
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  // Ends the helper's input: an idle helper reads its next request, and exits by itself at the end
  // of it (its sanitizers' checks at exit run).
  void end_input() const {
    if (socket_ >= 0) ::shutdown(socket_, SHUT_WR);
  }
  ~HelperProcess() {
    // One that does not end soon after the end of its input is killed, and a stopped one at once.
    end_input();
    const std::lock_guard lock(mutex_);
    if (!reaped_) {
      if (const char state = process_state(); state == 'T' || state == 't') ::kill(pid_, SIGKILL);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (true) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_ || (got < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      reaped_ = true;
    }
    if (socket_ >= 0) ::close(socket_);
    if (statm_ >= 0) ::close(statm_);
    if (stat_ >= 0) ::close(stat_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] int socket() const { return socket_; }
  void set_cpu_baseline(std::uint64_t ns) { cpu_baseline_ns_ = ns; }

  // Kills the helper for `why`, unless it is already gone; the first reason given is kept.
  void kill(HelperFailure why, std::string text) {
    const std::lock_guard lock(mutex_);
    if (reaped_) return;
    if (!killed_for_) killed_for_ = helper_error(why, std::move(text));
    ::kill(pid_, SIGKILL);
  }

  // Sends `frame` (none: only waits, for the hello) and gives the payload of the one frame that
  // comes back, watching the limits once the first tick has passed.
  HelperOutcome<std::string> exchange(const OutFrame* frame, const std::stop_token& stop,
                                      const RequestBounds& limits, std::chrono::milliseconds tick) {
    const std::stop_callback on_stop(stop, [this] { kill(HelperFailure::stopped, "the parse was stopped"); });
    const auto started = Clock::now();
    auto next_watch = started + tick;
    Progress progress{started};
    const std::string_view head = frame ? std::string_view(frame->head) : std::string_view();
    const std::string_view tail = frame ? frame->tail : std::string_view();
    std::size_t sent = 0;
    const std::size_t total = head.size() + tail.size();
    std::array<char, kFrameHeaderBytes> header{};
    std::size_t header_got = 0;
    std::size_t expected = 0;
    std::string payload;
    std::array<char, 64 * 1024> buffer{};
    while (true) {
      pollfd watched{socket_, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_watch - Clock::now());
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
      if (ready < 0 && errno != EINTR) {
        kill(HelperFailure::crashed, "waiting for the helper failed: " + system_text(errno));
        return ended(stop);
      }
      if (ready > 0 && (watched.revents & POLLOUT) != 0 && sent < total) {
        const std::string_view rest =
            sent < head.size() ? head.substr(sent) : tail.substr(sent - head.size());
        const ssize_t wrote = ::send(socket_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
          sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return ended(stop);
        }
      }
      if (ready > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        // The header first, then at most the rest of the frame: what follows it is not read here.
        const std::size_t want = header_got < kFrameHeaderBytes
                                     ? kFrameHeaderBytes - header_got
                                     : std::min(buffer.size(), expected - payload.size());
        char* into = header_got < kFrameHeaderBytes ? header.data() + header_got : buffer.data();
        const ssize_t got = ::recv(socket_, into, want, MSG_DONTWAIT);
        if (got == 0) return ended(stop);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ended(stop);
        if (got > 0) {
          if (header_got < kFrameHeaderBytes) {
            header_got += static_cast<std::size_t>(got);
            if (header_got == kFrameHeaderBytes) {
              auto length = frame_length(std::string_view(header.data(), header.size()));
              if (!length) {
                kill(HelperFailure::unreadable, "the helper's answer is unreadable: " + length.error());
                return ended(stop);
              }
              expected = *length;
              payload.reserve(std::min<std::size_t>(expected, std::size_t{1} << 20));
            }
          } else {
            payload.append(buffer.data(), static_cast<std::size_t>(got));
          }
          if (header_got == kFrameHeaderBytes && payload.size() == expected) {
            if (sent < total) {
              kill(HelperFailure::unreadable, "the helper answered before it read its request");
              return ended(stop);
            }
            return payload;
          }
        }
      }
      if (Clock::now() >= next_watch) {
        watch(limits, progress);
        next_watch = Clock::now() + tick;
      }
    }
  }

  // True when nothing waits on the socket: nothing more than the frame it answered, and, for an
  // idle helper, no end of its output (it died) and nothing it sent unasked.
  [[nodiscard]] bool quiet() const {
    char byte = 0;
    const ssize_t got = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  // When the helper last used CPU time, and since when it has been seen stopped, as the watch saw
  // it.
  struct Progress {
    Clock::time_point at;
    std::optional<std::uint64_t> cpu_ns{};
    std::optional<Clock::time_point> stopped_since{};
  };

  // The helper's process state (/proc/PID/stat, the field after the name), or 0 where it cannot be
  // read: 'T' when stopped by a signal, 't' by a tracer, 'R' when running or waiting for a CPU,
  // 'S' or 'D' when waiting on anything else.
  [[nodiscard]] char process_state() const {
    if (stat_ < 0) return 0;
    // The name is at most 16 bytes, but may hold ')' itself: the state follows the last one.
    char text[256];
    const ssize_t got = ::pread(stat_, text, sizeof text, 0);
    if (got <= 0) return 0;
    const std::string_view line(text, static_cast<std::size_t>(got));
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= line.size()) return 0;
    return line[name_end + 2];
  }

  // Kills the helper when the request passed one of its limits (its CPU time, its resident size),
  // or when the helper stopped answering. A stopped helper is told by its process state: seen
  // stopped on every watch for the `stopped` span, it is given up. The span covers a stop that
  // ends by itself: a stop of the program's whole process group (the shell's job control) stops
  // this watch with the helpers, and its one SIGCONT wakes them together, so only a moment of it
  // is ever seen. It is no verdict on the page, which is tried again on a fresh helper, and a
  // stopped helper would hold the storage of every page after its own. Where the state cannot be
  // read, and for a helper that sleeps on something that never comes, the fallback is the wall
  // span without any CPU time used. CPU time alone cannot tell a stopped helper from one waiting
  // for a processor on a busy machine, so that span is long, and a helper seen runnable ('R': on
  // a processor or waiting for one) counts as making progress while its CPU time bounds it (without
  // a CPU clock, a helper spinning forever is runnable too, and the wall span is its only bound).
  void watch(const RequestBounds& limits, Progress& progress) {
    const auto now_at = Clock::now();
    if (has_cpu_clock_) {
      timespec now{};
      if (::clock_gettime(cpu_clock_, &now) == 0) {
        const auto used_ns =
            static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
        if (progress.cpu_ns != used_ns) {
          progress.cpu_ns = used_ns;
          progress.at = now_at;
        }
        const std::uint64_t spent = used_ns > cpu_baseline_ns_ ? used_ns - cpu_baseline_ns_ : 0;
        const auto limit_ns = static_cast<std::uint64_t>(limits.cpu.count()) * 1000000u;
        if (spent > limit_ns) {
          kill(HelperFailure::time_limit, "the parse used " + std::to_string(spent / 1000000) +
                                              " ms of CPU time, past its limit of " +
                                              std::to_string(limits.cpu.count()) + " ms");
          return;
        }
      }
    }
    if (statm_ >= 0) {
      char text[128];
      const ssize_t got = ::pread(statm_, text, sizeof text - 1, 0);
      if (got > 0) {
        const char* end = text + got;
        const char* at = std::find(static_cast<const char*>(text), end, ' ');
        std::uint64_t pages = 0;
        if (at != end && std::from_chars(at + 1, end, pages).ec == std::errc()) {
          const std::uint64_t resident = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
          if (resident > limits.memory_bytes) {
            kill(HelperFailure::memory_limit, "the parse helper's resident memory reached " +
                                                  megabytes(resident) + ", past its limit of " +
                                                  megabytes(limits.memory_bytes));
            return;
          }
        }
      }
    }
    const char state = process_state();
    if (state == 'R' && has_cpu_clock_) progress.at = now_at;
    if (state == 'T' || state == 't') {
      if (!progress.stopped_since) progress.stopped_since = now_at;
      if (now_at - *progress.stopped_since >= limits.stopped) {
        kill(HelperFailure::stalled,
             "the parse helper was stopped for " + milliseconds(limits.stopped) + " and gave no answer");
        return;
      }
    } else {
      progress.stopped_since.reset();
    }
    if (now_at - progress.at > limits.wall) {
      kill(HelperFailure::stalled,
           "the parse helper used no CPU time for " + milliseconds(limits.wall) + " and gave no answer");
    }
  }

  // The helper is gone or going (its socket closed, or it was killed): reaps it and says why.
  HelperError ended(const std::stop_token& stop) {
    int status = 0;
    {
      const std::lock_guard lock(mutex_);
      if (!reaped_) {
        // A helper that closed its socket and lives on is of no more use either.
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
      }
    }
    if (stop.stop_requested()) return helper_error(HelperFailure::stopped, "the parse was stopped");
    if (killed_for_) return *killed_for_;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
      return helper_error(HelperFailure::time_limit, "the parse helper passed its CPU time limit (SIGXCPU)");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperExitOutOfMemory) {
      return helper_error(HelperFailure::memory_limit, "the parse helper ran out of its address space");
    }
    return helper_error(HelperFailure::crashed, "the parse helper " + status_text(status));
  }

  pid_t pid_;
  int socket_;
  int statm_ = -1;
  int stat_ = -1;
  clockid_t cpu_clock_ = static_cast<clockid_t>(-1);
  bool has_cpu_clock_ = false;
  std::uint64_t cpu_baseline_ns_ = 0;
  std::mutex mutex_;
  bool reaped_ = false;
  std::optional<HelperError> killed_for_{};
};

// Starts every helper from one thread that lives as long as the pool: a helper asks the kernel to
// kill it when its parent dies (PR_SET_PDEATHSIG), and the kernel means by that the thread that
// started it, not the process. The threads that call the pool (a crawl's, a command's) come and go.
// Between starts the same thread watches the sockets of the idle helpers: one that ends (the OOM
// killer, a signal from outside) or sends anything while it waits is reaped at once, and its
// place is free for the next call's fresh helper.
struct HelperPool::Keeper {
  HelperPool& pool;
  std::mutex mutex;
  std::deque<std::packaged_task<Result<Spawned>()>> jobs;
  bool stopping = false;
  // Written to wake the thread: a job came, the idle helpers changed, or the pool ends.
  int wake = -1;
  std::thread thread;

  Keeper(HelperPool& owner, int nice) : pool(owner), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread = std::thread([this, nice] { run(nice); });
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  ~Keeper() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    notify();
    thread.join();
    if (wake >= 0) ::close(wake);
  }

  void notify() const {
    if (wake < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  Result<Spawned> spawn(const std::filesystem::path& program, const std::string& name) {
    std::packaged_task<Result<Spawned>()> job([program, name] { return spawn_helper(program, name); });
    auto done = job.get_future();
    {
      const std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    notify();
    return done.get();
  }

  void run(int nice) {
    // A child takes the scheduling priority of the thread that started it.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int program = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < std::min(program + nice, 19)) {
      (void)::setpriority(PRIO_PROCESS, self, std::min(program + nice, 19));
    }
    std::vector<pollfd> watched;
    while (true) {
      while (true) {
        std::packaged_task<Result<Spawned>()> job;
        {
          const std::lock_guard lock(mutex);
          if (jobs.empty()) {
            if (stopping) return;
            break;
          }
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        job();
      }
      watched.assign(1, pollfd{wake, POLLIN, 0});
      {
        const std::lock_guard lock(pool.mutex_);
        for (const auto& helper : pool.idle_) watched.push_back(pollfd{helper->socket(), POLLIN, 0});
      }
      // Without an event descriptor the idle helpers are looked at every second.
      const int ready = ::poll(watched.data(), watched.size(), wake >= 0 ? -1 : 1000);
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (wake >= 0 && (watched[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
      const bool idle_event = std::any_of(watched.begin() + 1, watched.end(),
                                          [](const pollfd& entry) { return entry.revents != 0; });
      if (idle_event || wake < 0) pool.end_dead_idle();
    }
  }
};

HelperPool::HelperPool(HelperPoolOptions options)
    : options_(std::move(options)),
      max_helpers_(options_.max_helpers > 0
                       ? options_.max_helpers
                       : std::max<std::size_t>(1, base::runtime().crawl_workers().thread_count())),
      keeper_(std::make_unique<Keeper>(*this, options_.nice)) {}

HelperPool::~HelperPool() {
  std::vector<std::unique_ptr<HelperProcess>> idle;
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return calls_ == 0; });
    idle.swap(idle_);
  }
  // All of them are told first, so that they end side by side.
  for (const auto& helper : idle) helper->end_input();
  idle.clear();
}

HelperPool& HelperPool::shared() {
  // Never destroyed: a crawl's parse may still wait on a helper while the process exits.
  static HelperPool* const pool = new HelperPool(shared_options());
  return *pool;
}

HelperPoolOptions HelperPool::shared_options() {
  HelperPoolOptions options;
  if (const char* program = std::getenv(kTestHelperVariable); program != nullptr && *program != '\0') {
    options.program = std::filesystem::path(program);
  }
  return options;
}

std::vector<pid_t> HelperPool::helper_pids() const {
  const std::lock_guard lock(mutex_);
  std::vector<pid_t> pids = busy_pids_;
  for (const auto& helper : idle_) pids.push_back(helper->pid());
  return pids;
}

std::uint64_t HelperPool::helpers_started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

void HelperPool::end_dead_idle() {
  std::vector<std::unique_ptr<HelperProcess>> dead;
  {
    const std::lock_guard lock(mutex_);
    // The socket of a helper that waits for work stays silent until it is sent a request; one
    // that reads as ended, or holds bytes nobody asked for, is of no more use.
    const auto gone = std::stable_partition(idle_.begin(), idle_.end(),
                                            [](const std::unique_ptr<HelperProcess>& helper) { return helper->quiet(); });
    for (auto it = gone; it != idle_.end(); ++it) dead.push_back(std::move(*it));
    idle_.erase(gone, idle_.end());
    alive_ -= dead.size();
  }
  if (dead.empty()) return;
  // Reaped here, outside the lock: no zombie stays, and the free places go to the next calls.
  for (auto& helper : dead) helper->kill(HelperFailure::crashed, "the idle parse helper ended");
  dead.clear();
  returned_.notify_all();
}

HelperOutcome<std::unique_ptr<HelperProcess>> HelperPool::acquire(const std::stop_token& stop, Fresh fresh) {
  {
    std::unique_lock lock(mutex_);
    const auto available = [this] { return !idle_.empty() || alive_ < max_helpers_; };
    while (true) {
      if (!returned_.wait(lock, stop, available)) {
        return helper_error(HelperFailure::stopped, "the parse was stopped");
      }
      if (!idle_.empty() && (fresh == Fresh::no || alive_ >= max_helpers_)) {
        std::unique_ptr<HelperProcess> helper = std::move(idle_.back());
        idle_.pop_back();
        // One that died a moment ago, before the keeper saw it, is not handed out either.
        if (fresh == Fresh::no && helper->quiet()) {
          busy_pids_.push_back(helper->pid());
          return helper;
        }
        // A dead one, or an idle one that gives its place to the fresh helper asked for.
        --alive_;
        lock.unlock();
        helper.reset();
        lock.lock();
        continue;
      }
      if (alive_ < max_helpers_) break;
    }
    ++alive_;
  }
  // A new helper, started outside the lock; it counts as alive from now on.
  const auto give_back = [this] {
    {
      const std::lock_guard lock(mutex_);
      --alive_;
    }
    returned_.notify_all();
  };
  const bool self = !options_.program;
  if (self && !self_helpers_enabled()) {
    give_back();
    return helper_error(HelperFailure::not_started,
                        "this program has no parse helper mode, so it cannot parse pages in helper processes");
  }
  const std::filesystem::path program = self ? std::filesystem::path(kSelfProgram) : *options_.program;
  std::string name = program.string();
  if (self) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink(kSelfProgram, error);
    if (!error) name = path.string();
  }
  auto spawned = keeper_->spawn(program, name);
  if (!spawned) {
    give_back();
    return helper_error(HelperFailure::not_started,
                        "the parse helper could not be started: " + spawned.error());
  }
  auto helper = std::make_unique<HelperProcess>(*spawned);
  {
    const std::lock_guard lock(mutex_);
    ++started_;
    busy_pids_.push_back(helper->pid());
  }
  // A helper that ends or answers amiss before its hello could not be started, whatever ended
  // it; only a stop keeps its own name.
  const auto refuse = [&](HelperError error) -> HelperOutcome<std::unique_ptr<HelperProcess>> {
    release(std::move(helper), false);
    if (error.kind == HelperFailure::stopped) return error;
    return helper_error(HelperFailure::not_started, "the parse helper did not start: " + error.text);
  };
  // Its start, up to the hello, is bounded as a request of no bytes.
  auto hello = helper->exchange(nullptr, stop, options_.limits.for_request(0), options_.watch_tick);
  if (!hello) return refuse(hello.error());
  auto greeting = decode_hello(hello.value());
  if (!greeting)
    return refuse(helper_error(HelperFailure::unreadable, "its hello is unreadable: " + greeting.error()));
  if (greeting->version != kProtocolVersion) {
    return refuse(helper_error(HelperFailure::unreadable, "it speaks protocol version " +
                                                              std::to_string(greeting->version) + ", not " +
                                                              std::to_string(kProtocolVersion)));
  }
  helper->set_cpu_baseline(greeting->cpu_ns);
  return helper;
}

void HelperPool::release(std::unique_ptr<HelperProcess> helper, bool keep) {
  const pid_t pid = helper->pid();
  {
    const std::lock_guard lock(mutex_);
    busy_pids_.erase(std::remove(busy_pids_.begin(), busy_pids_.end(), pid), busy_pids_.end());
    if (keep) {
      idle_.push_back(std::move(helper));
    } else {
      --alive_;
    }
  }
  // The keeper watches the idle helpers anew.
  if (keep) keeper_->notify();
  // A helper let go is ended here, outside the lock (its reaping may wait a moment).
  helper.reset();
  returned_.notify_all();
}

// A call between its start and its return, which the pool's end waits for.
class HelperPool::CallScope {
 public:
  explicit CallScope(HelperPool& pool) : pool_(pool) {
    const std::lock_guard lock(pool_.mutex_);
    ++pool_.calls_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() {
    {
      const std::lock_guard lock(pool_.mutex_);
      --pool_.calls_;
    }
    pool_.returned_.notify_all();
  }

 private:
  HelperPool& pool_;
};

HelperOutcome<bool> HelperPool::ready(std::stop_token stop) {
  {
    const std::lock_guard lock(mutex_);
    // A helper that waits for work, or every place taken by helpers at work, shows that helpers
    // start.
    if (std::any_of(idle_.begin(), idle_.end(), [](const auto& helper) { return helper->quiet(); })) return true;
    if (idle_.empty() && alive_ >= max_helpers_ && started_ > 0) return true;
  }
  const CallScope scope(*this);
  auto started = acquire(stop, Fresh::no);
  if (!started && tried_again(started.error().kind)) started = acquire(stop, Fresh::yes);
  if (!started) return started.error();
  release(std::move(started).value(), true);
  return true;
}

template <class Reply, class Decode>
HelperOutcome<Reply> HelperPool::attempt(const OutFrame& frame, const RequestBounds& bounds,
                                         const std::stop_token& stop, Fresh fresh, Decode decode) {
  auto acquired = acquire(stop, fresh);
  if (!acquired) return acquired.error();
  std::unique_ptr<HelperProcess> helper = std::move(acquired).value();
  auto payload = helper->exchange(&frame, stop, bounds, options_.watch_tick);
  if (!payload) {
    release(std::move(helper), false);
    return payload.error();
  }
  auto decoded = decode(payload.value());
  if (!decoded) {
    // A helper gone astray is not asked to end: it is killed.
    HelperError error{HelperFailure::unreadable,
                      "the parse helper's answer is unreadable: " + decoded.error()};
    helper->kill(error.kind, error.text);
    release(std::move(helper), false);
    return error;
  }
  helper->set_cpu_baseline(decoded->cpu_ns);
  // A helper that sent more than its one answer is out of step with its requests.
  const bool keep = helper->quiet();
  if (!keep) helper->kill(HelperFailure::unreadable, "the parse helper sent more than its answer");
  release(std::move(helper), keep);
  return std::move(decoded).value();
}

template <class Reply, class Decode>
HelperOutcome<Reply> HelperPool::call(const OutFrame& frame, const RequestBounds& bounds, std::stop_token stop,
                                      Decode decode) {
  const CallScope scope(*this);
  if (stop.stop_requested()) return helper_error(HelperFailure::stopped, "the parse was stopped");
  auto first = attempt<Reply>(frame, bounds, stop, Fresh::no, decode);
  if (first || !tried_again(first.error().kind)) return first;
  auto second = attempt<Reply>(frame, bounds, stop, Fresh::yes, decode);
  if (second || !tried_again(second.error().kind)) return second;
  HelperError error = second.error();
  error.text += " (tried twice, the second time on a fresh helper; the first time: " + first.error().text + ")";
  return error;
}

// The text the helper parses from a page's bytes: at most three bytes of UTF-8 for each (a
// replacement character for a byte that is no character).
constexpr std::size_t kTextBytesPerByte = 3;

HelperOutcome<parser::ParsedPage> HelperPool::parse(ParseRequest request, std::stop_token stop) {
  const RequestBounds bounds =
      options_.limits.for_request(request.html.size() * (request.bytes ? kTextBytesPerByte : 1));
  request.limits = request_limits(bounds);
  // The headers' values go only with a page's bytes, and only in a form the helper reads; a
  // Content-Language it would refuse is a hint the page goes without.
  if (!request.bytes) {
    request.content_type.reset();
    request.content_language.reset();
  } else if (request.content_language && !is_request_content_language(*request.content_language)) {
    request.content_language.reset();
  }
  const OutFrame frame = encode_parse_request(request);
  if (auto refused = check_size(frame, "page")) return *refused;
  auto reply = call<ParsedReply>(frame, bounds, std::move(stop), decode_parsed_reply);
  if (!reply) return reply.error();
  return std::move(reply.value().page);
}

HelperOutcome<Located> HelperPool::locate(LocateRequest request, std::stop_token stop) {
  const RequestBounds bounds = options_.limits.for_request(request.source.size());
  request.limits = request_limits(bounds);
  const OutFrame frame = encode_locate_request(request);
  if (auto refused = check_size(frame, "page source")) return *refused;
  auto reply = call<LocatedReply>(frame, bounds, std::move(stop), decode_located_reply);
  if (!reply) return reply.error();
  return reply.value().located;
}

HelperOutcome<platform::HtmlEncoding> HelperPool::page_encoding(
    std::string_view bytes, std::string_view page_url, std::optional<std::string_view> content_language,
    std::stop_token stop) {
  const RequestBounds bounds = options_.limits.for_request(bytes.size() * kTextBytesPerByte);
  PageEncodingRequest request;
  request.limits = request_limits(bounds);
  request.page_url = std::string(page_url);
  if (content_language && is_request_content_language(*content_language))
    request.content_language = std::string(*content_language);
  request.bytes = bytes;
  const OutFrame frame = encode_page_encoding_request(request);
  if (auto refused = check_size(frame, "page source")) return *refused;
  auto reply = call<PageEncodingReply>(frame, bounds, std::move(stop), decode_page_encoding_reply);
  if (!reply) return reply.error();
  const std::optional<std::string_view> encoding = platform::encoding_for_label(reply.value().encoding);
  if (!encoding) return platform::HtmlEncoding{};
  return platform::HtmlEncoding{*encoding, reply.value().source};
}

}  // namespace veldcrawl::parse_pool
