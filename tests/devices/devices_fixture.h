#pragma once
// The world of the card and grid tests: a fresh data folder, worker threads by id (the video
// threads 15 to 18 included), the local service in-process, an API manager aimed at it, the
// headless kit over the program's own resources, user 10001 signed in, a hand-moved clock, and
// a kit window hosting the controls under test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pad_info.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/box.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window.h"
#include "platform/kit/windows_manager.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/id_thread.h"
#include "tests/support/null_pad.h"

class PadCardItem;

namespace devices_test {

// The signed-in user of every device test.
inline constexpr std::int64_t kUser = 10001;
// The server time the operation tests set.
inline constexpr std::int64_t kNow = 1'800'000'000'000;

using test_support::IdThread;

// A session that records its calls with the framework thread each ran on.
class RecordingPad : public NullPad {
 public:
  struct Call {
    std::string name;
    bool muteVideo = false;
    int thread = -1;
  };
  void setMuteState(bool muteVideo, bool muteAudio) override;
  void updateCardItem() override;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A kit window standing for a phone window of one class and device. Its skin is a plain box: the
// menu skins' items are made only by a menu window.
class PhoneWindow : public nim_comp::WindowEx {
 public:
  PhoneWindow(std::wstring className, std::wstring id) : className_(std::move(className)), id_(std::move(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return className_; }
  std::wstring GetWindowId() const override { return id_; }

 protected:
  void OnFinalMessage(HWND) override { delete this; }

 private:
  std::wstring className_;
  std::wstring id_;
};

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void advance(std::chrono::milliseconds delta);
  // Waits until the worker threads have finished what they had under way (requests waiting for a
  // reply included) and the UI thread has run what they posted: for work that must leave no trace.
  bool drain();

  // A device record in the session store.
  std::shared_ptr<PadInfo> addPad(int id, const std::string& supplierType = "2", const std::string& name = "");
  // A card filled from the supplier's skin, added to the host window and laid out.
  PadCardItem* addCard(const std::shared_ptr<PadInfo>& pad);
  // Texts of the open card boxes and toasts.
  static std::vector<std::wstring> noticeTexts();
  static bool hasNotice(const std::wstring& text);
  // Closes the newest open box with that button.
  void answerNotice(int button, bool tickRemind = false);

  std::string apiBase() const { return service_->apiBaseUrl(); }

  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  decltype(ui::headless::UseHeadlessBackend()) backend_ = nullptr;
  ui::Window* host_ = nullptr;
  ui::VBox* root_ = nullptr;
};

}  // namespace devices_test
