// One macro replayed on many simulated phones of all three vendors at once, proven by what each
// phone records: Volcano previews through their batch, Qiracore sessions, Baidu control streams.
#include <cmath>
#include <limits>
#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "macro/macro_recording_loop_from.h"
#include "macro/macro_replay.h"
#include "macro_fixture.h"
#include "net/http_manager.h"
#include "phone/pad_form_qir.h"
#include "platform/base/thread_registry.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/service_context.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_bd.h"
#include "session/pad_control_qir.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/test_http_manager.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "vendor_test_support.h"

namespace macro_test {
namespace {

// Replays one recorded macro on simulated phones of three suppliers and judges the result only by
// what the phones themselves recorded. The fixture runs one local service that holds the phones,
// lists them in GlobalData, opens a session for each and puts it into padControls under the
// phone's id. The replay loop then runs on its own thread and sends every event to the ticked
// phones, and the test parses the phones' input lines back into touches and key codes to compare
// them with the events. A second test feeds impossible touches to sessions that were never
// started. One user id ties the login, the Volcano credentials, the Baidu sessions and the listed
// phones together.
constexpr std::int64_t kPhonesUser = 10001;

// Frames are thrown away because the tests look only at the input that reaches the phones.
class DroppingRenderer : public qiracore::VideoRenderSink {
 public:
  void onFrame(std::shared_ptr<qiracore::VideoFrame>) override {}
};

// What a Qiracore session needs of its phone window.
class QiracoreWindow : public PadFormQir {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"sync_filter_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormQir"; }
  qiracore::VideoRenderSink* getRenderer() override { return &renderer_; }

 private:
  // The session gets a plain pointer to this through getRenderer(), so the window has to outlive
  // the session.
  DroppingRenderer renderer_;
};

class DroppingSink : public vecommon::VeExternalVideoSink {
 public:
  void onFrame(vecommon::VeVideoFrame*) override {}
};

// A row of test data. The supplier type is "1" for Baidu, "2" for Volcano and "7" for Qiracore,
// and id is the key under which both the PadInfo and the session are stored.
struct Phone {
  std::string padCode;
  std::string supplierType;
  int id = 0;
  bool ticked = false;
};

// A touch line of the phone: action and its points "id:x,y".
struct PhoneTouch {
  // 0 is a finger going down, 1 a lift and 2 a move, the same numbers as in MacroEvent.
  int action = -1;
  std::vector<std::array<int, 3>> points;  // id, x, y
};

// Tests call addToStore first, then the start method of the phone's supplier, because the start
// methods look the PadInfo up by id.
class MacroReplayOnPhones : public MacroTest {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(AppEnvironment::instance().dataDir());
    // The service and its phones live for the whole suite, while the sessions, the batch and the
    // telemetry objects are rebuilt for each test.
    service_ = new vendor_test::LinkService(0, "7");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    MacroTest::SetUp();
    // The phones and the player run on real time.
    nbase::SetClockForTesting(nullptr);
    // The worker threads must be running before a session starts, since work is posted to threads
    // by these ids.
    for (int id = 2; id <= 19; ++id) {
      workers_.push_back(std::make_unique<IdThread>(id));
      workers_.back()->Start();
    }
    GlobalData& data = GlobalData::instance();
    data.updateUser([](UserInfo& u) {
      u.userId = kPhonesUser;
      u.token = "tok-10001-a1b2c3";
    });
    *data.viewState() = ViewStateInfo();
    // GlobalData outlives a test, so the configuration objects are made only if an earlier test
    // has not left them there.
    if (!data.systemConfig()) data.systemConfig() = std::make_unique<SystemConfigInfo>();
    data.systemConfig()->volcengineAccountId = "local-volcengine-account";
    data.systemConfig()->baiduLargeStreamIdleSeconds = 1800;
    data.systemConfig()->volcanoLargeStreamIdleSeconds = 1800;
    if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
    // The credentials come from the service's own store, so it will know them again when
    // startVolcano reads them back from commonConfig.
    auto& credentials = service_->service().context().store<service::phones::Credentials>();
    const auto set = credentials.issueVolcanoSet(kPhonesUser, "2");
    data.commonConfig()->volcanoCredentials2 = {set.productId, set.token, set.ak, set.sk};
    StorageManager::instance().setInt("setting_input_method_mode", 0);
    http_ = makeTestHttpManager(service_->service(), dir_);
    const std::string endpoint = service_->service().origin() + "/open/event/analysisLog";
    // Each of these four is built on a reference to an earlier one, so the order here is fixed and
    // TearDown resets them the other way round.
    post_ = std::make_unique<TelemetryPost>([endpoint] { return endpoint; });
    quality_ = std::make_unique<QualitySession>(*post_);
    tracker_ = std::make_unique<LaunchStateTracker>(dir_ / "logs", *quality_);
    reporter_ = std::make_unique<TelemetryReporter>(*post_, *tracker_);
    // Both engines must point at the local link port before the first session starts, or it would
    // try to connect elsewhere.
    qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service_->linkPort());
    VeSDK::instance().init();
    VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service_->linkPort());
  }
  // Takes things down from the user to the used: first the replay is told to stop, then the
  // sessions go, then the batch they share, then the worker threads, and last the telemetry and
  // HTTP objects the sessions were given by reference.
  void TearDown() override {
    ::MacroReplay::instance().requestStop("application-exit");
    // The table holds shared pointers too, so it is emptied first; otherwise clearing the vectors
    // below would not let the sessions go.
    GlobalData::instance().padControls()->clear();
    qiracore_.clear();
    baidu_.clear();
    volcano_.clear();
    // Null in a test that never called startVolcano.
    if (batch_) {
      batch_->beginDestroy();
      batch_->cleanup();
    }
    batch_.reset();
    workers_.clear();
    reporter_.reset();
    tracker_.reset();
    quality_.reset();
    post_.reset();
    http_.reset();
    utils::releaseTimeForTesting();
    MacroTest::TearDown();
  }

  // A phone has to be in all four places: the record by id, the id by code, the list of all ids
  // and the list of shown ids.
  void addToStore(const Phone& p) {
    auto pad = std::make_shared<PadInfo>();
    pad->padCode = p.padCode;
    pad->equipmentId = p.id;
    pad->userId = kPhonesUser;
    pad->supplierType = p.supplierType;
    pad->status = 1;
    pad->cvmStatus = 100;
    pad->selected = p.ticked;
    GlobalData& data = GlobalData::instance();
    auto tables = data.devices();
    tables->padInfos[p.id] = pad;
    tables->padCodeToId[p.padCode] = p.id;
    tables->allPadIds.push_back(p.id);
    data.shownPadIds().push_back(p.id);
  }
  std::shared_ptr<PadInfo> padOf(int id) { return GlobalData::instance().devices()->findPad(id); }

  // Waits until the session runs before putting it into padControls, so a replay never finds one
  // that is half started. A time-out ends only this helper, which is why the test wraps the call
  // in ASSERT_NO_FATAL_FAILURE.
  void startQiracore(const Phone& p) {
    auto window = std::make_unique<QiracoreWindow>();
    auto s = std::make_shared<PadControlQir>(padOf(p.id), *reporter_);
    s->setPadBase(window.get());
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->isRunning(); })) << p.padCode;
    GlobalData::instance().padControls()->insert_or_assign(p.id, s);
    // The session holds a plain pointer to the window. A pair destroys its second member first, so
    // the session goes before its window.
    qiracore_.push_back({std::move(window), s});
  }
  void startBaidu(const Phone& p) {
    auto pad = padOf(p.id);
    const std::string session = service_->baiduSession(kPhonesUser, p.padCode);
    const int port = service_->linkPort();
    // The address and session id are filled in before start2(), as both the current and the cached
    // connection, with the current time as the cache's age mark.
    pad->updateBaiduConnection([&](BaiduConnection& c) {
      c.sessionId = c.cachedSessionId = session;
      c.controlIp = c.cachedControlIp = "127.0.0.1";
      c.controlPort = c.cachedControlPort = port;
      c.cachedAt = utils::getTimeInMilliseconds();
    });
    auto s = std::make_shared<PadControlBD>(pad, *http_, service_->service().apiBaseUrl());
    s->setLargeFlow(true);
    s->setMuteState(false, false);
    s->start2();
    // Being connected is not enough: the remote width must have arrived as well, and below the
    // phone itself must have recorded a line that starts with "cast ".
    ASSERT_TRUE(runUntil([&] { return s->isControlConnected() && s->getRemoteWidth() > 0; })) << p.padCode;
    ASSERT_TRUE(runUntil([&] { return seen(p.padCode, "cast "); })) << p.padCode;
    GlobalData::instance().padControls()->insert_or_assign(p.id, s);
    baidu_.push_back(s);
  }
  // Unlike the other two suppliers, all Volcano phones share one batch. It gets every pod and its
  // sink first and is started once; a PadControlVe is made for a phone only after its pod has
  // joined.
  void startVolcano(const std::vector<Phone>& phones) {
    batch_ = std::make_shared<KAVOBatchControl>();
    const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
    VolcanoPreviewBatchConfig config;
    std::vector<std::string> pods;
    for (const Phone& p : phones) {
      batch_->registerVideoSink(p.padCode, &sink_);
      VolcanoPreviewPodEntry entry;
      entry.podId.assign(p.padCode);
      config.pods.push_back(entry);
      pods.push_back(p.padCode);
    }
    // These strings belong to commonConfig and to the fixture, not to this block, so the pointers
    // stay valid while the batch is being set up.
    config.token = set.token.c_str();
    config.productId = set.productId.c_str();
    config.accountId = account_.c_str();
    batch_->addPods(config);
    batch_->startBatch(pods);
    for (const Phone& p : phones) {
      ASSERT_TRUE(runUntil([&] { return batch_->isPodJoined(p.padCode); })) << p.padCode;
      auto s = std::make_shared<PadControlVe>(padOf(p.id), batch_);
      GlobalData::instance().padControls()->insert_or_assign(p.id, s);
      volcano_.push_back(s);
    }
  }

  bool seen(const std::string& padCode, const std::string& prefix) {
    for (const auto& line : service_->phone(padCode)->inputs()) {
      // Searching backwards from position 0 can match only at the start of the line, which makes
      // this a prefix test.
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Turns a line such as "touch 2 0:216,576 1:648,576" into action 2 with two points. A point that
  // does not parse is left out but its touch still counts, so the size of the result is the number
  // of touch lines.
  std::vector<PhoneTouch> touches(const std::string& padCode) {
    std::vector<PhoneTouch> out;
    for (const auto& line : service_->phone(padCode)->inputs()) {
      if (line.rfind("touch ", 0) != 0) continue;
      std::istringstream in(line.substr(6));
      PhoneTouch t;
      in >> t.action;
      std::string point;
      while (in >> point) {
        int id = 0, x = 0, y = 0;
        if (std::sscanf(point.c_str(), "%d:%d,%d", &id, &x, &y) == 3) t.points.push_back({id, x, y});
      }
      out.push_back(t);
    }
    return out;
  }
  // The codes of the key presses (down or press, not up) the phone got.
  std::vector<int> keyCodes(const std::string& padCode) {
    std::vector<int> out;
    for (const auto& line : service_->phone(padCode)->inputs()) {
      int action = 0, table = 0, code = 0;
      if (std::sscanf(line.c_str(), "key %d %d %d", &action, &table, &code) == 3 && action != 1) out.push_back(code);
    }
    return out;
  }

  static vendor_test::LinkService* service_;
  std::unique_ptr<HttpManager> http_;
  std::unique_ptr<TelemetryPost> post_;
  std::unique_ptr<QualitySession> quality_;
  std::unique_ptr<LaunchStateTracker> tracker_;
  std::unique_ptr<TelemetryReporter> reporter_;
  std::vector<std::pair<std::unique_ptr<QiracoreWindow>, std::shared_ptr<PadControlQir>>> qiracore_;
  std::vector<std::shared_ptr<PadControlBD>> baidu_;
  std::vector<std::shared_ptr<PadControlVe>> volcano_;
  std::shared_ptr<KAVOBatchControl> batch_;
  // The batch keeps this address for every pod, so TearDown destroys the batch while the fixture
  // still exists.
  DroppingSink sink_;
  std::string account_ = "local-volcengine-account";
};

vendor_test::LinkService* MacroReplayOnPhones::service_ = nullptr;

// Each supplier has three ticked phones and one that is not ticked, so the test shows both that
// the macro arrives and that it stays away. All twelve have live sessions, which leaves the tick
// as the only difference between them.
TEST_F(MacroReplayOnPhones, EveryTickedPhoneRecordsTheMacroTwice) {
  // Phones of the service's fixture that are running and in good standing.
  const std::vector<Phone> volcano = {{"VE0000102", "2", 102, true}, {"VE0000202", "2", 202, true},
                                      {"VE0000222", "2", 222, true}, {"VE0000226", "2", 226, false}};
  const std::vector<Phone> qiracore = {{"QR0000104", "7", 104, true}, {"QR0000212", "7", 212, true},
                                       {"QR0000216", "7", 216, true}, {"QR0000236", "7", 236, false}};
  const std::vector<Phone> baidu = {{"BD0000101", "1", 101, true}, {"BD0000221", "1", 221, true},
                                    {"BD0000237", "1", 237, true}, {"BD0000261", "1", 261, false}};
  for (const auto* group : {&volcano, &qiracore, &baidu}) {
    for (const Phone& p : *group) addToStore(p);
  }
  addToStore({"BD0000213", "1", 213, true});  // ticked, without a session
  startVolcano(volcano);
  // A failed ASSERT inside the helper returns only from the helper; this macro makes it end the
  // test too.
  for (const Phone& p : qiracore) ASSERT_NO_FATAL_FAILURE(startQiracore(p));
  for (const Phone& p : baidu) ASSERT_NO_FATAL_FAILURE(startBaidu(p));

  // 40 touches: two fingers that go down, move 18 times and lift, interleaved 15 ms apart;
  // then home, back and recent apps.
  std::vector<MacroEvent> events;
  std::uint32_t t = 0;
  for (int step = 0; step < 20; ++step) {
    for (int finger = 0; finger < 2; ++finger) {
      // Step 0 is the touch down, step 19 the lift and the 18 steps between them are moves.
      const int action = step == 0 ? 0 : step == 19 ? 1 : 2;
      // A finger lifts where it last moved to.
      const float at = static_cast<float>(std::min(step, 18));
      // Finger 0 runs from x 0.20 to 0.38 and finger 1 from 0.60 to 0.78, while y goes from 0.30
      // to 0.66. The paths stay on the screen and never meet, so a touch given to the wrong finger
      // shows up as a wrong position.
      const float x = 0.2f + 0.4f * static_cast<float>(finger) + 0.01f * at;
      const float y = 0.3f + 0.02f * at;
      events.push_back(touchAt(t, action, x, y, finger));
      t += 15;
    }
  }
  // The 40 touches take 40 * 15 = 600 ms, so the keys fall at 650, 700 and 750 ms and the header
  // gets 800.
  events.push_back(keyAt(t + 50, 1));
  events.push_back(keyAt(t + 100, 2));
  events.push_back(keyAt(t + 150, 3));
  const auto path = writeFile("phones.evr", evrBytes({2, t + 200}, events));

  std::vector<std::string> states;
  ::MacroRecordingLoopFrom::ReplayTask task;
  task.path = path;
  task.loopCount = 2;
  task.delayMs = 1000;
  task.macroName = L"录制1";
  task.onRunState = [&states](const std::string& s) { states.push_back(s); };
  // The first Volcano phone is unticked while the player pauses between the loops: as the first
  // play ends, on the replay thread, so that the pause never runs out first on a slow machine.
  const Phone& untickedMidRun = volcano[0];
  LogLines::instance().whenLogged("MacroReplay play end", [&] { setTicked(untickedMidRun.id, false); });
  ASSERT_TRUE(nbase::PostTask(20, [task] { ::MacroRecordingLoopFrom::runReplayLoop(task); }));
  // Two plays of about 0.8 s and the pause of 1 s take under 3 s; the rest of the 20 s is room for
  // a slow machine.
  ASSERT_TRUE(runUntil([&] { return states.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_NE(LogLines::instance().matching("MacroReplay run end")[0].find("reason=completed completedLoopCount=2"),
            std::string::npos);

  for (const auto* group : {&volcano, &qiracore, &baidu}) {
    for (const Phone& p : *group) {
      SCOPED_TRACE(p.padCode);
      // Gives 0 loops for an unticked phone, 1 for the one unticked between the plays and 2 for
      // the others, which means 0, 40 or 80 touches and 0, 3 or 6 keys.
      const int loops = !p.ticked ? 0 : p.padCode == untickedMidRun.padCode ? 1 : 2;
      const std::size_t expectedTouches = static_cast<std::size_t>(40 * loops);
      ASSERT_TRUE(runUntil([&] { return touches(p.padCode).size() >= expectedTouches && keyCodes(p.padCode).size() >= static_cast<std::size_t>(3 * loops); },
                           std::chrono::seconds(10)));
      // The wait above ends as soon as enough has arrived, and at once for a phone that expects
      // nothing. This pause gives surplus input time to come in before the exact counts are
      // checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto got = touches(p.padCode);
      ASSERT_EQ(got.size(), expectedTouches);
      const service::phones::ScreenState screen = service_->phone(p.padCode)->snapshot();
      // Events hold positions as fractions of the screen, so each phone's own size is needed to
      // get the pixels to expect.
      const int w = service::phones::screenWidth(screen), h = service::phones::screenHeight(screen);
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The second play repeats the same events, so touch 40 is compared with event 0 again. The
        // three keys at the end of the list are never reached by this index.
        const MacroEvent& e = events[i % 40];
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].action, e.action);
        // A Baidu phone gets the fingers still held with each touch: its lift carries the others.
        if (p.supplierType == "1" && e.action == 1) continue;
        // The product is cut to a whole number and one pixel either way is accepted, so it does
        // not matter whether a session rounds or cuts. On a screen 1080 wide, 0.21 gives 226.8, so
        // 226 is expected and 225 to 227 pass.
        const int ex = static_cast<int>(e.x * static_cast<float>(w)), ey = static_cast<int>(e.y * static_cast<float>(h));
        bool near = false;
        for (const auto& [id, x, y] : got[i].points) {
          // Only Volcano phones must report the macro's own pointer id. For the others it is
          // enough that one of the points lies at the right place.
          const bool samePointer = p.supplierType != "2" || id == e.pointerId;
          if (samePointer && std::abs(x - ex) <= 1 && std::abs(y - ey) <= 1) near = true;
        }
        EXPECT_TRUE(near) << "expected " << ex << "," << ey;
      }
      std::vector<int> keys;
      // The macro's keys 1, 2 and 3 reach a Baidu phone as 172, 158 and 139 and the other phones
      // as 3, 4 and 187.
      const std::vector<int> once = p.supplierType == "1" ? std::vector<int>{172, 158, 139} : std::vector<int>{3, 4, 187};
      for (int loop = 0; loop < loops; ++loop) keys.insert(keys.end(), once.begin(), once.end());
      EXPECT_EQ(keyCodes(p.padCode), keys);
    }
  }
  // The ticked phone without a session is counted as missing for every event.
  for (const auto& line : LogLines::instance().matching("MacroReplay dispatch")) {
    EXPECT_NE(line.find("missingControlTargets=1"), std::string::npos) << line;
  }
}

// The sessions are built but never started, and the Volcano one even has no batch, so the check of
// the numbers has to come before anything that needs a connection.
TEST_F(MacroReplayOnPhones, SessionsDropTouchesTheyCannotPlace) {
  addToStore({"QR0000104", "7", 104, true});
  addToStore({"VE0000102", "2", 102, true});
  addToStore({"BD0000101", "1", 101, true});
  // The name is also the word each session writes in its log lines, which the counts below search
  // for.
  std::vector<std::pair<std::string, std::shared_ptr<PadBase>>> sessions = {
      {"qiracore", std::make_shared<PadControlQir>(padOf(104), *reporter_)},
      {"volcano", std::make_shared<PadControlVe>(padOf(102), nullptr)},
      {"baidu", std::make_shared<PadControlBD>(padOf(101), *http_, service_->service().apiBaseUrl())},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (auto& [vendor, s] : sessions) {
    SCOPED_TRACE(vendor);
    // Cleared for each vendor so that the counts cover this session's touches alone.
    LogLines::instance().clear();
    // The four bad touches are an x that is not a number, an endless y, a width of zero and a
    // negative height. The last one is a lift, so lifts are checked like touches down. Each must
    // log exactly one drop.
    s->sendNormalizedTouch(0, 1, nan, 0.5f, 1080, 1920, 0.0f, 0, "PC");
    s->sendNormalizedTouch(0, 1, 0.5f, inf, 1080, 1920, 0.0f, 0, "PC");
    s->sendNormalizedTouch(0, 1, 0.5f, 0.5f, 0, 1920, 0.0f, 0, "PC");
    s->sendNormalizedTouch(1, 1, 0.5f, 0.5f, 1080, -4, 0.0f, 0, "PC");
    EXPECT_EQ(LogLines::instance().count("MacroReplay " + vendor + " send result=dropped reason=invalid-touch"), 4);
    // Nothing else of the touch path ran.
    EXPECT_EQ(LogLines::instance().count("MacroReplay " + vendor + " send result=no-"), 0);
  }
}

}  // namespace
}  // namespace macro_test
