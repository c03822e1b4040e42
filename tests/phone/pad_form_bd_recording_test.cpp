// Macro recording in the Baidu phone window: the bar it opens with and what becomes of a
// recording when the window goes without a stop.
#include <gtest/gtest.h>

#include <filesystem>

#include "baidu_phone_fixture.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "macrofile/evr_format.h"
#include "macrofile/macro_files.h"
#include "platform/kit/windows_manager.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

class PadFormBDRecordingTest : public BaiduPhoneTest {
 protected:
  void SetUp() override {
    BaiduPhoneTest::SetUp();
    GlobalData::instance().updateUser([](UserInfo& user) { user.mobilePhone = "13800000002"; });
    GlobalData::instance().macroRecords().clear();
    std::filesystem::remove_all(macroAccountFolder());
  }
};

TEST_F(PadFormBDRecordingTest, AWindowDestroyedWhileRecordingCompletesTheFile) {
  auto pad = abnormalPad();
  pad->macroRecording = true;  // the macro list asked for a recording
  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->FindControl(L"vbox_macro_recording")->IsVisible());
  EXPECT_EQ(window->chromeHeightValue(), 95 - 40);
  EXPECT_FALSE(pad->macroRecording);

  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"btn_strat_recording")));
  ASSERT_TRUE(pad->macroRecording);
  ASSERT_NE(window->recordingRecord(), nullptr);
  const std::filesystem::path file = utils::wideToUtf8(window->recordingRecord()->path);
  advance(1000ms);
  advance(1000ms);
  EXPECT_EQ(window->recordingClockSeconds(), 2);

  // The program's end destroys the window without asking it to close.
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  ASSERT_TRUE(runUntil([&] { return baiduWindowOf(kAbnormalBaiduId) == nullptr; }));
  EXPECT_FALSE(pad->macroRecording);
  EXPECT_EQ(readEvrDuration(file), 2000u);
}

}  // namespace
}  // namespace phone_test
