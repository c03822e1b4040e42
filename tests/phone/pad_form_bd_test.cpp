// The Baidu phone window: opening a normal and an abnormal device, the loading mask, labels,
// the close button's refusals and the completions of a close.
#include <gtest/gtest.h>

#include "baidu_phone_fixture.h"
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_control_bd.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Opens phone windows on normal and abnormal devices and checks what the user sees and what the
// service receives, from the loading mask to the last completion of a close. An abnormal device
// shows the mask without starting a stream, which lets the mask, label and completion tests work
// without stream traffic. A close can be refused, by a recording or by open windows under a sync
// master, and otherwise finishes later, so the tests wait for the window to vanish before they
// judge the outcome.
class PadFormBDTest : public BaiduPhoneTest {
 protected:
  static std::wstring bdLabel(PadFormBD* window, const wchar_t* name) {
    // A missing label yields a marker text, so the comparison fails with a readable message
    // instead of dereferencing null.
    auto* label = ui::findControl<ui::Label>(window, name);
    return label ? label->GetText() : L"(none)";
  }
};

TEST_F(PadFormBDTest, NormalDeviceStartsItsStreamAndMonitor) {
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(runUntil([&] { return !requestBodies("/cloud/padStream/start").empty(); }));
  EXPECT_TRUE(pad->largeWindowOpen);
  EXPECT_GT(pad->largeWindowStamp, 0);
  EXPECT_FALSE(window->isAbnormalMode());
  ASSERT_TRUE(window->session());
  EXPECT_TRUE(runUntil([&] { return window->session()->isControlConnected(); }));
  EXPECT_FALSE(window->FindControl(L"box_load_mask")->IsVisible());
}

TEST_F(PadFormBDTest, AbnormalDeviceWaitsForItsReplacementWithoutAStream) {
  int replacements = 0;
  const int id = EventBus<int>::instance().subscribe("EVENT_OVERSOLD_REPLACEMENT", [&](int equipmentId) {
    if (equipmentId == kAbnormalBaiduId) ++replacements;
  });
  // A stamp drawn before the window opens is a lower bound: the window must receive a later one.
  const std::int64_t before = nextPhoneWindowStamp();
  auto pad = abnormalPad();
  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  // Leaves time for a second replacement event or an unwanted stream request to show up before the
  // checks.
  runUntil([] { return false; }, 200ms);
  // The handler writes to a local variable by reference, so it must not stay subscribed once the
  // test returns.
  EventBus<int>::instance().unsubscribe("EVENT_OVERSOLD_REPLACEMENT", id);
  EXPECT_EQ(replacements, 1);
  EXPECT_TRUE(window->isAbnormalMode());
  EXPECT_TRUE(pad->largeWindowOpen);
  EXPECT_GT(pad->largeWindowStamp, before);
  EXPECT_TRUE(requestBodies("/cloud/padStream/start").empty());
  EXPECT_TRUE(requestBodies("/pcPadManage/getSingleToken").empty());
  EXPECT_TRUE(window->FindControl(L"box_load_mask")->IsVisible());
  closeBaidu(window);
  runUntil([] { return false; }, 100ms);
  // No stream was started, so the close must not send a stop either.
  EXPECT_TRUE(requestBodies("/cloud/padStream/stop").empty());
  EXPECT_FALSE(pad->largeWindowOpen);
}

TEST_F(PadFormBDTest, LoadingDotsTurnEveryHalfSecondUntilTheFirstFrame) {
  PadFormBD* window = openBaidu(abnormalPad());
  ASSERT_NE(window, nullptr);
  // The first text is read before any time passes; three steps of 500 ms then give two dots, three
  // dots and one dot again.
  std::vector<std::wstring> texts{bdLabel(window, L"label_loading")};
  for (int i = 0; i < 3; ++i) {
    advance(500ms);
    texts.push_back(bdLabel(window, L"label_loading"));
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"正在进入云机中.", L"正在进入云机中..", L"正在进入云机中...",
                                              L"正在进入云机中."}));
  // Called directly, since an abnormal device has no stream to deliver a frame.
  window->onFirstFrame();
  ASSERT_TRUE(runUntil([&] { return window->isFirstFrameShown(); }));
  EXPECT_FALSE(window->FindControl(L"box_load_mask")->IsVisible());
  // The text stood at one dot, so a timer still running would now show two.
  advance(500ms);
  EXPECT_EQ(bdLabel(window, L"label_loading"), L"正在进入云机中.");
  // A repeated first frame finds nothing to do; one while the mask shows again hides it.
  window->FindControl(L"box_load_mask")->SetVisible(true);
  window->onFirstFrame();
  EXPECT_TRUE(runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }));
}

TEST_F(PadFormBDTest, LoadingMaskScalesWithTheClientArea) {
  struct Case {
    int width, height;
    float scale;
    int sloganWidth, sloganHeight;
    const wchar_t* loadingFont;
    const wchar_t* codeFont;
  };
  // The smaller of width/320 and height/568 decides, capped at 1: 640x1136 stays at 1.0 and
  // 160x284 gives 0.5. For 900x170 the ratio is just under 0.3, yet 0.3 is expected. Slogan sizes
  // are cut to whole pixels, so 27 * 0.5 = 13.5 becomes 13, and the fonts go no lower than size 10
  // here.
  const Case cases[] = {
      {320, 568, 1.0f, 200, 27, L"system_14", L"system_15"},
      {640, 1136, 1.0f, 200, 27, L"system_14", L"system_15"},
      {160, 284, 0.5f, 100, 13, L"system_10", L"system_10"},
      {96, 900, 0.3f, 60, 8, L"system_10", L"system_10"},
      {900, 170, 0.3f, 60, 8, L"system_10", L"system_10"},
  };
  PadFormBD* window = openBaidu(abnormalPad());
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_FLOAT_EQ(PadFormBD::loadingMaskScale(c.width, c.height), c.scale);
    window->layoutLoadingMask(c.width, c.height);
    auto* slogan = window->FindControl(L"image_slogan");
    const int dpi = ui::DpiManager::GetInstance()->GetScale();
    // The table holds sizes at 100 percent. The display scale is applied to the already truncated
    // number, so at 150 a height of 13 becomes 19.
    EXPECT_EQ(slogan->GetFixedWidth(), c.sloganWidth * dpi / 100);
    EXPECT_EQ(slogan->GetFixedHeight(), c.sloganHeight * dpi / 100);
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_loading")->GetFont(), c.loadingFont);
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_device_code")->GetFont(), c.codeFont);
    EXPECT_EQ(ui::findControl<ui::Label>(window, L"label_activation_code")->GetFont(), c.codeFont);
  }
}

TEST_F(PadFormBDTest, LabelsShowTheElevenDigitDeviceCodeAndCopyIt) {
  auto pad = abnormalPad();
  // A short number shows the padding: 123 is filled up with eight zeros to eleven digits.
  pad->equipmentId = 123;
  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(bdLabel(window, L"label_device_code"), L"00000000123");
  EXPECT_EQ(bdLabel(window, L"label_pad_code"), L"ID: 00000000123");
  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"label_pad_code")));
  EXPECT_TRUE(hasNotice(L"云机ID已复制到剪切板"));
}

TEST_F(PadFormBDTest, CompletionsRunOnceInOrderAfterTheWindowIsGoneAndSurviveARefusal) {
  auto pad = abnormalPad();
  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> ran;
  // A recording makes the window refuse to close. The completion passed with the refused call is
  // kept, not dropped, and runs ahead of the second one once a close succeeds.
  pad->macroRecording = true;
  // The bool is written as a digit, so "first 1" proves that the window was already gone when the
  // completion ran.
  window->closeWithCompletion([&] { ran.push_back("first " + std::to_string(baiduWindowOf(kAbnormalBaiduId) == nullptr)); });
  runUntil([] { return false; }, 50ms);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(baiduWindowOf(kAbnormalBaiduId), window);
  EXPECT_TRUE(hasNotice(L"正在录制中,请先结束录制"));
  pad->macroRecording = false;
  window->closeWithCompletion([&] { ran.push_back("second"); });
  ASSERT_TRUE(runUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first 1", "second"}));
  // Waits for a possible repeat; each completion may run only once.
  runUntil([] { return false; }, 50ms);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(PadFormBDTest, SyncMasterCloseButtonWaitsForTheOtherWindows) {
  auto& view = *GlobalData::instance().viewState();
  // Sync state and selection are set before any window opens, because the first selected window to
  // open becomes the master.
  view.syncRunning = 1;
  baiduPad(0)->selected = true;
  baiduPad(1)->selected = true;
  PadFormBD* master = openPlaying(baiduPad(0));
  ASSERT_EQ(view.syncMasterPadCode, baiduPad(0)->padCode);
  PadFormBD* other = openPlaying(baiduPad(1));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->FindControl(L"chk_sync")->IsVisible());
  EXPECT_TRUE(other->FindControl(L"ctl_sync_status")->IsVisible());
  EXPECT_TRUE(master->FindControl(L"chk_sync")->IsVisible());

  ASSERT_TRUE(ui::headless::Click(master->FindControl(L"btn_close")));
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"请先关闭同步模式下单独操作的窗口"); }));
  EXPECT_EQ(baiduWindowOf(kBaiduIds[0]), master);

  closeBaidu(other);
  // Closing a window that is not the master leaves the master as it is; only the master's own
  // close clears the code.
  EXPECT_EQ(view.syncMasterPadCode, baiduPad(0)->padCode);
  ASSERT_TRUE(answerBox(0));
  ASSERT_TRUE(ui::headless::Click(master->FindControl(L"btn_close")));
  EXPECT_TRUE(runUntil([&] { return baiduWindowOf(kBaiduIds[0]) == nullptr; }));
  EXPECT_TRUE(view.syncMasterPadCode.empty());
}

TEST_F(PadFormBDTest, BatchCloseCountsTheWindowWhenItIsGone) {
  // As the program registers it at start.
  utils::setLargeWindowCloser(PadFormBD::kClassName, &PadFormBD::closeWindowWithCompletion);
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  bool done = false;
  bool goneAtDone = false;
  ASSERT_TRUE(utils::closeLargeWindowsFor({kBaiduIds[0]}, "BatchExchange", false, [&] {
    done = true;
    // Recorded inside the completion, because a check made afterwards could not tell whether the
    // window was already gone at that moment.
    goneAtDone = baiduWindowOf(kBaiduIds[0]) == nullptr;
  }));
  // The call accepts the request and returns before the window has closed, so the completion must
  // not have run yet.
  EXPECT_FALSE(done);
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(goneAtDone);
  // The registration is global, so it is removed to keep it from reaching later tests.
  utils::setLargeWindowCloser(PadFormBD::kClassName, nullptr);
}

}  // namespace
}  // namespace phone_test
