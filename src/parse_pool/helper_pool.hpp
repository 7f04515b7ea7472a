// Page parses in helper processes: a pool of helpers, each the running program started again in
// its helper mode (parse_helper/), fed one request at a time over its standard input and output
// (protocol.hpp), each request under limits on the helper's CPU time and resident memory that
// grow with the request's size. Whatever a page does to the parser (a crash, a parse that would
// run for minutes, one that would take gigabytes), it ends only its helper: the call that sent it
// comes back with a failure that says why, and the pool starts a fresh helper for the next call.
// A helper that could not start, crashed or died before it answered is no verdict on the page:
// its call is tried once more on a fresh helper. A helper that dies while it waits for work is
// reaped at once and its place given to the next call's fresh one, so no call is handed a dead
// helper. A stop asked through the call's token kills its helper at once.
//
// The limits: the helper sets RLIMIT_CPU to its CPU time so far plus the request's limit before
// each request (the kernel ends it with SIGXCPU), and the calling thread, while it waits longer
// than one watch tick, reads the helper's CPU clock and its resident size (/proc/PID/statm) every
// tick and kills it past either limit. Memory is watched as the resident size, not bounded by
// RLIMIT_AS: AddressSanitizer reserves terabytes of address space for its shadow. Builds without
// the sanitizers add an RLIMIT_AS backstop in the helper, well above the limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "parse_pool/protocol.hpp"

namespace veldcrawl::parse_pool {

// Why a call to a helper gave no answer.
enum class HelperFailure {
  time_limit,    // the request's CPU time passed its limit
  memory_limit,  // the helper's resident memory passed its limit
  crashed,       // the helper ended (a signal, an exit) before it answered
  unreadable,    // the helper answered something that is not the reply asked for
  not_started,   // no helper could be started (the program is missing, or does not answer)
  stopped,       // the call's stop token was asked to stop
  stalled,       // the helper stopped answering: it was seen stopped, or used no CPU time for its
                 // wall-clock span (a fault of the helper, not of the page: tried again)
};

struct HelperError {
  HelperFailure kind = HelperFailure::crashed;
  // What happened, for the crawl log: the signal or exit status, the system's text, the limit.
  std::string text{};
};

// The stable name of a failure kind: "time_limit", "memory_limit", "crashed", "unreadable",
// "not_started", "stopped", "stalled".
[[nodiscard]] std::string_view failure_name(HelperFailure kind);

// A helper's answer, or why there is none.
template <class T>
class [[nodiscard]] HelperOutcome {
 public:
  HelperOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  HelperOutcome(HelperError error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  [[nodiscard]] const HelperError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, HelperError> state_;
};

// The bounds of one request, as they apply to a request of a given size.
struct RequestBounds {
  std::chrono::milliseconds cpu{};
  std::uint64_t memory_bytes = 0;
  std::chrono::milliseconds wall{};
  std::chrono::milliseconds stopped{};

  friend bool operator==(const RequestBounds&, const RequestBounds&) = default;
};

// The bounds of the pool's requests. A page's parse takes time and memory in proportion to its
// size: a request of n bytes may use `cpu` and `cpu_per_mib` for each MiB of them, and a resident
// size of `memory_bytes` and `memory_per_byte` for each of them, so that every real page of the
// fetch's bound parses with room to spare and the limits catch only a parser fault or a shape no
// real page has.
struct HelperLimits {
  // The helper's CPU time for the request, and the more it gets for each MiB of the request.
  std::chrono::milliseconds cpu = default_cpu_limit();
  std::chrono::milliseconds cpu_per_mib = default_cpu_per_mib();
  // The helper's resident memory (its whole process, the sanitizers' own share included), and the
  // more it gets for each byte of the request.
  std::uint64_t memory_bytes = default_memory_limit();
  std::uint64_t memory_per_byte = default_memory_per_byte();
  // The wall-clock time past which a helper that neither answers nor uses any CPU time (one
  // waiting on something that never comes, or stopped where its process state cannot be read) is
  // given up. A helper that works, however slowly the machine lets it, is bounded by its CPU time
  // alone.
  std::chrono::milliseconds wall{std::chrono::seconds(120)};
  // The wall-clock time past which a helper seen stopped on every watch (SIGSTOP, or a tracer's
  // stop) is given up. A stopped process makes no progress whatever the machine's load, so this
  // span needs no room for a busy machine, unlike the one above.
  std::chrono::milliseconds stopped{std::chrono::seconds(1)};

  // The bounds of a request of `bytes` bytes.
  [[nodiscard]] RequestBounds for_request(std::size_t bytes) const;

  // 10 s and 1 s a MiB; three times that in a build with AddressSanitizer, whose checks make
  // the same parse take some three times the CPU time (more on busy cores).
  [[nodiscard]] static std::chrono::milliseconds default_cpu_limit();
  [[nodiscard]] static std::chrono::milliseconds default_cpu_per_mib();
  // 1 GiB; 3 GiB in a build with AddressSanitizer, whose shadow, red zones and quarantine more
  // than double the resident size of the same parse (see the parse pool's README).
  [[nodiscard]] static std::uint64_t default_memory_limit();
  // 16 bytes for each byte of the request; 48 with AddressSanitizer.
  [[nodiscard]] static std::uint64_t default_memory_per_byte();
};

// The environment variable that names the shared pool's helper program in the browser suites.
inline constexpr const char* kTestHelperVariable = "VELDCRAWL_TEST_PARSE_HELPER";

struct HelperPoolOptions {
  // The program to start as a helper, with the helper mode's arguments; none starts the running
  // program itself (/proc/self/exe), which must have entered the helper mode's check first thing
  // in main (parse_helper::run_helper_mode). Tests name a program of their own.
  std::optional<std::filesystem::path> program{};
  HelperLimits limits{};
  // The most helpers alive at once; 0 gives the number of the runtime's crawl pool threads.
  std::size_t max_helpers = 0;
  // How often a waiting call reads its helper's CPU time and resident size; a request answered
  // within the first tick reads neither.
  std::chrono::milliseconds watch_tick{25};
  // How many nice steps below the program the helpers run: as the crawl pool's threads, which ran
  // the parses before, so that on busy cores the commands and the crawl thread come first.
  int nice = 10;
};

// Says that the running program serves as its own parse helper: its main enters the helper
// mode's check before anything else (parse_helper::run_helper_mode calls this). A pool without a
// program of its own starts the running program only then, so that a program without the mode
// never starts copies of itself that would run as it does.
void enable_self_helpers();
[[nodiscard]] bool self_helpers_enabled();

class HelperProcess;

class HelperPool {
 public:
  explicit HelperPool(HelperPoolOptions options = {});
  // Waits for the calls still running (a stopped one ends as soon as its helper is reaped), then
  // ends every helper.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // The process's pool, with the default options, created on first use and never destroyed.
  [[nodiscard]] static HelperPool& shared();
  // The shared pool's options: the defaults, but for the helper program that the test-only
  // variable VELDCRAWL_TEST_PARSE_HELPER names (a browser suite runs a test program whose helpers
  // misbehave on request, so that a real crawl stores pages it could not read).
  [[nodiscard]] static HelperPoolOptions shared_options();

  // One page parse, under the pool's limits for the request's size. Blocks the calling thread
  // until the helper answers, fails twice (or once past a limit) or is stopped through `stop`.
  [[nodiscard]] HelperOutcome<parser::ParsedPage> parse(ParseRequest request,
                                                                 std::stop_token stop = {});
  // One link location in a page-source view.
  [[nodiscard]] HelperOutcome<Located> locate(LocateRequest request, std::stop_token stop = {});
  // The encoding a page's bytes that declare none are read in, and what decided it
  // (PageEncodingRequest): detected from the bytes and the hints of `page_url` (its host) and the
  // response's Content-Language (left out when the helper would refuse it), or named by a meta
  // element the parser meets. Only an encoding the Encoding Standard names is believed from the
  // helper.
  [[nodiscard]] HelperOutcome<platform::HtmlEncoding> page_encoding(
      std::string_view bytes, std::string_view page_url,
      std::optional<std::string_view> content_language = std::nullopt, std::stop_token stop = {});

  // Makes sure that a helper can be started: true at once when one is idle, else it starts one
  // (kept idle for the next call) or says why none starts, as a call would after its second try.
  [[nodiscard]] HelperOutcome<bool> ready(std::stop_token stop = {});

  [[nodiscard]] const HelperPoolOptions& options() const { return options_; }
  // The process ids of the helpers alive now (idle or busy), for the tests.
  [[nodiscard]] std::vector<pid_t> helper_pids() const;
  // How many helpers were started since the pool was made.
  [[nodiscard]] std::uint64_t helpers_started() const;

 private:
  struct Keeper;
  class CallScope;
  enum class Fresh { no, yes };
  // An idle helper (unless `fresh`), or a new one once fewer than the most are alive; none when
  // `stop` came first.
  HelperOutcome<std::unique_ptr<HelperProcess>> acquire(const std::stop_token& stop, Fresh fresh);
  // Takes back a helper after a call: kept for the next call when it answered, else ended.
  void release(std::unique_ptr<HelperProcess> helper, bool keep);
  // Ends the idle helpers that died or sent something while they waited (the keeper's thread).
  void end_dead_idle();
  // Sends `frame` to a helper and decodes its reply with `decode` (a Result of the reply), once
  // more on a fresh helper when the first could not start, crashed or answered amiss.
  template <class Reply, class Decode>
  HelperOutcome<Reply> call(const OutFrame& frame, const RequestBounds& bounds, std::stop_token stop,
                            Decode decode);
  template <class Reply, class Decode>
  HelperOutcome<Reply> attempt(const OutFrame& frame, const RequestBounds& bounds, const std::stop_token& stop,
                               Fresh fresh, Decode decode);

  HelperPoolOptions options_;
  std::size_t max_helpers_;
  mutable std::mutex mutex_;
  std::condition_variable_any returned_;
  std::vector<std::unique_ptr<HelperProcess>> idle_;
  std::vector<pid_t> busy_pids_;
  std::size_t alive_ = 0;
  std::uint64_t started_ = 0;
  // Calls between their start and their return.
  std::size_t calls_ = 0;
  // Last: its thread, which starts the helpers and watches the idle ones, ends first.
  std::unique_ptr<Keeper> keeper_;
};

}  // namespace veldcrawl::parse_pool
