#pragma once
// The drop-down list of a Combo: a borderless popup of class "ComboWnd" just below the combo,
// one row per item with the current item marked. A row is chosen when the button is released
// over it; a click elsewhere (the list loses the focus) or Escape closes the list unchanged.
// Opened and closed by its Combo only. UI thread only.
#include <memory>
#include <string>

#include "platform/kit/window.h"

namespace ui {

class Combo;

class ComboWnd : public Window {
 public:
  explicit ComboWnd(Combo* owner);

  // Creates the popup below the combo and shows it; false when it cannot (the object is then
  // gone).
  bool Open();
  // Hides the list at once and lets it go; the combo no longer sees it as open.
  void Dismiss();
  // A row was chosen: the list closes, then the combo selects the item.
  void Choose(int index);

  std::wstring GetWindowClassName() const override { return L"ComboWnd"; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  Combo* owner_;
  std::weak_ptr<void> owner_alive_;
  bool dismissed_ = false;
};

}  // namespace ui
