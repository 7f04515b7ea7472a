#include "parse_helper/serve.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/memory.hpp"
#include "base/optional_text.hpp"
#include "base/url.hpp"
#include "parser/page_body.hpp"
#include "parser/parse_page.hpp"
#include "html_source/page_source.hpp"
#include "parse_pool/helper_pool.hpp"
#include "platform/descriptors.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VELDCRAWL_HELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDCRAWL_HELPER_SANITIZED 1
#endif
#endif

#if defined(VELDCRAWL_HELPER_SANITIZED)
// AddressSanitizer's allocator: hands its quarantine and its caches back to the system.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace veldcrawl::parse_helper {
namespace {

namespace pool = parse_pool;

// From this many bytes of request a parse's memory goes back to the system once it is answered,
// so that an idle helper does not hold the peak of its largest page.
constexpr std::size_t kLargeRequestBytes = std::size_t{1} << 20;

// A helper's name in the system's process lists (at most 15 characters).
constexpr const char* kProcessName = "veldcrawl-parse";

std::uint64_t cpu_time_ns() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

bool send_frame(int fd, const pool::OutFrame& frame) {
  return platform::write_all(fd, frame.head) && platform::write_all(fd, frame.tail);
}

// The kernel's bounds for the next request: SIGXCPU once its CPU time passes the limit (a second
// after the parent's own watch, which reads the exact figure), and in a build without the
// sanitizers an address space of twice the memory limit and a GiB more, which only a parse that
// the parent failed to stop in time reaches.
void apply_limits(const pool::RequestLimits& limits) {
  rlimit cpu{};
  if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
    const std::uint64_t until_s = (cpu_time_ns() + limits.cpu_ms * 1000000u) / 1000000000u + 2;
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? until_s : std::min<rlim_t>(until_s, cpu.rlim_max);
    (void)::setrlimit(RLIMIT_CPU, &cpu);
  }
#if !defined(VELDCRAWL_HELPER_SANITIZED)
  rlimit space{};
  if (limits.memory_bytes > 0 && ::getrlimit(RLIMIT_AS, &space) == 0) {
    const std::uint64_t backstop = limits.memory_bytes * 2 + (std::uint64_t{1} << 30);
    space.rlim_cur = space.rlim_max == RLIM_INFINITY ? backstop : std::min<rlim_t>(backstop, space.rlim_max);
    (void)::setrlimit(RLIMIT_AS, &space);
  }
#endif
}

void return_memory() {
#if defined(VELDCRAWL_HELPER_SANITIZED)
  __sanitizer_purge_allocator();
#else
  base::return_free_memory();
#endif
}

enum class Served { answered, bad_input, broken_output };

Served serve_parse(std::string_view payload, int out_fd, const RequestHook& hook) {
  auto request = pool::decode_parse_request(payload);
  if (!request) return Served::bad_input;
  auto page_url = base::Url::parse(request->page_url, nullptr);
  if (!page_url) return Served::bad_input;
  apply_limits(request->limits);
  if (hook && hook(pool::MessageKind::parse, request->html, out_fd)) return Served::answered;
  pool::ParsedReply reply;
  if (request->bytes) {
    reply.page =
        parser::parse_page_body(*page_url, request->start_host, request->scope, request->layers,
                                request->html, base::optional_view(request->content_type),
                                base::optional_view(request->content_language), request->max_parsed_items)
            .page;
  } else {
    reply.page = parser::parse_page(*page_url, request->start_host, request->scope, request->layers,
                                    request->html, request->max_parsed_items);
  }
  const pool::OutFrame frame = pool::encode_parsed_reply([&] {
    reply.cpu_ns = cpu_time_ns();
    return std::move(reply);
  }());
  return send_frame(out_fd, frame) ? Served::answered : Served::broken_output;
}

Served serve_locate(std::string_view payload, int out_fd, const RequestHook& hook) {
  auto request = pool::decode_locate_request(payload);
  if (!request) return Served::bad_input;
  apply_limits(request->limits);
  if (hook && hook(pool::MessageKind::locate, request->source, out_fd)) return Served::answered;
  html_source::PageSourceView view;
  view.final_url = std::move(request->final_url);
  view.source = std::move(request->source);
  std::size_t at = 0;
  view.display_rows.reserve(request->row_lengths.size());
  for (const std::uint64_t length : request->row_lengths) {
    if (length > view.source.size() - at) return Served::bad_input;
    view.display_rows.push_back(
        codecs::SourceDisplayRow{view.source.substr(at, static_cast<std::size_t>(length)), 0});
    at += static_cast<std::size_t>(length);
  }
  html_source::SourceTarget target;
  target.target_url = std::move(request->target_url);
  target.missing_anchor = request->missing_anchor;
  target.raw_href = std::move(request->raw_href);
  target.link_index = request->link_index;
  html_source::locate_source_links(view, target);
  pool::LocatedReply reply;
  reply.located = pool::Located{view.target_row, view.target_source_line};
  reply.cpu_ns = cpu_time_ns();
  return send_frame(out_fd, pool::encode_located_reply(reply)) ? Served::answered : Served::broken_output;
}

Served serve_page_encoding(std::string_view payload, int out_fd, const RequestHook& hook) {
  auto request = pool::decode_page_encoding_request(payload);
  if (!request) return Served::bad_input;
  auto page_url = base::Url::parse(request->page_url, nullptr);
  if (!page_url) return Served::bad_input;
  apply_limits(request->limits);
  if (hook && hook(pool::MessageKind::page_encoding, request->bytes, out_fd)) return Served::answered;
  pool::PageEncodingReply reply;
  platform::EncodingHints hints;
  hints.content_language = base::optional_view(request->content_language);
  if (page_url->has_host()) hints.host = page_url->host();
  const platform::HtmlEncoding found = parser::undeclared_page_encoding(request->bytes, hints);
  reply.encoding = std::string(found.encoding);
  reply.source = found.source;
  reply.cpu_ns = cpu_time_ns();
  return send_frame(out_fd, pool::encode_page_encoding_reply(reply)) ? Served::answered : Served::broken_output;
}

}  // namespace

bool is_helper_invocation(int argc, char** argv) {
  return argc >= 2 && std::string_view(argv[1]) == pool::kHelperModeArgument;
}

bool prepare_process(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != pool::kHelperModeArgument ||
      std::string_view(argv[2]) != pool::kParentPidArgument)
    return false;
  long parent = 0;
  const std::string_view text(argv[3]);
  if (std::from_chars(text.data(), text.data() + text.size(), parent).ec != std::errc() || parent <= 1)
    return false;
  // The parent may have died between starting this process and this call: the check after the
  // request catches that case, in which the signal would never come.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  if (::getppid() != static_cast<pid_t>(parent)) return false;
  // A parse ended by its CPU limit (SIGXCPU) would otherwise leave a core file of up to a GiB.
  rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  // Started through /proc/self/exe, the process would be named "exe" in the system's process lists.
  (void)::prctl(PR_SET_NAME, kProcessName);
  return true;
}

std::optional<int> run_helper_mode(int argc, char** argv, const RequestHook& hook) {
  if (!is_helper_invocation(argc, argv)) {
    pool::enable_self_helpers();
    return std::nullopt;
  }
  if (!prepare_process(argc, argv)) return pool::kHelperExitBadInput;
  return serve(STDIN_FILENO, STDOUT_FILENO, hook);
}

int serve(int in_fd, int out_fd, const RequestHook& hook) {
  if (!send_frame(out_fd, pool::encode_hello(pool::Hello{pool::kProtocolVersion, cpu_time_ns()}))) {
    return pool::kHelperExitBadInput;
  }
  try {
    while (true) {
      char header[pool::kFrameHeaderBytes];
      std::size_t got = 0;
      if (!platform::read_exactly(in_fd, header, sizeof header, got)) {
        return got == 0 ? pool::kHelperExitDone : pool::kHelperExitBadInput;
      }
      auto length = pool::frame_length(std::string_view(header, sizeof header));
      if (!length) return pool::kHelperExitBadInput;
      // Not zeroed first: every byte is read into it.
      auto buffer = std::make_unique_for_overwrite<char[]>(*length);
      if (!platform::read_exactly(in_fd, buffer.get(), *length, got)) return pool::kHelperExitBadInput;
      const std::string_view payload(buffer.get(), *length);
      auto kind = pool::payload_kind(payload);
      if (!kind) return pool::kHelperExitBadInput;
      Served served = Served::bad_input;
      if (*kind == pool::MessageKind::parse) {
        served = serve_parse(payload, out_fd, hook);
      } else if (*kind == pool::MessageKind::locate) {
        served = serve_locate(payload, out_fd, hook);
      } else if (*kind == pool::MessageKind::page_encoding) {
        served = serve_page_encoding(payload, out_fd, hook);
      }
      if (served != Served::answered) return pool::kHelperExitBadInput;
      buffer.reset();
      if (*length >= kLargeRequestBytes) return_memory();
    }
  } catch (const std::bad_alloc&) {
    return pool::kHelperExitOutOfMemory;
  }
}

}  // namespace veldcrawl::parse_helper
