#pragma once
// The window registry: open windows by class name and id. UI thread only.
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/kit/window_impl_base.h"

namespace nim_comp {

class WindowEx;

using WindowList = std::list<WindowEx*>;

class WindowsManager {
 public:
  static WindowsManager* GetInstance();

  // Files a window under (class name, id); false when that pair is taken.
  bool RegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, WindowEx* wnd);
  void UnRegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, WindowEx* wnd);
  WindowEx* GetWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id) const;
  WindowList GetWindowsByClassName(const std::wstring& classname) const;
  WindowList GetAllWindows() const;
  // Destroys every registered window (WM_CLOSE is not asked).
  void DestroyAllWindows();
  // Windows created after this are refused while it is set (shutdown).
  void SetStopRegister(bool stop = true) { stop_register_ = stop; }
  bool IsStopRegister() const { return stop_register_; }


 private:
  std::map<std::wstring, std::map<std::wstring, WindowEx*>> windows_;
  bool stop_register_ = false;
};

// A skinned window that files itself in the registry while it exists.
class WindowEx : public ui::WindowImplBase {
 public:
  WindowEx() = default;
  ~WindowEx() override;

  HWND Create(HWND hwndParent, const std::wstring& windowName, DWORD dwStyle, DWORD dwExStyle,
              const ui::UiRect& rc = ui::UiRect());
  std::wstring GetWindowId() const override = 0;

 protected:
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  bool RegisterWnd();
  void UnRegisterWnd();
  bool registered_ = false;
  std::wstring registered_class_;
  std::wstring registered_id_;
};

}  // namespace nim_comp
