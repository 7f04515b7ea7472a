/*
 * Checks that a hub puts each published event into the queue of every subscriber, sheds the oldest
 * entries of a full queue, and wakes a waiting reader when it closes. Readers pull with next(),
 * whose empty result means a timeout or a closed hub; closed() tells the two apart.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace veldcrawl::app {
namespace {

using namespace std::chrono_literals;

TEST(EventHub, DeliversToEverySubscriberInOrder) {
  EventHub hub;
  auto first = hub.subscribe();
  auto second = hub.subscribe();
  hub.publish("crawl-progress", codecs::Json{{"crawled", 1}});
  hub.publish("crawl-finished", codecs::Json{{"status", "completed"}});
  for (auto* subscription : {first.get(), second.get()}) {
    auto a = subscription->next(1s);
    auto b = subscription->next(1s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, "crawl-progress");
    EXPECT_EQ(a->data, R"({"crawled":1})");
    EXPECT_EQ(b->name, "crawl-finished");
  }
  EXPECT_FALSE(first->next(0ms));
}

TEST(EventHub, ASlowReaderLosesItsOldestEventsNotThePublisher) {
  EventHub hub;
  auto subscription = hub.subscribe();
  // Events are numbered from 0 and five more than the limit are sent, so 0 to 4 are dropped and 5
  // is the oldest left.
  for (std::size_t i = 0; i < EventHub::kQueueLimit + 5; ++i) hub.publish("tick", codecs::Json(i));
  auto oldest = subscription->next(0ms);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->data, "5");
}

TEST(EventHub, CloseWakesAWaitingReaderAndDroppedSubscriptionsLeave) {
  EventHub hub;
  auto subscription = hub.subscribe();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    hub.close();
  });
  EXPECT_FALSE(subscription->next(30s));
  EXPECT_TRUE(subscription->closed());
  closer.join();
  EXPECT_TRUE(hub.subscribe()->closed());
  subscription.reset();
  EXPECT_EQ(hub.subscriber_count(), 0u);
}

}  // namespace
}  // namespace veldcrawl::app
