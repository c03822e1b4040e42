// The Volcano session against the local service's phones: which devices start, what their
// hellos carry, what a window hears when a start fails, how muting routes, and what the
// engine's real callbacks do to the object and its window.
#include <cairo.h>
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/global_data.h"
#include "core/system_info.h"
#include "core/time_utils.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "service/service.h"
#include "session/kavo_batch_control.h"
#include "session/ve_sdk.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

// The same id appears in the hello and at the end of the commands that name their sender, so tests
// build it here to compare both.
std::string clientIdOfUser() { return "pc_" + utils::getMachineGuid() + "_" + std::to_string(kUser); }

// Whether the phone's streams from clients currently ask for video.
std::vector<bool> casting(vendor_test::LinkService& service, const std::string& padCode) {
  // One entry per stream, so comparing with {true} checks two things: there is exactly one stream,
  // and it is casting. A phone without streams gives an empty list.
  std::vector<bool> out;
  for (const auto& stream : service.phone(padCode)->streams()) out.push_back(stream->castingVideo());
  return out;
}

using PadControlVeStart = VolcanoTest;

// Both numbers have to fit: status 1 with cvmStatus 100 or 101 starts, while status 2 with 100
// does not, nor does status 1 with 103 or 114.
TEST_F(PadControlVeStart, OnlyARunningDeviceGetsASessionAndAHello) {
  struct Case {
    const char* name;
    int status, cvmStatus;
    bool starts;
  } cases[] = {
      {"billing stopped", 2, 100, false}, {"powered off", 1, 103, false}, {"maintenance", 1, 114, false},
      {"running 100", 1, 100, true},      {"running 101", 1, 101, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone keeps its hellos from case to case, so each case looks for one more than it found.
    const auto before = phoneHellos(kPad2).size();
    auto s = session(pad(kPad2, "2", c.status, c.cvmStatus));
    s->start2();
    // Checked without waiting: start2 has created the session by the time it returns, or has
    // refused to.
    EXPECT_EQ(s->getSession() != nullptr, c.starts);
    if (c.starts) {
      EXPECT_TRUE(runUntil([&] { return phoneHellos(kPad2).size() == before + 1; }));
    } else {
      // A hello that must not come can't be waited for, so the test gives it a fixed time to
      // appear.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(phoneHellos(kPad2).size(), before);
    }
    s->stop2();
  }
}

TEST_F(PadControlVeStart, APreviewHelloCarriesThePreviewProfileTheUserAndTheTypesCredentials) {
  auto s = session(pad(kPad2));
  s->start2();
  ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  // The newest hello is the last one; earlier sessions on the same phone may have left others
  // before it.
  const Json::Value hello = phoneHellos(kPad2)[phoneHellos(kPad2).size() - 1];
  const VeProfile preview = veProfile(7513);
  EXPECT_EQ(hello["width"].asInt(), preview.width);
  EXPECT_EQ(hello["height"].asInt(), preview.height);
  EXPECT_EQ(hello["fps"].asInt(), preview.fps);
  EXPECT_EQ(hello["clientId"].asString(), clientIdOfUser());
  EXPECT_EQ(hello["idleSeconds"].asInt(), 1800);

  // The hello shows what reached the phone. The config is checked as well for values that this
  // test doesn't look for in the hello, such as the account, the product and the token.
  const VolcanoSessionConfig config = s->sessionConfig();
  EXPECT_EQ(config.streamProfileId, 7513);
  EXPECT_EQ(config.externalSink, 1);
  EXPECT_EQ(config.field97, 1);
  EXPECT_EQ(config.field174, 300);
  EXPECT_EQ(config.canvasField162, -1);
  EXPECT_STREQ(config.roundIdPrefix, "round_demo_test_");
  EXPECT_STREQ(config.accountId, "local-volcengine-account");
  EXPECT_STREQ(config.productId, "local-product-2");
  EXPECT_EQ(config.token, GlobalData::instance().commonConfig()->volcanoCredentials2.token);
  s->stop2();
}

TEST_F(PadControlVeStart, ThePhoneRefusesTheOtherTypesSetAndAnotherAccount) {
  RecordingVeForm window;
  auto& common = *GlobalData::instance().commonConfig();
  // The device still asks for the set of its own type but now finds the other type's credentials
  // there, and the phone refuses them with 30008001.
  std::swap(common.volcanoCredentials2, common.volcanoCredentials4);
  auto s = session(pad(kPad2), &window);
  s->start2();
  EXPECT_TRUE(runUntil([&] { return window.has("error 30008001"); }));
  s->stop2();
  // Swapped back before the second half, so that there the account is the one thing wrong. Both
  // faults lead to the same error number, so they have to be tried one at a time.
  std::swap(common.volcanoCredentials2, common.volcanoCredentials4);

  GlobalData::instance().systemConfig()->volcengineAccountId = "another-account";
  RecordingVeForm second;
  auto other = session(pad(kPad2), &second);
  other->start2();
  EXPECT_TRUE(runUntil([&] { return second.has("error 30008001"); }));
  other->stop2();
}

TEST_F(PadControlVeStart, AWindowHearsMinusOneWithoutTokenAndMinusTwoWithoutEngine) {
  RecordingVeForm window;
  // With an empty token the start ends before a session exists: the window hears -1 and getSession
  // stays null.
  GlobalData::instance().commonConfig()->volcanoCredentials2.token.clear();
  auto noToken = session(pad(kPad2), &window);
  noToken->start2();
  EXPECT_TRUE(runUntil([&] { return window.has("error -1"); }));
  EXPECT_EQ(window.threadOf("error -1"), 0);
  EXPECT_EQ(noToken->getSession(), nullptr);

  // Brings the token back, so that the next start gets past that check and fails for lack of an
  // engine instead.
  issueCredentials();
  VeSDK::instance().destroy();
  RecordingVeForm second;
  auto noEngine = session(pad(kPad2), &second);
  noEngine->start2();
  EXPECT_TRUE(runUntil([&] { return second.has("error -2"); }));
  // Back at 0 after the failure. If it stayed set, the start further down would be taken for a
  // second one while starting and do nothing.
  EXPECT_EQ(noEngine->startingState(), 0);
  // A failed creation does not keep the next start out.
  VeSDK::instance().init();
  // The engine has just been created anew, so it needs the local service's address again before
  // anything is started on it.
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service_->linkPort());
  noEngine->start2();
  EXPECT_TRUE(runUntil([&] { return noEngine->isConnected(); }));
  noEngine->stop2();
}

TEST_F(PadControlVeStart, ASecondStartWhileStartingMakesNoSecondSession) {
  auto s = session(pad(kPad2));
  const auto before = phoneHellos(kPad2).size();
  s->start2();
  // Read between the two starts and before the join is waited for, so the second start meets a
  // session that is still starting. The same pointer afterwards means it was not replaced.
  const auto first = s->getSession();
  s->start2();
  EXPECT_EQ(s->getSession(), first);
  ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  // Leaves time for a second hello to arrive, so that the exact count below would notice it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(phoneHellos(kPad2).size(), before + 1);
  s->stop2();
}

TEST_F(PadControlVeStart, DestroyingAStreamingSessionStopsItsEngineSessionFirst) {
  RecordingVeForm window;
  auto s = joined(window);
  ASSERT_EQ(phoneStreams(kPad2), 1);
  // Destroyed without stop2, so the destructor itself has to end the engine's session; the phone's
  // stream count falling to 0 shows that it did.
  s.reset();
  EXPECT_TRUE(runUntil([&] { return phoneStreams(kPad2) == 0; }));
  // The phone keeps talking to a stream that is gone: nothing reaches the freed listener.
  EXPECT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/rotate", Json::Value(Json::objectValue)));
}

using PadControlVeMute = VolcanoTest;

TEST_F(PadControlVeMute, MutingRoutesByBatchWindowAndConnection) {
  // With a batch controller the pod is subscribed and unsubscribed; the object's own session
  // is never started.
  KAVOBatchControl batch;
  CountingSink sink;
  const std::string pod = genPad(1);
  batch.registerVideoSink(pod, &sink);
  // The pod joins through the controller with its own credentials and the preview profile; the
  // preview object made further down only switches the subscription.
  VolcanoPreviewBatchConfig config;
  VolcanoPreviewPodEntry entry;
  entry.podId.assign(pod);
  config.pods.push_back(entry);
  const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  std::string account = "local-volcengine-account";
  config.token = set.token.c_str();
  config.accountId = account.c_str();
  config.previewProfileId = 7513;
  batch.addPods(config);
  batch.startBatch({pod});
  ASSERT_TRUE(runUntil([&] { return batch.isPodJoined(pod); }));
  // A phone casts until told otherwise, so only the controller's own subscription shows that the
  // join has been handled; a pause before that would be undone by the join's subscribe.
  ASSERT_TRUE(runUntil([&] { return batch.isPodRunning(pod) && casting(*service_, pod) == std::vector<bool>{true}; }));

  auto preview = session(pad(pod), nullptr, &batch);
  preview->setMuteState(false, true);  // already unmuted at the controller: no change
  preview->setMuteState(true, true);
  // The stream itself stays in the list and just stops casting: {false}, not an empty list. Muting
  // thus pauses the video without leaving the phone.
  EXPECT_TRUE(runUntil([&] { return casting(*service_, pod) == std::vector<bool>{false}; }))
      << testing::PrintToString(casting(*service_, pod)) << " subscribed " << batch.isPodRunning(pod);
  preview->setMuteState(false, true);
  EXPECT_TRUE(runUntil([&] { return casting(*service_, pod) == std::vector<bool>{true}; }))
      << testing::PrintToString(casting(*service_, pod)) << " subscribed " << batch.isPodRunning(pod);
  // Muting and unmuting through the controller have not created a session in the object itself.
  EXPECT_EQ(preview->getSession(), nullptr);
  batch.cleanup();

  // Without a controller: an unmuted preview with no session starts one; a connected preview
  // pauses and resumes its video; a change of audio alone is ignored.
  auto own = session(pad(kPad2));
  // The first argument mutes video and the second audio. Unmuting the video of a preview without a
  // session is enough to start one, with no call to start2.
  own->setMuteState(false, true);
  ASSERT_TRUE(runUntil([&] { return own->isConnected(); }));
  own->setMuteState(true, true);
  EXPECT_TRUE(runUntil([&] { return casting(*service_, kPad2) == std::vector<bool>{false}; }));
  own->setMuteState(true, false);
  // Nothing is meant to change, so there is no event to wait for; the pause gives a wrong resume
  // time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(casting(*service_, kPad2), std::vector<bool>{false});
  own->setMuteState(false, false);
  EXPECT_TRUE(runUntil([&] { return casting(*service_, kPad2) == std::vector<bool>{true}; }));
  own->stop2();

  // A window keeps its stream whatever the grid asks.
  RecordingVeForm window;
  auto large = joined(window);
  // The stream must be casting before the mute calls, or the final check could not tell a stream
  // left alone from one not yet begun.
  ASSERT_TRUE(runUntil([&] { return casting(*service_, kPad2) == std::vector<bool>{true}; }));
  large->setMuteState(false, false);
  large->setMuteState(true, true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(casting(*service_, kPad2), std::vector<bool>{true});
  large->stop2();
}

using PadControlVeEvents = VolcanoTest;

// Follows one join from start to stop. Some effects are there as soon as the window is joined and
// are checked at once; those that need an answer or video from the phone, such as the applied
// recycle time, frames and delays, are waited for.
TEST_F(PadControlVeEvents, AJoinConnectsTellsTheWindowAndRestoresTheRecycleTime) {
  RecordingVeForm window;
  auto s = joined(window);
  EXPECT_TRUE(window.has("success"));
  EXPECT_EQ(window.threadOf("first frame"), 0);
  EXPECT_EQ(s->startingState(), 0);
  EXPECT_TRUE(runUntil([&] { return s->getAutoRecycleState().state == AutoRecycleStateSnapshot::kApplied; }));
  // The default of 1800 seconds is sent together with this client's id, which lets later reports
  // be told apart as its own or another client's.
  EXPECT_TRUE(phoneInputHas(kPad2, "command 11 1800 " + clientIdOfUser()));
  EXPECT_TRUE(phoneInputHas(kPad2, "command 12 0 "));
  // The input method is applied once the session starts.
  EXPECT_TRUE(phoneInputHas(kPad2, "command 13 0 "));
  EXPECT_TRUE(runUntil([&] { return window.display.frames() > 0; }));
  EXPECT_TRUE(runUntil([&] { return window.delays.load() > 0; }));
  s->stop2();
  // No waiting here: when stop2 returns, the object is disconnected and has let go of its session.
  EXPECT_FALSE(s->isConnected());
  EXPECT_EQ(s->getSession(), nullptr);
}

TEST_F(PadControlVeEvents, RotationClipboardAndScreenshotReachTheWindow) {
  RecordingVeForm window;
  auto s = joined(window);
  const std::string base = "/_test/phone/" + std::string(kPad2);
  // Portrait holds for 0 and 180 degrees; 90, 270 and also the odd 45 count as not portrait. The
  // degrees differ from case to case, so a rotation the window heard earlier can't satisfy a later
  // wait.
  struct Case {
    int degrees;
    int portrait;
  } cases[] = {{90, 0}, {180, 1}, {270, 0}, {45, 0}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    Json::Value body;
    body["degrees"] = c.degrees;
    ASSERT_TRUE(postService(base + "/rotate", body));
    EXPECT_TRUE(runUntil([&] { return window.has("rotation " + std::to_string(c.degrees)); }));
    // Read straight after the window has heard of the rotation, so the session has to update its
    // flag before it tells the window.
    EXPECT_EQ(s->isPortrait(), c.portrait);
  }

  Json::Value clip;
  clip["text"] = "复制的文字";
  ASSERT_TRUE(postService(base + "/clipboard", clip));
  EXPECT_TRUE(runUntil([&] { return window.has("clipboard 复制的文字"); }));

  ASSERT_GE(s->screenshot(0), 0);
  ASSERT_TRUE(runUntil([&] { return window.count("screenshot ") == 1; }));
  // The 11 is the length of "screenshot " with its blank; what remains is the picture's address.
  const std::string url = window.callsStartingWith("screenshot ")[0].substr(11);
  // Has to hold before the download, because the path is made by cutting the origin's length off
  // the front of the address.
  ASSERT_EQ(url.rfind(service_->service().origin(), 0), 0u) << url;
  httplib::SSLClient files("127.0.0.1", service_->service().port());
  // The local service's certificate is signed by its own authority, which the client must be given
  // for the TLS connection to be accepted.
  files.set_ca_cert_path((service::certDir() / "ca.pem").string());
  auto reply = files.Get(url.substr(service_->service().origin().size()));
  ASSERT_TRUE(reply && reply->status == 200);
  // Cairo asks for the picture in pieces, so the reader remembers how far it has got.
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&reply->body};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // A request beyond the end is answered with an error instead of a copy, so a picture that
        // is cut short shows up in the surface's status below.
        if (r->at + length > r->data->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  // Cairo returns a surface object even when reading fails, so the status is what tells success,
  // not the pointer.
  EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_width(png), 0);
  cairo_surface_destroy(png);
  s->stop2();
}

TEST_F(PadControlVeEvents, ScreenshotFailureGivesTheWindowAnEmptyText) {
  RecordingVeForm window;
  auto s = session(pad(kPad2), &window);
  // The callback is called directly, with no session started. Its code of 3 outweighs the address
  // given with it: the window gets the word and nothing after it.
  s->onScreenShot(3, 0, "https://example.invalid/picture.png");
  EXPECT_TRUE(window.has("screenshot "));
  // Without a session the request is refused with -1, where a running one gives 0 or more.
  EXPECT_EQ(s->screenshot(0), -1);
}

TEST_F(PadControlVeEvents, ControlIsGivenUpOnlyOnADeviceAuthorisedToTheUser) {
  // Control is given up in the one case where the type is 2 and the authorised user is this
  // client's. Type 1 with the right user, type 2 with another user and a device with no authorised
  // user all keep it.
  struct Case {
    const char* padCode;
    int authorizeType;
    const char* authorizedUserId;
    bool givesUp;
  } cases[] = {
      {kAuthorised, 2, "10001", true},
      {kAuthorisedType1, 1, "10001", false},
      {kAuthorised, 2, "10002", false},
      {kPad2, 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padCode);
    auto info = pad(c.padCode);
    info->authorizeType = c.authorizeType;
    info->authorizedUserId = c.authorizedUserId;
    const std::string line = "command 14 0 " + clientIdOfUser();
    auto givenUp = [&] {
      // Counted rather than looked up: one phone is used in two cases, and its line from the first
      // would otherwise pass for a line of the second.
      const auto inputs = phoneInputs(c.padCode);
      return std::count(inputs.begin(), inputs.end(), line);
    };
    const auto before = givenUp();
    RecordingVeForm window;
    auto s = session(info, &window);
    s->start2();
    ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
    // The limit is short because the cases that keep control have to wait it out in full.
    const bool gaveUp = runUntil([&] { return givenUp() == before + 1; }, 500ms);
    EXPECT_EQ(gaveUp, c.givesUp);
    s->stop2();
  }
}

TEST_F(PadControlVeEvents, IdleTimeOutRestartsOnlyAnUnmutedPreview) {
  // Unmuted: the restart runs on the device's video thread and brings a new hello.
  auto info = pad(kPad2);
  auto unmuted = session(info);
  // Starts the preview and marks it unmuted in one call; the muted one below is started with
  // start2 and never unmuted.
  unmuted->setMuteState(false, true);
  ASSERT_TRUE(runUntil([&] { return unmuted->isConnected(); }));
  // Counted after the connection is up, so the first hello is already included and one more can
  // only come from the restart.
  auto hellos = phoneHellos(kPad2).size();
  ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/idle", Json::Value(Json::objectValue)));
  // Both parts are needed: just after the idle call the old connection may still count as
  // connected, and a new hello alone doesn't show that the join was completed.
  EXPECT_TRUE(runUntil([&] { return phoneHellos(kPad2).size() == hellos + 1 && unmuted->isConnected(); }));
  EXPECT_EQ(LogLines::instance().errorCount("PadControlVe::onError : " + std::string(kPad2) + " 30008003"), 1);
  unmuted->stop2();

  // Muted: stays down.
  auto muted = session(pad(kPad2));
  muted->start2();
  ASSERT_TRUE(runUntil([&] { return muted->isConnected(); }));
  hellos = phoneHellos(kPad2).size();
  ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/idle", Json::Value(Json::objectValue)));
  // Waits for the time-out to take effect first; the pause after it then gives an unwanted restart
  // time to send its hello.
  EXPECT_TRUE(runUntil([&] { return !muted->isConnected(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(phoneHellos(kPad2).size(), hellos);
  muted->stop2();
}

TEST_F(PadControlVeEvents, StatisticsVerdictsAndTheirLogPace) {
  // Verdict 1 means neither decoded frames nor bitrate, 2 bitrate without decoding, 3 decoding
  // without rendering, and 0 healthy. Values below 0 count as nothing: -1 and -1 give 1 even with
  // a renderer at 5.
  struct Case {
    int decoderFps, bitrate, rendererFps, verdict;
  } cases[] = {{0, 0, 0, 1}, {0, 500, 10, 2}, {10, 500, 0, 3}, {10, 500, 10, 0}, {-1, -1, 5, 1}};
  for (const auto& c : cases) {
    VolcanoVideoStats stats;
    stats.decoderFps = c.decoderFps;
    stats.bitrateKbps = c.bitrate;
    stats.rendererFps = c.rendererFps;
    EXPECT_EQ(PadControlVe::statsVerdictOf(stats), c.verdict) << c.decoderFps << " " << c.bitrate << " " << c.rendererFps;
  }

  RecordingVeForm window;
  auto s = session(pad(kPad2), &window);
  VolcanoVideoStats healthy;
  healthy.decoderFps = 20;
  healthy.rendererFps = 20;
  healthy.bitrateKbps = 800;
  healthy.rttMs = 42;
  // The clock is set by hand, so the pace of the log can be tested without waiting.
  utils::setTimeForTesting(1'000'000);
  s->onVideoStats(healthy);
  utils::advanceTimeForTesting(5000);
  s->onVideoStats(healthy);
  // Five seconds later with the same verdict, the second report adds no line.
  EXPECT_EQ(LogLines::instance().count("PadControlVe video stats"), 1);
  VolcanoVideoStats stalled = healthy;
  stalled.rendererFps = 0;
  // A renderer at 0 moves the verdict from 0 to 3, and a change is logged at once, although the
  // clock hasn't moved since the last report.
  s->onVideoStats(stalled);
  EXPECT_EQ(LogLines::instance().count("health=sdk-renderer-zero changed=true"), 1);
  utils::advanceTimeForTesting(10000);
  s->onVideoStats(stalled);
  // Three lines in all: the first report, the change of verdict, and the unchanged verdict once
  // another 10 seconds have passed.
  EXPECT_EQ(LogLines::instance().count("PadControlVe video stats"), 3);
  // The log's pace doesn't hold back the window, which gets a delay for each of the four reports,
  // including the one not logged.
  EXPECT_EQ(window.delays.load(), 4);
}

TEST_F(PadControlVeEvents, QualityOfASessionNotConnectedIsOnlyStored) {
  auto s = session(pad(kPad2));
  // Accepted with 0 although there is no session to change. The number shows up in the config of
  // the next start, in place of the preview's usual 7513.
  EXPECT_EQ(s->setVideoQuality(15103), 0);
  s->start2();
  EXPECT_EQ(s->sessionConfig().streamProfileId, 15103);
  ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  s->stop2();
}

TEST_F(PadControlVeEvents, CloudOperationStopWithAnotherPadOnlyLogs) {
  KAVOBatchControl batch;
  auto s = session(pad(kPad2), nullptr, &batch);
  // The session belongs to kPad2 but the operation names kPad4, so the stop is skipped even though
  // a batch controller is there; the log gives both facts.
  s->stopPreviewForCloudOperation(kPad4, "reboot");
  EXPECT_EQ(LogLines::instance().count(
                "PadControlVe cloud-operation preview stop skipped operation=reboot padChanged=true batchPresent=true"),
            1);
  EXPECT_FALSE(batch.suppressImmediateStart(kPad4));
}

}  // namespace
}  // namespace volcano_test
