// One command call as a host hands it to the core: the name, the calling window, the arguments and
// the resolver that answers it exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "codecs/json_writer.hpp"

namespace veldcrawl::app {

// The one answer of a call. `ok`: `body` is the reply as compact JSON ("null" for a command
// without a result). Otherwise `body` is the error text (a CommandError or a host's refusal).
struct InvokeAnswer {
  bool ok = false;
  std::string body{};
};

// Answers a call. Copies share one answer slot: the first resolve() or reject() of any copy
// delivers, every later one is ignored. The delivery function runs on the answering thread.
class Resolver {
 public:
  using Deliver = std::function<void(InvokeAnswer)>;

  explicit Resolver(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  // Answers with the reply, written as compact JSON.
  void resolve(const codecs::Json& reply) const { answer(InvokeAnswer{true, codecs::write_json(reply)}); }
  // Answers with an error text.
  void reject(std::string text) const { answer(InvokeAnswer{false, std::move(text)}); }
  // Delivers `answer` unless the call was answered already; returns whether this delivered.
  bool answer(InvokeAnswer answer) const {
    if (state_->answered.exchange(true)) return false;
    state_->deliver(std::move(answer));
    return true;
  }
  [[nodiscard]] bool answered() const { return state_->answered.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

// A resolver whose answer lands in the returned future, for a host thread that waits for it.
[[nodiscard]] inline std::pair<Resolver, std::future<InvokeAnswer>> waiting_resolver() {
  auto promise = std::make_shared<std::promise<InvokeAnswer>>();
  std::future<InvokeAnswer> future = promise->get_future();
  return {Resolver([promise](InvokeAnswer answer) { promise->set_value(std::move(answer)); }), std::move(future)};
}

// What the host hands to the command guard.
struct InvokeCall {
  std::string command{};
  // The label of the calling web view ("main", "splashscreen").
  std::string window_label{};
  // One JSON object of camelCase arguments.
  codecs::Json args = codecs::Json::object();
  Resolver resolver{[](InvokeAnswer) {}};
};

}  // namespace veldcrawl::app
