#include "app/events.hpp"

#include <algorithm>

namespace veldcrawl::app {

EventSubscription::~EventSubscription() {
  hub_.remove(this);
}

std::optional<Event> EventSubscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

bool EventSubscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventSubscription::push(const Event& event) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= EventHub::kQueueLimit) queue_.pop_front();
    queue_.push_back(event);
  }
  arrived_.notify_one();
  if (on_arrival_) on_arrival_();
}

void EventSubscription::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
  if (on_arrival_) on_arrival_();
}

void EventHub::publish(std::string name, const codecs::Json& payload) {
  const Event event{std::move(name), codecs::write_json(payload)};
  std::lock_guard lock(mutex_);
  for (EventSubscription* subscriber : subscribers_) subscriber->push(event);
}

std::unique_ptr<EventSubscription> EventHub::subscribe() {
  return subscribe(nullptr);
}

std::unique_ptr<EventSubscription> EventHub::subscribe(std::function<void()> on_arrival) {
  std::unique_ptr<EventSubscription> subscription(new EventSubscription(*this, std::move(on_arrival)));
  std::lock_guard lock(mutex_);
  if (closed_) {
    subscription->close();
  } else {
    subscribers_.push_back(subscription.get());
  }
  return subscription;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (EventSubscription* subscriber : subscribers_) subscriber->close();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void EventHub::remove(EventSubscription* subscription) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription), subscribers_.end());
}

EventHub& event_hub() {
  static EventHub* hub = new EventHub();
  return *hub;
}

}  // namespace veldcrawl::app
