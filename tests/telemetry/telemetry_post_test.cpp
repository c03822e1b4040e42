// How telemetry posts share the general pool with API requests, and which events are never dropped.
#include "telemetry/telemetry_post.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "net/http_manager.h"
#include "net/worker_threads.h"
#include "telemetry/page_events.h"
#include "telemetry_service.h"

namespace {

// Each test has its own service and pool threads. post_ is declared after service_, so it is
// destroyed while the service it points to still exists.
class TelemetryPostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.started()); }
  void TearDown() override { service_.service().context().switches().clearAll(); }

  TelemetryService service_;
  TelemetryPost post_{[this] { return service_.endpoint(); }};
};

// An id outside the pool gives the pool's size, which no expected index modulo that size can
// equal.
int poolIndex(int threadId) {
  const auto& pool = net_threads::kGeneralPool;
  return static_cast<int>(std::find(std::begin(pool), std::end(pool), threadId) - std::begin(pool));
}

TEST_F(TelemetryPostTest, PostsTakeTheNextPlaceInTheRotationOfApiRequests) {
  HttpManagerOptions options;
  options.apiBaseUrl = service_.service().apiBaseUrl();
  HttpManager api(options);
  // -1 means the callback has not run yet. The values are atomic because pool threads write them
  // while the test polls.
  std::atomic<int> threads[3] = {-1, -1, -1};
  auto apiRequest = [&](int slot) {
    api.http_get_public(options.apiBaseUrl + "/_test/echo",
                        [&threads, slot](const Json::Value&) { threads[slot] = nbase::CurrentThreadId(); }, {});
    ASSERT_TRUE(waitFor([&] { return threads[slot] >= 0; }));
  };
  // Each request is answered before the next is made, so the order of turns is certain. In a pool
  // of five, a start at index 4 must be followed by 0 and then 1.
  apiRequest(0);
  post_.post("\x08\x01", "kavo-page-log", [&threads] { threads[1] = nbase::CurrentThreadId(); });
  ASSERT_TRUE(waitFor([&] { return threads[1] >= 0; }));
  apiRequest(2);
  const int size = static_cast<int>(std::size(net_threads::kGeneralPool));
  EXPECT_EQ(poolIndex(threads[1]), (poolIndex(threads[0]) + 1) % size);
  EXPECT_EQ(poolIndex(threads[2]), (poolIndex(threads[0]) + 2) % size);
}

TEST_F(TelemetryPostTest, TheCloseEventIsNeverDroppedWhenTooManyPostsAreUnderWay) {
  service::Switch slow;
  slow.delay = std::chrono::milliseconds(1500);
  service_.service().context().switches().set("/open/event/analysisLog", slow);
  TelemetryPost one([this] { return service_.endpoint(); }, 1);
  std::atomic<int> answered{0};
  EXPECT_TRUE(one.post("\x08\x01", "kavo-page-log", [&answered] { ++answered; }));
  // The only place is taken for 1.5 seconds, so this post is refused at once and its callback
  // never runs. That is why answered stays at 1 below, although the close event is sent as well.
  EXPECT_FALSE(one.post("\x08\x02", "kavo-page-log", [&answered] { ++answered; }));
  service_.clear();
  reportPcClose(one);
  ASSERT_TRUE(waitFor([&] { return service_.records("ON_PC_CLOSE").size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return answered == 1 && one.inFlight() == 0; }));
}

}  // namespace
