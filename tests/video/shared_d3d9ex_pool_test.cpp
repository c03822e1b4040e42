// The shared device pool and its shards on the in-memory device engine, with faults injected.
#include <thread>

#include "render_test_support.h"
#include "video/shared_d3d9ex_pool.h"

namespace video_test {
namespace {

// The fixture shares its name with the pool class under test, so inside the tests the plain name
// means the fixture; the leading :: is what reaches the real pool. That pool is a single instance,
// which RenderTest empties before and after each test.
class SharedD3d9ExPool : public RenderTest {
 protected:
  ::SharedD3d9ExPool& pool() { return ::SharedD3d9ExPool::instance(); }

  // A window joined to a shard of the group, with its window resources made.
  struct Client {
    HWND hwnd = nullptr;
    SharedD3d9ExAcquireResult acquired;
    SharedD3d9ExWindowSlots slots;
  };
  // Window resources are made only for kind 0, the successful join. After a refusal the client
  // comes back with its slots as constructed, so a caller that may be refused has to look at
  // acquired.kind first. Stage 0 in a failure record means that nothing failed.
  Client join(int group) {
    Client c;
    c.hwnd = makeWindow(360, 640);
    c.acquired = pool().acquire(group, c.hwnd);
    if (c.acquired.kind == 0) {
      SharedD3d9ExFailure f = pool().createWindowResources(group, c.acquired.shard, c.hwnd, 360, 640, 72, 128, c.slots);
      EXPECT_EQ(f.stage, 0);
    }
    return c;
  }
  // Draws through group 1 whatever group the client joined, so it suits only clients made by
  // join(1). The picture's rows are 72 * 4 = 288 bytes; a test passes a smaller stride to provoke
  // the size check.
  SharedD3d9ExFailure frame(const Client& c, int stride = 72 * 4) {
    return pool().renderFrame(1, c.acquired.shard, c.hwnd, c.slots, picture_.data(), 72, 128, stride, viewport(),
                              video::kPlainQuad);
  }
  static D3DVIEWPORT9 viewport() {
    D3DVIEWPORT9 vp;
    vp.Width = 360;
    vp.Height = 640;
    vp.MaxZ = 1;
    return vp;
  }

  std::vector<std::uint8_t> picture_ = quadrantPicture(72, 128);
  LogCapture log_;
};

TEST_F(SharedD3d9ExPool, LimitZeroRefusesWithConfigDisabled) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  // The refusal comes before any device work: the engine's CreateDeviceEx count is still 0
  // afterwards.
  auto result = pool().acquire(1, makeWindow(100, 100));
  EXPECT_EQ(result.kind, 1);
  EXPECT_STREQ(::SharedD3d9ExPool::acquireResultName(result.kind), "config-disabled");
  EXPECT_EQ(result.globalDeviceCount, 0);
  EXPECT_EQ(gfx::callCount("CreateDeviceEx"), 0);
}

// A shard takes eight windows. With a limit of 2 the ninth window opens a second shard (kind 0);
// with a limit of 1 it is refused (kind 2) and the device count stays at 1.
TEST_F(SharedD3d9ExPool, NineWindowsMakeASecondShardOrHitTheLimit) {
  struct Case {
    int limit;
    int ninthKind;
  };
  for (Case c : {Case{2, 0}, Case{1, 2}}) {
    SCOPED_TRACE(c.limit);
    // Each case needs an empty pool, or the two shards left by the first case would count against
    // the limit of 1 in the second.
    pool().shutdown();
    ::SharedD3d9ExPool::setConfiguredDeviceLimit(c.limit);
    std::uint64_t first = 0;
    for (int i = 0; i < 8; ++i) {
      auto r = pool().acquire(1, makeWindow(100, 100));
      ASSERT_EQ(r.kind, 0);
      if (i == 0) first = r.shard;
      EXPECT_EQ(r.shard, first);
    }
    auto ninth = pool().acquire(1, makeWindow(100, 100));
    EXPECT_EQ(ninth.kind, c.ninthKind);
    if (c.ninthKind == 0) {
      // Shard ids are handed out in sequence, so the check is relative to the first id rather than
      // to a fixed number.
      EXPECT_EQ(ninth.shard, first + 1);
      EXPECT_EQ(ninth.globalDeviceCount, 2);
      EXPECT_EQ(ninth.groupActiveBefore, 8);
    } else {
      EXPECT_STREQ(::SharedD3d9ExPool::acquireResultName(ninth.kind), "configured-limit-reached");
      EXPECT_EQ(ninth.globalDeviceCount, 1);
    }
  }
}

TEST_F(SharedD3d9ExPool, IdleShardIsReusedAndItsStaleTimerDoesNothing) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  auto a = pool().acquire(1, makeWindow(100, 100));
  // The only window leaves, so the shard becomes idle and its 60000 ms timer starts. Reuse comes
  // at 30000, and the step of 40000 below reaches 70000, past the moment when that first timer was
  // due.
  pool().release(1, a.shard);
  EXPECT_EQ(log_.lines("Shared D3D9Ex idle device cached group=baidu").size(), 1u);
  advanceTasks(30000);
  auto b = pool().acquire(1, makeWindow(100, 100));
  EXPECT_EQ(b.shard, a.shard);
  EXPECT_EQ(log_.lines("Shared D3D9Ex idle device reused group=baidu shard=" + std::to_string(a.shard) +
                       " cacheMs=60000").size(), 1u);
  EXPECT_EQ(log_.lines("action=idle-reuse").size(), 1u);
  advanceTasks(40000);  // the first timer fires with a generation that moved on
  EXPECT_TRUE(log_.lines("reason=idle-timeout").empty());
  EXPECT_EQ(gfx::callCount("CreateDeviceEx"), 1);

  // A second idle period starts a full new timer: nothing happens after 59000 ms, and the last
  // 1000 ms complete the 60000 that release the device.
  pool().release(1, b.shard);
  advanceTasks(59000);
  EXPECT_TRUE(log_.lines("reason=idle-timeout").empty());
  advanceTasks(1000);
  EXPECT_EQ(log_.lines("Shared D3D9Ex device released group=baidu shard=" + std::to_string(a.shard) +
                       " reason=idle-timeout").size(), 1u);
  EXPECT_EQ(log_.lines("action=idle-timeout-release").size(), 1u);
}

TEST_F(SharedD3d9ExPool, SecondIdleShardOfAGroupOverflowsTheCache) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(3);
  std::vector<SharedD3d9ExAcquireResult> joined;
  // Windows 0 to 7 fill the first shard and window 8 lands alone in a second one, which the
  // assertion below confirms.
  for (int i = 0; i < 9; ++i) joined.push_back(pool().acquire(1, makeWindow(100, 100)));
  ASSERT_NE(joined[0].shard, joined[8].shard);
  pool().release(1, joined[8].shard);
  EXPECT_EQ(log_.lines("action=idle-cache").size(), 1u);
  // The first shard turns idle only when its eighth window leaves. The group already has one idle
  // shard cached by then, so the newcomer is released and the cached one stays.
  for (int i = 0; i < 8; ++i) pool().release(1, joined[i].shard);
  EXPECT_EQ(log_.lines("shard=" + std::to_string(joined[0].shard) + " reason=idle-cache-overflow").size(), 1u);
  EXPECT_EQ(log_.lines("action=idle-overflow-release").size(), 1u);
}

TEST_F(SharedD3d9ExPool, AtTheLimitAnIdleShardOfTheOtherGroupIsReclaimed) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(1);
  // Group 1 appears in the log as baidu and group 0 as volcano. The idle baidu shard holds the
  // only device the limit allows, so volcano can join only if that shard is given up; the
  // different shard id shows that a new one was made and the old one not handed across groups.
  auto baidu = pool().acquire(1, makeWindow(100, 100));
  pool().release(1, baidu.shard);
  auto volcano = pool().acquire(0, makeWindow(100, 100));
  EXPECT_EQ(volcano.kind, 0);
  EXPECT_NE(volcano.shard, baidu.shard);
  EXPECT_EQ(log_.lines("reason=global-device-limit-reclaim").size(), 1u);
  EXPECT_EQ(log_.lines("action=global-idle-reclaim group=baidu").size(), 1u);
}

TEST_F(SharedD3d9ExPool, ReleasesOfUnknownOrEmptyShardsOnlyLog) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  auto a = pool().acquire(0, makeWindow(100, 100));
  pool().release(0, a.shard + 100);
  EXPECT_EQ(log_.lines("Shared D3D9Ex pool release missing shard group=volcano shard=" + std::to_string(a.shard + 100))
                .size(),
            1u);
  // The first release empties the shard but leaves it cached, so the second still finds it and is
  // logged as a duplicate, not as a missing shard.
  pool().release(0, a.shard);
  pool().release(0, a.shard);
  EXPECT_EQ(log_.lines("Shared D3D9Ex pool duplicate release group=volcano").size(), 1u);
}

TEST_F(SharedD3d9ExPool, LimitChangesReleaseIdleShardsAndRaiseTheGeneration) {
  const std::int64_t before = ::SharedD3d9ExPool::disableGeneration();
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(-5);
  // The two calls raise the generation by two although both end at a limit of 0; the negative
  // value is stored as 0.
  EXPECT_EQ(::SharedD3d9ExPool::disableGeneration(), before + 2);
  EXPECT_EQ(::SharedD3d9ExPool::getConfiguredDeviceLimit(), 0);

  ::SharedD3d9ExPool::setConfiguredDeviceLimit(3);
  auto idleBaidu = pool().acquire(1, makeWindow(100, 100));
  auto idleVolcano = pool().acquire(0, makeWindow(100, 100));
  auto busy = pool().acquire(1, makeWindow(100, 100));
  ASSERT_EQ(busy.shard, idleBaidu.shard);  // same group: same shard
  auto third = pool().acquire(0, makeWindow(100, 100));
  (void)third;
  // Both volcano windows leave, so that shard is idle when the limit drops to 0 and is released at
  // once. The baidu shard still has two windows and outlives the change until the second of them
  // is released, which gives the second log line.
  pool().release(0, idleVolcano.shard);
  pool().release(0, third.shard);
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  EXPECT_EQ(log_.lines("reason=config-disabled").size(), 1u);
  pool().release(1, idleBaidu.shard);
  pool().release(1, busy.shard);
  EXPECT_EQ(log_.lines("reason=config-disabled").size(), 2u);
  EXPECT_EQ(log_.lines("action=config-disabled-release").size(), 1u);
}

TEST_F(SharedD3d9ExPool, FailedCreationConsumesItsShardId) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  auto first = pool().acquire(1, makeWindow(100, 100));
  // Only the next creation fails. If the first shard has id n, the failed one uses up n + 1 and
  // the following success gets n + 2, so an id seen in the log is not given to another shard.
  gfx::injectFault({"CreateDeviceEx", D3DERR_NOTAVAILABLE});
  auto failed = pool().acquire(0, makeWindow(100, 100));
  EXPECT_EQ(failed.kind, 3);
  EXPECT_EQ(log_.lines("Shared D3D9Ex CreateDeviceEx failed hr=0x8876086a").size(), 1u);
  EXPECT_EQ(log_.lines("Shared D3D9Ex pool failed to create shard group=volcano shard=" +
                       std::to_string(first.shard + 1)).size(),
            1u);
  auto next = pool().acquire(0, makeWindow(100, 100));
  EXPECT_EQ(next.shard, first.shard + 2);
}

TEST_F(SharedD3d9ExPool, PresentFailuresRetireOnlyAtThreeInARow) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  Client a = join(1), b = join(1);
  ASSERT_EQ(a.acquired.shard, b.acquired.shard);
  ASSERT_EQ(frame(a).stage, 0);

  // The last number is how many Present calls fail. Failures are counted per shard, not per
  // window: a's brings the count to 1 and b's to 2, then a good frame resets it, so b's next
  // failure is 1 again.
  gfx::injectFault({"Present", E_FAIL, 0, 2});
  EXPECT_EQ(frame(a).presentFailureCount, 1);
  EXPECT_EQ(frame(b).presentFailureCount, 2);
  SharedD3d9ExFailure ok = frame(a);
  EXPECT_EQ(ok.stage, 0);
  EXPECT_EQ(log_.lines("[SharedD3D9Ex][CORE] shard Present recovered group=baidu").size(), 1u);
  gfx::injectFault({"Present", E_FAIL, 0, 1});
  SharedD3d9ExFailure again = frame(b);
  EXPECT_EQ(again.presentFailureCount, 1);
  EXPECT_FALSE(again.retired);

  // The count stands at 1 from the failure above, so a's failure makes 2 and b's makes 3, which
  // retires the shard for both of its windows.
  gfx::injectFault({"Present", E_FAIL, 0, 2});
  EXPECT_FALSE(frame(a).retired);
  SharedD3d9ExFailure third = frame(b);
  EXPECT_TRUE(third.retired);
  EXPECT_EQ(third.stage, 14);
  EXPECT_EQ(third.affectedClients, 2);
  EXPECT_EQ(log_.lines("reason=present-failure-threshold stage=present").size(), 1u);
  EXPECT_EQ(log_.lines("otherShardsUnaffected=true").size(), 1u);
  // The shard is gone: its windows are told so without a call on a device.
  EXPECT_EQ(frame(a).stage, 1);
}

TEST_F(SharedD3d9ExPool, FrameFailuresByStage) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  Client a = join(1);
  struct Case {
    const char* name;
    gfx::Fault fault;
    int stride;
    int stage;
    HRESULT hr;
    bool retired;
  };
  // The device loss has to stay last, because it retires the shard that all the cases draw
  // through. The short pitch is 284 bytes and the short stride 287, both below the 288 a row
  // needs.
  const Case cases[] = {
      {"short pitch", {"LockRect", D3D_OK, 0, 1, 72 * 4 - 4}, 72 * 4, 7, D3DERR_INVALIDCALL, false},
      {"short stride", {}, 72 * 4 - 1, 6, E_INVALIDARG, false},
      {"draw fails", {"DrawPrimitiveUP", E_FAIL}, 72 * 4, 12, E_FAIL, false},
      {"draw and end fail", {"EndScene", E_FAIL}, 72 * 4, 12, E_FAIL, false},
      {"device lost", {"CheckDeviceState", D3DERR_DEVICELOST}, 72 * 4, 5, D3DERR_DEVICELOST, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.call.empty()) gfx::injectFault(c.fault);
    // A case holds one fault, so the second one is added here by name. With both the draw and
    // EndScene failing, the stage reported is still the draw's (12): the later failure does not
    // hide the first.
    if (std::string(c.name) == "draw and end fail") gfx::injectFault({"DrawPrimitiveUP", E_FAIL});
    SharedD3d9ExFailure f = frame(a, c.stride);
    EXPECT_EQ(f.stage, c.stage);
    EXPECT_EQ(f.hr, c.hr);
    EXPECT_EQ(f.retired, c.retired);
    // Failures before Present do not count towards the three that retire a shard.
    EXPECT_EQ(f.presentFailureCount, 0);
  }
  EXPECT_EQ(log_.lines("reason=fatal-device-error stage=check-device-state hr=0x88760868").size(), 1u);
}

TEST_F(SharedD3d9ExPool, WindowResourcesOfADeadWindowOrNoViewAreInvalid) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  Client a = join(0);
  // Separate from a.slots, so that the failing calls below cannot disturb the resources join
  // already made.
  SharedD3d9ExWindowSlots slots;
  auto f = pool().createWindowResources(0, a.acquired.shard, a.hwnd, 0, 0, 72, 128, slots);
  EXPECT_EQ(f.stage, 6);
  EXPECT_EQ(f.hr, E_INVALIDARG);
  f = pool().createWindowResources(0, a.acquired.shard, reinterpret_cast<HWND>(0x1234), 10, 10, 72, 128, slots);
  EXPECT_EQ(f.stage, 6);
  gfx::injectFault({"CreateTexture", E_OUTOFMEMORY});
  f = pool().createWindowResources(0, a.acquired.shard, a.hwnd, 10, 10, 72, 128, slots);
  EXPECT_EQ(f.stage, 4);
  EXPECT_FALSE(slots.swapChain);  // what was made is released again
}

TEST_F(SharedD3d9ExPool, OneRetirementHitByTwoWindowsAtOnceIsReleasedOnce) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  Client a = join(1), b = join(1);
  // Two faults, so that both threads can meet the hung device. The shard must still be retired and
  // its device released a single time.
  gfx::injectFault({"CheckDeviceState", D3DERR_DEVICEHUNG, 0, 2});
  SharedD3d9ExFailure fa, fb;
  std::thread ta([&] { fa = frame(a); });
  std::thread tb([&] { fb = frame(b); });
  ta.join();
  tb.join();
  // Which thread performs the retirement depends on scheduling, so either may report it.
  EXPECT_TRUE(fa.retired || fb.retired);
  EXPECT_EQ(log_.lines("shard faulted and retired").size(), 1u);
  EXPECT_EQ(log_.lines("reason=fatal-device-error").size(), 2u);  // the retirement line and the release
  EXPECT_EQ(log_.lines("Shared D3D9Ex device released").size(), 1u);
}

}  // namespace
}  // namespace video_test
