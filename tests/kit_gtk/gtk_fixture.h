#pragma once
// Real GTK windows on the display (the tests run under xvfb-run), driven by the UI loop of
// this thread and by real X input through xdotool.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"
#include "platform/win/process.h"
#include "tests/support/display_lock.h"
#include "tests/support/deadline.h"

namespace kit_gtk_test {

using namespace std::chrono_literals;

struct Message {
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// A skinned window that records its messages and the clicks of its button.
class TestForm : public ui::WindowImplBase {
 public:
  explicit TestForm(std::shared_ptr<bool> destroyed = nullptr) : destroyed_(std::move(destroyed)) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"TestForm"; }
  void InitWindow() override {
    if (ui::Control* button = FindControl(L"btn_ok")) {
      button->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
        ++clicks;
        return true;
      });
    }
  }
  ui::RichEdit* edit() const { return dynamic_cast<ui::RichEdit*>(FindControl(L"edit")); }
  ui::gtk::GtkNativeWindow* gtk() const { return dynamic_cast<ui::gtk::GtkNativeWindow*>(native()); }
  bool Received(UINT msg) const {
    for (const Message& m : messages) {
      if (m.msg == msg) return true;
    }
    return false;
  }

  int clicks = 0;
  std::vector<Message> messages;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override {
    messages.push_back({msg, wparam, lparam});
    return WindowImplBase::HandleMessage(msg, wparam, lparam, handled);
  }
  void OnFinalMessage(HWND hwnd) override {
    if (destroyed_) *destroyed_ = true;
    WindowImplBase::OnFinalMessage(hwnd);
  }

 private:
  std::shared_ptr<bool> destroyed_;
};


class GtkKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    ASSERT_TRUE(nbase::RegisterThread(0));
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/tests/kit_gtk/res/"), nullptr, false);
    // Keep the pointer off the windows, so that no control starts out hot.
    Xdo({"mousemove", "1", "1"});
  }

  void TearDown() override {
    if (!loop_) return;
    for (TestForm* form : forms_) {
      if (alive_[form].lock()) form->DestroyWindow();
    }
    Pump(30ms);
    nbase::UnregisterThread();
    loop_.reset();
    lock_.reset();
  }

  // Runs the UI loop (GTK events and posted closures) until done() or the time-out.
  static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = test_support::deadlineIn(timeout);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }
  static void Pump(std::chrono::milliseconds duration) {
    RunUntil([] { return false; }, duration);
  }
  // Handles every event X has sent so far: after a round trip, whatever the requests and the real
  // input before it caused is queued here. A check that something did not happen follows this.
  static void DrainX() {
    gdk_display_sync(gdk_display_get_default());
    RunUntil([] { return !gdk_events_pending(); });
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // xdotool talks to the X server only, so it may run while this thread waits.
  static void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto result = win::RunProcess(args, 5s);
    ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
  }
  static void ClickAt(int x, int y) {
    Xdo({"mousemove", std::to_string(x), std::to_string(y)});
    Xdo({"click", "1"});
  }
  // Screen point at the centre of a control.
  static ui::UiPoint CentreOf(ui::Window* window, ui::Control* control) {
    const ui::UiRect w = window->GetPos();
    const ui::UiRect c = control->GetPos();
    return {w.left + (c.left + c.right) / 2, w.top + (c.top + c.bottom) / 2};
  }

  // Opens the test form at a screen rectangle and waits until it is on the screen and painted.
  TestForm* OpenForm(const ui::UiRect& rect, std::shared_ptr<bool> destroyed = nullptr) {
    auto* form = new TestForm(std::move(destroyed));
    EXPECT_NE(form->Create(nullptr, L"TestForm", WS_POPUP, 0, rect), nullptr);
    form->SetPos(rect, false, 0);
    form->ShowWindow();
    forms_.push_back(form);
    alive_[form] = form->GetWeakFlag();
    WaitMapped(form);
    return form;
  }

  static void WaitMapped(ui::Window* window) {
    auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native());
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(RunUntil([&] {
      GdkWindow* gw = native->gdk_window();
      return gw && gdk_window_is_viewable(gw);
    }));
    Pump(150ms);  // the first frame
  }

  std::unique_ptr<DisplayLock> lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  std::vector<TestForm*> forms_;
  std::map<TestForm*, std::weak_ptr<void>> alive_;
};

}  // namespace kit_gtk_test
