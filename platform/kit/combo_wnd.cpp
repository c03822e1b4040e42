/*
 * Builds, places and closes the popup list of a combo. Open() creates the window and one row per
 * item; a released row calls Choose(), which closes the list before the combo selects. The object
 * deletes itself, in Open() when creation fails and otherwise in OnFinalMessage(), so nobody else
 * may delete it. The combo can be destroyed while the list is open, so closing and choosing check
 * a weak flag before touching it.
 */
#include "platform/kit/combo_wnd.h"

#include <algorithm>

#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/scroll_box.h"

namespace ui {
namespace {

constexpr int kComboVisibleRows = 8;
constexpr const wchar_t* kComboListBackground = L"#FFFFFFFF";
constexpr const wchar_t* kComboListBorder = L"#FFD0D0D0";
constexpr const wchar_t* kComboRowHot = L"#FFF0F0F0";
constexpr const wchar_t* kComboRowCurrent = L"#FFE0ECFA";

// One item of the list; chosen on release over it, as the kit's menu rows are.
class ComboRow : public Label {
 public:
  ComboRow(ComboWnd* list, int index) : list_(list), index_(index) {}
  void HandleEvent(EventArgs& args) override {
    if (args.Type == kEventMouseButtonUp && IsEnabled() && GetPos().IsPointIn(args.ptMouse)) {
      list_->Choose(index_);
      // Nothing more is done with the row, as Choose() has just closed the window it belongs to.
      return;
    }
    Label::HandleEvent(args);
  }

 private:
  ComboWnd* list_;
  int index_;
};

}  // namespace

ComboWnd::ComboWnd(Combo* owner) : owner_(owner), owner_alive_(owner->GetWeakFlag()) {}

bool ComboWnd::Open() {
  Window* host = owner_->GetWindow();
  if (!host || !Create(host->GetHWND(), L"ComboWnd", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) {
    KitLog(LogLevel::kError, "ComboWnd::Open cannot create the drop-down list");
    delete this;
    return false;
  }
  const UiRect combo = owner_->GetVisualPos();
  // At least one pixel, so a combo without a height still gives usable rows.
  const int row_height = std::max(1, combo.GetHeight());
  // Named colours of the combo's window do not reach this one; carry the text colour over.
  const std::wstring text_color = owner_->GetStateTextColor(kControlStateNormal);
  // A value starting with '#' is a literal colour and needs no name in this window.
  if (!text_color.empty() && text_color[0] != L'#') AddWindowColor(text_color, owner_->GetColor(text_color));

  auto* list = new ScrollableBox(new VLayout());
  list->SetBkColor(kComboListBackground);
  list->SetBorderColor(kComboListBorder);
  list->SetBorderSize(1);
  for (int i = 0; i < owner_->GetCount(); ++i) {
    // The row hands this index back to Choose(), so it must match the combo's item order.
    auto* row = new ComboRow(this, i);
    row->SetFixedHeight(row_height, false);
    row->SetText(owner_->GetItemText(i));
    row->SetTextPadding(owner_->GetTextPadding(), false);
    if (!owner_->GetFont().empty()) row->SetFont(owner_->GetFont());
    if (!text_color.empty()) row->SetStateTextColor(kControlStateNormal, text_color);
    row->SetStateColor(kControlStateHot, kComboRowHot);
    if (i == owner_->GetCurSel()) row->SetBkColor(kComboRowCurrent);
    list->Add(row);
  }
  AttachDialog(list);

  const UiRect host_pos = host->GetPos();
  const int width = combo.GetWidth();
  // With rows of 24, 3 items give 74 and 20 items stop at 8 rows, 194, the rest being scrolled to.
  // An empty combo still gets one row. The 2 leaves room for the top and bottom border.
  const int height = row_height * std::clamp(owner_->GetCount(), 1, kComboVisibleRows) + 2;
  // The combo's rectangle is relative to its window, so the window's position is added to get
  // screen coordinates.
  int top = host_pos.top + combo.bottom;
  const UiRect work = GetBackend().GetWorkArea({host_pos.left + combo.left, top, host_pos.left + combo.right, top + 1});
  // Opens upwards when the screen has no room below.
  if (!work.IsRectEmpty() && top + height > work.bottom) top = host_pos.top + combo.top - height;
  const int left = host_pos.left + combo.left;
  SetPos({left, top, left + width, top + height}, false, 0, HWND_TOPMOST);
  ShowWindow(true, true);
  return true;
}

void ComboWnd::Dismiss() {
  if (dismissed_) return;
  // Set before hiding, because the loss of activation can post another Dismiss(), which must then
  // do nothing.
  dismissed_ = true;
  // Cleared only if it still points here, so a newer list of the same combo is left alone.
  if (!owner_alive_.expired() && owner_->drop_down_ == this) owner_->drop_down_ = nullptr;
  ShowWindow(false, false);
  Close();
}

void ComboWnd::Choose(int index) {
  // Copied to locals because closing may delete this object; after Dismiss() no member may be
  // used.
  const std::weak_ptr<void> alive = owner_alive_;
  Combo* combo = owner_;
  Dismiss();
  if (!alive.expired()) combo->SelectItem(index, true);
}

LRESULT ComboWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  if (msg == WM_KEYDOWN && wparam == 0x1B) {  // Escape
    Dismiss();
    handled = true;
    return 0;
  }
  if (msg == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE) {
    // The focus went elsewhere: a click outside the list. Closed once the message is done.
    nbase::PostTask(0, ToWeakCallback([this] { Dismiss(); }));
  }
  return Window::HandleMessage(msg, wparam, lparam, handled);
}

void ComboWnd::OnFinalMessage(HWND) {
  // Covers a window destroyed without Dismiss(), which would leave the combo with a dangling
  // pointer.
  if (!owner_alive_.expired() && owner_->drop_down_ == this) owner_->drop_down_ = nullptr;
  delete this;
}

}  // namespace ui
