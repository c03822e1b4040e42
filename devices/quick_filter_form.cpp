/*
 * Edits a private copy of the filter state through check boxes and passes it to the callback on
 * apply. Each option click changes one bit of a mask, then refreshOptions redraws the boxes from
 * the masks, so the masks and not the controls hold the truth. The powered-off box is the
 * exception: it is read only on apply. A drop shadow follows the dialog through its message
 * handler.
 */
#include "devices/quick_filter_form.h"

#include "devices/stream_shadow_window.h"

#include "platform/kit/label.h"

namespace {

struct MaskOption {
  const wchar_t* name;
  bool billing;  // else the device type
  int bit;
};
// Names must match the skin's controls, and bits must match the masks in QuickFilterState;
// InitWindow and refreshOptions both walk this table.
constexpr MaskOption kOptions[] = {
    {L"filter_billing_month", true, 1}, {L"filter_billing_timing", true, 2}, {L"filter_device_10b", false, 1},
    {L"filter_device_10h", false, 2},   {L"filter_device_custom", false, 4}, {L"filter_device_10x", false, 8},
};

}  // namespace

QuickFilterForm::QuickFilterForm(const QuickFilterState& initial, ApplyCallback apply)
    : state_(initial), apply_(std::move(apply)) {}

void QuickFilterForm::InitWindow() {
  for (const wchar_t* name : {L"closebtn", L"btn_cancel"}) {
    if (ui::Control* button = FindControl(name)) {
      button->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
        Close(1);
        return true;
      }));
    }
  }
  if (ui::Control* button = FindControl(L"btn_apply")) {
    button->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      apply();
      return true;
    }));
  }
  filter_billing_all = dynamic_cast<ui::CheckBoxBox*>(FindControl(L"filter_billing_all"));
  filter_device_all = dynamic_cast<ui::CheckBoxBox*>(FindControl(L"filter_device_all"));
  filter_show_shutdown = dynamic_cast<ui::CheckBox*>(FindControl(L"filter_show_shutdown"));
  // A click on an "all" box that is on leaves it on.
  for (auto [box, billing] : {std::pair{filter_billing_all, true}, std::pair{filter_device_all, false}}) {
    if (!box) continue;
    // Clicking a box that is on raises the unselect event, so both events clear the mask and
    // refreshOptions ticks the box again.
    for (const auto event : {ui::kEventSelect, ui::kEventUnSelect}) {
      box->AttachEvent(event, ToWeakCallback([this, billing = billing](ui::EventArgs*) {
        (billing ? state_.billingMask : state_.deviceTypeMask) = 0;
        refreshOptions();
        return true;
      }));
    }
  }
  for (const MaskOption& option : kOptions) {
    auto* box = dynamic_cast<ui::CheckBoxBox*>(FindControl(option.name));
    if (!box) continue;
    for (const bool on : {true, false}) {
      box->AttachEvent(on ? ui::kEventSelect : ui::kEventUnSelect, ToWeakCallback([this, option, on](ui::EventArgs*) {
        std::int32_t& mask = option.billing ? state_.billingMask : state_.deviceTypeMask;
        // From mask 1, ticking bit 2 gives 3; unticking bit 1 then gives 2. Unticking the last bit
        // gives 0, which refreshOptions shows as "all".
        mask = on ? (mask | option.bit) : (mask & ~option.bit);
        refreshOptions();
        return true;
      }));
    }
  }
  if (filter_show_shutdown) filter_show_shutdown->Selected(state_.showShutdown, false);
  refreshOptions();
  shadow_ = StreamShadowWindow::createFor(this);
}

// Defined here because the header only forward-declares StreamShadowWindow, and destroying the
// unique_ptr needs the complete type.
QuickFilterForm::~QuickFilterForm() = default;

LRESULT QuickFilterForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StreamShadowWindow::beforeOwnerMessage(shadow_, uMsg, wParam);
  // Handling a message can destroy this form, so the flag is taken beforehand and shadow_ is
  // touched afterwards only if the form still lives.
  std::weak_ptr<void> alive = GetWeakFlag();
  const LRESULT result = nim_comp::WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
  if (!alive.expired()) StreamShadowWindow::afterOwnerMessage(shadow_, uMsg);
  return result;
}

// Runs inside the select events of the same boxes it sets, so setting them here must not raise
// those events again.
void QuickFilterForm::refreshOptions() {
  const auto show = [](ui::CheckBoxBox* box, bool on) {
    if (!box) return;
    box->Selected(on, false);
    box->SetBorderColor(on ? L"qv_main_primary" : L"qv_main_border");
    box->SetBorderSize(on ? 2 : 1);
  };
  show(filter_billing_all, state_.billingMask == 0);
  show(filter_device_all, state_.deviceTypeMask == 0);
  for (const MaskOption& option : kOptions) {
    const std::int32_t mask = option.billing ? state_.billingMask : state_.deviceTypeMask;
    show(dynamic_cast<ui::CheckBoxBox*>(FindControl(option.name)), (mask & option.bit) != 0);
  }
}

void QuickFilterForm::apply() {
  if (filter_show_shutdown) state_.showShutdown = filter_show_shutdown->IsSelected();
  // The callback runs before Close, while state_ is certain to exist.
  if (apply_) apply_(state_);
  Close(1);
}
