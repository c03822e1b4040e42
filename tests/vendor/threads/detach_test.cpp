// Sinks, observers and listeners that die right after the call that detaches them, while
// frames flow: none is called afterwards (run under ThreadSanitizer, a late call is a race on
// freed memory as well as a failed check). And start/stop cycles leave nothing running.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <thread>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "service/phones/phone_link_server.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Counts calls that arrive after the object was detached; each call lingers a little so that
// a detaching call often meets one under way.
struct Tripwire {
  std::atomic<bool> detached{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
  // Reads detached on entry and again after the pause. The second read catches a call that began
  // before the detach and was still running when it returned, so a detaching call has to wait out
  // the call in progress, not just prevent new ones. A call that starts after the flag is set
  // counts twice, which is harmless because late is expected to be zero.
  void hit() {
    if (detached) ++late;
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (detached) ++late;
  }
};

// Acts as frame sink and session observer at once, with every counted callback going to one
// Tripwire. The Tripwire is held by reference and belongs to the test, so its counts can still be
// read after the sink is destroyed.
class QiracoreSink : public qiracore::VideoRenderSink, public qiracore::SessionObserver {
 public:
  explicit QiracoreSink(Tripwire& t) : t_(t) {}
  void onFrame(std::shared_ptr<qiracore::VideoFrame>) override { t_.hit(); }
  void onWSStatus(const std::string&) override { t_.hit(); }
  void onConnected() override { t_.hit(); }
  void onDisconnected() override { t_.hit(); }
  void onClose() override { t_.hit(); }
  void onRemoteRotation(int, int, int) override { t_.hit(); }
  void onClipboardMessage(const std::string&) override { t_.hit(); }
  void onFirstVideoFrame() override { t_.hit(); }
  void onScreenshot(std::shared_ptr<qiracore::VideoFrame>) override { t_.hit(); }
  void onNetworkDelay(int) override { t_.hit(); }
  void onIdleTimeout() override { t_.hit(); }
  void onError(int, const std::string&) override { t_.hit(); }
  void onCameraChanged(bool, bool) override { t_.hit(); }
  void onMicrophoneChanged(bool) override { t_.hit(); }
  // This callback and the four below it leave the counts alone, so they neither help a test reach
  // its six calls nor register as late.
  void onInjectVideoStreamResult(int, int, int, const std::string&) override {}
  void onInjectVideoStats(const std::string&) override {}
  void onVideoCaptureResult(int, const std::string&) override {}
  void onAudioCaptureResult(int, const std::string&) override {}
  void onImeInputState(bool, int) override {}
  void onCommandResult(int, const std::string&) override { t_.hit(); }

 private:
  Tripwire& t_;
};

class BaiduDisplay : public VideoDisplayWinBase {
 public:
  explicit BaiduDisplay(Tripwire& t) : t_(t) { setDstFormat(-1, 288, 512, 1); }
  void onOrientationChanged(int) override { t_.hit(); }
  void onFrameReady() override { t_.hit(); }

 private:
  Tripwire& t_;
};

// Gets its own Tripwire in the Baidu test, apart from the display's, because only the stop case
// detaches the listener as well.
class BaiduListener : public SWDataSourceListener {
 public:
  explicit BaiduListener(Tripwire& t) : t_(t) {}
  void onReconnecting(int) override { t_.hit(); }
  void onConnected() override { t_.hit(); }
  void onDisconnected(int, int) override { t_.hit(); }
  void onDisconnected(int) override { t_.hit(); }
  void onNetworkDelay(const char*) override { t_.hit(); }
  void onControlVideo(int, int) override { t_.hit(); }
  void onPadMessage(const char*, int) override { t_.hit(); }
  void onVideoQualityChange(const char*) override { t_.hit(); }

 private:
  Tripwire& t_;
};

// One object is external sink, session listener and batch listener, so it may be freed only when
// each role it was registered for has been released. That is why the cases below pair a call that
// drops the sink with stopSession or setListener(nullptr), while the batch stop has to release
// both by itself.
class VolcanoSink : public vecommon::VeExternalVideoSink, public vecommon::ISessionListener,
                    public vecommon::BatchControlListener {
 public:
  explicit VolcanoSink(Tripwire& t) : t_(t) {}
  void onFrame(vecommon::VeVideoFrame*) override { t_.hit(); }
  void onStreamHealthChanged(int) override { t_.hit(); }
  void onVideoStats(const VolcanoVideoStats&) override { t_.hit(); }
  void onPodJoined(const char*) override { t_.hit(); }
  void onBatchPodStartResult(int, int, const std::vector<const char*>&) override { t_.hit(); }
  void onPodJoin(const char*) override { t_.hit(); }
  void onFirstVideoFrameArrived(const char*, int) override { t_.hit(); }
  void onStop(const char*) override { t_.hit(); }
  void onError(const char*, int, const char*) override { t_.hit(); }
  void onWarning(const char*, int, const char*) override { t_.hit(); }

 private:
  Tripwire& t_;
};

// The tests share one LinkService with the generated phones GEN00001 to GEN00004. The Qiracore,
// Baidu, Volcano session and Volcano batch detach cases each use a different one, which keeps
// their streams apart.
class PhoneLinkDetachTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LinkService(4, "2"); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static LinkService* service_;
};
LinkService* PhoneLinkDetachTest::service_ = nullptr;

// Waits for frames to flow, detaches, and checks nothing came late. False when nothing flowed
// and so nothing was detached.
bool detachWhileFlowing(Tripwire& t, const std::function<void()>& detach) {
  // A single early event such as a connect is not enough: at least six calls must have arrived, so
  // that the detach competes with a stream of them.
  const bool flowing = waitUntil([&] { return t.calls > 5; }, std::chrono::seconds(20));
  EXPECT_TRUE(flowing) << "nothing reached the object in 20 s";
  if (!flowing) return false;
  detach();
  // Set only after detach() has returned, since calls during it are allowed. A call that slips in
  // between the return and this store is still caught by the second read in hit(), if it is in its
  // pause by then.
  t.detached = true;
  // The object is still alive during this wait, so a late call is counted here. The callers free
  // it afterwards, when a further call would touch freed memory.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(t.late.load(), 0);
  return true;
}

TEST_F(PhoneLinkDetachTest, QiracoreSinkAndObserverAreNotCalledAfterTheirDetachingCalls) {
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service_->linkPort());
  struct Case {
    const char* name;
    std::function<void(qiracore::PhoneClient&)> detach;
    // True puts the object under test in the observer role and turns on the clipboard pump; false
    // makes it the video sink, which the frames alone keep busy. The other role goes to a second
    // QiracoreSink whose counts are not checked.
    bool observer;
  };
  const Case cases[] = {
      {"setVideoSink(null)", [](qiracore::PhoneClient& c) { c.setVideoSink(nullptr); }, false},
      {"setSessionObserver(null)", [](qiracore::PhoneClient& c) { c.setSessionObserver(nullptr); }, true},
      {"stop", [](qiracore::PhoneClient& c) { c.stop(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tripwire t;
    auto sink = std::make_unique<QiracoreSink>(t);
    Tripwire quiet;
    QiracoreSink other(quiet);
    std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
    client->setSessionObserver(c.observer ? sink.get() : &other);
    client->setVideoSink(c.observer ? &other : sink.get());
    qiracore::SessionConfig config;
    config.padCode = "GEN00001";
    config.userId = qiracoreClientId(kUserId);
    client->start(config);
    // Clipboard texts from the phone keep the observer busy.
    std::atomic<bool> pumping{c.observer};
    std::thread pump([&] {
      while (pumping) {
        service_->phones().setClipboard("GEN00001", "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    // If nothing flowed, the detach was skipped and the client still holds the sink, so the client
    // is stopped here before the sink is freed.
    if (!detachWhileFlowing(t, [&] { c.detach(*client); })) client->stop();
    sink.reset();
    // The pump is still sending clipboard texts when the sink is freed, so an observer call that
    // survived the detach would land on freed memory. Clearing the flag must precede the join,
    // which would otherwise wait forever.
    pumping = false;
    pump.join();
    client->stop();
  }
}

TEST_F(PhoneLinkDetachTest, BaiduDisplayAndListenerAreNotCalledAfterTheirDetachingCalls) {
  struct Case {
    const char* name;
    std::function<void(SWPlayer&)> detach;
  };
  const Case cases[] = {
      {"changeDisplay(null)", [](SWPlayer& p) { p.changeDisplay(nullptr); }},
      {"setDisplay(null)", [](SWPlayer& p) { p.setDisplay(nullptr); }},
      {"stop", [](SWPlayer& p) { p.stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tripwire t, listenerCalls;
    auto display = std::make_unique<BaiduDisplay>(t);
    auto listener = std::make_unique<BaiduListener>(listenerCalls);
    auto player = std::make_shared<SWPlayer>();
    player->setDisplay(display.get());
    auto source = std::make_shared<SWDataSource>(player->getId(), listener.get());
    player->setDataSource(source);
    source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(service_->linkPort()), 10001,
                           service_->baiduSession(kUserId, "GEN00002"), "GEN00002", 0);
    source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
    source->setReconnectable(true);
    player->start();
    if (!detachWhileFlowing(t, [&] { c.detach(*player); })) player->stop();
    display.reset();
    // Compares text, not pointers, because one side is a std::string. In the two display cases the
    // player keeps running with the listener attached until the stop below, so calls to it are
    // still legitimate.
    if (c.name == std::string("stop")) {
      listenerCalls.detached = true;
      listener.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(listenerCalls.late.load(), 0);
    }
    player->stop();
  }
}

TEST_F(PhoneLinkDetachTest, VolcanoSinksAndListenersAreNotCalledAfterTheirDetachingCalls) {
  VeCloudRender* engine = CreateVeCloudRenderX();
  engine->setLinkAddress("127.0.0.1", service_->linkPort());
  std::string token = service_->volcanoToken(kUserId);
  struct Case {
    const char* name;
    std::function<void(VolcanoEngineSession&)> detach;
  };
  const Case sessionCases[] = {
      {"session setVideoSink(null)", [](VolcanoEngineSession& s) { s.setVideoSink(nullptr); }},
      {"stopSession", [](VolcanoEngineSession& s) { s.stopSession(); }},
  };
  for (const auto& c : sessionCases) {
    SCOPED_TRACE(c.name);
    Tripwire t;
    auto sink = std::make_unique<VolcanoSink>(t);
    VolcanoSessionConfig config;
    config.token = token.c_str();
    config.userId = "pc_machine_10001";
    config.podId = "GEN00003";
    config.externalSink = 1;
    config.streamProfileId = 9815;  // fifteen pictures a second: the detach meets a flowing stream
    VolcanoEngineSession* session = engine->createSession(config, sink.get());
    session->setVideoSink(sink.get());
    session->startSession();
    // Both calls finish before the Tripwire is marked, because clearing the video sink leaves the
    // listener given to createSession in place. In the stopSession case the session is simply
    // stopped twice.
    const bool detached = detachWhileFlowing(t, [&] {
      c.detach(*session);
      // The listener goes with the sink unless the session was stopped.
      session->stopSession();
    });
    if (!detached) session->stopSession();
    sink.reset();
  }

  struct BatchCase {
    const char* name;
    std::function<void(vecommon::BatchControl&)> detach;
  };
  const BatchCase batchCases[] = {
      {"batch setVideoSink(null)",
       [](vecommon::BatchControl& b) {
         b.setVideoSink("GEN00004", nullptr);
         b.setListener(nullptr);
       }},
      {"unsubscribe",
       [](vecommon::BatchControl& b) {
         b.unsubscribe("GEN00004");
         b.setListener(nullptr);
       }},
      {"removePods",
       [](vecommon::BatchControl& b) {
         b.removePods({"GEN00004"});
         b.setListener(nullptr);
       }},
      {"stop", [](vecommon::BatchControl& b) { b.stop(1); }},
  };
  for (const auto& c : batchCases) {
    SCOPED_TRACE(c.name);
    Tripwire t;
    auto sink = std::make_unique<VolcanoSink>(t);
    VolcanoPreviewBatchConfig config;
    VolcanoPreviewPodEntry entry;
    entry.podId.assign("GEN00004");
    config.pods.push_back(entry);
    config.token = token.c_str();
    config.clientId = "pc_external_machine_10001";
    config.previewProfileId = 9815;
    vecommon::BatchControl* batch = engine->createBatchControl(config);
    batch->setListener(sink.get());
    batch->setVideoSink("GEN00004", sink.get());
    batch->joinPods({"GEN00004"});
    // Subscribing waits until the pod has reached state 1 after joinPods. If it never does, the
    // whole test ends here, not just this case.
    ASSERT_TRUE(waitUntil([&] { return batch->getPodState("GEN00004") == 1; }));
    batch->subscribe("GEN00004");
    if (!detachWhileFlowing(t, [&] { c.detach(*batch); })) batch->stop(1);
    sink.reset();
    batch->stop(1);
  }
  delete engine;
}

// Counts what readdir returns, including "." and ".."; for /proc/self/fd it also includes the
// descriptor opendir itself holds, so five open descriptors give 8. The surplus is the same at
// each call, which makes the results good for comparing but not as absolute numbers. A folder that
// cannot be opened gives 0.
int countEntries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(PhoneLinkDetachTest, FiftyStartStopCyclesLeaveNoThreadOrSocket) {
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service_->linkPort());
  VeCloudRender* engine = CreateVeCloudRenderX();
  engine->setLinkAddress("127.0.0.1", service_->linkPort());
  std::string token = service_->volcanoToken(kUserId);
  Tripwire quiet;
  QiracoreSink observer(quiet);
  VolcanoSink listener(quiet);
  BaiduListener baiduListener(quiet);
  auto cycle = [&] {
    std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
    client->setSessionObserver(&observer);
    qiracore::SessionConfig config;
    config.padCode = "GEN00001";
    config.userId = qiracoreClientId(kUserId);
    // Small pictures: what counts here is what a start leaves behind, and every cycle makes
    // each stream's encoder and decoder anew.
    config.resolution = 9;
    client->start(config);

    auto player = std::make_shared<SWPlayer>();
    auto source = std::make_shared<SWDataSource>(player->getId(), &baiduListener);
    player->setDataSource(source);
    source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(service_->linkPort()), 10001,
                           service_->baiduSession(kUserId, "GEN00002"), "GEN00002", 0);
    source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
    player->start();

    VolcanoSessionConfig vc;
    vc.token = token.c_str();
    vc.userId = "pc_machine_10001";
    vc.podId = "GEN00003";
    vc.externalSink = 1;
    vc.streamProfileId = 10815;
    VolcanoEngineSession* session = engine->createSession(vc, &listener);
    session->startSession();
    // Only the Volcano session is given time to reach state 3, and the result is ignored. The
    // other two are stopped at whatever stage they have reached, which may be in the middle of
    // connecting.
    waitUntil([&] { return session->connectionState() == 3; }, std::chrono::seconds(2));
    session->stopSession();
    player->stop();
    client->stop();
  };
  // One cycle runs before the baseline is taken, so that threads and descriptors created once and
  // then kept by the process are not mistaken for leaks.
  cycle();
  // Polls because threads may still be winding down. With a baseline of 20 threads up to 24 pass,
  // while one thread left per cycle would give 70; descriptors get no such allowance.
  auto settled = [&](int threads, int fds) {
    return waitUntil([&] {
      // The picture relays' fixed pool (at most four threads) may start in a later cycle than the
      // first; a thread or socket left per cycle would show fifty times over.
      return countEntries("/proc/self/task") <= threads + 4 && countEntries("/proc/self/fd") <= fds;
    }, std::chrono::seconds(10));
  };
  // Gives the first cycle's threads and sockets time to go away; counted into the baseline, they
  // would raise the limit and hide a small leak.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int threads = countEntries("/proc/self/task"), fds = countEntries("/proc/self/fd");
  for (int i = 0; i < 50; ++i) cycle();
  EXPECT_TRUE(settled(threads, fds)) << "threads " << countEntries("/proc/self/task") << " (was " << threads
                                     << "), descriptors " << countEntries("/proc/self/fd") << " (was " << fds << ")";
  delete engine;
}

}  // namespace
}  // namespace vendor_test
