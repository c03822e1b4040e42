// Every phone window opens inside the work area of its monitor, its bars (the recording bar of a
// window opened to record a macro among them) included, wherever its size or a remembered
// position would put it.
#include "baidu_phone_fixture.h"
#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/backend.h"

namespace phone_test {
namespace {

bool lies(const ui::UiRect& inner, const ui::UiRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::string text(const ui::UiRect& r) {
  return std::to_string(r.GetWidth()) + "x" + std::to_string(r.GetHeight()) + " at " + std::to_string(r.left) + "," +
         std::to_string(r.top);
}

class PhoneWindowWorkArea : public BaiduPhoneTest {
 protected:
  void TearDown() override {
    StorageManager::instance().setInt("window_position", 0);
    BaiduPhoneTest::TearDown();
  }

  // Opens the device's window of its kind through its opening road; the window once its posted
  // placement ran.
  ui::Window* open(const std::shared_ptr<PadInfo>& pad) {
    ui::Window* window = nullptr;
    if (pad->supplierType == "1") window = openBaidu(pad);
    else if (pad->supplierType == "7") window = openWindow(pad);
    else window = openVeWindow(pad);
    runUntil([] { return false; }, std::chrono::milliseconds(30));
    return window;
  }
  void close(ui::Window* window) {
    if (auto* bd = dynamic_cast<PadFormBD*>(window)) closeBaidu(bd);
    else if (auto* qir = dynamic_cast<PadFormQir*>(window)) closeWindow(qir);
    else if (auto* ve = dynamic_cast<PadFormVE*>(window)) closeVeWindow(ve);
  }

  void expectInsideWorkArea(ui::Window* window, bool recordingBar) {
    const ui::UiRect rect = window->GetPos();
    const ui::UiRect work = ui::GetBackend().GetWorkArea(rect);
    EXPECT_TRUE(lies(rect, work)) << "the window lies at " << text(rect) << ", the work area is " << text(work);
    ui::Control* bar = window->FindControl(L"vbox_macro_recording");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->IsVisible(), recordingBar);
    if (!recordingBar) return;
    ui::UiRect shown = bar->GetPos();
    shown.Offset(rect.left, rect.top);
    EXPECT_TRUE(lies(shown, work)) << "the recording bar lies at " << text(shown);
  }
};

TEST_F(PhoneWindowWorkArea, EveryKindOpensInsideTheWorkAreaWithItsRecordingBar) {
  const std::shared_ptr<PadInfo> pads[] = {baiduPad(), addPad(kVeId), addPad(kVeId4), addPad(kQirId)};
  for (const auto& pad : pads) {
    for (bool recording : {false, true}) {
      SCOPED_TRACE(pad->padCode + (recording ? " recording" : ""));
      pad->macroRecording = recording;
      ui::Window* window = open(pad);
      ASSERT_NE(window, nullptr);
      expectInsideWorkArea(window, recording);
      // The recording bar must be ended before the window may close.
      pad->macroRecording = false;
      close(window);
    }
  }
}

TEST_F(PhoneWindowWorkArea, ARememberedPlacePastTheWorkAreasCornerOpensInside) {
  StorageManager::instance().setInt("window_position", 2);
  const std::wstring config = (AppEnvironment::instance().dataDir() / "config.ini").wstring();
  const std::shared_ptr<PadInfo> pads[] = {baiduPad(), addPad(kVeId), addPad(kQirId)};
  for (const auto& pad : pads) {
    SCOPED_TRACE(pad->padCode);
    const std::wstring section = utils::utf8ToWide(pad->padCode);
    utils::writeIni(config, section, L"x", L"1700");
    utils::writeIni(config, section, L"y", L"900");
    ui::Window* window = open(pad);
    ASSERT_NE(window, nullptr);
    expectInsideWorkArea(window, false);
    close(window);
  }
}

}  // namespace
}  // namespace phone_test
