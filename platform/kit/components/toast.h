#pragma once
// A short notice shown over a window that goes away by itself after its time.
#include <string>

#include "platform/kit/window.h"

namespace nim_comp {

class Toast : public ui::Window {
 public:
  // Shows the text centred over the parent (over the parent's monitor without one) for
  // duration_ms, without taking the focus. The toast closes with its parent. UI thread only.
  static Toast* ShowToast(const std::wstring& content, int duration_ms, HWND parent);

  std::wstring GetWindowClassName() const override { return L"Toast"; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  Toast() = default;
  static constexpr UINT_PTR kCloseTimer = 1;
};

}  // namespace nim_comp
