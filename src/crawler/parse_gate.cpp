#include "crawler/parse_gate.hpp"

#include <vector>

namespace veldcrawl::crawler {

ParseGate::ParseGate(base::WorkerPool& pool, std::size_t limit_bytes)
    : state_(std::make_shared<State>(pool, limit_bytes)) {}

std::size_t ParseGate::bytes_in_flight() const {
  const std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

void ParseGate::State::post(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task,
                            Slot slot) {
  {
    const std::lock_guard lock(self->mutex);
    // Behind a waiting parse even when this one would fit: a large page is not passed over for
    // ever by the small ones after it.
    if (!self->waiting.empty() || !self->fits(bytes)) {
      self->waiting.push_back(Waiting{bytes, std::move(task), std::move(slot)});
      return;
    }
    self->in_flight += bytes;
  }
  start(self, bytes, std::move(task), std::move(slot));
}

void ParseGate::State::start(const std::shared_ptr<State>& self, std::size_t bytes, std::function<void()> task,
                             Slot slot) {
  // The hold goes when the last of its owners does: the task's result once the caller lets it go,
  // or the task unrun (the pool refused it at shutdown), or the future dropped with its result.
  // Its bytes then leave the gate and the next parses that fit start.
  struct Release {
    std::shared_ptr<State> state;
    std::size_t bytes;
    Release(std::shared_ptr<State> owner, std::size_t size) : state(std::move(owner)), bytes(size) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() {
      std::vector<Waiting> ready;
      {
        const std::lock_guard lock(state->mutex);
        state->in_flight -= bytes;
        while (!state->waiting.empty() && state->fits(state->waiting.front().bytes)) {
          state->in_flight += state->waiting.front().bytes;
          ready.push_back(std::move(state->waiting.front()));
          state->waiting.pop_front();
        }
      }
      for (Waiting& next : ready) start(state, next.bytes, std::move(next.task), std::move(next.slot));
    }
  };
  *slot = std::make_shared<const Release>(self, bytes);
  slot.reset();
  self->pool->post(std::move(task));
}

}  // namespace veldcrawl::crawler
