#pragma once
// The input overlay: a child window over a phone window's video area. The window's renderer
// presents the phone's frames into its native window, and it turns the mouse over that surface
// into touches for its owner. UI thread.
#include <string>

#include "platform/kit/window_impl_base.h"

class PadFormBase;

class PadView : public ui::WindowImplBase {
 public:
  explicit PadView(PadFormBase* owner);

  std::wstring GetWindowClassName() const override { return L"PadView"; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }

 private:
  PadFormBase* owner;  // not owned; the overlay goes with its owner's native window
};
