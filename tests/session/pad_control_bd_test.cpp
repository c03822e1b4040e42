// The Baidu session against the real Baidu library and simulated phones: when start2 starts,
// what the phone is asked to cast, levels, disconnections, the large flow with its window, and
// the tokens it asks for itself.
#include "baidu_session_fixture.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "service/baidu_token_switches.h"
#include "service/service.h"

namespace session_test {
namespace {

using phonelink::Role;
using PadControlBDStart = BaiduSessionTest;
using PadControlBDCast = BaiduSessionTest;
using PadControlBDLevel = BaiduSessionTest;
using PadControlBDDisconnect = BaiduSessionTest;
using PadControlBDLargeFlow = BaiduSessionTest;

// A preview-token callback that counts the equipment ids it is asked for.
struct TokenAsks {
  // The lambda keeps a bare pointer to this object, so the object has to outlive every call a
  // session can still make through it.
  std::function<void(int)> callback() {
    return [this](int id) {
      std::lock_guard<std::mutex> hold(lock);
      ids.push_back(id);
    };
  }
  // Takes the same lock as the callback, because runUntil polls the count while a disconnection
  // may be adding an id from another thread.
  int count() {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(ids.size());
  }
  std::mutex lock;
  std::vector<int> ids;
};

// Each row gives the phone states in which no stream can start and checks two things apart: how
// often the deferral is logged, and that no hello reaches the phone. Muting or a window silences
// the log line but does not open a connection.
TEST_F(PadControlBDStart, DeviceThatCannotStreamDefersOnlyAnUnmutedPreviewWithoutWindow) {
  struct Case {
    int status;
    int cvmStatus;
    bool muted;
    bool window;
    int deferLines;
  };
  // An unmuted preview tries twice: once as the grid unmutes it, once here.
  const Case cases[] = {
      {2, 100, false, false, 2}, {1, 103, false, false, 2}, {2, 100, true, false, 0}, {2, 101, false, true, 0},
  };
  for (const Case& c : cases) {
    // Rows one and three look for the same text, status=2 cvmStatus=100. Without clearing, the
    // muted row would find the two lines of the first row and fail its expected 0.
    LogLines::instance().clear();
    auto pad = baiduPad(kBaiduPad, kBaiduId, c.status, c.cvmStatus);
    givePreviewToken(*pad);
    BaiduWindow window;
    auto s = session(pad);
    if (c.window) s->setPadBase(&window);
    s->setMuteState(c.muted, true);
    const auto before = hellos().size();
    s->start2();
    EXPECT_EQ(LogLines::instance().count("Baidu preview start deferred equipmentId=101 status=" + std::to_string(c.status) +
                                         " cvmStatus=" + std::to_string(c.cvmStatus)),
              c.deferLines)
        << c.status << " " << c.cvmStatus;
    // The predicate given to stays names the event that must not happen while it waits; here any
    // change in the number of hellos fails the row.
    EXPECT_TRUE(stays([&] { return hellos().size() != before; }, std::chrono::milliseconds(200)));
    EXPECT_FALSE(s->isStarting());
  }
}

TEST_F(PadControlBDStart, PreviewWithoutScreenPortAsksForOneToken) {
  // Only the port is missing: session id and address are filled in, so the test shows that a zero
  // port by itself makes the preview data unusable and leads to a token request.
  auto pad = baiduPad();
  pad->updateBaiduConnection([](BaiduConnection& c) {
    c.sessionId = "bd-set";
    c.screenIp = "127.0.0.1";
    c.screenPort = 0;
  });
  TokenAsks asks;
  auto s = session(pad);
  s->setFrameCallback(asks.callback());
  const auto before = hellos().size();
  s->setMuteState(false, true);
  s->start2();
  // Two tries have run by now, one from unmuting and one from start2. The second finds the request
  // still pending, so the callback has been asked once and not twice.
  EXPECT_EQ(asks.count(), 1);
  EXPECT_EQ(asks.ids.front(), kBaiduId);
  EXPECT_TRUE(s->isPreviewTokenPending());
  EXPECT_EQ(LogLines::instance().count("Baidu preview token queued equipmentId=101 padCode=BD0000101"), 1);
  EXPECT_TRUE(stays([&] { return hellos().size() != before; }, std::chrono::milliseconds(200)));

  // Without a callback the request is logged and not left pending.
  s->clearPreviewTokenPending();
  s->setFrameCallback({});
  // The pending mark was cleared just before, since a start that finds a request pending asks for
  // nothing and would not get as far as the missing callback.
  s->start2();
  EXPECT_EQ(LogLines::instance().count("Baidu preview token request callback missing equipmentId=101"), 1);
  EXPECT_FALSE(s->isPreviewTokenPending());
}

TEST_F(PadControlBDStart, TwoStartsBeforeTheConnectionMakeOneConnection) {
  auto pad = baiduPad();
  givePreviewToken(*pad);
  auto s = session(pad);
  const auto before = hellos().size();
  s->setMuteState(false, true);  // starts
  s->start2();
  s->start2();
  ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  // One hello more than before is the wanted connection, so the wait looks for a second one. The
  // size is then asserted again before back() is read.
  EXPECT_TRUE(stays([&] { return hellos().size() > before + 1; }, std::chrono::milliseconds(300)));
  ASSERT_EQ(hellos().size(), before + 1);
  EXPECT_EQ(hellos().back().role, Role::Preview);
  EXPECT_EQ(hellos().back().width, 288);
  EXPECT_EQ(hellos().back().height, 512);
  EXPECT_EQ(hellos().back().fps, 10);
  EXPECT_EQ(LogLines::instance().count("PadControlBD::onConnected equipmentId=101 padCode=BD0000101 isLargeFlow=false "
                                       "player=false preview=true window=false"),
            1);
}

// Each of these calls must return early when there is no record. The tests at the end show that
// they leave no trace but their skip lines: no large flow and no token request.
TEST_F(PadControlBDStart, SessionWithoutRecordSkips) {
  auto s = session(nullptr);
  s->start2();
  s->reqBaiduToken(false);
  s->requestPreviewToken();
  s->stopSyncPlayer();
  s->startSyncWithToken();
  // Zero is also what a connected session returns for a level it does send, so the return value
  // does not tell whether the phone was told.
  EXPECT_EQ(s->setVideoLevel(2), 0);
  EXPECT_FALSE(s->restartPreviewIfIdle());
  EXPECT_EQ(LogLines::instance().count("PadControlBD::start2 skipped because m_padInfo is null"), 1);
  EXPECT_EQ(LogLines::instance().count("PadControlBD::reqBaiduToken skipped because m_padInfo is null"), 1);
  EXPECT_FALSE(s->isLargeFlow());
  EXPECT_EQ(tokenRequests(), 0);
}

TEST_F(PadControlBDStart, NewSessionCountsItsCardsAsPortraitUntilTold) {
  auto s = session(baiduPad());
  EXPECT_EQ(s->cardPortrait(), 1);
  s->setCardPortrait(0);
  EXPECT_EQ(s->cardPortrait(), 0);
}

// What each mute state asks the phone to cast: "cast <video> <audio>".
TEST_F(PadControlBDCast, LargeFlowFollowsTheMuteFlagsAndAPreviewAlwaysCastsVideo) {
  // This session has a phone of its own, GEN00001, so its inputs do not mix with those of the
  // preview further down, which are read with inputs() and no argument.
  auto large = connectedLarge(nullptr, "GEN00001", 100001);
  struct Case {
    bool muteVideo;
    bool muteAudio;
    const char* cast;
  };
  // Audio is cast only while video is cast too. In the last row audio is not muted, yet muting the
  // video alone gives "cast 0 0".
  const Case cases[] = {{true, true, "cast 0 0"}, {false, true, "cast 1 0"}, {false, false, "cast 1 1"},
                        {true, false, "cast 0 0"}};
  for (const Case& c : cases) {
    const auto before = inputs("GEN00001").size();
    large->setMuteState(c.muteVideo, c.muteAudio);
    ASSERT_TRUE(runUntil([&] { return inputs("GEN00001").size() > before; })) << c.cast;
    EXPECT_EQ(inputs("GEN00001").back(), c.cast);
  }
  // With a window attached the mute flags no longer decide: both are set to true below and the
  // phone is still asked for "cast 1 1".
  BaiduWindow window;
  large->setPadBase(&window);
  const auto before = inputs("GEN00001").size();
  large->setMuteState(true, true);
  ASSERT_TRUE(runUntil([&] { return inputs("GEN00001").size() > before; }));
  EXPECT_EQ(inputs("GEN00001").back(), "cast 1 1");
  // The window was declared after the session and is destroyed before it, so it is detached here;
  // the session would otherwise be left with a pointer to a dead window.
  large->setPadBase(nullptr);

  auto preview = connectedPreview();
  for (const Case& c : cases) {
    // All four rows expect the same text, "cast 1 0", so the last input alone could be left over
    // from the row before. Only a grown count proves that this call sent something.
    const auto count = inputs().size();
    preview->setMuteState(c.muteVideo, c.muteAudio);
    ASSERT_TRUE(runUntil([&] { return inputs().size() > count; }));
    EXPECT_EQ(inputs().back(), "cast 1 0");
  }
}

TEST_F(PadControlBDLevel, LevelsReachThePhoneAndAnInvalidOneFallsBackToOne) {
  // Without a connection the level is neither sent nor logged, although the call returns 0 as
  // usual.
  auto idle = session(baiduPad("GEN00002", 100002));
  EXPECT_EQ(idle->setVideoLevel(2), 0);
  EXPECT_EQ(LogLines::instance().count("PadControlBD::setVideoLevel equipmentId=100002"), 0);

  auto s = connectedLarge();
  LogLines::instance().clear();
  EXPECT_EQ(s->setVideoLevel(4), 0);
  // The phone notes width x height, frame rate and bitrate in that order, so level 4 arrives as
  // 288x512 at 1 fps and 512 kbps, the values the log line spells out.
  ASSERT_TRUE(runUntil([&] { return inputSeen("level 288x512 1 512"); }));
  EXPECT_EQ(LogLines::instance().count(
                "PadControlBD::setVideoLevel equipmentId=101 level=4 width=288 height=512 fps=1 bitrateKbps=512"),
            1);

  // Level 7 is replaced by 1 before it is stored or sent: getVideoLevel returns 1 and the phone
  // receives the values of level 1, 576x1024 at 15 fps and 2048 kbps.
  s->setVideoLevel(7);
  EXPECT_EQ(LogLines::instance().count("PadControlBD::setVideoLevel invalid level=7, fallback level=1"), 1);
  EXPECT_EQ(s->getVideoLevel(), 1);
  EXPECT_TRUE(runUntil([&] { return inputSeen("level 576x1024 15 2048"); }));
}

TEST_F(PadControlBDDisconnect, IdleTimeOutRestartsAnUnmutedPreviewWithTheSameSession) {
  auto s = connectedPreview();
  const auto before = hellos();
  ASSERT_TRUE(postService("/_test/phone/BD0000101/idle", [] {
    Json::Value body;
    body["previews"] = true;
    return body;
  }()));
  const std::string sessionId = s->getPadInfo()->baiduConnection().sessionId;
  // Both conditions are needed: the session may still count as connected just after the request,
  // and a new hello comes before the session is connected again.
  ASSERT_TRUE(runUntil([&] { return hellos().size() == before.size() + 1 && s->isConnected(); }));
  EXPECT_EQ(s->getPadInfo()->baiduConnection().sessionId, sessionId);
  // An idle time-out does not spend the token, so the restart reuses the stored session id and
  // requests nothing from the service.
  EXPECT_EQ(tokenRequests(), 0);
  EXPECT_EQ(LogLines::instance().count("PadControlBD onDisconnected BD0000101 196614"), 1);

  // Muted, the preview stays down.
  s->setMuteState(true, true);
  const auto count = hellos().size();
  Json::Value body;
  body["previews"] = true;
  ASSERT_TRUE(postService("/_test/phone/BD0000101/idle", body));
  // The disconnection has to be seen first. Watching for new hellos while the old stream was still
  // up would prove nothing about a restart.
  ASSERT_TRUE(runUntil([&] { return !s->isConnected(); }));
  EXPECT_TRUE(stays([&] { return hellos().size() != count; }));
}

TEST_F(PadControlBDDisconnect, ExpiredPreviewTokenIsDroppedAndAskedForOnce) {
  TokenAsks asks;
  auto s = connectedPreview();
  s->setFrameCallback(asks.callback());
  ASSERT_TRUE(postService("/_test/phone/BD0000101/expire"));
  ASSERT_TRUE(runUntil([&] { return asks.count() == 1; }));
  const BaiduConnection link = s->getPadInfo()->baiduConnection();
  EXPECT_TRUE(link.sessionId.empty());
  EXPECT_TRUE(link.controlIp.empty());
  // Dropping the token empties the session id and the control address but leaves the screen port,
  // so a port that is not zero does not mean a token is held.
  EXPECT_EQ(link.screenPort, service_->linkPort());
  // The library reporting it again before the token came asks nothing more.
  s->onDisconnected(kSWTokenExpired, 0);
  EXPECT_EQ(asks.count(), 1);
  // A preview token is asked for through the callback, never by the session's own request to the
  // service; a control token goes the other way, as the next test shows.
  EXPECT_EQ(tokenRequests(), 0);
}

TEST_F(PadControlBDDisconnect, ExpiredControlTokenAsksForANewOneAndReconnects) {
  // The request for a new token carries this value as idleTime, so it must be set before the token
  // expires. Where it is left alone, the token test below sees 1800.
  GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds = 600;
  auto s = connectedLarge();
  const std::string oldSession = s->getPadInfo()->baiduConnection().sessionId;
  const auto hellosBefore = hellos().size();
  ASSERT_TRUE(postService("/_test/phone/BD0000101/expire"));
  ASSERT_TRUE(runUntil([&] { return tokenRequests() == 1; }));
  const Json::Value body = tokenBodies().front();
  EXPECT_EQ(body["instanceCodeList"][0].asString(), kBaiduPad);
  EXPECT_EQ(body["grantControl"].asString(), "CONTROL");
  EXPECT_EQ(body["idleTime"].asInt(), 600);
  EXPECT_FALSE(body["isPreview"].asBool());
  ASSERT_TRUE(runUntil([&] { return s->isControlConnected(); }));
  const BaiduConnection link = s->getPadInfo()->baiduConnection();
  EXPECT_NE(link.sessionId, oldSession);
  // A new control token is stored twice, as the current session and as the cached one, which
  // startSyncWithToken later takes up.
  EXPECT_EQ(link.cachedSessionId, link.sessionId);
  EXPECT_EQ(hellos().size(), hellosBefore + 1);
}

// With a window attached, the session passes the expiry code on and leaves the rest to the window:
// it keeps its old token data and requests no new token, unlike the large flow without a window
// above.
TEST_F(PadControlBDDisconnect, WindowAloneHearsOfItsDisconnection) {
  BaiduWindow window;
  auto s = connectedLarge(&window);
  ASSERT_TRUE(postService("/_test/phone/BD0000101/expire"));
  ASSERT_TRUE(runUntil([&] { return window.has("disconnected 196621"); }));
  EXPECT_FALSE(s->getPadInfo()->baiduConnection().sessionId.empty());
  EXPECT_TRUE(stays([&] { return tokenRequests() > 0; }, std::chrono::milliseconds(300)));
}

TEST_F(PadControlBDDisconnect, CutLargeFlowIsNotConnectedUntilTheLibraryReconnects) {
  auto s = connectedLarge();
  Json::Value body;
  body["bytes"] = 0;
  ASSERT_TRUE(postService("/_test/phone/BD0000101/cut", body));
  // Waiting for the loss first matters, because the next wait would otherwise be satisfied at once
  // by the connection that is about to be cut.
  ASSERT_TRUE(runUntil([&] { return !s->isControlConnected(); }));
  ASSERT_TRUE(runUntil([&] { return s->isControlConnected(); }));
  EXPECT_GE(LogLines::instance().count("PadControlBD onReconnecting equipmentId=101 padCode=BD0000101 nthTime=1 "
                                       "isLargeFlow=true"),
            1);
}

TEST_F(PadControlBDLargeFlow, TokenReplyStartsTheWindowsFlowAndStopsThePreview) {
  auto s = connectedPreview();
  ASSERT_EQ(streams(kBaiduPad, Role::Preview), 1);
  BaiduWindow window;
  s->setPadBase(&window);
  s->setLargeFlow(true);
  s->markIdle();
  s->setMuteState(false, false);
  // The argument says whether a preview token is wanted. False sends isPreview=false, and the
  // reply is used only if the session is still in large flow when it arrives, so
  // setLargeFlow(true) has to come first.
  s->reqBaiduToken(false);
  ASSERT_TRUE(runUntil([&] { return window.has("success") && window.has("first frame"); }));
  EXPECT_EQ(window.threadOf("first frame"), 0);
  EXPECT_TRUE(s->isControlConnected());
  // The phone sees the streams change in its own time, after the window has its first frame, so
  // the switch from one preview to one control stream is waited for.
  EXPECT_TRUE(runUntil([&] { return streams(kBaiduPad, Role::Preview) == 0 && streams(kBaiduPad, Role::Control) == 1; }));
  EXPECT_TRUE(runUntil([&] { return window.display.frames.load() > 0 && window.display.havePic(); }));
  const Json::Value body = tokenBodies().at(0);
  EXPECT_EQ(body["idleTime"].asInt(), 1800);
  EXPECT_FALSE(body["isPreview"].asBool());
  const BaiduConnection link = s->getPadInfo()->baiduConnection();
  EXPECT_EQ(link.cachedSessionId, link.sessionId);
  EXPECT_GT(link.cachedAt, 0);
  // Session ids are credentials: no log line carries one.
  EXPECT_EQ(LogLines::instance().count(link.sessionId), 0);
}

TEST_F(PadControlBDLargeFlow, ReplyAfterTheWindowLeftIsStale) {
  auto pad = baiduPad();
  auto s = session(pad);
  auto& switches = service_->service().context().store<service::BaiduTokenSwitches>();
  // Holding the service's reply opens the gap the test needs: the request leaves as large flow,
  // the flag changes while the reply is held, and only then is the reply released.
  switches.hold();
  s->setLargeFlow(true);
  s->reqBaiduToken(false);
  ASSERT_TRUE(runUntil([&] { return switches.heldCount() == 1; }));
  s->setLargeFlow(false);
  switches.release();
  ASSERT_TRUE(runUntil([&] {
    return LogLines::instance().count("PadControlBD::reqBaiduToken ignored stale response equipmentId=101 "
                                      "requestedPreview=false currentLargeFlow=false") == 1;
  }));
  // Read only after the stale line is logged, as the id would also be empty while the reply was
  // still on its way.
  EXPECT_TRUE(pad->baiduConnection().sessionId.empty());
}

TEST_F(PadControlBDLargeFlow, TokenFailureReachesTheWindowWithTheSession) {
  service::Switch failure;
  failure.body = R"({"code":500,"msg":"令牌失败","data":null})";
  service_->service().context().switches().set("/quenvar/api/pcPadManage/getSingleToken", failure);
  BaiduWindow window;
  auto s = session(baiduPad());
  s->setPadBase(&window);
  s->setLargeFlow(true);
  s->reqBaiduToken(false);
  ASSERT_TRUE(runUntil([&] { return window.has("error 500 令牌失败"); }));
  // The error carries the session's own address, so the window can tell which session failed.
  EXPECT_EQ(window.lastErrorData(), static_cast<void*>(s.get()));
  EXPECT_EQ(LogLines::instance().count("PadControlBD::reqBaiduToken failed padCode=BD0000101 code=500"), 1);
}

TEST_F(PadControlBDLargeFlow, DelayAndClipboardReachTheWindow) {
  BaiduWindow window;
  auto s = connectedLarge(&window);
  Json::Value clip;
  clip["text"] = "copied text";  // the player hands the phone's clipboard over as {"content": ...}
  ASSERT_TRUE(postService("/_test/phone/BD0000101/clipboard", clip));
  EXPECT_TRUE(runUntil([&] { return window.has(R"(clipboard {"content":"copied text"})"); }));
  EXPECT_TRUE(runUntil([&] { return window.has("delay 1"); }));
}

TEST_F(PadControlBDLargeFlow, SyncFollowerStartsWithTheCachedTokenAndLeavesAsAMutedPreview) {
  auto s = connectedPreview();
  giveControlToken(*s->getPadInfo(), true);
  // Stopping the preview also puts the session into large flow. The wait below lets the preview
  // stream leave the phone before the control stream is started with the cached token.
  s->stopSyncPlayer();
  EXPECT_TRUE(s->isLargeFlow());
  ASSERT_TRUE(runUntil([&] { return streams(kBaiduPad, Role::Preview) == 0; }));
  s->startSyncWithToken();
  ASSERT_TRUE(runUntil([&] { return s->isControlConnected(); }));
  const BaiduConnection link = s->getPadInfo()->baiduConnection();
  EXPECT_EQ(link.sessionId, link.cachedSessionId);
  EXPECT_EQ(hellos().back().role, Role::Control);

  // A phone window open for the device keeps its player.
  s->getPadInfo()->largeWindowOpen = true;
  // True means this call took the session out of large flow; the repeat below returns false
  // because there is nothing left to leave. The session reports no control connection from here
  // on, though the phone still has the control stream that the open window uses.
  EXPECT_TRUE(s->stopPlayers(false));
  EXPECT_FALSE(s->isLargeFlow());
  EXPECT_FALSE(s->isControlConnected());
  EXPECT_TRUE(stays([&] { return streams(kBaiduPad, Role::Control) == 0; }, std::chrono::milliseconds(300)));
  EXPECT_FALSE(s->stopPlayers(false));

  // restart: an unmuted preview that starts at once, here by asking for its token.
  TokenAsks asks;
  s->setFrameCallback(asks.callback());
  s->getPadInfo()->largeWindowOpen = false;
  // stopPlayers has cleared the flag, so it is set again to give restart a large flow to leave.
  // With largeWindowOpen now false, restart may close the control stream as well.
  s->setLargeFlow(true);
  s->restart();
  EXPECT_FALSE(s->isLargeFlow());
  EXPECT_EQ(asks.count(), 0);  // the preview data are still there: it starts
  EXPECT_TRUE(runUntil([&] { return streams(kBaiduPad, Role::Control) == 0 && streams(kBaiduPad, Role::Preview) == 1; }));
}

TEST_F(PadControlBDLargeFlow, MissingTokenDataStartsNothing) {
  auto pad = baiduPad();
  auto s = session(pad);
  s->stopSyncPlayer();
  s->startSyncWithToken();
  EXPECT_EQ(LogLines::instance().count("PadControlBD::startSyncWithToken missing token data equipmentId=101 "
                                       "padCode=BD0000101 sessionIdEmpty=true controlIpEmpty=true controlPort=0"),
            1);
  // A start given up for lack of data must not leave the session marked as starting.
  EXPECT_FALSE(s->isStarting());
}

TEST_F(PadControlBDLargeFlow, InputMethodSettingReachesThePhone) {
  StorageManager::instance().setInt("setting_input_method_mode", 1);
  // The setting is stored before the session connects, so the first command shows that connecting
  // applies it without a call to applyInputMethodMode.
  auto s = connectedLarge();
  EXPECT_TRUE(runUntil([&] { return inputSeen("command 13 1 "); }));
  // Logged by the session's send queue once the phone has it.
  EXPECT_TRUE(runUntil([] {
    return LogLines::instance().count(
               "Baidu input method applied mode=local platform=4 active=0 result=0 padCode=BD0000101") == 1;
  }));
  StorageManager::instance().setInt("setting_input_method_mode", 0);
  // Changing the stored setting does not reach a running session in itself; this call reads it
  // again and sends the new value, 0 in place of 1.
  s->applyInputMethodMode();
  EXPECT_TRUE(runUntil([&] { return inputSeen("command 13 0 "); }));
}

}  // namespace
}  // namespace session_test
