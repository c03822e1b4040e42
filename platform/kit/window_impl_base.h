#pragma once
// The skinned window most program windows derive from: it builds its control tree from the
// skin file at WM_CREATE, runs InitWindow, and splits the window messages into the On*
// handlers below. A window created with `new` deletes itself in OnFinalMessage.
//
//   class MyForm : public ui::WindowImplBase {
//     std::wstring GetSkinFolder() override { return L"kavo"; }
//     std::wstring GetSkinFile() override { return L"my_form.xml"; }
//     std::wstring GetWindowClassName() const override { return L"MyForm"; }
//     void InitWindow() override;
//   };
//   auto* form = new MyForm; form->Create(owner, L"MyForm", WS_POPUP, 0); form->CenterWindow();
//   form->ShowWindow();
#include <string>

#include "platform/kit/window.h"

namespace ui {

class Control;

class WindowImplBase : public Window, public IUIMessageFilter {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  // Skin folder below the theme folder, and the XML file in it.
  virtual std::wstring GetSkinFolder() = 0;
  virtual std::wstring GetSkinFile() = 0;
  std::wstring GetWindowClassName() const override = 0;
  // Id under which the window registry files the window besides its class name.
  virtual std::wstring GetWindowId() const { return L""; }
  // Runs once the skin is built, inside Create.
  virtual void InitWindow() {}
  // Program tags of this window's skin, asked before the global factory; nullptr if unknown.
  virtual Control* CreateControl(const std::wstring& pstrClass);

  // The dialog's close control: the skin's "closebtn", else its "btn_close"; nullptr when none.
  Control* FindCloseControl() const;
  // A dialog is an owned top-level window with a system menu or a close control of its skin.
  bool IsDialog() const;
  // Escape closes a dialog as its close control does (or as the system menu's close does when
  // it has none); a window whose keys mean something else says false.
  virtual bool ClosesOnEscape() const { return IsDialog(); }

  // Lays the loading overlay ("LoadingTips", from "kavo/loading_tips.xml") over the whole
  // content with its spinner turning; each call with true replaces the overlay, false removes it.
  void ShowLoadingTips(bool show);

  // IUIMessageFilter: a window may see its own messages first; default sees nothing.
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Handlers of the default dispatch; bHandled = true stops the kit's own handling.
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // Clicks the close control, as a person would; without one, the system menu's close.
  void CloseAsCloseControl();
  // Deletes the window object.
  void OnFinalMessage(HWND hWnd) override;
};

}  // namespace ui
