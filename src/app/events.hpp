// Crawl events for the hosts that stream them (the loopback host's /events). Publishers never
// block on a slow reader: each subscriber has a bounded queue that drops its oldest event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codecs/json_writer.hpp"

namespace veldcrawl::app {

struct Event {
  std::string name{};
  // The payload as compact JSON.
  std::string data{};
};

class EventHub;

// One reader's queue; unsubscribes when dropped.
class EventSubscription {
 public:
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // The next event, or nullopt when none arrived within `timeout` or the hub was closed.
  std::optional<Event> next(std::chrono::milliseconds timeout);
  // True once the hub was closed.
  [[nodiscard]] bool closed() const;

 private:
  friend class EventHub;
  EventSubscription(EventHub& hub, std::function<void()> on_arrival) : hub_(hub), on_arrival_(std::move(on_arrival)) {}
  void push(const Event& event);
  void close();

  EventHub& hub_;
  // Called after each arrival and at close, on the publishing thread; it must not block.
  std::function<void()> on_arrival_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

class EventHub {
 public:
  // How many events one subscriber may have waiting before the oldest is dropped.
  static constexpr std::size_t kQueueLimit = 1024;

  // Sends the event to every subscriber.
  void publish(std::string name, const codecs::Json& payload);
  [[nodiscard]] std::unique_ptr<EventSubscription> subscribe();
  // The same, and `on_arrival` is called (on the publishing thread, without blocking) whenever an
  // event is queued or the hub closes: for a reader that waits in an event loop of its own.
  [[nodiscard]] std::unique_ptr<EventSubscription> subscribe(std::function<void()> on_arrival);
  // Wakes every subscriber for good (the host is stopping).
  void close();
  [[nodiscard]] std::size_t subscriber_count() const;

 private:
  friend class EventSubscription;
  void remove(EventSubscription* subscription);

  mutable std::mutex mutex_;
  std::vector<EventSubscription*> subscribers_;
  bool closed_ = false;
};

// The process-wide hub.
[[nodiscard]] EventHub& event_hub();

}  // namespace veldcrawl::app
