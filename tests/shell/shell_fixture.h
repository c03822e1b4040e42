#pragma once
// Shell windows under the headless kit with the client's real skins and text table, a manual
// clock for delays, and a plain owner window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window.h"

// A window that owns boxes; the test deletes it.
class OwnerWindow : public ui::Window {
 public:
  explicit OwnerWindow(const ui::UiRect& rc = {400, 200, 1200, 800}) {
    Create(nullptr, L"owner", WS_POPUP, 0, rc);
    AttachDialog(new ui::Box());
    ShowWindow(true, true);
  }
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nbase::SetClockForTesting(&clock_);
    backend_ = ui::headless::UseHeadlessBackend();
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source ? source : ".") + "/resources/"), nullptr, false);
    owner_ = std::make_unique<OwnerWindow>();
  }
  void TearDown() override {
    if (owner_->IsWindow()) owner_->DestroyWindow();
    owner_.reset();
    ui_.RunUntilIdle();
    setDpi(100);
    ui::GlobalManager::Shutdown();
    nbase::SetClockForTesting(nullptr);
  }

  void setDpi(int percent) {
    backend_->SetDpiPercent(percent);
    ui::DpiManager::GetInstance()->SetScale(percent);
  }
  void advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    ui_.RunUntilIdle();
  }
  HWND owner() const { return owner_->GetHWND(); }
  bool ownerActive() const { return ui::headless::Native(owner_.get())->IsActive(); }

  nbase::ManualClock clock_;
  ui::headless::UiThread ui_;
  ui::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<OwnerWindow> owner_;
};
