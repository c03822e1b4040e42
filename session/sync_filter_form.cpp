/*
 * A popup that shows how many devices each supplier has and lets the user pick one. The counts
 * given at construction set both its width and which buttons are visible. A click posts the
 * supplier type on the event bus and closes the popup with 1; the close button ends it with 0.
 */
#include "session/sync_filter_form.h"

#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"

namespace {

struct SupplierButton {
  const wchar_t* name;
  const char* supplierType;
};
constexpr SupplierButton kButtons[] = {
    {L"btn_10B", "1"}, {L"btn_10H", "2"}, {L"btn_10D", "4"}, {L"btn_qir", "7"}};

constexpr int kButtonWidth = 166;
constexpr int kFrameWidth = 36;
constexpr int kMinWidth = 440;
constexpr int kHeight = 248;

int countOf(const std::map<std::string, int>& counts, const std::string& type) {
  auto found = counts.find(type);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

SyncFilterForm::SyncFilterForm(std::map<std::string, int> counts) : counts_(std::move(counts)) {}

// Room for at least two buttons, and never under 440: two need 368 and get 440, three get 534,
// four get 700.
int SyncFilterForm::widthFor(const std::map<std::string, int>& counts) {
  int shown = 0;
  for (const auto& button : kButtons) shown += countOf(counts, button.supplierType) >= 1;
  shown = std::max(shown, 2);
  return std::max(shown * kButtonWidth + kFrameWidth, kMinWidth);
}

void SyncFilterForm::InitWindow() {
  // The skin's size is applied once this returns; this popup's size follows its counts.
  SetInitSize(widthFor(counts_), kHeight);
  Resize(widthFor(counts_), kHeight, true);
  if (ui::Control* close = FindControl(L"closebtn")) {
    close->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(0);
      return true;
    }));
  }
  for (const auto& button : kButtons) {
    auto* box = dynamic_cast<ui::Box*>(FindControl(button.name));
    // A button missing from the skin is skipped; the others still work.
    if (!box) continue;
    const int count = countOf(counts_, button.supplierType);
    if (auto* label = dynamic_cast<ui::Label*>(box->FindSubControl(L"label_num"))) {
      label->SetText(FormatWString(L"%d 台设备", count));
    }
    box->SetFadeVisible(count >= 1);
    const std::string type = button.supplierType;
    box->AttachClick(ToWeakCallback([this, type](ui::EventArgs*) {
      // Posted before Close, while the form and this handler's captures are still in place.
      EventBus<std::string>::instance().post("EVENT_SELECT_SYNC_SUPPLIER", type);
      Close(1);
      return true;
    }));
  }
}
