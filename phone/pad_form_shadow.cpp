// The drop shadow of the phone windows whose skins ask for one (Baidu and Volcano).
#include "phone/pad_form_base.h"

// Gives windows with one of two skins a drop shadow and lets it act before and after the base
// class handles each message. A weak flag taken beforehand tells whether the window outlived the
// base call.
HWND PadFormBase::Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
                         const ui::UiRect& rc) {
  std::weak_ptr<void> alive = GetWeakFlag();
  HWND hwnd = nim_comp::WindowEx::Create(hwndParent, windowName, dwStyle, dwExStyle, rc);
  if (!hwnd || alive.expired()) return hwnd;
  const std::wstring skin = GetSkinFile();
  if (skin == L"control_form.xml" || skin == L"pad_form.xml") shadow = StreamShadowWindow::createFor(this);
  return GetHWND();
}

LRESULT PadFormBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StreamShadowWindow::beforeOwnerMessage(shadow, uMsg, wParam);
  // Taken before the base call because a message may destroy the window, after which its shadow
  // member must not be touched.
  std::weak_ptr<void> alive = GetWeakFlag();
  const LRESULT result = nim_comp::WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
  if (!alive.expired()) StreamShadowWindow::afterOwnerMessage(shadow, uMsg);
  return result;
}
