/*
 * Shows the signed-in phone in masked form and turns a log-out click or one of two bus events into
 * a restart of the program. All these routes end in restartApplication, which acts once: it starts
 * the new instance and closes the window, and OnFinalMessage then calls quit_. A log-out and
 * "EVENT_EXIT_LOGIN" first clear the stored flag and token, while "EVENT_SWITCH_ACCOUNTS" leaves
 * them.
 */
#include "login/minimal_main_form.h"

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"

MainForm::MainForm(std::function<void()> relaunch, std::function<void()> quit)
    : relaunch_(std::move(relaunch)), quit_(std::move(quit)) {}

MainForm::~MainForm() {
  auto& bus = EventBus<>::instance();
  // The handlers on the bus capture this, so they have to be removed before the window is gone.
  for (const auto& [name, id] : subscriptions_) bus.unsubscribe(name, id);
}

void MainForm::InitWindow() {
  SetText(L"昆瓦云手机");
  const std::string& phone = GlobalData::instance().user()->mobilePhone;
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_main_phone"))) {
    label->SetText(utils::maskPhone(utils::utf8ToWide(phone)));
  }
  if (ui::Control* button = FindControl(L"btn_exit")) {
    button->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
      logout();
      return true;
    });
  }
  auto& bus = EventBus<>::instance();
  for (const char* name : {"EVENT_SWITCH_ACCOUNTS", "EVENT_EXIT_LOGIN"}) {
    const bool exitLogin = std::string(name) == "EVENT_EXIT_LOGIN";
    int id = bus.subscribe(name, [this, exitLogin] {
      // The handler only posts to thread 0, and the weak callback drops the work if the window has
      // been destroyed by then.
      nbase::PostTask(0, ToWeakCallback([this, exitLogin] {
        if (exitLogin) {
          StorageManager::instance().setInt("autoLogin", 0);
          StorageManager::instance().setString("token", "");
        }
        restartApplication();
      }));
    });
    subscriptions_.emplace_back(name, id);
  }
}

void MainForm::logout() {
  StorageManager::instance().setInt("autoLogin", 0);
  // "userId" stays in the settings; the cleared flag and token are enough for
  // hasCompleteAutoLoginState to give false.
  StorageManager::instance().setString("token", "");
  restartApplication();
}

void MainForm::restartApplication() {
  // A click and an event can both ask for a restart; without this flag each would start another
  // instance.
  if (restarting_) return;
  restarting_ = true;
  kavo::info("MainForm::restartApplication");
  GlobalData::instance().setTokenExpired(false);
  ShowWindow(false, false);
  if (relaunch_) relaunch_();
  Close(1);
}

void MainForm::OnFinalMessage(HWND hWnd) {
  // The main window is the last window of the program: closing it ends the UI loop.
  if (quit_) quit_();
  nim_comp::WindowEx::OnFinalMessage(hWnd);
}
