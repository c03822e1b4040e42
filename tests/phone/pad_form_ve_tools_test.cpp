// The Volcano phone window's tools, group sync, microphone and camera, save mode and ADB page,
// against the local service and its simulated Volcano phones.
#include <algorithm>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "phone/adb_panel.h"
#include "phone/pad_form_ve.h"
#include "phone/toolbar_form.h"
#include "phone_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "service/phones/phone_link_server.h"
#include "service/request_log.h"
#include "service/service.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/display_lock.h"

namespace phone_test {
namespace {

// The id and the code must name the same phone in the service's fixture: addPad looks up the pad
// code by this id, while the tests put the code into service paths and sync state directly.
constexpr int kVeToolsId = 102;
constexpr const char* kVeToolsPad = "VE0000102";

// Names come back in the order the box holds its children, so callers can compare position as well
// as content. A missing box gives an empty list, which then fails the caller's comparison instead
// of crashing.
std::vector<std::string> veToolsBoxNames(ui::Window* window, const wchar_t* box) {
  std::vector<std::string> names;
  auto* tools = ui::findControl<ui::Box>(window, box);
  if (!tools) return names;
  for (ui::Control* child : tools->items()) names.push_back(utils::wideToUtf8(child->GetName()));
  return names;
}

// Each test opens one window for the same device and drives it through onToolAction or its check
// boxes, then looks at the window, the notices on screen or the service's request log. SetUp and
// TearDown put back the process-wide state these tools touch.
class PadFormVEToolsTest : public PhoneTest {
 protected:

  // The session has to be in padControls before the window opens, which is why it is added here
  // and not after vetoolsOpen.
  std::shared_ptr<PadInfo> vetoolsPad(bool withSession) {
    auto pad = addPad(kVeToolsId);
    if (withSession) addVolcanoSession(pad);
    return pad;
  }
  PadFormVE* vetoolsOpen(const std::shared_ptr<PadInfo>& pad) {
    PadFormVE::SingletonShowWithResolution(pad, services());
    PadFormVE* window = nullptr;
    // The window appears only after the UI thread has been pumped, so the lookup is repeated
    // inside the predicate. If the wait times out the pointer is still null, and callers must
    // assert on it.
    runUntil([&] { return (window = PadFormVE::findWindow(pad->equipmentId)) != nullptr; });
    return window;
  }
  void SetUp() override {
    // The base goes first because it deletes both of the settings written below; in the other
    // order they would be lost.
    PhoneTest::SetUp();
    StorageManager::instance().setInt("setting_guide_pos", 0);
    StorageManager::instance().setBool("open_keymap", false);
    GlobalData::instance().viewState() = std::make_unique<ViewStateInfo>();
  }
  void TearDown() override {
    // The capture override, the claim and the view state outlive the window, so a test that stops
    // early with the camera or microphone on must not pass them on to the next one.
    utils::resetCaptureDevicesForTesting();
    GlobalData::instance().captureClaim().release(kVeToolsPad);
    GlobalData::instance().viewState() = std::make_unique<ViewStateInfo>();
    PhoneTest::TearDown();
  }

  // Without a session in the store the window has none.
  PadFormVE* open(bool withSession = false) {
    return vetoolsOpen(vetoolsPad(withSession));
  }
  // Hands the window back even when no frame arrived: the failed expectation marks the test, and
  // the caller's own assert covers just the null window.
  PadFormVE* openConnected() {
    PadFormVE* window = open(true);
    if (window) {
      EXPECT_TRUE(playing(window));
    }
    return window;
  }
  void resizeTo(PadFormVE* window, int clientHeight) {
    const ui::UiRect at = window->GetPos();
    // SetPos takes the size of the whole window, so the part outside the client area is measured
    // and added back. A window 780 high with a client area of 740 has 40 of it, and asking for 700
    // sets the window to 740.
    const int chrome = at.GetHeight() - window->GetClientRect().GetHeight();
    window->SetPos({at.left, at.top, at.right, at.top + clientHeight + chrome}, false, SWP_NOZORDER);
    ui_->RunUntilIdle();
    // Called after the pump, so that the tools are laid out from the new client height and not the
    // old one.
    window->initToolItems();
  }
  static ui::CheckBox* check(PadFormVE* window, const wchar_t* name) {
    return ui::findControl<ui::CheckBox>(window, name);
  }
  // Opens the ADB page with access off, whatever an earlier test left on the service.
  void openAdbOff(PadFormVE* window) {
    // Opening the page asks for the pod detail by itself, and the wait below expects exactly one
    // such request. The helper must therefore run before anything else in the test has asked for
    // it.
    window->onToolAction(L"adb");
    ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/detailPod").size() == 1; }));
    // Its reply has come back and been shown.
    ASSERT_TRUE(drain());
    auto* adb = check(window, L"chk_open_adb");
    ASSERT_NE(adb, nullptr);
    // This early return leaves the opening request in the log, while the longer path clears it.
    // Callers therefore take the current count as their baseline instead of assuming zero.
    if (window->adbPanel()->status() == 0) return;
    // The second argument fires the select event, so this behaves like a user's click and really
    // switches access off on the service.
    adb->Selected(false, true);
    ASSERT_TRUE(runUntil([&] { return window->adbPanel()->status() == 0; }));
    clearSwitches();
    // Forgets the switching off as well, so on both paths the caller starts with no updatePodAdb
    // request logged.
    service_->context().store<service::RequestLog>().clear();
  }
  void setSync(const std::string& masterPadCode) {
    // A fresh object replaces the whole view state, so fields not set here, such as
    // syncSupplierType, fall back to their defaults.
    auto view = std::make_unique<ViewStateInfo>();
    view->syncRunning = 1;
    view->syncMasterPadCode = masterPadCode;
    GlobalData::instance().viewState() = std::move(view);
  }
};

TEST_F(PadFormVEToolsTest, TheColumnAtClientHeight700AndTheMorePopup) {
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  resizeTo(window, 700);
  ASSERT_EQ(window->GetClientRect().GetHeight(), 700);
  const auto names = veToolsBoxNames(window, L"box_tool1");
  // The device has 16 tools at this height's split: nine in the column plus the "more" entry make
  // ten, and the remaining seven move to the popup.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.back(), "more");
  ASSERT_EQ(window->moreItems().size(), 7u);
  EXPECT_EQ(window->moreItems().front().name, "screenshot");
  EXPECT_EQ(window->moreItems().back().name, "blow");

  window->onToolAction(L"more");
  ToolbarForm* popup = window->morePopup();
  ASSERT_NE(popup, nullptr);
  const ui::UiRect at = window->GetPos();
  // The popup touches the window's right edge and starts at its top. It is 42 wide and 50 high per
  // item, so seven items make it 350 high.
  EXPECT_EQ(popup->GetPos(), ui::UiRect(at.right, at.top, at.right + 42, at.top + 50 * 7));
  // The same action toggles: a second "more" closes the popup, and the window must drop its
  // pointer to it at once.
  window->onToolAction(L"more");
  EXPECT_EQ(window->morePopup(), nullptr);
}

TEST_F(PadFormVEToolsTest, AnAuthorisedDeviceShowsThreeTools) {
  auto pad = vetoolsPad(false);
  // Set before the window opens, so the first layout already sees the authorised device.
  pad->authorizeType = 2;
  PadFormVE* window = vetoolsOpen(pad);
  ASSERT_NE(window, nullptr);
  resizeTo(window, 700);
  // The comparison is exact, so it also proves that no "more" entry is added when three tools fit.
  EXPECT_EQ(veToolsBoxNames(window, L"box_tool1"), (std::vector<std::string>{"rotation", "upper", "below"}));
}

TEST_F(PadFormVEToolsTest, DelayBadgeAndNoticesForThisDeviceOnly) {
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  // A delay of 149 must give both the text with its unit and the yellow icon; the two are set by
  // the same call.
  window->updateDelayBadge(149);
  auto* label = ui::findControl<ui::Label>(window, L"label_pad_delay");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), L"149ms");
  EXPECT_EQ(window->FindControl(L"image_pad_delay")->GetBkImage(), L"qv_icons/stream_signal_yellow.svg");

  // The other device's notice is posted first. By the time this device's own notice shows, the
  // foreign one has had its turn, so its absence below means it was filtered out and not merely
  // late.
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", 999, std::wstring(L"别的云机"), 2000);
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", kVeToolsId, std::wstring(L"上传完成"), 2000);
  EXPECT_TRUE(runUntil([] { return hasNotice(L"上传完成"); }));
  EXPECT_FALSE(hasNotice(L"别的云机"));
}

TEST_F(PadFormVEToolsTest, VolumeAndRotationReachThePhoneAndAScreenshotWithoutAddressTells) {
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"volume_up");
  EXPECT_TRUE(runUntil([&] {
    // The phone reports its input as text lines, and rfind with position 0 tests for a line
    // starting with the command. The list is fetched again on each try because the input takes
    // time to arrive.
    const Json::Value input = getService(std::string("/_test/phone/") + kVeToolsPad + "/input")["data"];
    return std::any_of(input.begin(), input.end(), [](const Json::Value& l) { return l.asString().rfind("command 1 0", 0) == 0; });
  }));

  // The phone delivered no address (the picture itself is downloaded in the real-display test).
  window->onScreenShotOnUi("");
  EXPECT_TRUE(runUntil([] { return hasNotice(L"截图失败，未取得有效图片链接"); }));

  const int before = window->portraitFlag();
  window->onToolAction(L"rotation");
  // The flag is 0 or 1, so 1 - before is the other orientation. It is read without pumping, so the
  // turn must take effect inside the action.
  EXPECT_EQ(window->portraitFlag(), 1 - before);
}

TEST_F(PadFormVEToolsTest, WithoutASessionTheToolsTellAndTurnNothingOn) {
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"screenshot_local");
  EXPECT_TRUE(runUntil([] { return hasNotice(L"截图请求失败，请稍后重试"); }));

  // Both devices are reported present, so the camera stays off because of the missing session and
  // not for lack of a device.
  utils::setCaptureDevicesForTesting(true, true);
  window->onToolAction(L"camera");
  EXPECT_FALSE(window->cameraOn());
  EXPECT_FALSE(GlobalData::instance().cameraBusy());

  // Pausing sync before the session is in is refused and the box goes back.
  setSync(kVeToolsPad);
  auto* sync = check(window, L"chk_sync");
  ASSERT_NE(sync, nullptr);
  // The sync state was changed after the window opened, so the box is shown by hand before it is
  // clicked.
  sync->SetVisible(true);
  sync->Selected(true, true);
  // Nothing is pumped between the click and this check: the handler itself has to put the box back
  // when pausing is refused.
  EXPECT_FALSE(sync->IsSelected());
  EXPECT_TRUE(runUntil([] { return hasNotice(L"暂停同步失败，请重试"); }));
}

TEST_F(PadFormVEToolsTest, CameraOnMarksItBusyAndTheCloseFreesIt) {
  utils::setCaptureDevicesForTesting(true, true);
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"camera");
  EXPECT_TRUE(window->cameraOn());
  EXPECT_TRUE(GlobalData::instance().cameraBusy());
  window->Close(1);
  EXPECT_TRUE(runUntil([] { return PadFormVE::findWindow(kVeToolsId) == nullptr; }));
  // The busy flag lives in GlobalData and would outlast the window, so closing has to clear it
  // even though the camera was never switched off by its tool.
  EXPECT_FALSE(GlobalData::instance().cameraBusy());
}

TEST_F(PadFormVEToolsTest, MicrophoneAndBlowKeepTheWish) {
  // The second argument is the microphone, the one device this test needs.
  utils::setCaptureDevicesForTesting(false, true);
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"microphone");
  EXPECT_TRUE(window->microphoneSending());

  // Blowing and the microphone exclude each other. The microphone stops at once, while the change
  // of audio mode is still pending and finishes later.
  window->onToolAction(L"blow");
  EXPECT_FALSE(window->microphoneSending());
  EXPECT_TRUE(hasNotice(L"麦克风已暂停，关闭吹一吹后将自动恢复"));
  EXPECT_TRUE(window->audioSwitchPending());
  // A microphone action during the change is refused with a notice, so it must not alter what
  // happens once the change is over.
  window->onToolAction(L"microphone");
  EXPECT_TRUE(runUntil([] { return hasNotice(L"音频模式正在切换，请稍候"); }));
  ASSERT_TRUE(runUntil([&] { return !window->audioSwitchPending(); }, std::chrono::seconds(15)));
  EXPECT_TRUE(window->blowOn());
  // Not sending is no longer the same as not wanted: the wish from the first microphone action is
  // kept, and the steps below rely on it.
  EXPECT_FALSE(window->microphoneSending());

  // The microphone action while blowing switches blowing off and the microphone comes back.
  window->onToolAction(L"microphone");
  ASSERT_TRUE(runUntil([&] { return !window->audioSwitchPending() && !window->blowOn(); }, std::chrono::seconds(15)));
  EXPECT_TRUE(window->microphoneSending());

  // The phone stops asking, then asks again.
  window->onRemoteAudioStopRequested();
  EXPECT_FALSE(window->microphoneSending());
  // No tool action happens between stop and start. Sending resumes because the phone's stop
  // request leaves the user's wish in place.
  window->onRemoteAudioStartRequested();
  EXPECT_TRUE(window->microphoneSending());
}

TEST_F(PadFormVEToolsTest, ThePhoneAskingForAudioWithoutTheWishDoesNothing) {
  utils::setCaptureDevicesForTesting(false, true);
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  Json::Value ask;
  ask["kind"] = "remoteAudio";
  ask["open"] = true;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kVeToolsPad + "/request", ask));
  // The expected result is that nothing happens, so there is no condition to wait for. A predicate
  // that stays false turns this into a plain 300 ms wait in which the request can arrive.
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(window->microphoneSending());
}

TEST_F(PadFormVEToolsTest, SaveModeBoxesAndOverrides) {
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  auto* save = check(window, L"chk_save");
  ASSERT_NE(save, nullptr);
  const std::wstring qualityText = ui::findControl<ui::Label>(window, L"btn_quality")->GetText();

  // Cancelled: stays off.
  save->Selected(true, true);
  // The box goes back while the question is open, and the answer decides its state. Otherwise it
  // would show save mode before the user had agreed.
  EXPECT_FALSE(save->IsSelected());
  // Button 1 of answerBox is the "no" button and button 0 the "yes" button.
  ASSERT_TRUE(runUntil([] { return answerBox(1); }));
  // The answer is handled before the box is read again; without this the check would pass simply
  // because nothing had run yet.
  ui_->RunUntilIdle();
  EXPECT_FALSE(save->IsSelected());

  // Confirmed: on, with the 24-hour recycle time asked of the phone.
  save->Selected(true, true);
  ASSERT_TRUE(runUntil([] { return answerBox(0); }));
  EXPECT_TRUE(runUntil([&] { return save->IsSelected(); }));
  // Save mode must not rewrite the quality label, whose text was taken before the first click.
  EXPECT_EQ(ui::findControl<ui::Label>(window, L"btn_quality")->GetText(), qualityText);

  // Leaving cancelled: stays on.
  save->Selected(false, true);
  EXPECT_TRUE(save->IsSelected());
  ASSERT_TRUE(runUntil([] { return answerBox(1); }));
  ui_->RunUntilIdle();
  EXPECT_TRUE(save->IsSelected());

  AutoRecycleStateSnapshot snapshot;
  // 86400 seconds are the 24 hours that save mode asks for. Reconciling compares this wish with
  // the effective value, so equal numbers mean nothing was overridden.
  snapshot.desiredSeconds = 86400;
  snapshot.effectiveSeconds = 86400;
  snapshot.state = AutoRecycleStateSnapshot::kOverridden;
  snapshot.generation = 5;
  window->reconcileSaveMode(snapshot);  // effective as asked: nothing
  EXPECT_TRUE(save->IsSelected());
  // The report asks for 1800 and not 86400, so it does not belong to save mode. Its mismatch with
  // the effective 600 must therefore not end the mode.
  snapshot.desiredSeconds = 1800;
  snapshot.effectiveSeconds = 600;
  window->reconcileSaveMode(snapshot);  // normal mode's report: ignored
  EXPECT_TRUE(save->IsSelected());

  // Another device overrides it: one exit and one notice per generation.
  snapshot.desiredSeconds = 86400;
  // Now 86400 was asked and 3600 is in effect, which is an override. The generation is still 5:
  // the two earlier reports carried it too, so a report that led to nothing does not use its
  // generation up.
  snapshot.effectiveSeconds = 3600;
  window->reconcileSaveMode(snapshot);
  EXPECT_FALSE(save->IsSelected());
  EXPECT_TRUE(runUntil([] { return hasNotice(L"省流模式设置已被其他设备修改，已自动退出省流模式。"); }));
  // Ticked without firing the event, so no question opens. The same report for generation 5 comes
  // again and must leave the box alone, because that override was already acted on.
  save->Selected(true, false);
  window->reconcileSaveMode(snapshot);
  EXPECT_TRUE(save->IsSelected());
}

TEST_F(PadFormVEToolsTest, SyncPauseAndCloseOfSync) {
  PadFormVE* window = openConnected();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->setSyncPaused(false));  // already so: nothing asked
  // Not the master: refused.
  setSync("VE0000999");
  EXPECT_FALSE(window->setSyncPaused(true));
  setSync(kVeToolsPad);
  auto* sync = check(window, L"chk_sync");
  ASSERT_NE(sync, nullptr);
  sync->SetVisible(true);
  EventBus<int>::instance().post("EVENT_CLOSE_SYNC", 999);
  // Delivers the event for device 999 before the check, so a box that is still visible shows that
  // the id was compared.
  ui_->RunUntilIdle();
  EXPECT_TRUE(sync->IsVisible());
  EventBus<int>::instance().post("EVENT_CLOSE_SYNC", kVeToolsId);
  EXPECT_TRUE(runUntil([&] { return !sync->IsVisible(); }));
}

// A Volcano run turns on only once its master has joined the engine's event sync: a window
// opened while the run waits for it takes the master role, for a run of its own type and a
// ticked device only, and binds its session once it is in.
TEST_F(PadFormVEToolsTest, AWindowOpenedWhileEventSyncWaitsForItsMasterTakesTheRole) {
  // The callbacks are empty because the test reads the engine's status and the SDK's master
  // session directly.
  struct NoSyncEvents : vecommon::IEventSyncListener {
    void onEventSyncError(int, const char*, const char*) override {}
    void onEventSyncResult(int, const std::vector<vecommon::SyncFailure>&) override {}
    void onMasterJoined() override {}
    void onTargetJoined(const char*) override {}
    void onTargetDropped(const char*) override {}
  } events;
  const VolcanoCredentials& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  // Named strings and not temporaries, so the pointers taken with c_str() below stay valid during
  // startEventSync.
  const std::string client = "pc_machine_10001", round = "round_id_1";
  VolcanoBatchControlParams params;
  params.ak = set.ak.c_str();
  params.sk = set.sk.c_str();
  params.token = set.token.c_str();
  params.productId = set.productId.c_str();
  params.roundId = round.c_str();
  params.userId = client.c_str();
  params.podIds.push_back(VeString(kVeToolsPad));
  params.podIds.push_back(VeString("VE0000202"));
  ASSERT_TRUE(VeSDK::instance().startEventSync(params, &events));
  // The windows below may open only once the run has started and is waiting for its master; before
  // that there is no role to take.
  ASSERT_TRUE(runUntil([] { return VeSDK::instance().engine()->getEventSyncStatus() == 2; }));

  // The first case has the wrong run type, the second an unticked device, and the third meets both
  // conditions. The successful one comes last because the refusals must find the run still without
  // a master.
  const struct {
    const char* runType;
    bool ticked;
    bool master;
  } cases[] = {{"4", true, false}, {"2", false, false}, {"2", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("run type ") + c.runType + (c.ticked ? " ticked" : " not ticked"));
    auto view = std::make_unique<ViewStateInfo>();
    view->syncSupplierType = c.runType;
    GlobalData::instance().viewState() = std::move(view);
    auto pad = vetoolsPad(true);
    // The tick is set before the window opens, since the role is decided while it opens and
    // connects.
    pad->selected = c.ticked;
    PadFormVE* window = vetoolsOpen(pad);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(playing(window));
    ui_->RunUntilIdle();
    EXPECT_EQ(GlobalData::instance().viewState()->syncMasterPadCode, c.master ? kVeToolsPad : "");
    auto* sync = check(window, L"chk_sync");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->IsVisible(), c.master);
    // The store holds sessions by device id under a base type, so the cast is needed to reach the
    // Volcano session that the SDK should be bound to.
    auto session = std::dynamic_pointer_cast<PadControlVe>((*GlobalData::instance().padControls())[kVeToolsId]);
    ASSERT_TRUE(session && session->getSession());
    if (c.master) {
      // Binding can come later than the role itself, so it is waited for. The refused cases are
      // read at once, after the pump above.
      EXPECT_TRUE(runUntil([&] { return VeSDK::instance().syncMasterSession() == session->getSession().get(); }));
    } else {
      EXPECT_EQ(VeSDK::instance().syncMasterSession(), nullptr);
    }
    // A device has one window at a time, so it must be gone before the next case can open its own
    // with new state.
    closeVeWindow(window);
  }
  // The SDK object is shared by the whole process and would otherwise still track this test's
  // master.
  VeSDK::instance().clearSyncMasterTracking();
}

TEST_F(PadFormVEToolsTest, AdbPollStopsWhenThePortIsUpAndCopiesTheTexts) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  AdbPanel* panel = window->adbPanel();
  ASSERT_NE(panel, nullptr);
  openAdbOff(window);
  // The baseline is one or zero, depending on the path openAdbOff took; later counts are relative
  // to it.
  const std::size_t opened = requestBodies("/volcano/detailPod").size();
  auto* address = ui::findControl<ui::Label>(window, L"label_adb_address");
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(runUntil([&] { return address->GetText() == L"未开启"; }));

  auto* adb = check(window, L"chk_open_adb");
  ASSERT_NE(adb, nullptr);
  adb->Selected(true, true);
  ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/updatePodAdb").size() == 1; }));
  // The reply to the switch must be handled before the clock moves, or the seconds below could
  // pass before polling has begun.
  ASSERT_TRUE(drain());
  // The port comes up at the third detail request after the switch; the poll ends there.
  for (int i = 0; i < 10 && requestBodies("/volcano/detailPod").size() < opened + 3; ++i) {
    // The clock belongs to the test, so a second of polling passes at once. The 200 ms of pumping
    // after it are real time for the request to travel, and the loop's limit of ten turns keeps a
    // poll that never starts from hanging the test.
    advance(std::chrono::milliseconds(1000));
    runUntil([&] { return false; }, std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(runUntil([&] { return panel->status() == 1; }));
  EXPECT_NE(address->GetText(), L"未开启");
  for (int i = 0; i < 3; ++i) {
    // Three more seconds pass after the port is up. A poll still running would add requests and
    // break the count checked next.
    advance(std::chrono::milliseconds(1000));
    runUntil([&] { return false; }, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(requestBodies("/volcano/detailPod").size(), opened + 3);
  const auto switches = requestBodies("/volcano/updatePodAdb");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_NE(switches[0].find("\"enable\":true"), std::string::npos);
  EXPECT_NE(switches[0].find(kVeToolsPad), std::string::npos);

  ui::headless::Click(window->FindControl(L"btn_copy_address"));
  EXPECT_EQ(win::GetClipboardText().value_or(L""), L"adb connect " + utils::utf8ToWide(panel->address()));
  EXPECT_TRUE(hasNotice(L"文本已复制到剪切板"));
}

TEST_F(PadFormVEToolsTest, AdbRequestFailuresShowTheServersText) {
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  // The HTTP status is 200 and the failure sits in the body's code, so the window has to read the
  // body to notice it and show the server's text.
  setSwitch("/volcano/detailPod", 200, R"({"code":500,"msg":"云机繁忙","data":null})");
  window->onToolAction(L"adb");
  EXPECT_TRUE(runUntil([] { return hasNotice(L"云机繁忙"); }));
  EXPECT_EQ(window->adbPanel()->status(), 0);
}

TEST_F(PadFormVEToolsTest, AdbSwitchedOnTwiceRunsOnePollAndSwitchedOffAsksOnce) {
  DisplayLock clipboard;  // the X clipboard is shared with test programs running beside this one
  PadFormVE* window = open();
  ASSERT_NE(window, nullptr);
  openAdbOff(window);
  auto* adb = check(window, L"chk_open_adb");
  ASSERT_NE(adb, nullptr);
  const std::size_t details = requestBodies("/volcano/detailPod").size();
  adb->Selected(true, true);
  ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/updatePodAdb").size() == 1; }));
  ASSERT_TRUE(drain());
  // Unticked without its event, so no switching off is sent and the next tick is a real change.
  // That is why the second request to arrive is number two and not three.
  adb->Selected(false, false);
  adb->Selected(true, true);
  ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/updatePodAdb").size() == 2; }));
  ASSERT_TRUE(drain());
  // Each run of one poll asks once; two polls would ask twice per second.
  advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/detailPod").size() == details + 1; }));
  // The first request alone would satisfy the wait above. These 300 ms give a second poll time to
  // show itself before the count is compared.
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(requestBodies("/volcano/detailPod").size(), details + 1);

  // Switching off asks for the detail once, at once.
  adb->Selected(false, true);
  ASSERT_TRUE(runUntil([&] { return requestBodies("/volcano/updatePodAdb").size() == 3; }));
  // The clock is not advanced here, so this request cannot come from a poll: switching off has to
  // send it directly.
  EXPECT_TRUE(runUntil([&] { return requestBodies("/volcano/detailPod").size() == details + 2; }));
  EXPECT_NE(requestBodies("/volcano/updatePodAdb")[2].find("\"enable\":false"), std::string::npos);

  ui::headless::Click(window->FindControl(L"btn_copy_key"));
  const std::wstring keys = win::GetClipboardText().value_or(L"");
  EXPECT_EQ(keys.rfind(L"set ADB_VENDOR_KEYS=", 0), 0u);
  // The expected ending, adb, a backslash and adbkey, is 3 + 1 + 6 = 10 characters long, which is
  // the length cut off here.
  EXPECT_EQ(keys.substr(keys.size() - 10), L"adb\\adbkey");
}

}  // namespace
}  // namespace phone_test
