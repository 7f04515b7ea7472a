#include "shell/loopback_host.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>
#include <utility>

#include "app/events.hpp"
#include "app/startup.hpp"
#include "base/url.hpp"
#include "codecs/json_writer.hpp"
#include "shell/invoke_router.hpp"

namespace veldcrawl::shell {
namespace {

constexpr std::size_t kHttpThreads = 32;
constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr auto kEventKeepAlive = std::chrono::seconds(15);

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(const std::string& header, std::string_view name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string_view pair = std::string_view(header).substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return {};
}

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

struct LoopbackServer::Impl {
  Impl(const config::AppContext& c, app::ManagedState& s, MainQueue& q) : context(c), state(s), main_queue(q) {}

  const config::AppContext& context;
  app::ManagedState& state;
  MainQueue& main_queue;
  httplib::Server server;
  std::string token;
  std::uint16_t port = 0;

  [[nodiscard]] bool host_allowed(const httplib::Request& request) const {
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // An absent Origin is a non-browser client or a same-origin navigation; a present one must be ours.
  [[nodiscard]] bool origin_allowed(const httplib::Request& request) const {
    if (!request.has_header("Origin")) return true;
    const std::string origin = request.get_header_value("Origin");
    const std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }

  [[nodiscard]] bool authenticated(const httplib::Request& request) const {
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ") && constant_time_equal(std::string_view(authorization).substr(7), token)) {
      return true;
    }
    const std::string cookie = cookie_value(request.get_header_value("Cookie"), kSessionCookieName);
    return !cookie.empty() && constant_time_equal(cookie, token);
  }

  void handle_ipc(const httplib::Request& request, httplib::Response& response) {
    if (!authenticated(request)) {
      response.status = 401;
      response.set_content(error_envelope("The loopback token is missing or wrong."), "application/json");
      return;
    }
    const std::string command = request.matches[1];
    std::string label = request.get_header_value("X-Veldcrawl-Window");
    auto args = parse_call_arguments(command, request.body);
    if (!args) {
      response.set_content(error_envelope(args.error()), "application/json");
      return;
    }
    auto [resolver, answered] = app::waiting_resolver();
    app::InvokeCall call;
    call.command = command;
    call.window_label = std::move(label);
    call.args = std::move(args).value();
    call.resolver = resolver;
    const bool posted = main_queue.post([this, call = std::move(call)]() mutable {
      ShellCore core{context, state};
      route_invoke(core, std::move(call), /*local_content=*/true);
    });
    if (!posted) resolver.reject("The program is shutting down.");
    const app::InvokeAnswer answer_value = answered.get();
    response.set_content(answer_envelope(answer_value), "application/json");
  }

  void handle_events(const httplib::Request& request, httplib::Response& response) {
    if (!authenticated(request)) {
      response.status = 401;
      response.set_content(error_envelope("The loopback token is missing or wrong."), "application/json");
      return;
    }
    std::shared_ptr<app::EventSubscription> subscription = app::event_hub().subscribe();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider("text/event-stream", [subscription](std::size_t, httplib::DataSink& sink) {
      if (subscription->closed()) {
        sink.done();
        return true;
      }
      const std::optional<app::Event> event = subscription->next(kEventKeepAlive);
      std::string chunk;
      if (event) {
        chunk = "event: " + event->name + "\ndata: " + event->data + "\n\n";
      } else if (subscription->closed()) {
        sink.done();
        return true;
      } else {
        chunk = ": keep-alive\n\n";
      }
      return sink.write(chunk.data(), chunk.size());
    });
  }

  void handle_file(const httplib::Request& request, httplib::Response& response) {
    if (request.has_param("token")) {
      if (!constant_time_equal(request.get_param_value("token"), token)) {
        response.status = 401;
        response.set_content("The loopback token is wrong.", "text/plain; charset=utf-8");
        return;
      }
      // Keep every other query parameter (the splash window's "window=splashscreen").
      std::string location = request.path;
      std::string query;
      for (const auto& [key, value] : request.params) {
        if (key == "token") continue;
        query += query.empty() ? "?" : "&";
        query += httplib::detail::encode_query_param(key) + "=" + httplib::detail::encode_query_param(value);
      }
      response.status = 303;
      response.set_header("Location", location + query);
      response.set_header("Set-Cookie", std::string(kSessionCookieName) + "=" + token +
                                            "; Path=/; HttpOnly; SameSite=Strict");
      response.set_header("Cache-Control", "no-store");
      return;
    }
    auto served = config::serve_embedded_file(context.assets, request.path, context.config.content_security_policy);
    if (!served) {
      response.status = 500;
      response.set_content("The embedded interface is damaged.", "text/plain; charset=utf-8");
      return;
    }
    if (served->content_security_policy) {
      response.set_header("Content-Security-Policy", *served->content_security_policy);
      response.set_header("Cache-Control", "no-store");
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_content(std::move(served->body), served->content_type);
  }

  void install_routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (host_allowed(request) && origin_allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      response.set_content(error_envelope("Requests from other hosts or origins are refused."), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      handle_ipc(request, response);
    });
    server.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
      handle_events(request, response);
    });
    server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      handle_file(request, response);
    });
  }
};

LoopbackServer::LoopbackServer(const config::AppContext& context, app::ManagedState& state, MainQueue& main_queue)
    : impl_(std::make_unique<Impl>(context, state, main_queue)) {
  impl_->install_routes();
}

LoopbackServer::~LoopbackServer() {
  stop();
}

Result<void> LoopbackServer::bind(const LoopbackOptions& options) {
  impl_->token = options.token.empty() ? make_launch_token() : options.token;
  if (options.port == 0) {
    const int port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("cannot listen on 127.0.0.1: no free port");
    impl_->port = static_cast<std::uint16_t>(port);
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", options.port)) {
      return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + " (is the port in use?)");
    }
    impl_->port = options.port;
  }
  return base::ok();
}

void LoopbackServer::serve() {
  impl_->server.listen_after_bind();
}

void LoopbackServer::stop() {
  if (impl_->server.is_running()) impl_->server.stop();
}

std::uint16_t LoopbackServer::port() const {
  return impl_->port;
}

const std::string& LoopbackServer::token() const {
  return impl_->token;
}

std::string LoopbackServer::serving_line() const {
  return "serving http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

int run_loopback_host(config::AppContext& context, app::ManagedState& state, const LoopbackOptions& options) {
  // SIGINT and SIGTERM end the host; block them before any thread starts so that only the
  // waiting thread below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (auto setup = app::setup_app(state); !setup) app::fail_startup("setup failed", setup.error());

  MainQueue main_queue;
  LoopbackServer server(context, state, main_queue);
  if (auto bound = server.bind(options); !bound) app::fail_startup("serve the interface", bound.error());
  std::cout << server.serving_line() << std::endl;

  std::thread http([&server] { server.serve(); });
  std::thread signals([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    app::event_hub().close();
    server.stop();
    main_queue.stop();
  });
  main_queue.run();
  http.join();
  signals.join();
  return 0;
}

}  // namespace veldcrawl::shell
