#include "app/login_placeholder.h"

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_manager.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

LRESULT LoginPlaceholderForm::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  AttachDialog(new ui::VBox());
  InitWindow();
  return 0;
}

void LoginPlaceholderForm::InitWindow() {
  auto* title = new ui::Label();
  title->SetText(L"登录");
  title->SetAttribute(L"align", L"center");
  GetRoot()->Add(title);
  Resize(360, 480);
}

void LoginPlaceholderForm::OnFinalMessage(HWND hWnd) {
  // Closing without a login ends the program: the UI loop quits once the browser engine has
  // no browser left.
  nbase::PostTask(0, [] {
    if (auto* loop = nbase::MessageLoop::current()) loop->Quit();
  });
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  nim_comp::CefManager::instance()->RequestQuit(0);
  ui::WindowImplBase::OnFinalMessage(hWnd);
}
