#include "shell/loopback_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/startup.hpp"
#include "base/app_root.hpp"
#include "base/url.hpp"
#include "commands/export_files/export_files.hpp"
#include "shell/http_request.hpp"
#include "shell/invoke_router.hpp"

namespace veldcrawl::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Open connections at most; at the limit a new one takes the place of the oldest that has not
// finished sending its request head.
constexpr std::size_t kMaxConnections = 256;
// The largest argument any command takes is a project's page list: up to 10,000 URLs of up to
// 2,048 characters each, about 20 MB of JSON; a report logo is at most 2.8 MB of text.
constexpr std::size_t kMaxIpcBodyBytes = 24u << 20;
// Event streams one client address may hold open at once.
constexpr std::size_t kMaxEventStreamsPerClient = 16;
constexpr auto kEventKeepAlive = 15s;
// A kept-alive connection may wait this long for its next request.
constexpr auto kIdleTimeout = 60s;
constexpr auto kBodyDeadline = 30s;
// A client that takes no bytes for this long is dropped.
constexpr auto kWriteStall = 30s;
// A stream takes further events from its queue only while less than this is waiting to be sent,
// so a reader that does not keep up loses its oldest events instead of growing the buffer.
constexpr std::size_t kStreamBacklogBytes = 256u << 10;
// An export file goes out in pieces of this size as the client takes them.
constexpr std::size_t kFileChunk = 256u << 10;

// An export file shown in the browser is a document of its own, never part of the interface: the
// sandbox gives it an opaque origin, so even a script slipped into a report through crawled text
// would neither run nor reach the commands with the session cookie; nothing is loaded from
// elsewhere. These are the rules the reports declare for themselves, plus the sandbox.
constexpr std::string_view kExportFilePolicy =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; "
    "form-action 'none'";

struct ExportFileType {
  std::string_view extension;
  std::string_view content_type;
  // Shown in the browser's tab; the others are saved by it as downloads.
  bool inline_shown;
};
// The extensions the export file resolver admits.
constexpr ExportFileType kExportFileTypes[] = {
    {"html", "text/html; charset=utf-8", true},
    {"pdf", "application/pdf", true},
    {"json", "application/json", true},
    {"csv", "text/csv; charset=utf-8", false},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
    {"xls", "application/vnd.ms-excel", false},
    {"zip", "application/zip", false},
};

// The response headers of one export file, chosen by its name's extension.
HeaderList export_file_headers(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const ExportFileType* type = nullptr;
  for (const ExportFileType& candidate : kExportFileTypes) {
    if (candidate.extension == extension) type = &candidate;
  }
  // The plain name keeps printable ASCII but for quotes and backslashes; the UTF-8 name is exact.
  std::string plain;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : file_name) {
    const auto byte = static_cast<unsigned char>(ch);
    plain.push_back(byte >= 0x20 && byte < 0x7f && ch != '"' && ch != '\\' ? ch : '_');
    if (std::isalnum(byte) || ch == '.' || ch == '-' || ch == '_') {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0xF]);
    }
  }
  const bool shown = type != nullptr && type->inline_shown;
  HeaderList headers{
      {"Content-Type", std::string(type != nullptr ? type->content_type : "application/octet-stream")},
      {"Content-Disposition",
       std::string(shown ? "inline" : "attachment") + "; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  // A PDF goes without it: browsers' PDF viewers run no script of a document in the page's origin,
  // and one in a sandbox may refuse to show it at all.
  if (extension != "pdf") headers.emplace_back("Content-Security-Policy", std::string(kExportFilePolicy));
  return headers;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether a cookie named `name` in a Cookie header has the value `secret`. Every pair of that name
// is compared: a cookie jar shared with other servers of this host may hold another of the same
// name under a longer path, which the browser sends first.
bool cookie_matches(std::string_view header, std::string_view name, std::string_view secret) {
  bool matched = false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      matched = constant_time_equal(pair.substr(name.size() + 1), secret) || matched;
    }
    start = end + 1;
  }
  return matched;
}

// Whether an Accept-Encoding value admits brotli (a "br" without "q=0").
bool accepts_brotli(std::string_view value) {
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding == "br") {
      if (semicolon == std::string_view::npos) return true;
      std::string_view params = item.substr(semicolon + 1);
      while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
      if (!params.starts_with("q=")) return true;
      const std::string_view q = params.substr(2);
      return q.find_first_not_of("0. ") != std::string_view::npos;
    }
    start = end + 1;
  }
  return false;
}

// The interface's build puts only content-named files ("name-HASH.ext") under /assets/; their
// content never changes under that name.
bool is_hashed_asset(std::string_view path) {
  return path.starts_with("/assets/");
}

std::string entity_tag(std::string_view bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Where threads outside the event loop hand it command answers and wake it.
struct Mailbox {
  struct Answer {
    std::uint64_t connection = 0;
    std::string body{};
  };

  Mailbox() : wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Mailbox() { close_fd(wake_fd); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
  }
  void deliver(std::uint64_t connection, std::string body) {
    {
      std::lock_guard lock(mutex);
      answers.push_back(Answer{connection, std::move(body)});
    }
    wake();
  }
  std::deque<Answer> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_fd, &count, sizeof count);
    std::lock_guard lock(mutex);
    return std::exchange(answers, {});
  }

  const int wake_fd;
  std::mutex mutex;
  std::deque<Answer> answers;
};

// One file of the interface as the host sends it: the stored brotli bytes, and the decoded bytes
// once a client without brotli asked for them.
struct CachedFile {
  std::string_view compressed{};
  std::optional<std::string> decoded{};
  std::string content_type{};
  std::optional<std::string> content_security_policy{};
  std::string entity_tag{};
  bool immutable = false;
};

struct Connection {
  enum class State { head, body, waiting, writing, stream };

  std::uint64_t id = 0;
  int fd = -1;
  std::string peer{};
  State state = State::head;
  RequestReader reader{};
  std::string out{};
  std::size_t sent = 0;
  Clock::time_point deadline{};
  RequestHead request{};
  bool close_after_write = false;
  bool closing = false;
  std::unique_ptr<app::EventSubscription> events{};
  Clock::time_point last_write{};
  // An export file being sent: what the resolver checked, held open, and the bytes still to read.
  std::optional<commands::export_files::CheckedExportFile> file{};
  std::size_t file_left = 0;
};

}  // namespace

std::string make_launch_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without a random source there is no safe token; refuse to serve.
    std::cerr << "cannot obtain random bytes for the loopback token" << std::endl;
    std::_Exit(app::kStartupFailureExitCode);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

// A single-threaded event loop: it reads request heads and bodies, answers files and refusals
// itself, sends commands to the main queue without waiting for them, and writes event streams.
// No client can hold a thread, so neither slow clients nor open streams keep a command waiting.
struct LoopbackServer::Impl {
  Impl(const config::AppContext& c, app::ManagedState& s, MainQueue& q) : context(c), state(s), main_queue(q) {}
  ~Impl() {
    for (auto& [id, connection] : connections) close_fd(connection->fd);
    close_fd(listen_fd);
  }

  const config::AppContext& context;
  app::ManagedState& state;
  MainQueue& main_queue;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  int listen_fd = -1;
  std::string token;
  std::uint16_t port = 0;
  std::string cookie_name;
  std::chrono::milliseconds head_deadline{10000};
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::unordered_map<std::string_view, CachedFile> files;

  // ---- Checks ---------------------------------------------------------------------------------

  [[nodiscard]] bool host_allowed(const RequestHead& request) const {
    const std::string host(request.header("host").value_or(""));
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // An absent Origin is a non-browser client or a same-origin navigation; a present one must be ours.
  [[nodiscard]] bool origin_allowed(const RequestHead& request) const {
    const std::optional<std::string_view> origin = request.header("origin");
    if (!origin) return true;
    const std::string suffix = ":" + std::to_string(port);
    return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
  }

  [[nodiscard]] bool authenticated(const RequestHead& request) const {
    const std::string_view authorization = request.header("authorization").value_or("");
    if (authorization.starts_with("Bearer ") && constant_time_equal(authorization.substr(7), token)) return true;
    return cookie_matches(request.header("cookie").value_or(""), cookie_name, token);
  }

  // ---- Answers --------------------------------------------------------------------------------

  // Queues a whole response. A request whose body was not read ends its connection.
  void respond(Connection& c, int status, HeaderList headers, std::string body, bool body_unread = false) {
    const bool close = c.request.close_after || body_unread || c.closing;
    const bool head_only = c.request.method == "HEAD";
    c.out += response_head(status, headers, body.size(), close);
    if (!head_only && status != 304) c.out += body;
    c.close_after_write = close;
    c.state = Connection::State::writing;
    c.deadline = Clock::now() + kWriteStall;
  }

  void respond_json(Connection& c, int status, std::string_view error, bool body_unread) {
    respond(c, status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, error_envelope(error),
            body_unread);
  }

  void respond_text(Connection& c, int status, std::string text, bool body_unread) {
    respond(c, status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
            std::move(text), body_unread);
  }

  // ---- Requests -------------------------------------------------------------------------------

  void on_head(Connection& c, std::string_view head) {
    auto parsed = parse_request_head(head);
    if (!parsed) {
      c.request = RequestHead{};
      respond_text(c, 400, "Bad request: " + parsed.error(), /*body_unread=*/true);
      return;
    }
    c.request = std::move(parsed).value();
    const RequestHead& request = c.request;
    const bool has_body = request.content_length > 0;
    if (!host_allowed(request) || !origin_allowed(request)) {
      respond_json(c, 403, "Requests from other hosts or origins are refused.", has_body);
      return;
    }
    const bool read_only = request.method == "GET" || request.method == "HEAD";
    if (request.method == "POST" && request.path.starts_with("/ipc/") && request.path.size() > 5) {
      // The token is checked before a byte of the body is read.
      if (!authenticated(request)) {
        respond_json(c, 401, "The loopback token is missing or wrong.", has_body);
        return;
      }
      if (request.content_length > kMaxIpcBodyBytes) {
        respond_json(c, 413, "The request is larger than any command takes.", true);
        return;
      }
      if (request.expects_continue && has_body) c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      c.reader.await_body(request.content_length);
      c.state = Connection::State::body;
      c.deadline = Clock::now() + kBodyDeadline;
      return;
    }
    if (!read_only || has_body) {
      respond_text(c, 405, "This host answers GET, and POST to /ipc/.", has_body);
      return;
    }
    if (request.path == "/events") {
      open_stream(c);
      return;
    }
    if (request.path == kExportFileRoute) {
      serve_export_file(c);
      return;
    }
    serve_file(c);
  }

  void on_body(Connection& c, std::string_view body) {
    const std::string command = c.request.path.substr(5);
    auto args = parse_call_arguments(command, body);
    if (!args) {
      respond(c, 200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
              error_envelope(args.error()));
      return;
    }
    c.state = Connection::State::waiting;
    const std::weak_ptr<Mailbox> weak_mailbox = mailbox;
    app::InvokeCall call;
    call.command = command;
    call.window_label = std::string(c.request.header("x-veldcrawl-window").value_or(""));
    call.args = std::move(args).value();
    call.resolver = app::Resolver([weak_mailbox, id = c.id](app::InvokeAnswer answer) {
      if (auto box = weak_mailbox.lock()) box->deliver(id, answer_envelope(answer));
    });
    const app::Resolver resolver = call.resolver;
    const bool posted = main_queue.post([&context = context, &state = state, call = std::move(call)]() mutable {
      ShellCore core{context, state};
      route_invoke(core, std::move(call), /*local_content=*/true);
    });
    if (!posted) resolver.reject("The program is shutting down.");
  }

  void on_answer(Mailbox::Answer answer) {
    const auto found = connections.find(answer.connection);
    if (found == connections.end() || found->second->state != Connection::State::waiting) return;
    respond(*found->second, 200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
            std::move(answer.body));
  }

  void open_stream(Connection& c) {
    if (!authenticated(c.request)) {
      respond_json(c, 401, "The loopback token is missing or wrong.", false);
      return;
    }
    std::size_t open = 0;
    for (const auto& [id, other] : connections) {
      if (other->state == Connection::State::stream && other->peer == c.peer) ++open;
    }
    if (open >= kMaxEventStreamsPerClient) {
      respond_json(c, 503, "Too many event streams are open.", false);
      return;
    }
    const std::weak_ptr<Mailbox> weak_mailbox = mailbox;
    c.events = app::event_hub().subscribe([weak_mailbox] {
      if (auto box = weak_mailbox.lock()) box->wake();
    });
    c.out += response_head(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, std::nullopt,
                           c.request.close_after);
    c.state = Connection::State::stream;
    c.reader.stream();
    c.last_write = Clock::now();
    c.deadline = Clock::time_point::max();
  }

  // Moves queued events into the stream's buffer; a keep-alive comment when it has been quiet.
  void pump_stream(Connection& c, Clock::time_point now) {
    if (c.out.size() - c.sent < kStreamBacklogBytes) {
      while (std::optional<app::Event> event = c.events->next(0ms)) {
        c.out += chunk("event: " + event->name + "\ndata: " + event->data + "\n\n");
        if (c.out.size() - c.sent >= kStreamBacklogBytes) break;
      }
    }
    if (c.events->closed() && !c.close_after_write) {
      c.out += "0\r\n\r\n";
      c.close_after_write = true;
    } else if (c.out.size() == c.sent && now - c.last_write >= kEventKeepAlive) {
      c.out += chunk(": keep-alive\n\n");
    }
  }

  // GET /export-file?path=P: the file that open_export_file would open, after the same resolver has
  // accepted it (a regular export file inside the Reports tree, no link, no climb out, no second
  // hard link). A refusal is answered with the resolver's text.
  void serve_export_file(Connection& c) {
    if (!authenticated(c.request)) {
      respond_text(c, 401, "The loopback token is missing or wrong.", false);
      return;
    }
    const std::optional<std::string_view> path = c.request.query_value("path");
    if (!path || path->empty()) {
      respond_text(c, 400, "The export file's path is missing.", false);
      return;
    }
    auto root = base::app_root_dir();
    if (!root) {
      respond_text(c, 500, root.error(), false);
      return;
    }
    auto file = commands::export_files::open_export_file_in_exports_dir(std::filesystem::path(*path), *root / "Reports");
    if (!file) {
      respond_text(c, 404, file.error(), false);
      return;
    }
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) {
      respond_text(c, 500, std::string("The export file cannot be read: ") + std::strerror(errno), false);
      return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const bool close = c.request.close_after || c.closing;
    c.out += response_head(200, export_file_headers(file->path().filename().string()), size, close);
    c.close_after_write = close;
    c.state = Connection::State::writing;
    c.deadline = Clock::now() + kWriteStall;
    if (c.request.method == "HEAD" || size == 0) return;
    c.file_left = size;
    c.file.emplace(std::move(file).value());
  }

  // Reads the next piece of the file being sent into the empty output buffer; false when the file
  // ends before the length that was announced, which leaves only closing the connection.
  bool refill_from_file(Connection& c) {
    const std::size_t want = std::min(kFileChunk, c.file_left);
    c.out.resize(want);
    ssize_t got = 0;
    do {
      got = ::read(c.file->fd(), c.out.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      c.out.clear();
      c.file.reset();
      return false;
    }
    c.out.resize(static_cast<std::size_t>(got));
    c.file_left -= static_cast<std::size_t>(got);
    if (c.file_left == 0) c.file.reset();
    return true;
  }

  CachedFile* cached_file(std::string_view request_path) {
    const config::EmbeddedFile* file = config::find_embedded_file(context.assets, request_path);
    if (file == nullptr) return nullptr;
    auto [entry, added] = files.try_emplace(file->path);
    if (added) {
      CachedFile& cached = entry->second;
      cached.compressed = file->compressed;
      cached.content_type = std::string(config::content_type_for_path(file->path));
      cached.entity_tag = entity_tag(file->compressed);
      cached.immutable = is_hashed_asset(file->path);
      if (file->path.ends_with(".html")) {
        cached.content_security_policy = config::policy_with_script_hashes(
            context.config.content_security_policy, context.assets.hashes_for_page(file->path));
      }
    }
    return &entry->second;
  }

  void serve_file(Connection& c) {
    if (const std::optional<std::string_view> given = c.request.query_value("token")) {
      serve_token_page(c, *given);
      return;
    }
    send_file(c, 200);
  }

  // The embedded file at the request's path. Sent with another status (a refused token) it goes
  // out whole and is not kept: the interface it starts finds its session refused and says so in
  // the language the user chose, which only the page knows.
  void send_file(Connection& c, int status) {
    const RequestHead& request = c.request;
    CachedFile* file = cached_file(request.path);
    const bool brotli = file != nullptr && accepts_brotli(request.header("accept-encoding").value_or(""));
    if (file != nullptr && !brotli && !file->decoded) file->decoded = config::brotli_decode(file->compressed);
    if (file == nullptr || (!brotli && !file->decoded)) {
      respond_text(c, 500, "The embedded interface is damaged.", false);
      return;
    }
    const bool kept = status == 200;
    HeaderList headers{{"Content-Type", file->content_type},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Referrer-Policy", "no-referrer"},
                       {"Vary", "Accept-Encoding"}};
    if (kept) headers.emplace_back("ETag", file->entity_tag);
    headers.emplace_back("Cache-Control", !kept              ? "no-store"
                                          : file->immutable ? "public, max-age=31536000, immutable"
                                                            : "no-cache");
    if (file->content_security_policy) headers.emplace_back("Content-Security-Policy", *file->content_security_policy);
    if (kept && request.header("if-none-match") == std::optional<std::string_view>(file->entity_tag)) {
      respond(c, 304, std::move(headers), {});
      return;
    }
    if (brotli) headers.emplace_back("Content-Encoding", "br");
    respond(c, status, std::move(headers), std::string(brotli ? file->compressed : std::string_view(*file->decoded)));
  }

  // "?token=" sets the session cookie and reloads the same path of this host without the token,
  // keeping every other query parameter (the splash window's "window=splashscreen"). A wrong token
  // (most often the address of an earlier launch, from the browser's history) sets nothing and
  // gets 401 with the page, whose commands are then refused unless an earlier visit left the
  // right cookie.
  void serve_token_page(Connection& c, std::string_view given) {
    if (!constant_time_equal(given, token)) {
      send_file(c, 401);
      return;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& pair : c.request.query) {
      if (pair.first != "token") kept.push_back(pair);
    }
    const std::string query = kept.empty() ? std::string() : "?" + base::serialize_form_urlencoded(kept);
    // An absolute address on the host the request came to (already checked to be this one), so a
    // path such as "//elsewhere" stays a path here.
    const std::string location = "http://" + std::string(c.request.header("host").value_or("")) + c.request.raw_path + query;
    respond(c, 303,
            {{"Location", location},
             {"Set-Cookie", cookie_name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"},
             {"Cache-Control", "no-store"}},
            {});
  }

  // ---- The loop -------------------------------------------------------------------------------

  // Works through what arrived on a connection in the state it is in.
  void advance(Connection& c) {
    for (;;) {
      if (c.state == Connection::State::head) {
        if (const std::optional<std::string> head = c.reader.take_head()) {
          on_head(c, *head);
          continue;
        }
        if (c.reader.head_too_large()) {
          c.request = RequestHead{};
          respond_text(c, 431, "The request head is too large.", true);
        } else if (c.reader.buffered() > 0 && c.deadline - Clock::now() > head_deadline) {
          // The head has begun: it must now be complete within the head deadline.
          c.deadline = Clock::now() + head_deadline;
        }
        return;
      }
      if (c.state == Connection::State::body) {
        const std::optional<std::string> body = c.reader.take_body();
        if (!body) return;
        on_body(c, *body);
        continue;
      }
      return;
    }
  }

  void read_from(Connection& c) {
    for (;;) {
      const bool reading = c.state == Connection::State::head || c.state == Connection::State::body;
      if (reading && !c.reader.wants_bytes()) return;
      const RequestReader::Received got = c.reader.receive(c.fd);
      if (got == RequestReader::Received::bytes) {
        if (reading) advance(c);
        if (c.state != Connection::State::head && c.state != Connection::State::body &&
            c.state != Connection::State::stream) {
          return;
        }
        continue;
      }
      if (got == RequestReader::Received::ended) c.closing = true;
      return;
    }
  }

  void write_to(Connection& c, Clock::time_point now) {
    for (;;) {
      while (c.sent < c.out.size()) {
        const ssize_t put = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (put > 0) {
          c.sent += static_cast<std::size_t>(put);
          c.last_write = now;
          if (c.state == Connection::State::writing) c.deadline = now + kWriteStall;
          continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        c.closing = true;
        return;
      }
      if (c.sent < c.out.size()) return;
      c.out.clear();
      c.sent = 0;
      if (!c.file) break;
      if (!refill_from_file(c)) {
        c.closing = true;
        return;
      }
    }
    if (c.close_after_write) {
      c.closing = true;
    } else if (c.state == Connection::State::writing) {
      // Kept alive: the next request may already be waiting in the buffer.
      c.state = Connection::State::head;
      c.request = RequestHead{};
      c.deadline =
          now + (c.reader.buffered() == 0 ? std::chrono::duration_cast<Clock::duration>(kIdleTimeout)
                                          : std::chrono::duration_cast<Clock::duration>(head_deadline));
      advance(c);
    }
  }

  void accept_all(Clock::time_point now) {
    for (;;) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (connections.size() >= kMaxConnections && !evict_oldest_waiting()) {
        close_fd(fd);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->id = next_id++;
      connection->fd = fd;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      connection->peer = text;
      connection->deadline = now + head_deadline;
      connections.emplace(connection->id, std::move(connection));
    }
  }

  // Drops the oldest connection that has not sent a whole request head; false when there is none.
  bool evict_oldest_waiting() {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->second->state == Connection::State::head) {
        close_fd(it->second->fd);
        connections.erase(it);
        return true;
      }
    }
    return false;
  }

  void serve() {
    running = true;
    std::vector<pollfd> polled;
    std::vector<Connection*> order;
    while (!stopping.load()) {
      Clock::time_point now = Clock::now();
      for (auto& [id, c] : connections) {
        if (c->state == Connection::State::stream) pump_stream(*c, now);
      }
      polled.clear();
      order.clear();
      polled.push_back(pollfd{mailbox->wake_fd, POLLIN, 0});
      polled.push_back(pollfd{listen_fd, POLLIN, 0});
      Clock::time_point wake_at = now + 1s;
      for (auto& [id, c] : connections) {
        short events = 0;
        if (c->state == Connection::State::head || c->state == Connection::State::body ||
            c->state == Connection::State::stream) {
          events |= POLLIN;
        }
        if (c->sent < c->out.size()) events |= POLLOUT;
        polled.push_back(pollfd{c->fd, events, 0});
        order.push_back(c.get());
        if (c->state == Connection::State::stream) {
          wake_at = std::min(wake_at, c->last_write + kEventKeepAlive);
        } else if (c->state != Connection::State::waiting) {
          wake_at = std::min(wake_at, c->deadline);
        }
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count();
      const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
      if (ready < 0 && errno != EINTR) break;
      now = Clock::now();
      if (polled[0].revents & POLLIN) {
        for (Mailbox::Answer& answer : mailbox->take()) on_answer(std::move(answer));
      }
      for (std::size_t i = 0; i < order.size(); ++i) {
        Connection& c = *order[i];
        const short revents = polled[i + 2].revents;
        if (revents & (POLLIN | POLLHUP | POLLERR)) read_from(c);
        if (!c.closing && c.sent < c.out.size()) write_to(c, now);
        if (!c.closing && c.sent == c.out.size() && c.close_after_write) c.closing = true;
        if (c.state != Connection::State::waiting && c.state != Connection::State::stream && now >= c.deadline) {
          c.closing = true;
        }
      }
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->second->closing) {
          close_fd(it->second->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      if (polled[1].revents & POLLIN) accept_all(now);
    }
    for (auto& [id, c] : connections) close_fd(c->fd);
    connections.clear();
    // The port is given up here, before the host releases the database at shutdown: a copy
    // started right after this one waits for the database and then finds the port free too.
    close_fd(listen_fd);
    listen_fd = -1;
    running = false;
  }
};

LoopbackServer::LoopbackServer(const config::AppContext& context, app::ManagedState& state, MainQueue& main_queue)
    : impl_(std::make_unique<Impl>(context, state, main_queue)) {}

LoopbackServer::~LoopbackServer() {
  stop();
}

Result<void> LoopbackServer::bind(const LoopbackOptions& options) {
  impl_->token = options.token.empty() ? make_launch_token() : options.token;
  impl_->head_deadline = options.head_deadline;
  const std::string where = "127.0.0.1" + (options.port == 0 ? std::string() : ":" + std::to_string(options.port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot listen on " + where + ": no socket");
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options.port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    close_fd(fd);
    if (options.port == 0) return fail("cannot listen on 127.0.0.1: no free port");
    return fail("cannot listen on " + where + " (is the port in use?)");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close_fd(impl_->listen_fd);
  impl_->listen_fd = fd;
  impl_->port = ntohs(address.sin_port);
  impl_->cookie_name = "veldcrawl_session_" + std::to_string(impl_->port);
  return base::ok();
}

void LoopbackServer::serve() {
  if (impl_->listen_fd < 0) return;
  impl_->serve();
}

void LoopbackServer::stop() {
  impl_->stopping = true;
  impl_->mailbox->wake();
}

std::uint16_t LoopbackServer::port() const {
  return impl_->port;
}

const std::string& LoopbackServer::token() const {
  return impl_->token;
}

std::string LoopbackServer::session_cookie_name() const {
  return impl_->cookie_name;
}

std::string LoopbackServer::serving_line() const {
  return "serving http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

namespace {

// Written by the stop signals' handler, read by the thread that ends the host.
int stop_signal_fd = -1;

extern "C" void note_stop_signal(int) {
  const int saved = errno;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_signal_fd, &one, sizeof(one));
  errno = saved;
}

}  // namespace

int run_loopback_host(config::AppContext& context, app::ManagedState& state, const LoopbackOptions& options) {
  // SIGINT and SIGTERM end the host. They are blocked in the host's own threads, which start
  // after this, so that no call of theirs is interrupted; the thread that waits for them below
  // takes them. A thread that a library started before (the desktop libraries start one on
  // load) may take them instead: the handler only notes the signal, for the waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  stop_signal_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_signal_fd < 0) app::fail_startup("watch for stop signals", std::strerror(errno));
  struct sigaction on_stop {};
  on_stop.sa_handler = note_stop_signal;
  sigemptyset(&on_stop.sa_mask);
  on_stop.sa_flags = SA_RESTART;
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);

  if (auto setup = app::setup_app(state); !setup) app::fail_startup("setup failed", setup.error());

  MainQueue main_queue;
  LoopbackServer server(context, state, main_queue);
  auto bound = server.bind(options);
  if (!bound && options.free_port_when_taken && options.port != 0) {
    LoopbackOptions any = options;
    any.port = 0;
    bound = server.bind(any);
    if (bound) {
      std::cerr << "Port " << options.port << " is in use; serving on port " << server.port() << " instead." << std::endl;
    }
  }
  if (!bound) app::fail_startup("serve the interface", bound.error());
  std::cout << server.serving_line() << std::endl;

  std::thread http([&server] { server.serve(); });
  std::thread signals([&] {
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    std::uint64_t count = 0;
    while (read(stop_signal_fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    app::event_hub().close();
    server.stop();
    main_queue.stop();
  });
  main_queue.run();
  http.join();
  signals.join();
  app::shut_down_app(state);
  return 0;
}

}  // namespace veldcrawl::shell
