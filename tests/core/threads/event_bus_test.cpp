/*
 * Checks EventBus, which keeps handlers by event name and calls them from within post, so results
 * can be compared as soon as post returns. The template arguments are the handler's parameter
 * types, and each set of them has its own process-wide instance. The early tests cover ids, order
 * and copies on one thread; the later ones cover handlers that call back into the bus, handlers
 * that throw, and unsubscribing while a handler runs on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/event_bus.h"

// Each test uses its own bus type so that ids start fresh; the process-wide instances are
// exercised through EventBus<>::instance in one test.
namespace {
struct Tag {
  int value = 0;
};
}  // namespace

TEST(EventBus, IdsCountPerInstanceAcrossNames) {
  EventBus<Tag> bus;
  EXPECT_EQ(bus.subscribe("EVENT_A", [](Tag) {}), 1);
  // Both names draw from one counter, so the first id for a new name is not 1 again.
  EXPECT_EQ(bus.subscribe("EVENT_B", [](Tag) {}), 2);
  // Freeing id 1 first makes reuse visible: a bus that filled gaps would hand out 1 next instead
  // of 3.
  bus.unsubscribe("EVENT_A", 1);
  EXPECT_EQ(bus.subscribe("EVENT_A", [](Tag) {}), 3);  // ids are never reused
}

TEST(EventBus, SubscriptionOrderUnsubscribeAndUnknownNames) {
  EventBus<int> bus;
  std::vector<std::string> calls;
  const int first = bus.subscribe("EVENT_X", [&](int v) { calls.push_back("first" + std::to_string(v)); });
  bus.subscribe("EVENT_X", [&](int v) { calls.push_back("second" + std::to_string(v)); });
  bus.subscribe("EVENT_X", [&](int v) { calls.push_back("third" + std::to_string(v)); });
  bus.post("EVENT_X", 1);
  bus.unsubscribe("EVENT_X", first);
  bus.unsubscribe("EVENT_X", first);   // again: nothing changes
  bus.unsubscribe("EVENT_NONE", 2);    // unknown name: nothing changes
  bus.post("EVENT_X", 2);
  bus.post("EVENT_NOBODY", 3);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1", "second1", "third1", "second2", "third2"}));
}

TEST(EventBus, SameHandlerTwiceRunsTwice) {
  EventBus<> bus;
  int count = 0;
  const auto handler = [&] { ++count; };
  // Subscriptions are not merged by handler; two calls make two entries.
  bus.subscribe("EVENT_Y", handler);
  bus.subscribe("EVENT_Y", handler);
  bus.post("EVENT_Y");
  EXPECT_EQ(count, 2);
}

TEST(EventBus, EachHandlerGetsItsOwnCopy) {
  EventBus<std::wstring> bus;
  std::vector<std::wstring> seen;
  bus.subscribe("EVENT_CLIPBOARD_ADD", [&](std::wstring text) {
    seen.push_back(text);
    // The change is made to this handler's own parameter, so neither the next handler nor the
    // poster may see it.
    text += L" changed";
  });
  bus.subscribe("EVENT_CLIPBOARD_ADD", [&](std::wstring text) { seen.push_back(text); });
  const std::wstring original = L"云手机";
  bus.post("EVENT_CLIPBOARD_ADD", original);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"云手机", L"云手机"}));
  EXPECT_EQ(original, L"云手机");
}

TEST(EventBus, HandlerMayPostSubscribeAndUnsubscribeOnSameBus) {
  EventBus<int> bus;
  std::vector<int> seen;
  int selfId = 0;
  // The id is known only once subscribe returns, so the handler captures selfId by reference and
  // reads it later, when it runs.
  selfId = bus.subscribe("EVENT_OUTER", [&](int v) {
    seen.push_back(v);
    bus.post("EVENT_INNER", v + 1);
    // This handler is added after the inner post of 2, so it misses that event. It first runs for
    // the later post of 3 and adds 300, which gives 1, 2, 3, 300.
    bus.subscribe("EVENT_INNER", [&](int w) { seen.push_back(w * 100); });
    bus.unsubscribe("EVENT_OUTER", selfId);
  });
  bus.subscribe("EVENT_INNER", [&](int w) { seen.push_back(w); });
  // Posting from another thread lets the test thread wait with a time limit.
  auto done = std::async(std::launch::async, [&] { bus.post("EVENT_OUTER", 1); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "post deadlocked";
  bus.post("EVENT_OUTER", 10);  // unsubscribed itself: no longer runs
  bus.post("EVENT_INNER", 3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 300}));
}

TEST(EventBus, ThrowingHandlerDoesNotStopOthersOrReachPoster) {
  EventBus<int> bus;
  std::vector<int> seen;
  bus.subscribe("EVENT_E", [&](int v) { seen.push_back(v); });
  bus.subscribe("EVENT_E", [](int) { throw std::runtime_error("handler failed"); });
  // An int is not a std::exception, so the bus has to catch everything, not just that type.
  bus.subscribe("EVENT_E", [](int) { throw 7; });
  bus.subscribe("EVENT_E", [&](int v) { seen.push_back(v * 2); });
  EXPECT_NO_THROW(bus.post("EVENT_E", 4));
  // 8 comes from the handler subscribed after both throwing ones.
  EXPECT_EQ(seen, (std::vector<int>{4, 8}));
}

TEST(EventBus, UnsubscribeWaitsForRunningHandlerOnAnotherThread) {
  EventBus<> bus;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handlerFinished{false};
  const int id = bus.subscribe("EVENT_SLOW", [&] {
    entered.set_value();
    released.wait();
    handlerFinished = true;
  });
  std::thread poster([&] { bus.post("EVENT_SLOW"); });
  // Without this wait, unsubscribe could remove the handler before it ever started, and nothing
  // would be left to wait for.
  entered.get_future().wait();
  auto unsubscribed = std::async(std::launch::async, [&] {
    bus.unsubscribe("EVENT_SLOW", id);
    // The flag is read after unsubscribe returns, so true means the handler had already finished.
    return handlerFinished.load();
  });
  // A timeout here shows that unsubscribe is still blocked. The release must come after this check
  // and before get(), or both threads would wait for ever.
  EXPECT_EQ(unsubscribed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(unsubscribed.get());  // returned only after the running call ended
  poster.join();
}

TEST(EventBus, ConcurrentPostsAndSubscriptions) {
  EventBus<int> bus;
  std::atomic<long> total{0};
  bus.subscribe("EVENT_SUM", [&](int v) { total += v; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        bus.post("EVENT_SUM", 1);
        // Each thread uses its own name, so entries come and go in the bus while other threads are
        // posting.
        const int id = bus.subscribe("EVENT_OTHER" + std::to_string(t), [](int) {});
        bus.unsubscribe("EVENT_OTHER" + std::to_string(t), id);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 500 posts of 1 each; a lost or doubled call would change the sum.
  EXPECT_EQ(total, 2000);
}

TEST(EventBus, ProcessWideInstancesPerSignature) {
  auto& none = EventBus<>::instance();
  EXPECT_EQ(&none, &EventBus<>::instance());
  int calls = 0;
  const int id = none.subscribe("EVENT_REQ_PADINFOLIST", [&] { ++calls; });
  none.post("EVENT_REQ_PADINFOLIST");
  EventBus<int, int, int>::instance().post("EVENT_REQ_PADINFOLIST", 1, 2, 3);  // another bus
  // The instance outlives this test and the handler refers to a local variable, so it has to be
  // removed before the test ends.
  none.unsubscribe("EVENT_REQ_PADINFOLIST", id);
  EXPECT_EQ(calls, 1);
}
