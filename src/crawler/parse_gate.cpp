#include "crawler/parse_gate.hpp"

#include <vector>

namespace veldcrawl::crawler {

ParseGate::ParseGate(base::WorkerPool& pool, std::size_t limit_bytes)
    : state_(std::make_shared<State>(pool, limit_bytes)) {}

std::size_t ParseGate::bytes_in_flight() const {
  const std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

void ParseGate::State::post(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task) {
  {
    const std::lock_guard lock(self->mutex);
    // Behind a waiting parse even when this one would fit: a large page is not passed over for
    // ever by the small ones after it.
    if (!self->waiting.empty() || !self->fits(bytes)) {
      self->waiting.emplace_back(bytes, std::move(task));
      return;
    }
    self->in_flight += bytes;
  }
  start(self, bytes, std::move(task));
}

void ParseGate::State::start(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task) {
  // The slot goes when the pool is done with the task: after it ran, or unrun when the pool
  // refused it at shutdown. Either way its bytes leave the gate and the next parses that fit start.
  struct Slot {
    std::shared_ptr<State> state;
    std::size_t bytes;
    Slot(std::shared_ptr<State> owner, std::size_t size) : state(std::move(owner)), bytes(size) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      std::vector<std::pair<std::size_t, std::function<void()>>> ready;
      {
        const std::lock_guard lock(state->mutex);
        state->in_flight -= bytes;
        while (!state->waiting.empty() && state->fits(state->waiting.front().first)) {
          state->in_flight += state->waiting.front().first;
          ready.push_back(std::move(state->waiting.front()));
          state->waiting.pop_front();
        }
      }
      for (auto& [next_bytes, next] : ready) start(state, next_bytes, std::move(next));
    }
  };
  auto slot = std::make_shared<Slot>(self, bytes);
  // The packaged task keeps the parse's exception for its future.
  self->pool->post([slot = std::move(slot), task = std::move(task)] { task(); });
}

}  // namespace veldcrawl::crawler
