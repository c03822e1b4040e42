// The Qiracore phone window on a simulated phone of the local service: opening, the stream and
// the device list's preview, labels, closing with its refusals and completions, session errors,
// the delay badge and the quality menu.
#include <atomic>
#include <thread>

#include <json/json.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_control_qir.h"
#include "tests/support/deadline.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Opens a phone window for a simulated pad and checks it from three sides: the window's own
// controls, the state on the shared pad object, and what the local service recorded. Most effects
// arrive later than the call that caused them, so a test acts first and then polls with runUntil
// until the state appears. The pad pointer stays with the test, which lets it read or change flags
// such as macroRecording while the window is open and still read them after the window is gone.
class PadFormQirTest : public PhoneTest {
 protected:
  std::wstring labelText(PadFormQir* window, const wchar_t* name) {
    // A missing control gives "(none)", which differs from the empty text of a label that exists,
    // so a lost control fails a comparison instead of dereferencing null.
    auto* label = ui::findControl<ui::Label>(window, name);
    return label ? label->GetText() : L"(none)";
  }
};

TEST_F(PadFormQirTest, OpensOnceShowsThePhoneAndHoldsTheLargeStream) {
  auto pad = addPad(kQirId);
  PadFormQir* window = openWindow(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(pad->hasResolution);
  EXPECT_TRUE(pad->largeWindowOpen);
  EXPECT_EQ(ui::headless::Native(window)->GetTitle(), L"启云机");
  ASSERT_TRUE(playing(window));
  EXPECT_TRUE(window->getOverlay()->IsWindowVisible());
  EXPECT_TRUE(window->session() && window->session()->isRunning());

  // A second open finds the window and brings it back; no second window is made.
  window->Minimize();
  PadFormQir* again = openWindow(pad);
  EXPECT_EQ(again, window);
  EXPECT_TRUE(runUntil([&] { return !window->IsMinimized(); }));
  // Counting by window class catches a duplicate that comparing the two pointers would miss.
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadFormQir::kClassName).size(), 1u);

  closeWindow(window);
  // The flag has to be down as soon as closeWindow returns, while the stop event travels to the
  // service and is polled for.
  EXPECT_FALSE(pad->largeWindowOpen);
  EXPECT_TRUE(runUntil([&] { return !pageEvents("phone_play_stop", kQirPad).empty(); }));
}

TEST_F(PadFormQirTest, AnUnusableDeviceShowsItsStateAndClosesEvenWithARecordingAsked) {
  auto pad = addPad(kQirId);
  pad->cvmStatus = 103;
  pad->macroRecording = true;  // as the macro dialog sets it before opening
  // The opener is called directly and no window pointer is kept, because this window is expected
  // to close by itself; afterwards the pad is what remains to be checked.
  PadFormQir::SingletonShowWithResolution(pad, services());
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"已关机"); }));
  EXPECT_TRUE(runUntil([&] { return windowOf(kQirId) == nullptr; }));
  // A set recording flag refuses a close, as ARecordingRefusesTheCloseWithANotice shows, so it
  // must be dropped here or the window of a device that is shut down would stay open.
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_FALSE(pad->largeWindowOpen);
  // The phone's record also holds streams of earlier tests, so it need not be empty; what matters
  // is that its last entry is not a newly opened control stream.
  EXPECT_TRUE(streamEvents(kQirPad).empty() || streamEvents(kQirPad).back() != "open control");
}

TEST_F(PadFormQirTest, LabelsNameTheBillingAndTheDeviceCode) {
  struct Case {
    std::string authorizedUserId;
    std::int64_t expiry;
    const wchar_t* activation;
  };
  // With no authorized user the expiry decides: 0 gives the pay-by-time text, a non-zero expiry
  // the monthly one. With a user id set, the text depends on that id, so 10001 and 10002 differ
  // although both have expiry 0.
  const Case cases[] = {
      {"", 0, L"按时计费设备"}, {"", 4102415999000, L"包月设备"}, {"10001", 0, L"被授权"}, {"10002", 0, L"已授权"}};
  for (const Case& c : cases) {
    auto pad = addPad(kQirId);
    pad->authorizedUserId = c.authorizedUserId;
    pad->signExpirationTimeTamp = c.expiry;
    PadFormQir* window = openWindow(pad);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(labelText(window, L"label_activation_code"), c.activation);
    // Eleven characters with leading zeros, so the padding is checked along with the number.
    EXPECT_EQ(labelText(window, L"label_device_code"), L"00000000104");
    EXPECT_EQ(labelText(window, L"label_pad_name"), L"启云机");
    // Needed before the next pass: opening the same device again would bring back the existing
    // window, whose labels belong to the previous case.
    closeWindow(window);
  }
  PadFormQir* window = openWindow(addPad(kQirId));
  // The clipboard itself needs a display; the notice says the copy was made.
  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"label_pad_code")));
  EXPECT_TRUE(hasNotice(L"已复制到剪切板"));
}

TEST_F(PadFormQirTest, ARecordingRefusesTheCloseWithANotice) {
  auto pad = addPad(kQirId);
  PadFormQir* window = openWindow(pad);
  ASSERT_TRUE(playing(window));
  // Set after the stream plays, so the window must look at the shared pad when it is asked to
  // close, not when it was opened.
  pad->macroRecording = true;
  window->Close(1);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"正在录制中,请先结束录制"); }));
  EXPECT_EQ(windowOf(kQirId), window);
  pad->macroRecording = false;
  closeWindow(window);
  EXPECT_TRUE(runUntil([&] { return !pageEvents("phone_play_stop", kQirPad).empty(); }));
  // Two closes were asked for but one was refused; a single stop event shows that the refused one
  // reported nothing.
  EXPECT_EQ(pageEvents("phone_play_stop", kQirPad).size(), 1u);
}

TEST_F(PadFormQirTest, CompletionsRunOnceEachOldestFirstAfterTheWindowIsGone) {
  PadFormQir* window = openWindow(addPad(kQirId));
  std::vector<std::string> ran;
  // The completion notes whether the window can still be found at the moment it runs. The
  // comparison converts to 1 when it is gone, so "first 1" proves that the window went before the
  // completion ran.
  window->closeWithCompletion([&] { ran.push_back("first " + std::to_string(windowOf(kQirId) == nullptr)); });
  // This request meets a window that is already asked to close; its completion must join the first
  // one, not replace it.
  window->closeWithCompletion([&] { ran.push_back("second"); });
  ASSERT_TRUE(runUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first 1", "second"}));
  // A condition that is never true simply keeps the loop running for 50 ms, which gives a wrongly
  // repeated completion time to show up.
  runUntil([] { return false; }, 50ms);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(PadFormQirTest, ThePreviewSessionIsPausedWhileTheWindowIsOpenAndGivenBack) {
  // The service sees each stream on a thread of its own, so a socket closed just before another opens may be
  // recorded after it: only what it holds once both have landed tells which streams are live. The phone's record
  // spans the earlier tests, whose last closes may still be on their way.
  struct Streams {
    size_t opened = 0;
    size_t closed = 0;
  };
  const auto streams = [&] {
    Streams s;
    for (const auto& e : streamEvents(kQirPad)) {
      if (e.starts_with("open ")) ++s.opened;
      if (e.starts_with("close ")) ++s.closed;
    }
    return s;
  };
  Streams before;
  // The baseline is taken at a moment when no stream is live. With 5 opened and 4 closed it waits
  // for the fifth close, and the balanced sample is the one that stays in before.
  ASSERT_TRUE(runUntil([&] {
    before = streams();
    return before.opened == before.closed;
  }));
  // Both differences must match exactly. The test passes through (1, 0) with the preview alone,
  // (2, 1) once the window has taken over, and (3, 2) when the preview has its stream back.
  const auto streamsSince = [&](size_t opened, size_t closed) {
    const Streams now = streams();
    return now.opened - before.opened == opened && now.closed - before.closed == closed;
  };
  // Streamed into the expectations below, where it is evaluated only on failure, so the raw record
  // is fetched just when someone has to read it.
  const auto record = [&] { return getService(std::string("/_test/phone/") + kQirPad + "/streams"); };

  auto pad = addPad(kQirId);
  auto preview = std::make_shared<PadControlQir>(pad, *reporter_);
  // The window is never handed the preview session; this entry under the pad's id is the link the
  // test makes between them.
  GlobalData::instance().padControls()->emplace(kQirId, preview);
  preview->start();
  ASSERT_TRUE(runUntil([&] { return preview->isRunning(); }));
  ASSERT_FALSE(preview->isVideoMuted());
  EXPECT_TRUE(runUntil([&] { return streamsSince(1, 0); })) << record();

  PadFormQir* window = openWindow(pad);
  ASSERT_TRUE(playing(window));
  EXPECT_FALSE(preview->isRunning());
  // The list's stream gave way to the window's.
  EXPECT_TRUE(runUntil([&] { return streamsSince(2, 1); })) << record();

  closeWindow(window);
  EXPECT_TRUE(runUntil([&] { return preview->isRunning(); }));
  // The window's stream closed and the list's session opened its own again.
  EXPECT_TRUE(runUntil([&] { return streamsSince(3, 2); })) << record();
  // The preview is live again at this point. Left running, it would keep opened and closed unequal
  // for the next wait that needs this phone's record in balance.
  preview->stop2();
}

TEST_F(PadFormQirTest, DelayBadgeColoursByThreshold) {
  PadFormQir* window = openWindow(addPad(kQirId));
  struct Case {
    int ms;
    const wchar_t* image;
  };
  // The values sit on both sides of each limit: below 90 is green, 90 to 149 yellow, and 150 or
  // more red.
  const Case cases[] = {{89, L"pad2/pad_delay_green.png"},
                        {90, L"pad2/pad_delay_yellow.png"},
                        {149, L"pad2/pad_delay_yellow.png"},
                        {150, L"pad2/pad_delay_red.png"}};
  for (const Case& c : cases) {
    window->onDelayTimeCb(c.ms);
    ASSERT_TRUE(runUntil([&] { return labelText(window, L"label_pad_delay") == std::to_wstring(c.ms) + L"ms"; }));
    // The image is read once, right after the text has changed, so the text and the colour must be
    // updated in the same step.
    EXPECT_EQ(window->FindControl(L"image_pad_delay")->GetBkImage(), c.image) << c.ms;
  }
  // Of the four delays only 150 reaches the threshold, hence exactly one event.
  EXPECT_TRUE(runUntil([&] { return pageEvents("phone_delay_ge_150", kQirPad).size() == 1; }));
}

TEST_F(PadFormQirTest, QualityChoiceSetsTheSessionAndTheButtonButNotTheSetting) {
  StorageManager::instance().setInt("quality_level", 1);
  PadFormQir* window = openWindow(addPad(kQirId));
  auto* button = ui::findControl<ui::Label>(window, L"btn_quality");
  // Text ids are compared instead of the displayed text, which keeps the check independent of the
  // interface language.
  EXPECT_EQ(button->GetTextId(), L"STRID_MENU_VIDEO_LEVEL_STANDARD_MENU_TEXT");
  window->setVideoLevel(2);
  EXPECT_EQ(button->GetTextId(), L"STRID_MENU_VIDEO_LEVEL_FLOW_MENU_TEXT");
  // The choice belongs to this session; the stored level stays 1 although the button already shows
  // the text of level 2.
  EXPECT_EQ(StorageManager::instance().getInt("quality_level", 1), 1);
  ASSERT_TRUE(runUntil([&] { return !pageEvents("phone_switch_quality", kQirPad).empty(); }));
  EXPECT_EQ(pageEvents("phone_switch_quality", kQirPad)[0]["label"].asString(), "sd");
  // A level without a text (a hand-edited setting) leaves the button as it was.
  window->updateQualityButton(7);
  window->updateQualityButton(-1);
  EXPECT_EQ(button->GetTextId(), L"STRID_MENU_VIDEO_LEVEL_FLOW_MENU_TEXT");
}

TEST_F(PadFormQirTest, AStoredQualityOutsideTheTableOpensWithTheDefaultButton) {
  // Stored before the window opens, because the button gets its first text during opening. Level 9
  // has no text and ends with the same one as level 1.
  StorageManager::instance().setInt("quality_level", 9);
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ui::findControl<ui::Label>(window, L"btn_quality")->GetTextId(), L"STRID_MENU_VIDEO_LEVEL_STANDARD_MENU_TEXT");
  EXPECT_TRUE(playing(window));
}

TEST_F(PadFormQirTest, IdleTimeOutOffersReconnectThatRestartsTheStream) {
  auto pad = addPad(kQirId);
  PadFormQir* window = openWindow(pad);
  ASSERT_TRUE(playing(window));
  // The timeout is caused on the service's side, so it reaches the window through the session;
  // IdleExitClosesTheWindow calls the error callback directly instead.
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kQirPad + "/idle", Json::Value(Json::objectValue)));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"由于您长时间未操作"); }));
  EXPECT_TRUE(runUntil([&] { return !pageEvents("phone_play_action", kQirPad).empty(); }));
  EXPECT_EQ(pageEvents("phone_play_action", kQirPad)[0]["label"].asString(), "idlePopup");
  // Answer 0 is reconnect in this box and answer 2 is exit, as the next test uses it.
  ASSERT_TRUE(answerBox(0));
  EXPECT_TRUE(runUntil([&] { return window->session()->isRunning(); }));
  EXPECT_EQ(windowOf(kQirId), window);
}

TEST_F(PadFormQirTest, IdleExitClosesTheWindow) {
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_TRUE(playing(window));
  // The text passed in is not the one awaited below: for this code the window shows its own idle
  // wording.
  window->onErrorCb(0x30006, L"空闲超时", nullptr);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"由于您长时间未操作"); }));
  ASSERT_TRUE(answerBox(2));
  EXPECT_TRUE(runUntil([&] { return windowOf(kQirId) == nullptr; }));
}

TEST_F(PadFormQirTest, SessionLimitOffersRetryAndStaysOpenWithoutIt) {
  Json::Value limit;
  // A limit of 0 makes the service turn down the very first session, so the test waits for the box
  // and not for playing.
  limit["limit"] = 0;
  ASSERT_TRUE(postService("/_test/phoneLink/controlLimit", limit));
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"当前云机在线会话数已达您的账户上限"); }));
  // The same answer closes the window in the idle box, but here it must leave it open. The 100 ms
  // that follow give a mistaken close time to happen.
  ASSERT_TRUE(answerBox(2));
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(windowOf(kQirId), window);

  // Raised before the retry, which would otherwise be turned down again. The first box has been
  // answered, so the error is raised by hand to bring up another.
  limit["limit"] = 8;
  ASSERT_TRUE(postService("/_test/phoneLink/controlLimit", limit));
  window->onErrorCb(0x30005, L"", nullptr);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"当前云机在线会话数已达您的账户上限"); }));
  ASSERT_TRUE(answerBox(0));
  EXPECT_TRUE(playing(window));
  EXPECT_TRUE(runUntil([&] { return window->session()->isRunning(); }));
}

TEST_F(PadFormQirTest, OtherErrorsShowTheirMessageThenClose) {
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_TRUE(playing(window));
  // Nothing is awaited for this code without a message; the next error must still get its box.
  window->onErrorCb(-2);
  window->onErrorCb(12345, L"云机异常", nullptr);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"云机异常"); }));
  ASSERT_TRUE(answerBox(0));
  EXPECT_TRUE(runUntil([&] { return windowOf(kQirId) == nullptr; }));
}

TEST_F(PadFormQirTest, APhoneOutOfReachEndsInItsBoxWithoutADelayBadge) {
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_TRUE(playing(window));
  auto* badge = ui::findControl<ui::Label>(window, L"label_pad_delay");
  ASSERT_NE(badge, nullptr);
  // Gives the badge a text first; without it the empty badge expected below could simply mean that
  // no delay had ever been shown.
  window->updateDelayBadge(40);
  ASSERT_EQ(badge->GetText(), L"40ms");
  Json::Value on;
  on["on"] = true;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kQirPad + "/unreachable", on));
  ASSERT_TRUE(runUntil([] { return !noticeTexts().empty(); }));
  // Asked once, without polling: the badge must already be cleared when the box is up.
  EXPECT_EQ(badge->GetText(), L"");
  // A delay measured before the cut, arriving late, shows nothing on the dead stream.
  window->updateDelayBadge(40);
  EXPECT_EQ(badge->GetText(), L"");
  // Makes the phone reachable again, since its state lives in the service and not in this window.
  on["on"] = false;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kQirPad + "/unreachable", on));
}

TEST_F(PadFormQirTest, UploadNoticesShowOnTheDevicesOwnWindowOnly) {
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  // The other device's notice is posted first, so once the window's own notice shows, the foreign
  // one has had its chance and its absence means something.
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", 999, std::wstring(L"别的设备"), 2000);
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", kQirId, std::wstring(L"上传完成"), 2000);
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"上传完成"); }));
  EXPECT_FALSE(hasNotice(L"别的设备"));
}

// The upload thread keeps posting while the window closes: the window goes away whole, and the
// notices still on their way to it are dropped. The UI thread does not run its queue while the
// posts stream in, so no toast is made for them before the close.
TEST_F(PadFormQirTest, NoticesFromAnotherThreadMeetAClosingWindowSafely) {
  PadFormQir* window = openWindow(addPad(kQirId));
  ASSERT_NE(window, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread uploads([&] {
    while (!stop) {
      EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", kQirId, std::wstring(L"上传中"), 2000);
      ++posted;
    }
  });
  // Waits until more than count notices have been posted. The deadline turns a stalled upload
  // thread into a failed expectation instead of a hang.
  const auto postedPast = [&](int count) {
    const auto deadline = test_support::deadlineIn(10s);
    while (posted.load() <= count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return posted.load() > count;
  };
  // The results are kept and checked after the join. An ASSERT returning from here would destroy a
  // joinable std::thread, which ends the whole program.
  const bool streaming = postedPast(100);
  window->DestroyWindow();
  // Starts from the count at this moment: if 250 were posted, it waits for 351, which proves that
  // posts went on after the window was destroyed.
  const bool streamedAfterClose = postedPast(posted.load() + 100);
  stop = true;
  uploads.join();
  // The queue runs only now, with the posting thread finished, so the notices left in it meet a
  // window that no longer exists.
  ui_->RunUntilIdle();
  EXPECT_TRUE(streaming);
  EXPECT_TRUE(streamedAfterClose);
  EXPECT_EQ(windowOf(kQirId), nullptr);
}

}  // namespace
}  // namespace phone_test
