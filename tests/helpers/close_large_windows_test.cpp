/*
 * Exercises closing the large phone windows of a set of devices before running a continuation.
 * Each test files device records in data_, opens fake windows that the windows manager finds by
 * class name and device id, then calls closeLargeWindowsFor and looks at its result, the windows
 * left open and how often the continuation ran.
 */
#include <gtest/gtest.h>

#include "core/device_helpers.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/windows_manager.h"
#include "temp_folder.h"

namespace {

// A phone window as the registry files it: class name and the device id in decimal.
class FakePhoneWindow : public nim_comp::WindowEx {
 public:
  FakePhoneWindow(std::wstring className, int id) : className_(std::move(className)), id_(std::to_wstring(id)) {}
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return className_; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring className_;
  std::wstring id_;
};

class CloseLargeWindows : public ::testing::Test {
 protected:
  // data_ is built on storage_, and storage_ on a path in dir_, so the members must stay declared
  // in that order.
  CloseLargeWindows() : storage_(dir_.path() / "UserDefault.xml"), data_(storage_) {
    ui::headless::UseHeadlessBackend();
    ui::SetLogHandler([](ui::LogLevel, const std::string&) {});
  }
  // Windows go first and the loop then drains, while ui_ is still alive; the members are destroyed
  // only after this body.
  ~CloseLargeWindows() override {
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    ui_.RunUntilIdle();
    ui::SetLogHandler({});
  }

  std::shared_ptr<PadInfo> addDevice(int id, const std::string& supplier) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    pad->supplierType = supplier;
    data_.devices()->padInfos[id] = pad;
    return pad;
  }
  // The pointer is not kept: isOpen finds the window again through the manager by class and id.
  static void openWindow(const wchar_t* className, int id) {
    auto* window = new FakePhoneWindow(className, id);
    window->Create(nullptr, className, WS_POPUP, 0);
    window->ShowWindow();
  }
  // A window still registered but without a live handle counts as closed.
  static bool isOpen(const wchar_t* className, int id) {
    auto* window = nim_comp::WindowsManager::GetInstance()->GetWindow(className, std::to_wstring(id));
    return window != nullptr && window->IsWindow();
  }

  ui::headless::UiThread ui_;
  TempFolder dir_;
  StorageManager storage_;
  GlobalData data_;
};

TEST_F(CloseLargeWindows, ClosesBaiduAndVolcanoWindowsThenContinues) {
  addDevice(1, "1");
  addDevice(2, "4");
  addDevice(3, "7");
  addDevice(4, "2");
  openWindow(L"PadFormBD", 1);
  openWindow(L"PadFormVE", 2);
  openWindow(L"PadFormVE", 3);  // a Qiracore device has no such window looked up
  int ran = 0;
  // Id 1 is listed twice, yet the continuation must run once. Device 4 has no window at all and
  // must not hold anything up.
  EXPECT_TRUE(utils::closeLargeWindowsFor({1, 2, 3, 4, 1}, "RegionChange", true, [&] { ++ran; }, data_));
  ui_.RunUntilIdle();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(isOpen(L"PadFormBD", 1));
  EXPECT_FALSE(isOpen(L"PadFormVE", 2));
  EXPECT_TRUE(isOpen(L"PadFormVE", 3));
}

// Device 1 is not recording, but its window stays open as well: recording is checked for the whole
// set before the first close. The call returns false and the continuation is dropped.
TEST_F(CloseLargeWindows, MacroRecordingBlocksEveryClose) {
  addDevice(1, "1");
  addDevice(2, "2")->macroRecording = true;
  openWindow(L"PadFormBD", 1);
  openWindow(L"PadFormVE", 2);
  int ran = 0;
  EXPECT_FALSE(utils::closeLargeWindowsFor({1, 2}, "BatchExchange", false, [&] { ++ran; }, data_));
  ui_.RunUntilIdle();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(isOpen(L"PadFormBD", 1));
  EXPECT_TRUE(isOpen(L"PadFormVE", 2));
}

TEST_F(CloseLargeWindows, RecordingDeviceWithoutWindowDoesNotBlock) {
  addDevice(1, "1")->macroRecording = true;
  int ran = 0;
  EXPECT_TRUE(utils::closeLargeWindowsFor({1}, "BatchExchange", false, [&] { ++ran; }, data_));
  // Checked without running the loop: with nothing to close, the continuation runs inside the
  // call.
  EXPECT_EQ(ran, 1);
}

}  // namespace
