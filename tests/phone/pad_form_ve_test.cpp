// The Volcano phone window's life: opening through its road, waiting for a replacement, the
// labels, the navigation keys, closing at once or stream-first, and the group-sync master's end.
#include <algorithm>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "devices/phone_windows.h"
#include "phone/pad_view.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_control_ve.h"

namespace phone_test {
namespace {

// Follows a window from opening to its end and compares what the window shows with what reached
// the outside: stream requests, phone input, page events and bus messages. How a window closes
// depends on its state: after the first frame it closes at once, before it the stream is stopped
// first, and a recording or a sync master with other windows open refuses. Requests, events and
// bus messages arrive later, so the tests wait for them, and then wait a little longer where a
// second one would be wrong.
class PadFormVELifeTest : public PhoneTest {
 protected:
  std::shared_ptr<PadInfo> volcanoPad(int id = kVeId) {
    auto pad = addPad(id);
    addVolcanoSession(pad);
    return pad;
  }

  // Fetches the whole input record anew on each call, so a wait has to call it again and cannot
  // look at an older result.
  std::vector<std::string> phoneInput(const std::string& padCode) {
    std::vector<std::string> out;
    const Json::Value reply = getService("/_test/phone/" + padCode + "/input");
    for (const auto& line : reply["data"]) out.push_back(line.asString());
    return out;
  }

  int countVeWindows() {
    return static_cast<int>(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadFormVE::kClassName).size());
  }
};

// Opening an open device again returns the same window and brings it back to view if it was
// hidden. No second window is made.
TEST_F(PadFormVELifeTest, OpensOncePerDeviceAndShowsThePictureAfterTheFirstFrame) {
  auto pad = volcanoPad();
  PadFormVE* window = openVeWindow(pad);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(playing(window));
  EXPECT_FALSE(window->FindControl(L"box_load_mask")->IsVisible());
  EXPECT_TRUE(window->getOverlay()->IsWindowVisible());
  EXPECT_TRUE(pad->largeWindowOpen);
  // One opening means one start request; a second would start the stream twice for the same
  // window.
  EXPECT_EQ(requestBodies("/cloud/padStream/start").size(), 1u);

  window->ShowWindow(false, false);
  EXPECT_EQ(PadFormVE::showOrCreate(L"102", pad, services()), window);
  EXPECT_TRUE(window->IsWindowVisible());
  EXPECT_EQ(countVeWindows(), 1);
}

// An operation under way stops the opening quietly, with neither a window nor a notice to the
// user.
TEST_F(PadFormVELifeTest, ADeviceUnderAnOperationOpensNothing) {
  auto pad = volcanoPad();
  pad->setOperationPrompt(1, pad->padCode);
  PadFormVE::openAfterResolution(pad, services());
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(veWindowOf(kVeId), nullptr);
  EXPECT_TRUE(noticeTexts().empty());
}

// A waiting window is open and masked but has no session and sends no start request. Only the
// abnormal device of type "4" posts its id; with a replacement already pending the window waits
// and posts nothing, and type "2" streams in spite of cvmStatus 114.
TEST_F(PadFormVELifeTest, AnAbnormalOrReplacedDeviceWaitsWithoutStream) {
  struct Case {
    const char* supplierType;
    int cvmStatus;
    bool replacementPending;
    bool waits;
    bool posted;
  } cases[] = {
      {"4", 114, false, true, true},    // abnormal: the main window starts it once replaced
      {"2", 114, false, false, false},  // type "2" is never shown abnormal
      {"4", 100, true, true, false},    // a replacement under way: waits, nothing posted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.supplierType) + " " + std::to_string(c.cvmStatus));
    auto pad = volcanoPad(kVeId4);
    pad->supplierType = c.supplierType;
    pad->cvmStatus = c.cvmStatus;
    pad->oversoldReplacementPending = c.replacementPending;
    std::vector<int> posted;
    // The handler writes into a vector that lives for one row only, so it has to be unsubscribed
    // before the row ends.
    const int sub = EventBus<int>::instance().subscribe("EVENT_OVERSOLD_REPLACEMENT", [&](int id) { posted.push_back(id); });
    // Requests of earlier rows are still recorded, so each row measures the difference from this
    // count.
    const auto startsBefore = requestBodies("/cloud/padStream/start").size();
    PadFormVE* window = openVeWindow(pad);
    ASSERT_NE(window, nullptr);
    runUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(window->session() == nullptr, c.waits);
    // The start is sent some time after the window opens. Without this wait the count below could
    // still read 0 for a streaming row.
    if (!c.waits) EXPECT_TRUE(runUntil([&] { return requestBodies("/cloud/padStream/start").size() > startsBefore; }));
    EXPECT_EQ(requestBodies("/cloud/padStream/start").size() - startsBefore, c.waits ? 0u : 1u);
    EXPECT_TRUE(pad->largeWindowOpen);
    EXPECT_EQ(posted, c.posted ? std::vector<int>{kVeId4} : std::vector<int>{});
    // True for all rows: a waiting window has no picture, and a streaming one is still without its
    // first frame.
    EXPECT_TRUE(window->FindControl(L"box_load_mask")->IsVisible());
    EventBus<int>::instance().unsubscribe("EVENT_OVERSOLD_REPLACEMENT", sub);
    window->DestroyWindow();
    runUntil([&] { return veWindowOf(kVeId4) == nullptr; });
  }
}

// The authorised user decides first: the id of kUser and a different id each give their own text.
// Only with that field empty does the sign expiration matter, where 0 means billing by time and 1
// a monthly plan.
TEST_F(PadFormVELifeTest, LabelsNameTheDeviceAndHowItIsHeld) {
  struct Case {
    std::string authorizedUserId;
    std::int64_t signExpiration;
    const wchar_t* activation;
  } cases[] = {
      {"", 0, L"按时计费设备"}, {"", 1, L"包月设备"}, {std::to_string(kUser), 0, L"被授权"}, {"99", 0, L"已授权"}};
  for (const Case& c : cases) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = 42;
    pad->padCode = "VE42";
    pad->supplierType = "2";
    pad->status = 1;
    pad->cvmStatus = 100;
    pad->authorizedUserId = c.authorizedUserId;
    pad->signExpirationTimeTamp = c.signExpiration;
    PadFormVE* window = PadFormVE::showOrCreate(L"42", pad, services());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_activation_code")->GetText(), c.activation);
    // The device code is the equipment id, here 42, filled with zeros on the left. The pad code
    // label shows the same number behind "ID: ", not the padCode "VE42".
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_device_code")->GetText(), L"00000000042");
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_pad_code")->GetText(), L"ID: 00000000042");
    window->DestroyWindow();
    runUntil([&] { return veWindowOf(42) == nullptr; });
  }
}

// The clicks go to the panel buttons and are looked up in the phone's own record, so the whole way
// from button to phone is covered.
TEST_F(PadFormVELifeTest, NavigationKeysReachThePhone) {
  auto pad = volcanoPad();
  PadFormVE* window = openVeWindow(pad);
  ASSERT_TRUE(playing(window));
  for (const wchar_t* name : {L"btn_back_panel", L"btn_home_panel", L"btn_menu_panel"}) {
    ASSERT_TRUE(ui::headless::Click(window->FindControl(name))) << name;
  }
  // Waits for six lines, twice the number of clicks, before taking the record to search. The three
  // lines are looked for anywhere in it, so their order is not checked.
  EXPECT_TRUE(runUntil([&] { return phoneInput(kVePad).size() >= 6; }));
  const auto input = phoneInput(kVePad);
  for (const char* line : {"key 3 0 4", "key 3 0 3", "key 3 0 187"}) {
    EXPECT_NE(std::find(input.begin(), input.end(), line), input.end()) << line;
  }
}

// Once a picture has been shown, a close needs no waiting: the window goes, the open mark on the
// pad is cleared, one stop request names the pad, and exactly one end record carries the reason
// for a close by the user.
TEST_F(PadFormVELifeTest, ClosingAfterTheFirstFrameStopsTheStreamAtOnce) {
  auto pad = volcanoPad();
  PadFormVE* window = openVeWindow(pad);
  ASSERT_TRUE(playing(window));
  window->Close(1);
  EXPECT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr; }));
  EXPECT_FALSE(pad->largeWindowOpen);
  EXPECT_TRUE(runUntil([&] { return requestBodies("/cloud/padStream/stop").size() == 1; }));
  EXPECT_NE(requestBodies("/cloud/padStream/stop")[0].find(kVePad), std::string::npos);
  EXPECT_TRUE(runUntil([&] {
    auto events = pageEvents("StreamEvent", kVePad);
    return std::count_if(events.begin(), events.end(), [](const Json::Value& e) {
             return e["streamType"].asString() == "end" && e["endReason"].asString() == "主动";
           }) == 1;
  }));
}

// The first call hides the window and starts the stop; later calls join it instead of starting
// another. All completions then run once, in the order they were given.
TEST_F(PadFormVELifeTest, ClosingBeforeTheFirstFrameStopsTheStreamFirstAndRunsEveryCompletionOnce) {
  // A device the phone link does not know: the stream never shows a frame.
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 10;
  pad->padCode = "VE0000010";
  pad->supplierType = "2";
  pad->status = 1;
  pad->cvmStatus = 100;
  // This pad does not come from addPad(), so it is entered in the device list by hand.
  GlobalData::instance().devices()->padInfos[10] = pad;
  addVolcanoSession(pad);
  PadFormVE* window = PadFormVE::showOrCreate(L"10", pad, services());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->closeThread(), 17);

  std::vector<int> ran;
  window->closeLargeWindowAsync([&] { ran.push_back(1); });
  EXPECT_FALSE(window->IsWindowVisible());
  EXPECT_NE(veWindowOf(10), nullptr);  // hidden until the stream has stopped
  window->closeLargeWindowAsync([&] { ran.push_back(2); });
  window->closeLargeWindowAsync([&] { ran.push_back(3); });
  EXPECT_TRUE(runUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // Checked without waiting: by the time the last completion has run, the window must already be
  // gone.
  EXPECT_EQ(veWindowOf(10), nullptr);
  // Gives a completion that runs twice the time to show up in the count.
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(ran.size(), 3u);
}

// A plain Close has to take the same way as closeLargeWindowAsync while no frame has been shown,
// so a stop request must be sent here too.
TEST_F(PadFormVELifeTest, TheSystemCloseBeforeTheFirstFrameTakesTheStreamFirstRoad) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 11;
  pad->padCode = "VE0000011";
  pad->supplierType = "2";
  pad->status = 1;
  pad->cvmStatus = 100;
  addVolcanoSession(pad);
  PadFormVE* window = PadFormVE::showOrCreate(L"11", pad, services());
  ASSERT_NE(window, nullptr);
  window->Close(1);
  // The order of the two tests matters. The window may already be destroyed, and then the first
  // test ends the expression before the pointer is used.
  EXPECT_TRUE(runUntil([&] { return veWindowOf(11) == nullptr || window->asyncCloseRequested(); }));
  EXPECT_TRUE(runUntil([&] { return veWindowOf(11) == nullptr; }));
  EXPECT_TRUE(runUntil([&] { return !requestBodies("/cloud/padStream/stop").empty(); }));
}

// The first selected window to open while sync runs becomes the master. Ending a follower leaves
// the master's code and the group alone; ending the master clears the code and posts the stop
// once.
TEST_F(PadFormVELifeTest, OnlyTheSyncMastersEndStopsTheGroup) {
  auto& view = *GlobalData::instance().viewState();
  // Set before any window opens, because the master's code is expected as soon as the first window
  // is there.
  view.syncRunning = 1;
  auto master = volcanoPad(kVeId);
  master->selected = true;
  auto follower = volcanoPad(kVeId4);
  follower->selected = true;
  int stops = 0;
  const int sub = EventBus<>::instance().subscribe("EVENT_STOP_SYNC", [&] { ++stops; });

  PadFormVE* masterWindow = openVeWindow(master);
  ASSERT_NE(masterWindow, nullptr);
  EXPECT_EQ(view.syncMasterPadCode, kVePad);
  PadFormVE* followerWindow = openVeWindow(follower);
  ASSERT_NE(followerWindow, nullptr);

  followerWindow->DestroyWindow();
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(view.syncMasterPadCode, kVePad);

  masterWindow->DestroyWindow();
  EXPECT_TRUE(runUntil([&] { return stops == 1; }));
  EXPECT_TRUE(view.syncMasterPadCode.empty());
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(stops, 1);
  // The handler refers to a local counter, so it must be gone before the test returns.
  EventBus<>::instance().unsubscribe("EVENT_STOP_SYNC", sub);
}

// The second pad is not selected, so its window is one operated on its own beside the group. While
// it is open the master's close button only brings a notice; once it is gone the same click closes
// the master.
TEST_F(PadFormVELifeTest, TheCloseButtonOfTheMasterWaitsForTheOtherWindows) {
  auto& view = *GlobalData::instance().viewState();
  view.syncRunning = 1;
  auto master = volcanoPad(kVeId);
  master->selected = true;
  auto other = volcanoPad(kVeId4);
  PadFormVE* masterWindow = openVeWindow(master);
  PadFormVE* otherWindow = openVeWindow(other);
  ASSERT_TRUE(masterWindow && otherWindow);
  ui::headless::Click(masterWindow->FindControl(L"btn_close"));
  EXPECT_TRUE(runUntil([] { return hasNotice(L"请先关闭同步模式下单独操作的窗口"); }));
  EXPECT_NE(veWindowOf(kVeId), nullptr);
  // Puts the notice away so that the second click meets the window without a box over it.
  answerBox(0);
  otherWindow->DestroyWindow();
  runUntil([&] { return veWindowOf(kVeId4) == nullptr; });
  ui::headless::Click(masterWindow->FindControl(L"btn_close"));
  EXPECT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr; }));
}

// The button and the system close are separate ways in, and both have to be stopped, or a
// recording could be cut off through the other one.
TEST_F(PadFormVELifeTest, ARecordingRefusesEitherClose) {
  auto pad = volcanoPad();
  PadFormVE* window = openVeWindow(pad);
  ASSERT_TRUE(playing(window));
  pad->macroRecording = true;
  ui::headless::Click(window->FindControl(L"btn_close"));
  window->Close(1);
  EXPECT_TRUE(runUntil([] { return hasNotice(L"正在录制中,请先结束录制"); }));
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_NE(veWindowOf(kVeId), nullptr);
  // Cleared so that the window is no longer refused a close when the test ends.
  pad->macroRecording = false;
}

// The batch work is handed over as a callback. It must not run inside the call, which is why the
// count is still 0 right after it, and it runs once when the window has gone.
TEST_F(PadFormVELifeTest, BatchOperationsWaitUntilTheVolcanoWindowIsGone) {
  PadFormVE::registerWithPhoneWindows();
  auto pad = volcanoPad();
  PadFormVE* window = openVeWindow(pad);
  ASSERT_NE(window, nullptr);
  int continued = 0;
  bool goneFirst = false;
  EXPECT_TRUE(utils::closeLargeWindowsFor({kVeId}, "BatchExchange", false, [&] {
    ++continued;
    // Looked up inside the callback, because a check after the wait could not tell whether the
    // window went before or after the work began.
    goneFirst = veWindowOf(kVeId) == nullptr;
  }));
  EXPECT_EQ(continued, 0);
  EXPECT_TRUE(runUntil([&] { return continued == 1; }));
  EXPECT_TRUE(goneFirst);
  EXPECT_FALSE(pad->largeWindowOpen);
  // Closer and opener are registered by class name and not with the fixture, so both are taken out
  // here to keep them from reaching later tests.
  utils::setLargeWindowCloser(PadFormVE::kClassName, nullptr);
  setPhoneWindowOpener(PadFormVE::kClassName, nullptr);
}

}  // namespace
}  // namespace phone_test
