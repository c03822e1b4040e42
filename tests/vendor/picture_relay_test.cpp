// The picture relay: the consumers of many streams on a few shared threads, the newest picture
// drawn, and settle() as the barrier a stopping stream relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "platform/vendor/link/picture_relay.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

using phonelink::DecodedPicture;
using phonelink::PictureRelay;

// A decoded picture to post.
class RelayTest : public ::testing::Test {
 protected:
  // Up to five frames are encoded, the first as a key frame, because a call to the encoder or
  // decoder may give no picture yet. The loop ends at the first decoded picture, and a fixture
  // that gets none fails here, so no test posts an empty one.
  void SetUp() override {
    phonelink::H264Encoder encoder(64, 64, 10, 500);
    std::vector<std::uint8_t> bgra(64 * 64 * 4, 0x80);
    std::string unit;
    bool key = false;
    for (int i = 0; i < 5 && picture_.empty(); ++i) {
      if (encoder.encode(bgra.data(), 64 * 4, i, i == 0, unit, key)) decoder_.decode(unit, picture_);
    }
    ASSERT_FALSE(picture_.empty());
  }
  phonelink::H264Decoder decoder_;
  DecodedPicture picture_;
};

TEST_F(RelayTest, ManyStreamsDrawOnAFewSharedThreads) {
  constexpr int kStreams = 64;
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> drawn{0};
  // Declared after the lock, the set and the counter its consumers capture by reference, so the
  // relays are destroyed before them.
  std::vector<std::unique_ptr<PictureRelay>> relays;
  for (int i = 0; i < kStreams; ++i) {
    relays.push_back(std::make_unique<PictureRelay>([&](const DecodedPicture& p, std::int64_t) {
      EXPECT_EQ(p.width(), 64);
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
      ++drawn;
    }));
  }
  for (auto& r : relays) r->post(picture_, 0);
  ASSERT_TRUE(waitUntil([&] { return drawn == kStreams; }));
  std::lock_guard<std::mutex> hold(lock);
  // 64 relays with one draw each may show at most four thread ids, and the posting thread's own id
  // must not be among them.
  EXPECT_LE(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(RelayTest, SettleWaitsForTheDrawUnderWayAndTheNewestPictureReplacesTheOneWaiting) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false, entered = false;
  std::vector<std::int64_t> drawn;
  PictureRelay relay([&](const DecodedPicture&, std::int64_t pts) {
    std::unique_lock<std::mutex> hold(gate);
    drawn.push_back(pts);
    entered = true;
    opened.notify_all();
    // The wait gives up the gate while the draw stays under way, so the test can take it to see
    // entered and later to set open.
    opened.wait(hold, [&] { return open; });
  });
  relay.post(picture_, 1);
  {
    // Picture 1 must already be drawing before 2 and 3 are posted, or 2 could replace it while it
    // waits and drawn[0] would not be 1.
    std::unique_lock<std::mutex> hold(gate);
    ASSERT_TRUE(opened.wait_for(hold, std::chrono::seconds(10), [&] { return entered; }));
  }
  relay.post(picture_, 2);  // waits behind the draw
  relay.post(picture_, 3);  // replaces it
  // Settle blocks until the draw ends, and only this test's thread can open the gate, so it has to
  // run on another thread.
  auto settled = std::async(std::launch::async, [&] { relay.settle(); });
  EXPECT_EQ(settled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> hold(gate);
    open = true;
  }
  opened.notify_all();
  ASSERT_EQ(settled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard<std::mutex> hold(gate);
  // The one waiting when settle began is dropped, unless it was drawn before: never the replaced one.
  ASSERT_FALSE(drawn.empty());
  // The draws are either 1 alone or 1 then 3.
  EXPECT_EQ(drawn[0], 1);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 2), 0);
  EXPECT_LE(drawn.size(), 2u);
}

TEST_F(RelayTest, SettledFromItsConsumerNothingMoreIsDrawn) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false, entered = false;
  std::atomic<int> drawn{0};
  std::promise<void> settled;
  PictureRelay* self = nullptr;
  PictureRelay relay([&](const DecodedPicture&, std::int64_t) {
    ++drawn;
    std::unique_lock<std::mutex> hold(gate);
    entered = true;
    opened.notify_all();
    opened.wait(hold, [&] { return open; });
    self->settle();  // returns at once: the draw under way is its own
    settled.set_value();
  });
  // Set before the first post, since the consumer uses the pointer as soon as the gate opens.
  self = &relay;
  relay.post(picture_, 1);
  {
    // The gate stays held from the check through the second post to open, so the consumer cannot
    // wake and settle before picture 2 is waiting.
    std::unique_lock<std::mutex> hold(gate);
    ASSERT_TRUE(opened.wait_for(hold, std::chrono::seconds(10), [&] { return entered; }));
    relay.post(picture_, 2);  // waiting when the consumer settles: dropped
    open = true;
  }
  opened.notify_all();
  ASSERT_EQ(settled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The promise is fulfilled inside the consumer, so this second settle, from outside, waits for
  // that draw to return before the count is read.
  relay.settle();
  EXPECT_EQ(drawn, 1);
}

TEST_F(RelayTest, AConsumerMaySettleAndEndItsOwnRelay) {
  std::atomic<int> drawn{0};
  std::unique_ptr<PictureRelay> relay;
  std::promise<void> ended;
  PictureRelay* raw = nullptr;
  relay = std::make_unique<PictureRelay>([&](const DecodedPicture&, std::int64_t) {
    ++drawn;
    raw->settle();
    relay.reset();
    ended.set_value();
  });
  raw = relay.get();
  relay->post(picture_, 0);
  // The promise is fulfilled last, so a ready future means both settle and the relay's destruction
  // returned on the consumer's own thread.
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(drawn, 1);
}

}  // namespace
}  // namespace vendor_test
