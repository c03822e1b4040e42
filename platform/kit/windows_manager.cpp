/*
 * Files windows under class name and id, and ties each WindowEx to its entry. Create files the
 * window before the native one exists, so a taken pair or a shutdown refuses it early; OnDestroy,
 * a failed Create and the destructor withdraw it. The map holds plain pointers and owns no window.
 */
#include "platform/kit/windows_manager.h"

#include "platform/kit/global_manager.h"

namespace nim_comp {

WindowsManager* WindowsManager::GetInstance() {
  static WindowsManager instance;
  return &instance;
}

bool WindowsManager::RegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, WindowEx* wnd) {
  if (stop_register_) return false;
  auto& by_id = windows_[wnd_class_name];
  if (by_id.count(wnd_id)) {
    ui::KitLog(ui::LogLevel::kWarning, "kit: window already registered: " + ui::WideToUtf8(wnd_class_name) + "/" +
                                           ui::WideToUtf8(wnd_id));
    return false;
  }
  by_id[wnd_id] = wnd;
  return true;
}

void WindowsManager::UnRegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, WindowEx* wnd) {
  auto it = windows_.find(wnd_class_name);
  if (it == windows_.end()) return;
  auto found = it->second.find(wnd_id);
  // The pointer must match too, so a window cannot withdraw another one filed under the same pair.
  if (found != it->second.end() && found->second == wnd) it->second.erase(found);
  if (it->second.empty()) windows_.erase(it);
}

WindowEx* WindowsManager::GetWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id) const {
  auto it = windows_.find(wnd_class_name);
  if (it == windows_.end()) return nullptr;
  auto found = it->second.find(wnd_id);
  return found == it->second.end() ? nullptr : found->second;
}

WindowList WindowsManager::GetWindowsByClassName(const std::wstring& classname) const {
  WindowList list;
  auto it = windows_.find(classname);
  if (it == windows_.end()) return list;
  for (const auto& [id, wnd] : it->second) list.push_back(wnd);
  return list;
}

WindowList WindowsManager::GetAllWindows() const {
  WindowList list;
  for (const auto& [cls, by_id] : windows_) {
    for (const auto& [id, wnd] : by_id) list.push_back(wnd);
  }
  return list;
}

void WindowsManager::DestroyAllWindows() {
  // Each destruction unregisters; take one at a time from a fresh list.
  for (;;) {
    WindowList list = GetAllWindows();
    WindowEx* live = nullptr;
    for (WindowEx* w : list) {
      // Entries without a native window are passed over; once only such entries are left, the loop
      // ends.
      if (w->IsWindow()) {
        live = w;
        break;
      }
    }
    if (!live) break;
    live->DestroyWindow();
  }
}

// Covers a window deleted without OnDestroy having run, which would leave a dangling pointer in
// the registry; otherwise it does nothing.
WindowEx::~WindowEx() { UnRegisterWnd(); }

HWND WindowEx::Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
                      const ui::UiRect& rc) {
  if (!RegisterWnd()) return nullptr;
  HWND hwnd = ui::WindowImplBase::Create(hwndParent, windowName, dwStyle, dwExStyle, rc);
  // Otherwise the failed window would keep its pair taken.
  if (!hwnd) UnRegisterWnd();
  return hwnd;
}

LRESULT WindowEx::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // An override that does not call this one leaves the entry in place until the destructor.
  UnRegisterWnd();
  return ui::WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

bool WindowEx::RegisterWnd() {
  if (registered_) return true;
  // The names are stored because the destructor cannot ask for them: by then the subclass and its
  // overrides are gone. It also withdraws the right entry if GetWindowId answers differently
  // later.
  registered_class_ = GetWindowClassName();
  registered_id_ = GetWindowId();
  registered_ = WindowsManager::GetInstance()->RegisterWindow(registered_class_, registered_id_, this);
  return registered_;
}

void WindowEx::UnRegisterWnd() {
  if (!registered_) return;
  WindowsManager::GetInstance()->UnRegisterWindow(registered_class_, registered_id_, this);
  registered_ = false;
}

}  // namespace nim_comp
