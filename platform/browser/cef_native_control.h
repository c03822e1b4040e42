#pragma once
// The windowed browser control: its browser is a native child of the host window, over the
// control's rectangle.
#include "platform/browser/cef_control_base.h"

namespace nim_comp {

class CefNativeControl : public CefControlBase {
 public:
  std::wstring GetType() const override { return L"CefNativeControl"; }

 protected:
  bool CreateBrowser() override;
};

}  // namespace nim_comp
