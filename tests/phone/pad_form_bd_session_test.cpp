// The Baidu phone window's large stream: the render mode, the prewarmed token, the session-limit
// retry and the reconnect answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "baidu_phone_fixture.h"
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/time_utils.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/command_line.h"
#include "session/pad_control_bd.h"
#include "video/d3d_renderer.h"
#include "video/shared_d3d9ex_pool.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Drives real phone windows through the choice of render mode, the reuse or fetching of a control
// token, the freeing of a session by closing another window, and the answers to a reconnect. Most
// cases take a count of token requests before a step and compare it afterwards, so a baseline has
// to be read after all earlier traffic has ended. Windows close and connect asynchronously:
// runUntil waits for a condition, and with a predicate that stays false it is a plain wait that
// gives an unwanted effect time to show. The device limit and the environment variable are
// process-wide, so TearDown puts them back before the base class tears down.
class PadFormBDSessionTest : public BaiduPhoneTest {
 protected:
  void TearDown() override {
    SharedD3d9ExPool::setConfiguredDeviceLimit(0);
    unsetenv("KAVO_BD_LARGE_RENDER_MODE");
    BaiduPhoneTest::TearDown();
  }

  // Opens windows of the three Baidu phones as abnormal ones (no streams) with these stamps.
  std::vector<PadFormBD*> openStamped(const std::vector<std::int64_t>& stamps) {
    std::vector<PadFormBD*> windows;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      // The status has to be abnormal before the window opens, or the window would start a stream.
      baiduPad(static_cast<int>(i))->cvmStatus = 114;
      windows.push_back(openBaidu(baiduPad(static_cast<int>(i))));
      // Opening a window writes a stamp of its own, so the chosen one is set afterwards; set
      // earlier, it would be overwritten.
      baiduPad(static_cast<int>(i))->largeWindowStamp = stamps[i];
    }
    return windows;
  }
};

// Each row sets all four inputs, then asks for the mode. Shared needs a pool: with a limit of 0
// even an explicit "shared" gives per-window. An unknown value such as "fast" gives per-window
// despite a pool of 5, while an ignored input, like the upper-case prefix, leaves the pool's
// default of shared. Only the value is matched without regard to case.
TEST_F(PadFormBDSessionTest, RenderModeFollowsTheConfigurationAndDebugOverrides) {
  struct Case {
    const char* name;
    bool debug;
    int limit;
    std::vector<std::string> arguments;
    const char* environment;
    int mode;
  };
  // 64 characters is the shortest length refused; the checks after the loop show that 63 still
  // pass.
  const std::string tooLong(64, 's');
  const Case cases[] = {
      {"product, pool off", false, 0, {}, nullptr, D3dRenderer::kModePerWindow},
      {"product, pool of 5", false, 5, {}, nullptr, D3dRenderer::kModeShared},
      {"product ignores the switch", false, 5, {"kavo", "--kavo-bd-large-render-mode=per-window"}, nullptr,
       D3dRenderer::kModeShared},
      {"debug switch, any case", true, 5, {"kavo", "--kavo-bd-large-render-mode=PER-WINDOW"}, nullptr,
       D3dRenderer::kModePerWindow},
      {"debug p0 switch", true, 5, {"kavo", "--kavo-p0-bd-large-render-mode=d3d"}, nullptr, D3dRenderer::kModePerWindow},
      {"prefix is exact", true, 5, {"kavo", "--KAVO-bd-large-render-mode=d3d"}, nullptr, D3dRenderer::kModeShared},
      {"shared with the pool off", true, 0, {"kavo", "--kavo-bd-large-render-mode=shared"}, nullptr,
       D3dRenderer::kModePerWindow},
      {"invalid value", true, 5, {"kavo", "--kavo-bd-large-render-mode=fast"}, nullptr, D3dRenderer::kModePerWindow},
      {"environment", true, 5, {"kavo"}, "per-window-d3d9", D3dRenderer::kModePerWindow},
      {"environment of 64 characters", true, 5, {"kavo"}, tooLong.c_str(), D3dRenderer::kModeShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppEnvironment::setDebugEnvironmentForTesting(c.debug);
    SharedD3d9ExPool::setConfiguredDeviceLimit(c.limit);
    win::setCommandLineForTesting(c.arguments);
    // A row without an environment value must unset the variable, or it would inherit the one from
    // an earlier row.
    if (c.environment) setenv("KAVO_BD_LARGE_RENDER_MODE", c.environment, 1);
    else unsetenv("KAVO_BD_LARGE_RENDER_MODE");
    EXPECT_EQ(PadFormBD::chooseRenderMode(), c.mode);
  }

  std::string source;
  // The last row left the debug environment on and a command line without a switch, so these calls
  // get as far as the environment variable.
  setenv("KAVO_BD_LARGE_RENDER_MODE", tooLong.c_str(), 1);
  EXPECT_EQ(PadFormBD::resolveRenderMode(source), L"");
  EXPECT_EQ(source, "invalid-environment");
  // Dropping one character leaves 63. The text comes back although it names no mode, so this step
  // limits the length and does not judge the value.
  setenv("KAVO_BD_LARGE_RENDER_MODE", tooLong.substr(1).c_str(), 1);
  EXPECT_EQ(PadFormBD::resolveRenderMode(source).size(), 63u);
  EXPECT_EQ(source, "environment");
}

TEST_F(PadFormBDSessionTest, PrewarmedTokenIsReusedOnlyWhileFreshAndWhole) {
  struct Case {
    const char* name;
    std::int64_t age;
    int port;
    bool usable;
  };
  // The age limit is inclusive: 300000 ms passes and 300001 does not. An age of -1 puts cachedAt
  // one millisecond after now, which is refused rather than taken as very fresh.
  const Case cases[] = {{"300000 ms", 300000, 7000, true},
                        {"300001 ms", 300001, 7000, false},
                        {"from the future", -1, 7000, false},
                        {"port 0", 1000, 0, false}};
  // The time is passed in as a fixed number, so the boundary rows do not depend on the clock.
  const std::int64_t now = 1'800'000'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadInfo pad;
    pad.updateBaiduConnection([&](BaiduConnection& link) {
      link.cachedSessionId = "s";
      link.cachedControlIp = "127.0.0.1";
      link.cachedControlPort = c.port;
      link.cachedAt = now - c.age;
    });
    EXPECT_EQ(PadFormBD::prewarmedTokenUsable(pad, now, nullptr), c.usable);
  }
}

TEST_F(PadFormBDSessionTest, AFreshPrewarmedTokenStartsWithoutATokenRequest) {
  // A first window fetches a token; the record keeps it as the prewarmed one for the next.
  auto pad = baiduPad();
  PadFormBD* first = openPlaying(pad);
  ASSERT_NE(first, nullptr);
  const BaiduConnection link = pad->baiduConnection();
  ASSERT_TRUE(link.hasControlData());
  closeBaidu(first);
  // A connected session can also be adopted without a token request, so the old controls are
  // dropped; otherwise the unchanged count could have that cause instead of the cached token.
  GlobalData::instance().padControls()->clear();
  pad->updateBaiduConnection([&](BaiduConnection& c) {
    c.cachedSessionId = link.sessionId;
    c.cachedControlIp = link.controlIp;
    c.cachedControlPort = link.controlPort;
    c.cachedAt = utils::getTimeInMilliseconds();
    // With the live fields empty, only the cached copy can supply the control address.
    c.sessionId.clear();
    c.controlIp.clear();
    c.controlPort = 0;
  });
  const auto requests = requestBodies("/pcPadManage/getSingleToken").size();
  PadFormBD* second = openPlaying(pad);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(requestBodies("/pcPadManage/getSingleToken").size(), requests);
}

TEST_F(PadFormBDSessionTest, SessionLimitRetryClosesTheOldestOtherWindow) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;
    std::vector<bool> recording;
    int closed;  // index of the window that closes, -1 none
  };
  // In the first row 0 does not count as a stamp and 3 is below 7, so index 2 closes. In the
  // third, index 0 has the lowest stamp but is recording, so the choice moves on to stamp 2 at
  // index 1.
  const Case cases[] = {
      {"oldest non-zero stamp", {7, 0, 3}, {false, false, false}, 2},
      {"a tie goes to the smaller id", {5, 5, 0}, {false, false, false}, 0},
      {"never a recording window", {1, 2, 0}, {true, false, false}, 1},
      {"none qualifies", {1, 2, 3}, {true, true, true}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PadFormBD*> windows = openStamped(c.stamps);
    for (std::size_t i = 0; i < windows.size(); ++i) baiduPad(static_cast<int>(i))->macroRecording = c.recording[i];
    EXPECT_EQ(PadFormBD::closeOtherSwitchedWindow(999), c.closed >= 0);
    // The return value only tells that a window was chosen; the close itself needs time to finish.
    runUntil([] { return false; }, 50ms);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      EXPECT_EQ(baiduWindowOf(kBaiduIds[i]) == nullptr, static_cast<int>(i) == c.closed) << i;
      // The flag belongs to the pad, not to the window, so it would outlast the windows destroyed
      // below.
      baiduPad(static_cast<int>(i))->macroRecording = false;
    }
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    runUntil([] { return false; }, 20ms);
  }
}

TEST_F(PadFormBDSessionTest, RetryAsksForAFreshTokenAfterTheClosedWindowLetGo) {
  std::vector<PadFormBD*> others = openStamped({4});
  PadFormBD* window = openPlaying(baiduPad(1));
  ASSERT_NE(window, nullptr);
  const auto requests = requestBodies("/pcPadManage/getSingleToken").size();
  window->freeSessionAndRetry();
  EXPECT_TRUE(runUntil([&] { return baiduWindowOf(kBaiduIds[0]) == nullptr; }));
  // The other window is gone by now, yet no request may follow during this wait. The retry is held
  // by a timer that advance(300ms) fires, and then exactly one request goes out.
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(requestBodies("/pcPadManage/getSingleToken").size(), requests);
  advance(300ms);
  EXPECT_TRUE(runUntil([&] { return requestBodies("/pcPadManage/getSingleToken").size() == requests + 1; }));
  EXPECT_TRUE(runUntil([&] { return window->session()->isControlConnected(); }));
}

TEST_F(PadFormBDSessionTest, ReconnectOnAnOfflinePhoneIsRejectedAndExitCloses) {
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  // With this status a reconnect is turned down: the window stays and no token is asked for, so
  // the same baseline still serves the next step.
  pad->cvmStatus = 103;
  const auto requests = requestBodies("/pcPadManage/getSingleToken").size();
  window->onSessionReconnect(0, false);
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(baiduWindowOf(kBaiduIds[0]), window);
  EXPECT_EQ(requestBodies("/pcPadManage/getSingleToken").size(), requests);

  pad->cvmStatus = 100;
  const std::int64_t started = window->bigStreamStartTime();
  // An idle reconnect fetches a new token but keeps the stream's start time, so the time already
  // counted is not reset.
  window->onIdleReconnect(0, false);
  EXPECT_TRUE(runUntil([&] { return requestBodies("/pcPadManage/getSingleToken").size() == requests + 1; }));
  EXPECT_EQ(window->bigStreamStartTime(), started);
  EXPECT_TRUE(runUntil([&] { return window->isFirstFrameShown(); }));

  // The first argument carries the answer: 0 above asked to reconnect, 1 closes the window.
  window->onSessionReconnect(1, false);
  EXPECT_TRUE(runUntil([&] { return baiduWindowOf(kBaiduIds[0]) == nullptr; }));
}

}  // namespace
}  // namespace phone_test

namespace phone_test {
namespace {

TEST_F(PadFormBDSessionTest, AConnectedSyncSessionIsAdoptedWithoutAToken) {
  auto pad = baiduPad();
  // Group sync opened the control stream already: a first window fetched the token.
  PadFormBD* first = openPlaying(pad);
  ASSERT_NE(first, nullptr);
  // Its telemetry goes out after it: the clear below must not come before the first window's entry.
  ASSERT_TRUE(runUntil([&] { return !pageEvents("ON_EVENT_ENTER_POD", pad->padCode).empty(); }));
  // Taken while the window still exists, because the window pointer must not be used after
  // closeBaidu.
  auto session = first->session();
  closeBaidu(first);
  // Restarting the session by hand puts it in the state group sync would leave: connected and with
  // a control player, but without a window. The wait below ensures that the new window finds it
  // ready.
  session->setLargeFlow(true);
  session->setMuteState(false, false);
  session->start2();
  ASSERT_TRUE(runUntil([&] { return session->isControlConnected() && session->hasControlPlayer(); }));
  serviceClearTelemetry();
  const auto tokens = requestBodies("/pcPadManage/getSingleToken").size();
  // Read after the manual start, whose own hello is thus part of the baseline; any later one would
  // mean that the window connected again.
  const auto hellos = getService("/_test/phone/" + pad->padCode + "/hellos")["data"].size();

  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->session(), session);
  EXPECT_TRUE(runUntil([&] { return window->isFirstFrameShown(); }));
  ASSERT_TRUE(runUntil([&] { return !pageEvents("ON_EVENT_ENTER_POD", pad->padCode).empty(); }));
  // Gives a second entry event time to arrive, so that the count of one also rules out duplicates.
  runUntil([] { return false; }, 300ms);
  EXPECT_EQ(pageEvents("ON_EVENT_ENTER_POD", pad->padCode).size(), 1u);
  EXPECT_EQ(requestBodies("/pcPadManage/getSingleToken").size(), tokens);
  EXPECT_EQ(getService("/_test/phone/" + pad->padCode + "/hellos")["data"].size(), hellos);
  EXPECT_TRUE(session->isControlConnected());
}

}  // namespace
}  // namespace phone_test
