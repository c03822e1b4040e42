/*
 * Turns window messages into virtual calls and builds the window's content from its skin.
 * HandleMessage picks an On* handler by message; apart from OnCreate these leave bHandled false
 * here, so a subclass overrides just what it needs. Escape is routed through the close control, so
 * it obeys whatever the skin or the window has done to that control.
 */
#include "platform/kit/window_impl_base.h"

#include <vector>

#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/skin_builder.h"

namespace ui {

namespace {
constexpr WPARAM kEscape = 0x1B;
}  // namespace

Control* WindowImplBase::CreateControl(const std::wstring&) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  bHandled = false;
  switch (uMsg) {
    case WM_CREATE: return OnCreate(uMsg, wParam, lParam, bHandled);
    case WM_CLOSE: return OnClose(uMsg, wParam, lParam, bHandled);
    case WM_DESTROY: return OnDestroy(uMsg, wParam, lParam, bHandled);
    case WM_SIZE: return OnSize(uMsg, wParam, lParam, bHandled);
    case WM_NCHITTEST: return OnNcHitTest(uMsg, wParam, lParam, bHandled);
    case WM_KEYDOWN: {
      // The handler has the first say: Escape closes the window only if it left bHandled false, so
      // an override can keep the key for itself.
      const LRESULT r = OnKeyDown(uMsg, wParam, lParam, bHandled);
      if (!bHandled && wParam == kEscape && ClosesOnEscape()) {
        bHandled = true;
        CloseAsCloseControl();
      }
      return r;
    }
    case WM_SYSCOMMAND: return OnSysCommand(uMsg, wParam, lParam, bHandled);
    default: return 0;
  }
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  SetSkinFolder(GetSkinFolder());
  std::wstring folder = GetSkinFolder();
  std::wstring file = GetSkinFile();
  // Folder "kavo" and file "my_form.xml" give "kavo/my_form.xml"; an empty folder gives the file
  // name alone, without a leading slash.
  std::wstring path = folder.empty() ? file : folder + L"/" + file;
  SkinBuilder builder([this](const std::wstring& tag) { return CreateControl(tag); });
  Box* root = builder.Create(path, this);
  if (!root) {
    // A broken skin still gives a working (empty) window.
    root = new Box();
  }
  // The tree goes in before InitWindow, which may look up and change the controls of the skin.
  AttachDialog(root);
  InitWindow();
  // A "closebtn" the window gave no handler of its own closes it as the system menu's close does.
  if (Control* close = FindControl(L"closebtn"); close && !close->HasEventHandler(kEventClick)) {
    // InitWindow has already run, so a click handler it attached was seen by the check above and
    // is kept.
    close->AttachEvent(kEventClick, ToWeakCallback([this](EventArgs*) {
      PostMessage(WM_SYSCOMMAND, SC_CLOSE);
      return false;
    }));
  }
  return 0;
}

Control* WindowImplBase::FindCloseControl() const {
  if (Control* close = FindControl(L"closebtn")) return close;
  return FindControl(L"btn_close");
}

bool WindowImplBase::IsDialog() const {
  if (!GetOwner() || (GetStyle() & WS_CHILD)) return false;
  return (GetStyle() & WS_SYSMENU) || FindCloseControl();
}

void WindowImplBase::CloseAsCloseControl() {
  Control* close = FindCloseControl();
  if (!close) {
    PostMessage(WM_SYSCOMMAND, SC_CLOSE);
    return;
  }
  // A close control the window hides or disables says the dialog cannot be left now.
  for (Control* c = close; c; c = c->GetParent()) {
    // A button marked visible inside a hidden panel cannot be seen either, so one hidden ancestor
    // is enough to ignore the request.
    if (!c->IsVisible()) return;
  }
  if (close->IsEnabled()) close->SendEvent(kEventClick);
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

void WindowImplBase::ShowLoadingTips(bool show) {
  Box* root = GetRoot();
  if (!root) return;
  // Walks a copy of the list, since Remove changes the root's own. The old overlay goes for true
  // as well as false, so repeated calls do not stack overlays.
  for (Control* child : std::vector<Control*>(root->items())) {
    if (child->GetName() == L"LoadingTips") root->Remove(child);
  }
  if (!show) return;
  auto* tips = new Box();
  if (!GlobalManager::FillBox(tips, L"kavo/loading_tips.xml")) {
    // Not yet added to the root, so tips is still this function's to free.
    delete tips;
    return;
  }
  root->Add(tips);
  tips->SetName(L"LoadingTips");
  if (Control* spinner = tips->FindSubControl(L"global_loading_spinner")) spinner->StartImageAnimation(-1);
}

// Needs an object made with new. A subclass kept on the stack or as a member has to override this.
void WindowImplBase::OnFinalMessage(HWND) { delete this; }

}  // namespace ui
