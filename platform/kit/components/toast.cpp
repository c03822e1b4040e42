/*
 * Builds a popup holding one centred label, measures the text, centres the window and starts a
 * timer whose first tick closes it. From then on the toast runs itself: HandleMessage turns the
 * tick into Close, and OnFinalMessage frees the object once the window is gone.
 */
#include "platform/kit/components/toast.h"

#include <algorithm>

#include "platform/kit/box.h"
#include "platform/kit/components/box_text.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace nim_comp {
namespace {

constexpr int kMaxTextWidth = 480;

}  // namespace

Toast* Toast::ShowToast(const std::wstring& content, int duration_ms, HWND parent) {
  auto* toast = new Toast();
  if (!toast->Create(parent, L"Toast", WS_POPUP,
                     WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_LAYERED)) {
    delete toast;
    return nullptr;
  }
  auto* root = new ui::VBox();
  root->SetBkColor(L"#E0303030");
  root->SetBorderRound({8, 8});
  auto* label = new ui::Label();
  label->SetName(L"toast_text");
  label->SetTextStyle(ui::DT_CENTER | ui::DT_VCENTER | ui::DT_WORDBREAK);
  label->SetStateTextColor(ui::kControlStateNormal, L"#FFFFFFFF");
  label->SetTextPadding({20, 12, 20, 12});
  label->SetText(BoxText(content));
  root->Add(label);
  toast->AttachDialog(root);
  toast->SetRoundCorner(8, 8);

  // Measured as its text needs: a label that stretches reports no size of its own, and the
  // toast would then be too narrow and clip its centred text on both sides.
  label->SetFixedWidth(ui::DUI_LENGTH_AUTO, false, false);
  label->SetFixedHeight(ui::DUI_LENGTH_AUTO, false);
  // The automatic lengths set just before let the text decide the size. At 100 % scale a text of
  // 30 by 16 pixels becomes 80 by 40 after the limits below.
  ui::UiSize size = label->EstimateSize({ui::ScaleByDpi(kMaxTextWidth), 0});
  size.cx = std::clamp(size.cx, ui::ScaleByDpi(80), ui::ScaleByDpi(kMaxTextWidth));
  size.cy = std::max(size.cy, ui::ScaleByDpi(40));
  // These sizes are already screen pixels, so scaling is off; scaling again would enlarge them
  // twice.
  label->SetFixedWidth(size.cx, true, false);
  label->SetFixedHeight(size.cy, false);

  ui::UiRect around;
  if (ui::Window* owner = ui::Window::FromHWND(parent)) around = owner->GetPos();
  // Reached without a parent, for a parent that is no kit window, and for one with an empty
  // rectangle.
  if (around.IsRectEmpty()) around = ui::GetBackend().GetWorkArea({});
  const int left = around.left + (around.GetWidth() - size.cx) / 2;
  const int top = around.top + (around.GetHeight() - size.cy) / 2;
  toast->SetPos({left, top, left + size.cx, top + size.cy}, false, SWP_NOACTIVATE, HWND_TOPMOST);
  toast->ShowWindow(true, false);
  // A negative duration cast to UINT would become a wait of weeks, so it counts as 0.
  toast->SetTimer(kCloseTimer, static_cast<UINT>(std::max(duration_ms, 0)));
  return toast;
}

LRESULT Toast::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  if (msg == WM_TIMER && wparam == kCloseTimer) {
    KillTimer(kCloseTimer);
    Close();
    handled = true;
    return 0;
  }
  return Window::HandleMessage(msg, wparam, lparam, handled);
}

// Frees the object, so the pointer from ShowToast must not be used once the toast has closed.
void Toast::OnFinalMessage(HWND) { delete this; }

}  // namespace nim_comp
