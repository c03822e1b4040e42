// How the main window ends: the close that stops everything that could still reach the window,
// the phone windows or the sessions, in a fixed order; the final message; and the restart that
// logging out, switching account and an expired login end in. UI thread only.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "macro/macro_replay.h"
#include "main/main_form.h"
#include "platform/kit/box.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/clipboard.h"
#include "platform/win/power.h"
#include "platform/win/tray_icon.h"
#include "session/pad_base.h"

void MainForm::restartApplication() {
  if (restarting_) return;
  restarting_ = true;
  kavo::info("MainForm::restartApplication");
  GlobalData::instance().setTokenExpired(false);
  ShowWindow(false, false);
  // The start's outcome is logged where the process is started; this window closes either way.
  if (context_.relaunch) context_.relaunch();
  Close(1);
}

LRESULT MainForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  kavo::info("MainForm::OnClose begin");
  // No replay step may reach a session that is about to stop.
  MacroReplay::instance().requestStop("application-exit");
  cancelOwnerFlags();

  nim_comp::WindowsManager* windows = nim_comp::WindowsManager::GetInstance();
  for (const wchar_t* className : {L"PadFormBD", L"PadFormVE"}) {
    for (nim_comp::WindowEx* window : windows->GetWindowsByClassName(className)) {
      if (window && window->IsWindow()) window->ShowWindow(false, false);
    }
  }
  ShowWindow(false, false);

  // The batch controllers begin their destruction before any session stops, so no stopping
  // session hands a pod back to a controller that still streams it.
  closeVolcanoPreviews();
  std::vector<std::shared_ptr<PadBase>> sessions;
  {
    auto controls = GlobalData::instance().padControls();
    kavo::info("MainForm::OnClose stop controls begin, count={}", controls->size());
    for (auto& [id, session] : *controls) {
      if (session) sessions.push_back(session);
    }
    controls->clear();
  }
  for (const auto& session : sessions) session->stop2();
  sessions.clear();
  kavo::info("MainForm::OnClose stop controls end");

  // Destroying one window may take its owned windows with it: each is looked up again by handle.
  std::vector<HWND> registered;
  for (nim_comp::WindowEx* window : windows->GetAllWindows()) {
    if (window && window != this && window->IsWindow()) registered.push_back(window->GetHWND());
  }
  for (HWND handle : registered) {
    if (ui::Window* window = ui::Window::FromHWND(handle)) window->DestroyWindow();
  }

  ViewStateInfo& view = *GlobalData::instance().viewState();
  if (view.syncRunning == 1) {
    view.syncRunning = 0;
    postCloseSync();
  }

  for (const wchar_t* name : {L"cef_control", L"cef_control_cloud", L"cef_control_activation"}) {
    ui::Control* browser = FindControl(name);
    if (browser && browser->GetParent()) browser->GetParent()->Remove(browser);
  }
  return nim_comp::WindowEx::OnClose(uMsg, wParam, lParam, bHandled);
}

void MainForm::OnFinalMessage(HWND hWnd) {
  kavo::info("MainForm::OnFinalMessage begin");
  // The cards go with the window's grid: no session that outlives it keeps one.
  {
    auto controls = GlobalData::instance().padControls();
    for (auto& [id, session] : *controls) {
      if (session) session->setPadCardItem(nullptr);
    }
  }
  destroySettingsDragProxy();
  destroyCornerOverlayWindows();
  cancelOwnerFlags();
  endVolcanoEngine();
  if (trayOwned_) {
    if (tray_) tray_->Remove();
    trayOwned_ = false;
  }
  if (clipboardListener_) {
    win::RemoveClipboardListener(clipboardListener_);
    clipboardListener_ = 0;
  }
  if (resumeListener_) {
    win::RemoveResumeListener(resumeListener_);
    resumeListener_ = 0;
  }
  kavo::info("MainForm::OnFinalMessage end");
  // The main window is the last window of the program: closing it ends the UI loop.
  if (context_.quit) context_.quit();
  nim_comp::WindowEx::OnFinalMessage(hWnd);
}
